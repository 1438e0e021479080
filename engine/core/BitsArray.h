// `TKSTBitsArray`: a bitmap with a running count of its set bits.
//
// Filtered cursors keep the records of their view in one, the memory engine
// its record-use map. Bit n is bit (n mod 8), least significant first, of
// byte (n div 8). The buffer is an engine block of ceil(bits / 8) bytes (none
// while the bitmap is empty).
//
// Invariant: the set-bit count always equals the number of set bits among the
// valid bits 0 .. NumberOfBits() - 1. The spare high bits of the last byte
// count for nothing and may be set (SetAllBits fills whole bytes); growing the
// bitmap clears them, so a bit never set never reads as set.
//
// Stream form (little endian, through the exact stream helpers; the codes are
// those raised on a short write / read):
//   int32 bit count                                10398 / 10401
//   int32 set-bit count                            10427 / 10426
//   ceil(bit count / 8) bytes, only when count > 0 10400 / 10402
// A load checks the counts against each other and against the bytes read
// (kErrBitCountInvalid, kErrSetBitCountInvalid, kErrSetBitCountMismatch).
#pragma once

#include <cstdint>

#include "engine/core/MemoryManager.h"
#include "platform/rtl/Stream.h"

namespace kst {

class TKSTBitsArray {
 public:
  TKSTBitsArray() = default;
  TKSTBitsArray(const TKSTBitsArray&) = delete;
  TKSTBitsArray& operator=(const TKSTBitsArray&) = delete;

  // 0 releases the buffer; otherwise the content is kept and added bits are
  // clear. A negative size raises platform::ERangeError.
  void SetSize(int32_t bits);
  // Bit n; outside 0 .. NumberOfBits() - 1 raises 10394 (GetBit) or 10395.
  bool GetBit(int32_t n) const;
  void SetBit(int32_t n, bool value);
  // Every bit set (the whole buffer becomes 0xFF).
  void SetAllBits();

  // The first bit from 0 up whose value is `value`; false when none.
  bool FindFirstBit(bool value, int32_t& position) const;
  // The first set bit met walking forward (or backward) from bit 0 (the last
  // bit) when `from_end`, else from start + 1 (start - 1); false when none.
  bool FindSetBit(bool from_end, bool forward, int32_t& position, int32_t start) const;
  // The bit number of the set bit with ordinal n (0 = the first set bit);
  // n must be below the set-bit count, else 10428.
  int32_t GetSetBitPosition(int32_t n) const;
  // The number of set bits in 0 .. bit, minus 1; `bit` must lie inside the
  // bitmap, else 10429.
  int32_t GetSetBitOrdinal(int32_t bit) const;
  // Counts the set bits of the buffer afresh (valid bits only).
  int32_t CountSetBits() const;
  // Exchanges the whole content (buffer and counts) with `other`.
  void Swap(TKSTBitsArray& other) noexcept;

  void LoadFromStream(platform::TStream& stream);
  void SaveToStream(platform::TStream& stream) const;

  int32_t NumberOfBits() const { return bit_count_; }
  int32_t NumberOfSetBits() const { return set_bit_count_; }
  // The raw buffer (nullptr while empty).
  const uint8_t* Buffer() const { return buffer_.data(); }
  int32_t BufferSize() const { return ByteCount(bit_count_); }

  static int32_t ByteCount(int32_t bits) { return static_cast<int32_t>((int64_t{bits} + 7) / 8); }

 private:
  // Set bits of `bits` valid bits of a buffer (spare bits of the last byte
  // ignored).
  static int32_t CountBits(const uint8_t* buffer, int32_t bits);

  KSTBlock buffer_;
  int32_t bit_count_ = 0;
  int32_t set_bit_count_ = 0;
};

}  // namespace kst
