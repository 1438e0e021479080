// `TKSTMemoryStream`: a stream over one block of engine memory.
//
// The block comes from MemoryManager() and is owned by the stream (also an
// adopted one); it is freed when the size drops to 0 or the stream goes.
// Growth doubles the capacity past the size asked for; shrinking keeps the
// block. The size is 32-bit: a growth to 2^30 bytes or more raises the
// platform's EIntOverflow, because the doubled capacity would not fit.
//
// The position may lie beyond the end (a write there grows the stream and
// leaves the gap as the block held it, uncleared) and may be negative; a read
// or write at a negative position, or with a count below 1, moves nothing and
// returns 0. An origin other than 0, 1 or 2, or a target that 64 bits cannot
// hold, leaves the position alone.
#pragma once

#include <cstdint>

#include "engine/streams/EngineStream.h"

namespace kst {

class TKSTMemoryStream : public TKSTStream {
 public:
  // With `buffer` (a block of engine memory) the stream adopts it whole:
  // size = capacity = its user size. Otherwise `initial_capacity` > 0 takes a
  // new block of that capacity with size 0; else the stream starts empty.
  explicit TKSTMemoryStream(void* buffer = nullptr, int32_t initial_capacity = 0);
  ~TKSTMemoryStream() override;

  int64_t GetSize() override { return size_; }
  void SetSize(int64_t new_size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

  // The block (nullptr when empty); valid until the next size change.
  uint8_t* Memory() const { return memory_; }
  // Hands the block over to the caller, cut to the size (a block of exactly
  // GetSize() bytes of engine memory; nullptr when the stream is empty), and
  // leaves the stream empty. Spares a caller that keeps the bytes a copy.
  void* ReleaseBlock();
  int32_t Capacity() const { return capacity_; }

 private:
  uint8_t* memory_ = nullptr;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
  int64_t position_ = 0;
};

}  // namespace kst
