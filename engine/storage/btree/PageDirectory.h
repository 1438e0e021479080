// The page directories of a table: `TKSTBTreeRecordPageIndex` lists the
// table's record pages with the number of records on each, and
// `TKSTBTreeBlobPageIndex` its BLOB pages with the bytes used on each.
//
// Each is a B-tree (BTreePage.h) keyed by page number (TKSTPageKeyRef):
// leaf entries are 6 bytes {int32 page number, uint16 value}, inner entries
// 8 bytes {int32 page number, int32 child page}. A page whose value drops to
// 0 leaves the directory. The root page number is kept in the table's
// metadata and given back when the table is opened (-1: no tree yet).
//
// Storage order of a table's records is the order of its record pages'
// numbers, and within a page the order of the used slots: record number n
// (0-based) is on the first page whose running count passes n.
//
// Every walk over the entries is bounded by the number of pages the storage
// holds (20036), and pages reached on the way are checked like any B-tree
// page (20026).
#pragma once

#include <cstdint>

#include "engine/storage/btree/BTreeKeyRef.h"
#include "engine/storage/btree/BTreePage.h"
#include "engine/storage/btree/KeyPath.h"
#include "engine/storage/pager/PageManager.h"

namespace kst {

class TKSTBTreePageIndex {
 public:
  explicit TKSTBTreePageIndex(TKSTPageManager* manager) : manager_(manager) {}
  virtual ~TKSTBTreePageIndex() = default;
  TKSTBTreePageIndex(const TKSTBTreePageIndex&) = delete;
  TKSTBTreePageIndex& operator=(const TKSTBTreePageIndex&) = delete;

  // Whether a page of `value` takes `amount` more.
  virtual bool HasRoom(int32_t value, int32_t amount) const = 0;

  int32_t RootPage() const { return root_; }
  void SetRootPage(int32_t root) { root_ = root; }

  // A new empty tree for the session.
  void CreateRoot(TKSTSessionID session);
  // Queues every page of the tree for freeing; no tree afterwards.
  void DropDirectory(TKSTSessionID session);
  // Queues every page but the root, which becomes an empty root leaf.
  void EmptyDirectory(TKSTSessionID session);

  // Walking with a key path (false: no such entry).
  bool GotoFirst(TKSTSessionID session, TKSTKeyPath& path);    // 20115 without a tree
  bool GotoLast(TKSTSessionID session, TKSTKeyPath& path);     // 20116
  bool GotoNext(TKSTSessionID session, TKSTKeyPath& path);     // 20099 empty path, 20100 broken link
  bool GotoPrior(TKSTSessionID session, TKSTKeyPath& path);    // 20101, 20102
  bool FindPage(TKSTSessionID session, int32_t page_no, TKSTKeyPath& path);  // 20117

  // The entry the path ends on.
  uint16_t GetValue(TKSTSessionID session, const TKSTKeyPath& path);           // 20107 empty path
  void SetValue(TKSTSessionID session, const TKSTKeyPath& path, uint16_t v);  // 20108
  int32_t GetKey(TKSTSessionID session, const TKSTKeyPath& path);             // 20103
  // Sets the value of the entry the path ends on when that entry is the one
  // of `page_no`, with one look at the leaf; false (nothing changed) when it
  // is not: for a caller that kept the path of an entry it wrote before.
  bool SetValueOf(TKSTSessionID session, const TKSTKeyPath& path, int32_t page_no, uint16_t v);

  // A listed page that takes `amount` more, looking only at the last leaf
  // (from its end) and then the first leaf (from its start); its value goes
  // to `value` when given.
  bool FindPageWithRoom(TKSTSessionID session, int32_t amount, int32_t& page_no, int32_t* value = nullptr);
  // Adds `amount` to the page's value, listing the page when it is not yet;
  // 20118 without a tree, 20106 when the page has no room.
  void AddToPage(TKSTSessionID session, int32_t amount, int32_t page_no);
  // Takes `amount` from the page's value (new_value -1) or sets it to
  // new_value; a page left at 0 is unlisted. 20110 without a tree, 20111 for
  // a page not listed, 20112 when the value cannot go down by `amount`,
  // 20042 for a value the entry cannot hold (below 0 or above 65535).
  // `entry_path`, when given, carries the entry's path from one call to the
  // next: a path that does not end on the page's entry is sought afresh, and
  // it is left on the entry, or empty once the entry is gone. The caller
  // keeps it only while nothing else changes the tree: a path into pages
  // that have since been reused elsewhere could end on an equal key.
  void RemoveFromPage(TKSTSessionID session, int32_t amount, int32_t new_value, int32_t page_no,
                      TKSTKeyPath* entry_path = nullptr);

  TKSTPageManager* Manager() const { return manager_; }
  TKSTPageKeyRef& KeyRef() { return key_ref_; }

 protected:
  // Calls f(key, value) for every entry in page order until it answers
  // false; answers whether f stopped the walk.
  template <class F>
  bool ForEachEntry(TKSTSessionID session, F f);

 private:
  // Loads the leaf the path ends on, checking the entry lies on it.
  void LoadPathLeaf(TKSTSessionID session, const TKSTKeyPath& path, TKSTBTreePage& leaf);
  // Looks through the entries of the leaf the path stands on, from its end
  // or its start, for one with room.
  bool LeafPageWithRoom(TKSTSessionID session, const TKSTKeyPath& path, bool from_end, int32_t amount,
                        int32_t& page_no, int32_t* value);

  int32_t root_ = -1;
  TKSTPageKeyRef key_ref_;
  TKSTPageManager* manager_;
};

// Record counts of the record pages.
class TKSTBTreeRecordPageIndex : public TKSTBTreePageIndex {
 public:
  using TKSTBTreePageIndex::TKSTBTreePageIndex;

  bool HasRoom(int32_t value, int32_t) const override { return value < RecordsPerPage; }

  bool FindPageWithFreeSlot(TKSTSessionID session, int32_t& page_no) {
    return FindPageWithRoom(session, 1, page_no);
  }
  void AddRecords(TKSTSessionID session, int32_t page_no, int32_t count) { AddToPage(session, count, page_no); }
  // One record less on the page, or (new_count not -1) that many records;
  // `entry_path` as for RemoveFromPage.
  void RemoveRecord(TKSTSessionID session, int32_t page_no, int32_t new_count = -1,
                    TKSTKeyPath* entry_path = nullptr) {
    RemoveFromPage(session, 1, new_count, page_no, entry_path);
  }

  bool FirstPage(TKSTSessionID session, int32_t& page_no);
  bool LastPage(TKSTSessionID session, int32_t& page_no);
  // The listed page after (before) `page_no`; 20104 (20105) when page_no is
  // not listed.
  bool NextPage(TKSTSessionID session, int32_t page_no, int32_t& next);
  bool PriorPage(TKSTSessionID session, int32_t page_no, int32_t& prior);

  // The page and the ordinal among its used slots of 0-based record number
  // `rec_no`; 20113 beyond the records, 20041 for a negative number.
  void RecNoToPage(TKSTSessionID session, int32_t& page_no, int32_t& ordinal, int64_t rec_no);
  // The 0-based record number of the ordinal-th record of `page_no`; 20114
  // for a page not listed, 20041 for a negative ordinal.
  void PageToRecNo(TKSTSessionID session, int32_t page_no, int64_t& rec_no, int32_t ordinal);
  // The sum of the counts; 20292 when it is not `expected`.
  int32_t CheckRecordCount(TKSTSessionID session, int32_t expected);

  int32_t RecordsPerPage = 0;
};

// Used bytes of the BLOB pages.
class TKSTBTreeBlobPageIndex : public TKSTBTreePageIndex {
 public:
  using TKSTBTreePageIndex::TKSTBTreePageIndex;

  bool HasRoom(int32_t value, int32_t amount) const override {
    return int64_t{value} + amount < Manager()->DataSize() - 2;
  }

  void AddBytes(TKSTSessionID session, int32_t amount, int32_t page_no) { AddToPage(session, amount, page_no); }
  void RemoveBytes(TKSTSessionID session, int32_t amount, int32_t page_no) {
    RemoveFromPage(session, amount, -1, page_no);
  }
  // -1 when the page is not listed.
  int32_t UsedBytes(TKSTSessionID session, int32_t page_no);
  // Makes the page's figure `used`, listing the page when it is not yet and
  // unlisting it at 0, whatever the figure was: for a caller that has just
  // measured the page itself. `path`, when given, is left on the page's
  // entry (empty when the page ends unlisted).
  void SetUsedBytes(TKSTSessionID session, int32_t page_no, int32_t used, TKSTKeyPath* path = nullptr);
};

}  // namespace kst
