/*
 * Implements the TEMP page store: page numbers below the memory limit are served by an owned
 * memory page store, and later ones by a temporary file addressed at page number times 4096. A bit
 * array with a high-water mark records which numbers are in use.
 */
#include "engine/storage/memory/TemporaryPageManager.h"

#include <algorithm>
#include <limits>

#include "engine/storage/memory/MemoryErrors.h"
#include "engine/storage/memory/TemporaryRecordManager.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

// The limit is measured once here: a 40 MB budget gives 10240 memory pages.
TKSTTemporaryPageManager::TKSTTemporaryPageManager(bool memory_only)
    : TKSTPageManager(kPageSize, 0),
      memory_page_limit_(static_cast<int32_t>(
          std::min<int64_t>(TemporaryMemoryBudget() / kPageSize, std::numeric_limits<int32_t>::max()))),
      memory_pages_(std::make_unique<TKSTMemoryPageManager>()),
      memory_only_(memory_only) {}

TKSTTemporaryPageManager::~TKSTTemporaryPageManager() = default;

bool TKSTTemporaryPageManager::IsAllocated(int32_t page_no) const {
  return page_no >= 0 && page_no < allocation_bits_.NumberOfBits() && allocation_bits_.GetBit(page_no);
}

void TKSTTemporaryPageManager::MarkAllocated(int32_t page_no) {
  // page_slots_ only grows, which keeps the next file page number above any number ever used.
  page_slots_ = std::max(page_slots_, page_no + 1);
  if (allocation_bits_.NumberOfBits() < page_slots_) allocation_bits_.SetSize(page_slots_);
  allocation_bits_.SetBit(page_no, true);
  ++page_count_;
}

TKSTFileStream& TKSTTemporaryPageManager::File() {
  if (!spill_file_) spill_file_ = TKSTFileStream::CreateTemporary();
  return *spill_file_;
}

void TKSTTemporaryPageManager::AllocatePageNo(TKSTPage* page) {
  // The test is on the high-water mark, so once it reaches the limit new pages go to the file even
  // if memory numbers were released.
  if (memory_only_ || page_slots_ < memory_page_limit_) {
    memory_pages_->AllocatePageNo(page);
    MarkAllocated(page->PageNo());
    return;
  }
  const int32_t page_no = page_slots_;
  TKSTFileStream& file = File();
  const int64_t needed = int64_t{kPageSize} * platform::CheckedAdd(page_no, 1);
  // The file grows to one and a half times what is needed: page 10240 needs 41947136 bytes, so the
  // size becomes 62920704.
  if (file.GetSize() < needed) file.SetSize(needed * 3 / 2);
  page->SetPageNo(page_no);
  page->AllocateBuffer();
  MarkAllocated(page_no);
}

void TKSTTemporaryPageManager::ReleasePageNo(int32_t page_no) {
  // Releasing a number not in use does nothing, and a file number is never handed out again.
  if (!IsAllocated(page_no)) return;
  allocation_bits_.SetBit(page_no, false);
  --page_count_;
  if (IsMemoryPage(page_no)) memory_pages_->ReleasePageNo(page_no);
}

bool TKSTTemporaryPageManager::ReadPage(TKSTPage* page) {
  const int32_t page_no = page->PageNo();
  if (!IsAllocated(page_no)) throw EKSTException(kErrTempPageReadNotAllocated);
  if (IsMemoryPage(page_no)) return memory_pages_->ReadPage(page);
  if (!spill_file_) throw EKSTException(kErrTempPageNoFile);
  if (page->Buffer() == nullptr) page->AllocateBuffer();
  const int64_t offset = int64_t{kPageSize} * page_no;
  // A failed seek or short read answers false, unlike WritePage, which raises.
  if (spill_file_->Seek(offset, 0) != offset || spill_file_->Read(page->Buffer(), kPageSize) != kPageSize)
    return false;
  page->SetLoaded(true);
  return true;
}

void TKSTTemporaryPageManager::WritePage(TKSTPage* page) {
  const int32_t page_no = page->PageNo();
  if (!IsAllocated(page_no)) throw EKSTException(kErrTempPageWriteNotAllocated);
  if (IsMemoryPage(page_no)) {
    memory_pages_->WritePage(page);
    return;
  }
  TKSTFileStream& file = File();
  const int64_t offset = int64_t{kPageSize} * page_no;
  if (file.Seek(offset, 0) != offset || file.Write(page->Buffer(), kPageSize) != kPageSize)
    throw EKSTException(kErrTempPageWrite, {page_no});
}

}  // namespace kst
