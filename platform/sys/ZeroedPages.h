// `TZeroedPages`: a large zero-filled block that costs memory only where it
// is touched.
//
// A PPMd model reserves up to hundreds of megabytes, yet a short block
// touches a few pages of them, and a BLOB is unpacked block by block with a
// fresh model each time. The block is an anonymous private mapping: every
// page reads as zero until written, a page costs memory only once touched,
// and the whole range goes back to the system at once. (The C heap serves
// blocks this large from a mapping too; asking for one directly also keeps a
// sanitizer from shadowing and quarantining the untouched rest.)
//
// The block is placed so that it ends exactly where an inaccessible page
// begins, and one more inaccessible page lies before it: an access past
// either end faults instead of reaching a neighbour.
//
// A block given back is kept by the thread (a few of them, their address
// space bounded) for its next block of the same page count, cleared: the
// pages the last user touched are zeroed in place when they are few (the
// keep holds at most 16 MB of such memory), and given back to the system
// otherwise. Mapping and unmapping for every block
// cost far more than the codec's work on a small one (page tables, a fault
// per page touched, a TLB shootdown at every unmap).
//
// Move-only; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class TZeroedPages {
 public:
  TZeroedPages() = default;
  ~TZeroedPages() { Release(); }
  TZeroedPages(TZeroedPages&& other) noexcept;
  TZeroedPages& operator=(TZeroedPages&& other) noexcept;
  TZeroedPages(const TZeroedPages&) = delete;
  TZeroedPages& operator=(const TZeroedPages&) = delete;

  // Replaces the block with `size` (> 0) zero bytes; false, holding nothing,
  // when the system refuses the address range.
  bool Reserve(size_t size);
  // Gives the block back (to the thread's keep or the system); holding
  // nothing afterwards.
  void Release() noexcept;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;  // the whole range, guard pages included
  size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
