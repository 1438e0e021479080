// Bits of raw byte buffers: bit n is bit (n mod 8), least significant first,
// of byte (n div 8).
//
// Every record buffer starts with ceil(field count / 8) null-flag bytes, a set
// bit meaning that the field is null; these read and write them. The caller
// guarantees that n lies inside the buffer. Nothing else is touched: a
// bitmap's set-bit count (TKSTBitsArray) does not see writes made here.
#pragma once

#include <cstdint>

namespace kst {

inline bool GetBufferBit(int32_t n, const void* buffer) {
  return (static_cast<const uint8_t*>(buffer)[n / 8] >> (n % 8)) & 1;
}

inline void SetBufferBit(bool value, int32_t n, void* buffer) {
  uint8_t& byte = static_cast<uint8_t*>(buffer)[n / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

}  // namespace kst
