/*
 * Converts binary strings to and from text in six formats, found by code through a mutex-guarded
 * registry. DecodeText and EncodeText turn empty input into empty output, look the code up, and
 * run the format's CheckInput before its Decode or Encode. The pointer overloads first bound the
 * raw text. The hexadecimal and Base64 classes draw their digits from an alphabet string, and UU
 * and XX share one codec that differs only in its 64-character alphabet. Each alphabet holds its
 * digits in value order, then the separators it accepts.
 */
#include "engine/streams/StringFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/rtl/Format.h"

namespace kst {

namespace {

// Separators that the hexadecimal and Base64 decoders skip.
constexpr std::string_view kPunctuationSeparators = " $()[]{},;:-_\\*\"'\t\n\r";
// UU and XX use most punctuation as digits: only blanks separate.
constexpr std::string_view kLineSeparators = "\t\n\r";

// The digits fill indices 0 to 15, so Encode indexes straight by nibble. The characters after them
// are only accepted, never written.
constexpr std::string_view kHexUpper = "0123456789ABCDEFX$ $()[]{},;:-_\\*\"'\t\n\r";
constexpr std::string_view kHexLower = "0123456789abcdefX$ $()[]{},;:-_\\*\"'\t\n\r";
constexpr std::string_view kMime64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
constexpr std::string_view kUU =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\t\n\r";
constexpr std::string_view kXX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\t\n\r";

bool Contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Value of each byte in a 64-character alphabet, -1 for the others.
std::array<int8_t, 256> ReverseTable(std::string_view digits) {
  std::array<int8_t, 256> table;
  table.fill(-1);
  // Only the first 64 characters get values, so separators listed after them keep -1.
  for (size_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(digits[i])] = static_cast<int8_t>(i);
  return table;
}

[[noreturn]] void RaiseInvalid(const TStringFormat& format) {
  throw EStringFormat(platform::Format("Input is not an valid %s Format.", {format.Caption()}));
}

std::string_view Bounded(const char* text, int32_t length) {
  if (text == nullptr || length == 0) return {};
  if (length < 0) return std::string_view(text);
  return std::string_view(text, static_cast<size_t>(length));
}

}  // namespace

// --- copy ---------------------------------------------------------------

std::string TStringFormat::Decode(std::string_view text) const { return std::string(text); }
std::string TStringFormat::Encode(std::string_view binary) const { return std::string(binary); }
bool TStringFormat::CheckInput(std::string_view, bool) const { return true; }

// --- hexadecimal --------------------------------------------------------

std::string_view TStringFormat_HEX::Alphabet() const { return kHexUpper; }
std::string_view TStringFormat_HEXL::Alphabet() const { return kHexLower; }

// Counts digits of either case and lets 'X', 'x' and the punctuation separators pass. An odd digit
// count is refused, because Decode would leave the lone last digit in high and never write it.
bool TStringFormat_HEX::CheckInput(std::string_view input, bool decoding) const {
  if (!decoding) return true;
  size_t digits = 0;
  for (char c : input) {
    if (HexValue(c) >= 0) {
      ++digits;
    } else if (c != 'X' && c != 'x' && !Contains(kPunctuationSeparators, c)) {
      return false;
    }
  }
  return digits % 2 == 0;
}

std::string TStringFormat_HEX::Decode(std::string_view text) const {
  std::string out;
  out.reserve(text.size() / 2);
  // high is -1 while waiting for the first digit of a pair. Non-digits are skipped without
  // breaking a pair, so "4 A" gives the byte 0x4A.
  int high = -1;
  for (char c : text) {
    const int v = HexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  return out;
}

std::string TStringFormat_HEX::Encode(std::string_view binary) const {
  const std::string_view digits = Alphabet();
  std::string out;
  out.reserve(binary.size() * 2);
  for (char c : binary) {
    const auto b = static_cast<uint8_t>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// --- MIME Base64 --------------------------------------------------------

std::string_view TStringFormat_MIME64::Alphabet() const { return kMime64; }

bool TStringFormat_MIME64::CheckInput(std::string_view input, bool decoding) const {
  if (!decoding) return true;
  const std::string_view alphabet = Alphabet();
  return std::all_of(input.begin(), input.end(), [&](char c) { return Contains(alphabet, c); });
}

std::string TStringFormat_MIME64::Decode(std::string_view text) const {
  // Built once from kMime64, whatever Alphabet returns.
  static const std::array<int8_t, 256> kValues = ReverseTable(kMime64);
  std::string kept;
  kept.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '=' || kValues[static_cast<uint8_t>(c)] >= 0) kept.push_back(c);
  }
  while (kept.size() % 4 != 0) kept.push_back('=');

  // Each "=" stands for six zero bits and takes one byte off its own group,
  // so padding at the end gives the RFC 2045 result and a group made only of
  // padding gives nothing (never a negative length).
  std::string out;
  out.reserve(kept.size() / 4 * 3);
  // Example: "QQ" is padded to "QQ==", and each 'Q' is 16. bits becomes 16 << 18 | 16 << 12, the
  // top byte is 65, and two pads keep one byte, "A".
  for (size_t i = 0; i < kept.size(); i += 4) {
    uint32_t bits = 0;
    int pads = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = kept[i + j];
      bits <<= 6;
      if (c == '=') {
        ++pads;
      } else {
        bits |= static_cast<uint32_t>(kValues[static_cast<uint8_t>(c)]);
      }
    }
    const char group[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8), static_cast<char>(bits)};
    out.append(group, static_cast<size_t>(std::max(0, 3 - pads)));
  }
  return out;
}

std::string TStringFormat_MIME64::Encode(std::string_view binary) const {
  const std::string_view digits = Alphabet();
  std::string out;
  out.reserve((binary.size() + 2) / 3 * 4);
  // Each group of up to three bytes fills 24 bits, zero-filled on the right. It writes n + 1
  // digits and "=" for the rest, so the single byte "A" gives "QQ==".
  for (size_t i = 0; i < binary.size(); i += 3) {
    const size_t n = std::min<size_t>(3, binary.size() - i);
    uint32_t bits = 0;
    for (size_t j = 0; j < 3; ++j) {
      bits = (bits << 8) | (j < n ? static_cast<uint8_t>(binary[i + j]) : 0u);
    }
    for (size_t j = 0; j < 4; ++j) {
      out.push_back(j <= n ? digits[(bits >> (18 - 6 * j)) & 63] : '=');
    }
  }
  return out;
}

// --- UU and XX ----------------------------------------------------------
//
// A line is one character for its byte count n (at most 45 when we write),
// then four characters for every three bytes, ceil(n / 3) groups, the last
// one filled up with zero bits.

std::string_view TStringFormat_UU::Alphabet() const { return kUU; }
std::string_view TStringFormat_XX::Alphabet() const { return kXX; }

bool TStringFormat_UU::CheckInput(std::string_view input, bool decoding) const {
  if (!decoding) return true;
  const std::string_view alphabet = Alphabet();
  return std::all_of(input.begin(), input.end(), [&](char c) { return Contains(alphabet, c); });
}

std::string TStringFormat_UU::Decode(std::string_view text) const {
  // Alphabet is virtual, so XX decodes with its own table, rebuilt on each call.
  const std::array<int8_t, 256> values = ReverseTable(Alphabet());
  std::vector<uint8_t> digits;
  digits.reserve(text.size());
  for (char c : text) {
    // Only tabs and line breaks are skipped. Any other byte outside the 64 digits, including a
    // space, raises.
    if (Contains(kLineSeparators, c)) continue;
    const int v = values[static_cast<uint8_t>(c)];
    if (v < 0) RaiseInvalid(*this);
    digits.push_back(static_cast<uint8_t>(v));
  }
  std::string out;
  out.reserve(digits.size() / 4 * 3);
  size_t pos = 0;
  while (pos < digits.size()) {
    // A line's first digit is its byte count, 0 to 63, followed by ceil(count / 3) groups.
    // Example: count 10 needs 4 groups, 16 digits, and the last group yields 10 - 9 = 1 byte. A
    // count of 0 consumes only itself.
    const size_t count = digits[pos++];
    const size_t groups = (count + 2) / 3;
    // Checked before the group loop, so a short line raises instead of reading past the digits.
    if (digits.size() - pos < groups * 4) RaiseInvalid(*this);
    for (size_t g = 0; g < groups; ++g, pos += 4) {
      const uint32_t bits = (uint32_t{digits[pos]} << 18) | (uint32_t{digits[pos + 1]} << 12) |
                            (uint32_t{digits[pos + 2]} << 6) | digits[pos + 3];
      const size_t n = std::min<size_t>(3, count - 3 * g);
      for (size_t j = 0; j < n; ++j) out.push_back(static_cast<char>(bits >> (16 - 8 * j)));
    }
  }
  return out;
}

std::string TStringFormat_UU::Encode(std::string_view binary) const {
  // Example: 100 bytes make lines of 45, 45 and 10 bytes, with 15, 15 and 4 groups. Counting the
  // three count digits, that is 61 + 61 + 17 = 139 characters, which matches the reserve.
  constexpr size_t kLineBytes = 45;
  const std::string_view digits = Alphabet();
  std::string out;
  out.reserve((binary.size() + kLineBytes - 1) / kLineBytes + (binary.size() + 2) / 3 * 4);
  for (size_t line = 0; line < binary.size(); line += kLineBytes) {
    const size_t count = std::min(kLineBytes, binary.size() - line);
    out.push_back(digits[count]);
    for (size_t i = 0; i < count; i += 3) {
      uint32_t bits = 0;
      for (size_t j = 0; j < 3; ++j) {
        bits = (bits << 8) | (i + j < count ? static_cast<uint8_t>(binary[line + i + j]) : 0u);
      }
      // Unlike MIME64, all four digits are written even for a partial group. The count digit tells
      // Decode how many bytes to keep.
      for (size_t j = 0; j < 4; ++j) out.push_back(digits[(bits >> (18 - 6 * j)) & 63]);
    }
  }
  return out;
}

// --- registry -----------------------------------------------------------

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<const TStringFormat*> formats;
};

// The built-ins and the registry are function statics, constructed once on first use, so every
// lookup sees all six.
Registry& TheRegistry() {
  // The six built-in formats, registered on first use in code order.
  static const TStringFormat kCopy;
  static const TStringFormat_HEX kHex;
  static const TStringFormat_HEXL kHexL;
  static const TStringFormat_MIME64 kMime64;
  static const TStringFormat_UU kUU;
  static const TStringFormat_XX kXX;
  static Registry registry{{}, {&kCopy, &kHex, &kHexL, &kMime64, &kUU, &kXX}};
  return registry;
}

const TStringFormat& RequireFormat(int32_t code) {
  const TStringFormat* format = FindStringFormat(code);
  if (format == nullptr) throw EStringFormat(platform::Format("String Format \"%d\" not exists.", {code}));
  return *format;
}

}  // namespace

const TStringFormat* FindStringFormat(int32_t code) {
  // -1 selects kDefaultStringFormat. The first match in list order is returned.
  if (code == -1) code = kDefaultStringFormat;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const TStringFormat* f : r.formats) {
    if (f->FormatCode() == code) return f;
  }
  return nullptr;
}

void RegisterStringFormat(const TStringFormat& format) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A replacement keeps the old entry's position. The replaced object is no longer referenced, so
  // unregistering it later changes nothing.
  for (const TStringFormat*& f : r.formats) {
    if (f->FormatCode() == format.FormatCode()) {
      f = &format;
      return;
    }
  }
  r.formats.push_back(&format);
}

void UnregisterStringFormat(const TStringFormat& format) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Removes by address, not by code. Unregistering a different object that has the same code
  // leaves the registered one in place.
  std::erase(r.formats, &format);
}

std::string DecodeText(std::string_view text, int32_t code) {
  if (text.empty()) return std::string();
  const TStringFormat& format = RequireFormat(code);
  if (!format.CheckInput(text, true)) RaiseInvalid(format);
  return format.Decode(text);
}

std::string EncodeText(std::string_view binary, int32_t code) {
  if (binary.empty()) return std::string();
  const TStringFormat& format = RequireFormat(code);
  // All six built-in formats accept any input when encoding, so this refusal comes only from a
  // registered format that overrides CheckInput.
  if (!format.CheckInput(binary, false)) {
    throw EStringFormat(platform::Format("Input can not be convert to %s Format.", {format.Caption()}));
  }
  return format.Encode(binary);
}

std::string DecodeText(const char* text, int32_t length, int32_t code) {
  return DecodeText(Bounded(text, length), code);
}

std::string EncodeText(const void* binary, int32_t length, int32_t code) {
  return EncodeText(Bounded(static_cast<const char*>(binary), length), code);
}

}  // namespace kst
