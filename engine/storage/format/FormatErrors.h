// The native errors of the file-layout codecs: a stored structure that
// cannot be what it claims. One constant per raising place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// MainHeader::CheckSignature: found, then expected signature.
inline constexpr TKSTError kErrInvalidSignature{10470, "Invalid file format. Found signature: '%s', expected: '%s'"};
// EncryptionHeader::CheckSize: its size word is not 280.
inline constexpr TKSTError kErrInvalidEncryptionHeaderSize{20237, "Invalid database format"};
// MainHeader::CheckGeometry: a size word, page size, extent size or page
// count that would make offsets overlap or a reader index outside a page.
inline constexpr TKSTError kErrInvalidMainHeaderGeometry{30560, "Invalid database format"};
// LockArea::CheckSize: a lock area too small for its lock bytes.
inline constexpr TKSTError kErrInvalidLockAreaSize{30561, "Invalid database format"};

}  // namespace kst
