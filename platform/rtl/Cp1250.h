// Windows-1250 text, the code page of the game and of all stored ANSI data.
//
// An ANSI string is a std::string of cp1250 bytes; a wide string is a
// std::u16string of UTF-16 code units. One table maps the 256 bytes to UTF-16;
// the five bytes cp1250 leaves undefined (81 83 88 90 98) map to the C1
// control of the same value so that every byte survives a round trip, as on
// the original platform. A character with no cp1250 byte becomes '?'.
// Conversion from UTF-16 works per code unit, so an ANSI text always has as
// many characters as its wide form (a surrogate pair becomes "??").
// UTF-8 appears only at the edges (source files, the UI, file names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

char16_t Cp1250ToWideChar(uint8_t byte);
// '?' when the character has no cp1250 byte.
uint8_t WideCharToCp1250(char16_t ch);
// False when the character has no cp1250 byte.
bool WideCharHasCp1250(char16_t ch);

std::u16string Cp1250ToUtf16(std::string_view ansi);
std::string Utf16ToCp1250(std::u16string_view wide);

std::string Cp1250ToUtf8(std::string_view ansi);
// Code points without a cp1250 byte (and malformed UTF-8 sequences) become '?'.
std::string Utf8ToCp1250(std::string_view utf8);

// Lone surrogates and malformed sequences become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view wide);
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace platform
