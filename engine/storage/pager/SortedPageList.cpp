#include "engine/storage/pager/SortedPageList.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <new>

#include "engine/core/EngineErrors.h"
#include "engine/storage/pager/PagerErrors.h"

namespace kst {

namespace {
constexpr int64_t kMaxStep = 10000;
constexpr size_t kMinSlots = 16;
}

TKSTSortedPageList::~TKSTSortedPageList() { Clear(); }

// A lower bound without data-dependent branches: the cache holds up to a
// thousand pages and is searched on every page fetch, where the mispredicted
// branches of a plain binary search cost more than the comparisons.
size_t TKSTSortedPageList::LowerBound(int32_t page_no) const {
  const int32_t* base = page_nos_.data();
  size_t n = page_nos_.size();
  if (n == 0) return 0;
  while (n > 1) {
    const size_t half = n / 2;
    base = base[half - 1] < page_no ? base + half : base;
    n -= half;
  }
  return static_cast<size_t>(base - page_nos_.data()) + (*base < page_no ? 1 : 0);
}

size_t TKSTSortedPageList::SlotOf(int32_t page_no) const {
  // Fibonacci hashing: page numbers come in runs, and the multiplication
  // spreads a run over the whole table.
  const uint32_t h = static_cast<uint32_t>(page_no) * 2654435769u;
  return static_cast<size_t>(h ^ (h >> 15)) & (slots_.size() - 1);
}

void TKSTSortedPageList::HashInsert(int32_t page_no, TKSTPage* page) {
  size_t i = SlotOf(page_no);
  while (slots_[i].page != nullptr) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = {page_no, page};
}

void TKSTSortedPageList::HashErase(int32_t page_no) {
  const size_t mask = slots_.size() - 1;
  size_t i = SlotOf(page_no);
  while (slots_[i].page != nullptr && slots_[i].page_no != page_no) i = (i + 1) & mask;
  if (slots_[i].page == nullptr) return;
  // Moves back every later entry of the run that the hole would cut off
  // from its home slot, so that no probe stops early.
  size_t hole = i;
  for (size_t j = (i + 1) & mask; slots_[j].page != nullptr; j = (j + 1) & mask) {
    const size_t home = SlotOf(slots_[j].page_no);
    // The entry may move to the hole when its home is not inside (hole, j].
    const bool home_after_hole = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!home_after_hole) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{};
}

void TKSTSortedPageList::Rehash(size_t slots) {
  // Allocated before anything changes: a failed allocation leaves the old
  // table, which is complete.
  std::vector<Slot> fresh(slots);
  slots_.swap(fresh);
  for (size_t k = 0; k < pages_.size(); ++k) HashInsert(page_nos_[k], pages_[k]);
}

void TKSTSortedPageList::LinkAtEnd(TKSTPage* page) {
  page->older_ = newest_;
  page->newer_ = nullptr;
  if (newest_ != nullptr)
    newest_->newer_ = page;
  else
    oldest_ = page;
  newest_ = page;
}

void TKSTSortedPageList::Unlink(TKSTPage* page) {
  if (page->older_ != nullptr)
    page->older_->newer_ = page->newer_;
  else
    oldest_ = page->newer_;
  if (page->newer_ != nullptr)
    page->newer_->older_ = page->older_;
  else
    newest_ = page->older_;
  page->older_ = page->newer_ = nullptr;
}

void TKSTSortedPageList::Add(std::unique_ptr<TKSTPage> page) {
  const int32_t page_no = page->PageNo();
  const size_t at = LowerBound(page_no);
  assert(at == page_nos_.size() || page_nos_[at] != page_no);
  if (page_nos_.size() == page_nos_.capacity() || pages_.size() == pages_.capacity()) {
    // Grow in steps instead of one page at a time: the cache fills to its
    // capacity quickly and a session list can collect thousands of pages.
    const size_t wanted = std::max(page_nos_.size() + 1,
                                   std::min(page_nos_.capacity(), pages_.capacity()) + static_cast<size_t>(grow_step_));
    page_nos_.reserve(wanted);
    pages_.reserve(wanted);
    grow_step_ = std::min(grow_step_ * 2, kMaxStep);
  }
  if ((page_nos_.size() + 1) * 2 > slots_.size()) Rehash(std::max(kMinSlots, slots_.size() * 2));
  // Room is reserved above: nothing below throws, and the list owns the
  // page from here on.
  TKSTPage* owned = page.release();
  owned->list_ = this;
  LinkAtEnd(owned);
  page_nos_.insert(page_nos_.begin() + static_cast<std::ptrdiff_t>(at), page_no);
  pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(at), owned);
  HashInsert(page_no, owned);
  last_found_ = at;
}

TKSTPage* TKSTSortedPageList::Find(int32_t page_no) const {
  Slot& recent = recent_[RecentOf(page_no)];
  if (recent.page != nullptr && recent.page_no == page_no) return recent.page;
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(page_no);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.page == nullptr) return nullptr;
    if (slot.page_no == page_no) {
      recent = slot;
      return slot.page;
    }
  }
}

int32_t TKSTSortedPageList::IndexOf(int32_t page_no) const {
  if (last_found_ < page_nos_.size() && page_nos_[last_found_] == page_no) return static_cast<int32_t>(last_found_);
  const size_t at = LowerBound(page_no);
  if (at < page_nos_.size() && page_nos_[at] == page_no) {
    last_found_ = at;
    return static_cast<int32_t>(at);
  }
  return -1;
}

std::unique_ptr<TKSTPage> TKSTSortedPageList::Delete(int32_t page_no) {
  if (page_nos_.empty()) throw EKSTException(kErrPageListEmpty);
  const int32_t i = IndexOf(page_no);
  if (i < 0)
    throw EKSTException(kErrPageListKeyNotFound, {page_no, Count()});
  std::unique_ptr<TKSTPage> page(pages_[static_cast<size_t>(i)]);
  page_nos_.erase(page_nos_.begin() + i);
  pages_.erase(pages_.begin() + i);
  HashErase(page_no);
  if (Slot& recent = recent_[RecentOf(page_no)]; recent.page_no == page_no) recent = Slot{};
  Unlink(page.get());
  page->list_ = nullptr;
  ShrinkAfterDelete();
  return page;
}

void TKSTSortedPageList::DeleteAll(const std::vector<TKSTPage*>& pages, std::vector<std::unique_ptr<TKSTPage>>& out) {
  if (pages.empty()) return;
  // Checked before anything changes, so that a wrong call leaves the list whole.
  for (size_t k = 0; k < pages.size(); ++k) {
    TKSTPage* page = pages[k];
    if (page == nullptr || page->list_ != this) throw EKSTException(kErrPageListPageNotFound);
    if (k > 0 && pages[k - 1]->PageNo() >= page->PageNo()) throw EKSTException(kErrPageListPageNotFound);
  }
  out.reserve(out.size() + pages.size());
  size_t kept = 0;
  size_t next = 0;  // the next page of `pages` to take out
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (next < pages.size() && pages_[i] == pages[next]) {
      TKSTPage* page = pages_[i];
      HashErase(page->PageNo());
      if (Slot& recent = recent_[RecentOf(page->PageNo())]; recent.page == page) recent = Slot{};
      Unlink(page);
      page->list_ = nullptr;
      out.emplace_back(page);
      ++next;
      continue;
    }
    page_nos_[kept] = page_nos_[i];
    pages_[kept] = pages_[i];
    ++kept;
  }
  // Every page was checked to be in the list and the pass follows both in
  // ascending order, so it found them all.
  assert(next == pages.size());
  page_nos_.resize(kept);
  pages_.resize(kept);
  last_found_ = 0;
  ShrinkAfterDelete();
}

void TKSTSortedPageList::ShrinkAfterDelete() {
  // A list that emptied out gives its table's room back, a little at a time;
  // without the memory for a smaller table the larger one serves on.
  size_t slots = slots_.size();
  while (slots > kMinSlots && page_nos_.size() * 8 < slots) slots /= 2;
  if (slots != slots_.size()) {
    try {
      Rehash(slots);
    } catch (const std::bad_alloc&) {
    }
  }
  if (static_cast<int64_t>(page_nos_.capacity() - page_nos_.size()) > shrink_step_) {
    page_nos_.shrink_to_fit();
    pages_.shrink_to_fit();
    shrink_step_ = std::min(shrink_step_ * 2, kMaxStep);
  }
}

void TKSTSortedPageList::Touch(TKSTPage* page) {
  if (page == nullptr || page->list_ != this) throw EKSTException(kErrPageListPageNotFound);
  if (page == newest_) return;
  Unlink(page);
  LinkAtEnd(page);
}

TKSTPage* TKSTSortedPageList::LeastRecentlyUsed() const { return oldest_; }

void TKSTSortedPageList::Clear() {
  oldest_ = newest_ = nullptr;
  std::vector<TKSTPage*> pages;
  pages.swap(pages_);
  page_nos_.clear();
  slots_.clear();
  slots_.shrink_to_fit();
  std::fill(std::begin(recent_), std::end(recent_), Slot{});
  for (TKSTPage* page : pages) delete page;
}

}  // namespace kst
