// `TKSTTemporaryPageManager`: the page store of TEMP tables and of the
// session-private (temporary) indexes of disk tables.
//
// Pages are 4096 bytes without a page header. While the number space is
// below MemoryPageLimit (a tenth of the free engine memory in pages, measured
// once, TemporaryMemoryBudget) pages live in an owned memory page store;
// later ones go to a temporary file made on first need and removed from its
// folder at once, page n at n x 4096. A MemoryOnly store never uses a file.
//
// Page numbers: a bit per number, set while the page is in use. Memory pages
// take the memory store's numbers (released ones are reused); file pages
// take the next number of the space and are never handed out again, so
// a released file page simply stays unused in the file. The file grows by
// half its size at a time.
//
// Like the memory page store, nothing of it survives the process; stream
// save and load store nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/BitsArray.h"
#include "engine/storage/pager/MemoryPageManager.h"
#include "engine/storage/pager/PageManager.h"
#include "engine/streams/FileStream.h"

namespace kst {

class TKSTTemporaryPageManager : public TKSTPageManager {
 public:
  static constexpr uint16_t kPageSize = 4096;

  explicit TKSTTemporaryPageManager(bool memory_only);
  ~TKSTTemporaryPageManager() override;

  void AllocatePageNo(TKSTPage* page) override;
  void ReleasePageNo(int32_t page_no) override;
  // 10396 for a number not in use; 30482 for a file page without a file.
  bool ReadPage(TKSTPage* page) override;
  // 10397 for a number not in use.
  void WritePage(TKSTPage* page) override;

  bool IsAllocated(int32_t page_no) const;
  int32_t MemoryPageLimit() const { return memory_page_limit_; }
  int32_t PageSlots() const { return page_slots_; }
  bool HasFile() const { return spill_file_ != nullptr; }

 private:
  bool IsMemoryPage(int32_t page_no) const { return memory_only_ || page_no < memory_page_limit_; }
  void MarkAllocated(int32_t page_no);
  TKSTFileStream& File();

  TKSTBitsArray allocation_bits_;
  int32_t page_slots_ = 0;
  std::unique_ptr<TKSTFileStream> spill_file_;
  int32_t memory_page_limit_;
  std::unique_ptr<TKSTMemoryPageManager> memory_pages_;
  bool memory_only_;
};

}  // namespace kst
