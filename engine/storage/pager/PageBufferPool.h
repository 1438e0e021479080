// `TKSTPageBufferPool`: the page buffers of a page manager's freed pages,
// kept for its next pages.
//
// Every page image is an engine block of the page size. A page that leaves
// the cache, a commit or a rollback gives its block back here instead of to
// the heap, and the next new or read page takes it: the heap is not asked,
// and the block's memory is already mapped, where a fresh one would fault
// its pages in on first touch (on a virtual machine a large part of the
// cost of a new page).
//
// A kept block holds the bytes of the page it last served. Take(zeroed)
// clears it for a new page, whose every byte is written to the file;
// Take(!zeroed) leaves it for a page whose whole image is read from the
// storage at once (a reader that fails clears it, TKSTPage::ClearBuffer).
//
// Bounded: at most kMaxBytes of kept blocks (and kMaxBuffers); beyond that
// a block goes back to the heap. Only blocks of exactly the page size are
// kept: an image enlarged by ReallocBuffer, or one of a size the manager no
// longer uses, is freed. The pool has no lock: like its manager it is used
// under the database lock.
#pragma once

#include <cstdint>
#include <vector>

namespace kst {

class TKSTPageBufferPool {
 public:
  static constexpr int64_t kMaxBytes = int64_t{1} << 20;
  static constexpr int32_t kMaxBuffers = 256;

  explicit TKSTPageBufferPool(int32_t buffer_size);
  // Frees the kept blocks.
  ~TKSTPageBufferPool();
  TKSTPageBufferPool(const TKSTPageBufferPool&) = delete;
  TKSTPageBufferPool& operator=(const TKSTPageBufferPool&) = delete;

  // A block of the buffer size: a kept one (cleared when `zeroed`) or a new
  // one from the engine's memory manager (zero-filled when `zeroed`).
  uint8_t* Take(bool zeroed);
  // Takes the block back; keeps it when it is `size` bytes, the buffer size,
  // and there is room, else frees it. Never raises (page destructors call it).
  void Give(uint8_t* block, int32_t size) noexcept;
  // The size of the pages from now on: kept blocks of another size go.
  void SetBufferSize(int32_t buffer_size);
  // Frees every kept block.
  void Clear() noexcept;

  int32_t BufferSize() const { return buffer_size_; }
  int32_t SpareCount() const { return static_cast<int32_t>(spare_.size()); }
  // How many blocks the pool keeps at most for the present buffer size.
  int32_t Capacity() const { return capacity_; }

 private:
  int32_t buffer_size_ = 0;
  int32_t capacity_ = 0;
  std::vector<uint8_t*> spare_;  // reserved to capacity_, so Give never allocates
};

}  // namespace kst
