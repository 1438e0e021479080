/*
 * Maintains a B-tree index of a table whose entries pair a key built from a record with that
 * record's encoded RecordID, the value by which entries of equal keys are ordered. The structure
 * methods create, fill, drop, empty and reopen the tree through the root page number held in the
 * definition, where -1 means there is no tree. Record maintenance builds keys with key_ref_ and
 * inserts or deletes through the root page, and the navigation methods move a TKSTKeyPath (root to
 * leaf) with StepKeyPath under a TKSTPageWalkBound. The readers turn a path into a RecordID and
 * fetch the record through the table's record manager. While seek_holds_ is positive, SeekKey
 * keeps its last two whole-key seeks; the structure methods and each insert or delete of a record
 * key call ForgetSeeks first.
 */
#include "engine/storage/table/BTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/MemoryManager.h"
#include "engine/storage/btree/BTreeErrors.h"
#include "engine/storage/table/CursorState.h"
#include "engine/storage/table/RecordBitmap.h"
#include "engine/storage/table/TableData.h"
#include "engine/storage/table/TableErrors.h"

namespace kst {

// What the key reference needs of the table: its field definitions and its
// records by RecordID, read through the record manager.
class TKSTBTreeRecordIndex::TableKeys : public TKSTKeyTable {
 public:
  // table_ may be null: HasFieldManager checks it, while KeyFieldDefs and ReadKeyRecord use it
  // directly and so rely on that check having passed.
  explicit TableKeys(TKSTTableData* table) : table_(table) {}
  bool HasFieldManager() const override { return table_ != nullptr && table_->FieldManager() != nullptr; }
  const TKSTFieldDefs* KeyFieldDefs() const override { return &table_->FieldManager()->FieldDefs(); }
  // Reads the record with this RecordID in current mode into the caller's buffer; false when the
  // table has no record manager or the read gives anything but grRecordRead.
  bool ReadKeyRecord(TKSTSessionID session, const TKSTRecordID& id, uint8_t* record) override {
    TKSTBaseRecordManager* records = table_->RecordManager();
    if (records == nullptr) return false;
    TKSTRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = id;
    request.RecordBuffer = record;
    records->GetRecord(session, request);
    return request.Result == grRecordRead;
  }

 private:
  TKSTTableData* table_;
};

namespace {

// Lowers the key reference's part count for a scope; the count (and with it
// whole-value comparison of every part) comes back also when an exception
// passes.
class PartCountScope {
 public:
  // The count in force on entry is saved before it is lowered, and the destructor puts that saved
  // count back.
  PartCountScope(TKSTRecordKeyRef& key_ref, int32_t part_count)
      : key_ref_(key_ref), saved_(key_ref.GetPartCount()) {
    key_ref_.SetPartCount(part_count);
  }
  ~PartCountScope() { key_ref_.SetPartCount(saved_); }
  PartCountScope(const PartCountScope&) = delete;
  PartCountScope& operator=(const PartCountScope&) = delete;

 private:
  TKSTRecordKeyRef& key_ref_;
  int32_t saved_;
};

// The deleter handed to the position cache with each path FinishRead creates with new.
void ReleaseKeyPath(TKSTKeyPath* path) { delete path; }

// The zeroed key of one record (every insert and delete of a record builds
// one per index; the usual short keys stay off the heap).
class RecordKey : public KSTScratchBuffer<128> {
 public:
  explicit RecordKey(const TKSTBTreeKeyRef& key_ref) : KSTScratchBuffer(key_ref.KeySize()) {}
};

// The zeroed full key of one record, comparable byte for byte (every update
// of a record builds two per index to see whether its key moved).
class FullRecordKey : public KSTScratchBuffer<128> {
 public:
  explicit FullRecordKey(const TKSTBTreeKeyRef& key_ref) : KSTScratchBuffer(key_ref.FullKeySize()) {}
};

// A scan condition's key bytes: a record buffer with the key values.
const uint8_t* KeyRecordOf(const TKSTScanSearchCondition& condition) {
  // The returned pointer is used as a key_record by SeekKey, IsOnlyEqualEntry and
  // CompareRecordKeys, which build the key from it as from any record.
  return static_cast<const uint8_t*>(condition.KeyBuffer());
}

}  // namespace

TKSTBTreeRecordIndex::TKSTBTreeRecordIndex(TKSTBaseIndexManager* manager)
    : TKSTIndex(manager), table_keys_(std::make_unique<TableKeys>(manager->Table())) {}

TKSTBTreeRecordIndex::~TKSTBTreeRecordIndex() = default;

TKSTPageManager* TKSTBTreeRecordIndex::Pages() const { return Manager()->PageManagerFor(Definition()); }

void TKSTBTreeRecordIndex::SetupKey() {
  // Needs the definition already set, so it runs after the base CreateIndex or OpenIndex; the
  // value size makes every entry's value exactly one encoded RecordID.
  key_ref_.Setup(Definition(), table_keys_.get());
  key_ref_.SetValueSize(TKSTRecordID::kEncodedLength);
}

void TKSTBTreeRecordIndex::LoadRoot(TKSTSessionID session, TKSTBTreePage& root, const TKSTError& no_tree) {
  // Each caller passes its own no-tree error, so a missing tree is reported under the operation
  // that met it.
  if (Definition().RootPage == -1) throw EKSTException(no_tree);
  // Level 0 is the root; a leaf on a path of depth d is loaded at level d - 1.
  root.Load(session, Definition().RootPage, 0);
}

// ---------------------------------------------------------------- structure

void TKSTBTreeRecordIndex::CreateIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition) {
  ForgetSeeks();
  TKSTIndex::CreateIndex(cursor, definition);
  SetupKey();
  // Without a cursor the database session is used and the tree is not filled, so it starts as an
  // empty root.
  const TKSTSessionID session = cursor != nullptr ? cursor->SessionID() : kDatabaseSessionID;
  {
    // The block releases this root page object before Fill loads the same page again.
    TKSTBTreePage root(Pages(), &key_ref_);
    root.New(session, 0);
    root.InitRoot();
    root.SetDirty(true);
    // The page number goes into the definition, where LoadRoot and every later operation find it.
    Definition().RootPage = root.PageNo();
  }
  if (cursor != nullptr) Fill(session);
}

void TKSTBTreeRecordIndex::Fill(TKSTSessionID session) {
  TKSTBaseRecordManager* records = Manager()->Table()->RecordManager();
  // Without a record manager or with no records, the new tree stays a lone empty root.
  if (records == nullptr || records->RecordCount == 0) return;
  // The record buffer is the larger of the stored record size and the field definitions' buffer
  // size, and at least 1 byte.
  const int32_t size =
      std::max(records->RecordSize, Manager()->Table()->FieldManager()->FieldDefs().GetRecordBufferSize());
  KSTBlock record(std::max(size, 1), true);
  // One key buffer and the root, held for the whole fill: the root never
  // moves, whatever splits below it.
  KSTBlock key = key_ref_.AllocKey();
  uint8_t value[TKSTRecordID::kEncodedLength];
  TKSTBTreePage root(Pages(), &key_ref_);
  root.Load(session, Definition().RootPage, 0);
  TKSTKeyPath path;
  TKSTRecordRequest request;
  request.Bof = true;
  request.Mode = grmNext;
  request.RecordBuffer = record.data();
  // The first call, with Bof set, reads the first record; each later call continues from the
  // RecordID the previous read left in the request.
  for (records->GetRecord(session, request); request.Result == grRecordRead; records->GetRecord(session, request)) {
    key_ref_.KeyFromRecord(record.data(), key.data());
    request.RecordID.EncodeTo(value);
    // InsertKey fills the path from the root down, so the previous record's path is cleared first.
    path.Clear();
    root.InsertKey(session, key.data(), path, value);
    request.Bof = false;
    request.Mode = grmNext;
  }
}

void TKSTBTreeRecordIndex::DropIndex(TKSTSessionID session) {
  ForgetSeeks();
  TKSTBTreePage root(Pages(), &key_ref_);
  LoadRoot(session, root, kErrIndexDropNoTree);
  // The definition then gets RootPage -1, so later calls see no tree; EmptyIndex instead passes
  // true and reinitialises this same root, leaving RootPage unchanged.
  root.FreePages(session, false);
  Definition().RootPage = -1;
}

void TKSTBTreeRecordIndex::EmptyIndex(TKSTSessionID session) {
  ForgetSeeks();
  TKSTBTreePage root(Pages(), &key_ref_);
  LoadRoot(session, root, kErrIndexEmptyNoTree);
  root.FreePages(session, true);
  root.InitRoot();
  root.SetDirty(true);
}

void TKSTBTreeRecordIndex::OpenIndex(const TKSTIndexDef& definition) {
  ForgetSeeks();
  TKSTIndex::OpenIndex(definition);
  SetupKey();
}

void TKSTBTreeRecordIndex::RebuildIndex(TKSTCursorState* cursor) {
  // DropIndex raises kErrIndexDropNoTree when there is no tree; CreateIndex then builds a new root
  // and, with a cursor, refills it from the records.
  DropIndex(cursor != nullptr ? cursor->SessionID() : kDatabaseSessionID);
  CreateIndex(cursor, Definition());
}

// ---------------------------------------------------------------- record maintenance

void TKSTBTreeRecordIndex::InsertRecordKey(TKSTSessionID session, const uint8_t* record,
                                           const TKSTRecordID& record_id) {
  ForgetSeeks();
  TKSTBTreePage root(Pages(), &key_ref_);
  LoadRoot(session, root, kErrIndexInsertNoTree);
  RecordKey key_buffer(key_ref_);
  uint8_t* key = key_buffer.data();
  // The entry's key comes from the record and its value is the encoded RecordID, so two records
  // with equal keys still make distinct entries.
  key_ref_.KeyFromRecord(record, key);
  uint8_t value[TKSTRecordID::kEncodedLength];
  record_id.EncodeTo(value);
  TKSTKeyPath path;
  root.InsertKey(session, key, path, value);
}

bool TKSTBTreeRecordIndex::DeleteRecordKey(TKSTSessionID session, const uint8_t* record,
                                           const TKSTRecordID& record_id) {
  ForgetSeeks();
  // Returning false lets DeleteEntry and UpdateEntry raise their own not-found errors.
  if (Definition().RootPage == -1) return false;  // no tree holds no entry
  RecordKey key_buffer(key_ref_);
  uint8_t* key = key_buffer.data();
  key_ref_.KeyFromRecord(record, key);
  uint8_t value[TKSTRecordID::kEncodedLength];
  record_id.EncodeTo(value);
  // Deletes that follow one another through a leaf (a scan deleting as it
  // goes) start where the last one ended; any other from the root.
  return delete_run_.Delete(Pages(), &key_ref_, session, Definition().RootPage, key, value);
}

void TKSTBTreeRecordIndex::InsertEntry(TKSTCursorState* cursor) {
  InsertRecordKey(cursor->SessionID(), cursor->CurrentRecord, cursor->CurrentRecordID);
}

void TKSTBTreeRecordIndex::DeleteEntry(TKSTCursorState* cursor) {
  // A missing entry is an error here, while DeleteRecordKey only reports it as false.
  if (!DeleteRecordKey(cursor->SessionID(), cursor->CurrentRecord, cursor->CurrentRecordID))
    throw EKSTException(kErrIndexDeleteNotFound);
}

// Called once with remove_phase true and once with false; when the original and current records
// give the same full key bytes, the entry stays where it is and both calls return at once, as when
// only a non-key field changed.
void TKSTBTreeRecordIndex::UpdateEntry(TKSTCursorState* cursor, bool remove_phase) {
  FullRecordKey old_key(key_ref_);
  FullRecordKey new_key(key_ref_);
  key_ref_.FullKeyFromRecord(cursor->OriginalRecord, old_key.data());
  key_ref_.FullKeyFromRecord(cursor->CurrentRecord, new_key.data());
  if (std::memcmp(old_key.data(), new_key.data(), static_cast<size_t>(key_ref_.FullKeySize())) == 0) return;
  if (remove_phase) {
    // The old entry is found by the original record's key together with the unchanged RecordID.
    if (!DeleteRecordKey(cursor->SessionID(), cursor->OriginalRecord, cursor->CurrentRecordID))
      throw EKSTException(kErrIndexUpdateNotFound);
  } else {
    InsertRecordKey(cursor->SessionID(), cursor->CurrentRecord, cursor->CurrentRecordID);
  }
}

// ---------------------------------------------------------------- paths

bool TKSTBTreeRecordIndex::GotoFirst(TKSTSessionID session, TKSTKeyPath& path) {
  path.Clear();
  TKSTBTreePage root(Pages(), &key_ref_);
  LoadRoot(session, root, kErrIndexFirstNoTree);
  return root.GotoFirst(session, path);
}

// Three passes: the tree's own order check, a count of all leaf entries, then one FindKey per
// record.
void TKSTBTreeRecordIndex::CheckIntegrity(TKSTSessionID session) {
  {
    TKSTBTreePage root(Pages(), &key_ref_);
    LoadRoot(session, root, kErrIndexFirstNoTree);
    TKSTKeyPath path;
    root.CheckIntegrity(session, path);
  }
  // The tree is in order; now its entries against the records. Every record
  // must be found under its own key and RecordID, and the leaves must hold
  // no more entries than there are records: then each entry is a record's.
  int64_t entries = 0;
  {
    TKSTKeyPath path;
    TKSTPageWalkBound bound(Pages());
    int32_t leaf = -1;
    for (bool more = GotoFirst(session, path); more; more = GotoNext(session, path)) {
      // Counted per leaf: a chain that loops fails instead of counting on.
      if (path.Last().PageNo != leaf) bound.Visit(leaf = path.Last().PageNo);
      ++entries;
    }
  }
  int64_t records_seen = 0;
  bool all_found = true;
  TKSTBaseRecordManager* records = Manager()->Table()->RecordManager();
  // Without a record manager records_seen stays 0, so a tree holding any entry fails the check.
  if (records != nullptr) {
    const int32_t size =
        std::max(records->RecordSize, Manager()->Table()->FieldManager()->FieldDefs().GetRecordBufferSize());
    KSTBlock record(std::max(size, 1), true);
    TKSTRecordRequest request;
    request.Bof = true;
    request.Mode = grmNext;
    request.RecordBuffer = record.data();
    TKSTKeyPath path;
    for (records->GetRecord(session, request); request.Result == grRecordRead;
         records->GetRecord(session, request)) {
      ++records_seen;
      // After the first miss FindKey is no longer called, but the records are still counted, so
      // the error can report both counts.
      if (all_found && !FindKey(session, request.RecordID, path, record.data())) all_found = false;
      request.Bof = false;
      request.Mode = grmNext;
    }
  }
  // Example: 10 entries and 9 records raise the error with the index name, 10 and 9, as does any
  // record not found under its key.
  if (!all_found || entries != records_seen)
    throw EKSTException(kErrIndexDiffersFromRecords, {Definition().Name(), entries, records_seen});
}

bool TKSTBTreeRecordIndex::GotoLast(TKSTSessionID session, TKSTKeyPath& path) {
  path.Clear();
  TKSTBTreePage root(Pages(), &key_ref_);
  LoadRoot(session, root, kErrIndexLastNoTree);
  return root.GotoLast(session, path);
}

bool TKSTBTreeRecordIndex::GotoNext(TKSTSessionID session, TKSTKeyPath& path) {
  // Each single step gets a fresh bound, so the bound limits that step's walk over the links only.
  TKSTPageWalkBound bound(Pages());
  return StepKeyPath(Pages(), &key_ref_, session, path, true, kErrIndexNextEmptyPath, kErrIndexNextLink, bound);
}

bool TKSTBTreeRecordIndex::GotoPrior(TKSTSessionID session, TKSTKeyPath& path) {
  TKSTPageWalkBound bound(Pages());
  return StepKeyPath(Pages(), &key_ref_, session, path, false, kErrIndexPriorEmptyPath, kErrIndexPriorLink,
                     bound);
}

bool TKSTBTreeRecordIndex::Step(TKSTSessionID session, TKSTKeyPath& path, bool forward) {
  return forward ? GotoNext(session, path) : GotoPrior(session, path);
}

TKSTRecordID TKSTBTreeRecordIndex::ReadEntryValue(TKSTSessionID session, const TKSTKeyPath& path) {
  if (path.Depth() == 0) throw EKSTException(kErrIndexEntryValueEmptyPath);
  const TKSTKeyPathLevel& last = path.Last();
  TKSTBTreePage leaf(Pages(), &key_ref_);
  leaf.Load(session, last.PageNo, path.Depth() - 1);
  // The path may be stale or built from elsewhere: the page must still be a leaf and the entry
  // number must lie on it.
  if (!leaf.IsLeaf() || last.EntryNo < 0 || last.EntryNo >= leaf.Count())
    throw EKSTException(kErrDamagedIndexPage, {last.PageNo, path.Depth() - 1});
  return TKSTRecordID::DecodeFrom(leaf.GetEntryValue(last.EntryNo));
}

// Caches a leaf's values in the position: the first request on a leaf reads just its one value and
// marks VisitedLeaf, a second request on that leaf decodes all its values into LeafValues and
// marks CachedLeaf, and later requests on it load no page. Example on page 7: entry 0 loads and
// marks VisitedLeaf, entry 1 loads and caches all, entry 2 comes from LeafValues.
TKSTRecordID TKSTBTreeRecordIndex::CachedEntryValue(TKSTSessionID session, const TKSTKeyPath& path,
                                                    TKSTIndexPosition& position) {
  if (path.Depth() == 0) throw EKSTException(kErrIndexEntryValueEmptyPath);
  const TKSTKeyPathLevel& last = path.Last();
  if (position.CachedLeaf != last.PageNo) {
    TKSTBTreePage leaf(Pages(), &key_ref_);
    leaf.Load(session, last.PageNo, path.Depth() - 1);
    if (!leaf.IsLeaf()) throw EKSTException(kErrDamagedIndexPage, {last.PageNo, path.Depth() - 1});
    if (position.VisitedLeaf != last.PageNo) {
      position.VisitedLeaf = last.PageNo;
      if (last.EntryNo < 0 || last.EntryNo >= leaf.Count())
        throw EKSTException(kErrDamagedIndexPage, {last.PageNo, path.Depth() - 1});
      return TKSTRecordID::DecodeFrom(leaf.GetEntryValue(last.EntryNo));
    }
    position.LeafValues.resize(static_cast<size_t>(leaf.Count()));
    for (int32_t n = 0; n < leaf.Count(); ++n)
      position.LeafValues[static_cast<size_t>(n)] = TKSTRecordID::DecodeFrom(leaf.GetEntryValue(n));
    position.CachedLeaf = last.PageNo;
  }
  // The cached values are checked by entry number too, since the path's entry may lie outside the
  // leaf as it was cached.
  if (last.EntryNo < 0 || last.EntryNo >= static_cast<int32_t>(position.LeafValues.size()))
    throw EKSTException(kErrDamagedIndexPage, {last.PageNo, path.Depth() - 1});
  return position.LeafValues[static_cast<size_t>(last.EntryNo)];
}

// Unlike ReadEntryValue, this descends from the root along the path's entry numbers, so every page
// on the path is checked, not only the last.
void TKSTBTreeRecordIndex::ReadValue(TKSTSessionID session, const TKSTKeyPath& path, TKSTRecordID& value) {
  if (path.Depth() == 0) throw EKSTException(kErrIndexEntryValueEmptyPath);
  TKSTBTreePage page(Pages(), &key_ref_);
  LoadRoot(session, page, kErrIndexFirstNoTree);
  for (int32_t level = 0;; ++level) {
    const int32_t entry = path.Level(level).EntryNo;
    const bool last = level == path.Depth() - 1;
    // The path's entry numbers come from a coordinate: each must lie on its
    // page, and the path must end exactly at the leaves.
    if (entry < 0 || entry >= page.Count() || page.IsLeaf() != last)
      throw EKSTException(kErrDamagedIndexPage, {page.PageNo(), level});
    if (last) {
      value = TKSTRecordID::DecodeFrom(page.GetEntryValue(entry));
      return;
    }
    // The same page object is reused, loading the chosen child at the next level.
    page.Load(session, page.ChildPage(entry), level + 1);
  }
}

bool TKSTBTreeRecordIndex::FindKey(TKSTSessionID session, const TKSTRecordID& record_id, TKSTKeyPath& path,
                                   const uint8_t* record) {
  // Looks for the exact entry of key plus RecordID, so among records with equal keys the path ends
  // at this record's own entry.
  TKSTBTreePage root(Pages(), &key_ref_);
  LoadRoot(session, root, kErrIndexFindKeyNoTree);
  path.Clear();
  KSTBlock key = key_ref_.AllocKey();
  key_ref_.KeyFromRecord(record, key.data());
  uint8_t value[TKSTRecordID::kEncodedLength];
  record_id.EncodeTo(value);
  return root.FindKey(session, key.data(), path, value);
}

int TKSTBTreeRecordIndex::ComparePaths(const TKSTKeyPath* a, const TKSTKeyPath* b) {
  if (a == nullptr) throw EKSTException(kErrIndexComparePathsNilA);
  if (b == nullptr) throw EKSTException(kErrIndexComparePathsNilB);
  return a->Compare(*b);
}

// An estimate that counts each entry as its key plus 4 bytes: a DataSize of 4000 and a KeySize of
// 36 give 4000 / 40 = 100.
int32_t TKSTBTreeRecordIndex::EntriesPerNode() { return Pages()->DataSize() / (key_ref_.KeySize() + 4); }

// ---------------------------------------------------------------- reading by index order

void TKSTBTreeRecordIndex::StepFailed(TKSTRecordRequest& request) {
  // A failed forward step means the end was passed (Eof); a failed step in any other mode is taken
  // as passing the beginning (Bof).
  if (request.Mode == grmNext) {
    request.Result = grEof;
    request.Eof = true;
    request.Bof = false;
  } else {
    request.Result = grBof;
    request.Bof = true;
    request.Eof = false;
  }
}

// The RecordID is decoded first; the record is then read in current mode, and the caller's mode is
// put back so the next request steps in the same direction; GetRecord's outcome stays in
// request.Result.
void TKSTBTreeRecordIndex::FinishRead(TKSTSessionID session, TKSTRecordRequest& request, const TKSTKeyPath& path,
                                      int32_t change_stamp, TKSTIndexPositionCache* cache) {
  request.RecordID = ReadEntryValue(session, path);
  request.Bof = false;
  request.Eof = false;
  const uint8_t mode = request.Mode;
  request.Mode = grmCurrent;
  Manager()->Table()->RecordManager()->GetRecord(session, request);
  request.Mode = mode;
  if (cache != nullptr) {
    // The cached path object is reused: a walk in index order stores one
    // path per record read.
    TKSTKeyPath* stored = cache->CachedPath();
    if (stored != nullptr)
      stored->Assign(path);
    else
      stored = new TKSTKeyPath(path);
    // The entry is keyed by the index's object id, the RecordID and change_stamp, the same triple
    // GetRecord looks up, so a read under another change stamp does not reuse the path.
    cache->Store(Definition().ObjectID, request.RecordID, change_stamp, stored, ReleaseKeyPath);
  }
}

void TKSTBTreeRecordIndex::GetRecord(TKSTSessionID session, TKSTRecordRequest& request, int32_t change_stamp,
                                     TKSTIndexPositionCache* cache) {
  // Reading through the index only steps; a current read goes to the record manager directly.
  if (request.Mode == grmCurrent) throw EKSTException(kErrIndexGetRecordCurrent);
  if (Definition().RootPage == -1) throw EKSTException(kErrIndexGetRecordNoTree);
  TKSTKeyPath path;
  bool found = false;
  // With Bof or Eof the first or last entry is the answer itself, with no step.
  if (request.Bof || request.Eof) {
    found = request.Bof ? GotoFirst(session, path) : GotoLast(session, path);
  } else {
    // Otherwise the position is the current record's: a cached path if one matches, else its own
    // entry found by key and RecordID; one step in the mode's direction then gives the record to
    // read.
    const TKSTKeyPath* cached =
        cache != nullptr ? cache->Lookup(Definition().ObjectID, request.RecordID, change_stamp) : nullptr;
    if (cached != nullptr) {
      path = *cached;
      found = true;
    } else {
      found = FindKey(session, request.RecordID, path, request.RecordBuffer);
    }
    if (found && !Step(session, path, request.Mode == grmNext)) {
      StepFailed(request);
      return;
    }
  }
  if (!found) {
    // The current record has no entry in this index.
    request.Result = grNotFound;
    return;
  }
  FinishRead(session, request, path, change_stamp, cache);
}

void TKSTBTreeRecordIndex::StepFromKey(TKSTSessionID session, TKSTRecordRequest& request, int32_t change_stamp,
                                       TKSTIndexPositionCache* cache) {
  if (Definition().RootPage == -1) throw EKSTException(kErrIndexStepFromKeyNoTree);
  const bool forward = request.Mode == grmNext;
  // The vanished record's key comes from KeyRecord when one is given, otherwise from the record
  // buffer.
  const uint8_t* vanished_record = request.KeyRecord != nullptr ? request.KeyRecord : request.RecordBuffer;
  // Entries of the vanished record's key are ordered by RecordID: the step
  // lands on the first of them beyond the record's own place, so that
  // records sharing its key are not passed over.
  TKSTKeyPath path;
  if (!SeekKey(session, vanished_record, key_ref_.GetPartCount(), false, forward,
               forward ? kSeekGreaterEqual : kSeekLessEqual, path)) {
    StepFailed(request);
    return;
  }
  KSTBlock key = key_ref_.AllocKey();
  key_ref_.KeyFromRecord(vanished_record, key.data());
  uint8_t vanished[TKSTRecordID::kEncodedLength];
  request.RecordID.EncodeTo(vanished);
  TKSTPageWalkBound bound(Pages());
  // Skips the entries that share the key and whose RecordID is not beyond the vanished one.
  // Example forward: key K with RecordIDs 3, 5 and 8 and vanished 5: the seek lands on 3, then 3
  // and 5 are stepped over and 8 is read; the first entry with another key also stops the loop.
  for (TKSTBTreePage leaf(Pages(), &key_ref_);;) {
    const TKSTKeyPathLevel& last = path.Last();
    leaf.Load(session, last.PageNo, path.Depth() - 1);
    if (!leaf.IsLeaf() || last.EntryNo < 0 || last.EntryNo >= leaf.Count())
      throw EKSTException(kErrDamagedIndexPage, {last.PageNo, path.Depth() - 1});
    const uint8_t* value = leaf.GetEntryValue(last.EntryNo);
    if (key_ref_.CompareKeysEx(key.data(), leaf.GetEntryKey(last.EntryNo), true, session, nullptr, value) != 0)
      break;
    const int order = CompareIndexValues(value, vanished, TKSTRecordID::kEncodedLength);
    if (forward ? order > 0 : order < 0) break;
    // The leaf is released before StepKeyPath, which loads the pages it needs itself.
    leaf.Release();
    if (!StepKeyPath(Pages(), &key_ref_, session, path, forward,
                     forward ? kErrIndexNextEmptyPath : kErrIndexPriorEmptyPath,
                     forward ? kErrIndexNextLink : kErrIndexPriorLink, bound)) {
      StepFailed(request);
      return;
    }
  }
  FinishRead(session, request, path, change_stamp, cache);
}

bool TKSTBTreeRecordIndex::KeptSeek::Matches(TKSTSessionID session, int32_t root_page, int32_t part_count,
                                             const uint8_t* key, int32_t key_size) const {
  // Besides direction and operator, which the callers compare, a kept seek is reused only for the
  // same session, part count, root page and key bytes.
  return Kept && Session == session && PartCount == part_count && static_cast<size_t>(key_size) == Key.size() &&
         RootPage == root_page &&
         (key_size == 0 || std::memcmp(Key.data(), key, static_cast<size_t>(key_size)) == 0);
}

void TKSTBTreeRecordIndex::ReleaseSeeks() {
  // Holds nest: only the release that brings the count to 0 forgets the kept seeks, and a release
  // without a hold does nothing.
  if (seek_holds_ > 0 && --seek_holds_ == 0) ForgetSeeks();
}

bool TKSTBTreeRecordIndex::SeekKey(TKSTSessionID session, const uint8_t* key_record, int32_t part_count,
                                   bool partial, bool forward, uint8_t op, TKSTKeyPath& path) {
  PartCountScope parts(key_ref_, part_count);
  // For a prefix search the compare lengths are taken from the record's texts before the key is
  // built.
  if (partial) key_ref_.SetCompareLengths(key_record, true);
  RecordKey key(key_ref_);
  key_ref_.KeyFromRecord(key_record, key.data());
  // A prefix search compares by the record's own text lengths, which the
  // key bytes alone do not tell: only whole-key seeks are kept.
  const bool keep = seek_holds_ > 0 && !partial;
  if (keep && kept_) {
    for (const KeptSeek& kept : kept_->Entries) {
      if (kept.Forward == forward && kept.Op == op &&
          kept.Matches(session, Definition().RootPage, part_count, key.data(), key_ref_.KeySize())) {
        path = kept.Path;
        return kept.Found;
      }
    }
  }
  TKSTBTreePage root(Pages(), &key_ref_);
  LoadRoot(session, root, kErrIndexGetRecordNoTree);
  path.Clear();
  const bool found = root.Seek(session, forward, path, static_cast<TKSTSeekOperator>(op), key.data());
  if (keep) {
    if (!kept_) kept_ = std::make_unique<KeptSeeks>();
    // Two slots used in turn: Next toggles between 0 and 1, so each new seek replaces the older of
    // the two kept ones.
    KeptSeek& kept = kept_->Entries[kept_->Next];
    kept_->Next = 1 - kept_->Next;
    kept.Kept = true;
    kept.Session = session;
    kept.RootPage = Definition().RootPage;
    kept.PartCount = part_count;
    kept.Forward = forward;
    kept.Op = op;
    kept.Key.assign(key.data(), key.data() + key_ref_.KeySize());
    kept.Found = found;
    kept.Path = path;
    // -1 means not yet known; IsOnlyEqualEntry fills in 1 or 0 the first time it is asked about
    // this path.
    kept.OnlyEqual = -1;
  }
  return found;
}

bool TKSTBTreeRecordIndex::IsOnlyEqualEntry(TKSTSessionID session, const uint8_t* key_record, int32_t part_count,
                                            bool partial, const TKSTKeyPath& path) {
  if (path.Depth() == 0) return false;
  const TKSTKeyPathLevel& at = path.Last();
  // An entry that is last on its leaf, by the path's own EntryCount, gives false without looking
  // at the next leaf: false means only that the entry is not known to be the only equal one.
  if (at.EntryNo < 0 || at.EntryNo + 1 >= at.EntryCount) return false;
  // The key as SeekKey builds it, compared as the leaf's equal search does.
  PartCountScope parts(key_ref_, part_count);
  if (partial) key_ref_.SetCompareLengths(key_record, true);
  RecordKey key(key_ref_);
  key_ref_.KeyFromRecord(key_record, key.data());
  // The answer for a path a kept seek of the same key found is kept with it.
  KeptSeek* kept = nullptr;
  if (seek_holds_ > 0 && !partial && kept_) {
    for (KeptSeek& k : kept_->Entries) {
      if (k.Matches(session, Definition().RootPage, part_count, key.data(), key_ref_.KeySize()) &&
          k.Path.Depth() == path.Depth() && k.Path.Last().PageNo == at.PageNo && k.Path.Last().EntryNo == at.EntryNo) {
        kept = &k;
        break;
      }
    }
  }
  if (kept != nullptr && kept->OnlyEqual >= 0) return kept->OnlyEqual != 0;
  TKSTBTreePage leaf(Pages(), &key_ref_);
  leaf.Load(session, at.PageNo, path.Depth() - 1);
  // The loaded leaf may differ from the path's counts; an entry with no successor on it again
  // gives false.
  if (!leaf.IsLeaf() || at.EntryNo + 1 >= leaf.Count()) return false;
  // The next entry's key differs from the sought key under the lowered part count, so the found
  // entry is the only one equal to it.
  const bool only = leaf.CompareWithEntry(session, key.data(), at.EntryNo + 1, true) != 0;
  if (kept != nullptr) kept->OnlyEqual = only ? 1 : 0;
  return only;
}

// ---------------------------------------------------------------- record numbers

int64_t TKSTBTreeRecordIndex::GetRecNo(TKSTSessionID session, const TKSTRecordID& record_id, const uint8_t* record) {
  // The 1-based number is the entry's place on its leaf plus the entries of every leaf before it.
  // Example: entry 2 on a leaf preceded by leaves of 50 and 48 entries gives 3 + 98 = 101; a
  // record not in the index gives -1.
  TKSTKeyPath path;
  if (!FindKey(session, record_id, path, record)) return -1;
  const int32_t leaf_level = path.Depth() - 1;
  int64_t number = int64_t{path.Last().EntryNo} + 1;
  TKSTPageWalkBound bound(Pages());
  TKSTBTreePage leaf(Pages(), &key_ref_);
  leaf.Load(session, path.Last().PageNo, leaf_level);
  for (int32_t prev = leaf.PrevPage(); prev != -1; prev = leaf.PrevPage()) {
    // The bound raises when the previous-leaf chain revisits a page, instead of counting forever.
    bound.Visit(prev);
    leaf.Load(session, prev, leaf_level);
    number += leaf.Count();
  }
  return number;
}

// Walks the leaves from the first, adding their counts. Example: rec_no 101 with leaves of 50, 48
// and 40: after two leaves before is 98, 98 + 40 >= 101, and entry 101 - 98 - 1 = 2 of the third
// leaf is taken.
void TKSTBTreeRecordIndex::GotoRecNo(TKSTSessionID session, TKSTRecordID& record_id, int64_t rec_no) {
  TKSTKeyPath path;
  // An empty index is reported before the number is checked, so rec_no 0 on an empty index raises
  // kErrIndexRecNoEmpty.
  if (!GotoFirst(session, path)) throw EKSTException(kErrIndexRecNoEmpty);
  if (rec_no < 1) throw EKSTException(kErrIndexRecNoBelowOne, {rec_no});
  const int32_t leaf_level = path.Depth() - 1;
  TKSTPageWalkBound bound(Pages());
  TKSTBTreePage leaf(Pages(), &key_ref_);
  int64_t before = 0;
  for (int32_t page_no = path.Last().PageNo; page_no != -1; page_no = leaf.NextPage()) {
    bound.Visit(page_no);
    leaf.Load(session, page_no, leaf_level);
    if (before + leaf.Count() >= rec_no) {
      record_id = TKSTRecordID::DecodeFrom(leaf.GetEntryValue(static_cast<int32_t>(rec_no - before - 1)));
      return;
    }
    before += leaf.Count();
  }
  // rec_no is larger than the number of entries in the leaves.
  throw EKSTException(kErrIndexRecNoBeyondCount);
}

// ---------------------------------------------------------------- scans

void TKSTBTreeRecordIndex::PartialKeyScan(TKSTSessionID session, TKSTRecordBitmap* bitmap, int32_t part_count) {
  if (bitmap == nullptr) throw EKSTException(kErrIndexPartialScanNilBitmap);
  PartCountScope parts(key_ref_, part_count);
  TKSTKeyPath path;
  if (!GotoFirst(session, path)) return;
  const int32_t leaf_level = path.Depth() - 1;
  KSTBlock kept_key = key_ref_.AllocKey();
  TKSTRecordID kept_id;
  bool have_kept = false;
  int64_t position = 0;
  TKSTPageWalkBound bound(Pages());
  TKSTBTreePage leaf(Pages(), &key_ref_);
  for (int32_t page_no = path.Last().PageNo; page_no != -1; page_no = leaf.NextPage()) {
    bound.Visit(page_no);
    leaf.Load(session, page_no, leaf_level);
    for (int32_t n = 0; n < leaf.Count(); ++n, ++position) {
      if (!bitmap->IsSetAtPosition(position)) continue;
      const uint8_t* key = leaf.GetEntryKey(n);
      const uint8_t* value = leaf.GetEntryValue(n);
      if (have_kept &&
          key_ref_.CompareKeysEx(kept_key.data(), key, true, session, &kept_id, value) == 0) {
        bitmap->ExcludeAtPosition(position);
        continue;
      }
      std::memcpy(kept_key.data(), key, static_cast<size_t>(key_ref_.KeySize()));
      kept_id = TKSTRecordID::DecodeFrom(value);
      have_kept = true;
    }
  }
}

bool TKSTBTreeRecordIndex::HasEqualKeys(TKSTSessionID session) {
  // Entries are in key order, so equal keys stand next to each other: each
  // entry is compared with the one before it (also across a leaf's end).
  TKSTKeyPath path;
  if (!GotoFirst(session, path)) return false;
  const int32_t leaf_level = path.Depth() - 1;
  KSTBlock before_key = key_ref_.AllocKey();
  TKSTRecordID before_id;
  bool have_before = false;
  TKSTPageWalkBound bound(Pages());
  TKSTBTreePage leaf(Pages(), &key_ref_);
  for (int32_t page_no = path.Last().PageNo; page_no != -1; page_no = leaf.NextPage()) {
    bound.Visit(page_no);
    leaf.Load(session, page_no, leaf_level);
    for (int32_t n = 0; n < leaf.Count(); ++n) {
      const uint8_t* key = leaf.GetEntryKey(n);
      const uint8_t* value = leaf.GetEntryValue(n);
      if (have_before &&
          key_ref_.CompareKeysEx(before_key.data(), key, true, session, &before_id, value) == 0)
        return true;
      std::memcpy(before_key.data(), key, static_cast<size_t>(key_ref_.KeySize()));
      before_id = TKSTRecordID::DecodeFrom(value);
      have_before = true;
    }
  }
  return false;
}

// Called once per step of one scan with the same position. The first call places current and the
// range's end in EndPath; each call then steps one entry (except a from_end call, which returns
// the range's edge itself) and stops past EndPath. The RecordID comes through CachedEntryValue.
bool TKSTBTreeRecordIndex::SeekRange(TKSTSessionID session, bool from_end, TKSTIndexPosition* position,
                                     TKSTRecordID& record_id, const uint8_t* current_record,
                                     const TKSTScanSearchCondition* end, const TKSTScanSearchCondition& start,
                                     bool forward) {
  if (position == nullptr) throw EKSTException(kErrIndexSeekRangeNilPosition);
  // from_end only makes sense on the first call of a scan.
  if (from_end && position->Started) throw EKSTException(kErrIndexSeekRangeParams);
  // Only the first step of a scan that continues from the current record
  // reads it; the range's edge is asked for with from_end instead.
  if (!from_end && !position->Started && current_record == nullptr)
    throw EKSTException(kErrIndexSeekRangeNilRecord);
  if (!position->CurrentPath) position->CurrentPath = NewKeyPath();
  TKSTKeyPath& current = *position->CurrentPath;
  TKSTKeyPath sought;
  // Going on from a current record that holds an equality's whole key:
  // the walk starts at the record's own entry, which lies inside the range,
  // and the range's first entry is not needed.
  const bool inside_equality = !from_end && !position->Started && start.SearchOperator == sopEqual &&
                               !start.PartialCompare &&
                               CompareRecordKeys(current_record, KeyRecordOf(start), start.KeyColumnCount) == 0;
  if (inside_equality) {
    // A current record with no entry of its own ends the scan.
    if (!FindKey(session, record_id, current, current_record)) return false;
    sought = current;
  } else if (from_end || !position->Started) {
    if (!SeekKey(session, KeyRecordOf(start), start.KeyColumnCount, start.PartialCompare, forward,
                 start.SearchOperator, sought))
      return false;
    if (from_end) {
      current = sought;
    } else {
      TKSTKeyPath own;
      if (!FindKey(session, record_id, own, current_record)) return false;
      const int order = own.Compare(sought);
      // order < 0 forward means the current record's entry lies before the range's first entry.
      if (forward ? order < 0 : order > 0) {
        // The record lies before the range: the scan starts one entry
        // before the range's first, so that its step lands on it.
        current = sought;
        if (!Step(session, current, !forward)) return false;
      } else {
        current = own;
      }
    }
  }
  if (!position->Started) {
    // Without an end condition the start condition bounds both sides, as for an equality.
    const TKSTScanSearchCondition& last = end != nullptr ? *end : start;
    if (!position->EndPath) position->EndPath = NewKeyPath();
    // An equal search whose first entry is followed by a different key ends
    // where it starts: the common case of a key lookup needs no second
    // descent for the end of its range.
    if (end == nullptr && forward && start.SearchOperator == sopEqual &&
        IsOnlyEqualEntry(session, KeyRecordOf(start), start.KeyColumnCount, start.PartialCompare, sought)) {
      *position->EndPath = sought;
    } else if (!SeekKey(session, KeyRecordOf(last), last.KeyColumnCount, start.PartialCompare, !forward,
                        last.SearchOperator, *position->EndPath)) {
      return false;
    }
  }
  if (!from_end) {
    // Within the leaf a step only moves the entry number; at its edge the
    // path follows the links.
    TKSTKeyPathLevel* leaf = current.Depth() > 0 ? &current.Last() : nullptr;
    // The path's EntryCount tells whether the leaf has a further entry, so this step needs no page
    // load.
    if (leaf != nullptr && (forward ? leaf->EntryNo + 1 < leaf->EntryCount : leaf->EntryNo > 0))
      leaf->EntryNo += forward ? 1 : -1;
    else if (!Step(session, current, forward))
      return false;
  }
  if (position->EndPath) {
    // Example forward: with EndPath at entry 7 of a leaf and current at entry 8 of it, the scan
    // ends with false.
    const int order = current.Compare(*position->EndPath);
    if (forward ? order > 0 : order < 0) return false;
  }
  record_id = CachedEntryValue(session, current, *position);
  if (!position->Started) {
    position->Started = true;
    // Direction is 1 for a forward scan and 0 for a backward one.
    position->Direction = forward ? 1 : 0;
  }
  return true;
}

int TKSTBTreeRecordIndex::CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t part_count) {
  FullRecordKey full_a(key_ref_);
  FullRecordKey full_b(key_ref_);
  key_ref_.FullKeyFromRecord(a, full_a.data());
  key_ref_.FullKeyFromRecord(b, full_b.data());
  // The full keys are built before the part count is lowered, and only the first part_count parts
  // are then compared.
  PartCountScope parts(key_ref_, part_count);
  return key_ref_.CompareKeys(full_a.data(), full_b.data());
}

// -1 marks a lower bound (greater operators), 1 an upper bound (less operators), 0 every other
// operator.
int TKSTBTreeRecordIndex::ConditionDirection(const TKSTScanSearchCondition& condition) {
  switch (condition.SearchOperator) {
    case sopGreater:
    case sopGreaterOrEqual: return -1;
    case sopLess:
    case sopLessOrEqual: return 1;
    default: return 0;
  }
}

int64_t TKSTBTreeRecordIndex::ApproxCount(TKSTSessionID session, const TKSTScanSearchCondition* a,
                                          const TKSTScanSearchCondition* b, int64_t record_count) {
  if (Definition().RootPage == -1) throw EKSTException(kErrIndexApproxCountNoTree);
  // When a is no lower bound it is taken as the upper and b as the lower; lower == upper only when
  // both arguments are the same condition.
  const bool a_is_lower = a != nullptr && ConditionDirection(*a) < 0;
  const TKSTScanSearchCondition* lower = a_is_lower ? a : b;
  const TKSTScanSearchCondition* upper = a_is_lower ? b : a;
  // A missing bound reaches to the first (last) entry of the index.
  TKSTKeyPath from, to;
  const bool found_from = lower != nullptr ? SeekKey(session, KeyRecordOf(*lower), lower->KeyColumnCount, false,
                                                     true, lower->SearchOperator, from)
                                           : GotoFirst(session, from);
  if (!found_from) return 0;
  // An equality that bounds both sides ends where it starts when the entry
  // after its first one differs: the seek from the other side would land on
  // the same entry.
  const bool one_entry = lower == upper && lower != nullptr && lower->SearchOperator == sopEqual &&
                         IsOnlyEqualEntry(session, KeyRecordOf(*lower), lower->KeyColumnCount, false, from);
  if (one_entry) to = from;
  const bool found_to = one_entry || (upper != nullptr ? SeekKey(session, KeyRecordOf(*upper), upper->KeyColumnCount,
                                                                 false, false, upper->SearchOperator, to)
                                                       : GotoLast(session, to));
  if (!found_to) return 0;
  // Example: fractions 0.25 and 0.40 with 1000 records give round(0.15 * 1000) = 150.
  const double estimate =
      std::round((to.PositionFraction() - from.PositionFraction()) * static_cast<double>(record_count));
  // The fractions of two seeks can cross (an empty range): never below 0,
  // never above the table.
  if (!(estimate > 0)) return 0;
  if (estimate >= static_cast<double>(record_count)) return record_count;
  return static_cast<int64_t>(estimate);
}

// ---------------------------------------------------------------- uniqueness

bool TKSTBTreeRecordIndex::IsUnique(TKSTSessionID session, const uint8_t* record) {
  if (Definition().RootPage == -1) throw EKSTException(kErrIndexIsUniqueNoTree);
  // An index that is neither unique nor primary accepts any key.
  if (Definition().IsUnique == 0 && Definition().IsPrimary == 0) return true;
  TKSTKeyPath path;
  // An equal seek on the full part count that finds an entry means the key is already taken.
  return !SeekKey(session, record, key_ref_.GetPartCount(), false, true, kSeekEqual, path);
}

bool TKSTBTreeRecordIndex::IsUniqueOnUpdate(TKSTSessionID session, const uint8_t* old_record,
                                            const uint8_t* new_record) {
  // A key that does not change keeps the record's own entry, which the uniqueness seek would
  // otherwise find; only a changed key is checked.
  if (CompareRecordKeys(old_record, new_record, key_ref_.GetPartCount()) != 0)
    return IsUnique(session, new_record);
  return true;
}

TKSTIndexFactory BTreeRecordIndexFactory() {
  // The factory builds one index per call, bound to the manager it is given.
  return [](TKSTBaseIndexManager& manager) -> std::unique_ptr<TKSTIndex> {
    return std::make_unique<TKSTBTreeRecordIndex>(&manager);
  };
}

}  // namespace kst
