// Little-endian field codecs and unaligned loads and stores.
//
// Every on-disk form of the system is written field by field through these
// helpers, never by casting a struct onto bytes. Engine memory blocks start 9
// bytes past their system block, so values inside them are unaligned: reach
// them through LoadUnaligned / StoreUnaligned (memcpy), which the compiler
// turns into plain moves.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace platform {

template <class T>
inline T LoadUnaligned(const void* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
inline void StoreUnaligned(void* p, const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &v, sizeof(T));
}

inline void EncodeFixed8(uint8_t* dst, uint8_t v) { dst[0] = v; }

inline void EncodeFixed16(uint8_t* dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

// On a little-endian host a field is its bytes in memory order: one
// unaligned move (the byte loops below are not always merged into one).
inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

inline void EncodeFixed32(uint8_t* dst, uint32_t v) {
  if constexpr (kLittleEndianHost) {
    StoreUnaligned(dst, v);
  } else {
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

inline void EncodeFixed64(uint8_t* dst, uint64_t v) {
  if constexpr (kLittleEndianHost) {
    StoreUnaligned(dst, v);
  } else {
    for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

inline uint16_t DecodeFixed16(const uint8_t* src) {
  if constexpr (kLittleEndianHost) return LoadUnaligned<uint16_t>(src);
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* src) {
  if constexpr (kLittleEndianHost) return LoadUnaligned<uint32_t>(src);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | src[i];
  return v;
}

inline uint64_t DecodeFixed64(const uint8_t* src) {
  if constexpr (kLittleEndianHost) return LoadUnaligned<uint64_t>(src);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | src[i];
  return v;
}

inline void EncodeInt16(uint8_t* dst, int16_t v) { EncodeFixed16(dst, static_cast<uint16_t>(v)); }
inline void EncodeInt32(uint8_t* dst, int32_t v) { EncodeFixed32(dst, static_cast<uint32_t>(v)); }
inline void EncodeInt64(uint8_t* dst, int64_t v) { EncodeFixed64(dst, static_cast<uint64_t>(v)); }
inline int16_t DecodeInt16(const uint8_t* src) { return static_cast<int16_t>(DecodeFixed16(src)); }
inline int32_t DecodeInt32(const uint8_t* src) { return static_cast<int32_t>(DecodeFixed32(src)); }
inline int64_t DecodeInt64(const uint8_t* src) { return static_cast<int64_t>(DecodeFixed64(src)); }

// IEEE doubles are stored as their 8 bytes, little endian.
inline void EncodeDouble(uint8_t* dst, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  EncodeFixed64(dst, bits);
}

inline double DecodeDouble(const uint8_t* src) {
  uint64_t bits = DecodeFixed64(src);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

}  // namespace platform
