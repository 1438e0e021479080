#include "platform/rtl/CaseMap.h"

#include <unicode/uchar.h>

#include "platform/rtl/Cp1250.h"

namespace platform {
namespace {

bool IsSurrogate(char16_t ch) { return ch >= 0xD800 && ch <= 0xDFFF; }

// A simple mapping that leaves the BMP (none does today) is not applied, so
// one code unit always stays one code unit.
char16_t MapUnit(char16_t ch, UChar32 (*map)(UChar32)) {
  if (IsSurrogate(ch)) return ch;
  const UChar32 r = map(ch);
  return r >= 0 && r < 0x10000 ? static_cast<char16_t>(r) : ch;
}

std::array<uint8_t, 256> BuildAnsiTable(UChar32 (*map)(UChar32)) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const char16_t mapped = MapUnit(Cp1250ToWideChar(static_cast<uint8_t>(b)), map);
    t[b] = WideCharHasCp1250(mapped) ? WideCharToCp1250(mapped) : static_cast<uint8_t>(b);
  }
  return t;
}

}  // namespace

char16_t WideCharUpper(char16_t ch) { return MapUnit(ch, u_toupper); }
char16_t WideCharLower(char16_t ch) { return MapUnit(ch, u_tolower); }

size_t CharUpperBuffW(char16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) text[i] = WideCharUpper(text[i]);
  return count;
}

size_t CharLowerBuffW(char16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) text[i] = WideCharLower(text[i]);
  return count;
}

std::u16string WideUpperCaseOf(std::u16string_view text) {
  std::u16string s(text);
  CharUpperBuffW(s.data(), s.size());
  return s;
}

std::u16string WideLowerCaseOf(std::u16string_view text) {
  std::u16string s(text);
  CharLowerBuffW(s.data(), s.size());
  return s;
}

const std::array<uint8_t, 256>& AnsiUpperTable() {
  static const std::array<uint8_t, 256> table = BuildAnsiTable(u_toupper);
  return table;
}

const std::array<uint8_t, 256>& AnsiLowerTable() {
  static const std::array<uint8_t, 256> table = BuildAnsiTable(u_tolower);
  return table;
}

std::string AnsiUpperCase(std::string_view text) {
  const auto& t = AnsiUpperTable();
  std::string s(text);
  for (char& c : s) c = static_cast<char>(t[static_cast<uint8_t>(c)]);
  return s;
}

std::string AnsiLowerCase(std::string_view text) {
  const auto& t = AnsiLowerTable();
  std::string s(text);
  for (char& c : s) c = static_cast<char>(t[static_cast<uint8_t>(c)]);
  return s;
}

std::string UpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace platform
