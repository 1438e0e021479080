// Native errors of the disk engine's BLOB pages and BLOB manager. Each code
// is raised at one place; the texts are the system's own.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

inline constexpr TKSTError kErrBlobStreamBlockSizeZero{20149, "Stream block size = 0 is not allowed"};
inline constexpr TKSTError kErrBlobCacheNotReleased{20150, "Blob cache not released"};
inline constexpr TKSTError kErrBlobCannotRead{20162, "Cannot read BLOB field value"};
inline constexpr TKSTError kErrBlobEntryNotFound{20171, "Cannot find blob field"};
inline constexpr TKSTError kErrBlobInvalidSize{20248, "Invalid blob field size"};
inline constexpr TKSTError kErrBlobPageFull{
    20290,
    "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
    "SizeInBlobPageIndex=%d"};
inline constexpr TKSTError kErrBlobRawRead{20291, "Cannot read BLOB field value"};

// Stored counts, lengths and page lists are checked against the page size
// and the file before they are used (codes of this layer's own).
// A shared page whose entry count or entry lengths leave the data area.
inline constexpr TKSTError kErrSharedBlobPageDamaged{
    20173, "Damaged BLOB page. PageNo=%d, EntryCount=%d, EntryOffset=%d, EntryLength=%d"};
// A large BLOB whose head, locator or page list cannot describe its data.
inline constexpr TKSTError kErrLargeBlobDamaged{
    20178, "Damaged large BLOB. PageNo=%d, StoredLength=%d, PageCount=%d, ListPageNo=%d, ListOffset=%d"};

}  // namespace kst
