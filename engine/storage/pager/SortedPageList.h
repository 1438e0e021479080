// `TKSTSortedPageList`: pages kept in ascending page-number order, each with
// the stamp of its last use.
//
// The page manager keeps its shared cache and every session's page list in
// one of these. The list owns its pages: Add takes a page in, Delete hands it
// back out (to move it to another list or to free it), Clear frees them all.
//
// Find goes through a hash table from page number to page kept beside the
// sorted arrays: every page fetch asks the session's list and then the cache,
// and most of those questions are misses in a session list of thousands of
// changed pages, which a binary search answers only after a dozen steps.
// IndexOf is a binary search, after a check of the position the previous
// lookup found (a scan asks for the same page many times in a row). The use
// order is a chain through the pages themselves, oldest first: every Add and
// Touch moves a page to its end, so the least recently used page is the
// chain's head and neither Touch nor LeastRecentlyUsed searches; no two pages
// ever tie.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/pager/Page.h"

namespace kst {

class TKSTSortedPageList {
 public:
  TKSTSortedPageList() = default;
  ~TKSTSortedPageList();
  TKSTSortedPageList(const TKSTSortedPageList&) = delete;
  TKSTSortedPageList& operator=(const TKSTSortedPageList&) = delete;

  // Inserts the page at its place with a new use stamp and makes this list
  // its list. The list must not hold its number yet.
  void Add(std::unique_ptr<TKSTPage> page);
  TKSTPage* Find(int32_t page_no) const;
  int32_t IndexOf(int32_t page_no) const;
  // Takes the page out of the list and gives it to the caller. Raises 20165
  // on an empty list and 20166 when the number is not in it.
  std::unique_ptr<TKSTPage> Delete(int32_t page_no);
  // Takes the pages (all of them in this list, in ascending page order) out
  // with one pass over the arrays and appends them to `out` in that order:
  // a commit empties a list of thousands of pages, where one Delete each
  // would shift the rest of the arrays every time.
  void DeleteAll(const std::vector<TKSTPage*>& pages, std::vector<std::unique_ptr<TKSTPage>>& out);
  // Gives the page a new use stamp; 20167 when it is not in the list.
  void Touch(TKSTPage* page);
  // The page with the oldest use stamp (the first in page order among equal
  // stamps); nullptr when the list is empty.
  TKSTPage* LeastRecentlyUsed() const;
  // Frees every page.
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(page_nos_.size()); }
  TKSTPage* At(int32_t index) const { return pages_[static_cast<size_t>(index)]; }

 private:
  // The hash table: open addressing with linear probing, a power-of-two
  // number of slots at most half of them used, an empty slot has no page.
  struct Slot {
    int32_t page_no = 0;
    TKSTPage* page = nullptr;
  };
  size_t SlotOf(int32_t page_no) const;
  void HashInsert(int32_t page_no, TKSTPage* page);
  void HashErase(int32_t page_no);
  // Rebuilds the table with `slots` slots (a power of two) from the list.
  void Rehash(size_t slots);

  size_t LowerBound(int32_t page_no) const;
  // Gives back room once the list has shrunk well below what it holds.
  void ShrinkAfterDelete();
  void LinkAtEnd(TKSTPage* page);
  void Unlink(TKSTPage* page);

  std::vector<int32_t> page_nos_;  // ascending, parallel to pages_
  // Owned: freed by Clear and the destructor, handed out by Delete. Plain
  // pointers, so that an insert or erase in a full cache moves one block of
  // memory instead of a thousand owners one by one.
  std::vector<TKSTPage*> pages_;
  std::vector<Slot> slots_;
  // The pages the last Finds found, one per low bits of the page number: a
  // scan asks for its page again, and a delete goes round the same few
  // pages (the record's, the index root and leaf, the directory leaf) once
  // per record.
  static constexpr size_t kRecentHits = 8;
  mutable Slot recent_[kRecentHits];
  static size_t RecentOf(int32_t page_no) { return static_cast<uint32_t>(page_no) & (kRecentHits - 1); }
  mutable size_t last_found_ = 0;  // where the last IndexOf hit (or Add put a page)
  TKSTPage* oldest_ = nullptr;     // head of the use chain
  TKSTPage* newest_ = nullptr;     // its end
  int64_t grow_step_ = 1000;    // doubles at every growth, at most 10000
  int64_t shrink_step_ = 1000;  // the same for releasing unused room
};

}  // namespace kst
