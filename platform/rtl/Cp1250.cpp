/*
 * Converts text between cp1250 bytes, UTF-16 and UTF-8 using the code page helpers from
 * CodePage.h. The cp1250 paths map one byte or code unit at a time, so lengths match. The UTF-16
 * and UTF-8 paths go through code points and build or split surrogate pairs.
 */
#include "platform/rtl/Cp1250.h"

namespace platform {

std::u16string Cp1250ToUtf16(std::string_view ansi) {
  std::u16string out(ansi.size(), u'\0');
  for (size_t i = 0; i < ansi.size(); ++i) out[i] = Cp1250ToWideChar(static_cast<uint8_t>(ansi[i]));
  return out;
}

std::string Utf16ToCp1250(std::u16string_view wide) {
  std::string out(wide.size(), '\0');
  for (size_t i = 0; i < wide.size(); ++i) out[i] = static_cast<char>(WideCharToCp1250(wide[i]));
  return out;
}

// Every code unit is checked before anything is written, so *ansi changes only when the whole text
// maps. An empty text succeeds and yields an empty string.
bool Utf16ToCp1250Exact(std::u16string_view wide, std::string* ansi) {
  for (char16_t c : wide) {
    if (!WideCharHasCp1250(c)) return false;
  }
  *ansi = Utf16ToCp1250(wide);
  return true;
}

std::string Utf8ToCp1250(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    // NextUtf8 must move i past the sequence it reads, because the loop has no other step.
    const char32_t cp = NextUtf8(utf8, i);
    // A code point above U+FFFF becomes a single '?' here, while the UTF-16 path gives one '?' per
    // surrogate.
    out += static_cast<char>(cp < 0x10000 ? WideCharToCp1250(static_cast<char16_t>(cp)) : '?');
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{wide[i + 1]} - 0xDC00));
      // Skips the low surrogate already used.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, kReplacementChar);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextUtf8(utf8, i);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // The reverse split: 0x1F600 - 0x10000 = 0xF600, so the high unit is 0xD800 + 0x3D = D83D
      // and the low unit is 0xDC00 + 0x200 = DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace platform
