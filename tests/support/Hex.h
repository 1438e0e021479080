// Small helpers shared by the cipher, hash and page-cipher tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kst::test {

// Only hex digits count; any other character is skipped. For example, "0a 1B" gives {0x0a, 0x1b},
// and a trailing unpaired digit is dropped.
inline std::vector<uint8_t> Unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    const int v = nibble(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Lowercase, two digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
inline std::string Hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// A reproducible test pattern.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> out(size);
  for (auto& b : out) {
    // A linear congruential step. Each byte takes bits 16 to 23 of the updated seed, so equal size
    // and seed always give equal bytes, and a longer pattern starts with the shorter one.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

}  // namespace kst::test
