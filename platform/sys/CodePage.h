// The program's code page, Windows-1250, and UTF-8, the file system's
// encoding: the one cp1250 table of the process and the UTF-8 coding beside
// it.
//
// Every ANSI text of the engine and the game (std::string of cp1250 bytes)
// is made of these 256 bytes. The five bytes cp1250 leaves undefined (81 83
// 88 90 98) map to the C1 control of the same value, so the table is a
// one-to-one map of the 256 bytes onto 256 distinct characters and every
// byte survives a round trip.
//
// The table lives at the bottom of the platform layer because the
// file-system seam (FileSystem.h) needs it: the system the engine was made
// for converted every name of its byte-string calls from the code page to
// the file system's own, and this layer does the same with UTF-8. The text
// layer (platform/rtl/Cp1250.h) builds its UTF-16 conversions on the same
// table.
//
// Two directions, and they differ on purpose:
// - Cp1250ToUtf8 is total and one-to-one: two different ANSI names never
//   become one file-system name.
// - Utf8ToCp1250Exact is its exact inverse and refuses what the code page
//   cannot hold (a character with no cp1250 byte, or bytes that are not
//   UTF-8 at all, as a name on disk may be). It never substitutes a '?' or
//   another character: a substitute would name another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

char16_t Cp1250ToWideChar(uint8_t byte);
// '?' when the character has no cp1250 byte.
uint8_t WideCharToCp1250(char16_t ch);
// False when the character has no cp1250 byte.
bool WideCharHasCp1250(char16_t ch);

// U+FFFD, which NextUtf8 gives for a malformed sequence; cp1250 has no byte
// for it.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t code_point);
// Decodes the code point at `at` and moves `at` past it. A malformed
// sequence (a bad lead byte, a truncated sequence, an overlong form, a
// surrogate, a value beyond U+10FFFF) consumes one byte and gives
// kReplacementChar. `at` must be below s.size().
char32_t NextUtf8(std::string_view s, size_t& at);

std::string Cp1250ToUtf8(std::string_view ansi);
// False (and *ansi unchanged) when `utf8` is not well-formed UTF-8 or holds
// a character with no cp1250 byte.
bool Utf8ToCp1250Exact(std::string_view utf8, std::string* ansi);

}  // namespace platform
