/*
 * Encodes and decodes the 20-byte block header at fixed offsets. The headers and their stream
 * positions are kept in two parallel vectors, both sized to a capacity taken from
 * GrowArrayCapacity, while count_ says how many entries are in use. AppendHeader grows the count
 * by one through SetCount, and FindBlock binary-searches the ascending positions.
 */
#include "engine/core/CompressedStreamBlockHeadersArray.h"

#include <algorithm>

#include "engine/core/IntegerArray.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

// The offsets 0, 4, 8 and 12 plus 8 bytes for BlockLength total kEncodedLength 20, so dst needs 20
// writable bytes.
void TKSTCompressedBlockHeader::EncodeTo(uint8_t* dst) const {
  platform::EncodeInt32(dst + 0, CompSize);
  platform::EncodeInt32(dst + 4, UncompSize);
  platform::EncodeFixed32(dst + 8, Crc32);
  platform::EncodeInt64(dst + 12, BlockLength);
}

void TKSTCompressedBlockHeader::DecodeFrom(const uint8_t* src) {
  CompSize = platform::DecodeInt32(src + 0);
  UncompSize = platform::DecodeInt32(src + 4);
  Crc32 = platform::DecodeFixed32(src + 8);
  BlockLength = platform::DecodeInt64(src + 12);
}

void TKSTCompressedStreamBlockHeadersArray::SetCount(int64_t count) {
  if (count < 0) throw platform::ERangeError("Range check error");
  // The vectors are resized only when the growth rule changes the capacity, not on every change of
  // count.
  const int64_t capacity =
      GrowArrayCapacity(count, count_, capacity_, grow_delta_, shrink_delta_, max_delta_);
  if (capacity != capacity_) {
    if (capacity == 0) {
      // Swapping with empty vectors frees the storage, which resizing to 0 would keep.
      std::vector<TKSTCompressedBlockHeader>().swap(headers_);
      std::vector<int64_t>().swap(positions_);
    } else {
      if (capacity > capacity_) {
        headers_.reserve(static_cast<size_t>(capacity));
        positions_.reserve(static_cast<size_t>(capacity));
      }
      headers_.resize(static_cast<size_t>(capacity));
      positions_.resize(static_cast<size_t>(capacity));
      if (capacity < capacity_) {
        headers_.shrink_to_fit();
        positions_.shrink_to_fit();
      }
    }
    capacity_ = capacity;
  }
  if (count > count_) {
    // After a cut the capacity can stay unchanged, so the slots between the old and new count may
    // still hold earlier entries; they are reset to zero here.
    std::fill(headers_.begin() + count_, headers_.begin() + count, TKSTCompressedBlockHeader{});
    std::fill(positions_.begin() + count_, positions_.begin() + count, 0);
  }
  count_ = count;
}

void TKSTCompressedStreamBlockHeadersArray::AppendHeader(const TKSTCompressedBlockHeader& header,
                                                         int64_t position) {
  // SetCount runs first so that count_ - 1 is the new slot.
  SetCount(count_ + 1);
  headers_[static_cast<size_t>(count_ - 1)] = header;
  positions_[static_cast<size_t>(count_ - 1)] = position;
}

int64_t TKSTCompressedStreamBlockHeadersArray::FindBlock(int64_t position) const {
  if (count_ == 0) return 0;
  // First entry above the position; the block before it holds the position.
  const auto end = positions_.begin() + count_;
  const auto above = std::upper_bound(positions_.begin(), end, position);
  // With positions 0, 120 and 300, position 150 finds 300 at index 2 and answers 1. Position 0
  // answers 0. Position -5 stops at the beginning and also answers 0.
  return above == positions_.begin() ? 0 : (above - positions_.begin()) - 1;
}

}  // namespace kst
