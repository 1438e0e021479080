#include "engine/local/LocalCursor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/core/BufferBits.h"
#include "engine/core/AtExit.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/Expression.h"
#include "engine/local/EngineError.h"
#include "engine/local/LocalErrors.h"
#include "engine/local/LocalSession.h"
#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/disk/LockRetryWaits.h"
#include "platform/rtl/Collation.h"
#include "platform/sys/CriticalSection.h"

namespace kst {

namespace {

void FreeExpression(TKSTExpression* expression) { delete expression; }

TKSTExpressionPtr NewExpression() { return TKSTExpressionPtr(new TKSTExpression, {&FreeExpression}); }

// Points a cursor's CurrentRecord at another buffer for a scope.
class RecordSwap {
 public:
  RecordSwap(TKSTCursorState& cursor, uint8_t* buffer) : cursor_(cursor), saved_(cursor.CurrentRecord) {
    cursor_.CurrentRecord = buffer;
  }
  ~RecordSwap() { cursor_.CurrentRecord = saved_; }
  RecordSwap(const RecordSwap&) = delete;
  RecordSwap& operator=(const RecordSwap&) = delete;

 private:
  TKSTCursorState& cursor_;
  uint8_t* saved_;
};

// Copies a whole stream's plain bytes from its start.
std::string ReadWhole(platform::TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

}  // namespace

// Holds the database object's critical section through the table for a scope.
class TKSTLocalCursor::LockScope {
 public:
  explicit LockScope(TKSTLocalCursor& cursor) : cursor_(cursor) { cursor_.Lock(); }
  ~LockScope() { cursor_.Unlock(); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  TKSTLocalCursor& cursor_;
};

TKSTLocalCursor::TKSTLocalCursor() = default;

TKSTLocalCursor::~TKSTLocalCursor() {
  try {
    CloseTable();
  } catch (const std::exception&) {
    // A destructor cannot report it; the table object has let the cursor go.
  }
}

// ---------------------------------------------------------------- helpers

TKSTDatabaseData& TKSTLocalCursor::FetchDatabaseData() {
  if (auto* local = dynamic_cast<TKSTLocalSession*>(Session); local != nullptr && local->DatabaseData != nullptr)
    DatabaseData = local->DatabaseData;
  if (DatabaseData == nullptr) throw EKSTException(kErrCursorNoDatabase, {TableName});
  return *DatabaseData;
}

bool TKSTLocalCursor::IsDiskDatabase() const { return dynamic_cast<TKSTDiskDatabaseData*>(DatabaseData) != nullptr; }

bool TKSTLocalCursor::MultiUserDisk() const {
  return disk_table_ != nullptr && Session != nullptr && Session->MultiUser;
}

bool TKSTLocalCursor::WaitOutsideLock(TKSTLockRetryWaits& waits) {
  platform::CriticalSectionFullUnguard outside(TableData->Database()->CriticalSection());
  return waits.Next();
}

void TKSTLocalCursor::ReleaseEditLocks() {
  if (disk_table_ == nullptr) {
    held_record_lock_ = false;
    held_edit_lock_ = -1;
    return;
  }
  const TKSTSessionID session = SessionID();
  if (held_record_lock_) {
    held_record_lock_ = false;
    disk_table_->UnlockRecord(session, held_record_id_);
  }
  const int32_t edit_lock = held_edit_lock_;
  held_edit_lock_ = -1;
  // A write-intent lock taken inside a transaction is the transaction's: it
  // goes when the transaction ends.
  if (edit_lock == kLockEdit) disk_table_->UnlockTable(session, kLockEdit);
}

void TKSTLocalCursor::RefreshDefinitions() {
  IndexDefs.Assign(TableData->IndexManager()->IndexDefs());
  ConstraintDefs.Assign(TableData->ConstraintManager()->ConstraintDefs());
}

bool TKSTLocalCursor::ReadStoredRecord(uint8_t* into) {
  const TKSTCursorPosition position = SavePosition();
  RecordSwap swap(*this, into);
  AtExit restore([&] { RestorePosition(position); });
  Bof = Eof = false;
  return TableData->GetRecord(*this, grmCurrent) == grRecordRead;
}

bool TKSTLocalCursor::SameRecord(const uint8_t* a, const uint8_t* b) const {
  // Bytes after a text's terminator are not part of its value: a buffer
  // that holds old bytes there is still the stored record.
  const auto size = static_cast<size_t>(RecordBufferSize);
  compare_left_.resize(size);
  compare_right_.resize(size);
  std::memcpy(compare_left_.data(), a, size);
  std::memcpy(compare_right_.data(), b, size);
  ClearUnusedStringBytes(compare_left_.data());
  ClearUnusedStringBytes(compare_right_.data());
  // Equal references may still name different values (a BLOB rewritten
  // since the buffer was read can land where the old one stood).
  return TableData->FieldManager()->CompareRecords(compare_left_.data(), compare_right_.data()) &&
         TableData->SameBlobValues(a, b);
}

bool TKSTLocalCursor::SameIdentity(const uint8_t* a, const uint8_t* b) const {
  const auto size = static_cast<size_t>(RecordBufferSize);
  compare_left_.assign(a, a + size);
  compare_right_.assign(b, b + size);
  ClearUnusedStringBytes(compare_left_.data());
  ClearUnusedStringBytes(compare_right_.data());
  const TKSTFieldDefs& fields = TableData->FieldManager()->FieldDefs();
  const auto same_field = [&](int32_t i) {
    const TKSTFieldDef& f = *fields.GetFieldDef(i);
    const bool null = GetBufferBit(i, compare_left_.data());
    if (null != GetBufferBit(i, compare_right_.data())) return false;
    return null || std::memcmp(compare_left_.data() + f.MemoryOffset, compare_right_.data() + f.MemoryOffset,
                               static_cast<size_t>(f.StoredFieldSize)) == 0;
  };
  const TKSTIndexDefs& indexes = TableData->IndexManager()->IndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TKSTIndexDef& index = *indexes.GetItem(i);
    if ((index.IsUnique == 0 && index.IsPrimary == 0) || index.IsTemporary != 0) continue;
    std::vector<int32_t> key_fields;
    for (int32_t c = 0; c < index.GetColumnCount(); ++c) {
      const int32_t n = fields.IndexOfName(index.GetColumn(c).ColumnFieldName());
      if (n < 0) break;
      key_fields.push_back(n);
    }
    if (key_fields.empty() || static_cast<int32_t>(key_fields.size()) != index.GetColumnCount()) continue;
    // Another key is another record, unless the record there still holds
    // the very BLOB values the first one held: another process changed the
    // key of the record in place. (A record that took the place of a
    // deleted one stores values of its own.)
    return std::all_of(key_fields.begin(), key_fields.end(), same_field) || TableData->KeepsBlobValues(a, b);
  }
  // Without a unique key every field may change under an update: the
  // record's place is all that names it.
  return true;
}

// ---------------------------------------------------------------- table level

void TKSTLocalCursor::CreateTable(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                                  const TKSTConstraintDefs& constraints) {
  TKSTDatabaseData& database = FetchDatabaseData();
  TKSTDatabaseLock lock(database);
  CloseTable();
  if (database.TableExists(TableName)) DeleteTable();
  AtExit close([&] { CloseTable(); });
  TableData = database.GetTableData(*this);
  if (TableData == nullptr) throw EKSTException(kErrCreateTableNil);
  disk_table_ = dynamic_cast<TKSTDiskTableData*>(TableData);
  try {
    TableData->CreateTable(*this, fields, indexes, constraints);
  } catch (...) {
    // A memory or temporary table is its object: one whose creation failed
    // must not stay listed in its database.
    if (disk_table_ == nullptr) {
      TKSTTableData* failed = TableData;
      TableData = nullptr;
      database.FreeTable(failed);
    }
    throw;
  }
}

void TKSTLocalCursor::ReleaseSessionsKeptCursors() {
  // A cursor the session keeps open would make the table look in use by
  // someone else.
  if (Session != nullptr) Session->ReleaseKeptCursors();
}

void TKSTLocalCursor::DeleteTable() {
  ReleaseSessionsKeptCursors();
  TKSTDatabaseData& database = FetchDatabaseData();
  TKSTDatabaseLock lock(database);
  CloseTable();
  if (!database.TableExists(TableName)) throw EKSTException(kErrCursorDeleteTableMissing, {TableName});
  AtExit close([&] { CloseTable(); });
  TableData = database.GetTableData(*this);
  if (TableData == nullptr) throw EKSTException(kErrDeleteTableNil, {TableName});
  disk_table_ = dynamic_cast<TKSTDiskTableData*>(TableData);
  // The session forgets the last autoinc values of the table's fields. A
  // disk table object that no cursor has open has not read its definitions.
  const bool read_definitions = TableData->FieldManager() == nullptr;
  if (read_definitions) TableData->OpenTable(*this);
  std::vector<int32_t> field_ids;
  {
    AtExit close_again([&] {
      if (read_definitions) TableData->CloseTable(*this);
    });
    const TKSTFieldDefs& defs = TableData->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) field_ids.push_back(defs.GetFieldDef(i)->ObjectID);
  }
  if (Session != nullptr)
    for (const int32_t id : field_ids) Session->DeleteNamedObject(id);
  TKSTTableData* table = TableData;
  // The memory and temporary engines free the object with the table.
  if (disk_table_ == nullptr) {
    TableData = nullptr;
    disk_table_ = nullptr;
  }
  table->DeleteTable(this, false);
}

bool TKSTLocalCursor::DeleteTableWhenUnused() {
  TKSTDatabaseData& database = FetchDatabaseData();
  TKSTDatabaseLock lock(database);
  CloseTable();
  if (!database.TableExists(TableName)) throw EKSTException(kErrCursorDeleteTableMissing, {TableName});
  if (TKSTTableData* open = database.FindTableData(*this); open != nullptr && !open->Cursors().empty()) {
    open->DropWhenUnused = true;
    return false;
  }
  DeleteTable();
  return true;
}

void TKSTLocalCursor::EmptyTable() {
  ReleaseSessionsKeptCursors();
  TKSTDatabaseData& database = FetchDatabaseData();
  TKSTDatabaseLock lock(database);
  CloseTable();
  if (!database.TableExists(TableName)) throw EKSTException(kErrEmptyTableMissing, {TableName});
  AtExit close([&] { CloseTable(); });
  TableData = database.GetTableData(*this);
  if (TableData == nullptr) throw EKSTException(kErrEmptyTableNil, {TableName});
  disk_table_ = dynamic_cast<TKSTDiskTableData*>(TableData);
  TableData->EmptyTable(this);
}

void TKSTLocalCursor::RenameTable(std::string_view new_name) {
  ReleaseSessionsKeptCursors();
  TKSTDatabaseData& database = FetchDatabaseData();
  TKSTDatabaseLock lock(database);
  CloseTable();
  if (!database.TableExists(TableName)) throw EKSTException(kErrCursorRenameTableMissing, {TableName});
  if (new_name == TableName) throw EKSTException(kErrRenameTableItself, {TableName});
  // A change of letter case alone renames the table into its own entry.
  if (!platform::AnsiSameText(new_name, TableName) && database.TableExists(new_name))
    throw EKSTException(kErrCursorRenameTableExists, {new_name});
  {
    AtExit close([&] { CloseTable(); });
    TableData = database.GetTableData(*this);
    if (TableData == nullptr) throw EKSTException(kErrRenameTableNil, {TableName});
    disk_table_ = dynamic_cast<TKSTDiskTableData*>(TableData);
    TableData->RenameTable(new_name, this);
  }
  TableName = std::string(new_name);
}

void TKSTLocalCursor::RenameField(std::string_view old_name, std::string_view new_name) {
  if (TableOpened) {
    LockScope lock(*this);
    TableData->RenameField(old_name, new_name);
    InitFieldDefs();
    return;
  }
  TKSTDatabaseData& database = FetchDatabaseData();
  TKSTDatabaseLock lock(database);
  // Nobody else may have the table open while its definitions change.
  const bool was_exclusive = Exclusive;
  Exclusive = true;
  AtExit restore([&] {
    CloseTable();
    Exclusive = was_exclusive;
  });
  OpenTable({}, {}, {});
  TableData->RenameField(old_name, new_name);
}

// ---------------------------------------------------------------- open, close

void TKSTLocalCursor::InitFieldDefs() {
  LockScope lock(*this);
  LayoutFields(TableData->FieldManager()->FieldDefs());
  ConstraintDefs.Assign(TableData->ConstraintManager()->ConstraintDefs());
}

void TKSTLocalCursor::OpenTable(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                                const TKSTConstraintDefs& constraints) {
  if (TableOpened) return;
  if (Exclusive) ReleaseSessionsKeptCursors();
  TKSTDatabaseData& database = FetchDatabaseData();
  TKSTDatabaseLock lock(database);
  TKSTTableData* table = database.FindTableData(*this);
  if (table == nullptr) {
    if (!IsDiskDatabase() && !DesignMode) throw EKSTException(kErrOpenTableMissing, {TableName});
    table = database.CreateTableData(*this);
    if (!IsDiskDatabase()) {
      try {
        table->CreateTable(*this, fields, indexes, constraints);
      } catch (...) {
        database.FreeTable(table);
        throw;
      }
    }
  }
  OpenOn(table);
}

void TKSTLocalCursor::Attach(TKSTTableData* table) {
  if (TableOpened) return;
  DatabaseData = table->Database();
  TKSTDatabaseLock lock(*DatabaseData);
  OpenOn(table);
  InitFieldDefs();
}

void TKSTLocalCursor::OpenOn(TKSTTableData* table) {
  TableData = table;
  disk_table_ = dynamic_cast<TKSTDiskTableData*>(table);
  try {
    TableData->OpenTable(*this);
  } catch (...) {
    // A disk table object made for this open goes again.
    if (disk_table_ != nullptr) disk_table_->FreeIfUnused();
    TableData = nullptr;
    disk_table_ = nullptr;
    throw;
  }
  Bof = true;
  Eof = false;
  IndexDefs.Assign(TableData->IndexManager()->IndexDefs());
  OpenBlobs.clear();
  RecordBitmap = std::make_unique<TKSTRecordBitmap>(TableData);
  TableOpened = true;
}

void TKSTLocalCursor::CloseTable() {
  if (!LeaveTable()) return;
  try {
    DeleteTable();
  } catch (const platform::Exception&) {
    // The deletion was asked for by an operation that has long returned
    // (DeleteTableWhenUnused); this close is not the place to fail for it.
    // The table stays, as it would have without the deferral (another
    // process has it open, typically).
  }
}

bool TKSTLocalCursor::LeaveTable() {
  if (TableData == nullptr) {
    TableOpened = false;
    return false;
  }
  TKSTDatabaseData* database = TableData->Database();
  TKSTDatabaseLock lock(*database);
  // Whatever fails below, the cursor ends closed and owns nothing.
  AtExit forget([&] {
    TableData = nullptr;
    disk_table_ = nullptr;
    TableOpened = false;
    held_edit_lock_ = -1;
    held_record_lock_ = false;
    edit_copy_.clear();
    RecordBitmap.reset();
    FilterExpression.reset();
    if (!KeepVisibleFields) VisibleFieldDefs.Clear();
    PhysicalFieldDefs.Clear();
    IndexDefs.Clear();
    ConstraintDefs.Clear();
  });
  if (TableOpened) {
    // Streams still open go first: a writable one stores into the record
    // buffer, which may belong to the caller no longer.
    AtExit drop_streams([&] { OpenBlobs.clear(); });
    CloseBlobs(false);
  }
  AtExit free_disk_object([&] {
    // The disk table object goes with its last cursor.
    if (disk_table_ != nullptr) disk_table_->FreeIfUnused();
  });
  bool drop = false;
  if (TableOpened) {
    ReleaseEditLocks();
    TableData->CloseTable(*this);
    drop = TableData->DropWhenUnused && TableData->Cursors().empty();
    if (DesignMode && (InMemory || TemporaryTable) && disk_table_ == nullptr) {
      TKSTTableData* table = TableData;
      TableData = nullptr;
      table->DeleteTable(this, true);
      drop = false;
    }
  }
  return drop;
}

// ---------------------------------------------------------------- locks

void TKSTLocalCursor::Lock() {
  if (TableData == nullptr) throw EKSTException(kErrLockNoTable);
  TableData->Lock();
}

void TKSTLocalCursor::Unlock() {
  if (TableData == nullptr) throw EKSTException(kErrUnlockNoTable);
  TableData->Unlock();
}

bool TKSTLocalCursor::LockTable(uint8_t lock_type, int32_t tries, int32_t sleep_base, bool flag) {
  if (TableData == nullptr) throw EKSTException(kErrLockTableNoTable);
  if (disk_table_ == nullptr) return true;
  return disk_table_->LockTable(SessionID(), lock_type, flag, sleep_base, tries);
}

bool TKSTLocalCursor::UnlockTable(uint8_t lock_type, bool) {
  if (TableData == nullptr) throw EKSTException(kErrUnlockTableNoTable);
  if (disk_table_ == nullptr) return true;
  return disk_table_->UnlockTable(SessionID(), lock_type);
}

// ---------------------------------------------------------------- indexes

TKSTIndexDefs& TKSTLocalCursor::GetIndexDefs() {
  if (TableData != nullptr) {
    LockScope lock(*this);
    IndexDefs.Assign(TableData->IndexManager()->IndexDefs());
  }
  return IndexDefs;
}

void TKSTLocalCursor::AddIndex(const TKSTIndexDef& index) {
  LockScope lock(*this);
  if (IndexDefs.FindByName(index.Name()) != nullptr) throw EKSTException(kErrAddIndexExists, {index.Name()});
  TableData->AddIndex(index, *this);
  RefreshDefinitions();
}

void TKSTLocalCursor::DeleteIndex(std::string_view name) {
  LockScope lock(*this);
  const TKSTIndexDef* index = IndexDefs.FindByName(name);
  if (index == nullptr) throw EKSTException(kErrDeleteIndexMissing, {name});
  TableData->DeleteIndex(index->ObjectID, this);
  RefreshDefinitions();
}

void TKSTLocalCursor::DeleteAllIndexes() {
  LockScope lock(*this);
  TableData->DeleteAllIndexes(*this);
  RefreshDefinitions();
}

namespace {

// The list with each name of a visible field that is no physical field
// replaced by its physical field's name.
TKSTStringList PhysicalNames(const TKSTCursor& cursor, const TKSTStringList& names) {
  TKSTStringList result = names;
  for (std::string& name : result) {
    if (cursor.PhysicalFieldDefs.FindFieldDef(name) != nullptr) continue;
    const TKSTFieldDef* visible = cursor.VisibleFieldDefs.FindFieldDef(name);
    if (visible == nullptr) continue;
    const TKSTFieldDef* physical = cursor.PhysicalFieldDefs.GetFieldDef(visible->FieldNo);
    if (physical != nullptr) name = physical->Name();
  }
  return result;
}

}  // namespace

void TKSTLocalCursor::CreateTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                                           const TKSTStringList& case_options, bool& created,
                                           std::string& index_name) {
  LockScope lock(*this);
  index_name = TableData->FindOrCreateIndex(*this, PhysicalNames(*this, field_names), directions, case_options,
                                            created);
  IndexDefs.Assign(TableData->IndexManager()->IndexDefs());
}

bool TKSTLocalCursor::FindTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                                         const TKSTStringList& case_options) {
  LockScope lock(*this);
  return TableData->HasIndexForFields(*this, PhysicalNames(*this, field_names), directions, case_options);
}

void TKSTLocalCursor::SetSortOrder(const TKSTStringList& field_names, const TKSTStringList& directions,
                                   const TKSTStringList& case_options) {
  LockScope lock(*this);
  if (field_names.empty()) {
    SetIndexByName("");
    SortFieldCount = 0;
    InvalidateRecordBitmap();
    return;
  }
  bool created = false;
  std::string name;
  CreateTemporaryIndex(field_names, directions, case_options, created, name);
  SetIndexByName(name);
  SortFieldCount = static_cast<int32_t>(field_names.size());
  InvalidateRecordBitmap();
}

// ---------------------------------------------------------------- records

void TKSTLocalCursor::InitRecord(uint8_t* buffer, bool apply_defaults) {
  const int32_t null_bytes = PhysicalFieldDefs.NullFlagBytes();
  std::memset(buffer, 0xFF, static_cast<size_t>(null_bytes));
  if (RecordDataSize > null_bytes) std::memset(buffer + null_bytes, 0, static_cast<size_t>(RecordDataSize - null_bytes));
  if (apply_defaults && !TemporaryTable && TableData != nullptr) {
    LockScope lock(*this);
    TableData->FieldManager()->ApplyDefaults(Session, buffer);
  }
}

void TKSTLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer != nullptr && TableData != nullptr) FreeRecordBlobs(buffer);
  TKSTCursor::FreeRecordBuffer(buffer);
}

int64_t TKSTLocalCursor::GetRecordCount() {
  LockScope lock(*this);
  return TableData->GetRecordCount(*this);
}

void TKSTLocalCursor::NoteRecordID() { CurrentRecordID.EncodeTo(CurrentRecord + RecordDataSize); }

uint8_t TKSTLocalCursor::GetRecord(uint8_t get_mode) {
  LockScope lock(*this);
  const uint8_t result = TableData->GetRecord(*this, get_mode);
  if (result == grRecordRead) NoteRecordID();
  return result;
}

void TKSTLocalCursor::SetRecNo(int64_t rec_no) {
  LockScope lock(*this);
  TableData->SetRecNo(*this, rec_no);
}

int64_t TKSTLocalCursor::GetRecNo() {
  LockScope lock(*this);
  return TableData->GetRecNo(*this);
}

void TKSTLocalCursor::First() {
  Bof = true;
  Eof = false;
}

void TKSTLocalCursor::Last() {
  Bof = false;
  Eof = true;
}

void TKSTLocalCursor::InsertRecord() {}

void TKSTLocalCursor::EditRecord() {
  LockScope lock(*this);
  ResultCode = rcOK;
  if (TemporaryTable) {
    ResultCode = rcUpdateTemporary;
    return;
  }
  if (!TakeEditLocks()) return;
  // The caller's buffer must still be the stored record: a change made
  // since it was read would be overwritten by the post.
  try {
    stored_scratch_.assign(static_cast<size_t>(RecordBufferSize), 0);
    if (!ReadStoredRecord(stored_scratch_.data()))
      ResultCode = rcUpdateDeletedByOther;
    else if (!SameRecord(stored_scratch_.data(), CurrentRecord))
      ResultCode = rcUpdateChangedByOther;
  } catch (...) {
    ReleaseEditLocks();
    throw;
  }
  if (ResultCode != rcOK) {
    ReleaseEditLocks();
    return;
  }
  edit_copy_.assign(CurrentRecord, CurrentRecord + RecordBufferSize);
}

bool TKSTLocalCursor::TakeEditLocks() {
  if (!MultiUserDisk()) return true;
  const TKSTSessionID session = SessionID();
  const TKSTLockType type = InTransaction() ? kLockWriteIntent : kLockEdit;
  if (!disk_table_->LockTable(session, type, true, kEditLockWait, kEditLockTries)) {
    ResultCode = rcTableLocked;
    return false;
  }
  held_edit_lock_ = type;
  if (!disk_table_->LockRecord(session, CurrentRecordID, kRecordLockWait, kRecordLockTries)) {
    ReleaseEditLocks();
    ResultCode = rcRecordLocked;
    return false;
  }
  held_record_lock_ = true;
  held_record_id_ = CurrentRecordID;
  return true;
}

bool TKSTLocalCursor::ReadRecordAt(const TKSTRecordID& id) {
  RestorePosition({false, false, id});
  if (TableData->GetRecord(*this, grmCurrent) != grRecordRead) return false;
  NoteRecordID();
  return true;
}

bool TKSTLocalCursor::EditRecordAt(const TKSTRecordID& id) {
  LockScope lock(*this);
  ResultCode = rcOK;
  if (TemporaryTable) {
    ResultCode = rcUpdateTemporary;
    return true;
  }
  CurrentRecordID = id;
  if (!TakeEditLocks()) return true;
  // Read under the edit's locks and inside the database object's critical
  // section: no other session can change the record between this read and
  // the edit's start, so the buffer is the stored record by construction.
  bool found = false;
  try {
    found = ReadRecordAt(id);
  } catch (...) {
    ReleaseEditLocks();
    throw;
  }
  if (!found) {
    ReleaseEditLocks();
    return false;
  }
  edit_copy_.assign(CurrentRecord, CurrentRecord + RecordBufferSize);
  return true;
}

void TKSTLocalCursor::CancelRecord(bool) {
  LockScope lock(*this);
  ResultCode = rcOK;
  AtExit release([&] {
    edit_copy_.clear();
    ReleaseEditLocks();
  });
  CloseBlobs(true);
  // The BLOB values the edit or insert made for the buffer go with it.
  TableData->FreeRecordBlobs(CurrentRecord);
}

void TKSTLocalCursor::PostRecord(bool is_insert) {
  LockScope lock(*this);
  ResultCode = rcOK;
  ResultMessage.clear();
  const bool multi_user = MultiUserDisk();
  const TKSTSessionID session = SessionID();
  const TKSTLockType type = InTransaction() ? kLockWriteIntent : kLockWrite;
  if (multi_user) {
    TKSTLockRetryWaits waits(kPostLockPasses, kPostLockWait);
    while (!disk_table_->LockTable(session, type, true, 0, 1)) {
      if (!WaitOutsideLock(waits)) {
        ResultCode = rcTableLocked;
        return;
      }
    }
  }
  AtExit unlock([&] {
    if (!multi_user) return;
    // After a constraint violation the edit goes on, with its locks.
    if (!is_insert && ResultCode != rcConstraintViolated) ReleaseEditLocks();
    if (type == kLockWrite) disk_table_->UnlockTable(session, kLockWrite);
  });
  PostBody(is_insert);
  if (ResultCode != rcConstraintViolated && ResultCode != rcTableLocked) edit_copy_.clear();
}

void TKSTLocalCursor::PostBody(bool is_insert) {
  const TKSTSessionID session = SessionID();
  // Without the caller's copy of the record as it was read, the copy taken
  // when the edit began stands in (constraints and the indexes read it).
  uint8_t* const callers_original = OriginalRecord;
  if (OriginalRecord == nullptr && !is_insert && !edit_copy_.empty()) OriginalRecord = edit_copy_.data();
  AtExit restore_original([&] { OriginalRecord = callers_original; });
  if (!is_insert && OriginalRecord == nullptr) {
    // Nothing says what the record was when the edit began.
    ResultCode = rcUpdateFailed;
    return;
  }
  try {
    if (is_insert) {
      // Another process may have taken autoinc values since this one last
      // looked; the write lock keeps them from moving now.
      if (MultiUserDisk()) disk_table_->LoadMostUpdated(session);
      TableData->FieldManager()->ApplyAutoincs(Session, CurrentRecord);
    }
    if (!TemporaryTable)
      TableData->ConstraintManager()->CheckConstraints(session, CurrentRecord, true, CurrentRecordID, is_insert,
                                                       OriginalRecord, CurrentBlobReader());
  } catch (const platform::Exception& e) {
    ResultCode = rcConstraintViolated;
    ResultMessage = e.what();
    return;
  }
  CloseBlobs(true);
  if (is_insert) {
    ResultCode = TableData->InsertRecord(*this) ? rcOK : rcInsertFailed;
    CurrentRecordID.EncodeTo(CurrentRecord + RecordDataSize);
    CurrentRecord[RecordDataSize + TKSTRecordID::kEncodedLength] = kInsertedFlag;
    return;
  }
  CurrentRecordID = TKSTRecordID::DecodeFrom(CurrentRecord + RecordDataSize);
  stored_scratch_.assign(static_cast<size_t>(RecordBufferSize), 0);
  if (!ReadStoredRecord(stored_scratch_.data())) {
    ResultCode = rcUpdateDeletedByOther;
    return;
  }
  if (!SameRecord(stored_scratch_.data(), OriginalRecord)) {
    ResultCode = rcUpdateChangedByOther;
    return;
  }
  ResultCode = TableData->UpdateRecord(*this) ? rcOK : rcUpdateFailed;
}

void TKSTLocalCursor::DeleteRecord() {
  LockScope lock(*this);
  ResultCode = rcOK;
  const bool multi_user = MultiUserDisk();
  const TKSTLockType type = InTransaction() ? kLockWriteIntent : kLockWrite;
  const TKSTRecordID record_id = TKSTRecordID::DecodeFrom(CurrentRecord + RecordDataSize);
  if (multi_user && !TakeDeleteLocks(record_id, type)) return;
  AtExit unlock([&] {
    if (multi_user) ReleaseDeleteLocks(record_id, type);
  });
  DeleteBody();
}

bool TKSTLocalCursor::TakeDeleteLocks(const TKSTRecordID& record_id, uint8_t type) {
  const TKSTSessionID session = SessionID();
  TKSTLockRetryWaits waits(kDeleteLockPasses, kDeleteLockWait);
  while (!disk_table_->LockTable(session, type, true, 0, 1)) {
    if (!WaitOutsideLock(waits)) {
      ResultCode = rcTableLocked;
      return false;
    }
  }
  if (!disk_table_->LockRecord(session, record_id, kRecordLockWait, kRecordLockTries)) {
    disk_table_->UnlockTable(session, type);
    ResultCode = rcRecordLocked;
    return false;
  }
  return true;
}

void TKSTLocalCursor::ReleaseDeleteLocks(const TKSTRecordID& record_id, uint8_t type) {
  const TKSTSessionID session = SessionID();
  disk_table_->UnlockRecord(session, record_id);
  if (type == kLockWrite) disk_table_->UnlockTable(session, kLockWrite);
}

bool TKSTLocalCursor::DeleteRecordAt(const TKSTRecordID& id) {
  LockScope lock(*this);
  ResultCode = rcOK;
  const bool multi_user = MultiUserDisk();
  const TKSTLockType type = InTransaction() ? kLockWriteIntent : kLockWrite;
  if (multi_user && !TakeDeleteLocks(id, type)) return true;
  AtExit unlock([&] {
    if (multi_user) ReleaseDeleteLocks(id, type);
  });
  if (TemporaryTable) {
    ResultCode = rcDeleteTemporary;
    return true;
  }
  // Read under the delete's locks and inside the database object's
  // critical section: the buffer is the stored record by construction, so
  // the comparison a delete of an earlier read makes has nothing to find.
  if (!ReadRecordAt(id)) return false;
  ResultCode = TableData->DeleteRecord(*this) ? rcOK : rcDeleteFailed;
  return true;
}

void TKSTLocalCursor::DeleteBody() {
  if (TemporaryTable) {
    ResultCode = rcDeleteTemporary;
    return;
  }
  CurrentRecordID = TKSTRecordID::DecodeFrom(CurrentRecord + RecordDataSize);
  stored_scratch_.assign(static_cast<size_t>(RecordBufferSize), 0);
  if (!ReadStoredRecord(stored_scratch_.data())) {
    ResultCode = rcDeleteDeletedByOther;
    return;
  }
  if (!SameRecord(stored_scratch_.data(), CurrentRecord)) {
    ResultCode = rcDeleteChangedByOther;
    return;
  }
  ResultCode = TableData->DeleteRecord(*this) ? rcOK : rcDeleteFailed;
}

void TKSTLocalCursor::SetFilter(std::string_view text, bool case_insensitive, bool partial_compare) {
  LockScope lock(*this);
  TKSTExpressionPtr filter = NewExpression();
  filter->ParseFilter(this, text, case_insensitive, partial_compare);
  FilterExpression = std::move(filter);
  InvalidateRecordBitmap();
}

void TKSTLocalCursor::ClearFilter() {
  FilterExpression.reset();
  InvalidateRecordBitmap();
}

bool TKSTLocalCursor::Locate(std::string_view field_names, const platform::Variant& key_values,
                             bool case_insensitive, bool partial_key) {
  LockScope lock(*this);
  TKSTExpression condition;
  condition.BuildLocate(this, field_names, key_values, case_insensitive, partial_key);
  if (!TableData->FindWithCondition(*this, &condition)) return false;
  NoteRecordID();
  return true;
}

bool TKSTLocalCursor::FindKey(uint8_t search_operator) {
  LockScope lock(*this);
  return TableData->GotoKey(*this, search_operator);
}

bool TKSTLocalCursor::LocateByCompare(std::string_view field_name, uint8_t comparison, const TKSTVariant& value) {
  LockScope lock(*this);
  TKSTExpression condition;
  condition.BuildFieldCompare(this, field_name, value, comparison);
  if (!TableData->FindWithCondition(*this, &condition)) return false;
  NoteRecordID();
  return true;
}

// ---------------------------------------------------------------- field copies

void TKSTLocalCursor::CopyFieldValue(int32_t field_no, bool physical, TKSTCursor& target,
                                     int32_t target_field_no) {
  const int32_t n = PhysicalNo(field_no, physical, kErrCopyFieldSourceNumber, kErrCopyFieldSourceNumber);
  const int32_t tn = [&] {
    if (target_field_no < 0 || target_field_no >= target.VisibleFieldDefs.GetCount())
      throw EKSTException(kErrCopyFieldTargetNumber, {target_field_no, target.VisibleFieldDefs.GetCount()});
    return target.VisibleFieldDefs.GetFieldDef(target_field_no)->FieldNo;
  }();
  const TKSTFieldDef& source_field = *PhysicalFieldDefs.GetFieldDef(n);
  const TKSTFieldDef& target_field = *target.PhysicalFieldDefs.GetFieldDef(tn);
  if (GetBufferBit(n, CurrentRecord)) {
    SetBufferBit(true, tn, target.CurrentRecord);
    return;
  }
  const bool source_blob = IsBlobValueKind(source_field.BaseType);
  const bool target_blob = IsBlobValueKind(target_field.BaseType);
  if (!source_blob && !target_blob && source_field.BaseType == target_field.BaseType &&
      source_field.MemoryFieldSize == target_field.MemoryFieldSize) {
    std::memcpy(target.CurrentRecord + target_field.MemoryOffset, CurrentRecord + source_field.MemoryOffset,
                static_cast<size_t>(source_field.MemoryFieldSize));
    SetBufferBit(false, tn, target.CurrentRecord);
    return;
  }
  auto* local_target = dynamic_cast<TKSTLocalCursor*>(&target);
  if ((source_blob || target_blob) && local_target != nullptr) {
    LockScope lock(*this);
    if (source_blob && target_blob) {
      CopyBlobField(n, *local_target, tn);
    } else if (source_blob) {
      // A BLOB into a plain field: its bytes as text.
      TKSTVariant text;
      const std::string bytes = ReadBlobBytes(CurrentRecord, n);
      text.SetAsString(bytes);
      target.SetFieldValue(text, tn, nullptr, true);
    } else {
      TKSTVariant value;
      GetFieldValue(value, n, true);
      local_target->WriteBlobBytes(target.CurrentRecord, tn, value.GetAsString());
    }
    return;
  }
  TKSTVariant value;
  GetFieldValue(value, n, true);
  target.SetFieldValue(value, tn, nullptr, true);
}

void TKSTLocalCursor::StoreFieldValue(const TKSTVariant& value, int32_t field_no) {
  if (value.IsNull() || field_no < 0 || field_no >= PhysicalFieldDefs.GetCount() ||
      !IsBlobValueKind(PhysicalFieldDefs.GetFieldDef(field_no)->BaseType)) {
    SetFieldValue(value, field_no, nullptr, true);
    return;
  }
  if (value.IsBlob())
    WriteBlobBytes(CurrentRecord, field_no,
                   std::string(reinterpret_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize())));
  else
    WriteBlobBytes(CurrentRecord, field_no, value.GetAsString());
}

void TKSTLocalCursor::CopyBlobField(int32_t field_no, TKSTLocalCursor& target, int32_t target_field_no) {
  const TKSTFieldDef& source_field = *PhysicalFieldDefs.GetFieldDef(field_no);
  const TKSTFieldDef& target_field = *target.PhysicalFieldDefs.GetFieldDef(target_field_no);
  // The stored blocks are the target's own only when its field packs them
  // the same way; a reader takes block size, algorithm and mode from the
  // field it reads.
  if (source_field.BlobBlockSize == target_field.BlobBlockSize &&
      source_field.BlobCompressionAlgorithm == target_field.BlobCompressionAlgorithm &&
      source_field.BlobCompressionMode == target_field.BlobCompressionMode) {
    KSTBlock data;
    const TKSTBlobInfo info = TableData->ReadBlobData(field_no, CurrentRecord, data);
    LockScope target_lock(target);
    target.TableData->WriteBlobData(target_field_no, data.data(), info, target.CurrentRecord);
    return;
  }
  target.WriteBlobBytes(target.CurrentRecord, target_field_no, ReadBlobBytes(CurrentRecord, field_no));
}

std::string TKSTLocalCursor::ReadBlobBytes(uint8_t* record, int32_t field_no) {
  RecordSwap swap(*this, record);
  std::string bytes;
  {
    std::unique_ptr<TKSTTableBlob> blob = TableData->OpenBlob(*this, false, TKSTLocalBLOBStream::kModeRead, field_no);
    if (blob) bytes = ReadWhole(blob->Stream());
  }
  ReleaseBlobCache(record, field_no);
  return bytes;
}

void TKSTLocalCursor::WriteBlobBytes(uint8_t* record, int32_t field_no, const std::string& bytes) {
  LockScope lock(*this);
  RecordSwap swap(*this, record);
  std::unique_ptr<TKSTTableBlob> blob = TableData->OpenBlob(*this, true, TKSTLocalBLOBStream::kModeWrite, field_no);
  if (!blob) return;
  if (!bytes.empty()) blob->Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  blob->Stream().SetModified(true);
  TableData->SetBlobFromStream(*this, field_no, *blob);
}

// ---------------------------------------------------------------- BLOBs

void TKSTLocalCursor::ReleaseBlobCache(uint8_t* record, int32_t field_no) {
  if (disk_table_ != nullptr && disk_table_->BlobManager() != nullptr)
    disk_table_->BlobManager()->ReleaseFieldCache(record, field_no, false);
}

TKSTStream* TKSTLocalCursor::OpenBlob(bool is_inserting, bool is_editing, int32_t field_no, uint8_t mode,
                                      bool is_browsing) {
  LockScope lock(*this);
  if (field_no < 0 || field_no >= VisibleFieldDefs.GetCount())
    throw EKSTException(kErrOpenBlobFieldNumber, {field_no, VisibleFieldDefs.GetCount()});
  if (!TableOpened) throw EKSTException(kErrOpenBlobNotOpen);
  const int32_t n = VisibleFieldDefs.GetFieldDef(field_no)->FieldNo;
  const bool multi_user = MultiUserDisk();
  const TKSTSessionID session = SessionID();
  if (multi_user) {
    // A picture that cannot be read is an error, never an empty picture.
    if (!disk_table_->LockTable(session, kLockRead, true, kBlobLockWait, kBlobLockTries))
      throw EKSTEngineError(rcTableLocked);
  }
  AtExit unlock([&] {
    if (multi_user) disk_table_->UnlockTable(session, kLockRead);
  });
  if (multi_user && !is_inserting && !is_editing && is_browsing && OpenBlobs.empty()) {
    // A browsed record is read again: another process may have changed or
    // deleted it since. Its place alone does not say it is the same record:
    // a commit that deleted it may have put another record there, whose
    // value must not pass for this one's. Such a record counts as the shown
    // one deleted: the stream reads nothing and the buffer keeps what it
    // showed.
    TableData->FreeRecordBlobs(CurrentRecord);
    const std::vector<uint8_t> shown(CurrentRecord, CurrentRecord + RecordBufferSize);
    // The read is no move: a step in index order still starts from the
    // record as the cursor last met it there.
    const TKSTCursorPosition position = SavePosition();
    std::vector<uint8_t> position_record = PositionRecord;
    const TKSTRecordID position_record_id = PositionRecordID;
    AtExit restore([&] {
      RestorePosition(position);
      PositionRecord.swap(position_record);
      PositionRecordID = position_record_id;
    });
    Bof = Eof = false;
    if (TableData->GetRecord(*this, grmCurrent) != grRecordRead) return nullptr;
    if (!SameIdentity(CurrentRecord, shown.data())) {
      TableData->FreeRecordBlobs(CurrentRecord);
      std::memcpy(CurrentRecord, shown.data(), shown.size());
      return nullptr;
    }
  }
  if (mode != TKSTLocalBLOBStream::kModeRead) {
    for (const auto& open : OpenBlobs)
      if (open->FieldNo == n && open->Writable())
        throw EKSTException(kErrBlobAlreadyOpened, {n, PhysicalFieldDefs.GetFieldDef(n)->Name()});
  }
  std::unique_ptr<TKSTTableBlob> blob = TableData->OpenBlob(*this, is_inserting, mode, n);
  if (!blob) return nullptr;
  OpenBlobs.push_back(std::make_unique<TKSTLocalBLOBStream>(std::move(blob), this, mode, n));
  return OpenBlobs.back().get();
}

void TKSTLocalCursor::CloseBlobAt(size_t index) {
  // Out of the list first: whatever the store raises, the stream is gone.
  std::unique_ptr<TKSTLocalBLOBStream> stream = std::move(OpenBlobs[index]);
  OpenBlobs.erase(OpenBlobs.begin() + static_cast<std::ptrdiff_t>(index));
  if (stream->Writable()) {
    stream->BlobStream().SetModified(stream->Modified());
    TableData->SetBlobFromStream(*this, stream->FieldNo, stream->Blob());
  }
  // A stream closed without a change lets the value cached for it go; a
  // change of the record not stored yet stays.
  if (!stream->Modified()) ReleaseBlobCache(CurrentRecord, stream->FieldNo);
}

void TKSTLocalCursor::CloseBlob(int32_t field_no) {
  LockScope lock(*this);
  if (field_no < 0 || field_no >= VisibleFieldDefs.GetCount())
    throw EKSTException(kErrCloseBlobFieldNumber, {field_no, VisibleFieldDefs.GetCount()});
  const int32_t n = VisibleFieldDefs.GetFieldDef(field_no)->FieldNo;
  for (size_t i = 0; i < OpenBlobs.size();) {
    if (OpenBlobs[i]->FieldNo == n && OpenBlobs[i]->Owner == nullptr)
      CloseBlobAt(i);
    else
      ++i;
  }
}

void TKSTLocalCursor::CloseBlobStream(TKSTStream* stream) {
  LockScope lock(*this);
  for (size_t i = 0; i < OpenBlobs.size(); ++i) {
    if (OpenBlobs[i].get() != stream) continue;
    CloseBlobAt(i);
    return;
  }
}

void TKSTLocalCursor::CloseBlobs(bool only_writable) {
  LockScope lock(*this);
  size_t i = 0;
  while (i < OpenBlobs.size()) {
    TKSTLocalBLOBStream* entry = OpenBlobs[i].get();
    if (only_writable && !entry->Writable()) {
      ++i;
      continue;
    }
    // The owner belongs to its caller, who may keep it: it only learns that
    // the stream under it is gone.
    if (TKSTBlobStreamOwner* owner = std::exchange(entry->Owner, nullptr)) owner->EngineStreamClosed();
    CloseBlobAt(i);
  }
}

void TKSTLocalCursor::SetBlobOwner(TKSTStream* stream, TKSTBlobStreamOwner* owner) {
  LockScope lock(*this);
  for (const auto& open : OpenBlobs)
    if (open.get() == stream) open->Owner = owner;
}

std::string TKSTLocalCursor::ReadMemoText(uint8_t* buffer, int32_t field_no) {
  LockScope lock(*this);
  if (GetBufferBit(field_no, buffer)) return {};
  return ReadBlobBytes(buffer, field_no);
}

void TKSTLocalCursor::FreeRecordBlobs(uint8_t* buffer) {
  LockScope lock(*this);
  TableData->FreeRecordBlobs(buffer);
}

// ---------------------------------------------------------------- transactions

int64_t TKSTLocalCursor::GetLastAutoincValue(int32_t field_no) {
  LockScope lock(*this);
  return TableData->GetLastAutoinc(Session, field_no);
}

void TKSTLocalCursor::StartImplicitTransaction() {
  if (InTransaction()) return;
  ImplicitTransactionStarted = true;
  DeferCommit = true;
}

void TKSTLocalCursor::CommitImplicitTransaction() {
  if (InTransaction() || !ImplicitTransactionStarted) return;
  LockScope lock(*this);
  if (disk_table_ != nullptr) {
    const TKSTSessionID session = SessionID();
    try {
      if (disk_table_->DiskDatabase()->IsRollbackOnly(session))
        throw EKSTException(kErrImplicitCommitAfterFailure, {TableName});
      disk_table_->CommitOperation(session, false);
    } catch (...) {
      // A commit that did not go through ends rolled back: kept, its pages
      // would show this process changes the file never got, and the
      // session's next commit (of any table) would write them after all.
      try {
        RollbackImplicitTransaction();
      } catch (const std::exception&) {
        // The commit's own failure is the one to report.
      }
      throw;
    }
  }
  ImplicitTransactionStarted = false;
  DeferCommit = false;
}

void TKSTLocalCursor::RollbackImplicitTransaction() {
  if (InTransaction() || !ImplicitTransactionStarted) return;
  LockScope lock(*this);
  ImplicitTransactionStarted = false;
  DeferCommit = false;
  InvalidateRecordBitmap();
  if (disk_table_ != nullptr) {
    const TKSTSessionID session = SessionID();
    // The table's counters go back to what the file holds, also where the
    // rollback could not give back every page number the run took.
    AtExit reload([&] { disk_table_->LoadMostUpdated(session); });
    disk_table_->RollbackOperation(session, false);
  }
}

bool TKSTLocalCursor::CheckConstraints(bool is_insert) {
  LockScope lock(*this);
  return TableData->ConstraintManager()->CheckConstraints(SessionID(), CurrentRecord, false, CurrentRecordID,
                                                          is_insert, OriginalRecord, CurrentBlobReader());
}

TKSTBaseConstraintManager::BlobReader TKSTLocalCursor::CurrentBlobReader() {
  return [this](int32_t field_no) { return ReadBlobBytes(CurrentRecord, field_no); };
}

}  // namespace kst
