#include "engine/storage/btree/PageDirectory.h"

#include "engine/storage/btree/BTreeErrors.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

uint8_t* KeyOf(int32_t page_no, uint8_t (&buffer)[4]) {
  platform::EncodeInt32(buffer, page_no);
  return buffer;
}

}  // namespace

void TKSTBTreePageIndex::CreateRoot(TKSTSessionID session) {
  TKSTBTreePage root(manager_, &key_ref_);
  root.New(session, 0);
  root.InitRoot();
  root.SetDirty(true);
  root_ = root.PageNo();
}

void TKSTBTreePageIndex::DropDirectory(TKSTSessionID session) {
  if (root_ == -1) return;
  TKSTBTreePage root(manager_, &key_ref_);
  root.Load(session, root_, 0);
  root.FreePages(session, false);
  root_ = -1;
}

void TKSTBTreePageIndex::EmptyDirectory(TKSTSessionID session) {
  if (root_ == -1) return;
  TKSTBTreePage root(manager_, &key_ref_);
  root.Load(session, root_, 0);
  root.FreePages(session, true);
  root.InitRoot();
  root.SetDirty(true);
}

bool TKSTBTreePageIndex::GotoFirst(TKSTSessionID session, TKSTKeyPath& path) {
  if (root_ == -1) throw EKSTException(kErrDirectoryFirstNoRoot);
  path.Clear();
  TKSTBTreePage root(manager_, &key_ref_);
  root.Load(session, root_, 0);
  return root.GotoFirst(session, path);
}

bool TKSTBTreePageIndex::GotoLast(TKSTSessionID session, TKSTKeyPath& path) {
  if (root_ == -1) throw EKSTException(kErrDirectoryLastNoRoot);
  path.Clear();
  TKSTBTreePage root(manager_, &key_ref_);
  root.Load(session, root_, 0);
  return root.GotoLast(session, path);
}

bool TKSTBTreePageIndex::GotoNext(TKSTSessionID session, TKSTKeyPath& path) {
  TKSTPageWalkBound bound(manager_);
  return StepKeyPath(manager_, &key_ref_, session, path, true, kErrDirectoryNextEmptyPath, kErrDirectoryNextLink,
                     bound);
}

bool TKSTBTreePageIndex::GotoPrior(TKSTSessionID session, TKSTKeyPath& path) {
  TKSTPageWalkBound bound(manager_);
  return StepKeyPath(manager_, &key_ref_, session, path, false, kErrDirectoryPriorEmptyPath,
                     kErrDirectoryPriorLink, bound);
}

bool TKSTBTreePageIndex::FindPage(TKSTSessionID session, int32_t page_no, TKSTKeyPath& path) {
  if (root_ == -1) throw EKSTException(kErrDirectoryFindNoRoot);
  path.Clear();
  TKSTBTreePage root(manager_, &key_ref_);
  root.Load(session, root_, 0);
  uint8_t key[4];
  return root.Seek(session, true, path, kSeekEqual, KeyOf(page_no, key));
}

void TKSTBTreePageIndex::LoadPathLeaf(TKSTSessionID session, const TKSTKeyPath& path, TKSTBTreePage& leaf) {
  const TKSTKeyPathLevel& last = path.Last();
  leaf.Load(session, last.PageNo, path.Depth() - 1);
  if (!leaf.IsLeaf() || last.EntryNo < 0 || last.EntryNo >= leaf.Count())
    throw EKSTException(kErrDamagedIndexPage, {last.PageNo, path.Depth() - 1});
}

uint16_t TKSTBTreePageIndex::GetValue(TKSTSessionID session, const TKSTKeyPath& path) {
  if (path.Depth() == 0) throw EKSTException(kErrDirectoryValueEmptyPath);
  TKSTBTreePage leaf(manager_, &key_ref_);
  LoadPathLeaf(session, path, leaf);
  return platform::DecodeFixed16(leaf.GetEntryValue(path.Last().EntryNo));
}

void TKSTBTreePageIndex::SetValue(TKSTSessionID session, const TKSTKeyPath& path, uint16_t value) {
  if (path.Depth() == 0) throw EKSTException(kErrDirectorySetValueEmptyPath);
  TKSTBTreePage leaf(manager_, &key_ref_);
  LoadPathLeaf(session, path, leaf);
  platform::EncodeFixed16(leaf.GetEntryValue(path.Last().EntryNo), value);
  leaf.SetDirty(true);
}

bool TKSTBTreePageIndex::SetValueOf(TKSTSessionID session, const TKSTKeyPath& path, int32_t page_no,
                                    uint16_t value) {
  if (path.Depth() == 0) throw EKSTException(kErrDirectorySetValueEmptyPath);
  TKSTBTreePage leaf(manager_, &key_ref_);
  LoadPathLeaf(session, path, leaf);
  const int32_t entry = path.Last().EntryNo;
  if (platform::DecodeInt32(leaf.GetEntryKey(entry)) != page_no) return false;
  uint8_t* stored = leaf.GetEntryValue(entry);
  if (platform::DecodeFixed16(stored) != value) {
    platform::EncodeFixed16(stored, value);
    leaf.SetDirty(true);
  }
  return true;
}

int32_t TKSTBTreePageIndex::GetKey(TKSTSessionID session, const TKSTKeyPath& path) {
  if (path.Depth() == 0) throw EKSTException(kErrDirectoryKeyEmptyPath);
  TKSTBTreePage leaf(manager_, &key_ref_);
  LoadPathLeaf(session, path, leaf);
  return platform::DecodeInt32(leaf.GetEntryKey(path.Last().EntryNo));
}

bool TKSTBTreePageIndex::LeafPageWithRoom(TKSTSessionID session, const TKSTKeyPath& path, bool from_end,
                                          int32_t amount, int32_t& page_no, int32_t* value) {
  TKSTBTreePage leaf(manager_, &key_ref_);
  LoadPathLeaf(session, path, leaf);
  const int32_t count = leaf.Count();
  for (int32_t j = 0; j < count; ++j) {
    const int32_t i = from_end ? count - 1 - j : j;
    const int32_t v = platform::DecodeFixed16(leaf.GetEntryValue(i));
    if (HasRoom(v, amount)) {
      page_no = platform::DecodeInt32(leaf.GetEntryKey(i));
      if (value != nullptr) *value = v;
      return true;
    }
  }
  return false;
}

bool TKSTBTreePageIndex::FindPageWithRoom(TKSTSessionID session, int32_t amount, int32_t& page_no,
                                          int32_t* value) {
  if (root_ == -1) return false;
  TKSTKeyPath path;
  if (!GotoLast(session, path)) return false;
  if (LeafPageWithRoom(session, path, true, amount, page_no, value)) return true;
  const int32_t last_leaf = path.Last().PageNo;
  if (!GotoFirst(session, path) || path.Last().PageNo == last_leaf) return false;
  return LeafPageWithRoom(session, path, false, amount, page_no, value);
}

void TKSTBTreePageIndex::AddToPage(TKSTSessionID session, int32_t amount, int32_t page_no) {
  if (root_ == -1) throw EKSTException(kErrDirectoryAddNoRoot);
  TKSTKeyPath path;
  if (FindPage(session, page_no, path)) {
    const int32_t value = GetValue(session, path);
    // A value never passes what its uint16 can hold.
    if (!HasRoom(value, amount) || int64_t{value} + amount > UINT16_MAX || amount < 0)
      throw EKSTException(kErrDirectoryPageFull);
    SetValue(session, path, static_cast<uint16_t>(value + amount));
    return;
  }
  if (amount < 0 || amount > UINT16_MAX) throw EKSTException(kErrDirectoryPageFull);
  uint8_t key[4], value[2];
  platform::EncodeFixed16(value, static_cast<uint16_t>(amount));
  TKSTBTreePage root(manager_, &key_ref_);
  root.Load(session, root_, 0);
  path.Clear();
  root.InsertKey(session, KeyOf(page_no, key), path, value);
}

void TKSTBTreePageIndex::RemoveFromPage(TKSTSessionID session, int32_t amount, int32_t new_value, int32_t page_no,
                                        TKSTKeyPath* entry_path) {
  if (root_ == -1) throw EKSTException(kErrDirectoryRemoveNoRoot);
  TKSTKeyPath own;
  TKSTKeyPath& path = entry_path != nullptr ? *entry_path : own;
  TKSTBTreePage leaf(manager_, &key_ref_);
  // A path the caller kept from the last call is used when it still ends on
  // the page's entry; otherwise the entry is sought from the root.
  bool at_entry = false;
  if (path.Depth() > 0) {
    const TKSTKeyPathLevel& last = path.Last();
    leaf.Load(session, last.PageNo, path.Depth() - 1);
    at_entry = leaf.IsLeaf() && last.EntryNo >= 0 && last.EntryNo < leaf.Count() &&
               platform::DecodeInt32(leaf.GetEntryKey(last.EntryNo)) == page_no;
  }
  if (!at_entry) {
    if (!FindPage(session, page_no, path)) {
      path.Clear();
      throw EKSTException(kErrDirectoryRemoveUnknownPage);
    }
    LoadPathLeaf(session, path, leaf);
  }
  uint8_t* value = leaf.GetEntryValue(path.Last().EntryNo);
  const int32_t stored = platform::DecodeFixed16(value);
  if (new_value == -1) {
    // Taking more than the page holds would wrap the count.
    if (stored == 0 || amount > stored) throw EKSTException(kErrDirectoryPageEmpty);
    new_value = stored - amount;
  }
  if (new_value < 0 || new_value > UINT16_MAX) throw EKSTException(kErrDirectoryValueRange, {new_value});
  if (new_value != 0) {
    platform::EncodeFixed16(value, static_cast<uint16_t>(new_value));
    leaf.SetDirty(true);
    return;
  }
  leaf.Release();
  // The entry leaves the tree, and with it the path (pages may merge).
  path.Clear();
  uint8_t key[4], stored_value[2];
  platform::EncodeFixed16(stored_value, static_cast<uint16_t>(stored));
  TKSTBTreePage root(manager_, &key_ref_);
  root.Load(session, root_, 0);
  root.DeleteKey(session, KeyOf(page_no, key), path, stored_value);
  path.Clear();
}

template <class F>
bool TKSTBTreePageIndex::ForEachEntry(TKSTSessionID session, F f) {
  TKSTKeyPath path;
  if (!GotoFirst(session, path)) return false;
  TKSTPageWalkBound bound(manager_);
  TKSTBTreePage leaf(manager_, &key_ref_);
  for (;;) {
    // One leaf at a time; the step at its last entry moves to the next one.
    LoadPathLeaf(session, path, leaf);
    TKSTKeyPathLevel& last = path.Last();
    for (; last.EntryNo < leaf.Count(); ++last.EntryNo)
      if (!f(platform::DecodeInt32(leaf.GetEntryKey(last.EntryNo)),
             int32_t{platform::DecodeFixed16(leaf.GetEntryValue(last.EntryNo))}))
        return true;
    last.EntryNo = leaf.Count() - 1;
    leaf.Release();
    if (!StepKeyPath(manager_, &key_ref_, session, path, true, kErrDirectoryNextEmptyPath, kErrDirectoryNextLink,
                     bound))
      return false;
  }
}

// ---- record pages -----------------------------------------------------------

bool TKSTBTreeRecordPageIndex::FirstPage(TKSTSessionID session, int32_t& page_no) {
  TKSTKeyPath path;
  if (!GotoFirst(session, path)) return false;
  page_no = GetKey(session, path);
  return true;
}

bool TKSTBTreeRecordPageIndex::LastPage(TKSTSessionID session, int32_t& page_no) {
  TKSTKeyPath path;
  if (!GotoLast(session, path)) return false;
  page_no = GetKey(session, path);
  return true;
}

bool TKSTBTreeRecordPageIndex::NextPage(TKSTSessionID session, int32_t page_no, int32_t& next) {
  TKSTKeyPath path;
  if (!FindPage(session, page_no, path)) throw EKSTException(kErrDirectoryNextPageUnknown);
  if (!GotoNext(session, path)) return false;
  next = GetKey(session, path);
  return true;
}

bool TKSTBTreeRecordPageIndex::PriorPage(TKSTSessionID session, int32_t page_no, int32_t& prior) {
  TKSTKeyPath path;
  if (!FindPage(session, page_no, path)) throw EKSTException(kErrDirectoryPriorPageUnknown);
  if (!GotoPrior(session, path)) return false;
  prior = GetKey(session, path);
  return true;
}

void TKSTBTreeRecordPageIndex::RecNoToPage(TKSTSessionID session, int32_t& page_no, int32_t& ordinal,
                                           int64_t rec_no) {
  if (rec_no < 0) throw EKSTException(kErrDirectoryInvalidRecNo, {rec_no});
  int64_t sum = 0;
  const bool found = ForEachEntry(session, [&](int32_t page, int32_t count) {
    if (sum + count > rec_no) {
      page_no = page;
      ordinal = static_cast<int32_t>(rec_no - sum);
      return false;
    }
    sum += count;
    return true;
  });
  if (!found) throw EKSTException(kErrDirectoryRecNoBeyondCount);
}

void TKSTBTreeRecordPageIndex::PageToRecNo(TKSTSessionID session, int32_t page_no, int64_t& rec_no,
                                           int32_t ordinal) {
  if (ordinal < 0) throw EKSTException(kErrDirectoryInvalidRecNo, {ordinal});
  int64_t before = 0;
  bool found = false;
  ForEachEntry(session, [&](int32_t page, int32_t count) {
    if (page >= page_no) {
      found = page == page_no;
      return false;
    }
    before += count;
    return true;
  });
  if (!found) throw EKSTException(kErrDirectoryPageToRecNoUnknown);
  rec_no = before + ordinal;
}

int32_t TKSTBTreeRecordPageIndex::CheckRecordCount(TKSTSessionID session, int32_t expected) {
  int64_t sum = 0;
  ForEachEntry(session, [&](int32_t, int32_t count) {
    sum += count;
    return true;
  });
  if (sum != expected) throw EKSTException(kErrDirectoryRecordCount, {sum, expected});
  return static_cast<int32_t>(sum);
}

// ---- BLOB pages -------------------------------------------------------------

int32_t TKSTBTreeBlobPageIndex::UsedBytes(TKSTSessionID session, int32_t page_no) {
  TKSTKeyPath path;
  if (!FindPage(session, page_no, path)) return -1;
  return GetValue(session, path);
}

void TKSTBTreeBlobPageIndex::SetUsedBytes(TKSTSessionID session, int32_t page_no, int32_t used,
                                          TKSTKeyPath* entry_path) {
  TKSTKeyPath own;
  TKSTKeyPath& path = entry_path != nullptr ? *entry_path : own;
  if (!FindPage(session, page_no, path)) {
    path.Clear();
    if (used == 0) return;
    AddToPage(session, used, page_no);
    // The insert may have split leaves: the entry is sought again.
    if (entry_path != nullptr && !FindPage(session, page_no, path)) path.Clear();
    return;
  }
  if (used != 0) {
    SetValueOf(session, path, page_no, static_cast<uint16_t>(used));
    return;
  }
  RemoveFromPage(session, 0, 0, page_no);
  path.Clear();
}

}  // namespace kst
