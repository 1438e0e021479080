#include "engine/streams/Crc32.h"

#include <zlib.h>

#include <array>

namespace kst {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr int32_t kZlibFrom = 64;

}  // namespace

uint32_t CalculateCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return crc;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // zlib's crc32 is the same register update, several times faster, but
  // inverts the register on the way in and out; inverting around it undoes
  // that. Short runs stay with the table.
  if (size >= kZlibFrom)
    return ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, p, static_cast<uInt>(size)));
  for (int32_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF];
  return crc;
}

}  // namespace kst
