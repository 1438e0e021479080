// `TKSTBTreePage`: one page of a B-tree, and the controllers that run the
// tree operations below it (`TKSTBTreeLeafController` on a leaf,
// `TKSTBTreeNodeController` on an inner page).
//
// A tree is named by its root page, which never moves. Its pages are pages
// of type 12 of a page manager; every page touched is taken for the working
// session and put back, and every changed page is marked dirty.
//
// Page layout, from the start of the data area (little endian):
//   0   1  root flag (1 on the root)
//   1   1  leaf flag (1 on a leaf, 0 on an inner page)
//   2   4  previous page on the same level, int32, -1 = none
//   6   4  next page on the same level, int32, -1 = none
//   10  1  1 when last initialised as an empty root leaf; copied, never read
//   11  1  RecordID flag: 1 adds 6 bytes to every entry; written 0
//   12  2  key size, uint16
//   14  2  entry count, uint16
//   16  2  extra header bytes, uint16, written 0
//   18 + extra: count entries of entry size bytes
// An entry is a key (BTreeKeyRef.h) and a value: in a leaf the tree's value
// (a RecordID for table indexes, a uint16 count for page directories), in an
// inner page the int32 number of the child page.
//
// Invariants kept by the operations:
//  - The pages of one level are doubly linked in key order; the leaves hold
//    every entry in (key, value) order, and all leaves lie at one depth.
//  - Inner entry i leads to the subtree of entries not less than its key and
//    less than entry i + 1's key. Entry 0's key is never compared (searches
//    in inner pages start at entry 1).
//  - A page holds what fits: 18 + extra + count x entry size <= D, D the data
//    size. Only while an entry is inserted may a page hold one more (its
//    buffer enlarged by one entry) before it is split.
//  - Every page but the root holds at least one entry: a page emptied by a
//    delete always merges into a neighbour (two pages merge when their
//    entries together fit in one, at most D).
//  - Entries are fixed-size and at least three fit on a page, so that a
//    split always makes room; an index whose entries do not fit so is
//    refused (20040) when a page of it is first taken.
// Pages read from storage are checked against the tree before their entries
// are used (key size, entry count, flags; 20026); a walk that meets more
// pages than the storage holds raises 20036 and a descent deeper than a key
// path holds raises 20035, so that a damaged tree fails instead of looping
// or reading outside a page.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/core/EngineErrors.h"
#include "engine/storage/btree/BTreeKeyRef.h"
#include "engine/storage/btree/KeyPath.h"
#include "engine/storage/pager/PageManager.h"

namespace kst {

class TKSTBTreePage;

// In-page search modes: on equal keys, the first, the last or any entry.
enum class TKSTSearchMode { First, Last, Any };

// Seek operators: the entry is the left operand, the search key the right.
enum TKSTSeekOperator : uint8_t {
  kSeekNone = 0,
  kSeekEqual = 1,
  kSeekLess = 2,
  kSeekGreater = 3,
  kSeekLessEqual = 4,
  kSeekGreaterEqual = 5,
};

class TKSTBTreePageController {
 public:
  explicit TKSTBTreePageController(TKSTBTreePage* page) : page_(page) {}
  virtual ~TKSTBTreePageController() = default;

  // The tie-break between `key` with the value `value` and entry n whose key
  // compares equal.
  virtual int CompareAtEntry(TKSTSessionID session, const uint8_t* key, const uint8_t* value, int32_t n) = 0;
  virtual void InsertKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) = 0;
  // A null key scans every entry for the value.
  virtual bool DeleteKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) = 0;
  virtual void FreePages(TKSTSessionID session, bool keep_root) = 0;
  virtual void CheckIntegrity(TKSTSessionID session, TKSTKeyPath& path) = 0;
  virtual bool FindKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) = 0;
  virtual bool GotoFirst(TKSTSessionID session, TKSTKeyPath& path) = 0;
  virtual bool GotoLast(TKSTSessionID session, TKSTKeyPath& path) = 0;
  virtual bool Seek(TKSTSessionID session, bool forward, TKSTKeyPath& path, TKSTSeekOperator op,
                    const uint8_t* key) = 0;
  virtual void GetFirstKey(TKSTSessionID session, uint8_t* key) = 0;
  virtual void GetLastKey(TKSTSessionID session, uint8_t* key) = 0;
  virtual void GetFirstEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) = 0;
  virtual void GetLastEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) = 0;

 protected:
  TKSTBTreePage* page_;
};

class TKSTBTreeLeafController : public TKSTBTreePageController {
 public:
  using TKSTBTreePageController::TKSTBTreePageController;
  int CompareAtEntry(TKSTSessionID session, const uint8_t* key, const uint8_t* value, int32_t n) override;
  void InsertKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) override;
  bool DeleteKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) override;
  void FreePages(TKSTSessionID session, bool keep_root) override;
  void CheckIntegrity(TKSTSessionID session, TKSTKeyPath& path) override;
  bool FindKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) override;
  bool GotoFirst(TKSTSessionID session, TKSTKeyPath& path) override;
  bool GotoLast(TKSTSessionID session, TKSTKeyPath& path) override;
  bool Seek(TKSTSessionID session, bool forward, TKSTKeyPath& path, TKSTSeekOperator op,
            const uint8_t* key) override;
  void GetFirstKey(TKSTSessionID session, uint8_t* key) override;
  void GetLastKey(TKSTSessionID session, uint8_t* key) override;
  void GetFirstEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) override;
  void GetLastEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) override;

 private:
  friend class TKSTBTreePage;
  // The entry of `key` with `value` (any entry with `value` when key is
  // null); -1 when there is none.
  int32_t Locate(TKSTSessionID session, const uint8_t* key, const uint8_t* value);
};

class TKSTBTreeNodeController : public TKSTBTreePageController {
 public:
  using TKSTBTreePageController::TKSTBTreePageController;
  int CompareAtEntry(TKSTSessionID session, const uint8_t* key, const uint8_t* value, int32_t n) override;
  void InsertKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) override;
  bool DeleteKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) override;
  void FreePages(TKSTSessionID session, bool keep_root) override;
  void CheckIntegrity(TKSTSessionID session, TKSTKeyPath& path) override;
  bool FindKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) override;
  bool GotoFirst(TKSTSessionID session, TKSTKeyPath& path) override;
  bool GotoLast(TKSTSessionID session, TKSTKeyPath& path) override;
  bool Seek(TKSTSessionID session, bool forward, TKSTKeyPath& path, TKSTSeekOperator op,
            const uint8_t* key) override;
  void GetFirstKey(TKSTSessionID session, uint8_t* key) override;
  void GetLastKey(TKSTSessionID session, uint8_t* key) override;
  void GetFirstEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) override;
  void GetLastEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) override;

 private:
  // The children first .. last (inclusive, in entry order) that can hold
  // entries equal to `key`.
  void ChildRange(TKSTSessionID session, const uint8_t* key, int32_t& first, int32_t& last);
  // Tries the children from `first` towards `last` (either direction), each
  // pushed on the path and popped when `try_child` fails.
  template <class TryChild>
  bool TryChildren(TKSTSessionID session, TKSTKeyPath& path, int32_t first, int32_t last, TryChild try_child);
};

// In-page search result: outcome 1 found, 2 not found (position: where the
// key would go), 5 empty page.
struct TKSTPageSearch {
  static constexpr int kFound = 1;
  static constexpr int kNotFound = 2;
  static constexpr int kEmpty = 5;
  int32_t position = 0;
  int outcome = kEmpty;
};

class TKSTBTreePage : public TKSTPageController {
 public:
  static constexpr int32_t kHeaderSize = 18;
  static constexpr uint16_t kPageType = 12;  // "TableIndex Page"
  static constexpr int32_t kMinEntriesPerPage = 3;

  // Raises 20040 when the entries of the tree do not fit three to a page.
  TKSTBTreePage(TKSTPageManager* manager, TKSTBTreeKeyRef* key_ref);
  ~TKSTBTreePage() override;
  TKSTBTreePage(const TKSTBTreePage&) = delete;
  TKSTBTreePage& operator=(const TKSTBTreePage&) = delete;

  // Takes page `page_no` for the session (putting back any page held) and
  // checks it against the tree: `level` 0 is the root, deeper levels must
  // not carry the root flag. Raises 20026 for a page that does not fit and
  // 20035 for a level beyond a key path's depth.
  void Load(TKSTSessionID session, int32_t page_no, int32_t level);
  // A new page of type 12 for the session, initialised by InitPage.
  void New(TKSTSessionID session, int32_t level);
  // Puts back the page held, if any.
  void Release();
  bool Loaded() const { return Page() != nullptr; }
  int32_t Level() const { return level_; }

  // The thirteen operations, handed to the leaf or the node controller.
  int CompareAtEntry(TKSTSessionID s, const uint8_t* key, const uint8_t* value, int32_t n) {
    return Controller()->CompareAtEntry(s, key, value, n);
  }
  void InsertKey(TKSTSessionID s, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) {
    Controller()->InsertKey(s, key, path, value);
  }
  // A delete leaves the path on the place the entry had (where the entry
  // after it stands now): in its own leaf, or, when that leaf merged into a
  // neighbour, in the neighbour. After a merge the levels above are the
  // ones the merge had to mend and may no longer name the neighbour (the
  // parents may have merged too, or the neighbour hangs under another
  // parent): such a path is only good for DeleteKeyAlong, which checks it.
  bool DeleteKey(TKSTSessionID s, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) {
    return Controller()->DeleteKey(s, key, path, value);
  }
  // On the root: deletes the leaf entry (key, value) through `path`, the
  // path a delete of this tree left (see DeleteKey), without searching the
  // inner pages: every level's entry must still name the page one level
  // down, and the leaf must hold the entry (or, when the path stood at one
  // end of its leaf, the neighbouring leaf under the same parent must).
  // A path checked so lies in the tree as it is now, whatever happened to
  // it meanwhile. False, with nothing changed, when the path does not lead
  // to the entry; the caller then deletes from the root. `leaf`, when
  // given, receives the page object of the leaf the path ends on when the
  // delete left the path in the leaf it deleted from (nullptr after a
  // merge), for a TKSTBTreeDeleteRun to remember.
  bool DeleteKeyAlong(TKSTSessionID s, const uint8_t* key, const uint8_t* value, TKSTKeyPath& path,
                      const TKSTPage** leaf = nullptr);
  // On a page object that holds no page: takes leaf `path.Last()` and
  // deletes (key, value) from it when the manager hands out `expected` for
  // its number (the leaf a TKSTBTreeDeleteRun remembered and trusts), it
  // still fits the tree as a leaf at the path's depth, holds the entry, and
  // stays at least half full without it (a merge needs the levels above,
  // which only DeleteKeyAlong checks). The path then ends where the entry
  // stood, as after DeleteKey. False, with nothing changed, otherwise.
  bool DeleteInLeaf(TKSTSessionID s, const uint8_t* key, const uint8_t* value, TKSTKeyPath& path,
                    const TKSTPage* expected);
  // Counts every change of shape of any B-tree (a split, a merge, a root
  // that grows or shrinks a level, a tree emptied or freed): a leaf
  // remembered while this stays the same is still a leaf of its tree.
  static uint64_t ShapeChanges() { return shape_changes_.load(std::memory_order_relaxed); }
  // Queues every page of the subtree for freeing (this one too unless it is
  // the root and keep_root is set). 20036 when a page is reached twice.
  void FreePages(TKSTSessionID s, bool keep_root);
  void CheckIntegrity(TKSTSessionID s, TKSTKeyPath& path) { Controller()->CheckIntegrity(s, path); }
  bool FindKey(TKSTSessionID s, const uint8_t* key, TKSTKeyPath& path, const uint8_t* value) {
    return Controller()->FindKey(s, key, path, value);
  }
  bool GotoFirst(TKSTSessionID s, TKSTKeyPath& path) { return Controller()->GotoFirst(s, path); }
  bool GotoLast(TKSTSessionID s, TKSTKeyPath& path) { return Controller()->GotoLast(s, path); }
  bool Seek(TKSTSessionID s, bool forward, TKSTKeyPath& path, TKSTSeekOperator op, const uint8_t* key) {
    return Controller()->Seek(s, forward, path, op, key);
  }
  void GetFirstKey(TKSTSessionID s, uint8_t* key) { Controller()->GetFirstKey(s, key); }
  void GetLastKey(TKSTSessionID s, uint8_t* key) { Controller()->GetLastKey(s, key); }
  void GetFirstEntry(TKSTSessionID s, uint8_t* key, uint8_t* value) { Controller()->GetFirstEntry(s, key, value); }
  void GetLastEntry(TKSTSessionID s, uint8_t* key, uint8_t* value) { Controller()->GetLastEntry(s, key, value); }

  // Header fields.
  bool IsRoot() const { return Data()[0] != 0; }
  void SetRoot(bool root) { Data()[0] = root ? 1 : 0; }
  bool IsLeaf() const { return Data()[1] != 0; }
  void SetLeaf(bool leaf) { Data()[1] = leaf ? 1 : 0; }
  int32_t PrevPage() const;
  void SetPrevPage(int32_t page_no);
  int32_t NextPage() const;
  void SetNextPage(int32_t page_no);
  bool RecordIDFlag() const { return Data()[11] != 0; }
  uint16_t KeySizeField() const;
  int32_t Count() const;
  void SetCount(int32_t count);
  int32_t Extra() const;

  int32_t GetEntrySize() const { return EntrySizeOf(Data()); }
  uint8_t* GetEntryKey(int32_t n) const {
    uint8_t* d = Data();
    return d + kHeaderSize + (d[16] | d[17] << 8) + n * EntrySizeOf(d);
  }
  uint8_t* GetEntryValue(int32_t n) const { return GetEntryKey(n) + key_ref_->KeySize(); }
  // The child page of inner entry n.
  int32_t ChildPage(int32_t n) const;
  // Entries that fit on a page.
  int32_t Capacity() const;
  bool Overflows() const { return Count() > Capacity(); }
  bool Underflows() const { return UnderflowsAt(Count()); }
  // Whether the page would fall below half full holding `count` entries.
  bool UnderflowsAt(int32_t count) const;

  void InitPage();
  void InitRoot();
  void CopyEntriesFrom(const TKSTBTreePage& other, int32_t first, int32_t n);
  void AppendEntriesFrom(const TKSTBTreePage& other, int32_t first, int32_t n);
  void PrependEntriesFrom(const TKSTBTreePage& other, int32_t first, int32_t n);

  // In-page search (see BTreePage.cpp) from entry `start`; `value` given
  // breaks ties on equal keys.
  TKSTPageSearch Search(TKSTSessionID session, const uint8_t* key, const uint8_t* value, int32_t start,
                        TKSTSearchMode mode, bool fallback);
  // The key against entry n: -1 when `key` orders first.
  int CompareWithEntry(TKSTSessionID session, const uint8_t* key, int32_t n, bool fallback);

  // Inner pages only: inserts (key, child) after the path's entry at this
  // page's level (a null key leaves the key zeroed) and splits on overflow;
  // 20020 on a leaf.
  void InsertInnerEntry(TKSTSessionID session, const uint8_t* key, int32_t child, TKSTKeyPath& path);
  // How the separators are mended when a child leaves its parent.
  enum class SeparatorFix { Previous, Next };
  // Inner pages only: removes the path's entry at this page's level after
  // mending the separators; `next_key` is the new first key of the page that
  // took the child's entries (fix Next). Merges or collapses the root as the
  // page then needs. 20024 on a leaf.
  void DeleteInnerEntry(TKSTSessionID session, TKSTKeyPath& path, SeparatorFix fix, const uint8_t* next_key);

  TKSTBTreeKeyRef* KeyRef() const { return key_ref_; }
  TKSTPageManager* Manager() const { return manager_; }

 private:
  friend class TKSTBTreeLeafController;
  friend class TKSTBTreeNodeController;

  // The entry size of the page whose data area starts at d.
  int32_t EntrySizeOf(const uint8_t* d) const {
    return key_ref_->KeySize() + (d[1] != 0 ? key_ref_->ValueSize() : 4) + (d[11] != 0 ? 6 : 0);
  }
  TKSTBTreePageController* Controller() {
    return IsLeaf() ? static_cast<TKSTBTreePageController*>(&leaf_) : &node_;
  }
  // Inserts a zeroed entry at `position`, enlarging the buffer by one entry
  // when the page is full.
  uint8_t* OpenEntry(int32_t position);
  void RemoveEntry(int32_t position);
  // On a leaf: removes entry `position`, then merges the page when it has
  // become too empty; `path` holds the levels above this page. Leaves the
  // path as DeleteKey describes.
  void DeleteLeafEntry(TKSTSessionID session, int32_t position, TKSTKeyPath& path);
  // DeleteKeyAlong; `may_step` lets it try the neighbouring leaf once.
  bool DeleteAlong(TKSTSessionID session, const uint8_t* key, const uint8_t* value, TKSTKeyPath& path,
                   bool may_step, const TKSTPage** leaf);
  // Whether the page taken fits the tree at `level` (Load's checks).
  bool FitsTree(int32_t level) const;
  // On a leaf: the entry (key, value), looked for first at `near`, the
  // entry after it and the two before it, where a run of deletes in key
  // order (of every entry or every second one, either way) finds it, then
  // by a search of the leaf; -1 when the leaf does not hold it.
  int32_t LocateNear(TKSTSessionID session, const uint8_t* key, const uint8_t* value, int32_t near);
  static void NoteShapeChange() { shape_changes_.fetch_add(1, std::memory_order_relaxed); }
  void Split(TKSTSessionID session, TKSTKeyPath& path);
  // Where a page's entries went when it merged: the page that took them,
  // how far they moved up in it and its count afterwards; page -1 when the
  // page stayed.
  struct MergeOutcome {
    int32_t page_no = -1;
    int32_t shift = 0;
    int32_t count = 0;
    bool into_previous = false;
  };
  MergeOutcome MergeOrKeep(TKSTSessionID session, TKSTKeyPath& path);
  void MergeIntoPrevious(TKSTSessionID session, TKSTKeyPath& path, TKSTBTreePage& previous);
  void MergeIntoNext(TKSTSessionID session, TKSTKeyPath& path, TKSTBTreePage& next);
  void CollapseRoot(TKSTSessionID session);
  // Loads `child` as the child of entry n, one level below.
  void LoadChild(TKSTSessionID session, int32_t n, TKSTBTreePage& child) const;
  // Loads the neighbour page `page_no` of this page on its level and checks
  // that it is one (same kind of page, linked back).
  void LoadNeighbour(TKSTSessionID session, int32_t page_no, bool previous, TKSTBTreePage& neighbour) const;

  static std::atomic<uint64_t> shape_changes_;

  TKSTBTreeKeyRef* key_ref_;
  TKSTPageManager* manager_;
  TKSTBTreeLeafController leaf_{this};
  TKSTBTreeNodeController node_{this};
  int32_t level_ = 0;
};

// Raises 20036 once more pages were visited than the storage holds.
class TKSTPageWalkBound {
 public:
  explicit TKSTPageWalkBound(TKSTPageManager* manager) : manager_(manager) {}
  void Visit(int32_t page_no);

 private:
  // The page count is asked for at the first visit: for a database file it
  // takes the header lock and reads the header, which a walk that never
  // leaves its page (a step within a leaf) must not pay for.
  TKSTPageManager* manager_;
  int64_t limit_ = -1;
  int64_t visited_ = 0;
};

// Moves `path` to the next (forward) or previous entry of the tree. The
// deepest level that can move moves; every level below it follows the
// sibling link of its page to that page's first (last) entry. False at the
// end of the tree. Raises `empty_path` for a path of no levels and
// `broken_link` for a sibling link of -1 below the level that moved; a page
// reached by a link is checked like any other (20026) and counted against
// `bound`.
bool StepKeyPath(TKSTPageManager* manager, TKSTBTreeKeyRef* key_ref, TKSTSessionID session, TKSTKeyPath& path,
                 bool forward, const TKSTError& empty_path, const TKSTError& broken_link, TKSTPageWalkBound& bound);

}  // namespace kst
