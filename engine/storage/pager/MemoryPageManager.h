// `TKSTMemoryPageManager`: the page store of the memory engine and of the
// B-tree tests. Pages are 4096-byte engine-memory buffers without a page
// header, one per page number, kept for the life of the manager.
//
// A page object handed out by this store does not own its buffer: it points
// at the stored buffer itself (AllocatePageNo and ReadPage attach it), so a
// change to a page is a change to the store at once and WritePage only has to
// copy back a buffer the page took over (a page enlarged while an entry is
// inserted). A rollback therefore cannot restore the bytes of a memory page;
// the memory engine never rolls back.
//
// Page numbers: bit n of the allocation bitmap is set while page n is in use.
// A new page takes the lowest clear bit, so released numbers are handed out
// again before new ones; otherwise the store grows by kPageGrowth numbers.
// Released buffers stay allocated (and keep their bytes) for reuse.
//
// Page objects of this store copy nothing, so its cache keeps every page
// object it is given (evicting one would only cost making it again).
//
// Stream form (little endian; short write / short read codes in PagerErrors.h):
//   int32 Capacity, int32 HighestPage, int32 PageGrowth, uint16 page size,
//   uint16 header size, int32 page count, the allocation bitmap in its own
//   stream form (BitsArray.h), then Capacity buffers of page-size bytes.
// LoadFromStream replaces the pages; it must be called before any page of
// this manager has been taken.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/BitsArray.h"
#include "engine/storage/pager/PageManager.h"

namespace kst {

class TKSTMemoryPageManager : public TKSTPageManager {
 public:
  static constexpr uint16_t kPageSize = 4096;
  static constexpr int32_t kPageGrowth = 50;

  TKSTMemoryPageManager();
  ~TKSTMemoryPageManager() override;

  // The lowest free number (raises 20037 when the bitmap disagrees), with
  // the stored buffer attached.
  void AllocatePageNo(TKSTPage* page) override;
  // The number becomes free; its buffer keeps its bytes for the next owner.
  // A number that is not allocated is left alone.
  void ReleasePageNo(int32_t page_no) override;
  // Attaches the stored buffer; 10392 when the number is not allocated.
  bool ReadPage(TKSTPage* page) override;
  // Copies a buffer the page owns into the store; 10393 when the number is
  // not allocated.
  void WritePage(TKSTPage* page) override;
  void SaveToStream(TKSTStream& stream) override;
  void LoadFromStream(TKSTStream& stream) override;

  bool IsAllocated(int32_t page_no) const;
  int32_t Capacity() const { return capacity_; }
  int32_t HighestPage() const { return highest_page_; }

 private:
  void FreeBuffers();
  void GrowBuffers(int32_t page_no);

  TKSTBitsArray allocation_bits_;
  int32_t capacity_ = 0;
  int32_t page_growth_ = kPageGrowth;
  int32_t highest_page_ = -1;
  std::vector<uint8_t*> buffers_;  // engine blocks of kPageSize bytes
};

}  // namespace kst
