// `TKSTCodecWorkMemory`: the work memory of one zlib or bzip2 stream.
//
// The libraries ask for a few zero-filled tables per stream, and the large
// ones are sized for the largest input the mode allows: bzip2 at mode 9 takes
// over 7 MB for its sort arrays whatever the block holds, deflate 256 KB for
// its window and hash chains. A BLOB is packed and unpacked block by block,
// each block with a fresh stream, so these tables come and go with every
// block. Tables of kLargeBytes and more are therefore zero pages of their own
// (platform/sys/ZeroedPages.h), which cost only where the library writes;
// smaller ones come zero-filled from the general heap.
//
// Mapping a table for every block and unmapping it after costs far more than
// the codec work on a 100 KB block (page faults on first touch, and a TLB
// shootdown at every unmap). A large table given back is therefore kept by
// the thread, up to kKeptBytes in all and kKeptTableBytes each, and the next
// stream of the thread that asks for a table of the same size gets it again,
// cleared to zero. Larger tables (bzip2's sort arrays) keep the fresh mapping:
// clearing all of one would cost more than its untouched pages save.
//
// One object serves one stream and must outlive it: declare it before the
// stream's guard. Whatever the library did not give back is released when
// the object goes.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/sys/ZeroedPages.h"

namespace kst {

class TKSTCodecWorkMemory {
 public:
  static constexpr size_t kLargeBytes = 64 * 1024;
  // The most a thread keeps of tables given back, and the largest it keeps.
  static constexpr size_t kKeptBytes = 2 * 1024 * 1024;
  static constexpr size_t kKeptTableBytes = 512 * 1024;

  TKSTCodecWorkMemory() = default;
  ~TKSTCodecWorkMemory();
  TKSTCodecWorkMemory(const TKSTCodecWorkMemory&) = delete;
  TKSTCodecWorkMemory& operator=(const TKSTCodecWorkMemory&) = delete;

  // `items` x `size` zero bytes; nullptr when the product overflows or the
  // memory cannot be had (the libraries report that as their memory error).
  void* Allocate(size_t items, size_t size);
  // A block from Allocate, or nullptr.
  void Free(void* block);

 private:
  // Hands a large table back: to the thread's keep, or to the system.
  static void GiveBack(platform::TZeroedPages pages) noexcept;

  std::vector<platform::TZeroedPages> large_;
  std::vector<void*> small_;
};

}  // namespace kst
