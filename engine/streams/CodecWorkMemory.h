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
// shootdown at every unmap): the zero pages a stream gives back are kept by
// its thread and come back cleared for its next stream (ZeroedPages.h).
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
  static constexpr size_t kLargeBytes = 16 * 1024;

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
  std::vector<platform::TZeroedPages> large_;
  std::vector<void*> small_;
};

}  // namespace kst
