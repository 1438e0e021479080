/*
 * Holds the cp1250 high-half table, a reverse table over every UTF-16 unit built on first use, and
 * a UTF-8 encoder and decoder. Cp1250ToUtf8 widens each byte through the table and encodes it.
 * Utf8ToCp1250Exact decodes one code point at a time and stops at the first one without a byte,
 * building into a local string so the caller's output changes only on success.
 */
#include "platform/sys/CodePage.h"

#include <array>

namespace platform {
namespace {

// Bytes 80 to FF; 00 to 7F are ASCII.
constexpr char16_t kHighHalf[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// Reverse map over the whole BMP; 0 marks "no byte" (except for U+0000).
const std::array<uint8_t, 0x10000>& ReverseTable() {
  // Built once, on first use, as a 64 KiB zero-filled table kept for the process's lifetime; every
  // unit left unset reads 0, meaning no byte.
  static const auto* table = [] {
    auto* t = new std::array<uint8_t, 0x10000>{};
    for (int b = 1; b < 0x80; ++b) (*t)[b] = static_cast<uint8_t>(b);
    for (int i = 0; i < 128; ++i) (*t)[kHighHalf[i]] = static_cast<uint8_t>(0x80 + i);
    return t;
  }();
  return *table;
}

}  // namespace

char16_t Cp1250ToWideChar(uint8_t byte) { return byte < 0x80 ? char16_t{byte} : kHighHalf[byte - 0x80]; }

// U+0000 is checked by hand because 0 is also the table's no-byte marker.
bool WideCharHasCp1250(char16_t ch) { return ch == 0 || ReverseTable()[ch] != 0; }

uint8_t WideCharToCp1250(char16_t ch) {
  if (ch == 0) return 0;
  const uint8_t b = ReverseTable()[ch];
  return b != 0 ? b : static_cast<uint8_t>('?');
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes cover 0x80 to 0x7FF, e.g. 0x100 gives 0xC4 0x80.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t NextUtf8(std::string_view s, size_t& i) {
  const uint8_t lead = static_cast<uint8_t>(s[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int extra;
  char32_t cp;
  char32_t min;
  // The lead byte's high bits give the length: 110xxxxx one continuation byte, 1110xxxx two,
  // 11110xxx three; a stray continuation byte or 0xF8 and above is malformed.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacementChar;
  }
  // The sequence needs bytes i+1 to i+extra; e.g. size 2, i 0, extra 2 gives 2 >= 2, so it is
  // truncated.
  if (i + extra >= s.size()) {  // truncated sequence
    ++i;
    return kReplacementChar;
  }
  for (int k = 1; k <= extra; ++k) {
    const uint8_t c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the next call resumes at the byte that broke the
      // sequence.
      ++i;
      return kReplacementChar;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // min rejects overlong forms, e.g. C0 80 decodes to 0, below min 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacementChar;
  }
  i += extra + 1;
  return cp;
}

std::string Cp1250ToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  // Each byte becomes one code point; the reserve is only a lower bound, since high bytes take two
  // or three UTF-8 bytes.
  for (char c : ansi) AppendUtf8(out, Cp1250ToWideChar(static_cast<uint8_t>(c)));
  return out;
}

bool Utf8ToCp1250Exact(std::string_view utf8, std::string* ansi) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    // U+FFFD (also where it stands for a malformed sequence) and everything
    // beyond the BMP have no cp1250 byte.
    const char32_t cp = NextUtf8(utf8, i);
    // The range test comes first because a code point above 0xFFFF would be truncated by the
    // char16_t cast.
    if (cp >= 0x10000 || !WideCharHasCp1250(static_cast<char16_t>(cp))) return false;
    out += static_cast<char>(WideCharToCp1250(static_cast<char16_t>(cp)));
  }
  *ansi = std::move(out);
  return true;
}

}  // namespace platform
