#include "engine/storage/table/TableData.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/core/MemoryManager.h"
#include "engine/storage/table/DatabaseData.h"
#include "engine/storage/table/TableErrors.h"

namespace kst {

namespace {

std::atomic<TKSTTableScanner*> g_scanner{nullptr};

// Swaps the cursor's record buffer for another one for a scope.
class BufferSwap {
 public:
  BufferSwap(TKSTCursorState& cursor, uint8_t* buffer) : cursor_(cursor), saved_(cursor.CurrentRecord) {
    cursor_.CurrentRecord = buffer;
  }
  ~BufferSwap() { cursor_.CurrentRecord = saved_; }
  BufferSwap(const BufferSwap&) = delete;
  BufferSwap& operator=(const BufferSwap&) = delete;

 private:
  TKSTCursorState& cursor_;
  uint8_t* saved_;
};

}  // namespace

void InstallTableScanner(TKSTTableScanner* scanner) { g_scanner.store(scanner); }
TKSTTableScanner* TableScanner() { return g_scanner.load(); }

TKSTTableData::TKSTTableData(TKSTDatabaseData* database) : database_(database) { database_->AddTable(this); }

TKSTTableData::~TKSTTableData() {
  // The index manager's indexes may still reach the records.
  index_manager_.reset();
  constraint_manager_.reset();
  record_manager_.reset();
  field_manager_.reset();
  database_->RemoveTable(this);
}

TKSTTableScanner& TKSTTableData::Scanner() const {
  TKSTTableScanner* scanner = TableScanner();
  if (scanner == nullptr) throw EKSTException(kErrNoTableScanner, {table_name_});
  return *scanner;
}

bool TKSTTableData::SearchKeepingPosition(TKSTCursorState& cursor, const std::function<bool()>& search) {
  const TKSTCursorPosition position = cursor.SavePosition();
  bool found = false;
  try {
    found = search();
  } catch (...) {
    cursor.RestorePosition(position);
    throw;
  }
  if (!found) cursor.RestorePosition(position);
  return found;
}

void TKSTTableData::Lock() { database_->Lock(); }
void TKSTTableData::Unlock() { database_->Unlock(); }
int32_t TKSTTableData::NextObjectID() { return database_->GetNextObjectID(); }

void TKSTTableData::CreateFieldManager(const TKSTFieldDefs& definitions) {
  TKSTFieldDefs copy;
  copy.Assign(definitions);
  AssignObjectIDs(copy);
  field_manager_->AssignFieldDefs(copy);
}

void TKSTTableData::CreateIndexManager(const TKSTIndexDefs& definitions) {
  TKSTIndexDefs copy;
  copy.Assign(definitions);
  AssignObjectIDs(copy);
  index_manager_->AssignDefs(copy);
}

void TKSTTableData::CreateConstraintManager(const TKSTConstraintDefs& definitions) {
  TKSTConstraintDefs copy;
  copy.Assign(definitions);
  AssignObjectIDs(copy);
  for (int32_t i = 0; i < copy.GetCount(); ++i) {
    TKSTConstraintDef& c = *copy.GetConstraintDef(i);
    const uint8_t t = c.ConstraintType();
    if (t != ctPrimary && t != ctUnique && t != ctNotNull && t != ctCheck)
      throw EKSTException(kErrTableConstraintType);
    c.SetReference(1, ConstraintTableName(), c.Reference(1).ObjectID);
  }
  constraint_manager_->ConstraintDefs().Assign(copy);
  constraint_manager_->ResolveConstraints();
  constraint_manager_->NameConstraints();
}

int32_t TKSTTableData::GetRecordLayout(TKSTCursorState& cursor) {
  const TKSTFieldDefs& fields = field_manager_->FieldDefs();
  cursor.FirstFieldOffset = fields.GetCount() > 0 ? fields.NullFlagBytes() : 0;
  const int32_t size = GetRecordSize();
  cursor.RecordCompareSize = size;
  return size;
}

void TKSTTableData::CommitOperation(TKSTSessionID session, bool in_transaction) {
  if (in_transaction || page_manager_ == nullptr) return;
  if (database_ != nullptr) database_->PrepareCommit(session);
  page_manager_->ApplyChanges(session);
}

void TKSTTableData::CommitFor(TKSTCursorState* cursor) {
  if (cursor != nullptr)
    CommitOperation(cursor->SessionID(), cursor->InTransaction());
  else
    CommitOperation(kDatabaseSessionID, false);
}

void TKSTTableData::RollbackOperation(TKSTSessionID session, bool in_transaction) {
  if (!in_transaction && page_manager_ != nullptr) page_manager_->CancelChanges(session);
}

void TKSTTableData::DeleteTable(TKSTCursorState*, bool force) {
  TKSTTableLock lock(*this);
  if (!force && !cursors_.empty()) throw EKSTException(kErrDeleteOpenTable, {table_name_});
}

void TKSTTableData::EmptyTable(TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  field_manager_->InitAutoincCounters();
  if (index_manager_) index_manager_->EmptyAllIndexes(cursor != nullptr ? cursor->SessionID() : kDatabaseSessionID);
}

void TKSTTableData::RenameTable(std::string_view new_name, TKSTCursorState*) {
  TKSTTableLock lock(*this);
  if (!cursors_.empty()) throw EKSTException(kErrRenameOpenTable, {table_name_});
  table_name_ = new_name;
  // A restructure's new table that takes the table's place by this rename
  // takes its name into its constraints too.
  if (constraint_manager_) constraint_manager_->AdoptBuildConstraints(table_name_);
}

void TKSTTableData::OpenTable(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  cursors_.push_back(&cursor);
}

void TKSTTableData::CloseTable(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  const auto it = std::find(cursors_.begin(), cursors_.end(), &cursor);
  if (it != cursors_.end()) cursors_.erase(it);
}

void TKSTTableData::RenameField(std::string_view old_name, std::string_view new_name) {
  TKSTTableLock lock(*this);
  TKSTFieldDefs& fields = field_manager_->FieldDefs();
  TKSTFieldDef* field = fields.FindFieldDef(old_name);
  if (field == nullptr) throw EKSTException(kErrRenameFieldMissing, {old_name});
  if (fields.FindFieldDef(new_name) != nullptr) throw EKSTException(kErrRenameFieldExists, {old_name, new_name});
  field->SetName(new_name);
  if (index_manager_) index_manager_->RenameFieldInIndexes(old_name, new_name);
}

void TKSTTableData::AddIndex(const TKSTIndexDef& definition, TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  const TKSTCursorPosition position = cursor.SavePosition();
  try {
    const int32_t id = index_manager_->AddIndex(&cursor, definition);
    if (definition.IsTemporary == 0 && !cursor.TemporaryTable) {
      try {
        constraint_manager_->AddIndexConstraint(*index_manager_->IndexDefs().FindByID(id));
        // The index was filled from the records there: a key they hold
        // twice refuses it, or the table would keep a unique index (and
        // its constraint) over duplicates.
        constraint_manager_->CheckIndexConstraint(cursor.SessionID(), id);
      } catch (...) {
        constraint_manager_->DeleteIndexConstraint(id);
        index_manager_->DiscardIndex(cursor.SessionID(), id);
        throw;
      }
    }
  } catch (...) {
    cursor.RestorePosition(position);
    throw;
  }
  cursor.RestorePosition(position);
}

void TKSTTableData::DeleteIndex(int32_t index_id, TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  if (cursor != nullptr) {
    const TKSTIndexDef* definition = index_manager_->IndexDefs().FindByID(index_id);
    if (definition != nullptr && definition->IsTemporary == 0 && !cursor->TemporaryTable)
      constraint_manager_->DeleteIndexConstraint(index_id);
  }
  index_manager_->DropIndex(cursor != nullptr ? cursor->SessionID() : kDatabaseSessionID, index_id);
}

void TKSTTableData::FreeRecordBlobs(uint8_t*) {}
void TKSTTableData::FreeFieldBlob(uint8_t*, int32_t) {}

void TKSTTableData::FreeAllBlobs(uint8_t* record) {
  if (!field_manager_->CheckBlobFields()) return;
  for (const int32_t i : field_manager_->BlobFieldNos()) FreeFieldBlob(record, i);
}

int32_t TKSTTableData::GetRecordSize() const {
  if (field_manager_->FieldDefs().GetCount() == 0) throw EKSTException(kErrNoFields);
  return field_manager_->MemoryRecordSize();
}

int32_t TKSTTableData::ScratchBufferSize() const {
  // The record, its record id and the dataset layer's byte.
  return field_manager_->MemoryRecordSize() + TKSTRecordID::kEncodedLength + 1;
}

void TKSTTableData::DeleteAllIndexes(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  while (index_manager_->IndexDefs().GetCount() > 0)
    DeleteIndex(index_manager_->IndexDefs().GetItem(0)->ObjectID, &cursor);
}

void TKSTTableData::EmptyAllIndexes(TKSTSessionID session) {
  TKSTTableLock lock(*this);
  index_manager_->EmptyAllIndexes(session);
}

std::string TKSTTableData::FindOrCreateIndex(TKSTCursorState& cursor, const TKSTStringList& fields,
                                             const TKSTStringList& directions, const TKSTStringList& cases,
                                             bool& created) {
  TKSTTableLock lock(*this);
  const TKSTCursorPosition position = cursor.SavePosition();
  std::string name;
  try {
    const int32_t id = index_manager_->FindOrCreateIndex(&cursor, fields, directions, cases, created);
    const TKSTIndexDef* definition = index_manager_->IndexDefs().FindByID(id);
    if (definition == nullptr) throw EKSTException(kErrIndexByID, {id});
    name = definition->Name();
    CommitOperation(cursor.SessionID(), cursor.InTransaction());
  } catch (...) {
    cursor.RestorePosition(position);
    RollbackOperation(cursor.SessionID(), cursor.InTransaction());
    throw;
  }
  cursor.RestorePosition(position);
  return name;
}

bool TKSTTableData::HasIndexForFields(TKSTCursorState& cursor, const TKSTStringList& fields,
                                      const TKSTStringList& directions, const TKSTStringList& cases) {
  TKSTTableLock lock(*this);
  return index_manager_->HasIndexFor(fields, directions, cases, cursor.SessionID());
}

bool TKSTTableData::IsDuplicateKey(TKSTSessionID session, int32_t index_id, const TKSTRecordID&, bool is_insert,
                                   const uint8_t* old_record, const uint8_t* new_record) {
  if (record_manager_->RecordCount <= 0) return false;
  TKSTIndex* index = index_manager_->GetIndex(index_id);
  return is_insert ? !index->IsUnique(session, new_record)
                   : !index->IsUniqueOnUpdate(session, old_record, new_record);
}

void TKSTTableData::ResetRecordBitmap(TKSTRecordBitmap& bitmap, int32_t index_id) {
  bitmap.Clear();
  bitmap.ChangeStamp = ChangeCounter();
  bitmap.IndexMode = index_id != -1;
}

void TKSTTableData::RefreshRecordBitmap(TKSTCursorState& cursor) {
  TKSTRecordBitmap* bitmap = cursor.RecordBitmap.get();
  if (bitmap == nullptr) return;
  if ((bitmap->Active && bitmap->IsStale()) || (!bitmap->Active && cursor.NeedsRecordBitmap()))
    FillRecordBitmap(cursor);
}

void TKSTTableData::FillRecordBitmap(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  TKSTTableScanner* scanner = &Scanner();
  TKSTRecordBitmap& bitmap = *cursor.RecordBitmap;
  ResetRecordBitmap(bitmap, cursor.IndexID);
  bitmap.SetSize(GetRecordNoLimit(cursor.SessionID()));
  scanner->FillRecordBitmap(*this, cursor);
}

int64_t TKSTTableData::CheckedRecordNo(const TKSTRecordID& record_id) {
  const int64_t n = RecordIDToNo(record_id);
  if (n < 0 || n >= INT32_MAX)
    throw EKSTException(kErrDamagedRecordReference, {TableName(), record_id.PageNo, record_id.SlotNo});
  return n;
}

int64_t TKSTTableData::GetRecordCount(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  if (cursor.NeedsRecordBitmap()) {
    RefreshRecordBitmap(cursor);
    return cursor.RecordBitmap->GetCount();
  }
  return GetTableRecordCount(&cursor);
}

bool TKSTTableData::RecordMatchesCursor(TKSTCursorState& cursor, const uint8_t* record) {
  if (!cursor.IsFilterActive() && !cursor.IsRangeActive()) return true;
  TKSTTableScanner* scanner = &Scanner();
  return scanner->RecordMatchesCursor(*this, cursor, record);
}

void TKSTTableData::ReadRecord(TKSTSessionID session, TKSTRecordRequest& request, TKSTIndexPositionCache* cache) {
  // The current record needs no index: it is read by its RecordID.
  if (request.IndexID == -1 || request.Mode == grmCurrent)
    record_manager_->GetRecord(session, request);
  else
    index_manager_->ReadRecordByIndex(session, request, ChangeCounter(), cache);
}

uint8_t TKSTTableData::GetRecordInView(TKSTCursorState& cursor, uint8_t mode) {
  if (cursor.NeedsRecordBitmap()) {
    TKSTTableScanner* scanner = &Scanner();
    return scanner->GetRecordInView(*this, cursor, mode);
  }
  TKSTRecordRequest request(mode, cursor.IndexID, cursor.CurrentRecordID, cursor.CurrentRecord, cursor.Bof,
                            cursor.Eof);
  const bool in_index = cursor.IsIndexActive();
  if (in_index && !cursor.PositionRecord.empty() && cursor.PositionRecordID == cursor.CurrentRecordID)
    request.KeyRecord = cursor.PositionRecord.data();
  ReadRecord(cursor.SessionID(), request, &cursor.IndexPositionCache);
  switch (request.Result) {
    case grRecordRead:
      cursor.CurrentRecordID = request.RecordID;
      cursor.Bof = false;
      cursor.Eof = false;
      if (in_index) {
        cursor.PositionRecord.assign(request.RecordBuffer, request.RecordBuffer + cursor.RecordDataSize);
        cursor.PositionRecordID = request.RecordID;
      }
      break;
    case grBof:
      cursor.Bof = true;
      cursor.Eof = false;
      break;
    case grEof:
      cursor.Bof = false;
      cursor.Eof = true;
      break;
    default:
      break;
  }
  return request.Result;
}

uint8_t TKSTTableData::GetRecord(TKSTCursorState& cursor, uint8_t mode) {
  TKSTTableLock lock(*this);
  if (GetTableRecordCount(&cursor) == 0) {
    cursor.Bof = false;
    cursor.Eof = true;
    return grEof;
  }
  if (cursor.IsSortedByFieldList() && !cursor.Bof && !cursor.Eof && mode != grmCurrent) {
    KSTBlock work(ScratchBufferSize(), true);
    cursor.WorkRecord = work.data();
    struct ClearWork {
      TKSTCursorState& c;
      ~ClearWork() { c.WorkRecord = nullptr; }
    } clear{cursor};
    TKSTRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = cursor.CurrentRecordID;
    request.RecordBuffer = cursor.WorkRecord;
    record_manager_->GetRecord(cursor.SessionID(), request);
    if (request.Result == grNotFound) return grNotFound;
    return GetRecordInView(cursor, mode);
  }
  return GetRecordInView(cursor, mode);
}

bool TKSTTableData::FindWithCondition(TKSTCursorState& cursor, TKSTExpression* condition) {
  if (condition == nullptr) throw EKSTException(kErrFindNilCondition);
  TKSTTableLock lock(*this);
  TKSTTableScanner& scanner = Scanner();
  if (!SearchKeepingPosition(cursor, [&] { return scanner.FindWithCondition(*this, cursor, *condition); }))
    return false;
  cursor.Bof = cursor.Eof = false;
  GetRecord(cursor, grmCurrent);
  return true;
}

bool TKSTTableData::GotoKey(TKSTCursorState& cursor, uint8_t search_operator) {
  TKSTTableLock lock(*this);
  TKSTTableScanner& scanner = Scanner();
  if (!SearchKeepingPosition(cursor, [&] { return scanner.GotoKey(*this, cursor, search_operator); }))
    return false;
  cursor.Bof = cursor.Eof = false;
  return true;
}

void TKSTTableData::SetRecNo(TKSTCursorState& cursor, int64_t rec_no) {
  // Record numbers start at 1; a smaller one names no record and must not
  // reach the bitmaps or the record store as a position.
  if (rec_no < 1) throw EKSTException(kErrRecordNumberBelowOne, {rec_no});
  TKSTTableLock lock(*this);
  const int64_t count = GetRecordCount(cursor);
  if (count == 0) return;
  if (rec_no > count) rec_no = count;
  cursor.Bof = cursor.Eof = false;
  const bool bitmap = cursor.NeedsRecordBitmap();
  if (cursor.IsIndexActive() && bitmap) {
    TKSTTableScanner* scanner = &Scanner();
    cursor.CurrentRecordID =
        scanner->RecordAtIndexPosition(*this, cursor, cursor.RecordBitmap->GetPositionAt(rec_no));
  } else if (cursor.IsIndexActive()) {
    index_manager_->GetIndex(cursor.IndexID)->GotoRecNo(cursor.SessionID(), cursor.CurrentRecordID, rec_no);
  } else if (bitmap) {
    cursor.CurrentRecordID = cursor.RecordBitmap->GetRecordID(rec_no);
  } else {
    SetPhysicalRecNo(cursor, rec_no);
  }
}

int64_t TKSTTableData::GetRecNo(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  if (cursor.Bof || cursor.Eof || GetRecordCount(cursor) == 0) return -1;
  const bool bitmap = cursor.NeedsRecordBitmap();
  if (bitmap) RefreshRecordBitmap(cursor);
  if (cursor.IsIndexActive()) {
    KSTBlock buffer(ScratchBufferSize(), true);
    TKSTRecordRequest request;
    request.Mode = grmCurrent;
    request.RecordID = cursor.CurrentRecordID;
    request.RecordBuffer = buffer.data();
    record_manager_->GetRecord(cursor.SessionID(), request);
    if (request.Result != grRecordRead) return -1;
    if (bitmap) {
      TKSTTableScanner* scanner = &Scanner();
      return cursor.RecordBitmap->GetRecNoAtPosition(scanner->IndexPositionOf(*this, cursor, buffer.data()));
    }
    return index_manager_->GetIndex(cursor.IndexID)->GetRecNo(cursor.SessionID(), cursor.CurrentRecordID,
                                                              buffer.data());
  }
  if (bitmap) return cursor.RecordBitmap->GetRecNo(cursor.CurrentRecordID);
  return GetPhysicalRecNo(cursor);
}

int64_t TKSTTableData::GetLastAutoinc(TKSTSessionState*, int32_t) { return 0; }

std::vector<int64_t> TKSTTableData::AutoincCounters(TKSTCursorState&) {
  TKSTTableLock lock(*this);
  return field_manager_ ? field_manager_->Counters() : std::vector<int64_t>{};
}

void TKSTTableData::ContinueAutoincCounters(TKSTCursorState&, const std::vector<int64_t>& counters) {
  TKSTTableLock lock(*this);
  if (field_manager_) field_manager_->ContinueAutoincCountersFrom(counters);
}

void TKSTTableData::AfterSessionCommit(TKSTSessionID) {}
void TKSTTableData::BeforeSessionCommit(TKSTSessionID) {}

void TKSTTableData::AfterSessionRollback(TKSTSessionID session) {
  if (!index_manager_) return;
  for (TKSTCursorState* c : std::vector<TKSTCursorState*>(cursors_))
    if (c->SessionID() == session) index_manager_->RebuildStaleTemporaryIndexes(c);
}

void TKSTTableData::UpdateBitmapFor(TKSTCursorState& cursor) {
  TKSTRecordBitmap* bitmap = cursor.RecordBitmap.get();
  if (bitmap == nullptr || !bitmap->Active) return;
  if (RecordMatchesCursor(cursor, cursor.CurrentRecord))
    bitmap->IncludeRecord(cursor.CurrentRecordID);
  else
    bitmap->ExcludeRecord(cursor.CurrentRecordID);
}

bool TKSTTableData::InsertRecordFrame(TKSTCursorState& cursor) {
  if (!record_manager_->InsertRecord(cursor.SessionID(), cursor.CurrentRecord, cursor.CurrentRecordID))
    return false;
  // The indexes first: the view check below runs the cursor's filter, which
  // may raise, and a stored record must never be missing from an index. A
  // bitmap left without the record is stale by the change counter anyway.
  try {
    index_manager_->InsertIntoAllIndexes(&cursor);
  } catch (...) {
    // The indexes took their keys out again; the record goes too, so that
    // the failed insert leaves nothing behind (an append-only store cannot
    // give it back and keeps it).
    try {
      record_manager_->DeleteRecord(cursor.SessionID(), cursor.CurrentRecordID);
    } catch (...) {
      // The index failure is the one to report.
    }
    throw;
  }
  UpdateBitmapFor(cursor);
  cursor.Bof = cursor.Eof = false;
  return true;
}

bool TKSTTableData::UpdateRecordFrame(TKSTCursorState& cursor, const uint8_t* stored) {
  // The stored record, kept so that its keys can be put back when the write
  // fails after they were removed.
  ScratchRecord old_record(*this);
  bool had_old = true;
  if (stored != nullptr)
    std::memcpy(old_record.data(), stored, static_cast<size_t>(ScratchBufferSize()));
  else
    had_old = ReadStoredRecord(cursor, old_record.data());

  // The add phase puts in the current buffer's keys where they differ from
  // the original buffer's; undoing the remove phase runs it the other way
  // round: the stored record as the current one, the failed image as the
  // original, so each index that lost the old key gets it back.
  auto put_old_keys_back = [&] {
    if (!had_old) return;
    uint8_t* const failed = cursor.CurrentRecord;
    BufferSwap swap(cursor, old_record.data());
    struct RestoreOriginal {
      TKSTCursorState& c;
      uint8_t* saved;
      ~RestoreOriginal() { c.OriginalRecord = saved; }
    } restore{cursor, cursor.OriginalRecord};
    cursor.OriginalRecord = failed;
    index_manager_->UpdateAllIndexes(&cursor, false);
  };
  index_manager_->UpdateAllIndexes(&cursor, true);
  bool written = false;
  try {
    written = record_manager_->UpdateRecord(cursor.SessionID(), cursor.CurrentRecord, cursor.CurrentRecordID);
  } catch (...) {
    put_old_keys_back();
    throw;
  }
  if (!written) {
    put_old_keys_back();
    return false;
  }
  index_manager_->UpdateAllIndexes(&cursor, false);
  UpdateBitmapFor(cursor);
  return true;
}

bool TKSTTableData::ReadStoredRecord(TKSTCursorState& cursor, uint8_t* into) {
  TKSTRecordRequest request;
  request.Mode = grmCurrent;
  request.RecordID = cursor.CurrentRecordID;
  request.RecordBuffer = into;
  record_manager_->GetRecord(cursor.SessionID(), request);
  return request.Result == grRecordRead;
}

// Plain storage order is the record manager's own: its next (else prior)
// record is asked for directly, without the view's frame around each read,
// which the caller's own frame already stands for.
static bool WalksStorageOrder(const TKSTCursorState& cursor) {
  return cursor.IndexID == -1 && !cursor.NeedsRecordBitmap();
}

bool TKSTTableData::ReadStoredForDelete(TKSTCursorState& cursor, StoredForDelete& stored) {
  // A cursor before the first or after the last record starts its
  // neighbour's search from there: the frame asks for it on its own.
  if (!WalksStorageOrder(cursor) || cursor.Bof || cursor.Eof) {
    stored.neighbour_known = false;
    return ReadStoredRecord(cursor, stored.record);
  }
  stored.neighbour_known = true;
  return record_manager_->GetRecordAndNeighbour(cursor.SessionID(), cursor.CurrentRecordID, stored.record,
                                                stored.neighbour);
}

bool TKSTTableData::DeleteRecordFrame(TKSTCursorState& cursor, const std::function<void()>& before_remove,
                                      const StoredForDelete* stored) {
  // What the read kept for the record's removal is given back with the
  // frame, whatever happens in it: the commit or rollback after it refuses
  // held pages.
  const TKSTKeptPageRelease kept_page_release(*record_manager_);
  // Nothing of the record goes (keys, BLOBs) unless its slot holds it. The
  // one read serves the index keys too.
  std::optional<ScratchRecord> own;
  StoredForDelete own_stored;
  if (stored == nullptr) {
    own.emplace(*this);
    own_stored.record = own->data();
    if (!ReadStoredForDelete(cursor, own_stored)) return false;
    stored = &own_stored;
  }
  // Find where the cursor stands afterwards: the next record of its view,
  // else the previous one, else none.
  bool has_neighbour = false;
  TKSTRecordID neighbour;
  if (stored->neighbour_known) {
    has_neighbour = stored->neighbour.has_value();
    if (has_neighbour) neighbour = *stored->neighbour;
  } else if (WalksStorageOrder(cursor)) {
    ScratchRecord scratch(*this);
    for (const uint8_t mode : {grmNext, grmPrior}) {
      TKSTRecordRequest request(mode, -1, cursor.CurrentRecordID, scratch.data(), cursor.Bof, cursor.Eof);
      record_manager_->GetRecord(cursor.SessionID(), request);
      if (request.Result == grRecordRead) {
        has_neighbour = true;
        neighbour = request.RecordID;
        break;
      }
    }
  } else {
    ScratchRecord scratch(*this);
    const TKSTCursorPosition position = cursor.SavePosition();
    BufferSwap swap(cursor, scratch.data());
    try {
      if (GetRecord(cursor, grmNext) == grRecordRead) {
        has_neighbour = true;
        neighbour = cursor.CurrentRecordID;
      } else {
        cursor.RestorePosition(position);
        if (GetRecord(cursor, grmPrior) == grRecordRead) {
          has_neighbour = true;
          neighbour = cursor.CurrentRecordID;
        }
      }
    } catch (...) {
      cursor.RestorePosition(position);
      throw;
    }
    cursor.RestorePosition(position);
  }
  if (before_remove) before_remove();
  index_manager_->DeleteFromAllIndexes(&cursor, stored->record);
  const int32_t noted = record_manager_->ChangeCounter;
  if (!record_manager_->DeleteRecord(cursor.SessionID(), cursor.CurrentRecordID)) return false;
  if (TKSTRecordBitmap* bitmap = cursor.RecordBitmap.get(); bitmap != nullptr && bitmap->Active) {
    bitmap->ExcludeRecord(cursor.CurrentRecordID);
    // The cursor's own delete keeps its bitmap valid: the record just left
    // it. A field-list order is rebuilt instead.
    if (bitmap->Active && bitmap->ChangeStamp == noted && !cursor.IsSortedByFieldList())
      bitmap->ChangeStamp = record_manager_->ChangeCounter;
  }
  if (has_neighbour) {
    cursor.CurrentRecordID = neighbour;
    cursor.Bof = cursor.Eof = false;
  } else {
    cursor.Bof = true;
    cursor.Eof = false;
  }
  return true;
}

}  // namespace kst
