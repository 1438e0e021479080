// `TKSTCompressedBlockHeader` and `TKSTCompressedStreamBlockHeadersArray`:
// the in-memory index of a compressed BLOB stream's blocks.
//
// A compressed BLOB is stored as blocks back to back, each a header followed
// by the compressed bytes of that block alone. The stream reads every header
// once when it opens and keeps them here together with the position of each
// header in the underlying stream, so that a read at any plain offset goes to
// its block at once.
//
// Header, 20 bytes, little endian:
//   offset 0   int32  CompSize     compressed bytes after the header
//   offset 4   int32  UncompSize   plain bytes of the block
//   offset 8   uint32 Crc32        CRC-32 of the plain bytes (register from 0)
//   offset 12  int64  BlockLength  20 + CompSize: distance to the next header
//
// The array grows like TKSTIntegerArray (deltas 10, 10, maximum 10000) on
// 64-bit counts; headers and positions stay parallel.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst {

struct TKSTCompressedBlockHeader {
  static constexpr int kEncodedLength = 20;

  int32_t CompSize = 0;
  int32_t UncompSize = 0;
  uint32_t Crc32 = 0;
  int64_t BlockLength = 0;

  void EncodeTo(uint8_t* dst) const;
  // Takes the fields as stored; checking them against the stream is the
  // reader's business.
  void DecodeFrom(const uint8_t* src);

  bool operator==(const TKSTCompressedBlockHeader&) const = default;
};

class TKSTCompressedStreamBlockHeadersArray {
 public:
  TKSTCompressedStreamBlockHeadersArray() = default;

  // Grows (new entries zero) or cuts both arrays; 0 releases the storage. A
  // negative count raises platform::ERangeError.
  void SetCount(int64_t count);
  void AppendHeader(const TKSTCompressedBlockHeader& header, int64_t position);
  // The last block whose header position is not above `position` (positions
  // ascend); 0 before the first block and for an empty array, the last index
  // beyond the last block.
  int64_t FindBlock(int64_t position) const;

  int64_t Count() const { return count_; }
  int64_t Capacity() const { return capacity_; }

  TKSTCompressedBlockHeader& Header(int64_t index) {
    assert(index >= 0 && index < count_);
    return headers_[static_cast<std::size_t>(index)];
  }
  const TKSTCompressedBlockHeader& Header(int64_t index) const {
    assert(index >= 0 && index < count_);
    return headers_[static_cast<std::size_t>(index)];
  }
  int64_t& Position(int64_t index) {
    assert(index >= 0 && index < count_);
    return positions_[static_cast<std::size_t>(index)];
  }
  int64_t Position(int64_t index) const {
    assert(index >= 0 && index < count_);
    return positions_[static_cast<std::size_t>(index)];
  }

 private:
  int64_t grow_delta_ = 10;
  int64_t shrink_delta_ = 10;
  int64_t max_delta_ = 10000;
  int64_t capacity_ = 0;
  std::vector<TKSTCompressedBlockHeader> headers_;  // both sized to capacity_
  std::vector<int64_t> positions_;
  int64_t count_ = 0;
};

}  // namespace kst
