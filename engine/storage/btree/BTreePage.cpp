#include "engine/storage/btree/BTreePage.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/btree/BTreeErrors.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

// In-page search (TKSTBTreePage::Search), key K, optional value R, start s:
//   lo := s, hi := count - 1; binary search comparing K with entry mid
//   (CompareKeysEx with the entry's value as B's RecordID); on equal keys and
//   a given R the controller's CompareAtEntry breaks the tie. Found with mode
//   First steps back (not below s) and with Last forward over entries whose
//   keys equal K. Not found answers lo, where K would go.
// Leaves search with fallback from entry 0; inner pages without fallback
// from entry 1 (entry 0's key is never compared).
//
// Split of an overflowing page P, h = count div 2: the lower h entries stay,
// the upper ones move right. The root never moves: it hands all its entries
// to two new pages and becomes an inner page over them, one level deeper.
//
// Delete merges a page that falls below half full into its previous
// neighbour when both fit in one page, else into its next one; the parent
// then drops the page's entry and mends the separator that routed to it, and
// may merge in turn. A root left with a single child takes over the child's
// entries (the tree becomes one level shallower).

namespace {

constexpr int32_t kInnerValueSize = 4;

// Offsets of the header fields.
constexpr int kPrevOffset = 2;
constexpr int kNextOffset = 6;
constexpr int kInitFlagOffset = 10;
constexpr int kRecordIDFlagOffset = 11;
constexpr int kKeySizeOffset = 12;
constexpr int kCountOffset = 14;
constexpr int kExtraOffset = 16;

}  // namespace

std::atomic<uint64_t> TKSTBTreePage::shape_changes_{0};

// ---- walk bound -------------------------------------------------------------

void TKSTPageWalkBound::Visit(int32_t page_no) {
  if (limit_ < 0) limit_ = std::max<int64_t>(manager_->GetPageCount(), 1);
  if (++visited_ > limit_) throw EKSTException(kErrIndexPageLinkLoop, {page_no});
}

// ---- TKSTBTreePage: pages, header, entries ------------------------------------

TKSTBTreePage::TKSTBTreePage(TKSTPageManager* manager, TKSTBTreeKeyRef* key_ref)
    : TKSTPageController(nullptr), key_ref_(key_ref), manager_(manager) {
  const int32_t entry = key_ref->KeySize() + std::max<int32_t>(key_ref->ValueSize(), kInnerValueSize);
  if (kHeaderSize + int64_t{kMinEntriesPerPage} * entry > manager->DataSize())
    throw EKSTException(kErrIndexKeyTooLarge, {entry, int32_t{manager->DataSize()}});
}

TKSTBTreePage::~TKSTBTreePage() { Release(); }

void TKSTBTreePage::Release() {
  if (TKSTPage* p = Page()) {
    SetPage(nullptr);
    manager_->PutPage(p);
  }
}

void TKSTBTreePage::Load(TKSTSessionID session, int32_t page_no, int32_t level) {
  Release();
  if (level >= TKSTKeyPath::kMaxDepth) throw EKSTException(kErrKeyPathTooDeep);
  if (page_no < 0) throw EKSTException(kErrDamagedIndexPage, {page_no, level});
  SetPage(manager_->GetPage(session, page_no, true, kPageType));
  level_ = level;
  if (!FitsTree(level)) {
    Release();
    throw EKSTException(kErrDamagedIndexPage, {page_no, level});
  }
}

bool TKSTBTreePage::FitsTree(int32_t level) const {
  // What the entries of the page are read by must fit the tree and the page.
  const uint8_t* d = Data();
  // Its extra header bytes must leave room for the three entries a split
  // needs, whichever kind of page it becomes.
  const int32_t widest = key_ref_->KeySize() + std::max<int32_t>(key_ref_->ValueSize(), kInnerValueSize) +
                         (d[kRecordIDFlagOffset] != 0 ? TKSTRecordID::kEncodedLength : 0);
  return d[0] <= 1 && (d[0] == 1) == (level == 0) && d[1] <= 1 && d[kRecordIDFlagOffset] <= 1 &&
         KeySizeField() == key_ref_->KeySize() &&
         kHeaderSize + Extra() + int64_t{Count()} * GetEntrySize() <= DataSize() &&
         kHeaderSize + Extra() + int64_t{kMinEntriesPerPage} * widest <= DataSize() &&
         (Count() > 0 || level == 0);
}

void TKSTBTreePage::New(TKSTSessionID session, int32_t level) {
  Release();
  SetPage(manager_->AddPage(session, kPageType));
  level_ = level;
  InitPage();
}

void TKSTBTreePage::LoadChild(TKSTSessionID session, int32_t n, TKSTBTreePage& child) const {
  child.Load(session, ChildPage(n), level_ + 1);
}

void TKSTBTreePage::LoadNeighbour(TKSTSessionID session, int32_t page_no, bool previous,
                                  TKSTBTreePage& neighbour) const {
  neighbour.Load(session, page_no, level_);
  const int32_t back = previous ? neighbour.NextPage() : neighbour.PrevPage();
  // Entries move between neighbours as they are: both pages must lay them
  // out alike.
  if (neighbour.IsLeaf() != IsLeaf() || back != PageNo() || page_no == PageNo() ||
      neighbour.Extra() != Extra() || neighbour.GetEntrySize() != GetEntrySize())
    throw EKSTException(kErrDamagedIndexPage, {page_no, level_});
}

int32_t TKSTBTreePage::PrevPage() const { return platform::DecodeInt32(Data() + kPrevOffset); }
void TKSTBTreePage::SetPrevPage(int32_t page_no) { platform::EncodeInt32(Data() + kPrevOffset, page_no); }
int32_t TKSTBTreePage::NextPage() const { return platform::DecodeInt32(Data() + kNextOffset); }
void TKSTBTreePage::SetNextPage(int32_t page_no) { platform::EncodeInt32(Data() + kNextOffset, page_no); }
uint16_t TKSTBTreePage::KeySizeField() const { return platform::DecodeFixed16(Data() + kKeySizeOffset); }
int32_t TKSTBTreePage::Count() const { return platform::DecodeFixed16(Data() + kCountOffset); }
void TKSTBTreePage::SetCount(int32_t count) {
  platform::EncodeFixed16(Data() + kCountOffset, static_cast<uint16_t>(count));
}
int32_t TKSTBTreePage::Extra() const { return platform::DecodeFixed16(Data() + kExtraOffset); }


int32_t TKSTBTreePage::ChildPage(int32_t n) const { return platform::DecodeInt32(GetEntryValue(n)); }

int32_t TKSTBTreePage::Capacity() const { return (DataSize() - kHeaderSize - Extra()) / GetEntrySize(); }

bool TKSTBTreePage::UnderflowsAt(int32_t count) const {
  return count * GetEntrySize() < (DataSize() - kHeaderSize - Extra()) / 2;
}

void TKSTBTreePage::InitPage() {
  uint8_t* d = Data();
  std::memset(d, 0, kHeaderSize);
  SetPrevPage(-1);
  SetNextPage(-1);
}

void TKSTBTreePage::InitRoot() {
  NoteShapeChange();
  InitPage();
  uint8_t* d = Data();
  d[0] = 1;
  d[1] = 1;
  d[kInitFlagOffset] = 1;
  platform::EncodeFixed16(d + kKeySizeOffset, static_cast<uint16_t>(key_ref_->KeySize()));
}

void TKSTBTreePage::CopyEntriesFrom(const TKSTBTreePage& other, int32_t first, int32_t n) {
  std::memcpy(Data(), other.Data(), static_cast<size_t>(kHeaderSize + other.Extra()));
  std::memcpy(GetEntryKey(0), other.GetEntryKey(first), static_cast<size_t>(n * GetEntrySize()));
  SetCount(n);
}

void TKSTBTreePage::AppendEntriesFrom(const TKSTBTreePage& other, int32_t first, int32_t n) {
  std::memcpy(GetEntryKey(Count()), other.GetEntryKey(first), static_cast<size_t>(n * GetEntrySize()));
  SetCount(Count() + n);
}

void TKSTBTreePage::PrependEntriesFrom(const TKSTBTreePage& other, int32_t first, int32_t n) {
  SafeMove(GetEntryKey(0), GetEntryKey(n), Count() * GetEntrySize());
  std::memcpy(GetEntryKey(0), other.GetEntryKey(first), static_cast<size_t>(n * GetEntrySize()));
  SetCount(Count() + n);
}

uint8_t* TKSTBTreePage::OpenEntry(int32_t position) {
  const int32_t es = GetEntrySize();
  const int32_t count = Count();
  if (count + 1 > Capacity()) {
    const int32_t needed = Page()->HeaderSize() + kHeaderSize + Extra() + (count + 1) * es;
    if (needed > PageSize()) ReallocBuffer(needed);
  }
  // Dirty from the first change: should the split that may follow fail, the
  // page is the session's to throw away, not a changed image in the cache.
  SetDirty(true);
  SafeMove(GetEntryKey(position), GetEntryKey(position + 1), (count - position) * es);
  std::memset(GetEntryKey(position), 0, static_cast<size_t>(es));
  SetCount(count + 1);
  return GetEntryKey(position);
}

void TKSTBTreePage::RemoveEntry(int32_t position) {
  const int32_t count = Count();
  if (count == 0) throw EKSTException(kErrDeleteFromEmptyPage);
  SafeMove(GetEntryKey(position + 1), GetEntryKey(position), (count - position - 1) * GetEntrySize());
  SetCount(count - 1);
  SetDirty(true);
}

// ---- search -----------------------------------------------------------------

int TKSTBTreePage::CompareWithEntry(TKSTSessionID session, const uint8_t* key, int32_t n, bool fallback) {
  const uint8_t* entry = GetEntryKey(n);
  const uint8_t* b_value =
      IsLeaf() && key_ref_->ValueSize() == TKSTRecordID::kEncodedLength ? entry + key_ref_->KeySize() : nullptr;
  return key_ref_->CompareKeysEx(key, entry, fallback, session, nullptr, b_value);
}

TKSTPageSearch TKSTBTreePage::Search(TKSTSessionID session, const uint8_t* key, const uint8_t* value,
                                     int32_t start, TKSTSearchMode mode, bool fallback) {
  const int32_t count = Count();
  if (count == 0) return {0, TKSTPageSearch::kEmpty};
  int32_t lo = start, hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int r = CompareWithEntry(session, key, mid, fallback);
    if (r == 0 && value != nullptr) r = CompareAtEntry(session, key, value, mid);
    if (r < 0) {
      hi = mid - 1;
    } else if (r > 0) {
      lo = mid + 1;
    } else {
      int32_t pos = mid;
      if (mode == TKSTSearchMode::First)
        while (pos - 1 >= start && CompareWithEntry(session, key, pos - 1, fallback) == 0) --pos;
      else if (mode == TKSTSearchMode::Last)
        while (pos + 1 <= count - 1 && CompareWithEntry(session, key, pos + 1, fallback) == 0) ++pos;
      return {pos, TKSTPageSearch::kFound};
    }
  }
  return {lo, TKSTPageSearch::kNotFound};
}

// ---- split ------------------------------------------------------------------

void TKSTBTreePage::Split(TKSTSessionID session, TKSTKeyPath& path) {
  NoteShapeChange();
  const int32_t count = Count();
  const int32_t h = count / 2;
  if (IsRoot()) {
    TKSTBTreePage left(manager_, key_ref_), right(manager_, key_ref_);
    left.New(session, level_ + 1);
    right.New(session, level_ + 1);
    left.CopyEntriesFrom(*this, 0, h);
    right.CopyEntriesFrom(*this, h, count - h);
    left.SetRoot(false);
    right.SetRoot(false);
    left.SetPrevPage(-1);
    left.SetNextPage(right.PageNo());
    right.SetPrevPage(left.PageNo());
    right.SetNextPage(-1);
    left.SetDirty(true);
    right.SetDirty(true);
    SetLeaf(false);
    SetCount(0);
    // The new inner entries go after the path's entry at this level: start
    // from an empty path level so that they land at 0 and 1.
    const int32_t saved_index = path.LevelIndex();
    TKSTKeyPath root_path;
    root_path.Push(PageNo(), 0, 0);
    root_path.SetLevelIndex(0);
    InsertInnerEntry(session, nullptr, left.PageNo(), root_path);
    InsertInnerEntry(session, right.GetEntryKey(0), right.PageNo(), root_path);
    path.SetLevelIndex(saved_index);
    SetDirty(true);
    return;
  }
  TKSTBTreePage right(manager_, key_ref_);
  right.New(session, level_);
  right.CopyEntriesFrom(*this, h, count - h);
  right.SetNextPage(NextPage());
  right.SetPrevPage(PageNo());
  right.SetDirty(true);
  if (right.NextPage() != -1) {
    TKSTBTreePage after(manager_, key_ref_);
    LoadNeighbour(session, right.NextPage(), false, after);
    after.SetPrevPage(right.PageNo());
    after.SetDirty(true);
  }
  SetNextPage(right.PageNo());
  SetCount(h);
  SetDirty(true);
  path.LevelUp();
  TKSTBTreePage parent(manager_, key_ref_);
  parent.Load(session, path.CurrentPage(), path.LevelIndex());
  parent.InsertInnerEntry(session, right.GetEntryKey(0), right.PageNo(), path);
  path.LevelDown();
}

void TKSTBTreePage::InsertInnerEntry(TKSTSessionID session, const uint8_t* key, int32_t child,
                                     TKSTKeyPath& path) {
  if (IsLeaf()) throw EKSTException(kErrLeafEntryInsert);
  const int32_t position = Count() > 1 ? path.Level(path.LevelIndex()).EntryNo + 1 : Count();
  uint8_t* entry = OpenEntry(position);
  if (key != nullptr) std::memcpy(entry, key, static_cast<size_t>(key_ref_->KeySize()));
  platform::EncodeInt32(entry + key_ref_->KeySize(), child);
  if (Overflows())
    Split(session, path);
  else
    SetDirty(true);
}

// ---- delete, merge, collapse -------------------------------------------------

void TKSTBTreePage::DeleteInnerEntry(TKSTSessionID session, TKSTKeyPath& path, SeparatorFix fix,
                                     const uint8_t* next_key) {
  if (IsLeaf()) throw EKSTException(kErrLeafEntryDelete);
  const int32_t li = path.LevelIndex();
  const int32_t e = path.Level(li).EntryNo;
  if (e < 0 || e >= Count()) throw EKSTException(kErrDamagedIndexPage, {PageNo(), level_});
  const int32_t ks = key_ref_->KeySize();
  if (fix == SeparatorFix::Previous && e == 0 && Count() >= 2) {
    // The subtree's first key changes: the ancestor separator that routes to
    // it takes the new one.
    for (int32_t a = li - 1; a >= 0; --a) {
      if (path.Level(a).EntryNo == 0) continue;
      TKSTBTreePage ancestor(manager_, key_ref_);
      ancestor.Load(session, path.Level(a).PageNo, a);
      std::memcpy(ancestor.GetEntryKey(path.Level(a).EntryNo), GetEntryKey(1), static_cast<size_t>(ks));
      ancestor.SetDirty(true);
      break;
    }
  } else if (fix == SeparatorFix::Next) {
    // The page that took the entries now starts lower: the separator that
    // routes to it (the next one at this level or up the path) follows.
    if (e < Count() - 1) {
      std::memcpy(GetEntryKey(e + 1), next_key, static_cast<size_t>(ks));
    } else {
      for (int32_t a = li - 1; a >= 0; --a) {
        const TKSTKeyPathLevel& level = path.Level(a);
        if (level.EntryNo >= level.EntryCount - 1) continue;
        TKSTBTreePage ancestor(manager_, key_ref_);
        ancestor.Load(session, level.PageNo, a);
        if (level.EntryNo + 1 >= ancestor.Count()) throw EKSTException(kErrDamagedIndexPage, {level.PageNo, a});
        std::memcpy(ancestor.GetEntryKey(level.EntryNo + 1), next_key, static_cast<size_t>(ks));
        ancestor.SetDirty(true);
        break;
      }
    }
  }
  RemoveEntry(e);
  if (IsRoot()) {
    if (Count() == 1) CollapseRoot(session);
  } else if (Underflows()) {
    MergeOrKeep(session, path);
  }
}

TKSTBTreePage::MergeOutcome TKSTBTreePage::MergeOrKeep(TKSTSessionID session, TKSTKeyPath& path) {
  const int32_t room = DataSize() - kHeaderSize - Extra();
  const int32_t es = GetEntrySize();
  // Two pages merge when their entries fit in one: at most D, the same
  // measure by which a page is full. An empty page always fits.
  if (PrevPage() != -1) {
    TKSTBTreePage previous(manager_, key_ref_);
    LoadNeighbour(session, PrevPage(), true, previous);
    if ((Count() + previous.Count()) * es <= room) {
      const MergeOutcome outcome{previous.PageNo(), previous.Count(), previous.Count() + Count(), true};
      MergeIntoPrevious(session, path, previous);
      return outcome;
    }
  }
  if (NextPage() != -1) {
    TKSTBTreePage next(manager_, key_ref_);
    LoadNeighbour(session, NextPage(), false, next);
    if ((Count() + next.Count()) * es <= room) {
      const MergeOutcome outcome{next.PageNo(), 0, next.Count() + Count(), false};
      MergeIntoNext(session, path, next);
      return outcome;
    }
  }
  // A page that is not the root always has a neighbour on its level; an
  // empty one without a neighbour it fits into is a damaged tree.
  if (Count() == 0) throw EKSTException(kErrDamagedIndexPage, {PageNo(), level_});
  return {};
}

void TKSTBTreePage::MergeIntoPrevious(TKSTSessionID session, TKSTKeyPath& path, TKSTBTreePage& previous) {
  NoteShapeChange();
  if (NextPage() != -1) {
    TKSTBTreePage after(manager_, key_ref_);
    LoadNeighbour(session, NextPage(), false, after);
    after.SetPrevPage(previous.PageNo());
    after.SetDirty(true);
  }
  // Entry 0 of an inner page becomes an ordinary entry of the previous page:
  // it needs a true separator.
  if (!IsLeaf() && Count() > 0) {
    TKSTBTreePage child(manager_, key_ref_);
    LoadChild(session, 0, child);
    child.GetFirstKey(session, GetEntryKey(0));
  }
  previous.AppendEntriesFrom(*this, 0, Count());
  previous.SetNextPage(NextPage());
  previous.SetDirty(true);
  const int32_t page_no = PageNo();
  path.LevelUp();
  {
    TKSTBTreePage parent(manager_, key_ref_);
    parent.Load(session, path.CurrentPage(), path.LevelIndex());
    parent.DeleteInnerEntry(session, path, SeparatorFix::Previous, nullptr);
  }
  path.LevelDown();
  manager_->RemovePage(session, page_no);
}

void TKSTBTreePage::MergeIntoNext(TKSTSessionID session, TKSTKeyPath& path, TKSTBTreePage& next) {
  NoteShapeChange();
  if (PrevPage() != -1) {
    TKSTBTreePage before(manager_, key_ref_);
    LoadNeighbour(session, PrevPage(), true, before);
    before.SetNextPage(next.PageNo());
    before.SetDirty(true);
  }
  const int32_t ks = key_ref_->KeySize();
  if (!next.IsLeaf()) {
    TKSTBTreePage child(manager_, key_ref_);
    next.LoadChild(session, 0, child);
    child.GetFirstKey(session, next.GetEntryKey(0));
  }
  next.PrependEntriesFrom(*this, 0, Count());
  next.SetPrevPage(PrevPage());
  next.SetDirty(true);
  // The next page's new first key, for the separator that routes to it.
  KSTBlock first_key(ks, true);
  if (next.IsLeaf()) {
    std::memcpy(first_key.data(), next.GetEntryKey(0), static_cast<size_t>(ks));
  } else {
    TKSTBTreePage child(manager_, key_ref_);
    next.LoadChild(session, 0, child);
    child.GetFirstKey(session, first_key.data());
  }
  const int32_t page_no = PageNo();
  path.LevelUp();
  {
    TKSTBTreePage parent(manager_, key_ref_);
    parent.Load(session, path.CurrentPage(), path.LevelIndex());
    parent.DeleteInnerEntry(session, path, SeparatorFix::Next, first_key.data());
  }
  path.LevelDown();
  manager_->RemovePage(session, page_no);
}

void TKSTBTreePage::CollapseRoot(TKSTSessionID session) {
  NoteShapeChange();
  TKSTBTreePage child(manager_, key_ref_);
  LoadChild(session, 0, child);
  const int32_t child_no = child.PageNo();
  CopyEntriesFrom(child, 0, child.Count());
  SetRoot(true);
  SetPrevPage(-1);
  SetNextPage(-1);
  SetDirty(true);
  child.Release();
  manager_->RemovePage(session, child_no);
}

void TKSTBTreePage::DeleteLeafEntry(TKSTSessionID session, int32_t position, TKSTKeyPath& path) {
  RemoveEntry(position);
  if (!IsRoot() && Underflows()) {
    const int32_t parent = path.LevelIndex() - 1;
    const int32_t entry = parent >= 0 ? path.Level(parent).EntryNo : -1;
    const MergeOutcome merged = MergeOrKeep(session, path);
    if (merged.page_no != -1) {
      // The next delete of a run (a scan deleting as it goes) continues in
      // the page that took the entries. The parent dropped this page's
      // entry: the previous page's entry is the one before it, the next
      // page's now stands where it stood. A previous page under another
      // parent is not reached so; the next delete then starts from the root.
      if (parent < 0 || (merged.into_previous && entry == 0)) {
        path.Clear();
        return;
      }
      path.Level(parent).EntryNo = merged.into_previous ? entry - 1 : entry;
      path.SetLevelIndex(parent + 1);
      path.Push(merged.page_no, merged.shift + position, merged.count);
      return;
    }
  }
  path.Push(PageNo(), position, Count());
}

// A delete that follows another one in the same leaf (a scan deleting as
// it goes) needs no search on the way down: the path it left is checked
// link by link instead, which reads the same pages and compares no key.
bool TKSTBTreePage::DeleteKeyAlong(TKSTSessionID session, const uint8_t* key, const uint8_t* value,
                                   TKSTKeyPath& path, const TKSTPage** leaf) {
  if (leaf != nullptr) *leaf = nullptr;
  return DeleteAlong(session, key, value, path, true, leaf);
}

int32_t TKSTBTreePage::LocateNear(TKSTSessionID session, const uint8_t* key, const uint8_t* value, int32_t near) {
  const int32_t count = Count();
  const int32_t ks = key_ref_->KeySize();
  const int32_t vs = key_ref_->ValueSize();
  for (const int32_t candidate : {near, near + 1, near - 1, near - 2}) {
    if (candidate < 0 || candidate >= count ||
        std::memcmp(GetEntryValue(candidate), value, static_cast<size_t>(vs)) != 0)
      continue;
    // The same bytes are the same key whatever the compare would make of
    // them; only a key stored in other bytes (a text equal but for case)
    // needs the key reference.
    if (std::memcmp(GetEntryKey(candidate), key, static_cast<size_t>(ks)) == 0 ||
        CompareWithEntry(session, key, candidate, true) == 0)
      return candidate;
  }
  return leaf_.Locate(session, key, value);
}

bool TKSTBTreePage::DeleteInLeaf(TKSTSessionID session, const uint8_t* key, const uint8_t* value,
                                 TKSTKeyPath& path, const TKSTPage* expected) {
  const int32_t depth = path.Depth();
  if (depth == 0 || expected == nullptr || Loaded()) return false;
  TKSTKeyPathLevel& last = path.Last();
  SetPage(manager_->GetPage(session, last.PageNo, true, kPageType));
  level_ = depth - 1;
  // Checked as Load checks a page: the remembered leaf may have been
  // handed out again as another page since.
  if (Page() != expected || !FitsTree(level_) || !IsLeaf()) {
    Release();
    return false;
  }
  const int32_t count = Count();
  if (!IsRoot() && UnderflowsAt(count - 1)) return false;
  const int32_t position = LocateNear(session, key, value, last.EntryNo);
  if (position < 0) return false;
  RemoveEntry(position);
  last.EntryNo = position;
  last.EntryCount = count - 1;
  path.SetLevelIndex(depth);
  return true;
}

bool TKSTBTreePage::DeleteAlong(TKSTSessionID session, const uint8_t* key, const uint8_t* value, TKSTKeyPath& path,
                                bool may_step, const TKSTPage** leaf) {
  const int32_t depth = path.Depth();
  if (depth == 0 || level_ != 0 || path.Level(0).PageNo != PageNo()) return false;
  TKSTBTreePage below(manager_, key_ref_);
  TKSTBTreePage* page = this;
  for (int32_t i = 0; i + 1 < depth; ++i) {
    TKSTKeyPathLevel& level = path.Level(i);
    if (page->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= page->Count() ||
        page->ChildPage(level.EntryNo) != path.Level(i + 1).PageNo)
      return false;
    level.EntryCount = page->Count();
    // The page is taken before the one above is let go: `below` holds one.
    below.Load(session, path.Level(i + 1).PageNo, i + 1);
    page = &below;
  }
  if (!page->IsLeaf()) return false;
  const int32_t count = page->Count();
  const int32_t near = path.Last().EntryNo;
  const int32_t position = page->LocateNear(session, key, value, near);
  if (position < 0) {
    // A run that went past one end of its leaf goes on in the leaf beyond
    // it, when the same parent holds that one too: the path moves there and
    // is checked like any other.
    if (!may_step || depth < 2 || (near < count - 1 && near > 0)) return false;
    const bool forward = near >= count - 1;
    const int32_t sibling = forward ? page->NextPage() : page->PrevPage();
    if (sibling == -1) return false;
    TKSTKeyPath moved = path;
    moved.Level(depth - 2).EntryNo += forward ? 1 : -1;
    // Forward the entry is the leaf's first; backward the leaf is searched.
    moved.Last() = {sibling, -1, 0};
    below.Release();
    if (!DeleteAlong(session, key, value, moved, false, leaf)) return false;
    path = moved;
    return true;
  }
  // The levels above the leaf, as a descent from the root leaves them.
  path.SetLevelIndex(depth);
  path.Pop();
  page->DeleteLeafEntry(session, position, path);
  if (leaf != nullptr && path.Depth() == depth && path.Last().PageNo == page->PageNo()) *leaf = page->Page();
  return true;
}

// ---- freeing ----------------------------------------------------------------

void TKSTBTreePage::FreePages(TKSTSessionID session, bool keep_root) {
  NoteShapeChange();
  // Every page of the subtree is found before any is queued, each at most
  // once: a damaged tree that reaches a page twice fails before it changes.
  std::vector<int32_t> order;
  std::unordered_set<int32_t> seen;
  TKSTPageWalkBound bound(manager_);
  struct Frame {
    int32_t page_no;
    int32_t level;
  };
  std::vector<Frame> stack{{PageNo(), level_}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    bound.Visit(f.page_no);
    if (!seen.insert(f.page_no).second) throw EKSTException(kErrIndexPageLinkLoop, {f.page_no});
    order.push_back(f.page_no);
    TKSTBTreePage loaded(manager_, key_ref_);
    const TKSTBTreePage* current = this;
    if (f.page_no != PageNo()) {
      loaded.Load(session, f.page_no, f.level);
      current = &loaded;
    }
    if (!current->IsLeaf())
      for (int32_t i = current->Count() - 1; i >= 0; --i) stack.push_back({current->ChildPage(i), f.level + 1});
  }
  // Children before their parents, in entry order.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (*it == PageNo() && IsRoot() && keep_root) continue;
    manager_->RemovePage(session, *it);
  }
}

// ---- leaf controller --------------------------------------------------------

int TKSTBTreeLeafController::CompareAtEntry(TKSTSessionID, const uint8_t*, const uint8_t* value, int32_t n) {
  return CompareIndexValues(value, page_->GetEntryValue(n), page_->KeyRef()->ValueSize());
}

void TKSTBTreeLeafController::InsertKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path,
                                        const uint8_t* value) {
  TKSTBTreePage& p = *page_;
  const int32_t position = p.Search(session, key, value, 0, TKSTSearchMode::Any, true).position;
  uint8_t* entry = p.OpenEntry(position);
  const int32_t ks = p.KeyRef()->KeySize();
  std::memcpy(entry, key, static_cast<size_t>(ks));
  std::memcpy(entry + ks, value, p.KeyRef()->ValueSize());
  if (p.Overflows()) {
    p.Split(session, path);
  } else {
    p.SetDirty(true);
    path.Push(p.PageNo(), position, p.Count());
  }
}

int32_t TKSTBTreeLeafController::Locate(TKSTSessionID session, const uint8_t* key, const uint8_t* value) {
  TKSTBTreePage& p = *page_;
  const int32_t vs = p.KeyRef()->ValueSize();
  const int32_t count = p.Count();
  if (key == nullptr) {
    for (int32_t i = 0; i < count; ++i)
      if (std::memcmp(p.GetEntryValue(i), value, static_cast<size_t>(vs)) == 0) return i;
    return -1;
  }
  // Entries are in (key, value) order: the search with the value as the
  // tie-break lands on the entry itself.
  const TKSTPageSearch s = p.Search(session, key, value, 0, TKSTSearchMode::Any, true);
  if (s.outcome != TKSTPageSearch::kFound) return -1;
  return std::memcmp(p.GetEntryValue(s.position), value, static_cast<size_t>(vs)) == 0 ? s.position : -1;
}

bool TKSTBTreeLeafController::DeleteKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path,
                                        const uint8_t* value) {
  const int32_t position = Locate(session, key, value);
  if (position < 0) return false;
  page_->DeleteLeafEntry(session, position, path);
  return true;
}

void TKSTBTreeLeafController::FreePages(TKSTSessionID session, bool keep_root) {
  page_->FreePages(session, keep_root);
}

void TKSTBTreeLeafController::CheckIntegrity(TKSTSessionID session, TKSTKeyPath&) {
  TKSTBTreePage& p = *page_;
  TKSTBTreeKeyRef* ref = p.KeyRef();
  const int32_t vs = ref->ValueSize();
  const bool by_value = !ref->HasTruncatedParts();
  for (int32_t i = 0; i + 1 < p.Count(); ++i) {
    TKSTRecordID a_id;
    const TKSTRecordID* a = nullptr;
    const uint8_t* b_value = nullptr;
    if (vs == TKSTRecordID::kEncodedLength) {
      a_id = TKSTRecordID::DecodeFrom(p.GetEntryValue(i));
      a = &a_id;
      b_value = p.GetEntryValue(i + 1);
    }
    const int r = ref->CompareKeysEx(p.GetEntryKey(i), p.GetEntryKey(i + 1), true, session, a, b_value);
    if (r > 0 || (r == 0 && by_value && CompareIndexValues(p.GetEntryValue(i), p.GetEntryValue(i + 1), vs) > 0))
      throw EKSTException(kErrIntegrityLeafOrder, {p.PageNo(), i + 1});
  }
}

bool TKSTBTreeLeafController::FindKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path,
                                      const uint8_t* value) {
  const int32_t position = Locate(session, key, value);
  if (position < 0) return false;
  path.Push(page_->PageNo(), position, page_->Count());
  return true;
}

bool TKSTBTreeLeafController::GotoFirst(TKSTSessionID, TKSTKeyPath& path) {
  if (page_->Count() == 0) return false;
  path.Push(page_->PageNo(), 0, page_->Count());
  return true;
}

bool TKSTBTreeLeafController::GotoLast(TKSTSessionID, TKSTKeyPath& path) {
  if (page_->Count() == 0) return false;
  path.Push(page_->PageNo(), page_->Count() - 1, page_->Count());
  return true;
}

bool TKSTBTreeLeafController::Seek(TKSTSessionID session, bool forward, TKSTKeyPath& path, TKSTSeekOperator op,
                                   const uint8_t* key) {
  TKSTBTreePage& p = *page_;
  const int32_t count = p.Count();
  if (count == 0) return false;
  // r compares the search key with an entry: the entry is below the key
  // exactly when r > 0.
  auto r_at = [&](int32_t n) { return p.CompareWithEntry(session, key, n, true); };
  auto satisfies = [&](int32_t n) {
    const int r = r_at(n);
    switch (op) {
      case kSeekEqual: return r == 0;
      case kSeekLess: return r > 0;
      case kSeekGreater: return r < 0;
      case kSeekLessEqual: return r >= 0;
      case kSeekGreaterEqual: return r <= 0;
      default: return true;
    }
  };
  int32_t position = -1;
  if (op == kSeekNone) {
    position = forward ? 0 : count - 1;
  } else if (forward) {
    switch (op) {
      case kSeekEqual: {
        const TKSTPageSearch s = p.Search(session, key, nullptr, 0, TKSTSearchMode::First, true);
        if (s.outcome == TKSTPageSearch::kFound) position = s.position;
        break;
      }
      case kSeekLess:
      case kSeekLessEqual:
        if (satisfies(0)) position = 0;
        break;
      case kSeekGreater: {
        const TKSTPageSearch s = p.Search(session, key, nullptr, 0, TKSTSearchMode::Last, true);
        position = s.outcome == TKSTPageSearch::kFound ? s.position + 1 : s.position;
        break;
      }
      default: {  // >=
        const TKSTPageSearch s = p.Search(session, key, nullptr, 0, TKSTSearchMode::First, true);
        position = s.position;
        break;
      }
    }
  } else {
    switch (op) {
      case kSeekEqual: {
        const TKSTPageSearch s = p.Search(session, key, nullptr, 0, TKSTSearchMode::Last, true);
        if (s.outcome == TKSTPageSearch::kFound) position = s.position;
        break;
      }
      case kSeekLess: {
        const TKSTPageSearch s = p.Search(session, key, nullptr, 0, TKSTSearchMode::First, true);
        position = s.position - 1;
        break;
      }
      case kSeekLessEqual: {
        const TKSTPageSearch s = p.Search(session, key, nullptr, 0, TKSTSearchMode::Last, true);
        position = s.outcome == TKSTPageSearch::kFound ? s.position : s.position - 1;
        break;
      }
      default:  // > and >=
        if (satisfies(count - 1)) position = count - 1;
        break;
    }
  }
  if (position < 0 || position >= count) return false;
  path.Push(p.PageNo(), position, count);
  return true;
}

void TKSTBTreeLeafController::GetFirstKey(TKSTSessionID, uint8_t* key) {
  if (page_->Count() > 0) std::memcpy(key, page_->GetEntryKey(0), static_cast<size_t>(page_->KeyRef()->KeySize()));
}

void TKSTBTreeLeafController::GetLastKey(TKSTSessionID, uint8_t* key) {
  if (page_->Count() > 0)
    std::memcpy(key, page_->GetEntryKey(page_->Count() - 1), static_cast<size_t>(page_->KeyRef()->KeySize()));
}

void TKSTBTreeLeafController::GetFirstEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) {
  GetFirstKey(session, key);
  if (page_->Count() > 0) std::memcpy(value, page_->GetEntryValue(0), page_->KeyRef()->ValueSize());
}

void TKSTBTreeLeafController::GetLastEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) {
  GetLastKey(session, key);
  if (page_->Count() > 0)
    std::memcpy(value, page_->GetEntryValue(page_->Count() - 1), page_->KeyRef()->ValueSize());
}

// ---- node controller --------------------------------------------------------

int TKSTBTreeNodeController::CompareAtEntry(TKSTSessionID session, const uint8_t* key, const uint8_t* value,
                                            int32_t n) {
  // An inner entry holds no RecordID: the first entry of its subtree stands
  // for it.
  TKSTBTreeKeyRef* ref = page_->KeyRef();
  TKSTBTreePage child(page_->Manager(), ref);
  page_->LoadChild(session, n, child);
  KSTBlock first_key(ref->KeySize(), true), first_value(std::max<int32_t>(ref->ValueSize(), 1), true);
  child.GetFirstEntry(session, first_key.data(), first_value.data());
  TKSTRecordID a_id;
  const TKSTRecordID* a = nullptr;
  const uint8_t* b_value = nullptr;
  if (ref->ValueSize() == TKSTRecordID::kEncodedLength) {
    a_id = TKSTRecordID::DecodeFrom(value);
    a = &a_id;
    b_value = first_value.data();
  }
  const int r = ref->CompareKeysEx(key, first_key.data(), true, session, a, b_value);
  if (r != 0) return r;
  return CompareIndexValues(value, first_value.data(), ref->ValueSize());
}

void TKSTBTreeNodeController::InsertKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path,
                                        const uint8_t* value) {
  TKSTBTreePage& p = *page_;
  const TKSTPageSearch s = p.Search(session, key, value, 1, TKSTSearchMode::Any, false);
  const int32_t position = s.outcome == TKSTPageSearch::kFound ? s.position : s.position - 1;
  path.Push(p.PageNo(), position, p.Count());
  TKSTBTreePage child(p.Manager(), p.KeyRef());
  p.LoadChild(session, position, child);
  child.InsertKey(session, key, path, value);
}

void TKSTBTreeNodeController::ChildRange(TKSTSessionID session, const uint8_t* key, int32_t& first,
                                         int32_t& last) {
  TKSTBTreePage& p = *page_;
  const TKSTPageSearch f = p.Search(session, key, nullptr, 1, TKSTSearchMode::First, false);
  if (f.outcome != TKSTPageSearch::kFound) {
    first = last = std::max(f.position - 1, 0);
    return;
  }
  first = f.position - 1;
  last = f.position;
  while (last + 1 < p.Count() && p.CompareWithEntry(session, key, last + 1, false) == 0) ++last;
}

template <class TryChild>
bool TKSTBTreeNodeController::TryChildren(TKSTSessionID session, TKSTKeyPath& path, int32_t first, int32_t last,
                                          TryChild try_child) {
  TKSTBTreePage& p = *page_;
  const int32_t step = first <= last ? 1 : -1;
  TKSTBTreePage child(p.Manager(), p.KeyRef());
  for (int32_t i = first; i != last + step; i += step) {
    if (i < 0 || i >= p.Count()) break;
    path.Push(p.PageNo(), i, p.Count());
    p.LoadChild(session, i, child);
    if (try_child(child)) return true;
    child.Release();
    path.Pop();
  }
  return false;
}

bool TKSTBTreeNodeController::DeleteKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path,
                                        const uint8_t* value) {
  int32_t first = 0, last = page_->Count() - 1;
  if (key != nullptr) ChildRange(session, key, first, last);
  return TryChildren(session, path, first, last,
                     [&](TKSTBTreePage& child) { return child.DeleteKey(session, key, path, value); });
}

void TKSTBTreeNodeController::FreePages(TKSTSessionID session, bool keep_root) {
  page_->FreePages(session, keep_root);
}

bool TKSTBTreeNodeController::FindKey(TKSTSessionID session, const uint8_t* key, TKSTKeyPath& path,
                                      const uint8_t* value) {
  int32_t first = 0, last = page_->Count() - 1;
  if (key != nullptr) ChildRange(session, key, first, last);
  return TryChildren(session, path, first, last,
                     [&](TKSTBTreePage& child) { return child.FindKey(session, key, path, value); });
}

bool TKSTBTreeNodeController::GotoFirst(TKSTSessionID session, TKSTKeyPath& path) {
  return TryChildren(session, path, 0, 0, [&](TKSTBTreePage& child) { return child.GotoFirst(session, path); });
}

bool TKSTBTreeNodeController::GotoLast(TKSTSessionID session, TKSTKeyPath& path) {
  const int32_t last = page_->Count() - 1;
  return TryChildren(session, path, last, last,
                     [&](TKSTBTreePage& child) { return child.GotoLast(session, path); });
}

bool TKSTBTreeNodeController::Seek(TKSTSessionID session, bool forward, TKSTKeyPath& path, TKSTSeekOperator op,
                                   const uint8_t* key) {
  TKSTBTreePage& p = *page_;
  const int32_t count = p.Count();
  if (count == 0) return false;
  const int32_t last_child = count - 1;
  int32_t from = 0, to = 0;
  if (op == kSeekNone) {
    from = to = forward ? 0 : last_child;
  } else if (forward) {
    int32_t first = 0, last = 0;
    ChildRange(session, key, first, last);
    switch (op) {
      case kSeekEqual: from = first; to = last; break;
      case kSeekLess:
      case kSeekLessEqual: from = to = 0; break;
      case kSeekGreater: from = last; to = last_child; break;
      default: from = first; to = last_child; break;  // >=
    }
  } else {
    int32_t first = 0, last = 0;
    ChildRange(session, key, first, last);
    switch (op) {
      case kSeekEqual: from = last; to = first; break;
      case kSeekLess: from = first; to = 0; break;
      case kSeekLessEqual: from = last; to = 0; break;
      default: from = to = last_child; break;  // > and >=
    }
  }
  return TryChildren(session, path, from, to,
                     [&](TKSTBTreePage& child) { return child.Seek(session, forward, path, op, key); });
}

void TKSTBTreeNodeController::GetFirstKey(TKSTSessionID session, uint8_t* key) {
  TKSTBTreePage child(page_->Manager(), page_->KeyRef());
  page_->LoadChild(session, 0, child);
  child.GetFirstKey(session, key);
}

void TKSTBTreeNodeController::GetLastKey(TKSTSessionID session, uint8_t* key) {
  TKSTBTreePage child(page_->Manager(), page_->KeyRef());
  page_->LoadChild(session, page_->Count() - 1, child);
  child.GetLastKey(session, key);
}

void TKSTBTreeNodeController::GetFirstEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) {
  TKSTBTreePage child(page_->Manager(), page_->KeyRef());
  page_->LoadChild(session, 0, child);
  child.GetFirstEntry(session, key, value);
}

void TKSTBTreeNodeController::GetLastEntry(TKSTSessionID session, uint8_t* key, uint8_t* value) {
  TKSTBTreePage child(page_->Manager(), page_->KeyRef());
  page_->LoadChild(session, page_->Count() - 1, child);
  child.GetLastEntry(session, key, value);
}

void TKSTBTreeNodeController::CheckIntegrity(TKSTSessionID session, TKSTKeyPath& path) {
  TKSTBTreePage& p = *page_;
  TKSTBTreeKeyRef* ref = p.KeyRef();
  const int32_t count = p.Count();
  const int32_t ks = ref->KeySize();
  const int32_t vs = std::max<int32_t>(ref->ValueSize(), 1);
  bool children_are_leaves = false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t child_no = p.ChildPage(i);
    if (path.ContainsPage(child_no) || child_no == p.PageNo())
      throw EKSTException(kErrIntegrityCircularLinks, {p.PageNo(), i});
    TKSTBTreePage child(p.Manager(), ref);
    p.LoadChild(session, i, child);
    // All leaves lie at one depth: the children of one page are all leaves
    // or all inner pages.
    if (i == 0) children_are_leaves = child.IsLeaf();
    if (child.IsLeaf() != children_are_leaves) throw EKSTException(kErrDamagedIndexPage, {child_no, p.Level() + 1});
    if (i > 0 && child.PrevPage() != p.ChildPage(i - 1))
      throw EKSTException(kErrIntegrityPrevLink, {p.PageNo(), i});
    if (i + 1 < count && child.NextPage() != p.ChildPage(i + 1))
      throw EKSTException(kErrIntegrityNextLink, {p.PageNo(), i});
    path.Push(p.PageNo(), i, count);
    child.CheckIntegrity(session, path);
    path.Pop();
  }
  if (count < 3) return;
  KSTBlock first(ks, true), last(ks, true), last_value(vs, true), first_value(vs, true);
  for (int32_t i = 1; i + 1 < count; ++i)
    if (ref->CompareKeysEx(p.GetEntryKey(i), p.GetEntryKey(i + 1), false, session, nullptr, nullptr) > 0)
      throw EKSTException(kErrIntegritySeparatorOrder, {p.PageNo(), i + 1});
  for (int32_t i = 0; i < count; ++i) {
    TKSTBTreePage child(p.Manager(), ref);
    p.LoadChild(session, i, child);
    if (i + 1 < count) {
      child.GetLastKey(session, last.data());
      if (ref->CompareKeysEx(last.data(), p.GetEntryKey(i + 1), false, session, nullptr, nullptr) > 0)
        throw EKSTException(kErrIntegrityChildAboveSeparator, {p.PageNo(), i});
    }
    if (i > 0) {
      child.GetFirstKey(session, first.data());
      if (ref->CompareKeysEx(first.data(), p.GetEntryKey(i), false, session, nullptr, nullptr) < 0)
        throw EKSTException(kErrIntegrityChildBelowSeparator, {p.PageNo(), i});
    }
    if (i + 2 < count && ref->ValueSize() == TKSTRecordID::kEncodedLength && !ref->HasTruncatedParts()) {
      TKSTBTreePage after(p.Manager(), ref);
      p.LoadChild(session, i + 2, after);
      child.GetLastEntry(session, last.data(), last_value.data());
      after.GetFirstEntry(session, first.data(), first_value.data());
      if (ref->CompareKeys(last.data(), first.data()) == 0 &&
          CompareIndexValues(last_value.data(), first_value.data(), ref->ValueSize()) > 0)
        throw EKSTException(kErrIntegrityRecordIDOrder, {p.PageNo(), i});
    }
  }
}

// ---- stepping a key path ----------------------------------------------------

bool StepKeyPath(TKSTPageManager* manager, TKSTBTreeKeyRef* key_ref, TKSTSessionID session, TKSTKeyPath& path,
                 bool forward, const TKSTError& empty_path, const TKSTError& broken_link, TKSTPageWalkBound& bound) {
  const int32_t depth = path.Depth();
  if (depth == 0) throw EKSTException(empty_path);
  int32_t moved = depth - 1;
  for (; moved >= 0; --moved) {
    const TKSTKeyPathLevel& level = path.Level(moved);
    if (forward ? level.EntryNo < level.EntryCount - 1 : level.EntryNo > 0) break;
  }
  if (moved < 0) return false;
  path.Level(moved).EntryNo += forward ? 1 : -1;
  TKSTBTreePage parent(manager, key_ref), page(manager, key_ref);
  if (moved + 1 < depth) parent.Load(session, path.Level(moved).PageNo, moved);
  for (int32_t k = moved + 1; k < depth; ++k) {
    TKSTKeyPathLevel& level = path.Level(k);
    page.Load(session, level.PageNo, k);
    const int32_t sibling = forward ? page.NextPage() : page.PrevPage();
    if (sibling == -1) throw EKSTException(broken_link);
    bound.Visit(sibling);
    // The sibling is the child the level above now stands on, links back,
    // and is the same kind of page: the deepest level holds leaves, the
    // others inner pages. A damaged tree fails here instead of walking on.
    const int32_t above = path.Level(k - 1).EntryNo;
    if (parent.IsLeaf() || above < 0 || above >= parent.Count() || parent.ChildPage(above) != sibling)
      throw EKSTException(kErrDamagedIndexPage, {sibling, k});
    const int32_t from = level.PageNo;
    page.Load(session, sibling, k);
    if ((forward ? page.PrevPage() : page.NextPage()) != from || page.IsLeaf() != (k == depth - 1))
      throw EKSTException(kErrDamagedIndexPage, {sibling, k});
    level.PageNo = sibling;
    level.EntryCount = page.Count();
    level.EntryNo = forward ? 0 : page.Count() - 1;
    if (k + 1 < depth) parent.Load(session, sibling, k);
  }
  return true;
}

}  // namespace kst
