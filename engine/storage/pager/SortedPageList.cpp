#include "engine/storage/pager/SortedPageList.h"

#include <algorithm>
#include <cassert>

#include "engine/core/EngineErrors.h"
#include "engine/storage/pager/PagerErrors.h"

namespace kst {

namespace {
constexpr int64_t kMaxStep = 10000;
}

TKSTSortedPageList::~TKSTSortedPageList() = default;

size_t TKSTSortedPageList::LowerBound(int32_t page_no) const {
  return static_cast<size_t>(std::lower_bound(page_nos_.begin(), page_nos_.end(), page_no) - page_nos_.begin());
}

void TKSTSortedPageList::Add(std::unique_ptr<TKSTPage> page) {
  const int32_t page_no = page->PageNo();
  const size_t at = LowerBound(page_no);
  assert(at == page_nos_.size() || page_nos_[at] != page_no);
  if (page_nos_.size() == page_nos_.capacity()) {
    // Grow in steps instead of one page at a time: the cache fills to its
    // capacity quickly and a session list can collect thousands of pages.
    const size_t wanted = std::max(page_nos_.size() + 1, page_nos_.capacity() + static_cast<size_t>(grow_step_));
    page_nos_.reserve(wanted);
    entries_.reserve(wanted);
    grow_step_ = std::min(grow_step_ * 2, kMaxStep);
  }
  page->list_ = this;
  page_nos_.insert(page_nos_.begin() + static_cast<std::ptrdiff_t>(at), page_no);
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), Entry{std::move(page), ++stamp_counter_});
}

TKSTPage* TKSTSortedPageList::Find(int32_t page_no) const {
  const int32_t i = IndexOf(page_no);
  return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].page.get();
}

int32_t TKSTSortedPageList::IndexOf(int32_t page_no) const {
  const size_t at = LowerBound(page_no);
  return at < page_nos_.size() && page_nos_[at] == page_no ? static_cast<int32_t>(at) : -1;
}

std::unique_ptr<TKSTPage> TKSTSortedPageList::Delete(int32_t page_no) {
  if (page_nos_.empty()) throw EKSTException(kErrPageListEmpty);
  const int32_t i = IndexOf(page_no);
  if (i < 0)
    throw EKSTException(kErrPageListKeyNotFound, {page_no, Count()});
  std::unique_ptr<TKSTPage> page = std::move(entries_[static_cast<size_t>(i)].page);
  page_nos_.erase(page_nos_.begin() + i);
  entries_.erase(entries_.begin() + i);
  page->list_ = nullptr;
  if (static_cast<int64_t>(page_nos_.capacity() - page_nos_.size()) > shrink_step_) {
    page_nos_.shrink_to_fit();
    entries_.shrink_to_fit();
    shrink_step_ = std::min(shrink_step_ * 2, kMaxStep);
  }
  return page;
}

void TKSTSortedPageList::Touch(TKSTPage* page) {
  const int32_t i = page ? IndexOf(page->PageNo()) : -1;
  if (i < 0 || entries_[static_cast<size_t>(i)].page.get() != page) throw EKSTException(kErrPageListPageNotFound);
  entries_[static_cast<size_t>(i)].stamp = ++stamp_counter_;
}

TKSTPage* TKSTSortedPageList::LeastRecentlyUsed() const {
  const Entry* oldest = nullptr;
  for (const Entry& e : entries_)
    if (!oldest || e.stamp < oldest->stamp) oldest = &e;
  return oldest ? oldest->page.get() : nullptr;
}

void TKSTSortedPageList::Clear() {
  page_nos_.clear();
  entries_.clear();
}

}  // namespace kst
