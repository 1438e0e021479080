// A page manager over pages kept in a map, with pages of any size and a
// header of any size (40 like a database file, 0 like the memory engine).
// Numbers are handed out lowest-free first; it records what the manager
// asked of it and can be told to fail a write, a release or an allocation.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/pager/PageManager.h"

namespace kst::test {

// The failures of the storage below, as a database file would raise them.
inline constexpr TKSTError kFakeReleaseFailed{20232, "Database is locked"};
inline constexpr TKSTError kFakeAlreadyFree{30427, "Page: %d already free"};
inline constexpr TKSTError kFakeWriteFailed{10469, "write failed"};
inline constexpr TKSTError kFakeAllocateFailed{99902, "allocation failed"};

// Pages in a map; numbers handed out lowest-free first. Records what the
// manager asked of it.
class MapPageManager : public TKSTPageManager {
 public:
  explicit MapPageManager(uint16_t page_size = 128, uint16_t header_size = 40)
      : TKSTPageManager(page_size, header_size) {}

  void AllocatePageNo(TKSTPage* page) override {
    if (fail_allocate) throw EKSTException(kFakeAllocateFailed);
    int32_t n = next_++;
    if (!free_.empty()) {
      n = *free_.begin();
      free_.erase(free_.begin());
      --next_;
    }
    page->SetPageNo(n);
    page->AllocateBuffer();
  }
  void ReleasePageNo(int32_t page_no) override {
    if (page_no == fail_release_at) throw EKSTException(kFakeReleaseFailed);
    if (!free_.insert(page_no).second) throw EKSTException(kFakeAlreadyFree, {page_no});
    store_.erase(page_no);
    released.push_back(page_no);
  }
  bool ReadPage(TKSTPage* page) override {
    if (!page->Buffer()) page->AllocateBuffer();
    ++reads;
    auto it = store_.find(page->PageNo());
    if (it == store_.end()) return false;
    std::memcpy(page->Buffer(), it->second.data(), it->second.size());
    page->SetLoaded(true);
    return true;
  }
  void WritePage(TKSTPage* page) override {
    if (fail_write_at >= 0 && page->PageNo() == fail_write_at) throw EKSTException(kFakeWriteFailed);
    written.push_back(page->PageNo());
    store_[page->PageNo()].assign(page->Buffer(), page->Buffer() + PageSize());
  }

  // Puts a page straight into storage, as another writer would.
  void Store(int32_t page_no, uint16_t type, uint8_t fill) {
    std::vector<uint8_t> image(PageSize(), fill);
    PageHeader h;
    h.PageType = type;
    if (HeaderSize() >= kPageHeaderLength) h.EncodeTo(image.data());
    store_[page_no] = image;
    next_ = std::max(next_, page_no + 1);
  }
  uint8_t StoredByte(int32_t page_no) { return store_.at(page_no)[HeaderSize()]; }
  // The stored image of a page (the test changes it as damage would).
  std::vector<uint8_t>& Stored(int32_t page_no) { return store_.at(page_no); }
  // Pages the storage counts as in use.
  int32_t GetPageCount() override { return next_ - static_cast<int32_t>(free_.size()); }

  std::vector<int32_t> written, released;
  int reads = 0;
  int32_t fail_write_at = -1;
  int32_t fail_release_at = -1;
  bool fail_allocate = false;

 private:
  std::map<int32_t, std::vector<uint8_t>> store_;
  std::set<int32_t> free_;
  int32_t next_ = 0;
};

}  // namespace kst::test
