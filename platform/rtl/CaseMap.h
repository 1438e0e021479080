// Upper and lower case of ANSI (cp1250) and wide (UTF-16) text.
//
// Wide case maps each code unit through the simple Unicode case mapping, one
// unit to one unit, so a text keeps its length (as the platform's in-place
// buffer functions did); surrogates are left alone. The ANSI mapping is two
// 256-entry tables built once from the wide mapping: a byte whose wide upper
// (lower) case has a cp1250 byte maps to it, any other byte to itself.
// The plain UpperCase / LowerCase change only the ASCII letters a-z / A-Z.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

char16_t WideCharUpper(char16_t ch);
char16_t WideCharLower(char16_t ch);

// In place over `count` code units; return `count` as the platform's did.
size_t CharUpperBuffW(char16_t* text, size_t count);
size_t CharLowerBuffW(char16_t* text, size_t count);

std::u16string WideUpperCaseOf(std::u16string_view text);
std::u16string WideLowerCaseOf(std::u16string_view text);

const std::array<uint8_t, 256>& AnsiUpperTable();
const std::array<uint8_t, 256>& AnsiLowerTable();

inline char AnsiUpperChar(char c) { return static_cast<char>(AnsiUpperTable()[static_cast<uint8_t>(c)]); }
inline char AnsiLowerChar(char c) { return static_cast<char>(AnsiLowerTable()[static_cast<uint8_t>(c)]); }

std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

}  // namespace platform
