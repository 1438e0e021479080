// Windows-1250 text, the code page of the game and of all stored ANSI data.
//
// An ANSI string is a std::string of cp1250 bytes; a wide string is a
// std::u16string of UTF-16 code units. The one table of the 256 bytes and
// the UTF-8 coding are in platform/sys/CodePage.h (the file-system seam
// converts names with them); this header adds the conversions of texts. A
// character with no cp1250 byte becomes '?'. Conversion from UTF-16 works per
// code unit, so an ANSI text always has as many characters as its wide form
// (a surrogate pair becomes "??").
// UTF-8 appears only at the edges (source files, the UI, file names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys/CodePage.h"

namespace platform {

std::u16string Cp1250ToUtf16(std::string_view ansi);
std::string Utf16ToCp1250(std::u16string_view wide);
// False (and *ansi unchanged) when a code unit has no cp1250 byte (a
// surrogate never has one): for a name, where a '?' would name another file.
bool Utf16ToCp1250Exact(std::u16string_view wide, std::string* ansi);

// Code points without a cp1250 byte (and malformed UTF-8 sequences) become '?'.
std::string Utf8ToCp1250(std::string_view utf8);

// Lone surrogates and malformed sequences become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view wide);
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace platform
