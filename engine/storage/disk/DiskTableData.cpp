#include "engine/storage/disk/DiskTableData.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/core/AtExit.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/DiskTableErrors.h"
#include "engine/storage/table/BTreeRecordIndex.h"
#include "engine/streams/MemoryStream.h"
#include "platform/rtl/Random.h"
#include "platform/sys/Clock.h"

namespace kst {

namespace {

// The fields' physical numbers (their null bits), which the stored form
// does not keep.
void NumberFields(TKSTFieldDefs& fields) {
  for (int32_t i = 0; i < fields.GetCount(); ++i) fields.GetFieldDef(i)->FieldNo = i;
}

// Idle managers go in the order FreeManagers frees them: the indexes before
// the field manager they key by and the temporary pages their trees use.
template <class Idle>
void FreeIdle(std::unique_ptr<Idle>& idle) {
  if (!idle) return;
  idle->indexes.reset();
  idle->constraints.reset();
  idle->fields.reset();
  idle.reset();
}

}  // namespace

// ---------------------------------------------------------------- database

TKSTTableData* TKSTDiskDatabaseData::CreateTableData(TKSTCursorState& cursor) {
  TKSTDatabaseLock lock(*this);
  auto* table = new TKSTDiskTableData(this);  // owned by the table list
  table->SetTableName(cursor.TableName);
  return table;
}

// ---------------------------------------------------------------- table

TKSTDiskTableData::TKSTDiskTableData(TKSTDiskDatabaseData* database) : TKSTTableData(database) {
  page_manager_ = database->DiskPages();
}

TKSTDiskTableData::~TKSTDiskTableData() {
  FreeIdle(idle_);
  FreeManagers();
  files_.reset();
}

TKSTDiskDatabaseData* TKSTDiskTableData::DiskDatabase() const {
  return static_cast<TKSTDiskDatabaseData*>(Database());
}

TKSTDiskRecordManager* TKSTDiskTableData::DiskRecords() const {
  return static_cast<TKSTDiskRecordManager*>(record_manager_.get());
}

bool TKSTDiskTableData::IsMultiUser() const { return DiskDatabase()->MultiUser && DiskDatabase()->LockManager(); }

TKSTDiskPageManager& TKSTDiskTableData::Pages() const { return *static_cast<TKSTDiskPageManager*>(page_manager_); }

// ---- managers ---------------------------------------------------------------

void TKSTDiskTableData::CreateRecordManager() {
  const TKSTFieldDefs& fields = field_manager_->FieldDefs();
  if (fields.GetCount() == 0) throw EKSTException(kErrDiskRecordManagerNoFields);
  auto records = std::make_unique<TKSTDiskRecordManager>(Pages(), *field_manager_, table_id_);
  records->SetRecordLayout(fields.GetRecordBufferSize(), fields.GetStoredRecordSize(), fields.GetCount());
  blobs_.reset();  // it refers to the record manager it replaces
  record_manager_ = std::move(records);
}

void TKSTDiskTableData::CreateBlobManager() {
  blobs_ = std::make_unique<TKSTDiskBlobManager>(Pages(), *field_manager_, *DiskRecords());
}

void TKSTDiskTableData::CreateFieldManager(const TKSTFieldDefs& definitions) {
  blobs_.reset();
  field_manager_ = std::make_unique<TKSTBaseFieldManager>(this);
  TKSTTableData::CreateFieldManager(definitions);
  NumberFields(field_manager_->FieldDefs());
}

void TKSTDiskTableData::CreateIndexManager(const TKSTIndexDefs& definitions) {
  index_manager_.reset();  // its indexes use the temporary pages
  temporary_pages_ = std::make_unique<TKSTTemporaryPageManager>(TemporaryDataInMemory);
  index_manager_ = std::make_unique<TKSTBaseIndexManager>(this, page_manager_, temporary_pages_.get(),
                                                          BTreeRecordIndexFactory());
  TKSTTableData::CreateIndexManager(definitions);
}

std::string TKSTDiskTableData::ConstraintTableName() const {
  TKSTDiskDatabaseData* database = DiskDatabase();
  return database != nullptr ? database->RestructureTarget(TableName()) : TableName();
}

void TKSTDiskTableData::CreateConstraintManager(const TKSTConstraintDefs& definitions) {
  for (int32_t i = 0; i < definitions.GetCount(); ++i) {
    const uint8_t t = definitions.GetConstraintDef(i)->ConstraintType();
    if (t != ctPrimary && t != ctUnique && t != ctNotNull && t != ctCheck)
      throw EKSTException(kErrDiskConstraintType);
  }
  constraint_manager_ = std::make_unique<TKSTBaseConstraintManager>(this);
  TKSTTableData::CreateConstraintManager(definitions);
}

void TKSTDiskTableData::CreateManagers(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                                       const TKSTConstraintDefs& constraints) {
  CreateFieldManager(fields);
  CreateIndexManager(indexes);
  CreateConstraintManager(constraints);
  CreateRecordManager();
  CreateBlobManager();
}

void TKSTDiskTableData::FreeManagers() {
  definitions_.clear();
  blobs_.reset();
  index_manager_.reset();
  constraint_manager_.reset();
  record_manager_.reset();
  field_manager_.reset();
  temporary_pages_.reset();
}

void TKSTDiskTableData::CommitOperation(TKSTSessionID session, bool in_transaction) {
  TKSTTableData::CommitOperation(session, in_transaction);
  // Asked first, as the database file's commit asks: every record change
  // ends here, and most leave the temporary indexes alone.
  if (temporary_pages_ && temporary_pages_->HasPendingChanges(session)) temporary_pages_->ApplyChanges(session);
  if (!in_transaction) FreeReleasedBlobs(session);
}

void TKSTDiskTableData::RollbackOperation(TKSTSessionID session, bool in_transaction) {
  // Every step runs, also after one failed: the pages go before the page
  // numbers taken for them are given back, and a disk that refuses the
  // writes of that (the numbers then stay taken until a repair) must not
  // leave the session with the counters and marks of changes whose pages
  // are gone. The first failure is reported.
  std::exception_ptr failure;
  auto step = [&](auto&& undo) {
    try {
      undo();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([&] { TKSTTableData::RollbackOperation(session, in_transaction); });
  if (!in_transaction) step([&] { ForgetOwnChanges(session); });
  if (!in_transaction) step([&] { DropKeptCounters(session); });
  if (!in_transaction && record_manager_) step([&] { DiskRecords()->DropDeferredRemovals(session); });
  if (temporary_pages_) step([&] { temporary_pages_->CancelChanges(session); });
  if (!in_transaction && blobs_) step([&] { blobs_->DropDeferredFrees(session); });
  // Outside a transaction only a deferred run of changes (a cursor's
  // implicit transaction) can have marked the session; its pages are gone.
  if (!in_transaction) step([&] { DiskDatabase()->ClearRollbackOnly(session); });
  if (failure) std::rethrow_exception(failure);
}

void TKSTDiskTableData::FreeReleasedBlobs(TKSTSessionID session) {
  if (!blobs_ || !blobs_->HasDeferredFrees(session)) return;
  try {
    blobs_->ApplyDeferredFrees(session);
    Pages().ApplyChanges(session);
  } catch (const platform::Exception&) {
    // Raising here would tell the caller that a committed change failed:
    // a retried insert would then store its record twice.
    try {
      Pages().CancelChanges(session);
    } catch (const platform::Exception&) {
      // Whatever stays pending is a free of values no record names; the
      // session's next commit writes it.
    }
  }
}

// ---- stored counters and definitions ----------------------------------------

void TKSTDiskTableData::SaveMetadata(TKSTSessionID session) {
  // Until the bytes are written the managers match no stored form known.
  definitions_.clear();
  TKSTMemoryStream stream;
  field_manager_->SaveFieldDefs(stream);
  index_manager_->SaveToStream(stream);
  constraint_manager_->SaveConstraintDefs(stream);
  const size_t roots_at = static_cast<size_t>(stream.GetPosition());
  DiskRecords()->SaveDirectoryRoot(stream);
  blobs_->SaveToStream(stream);
  const uint8_t* bytes = stream.Memory();
  std::vector<uint8_t> stored(bytes, bytes + stream.GetSize());
  files_->SaveMetadata(session, stored);
  definitions_ = std::move(stored);
  roots_at_ = roots_at;
}

void TKSTDiskTableData::LoadMetadata(TKSTSessionID session) { ApplyMetadata(ReadMetadata(session)); }

std::vector<uint8_t> TKSTDiskTableData::ReadMetadata(TKSTSessionID session) {
  // Most opens find the metadata as the last one did: its unpacked form is
  // kept with the database, answered only for the same packed bytes.
  TKSTDiskDatabaseData& database = *DiskDatabase();
  TKSTUnpackedCopy copy = database.TakeUnpackedMetadata(table_id_);
  std::vector<uint8_t> bytes = files_->LoadMetadata(session, &copy);
  database.KeepUnpackedMetadata(table_id_, std::move(copy));
  return bytes;
}

void TKSTDiskTableData::ApplyMetadata(std::vector<uint8_t> bytes) {
  definitions_.clear();
  TKSTMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  field_manager_->LoadFieldDefs(stream);
  NumberFields(field_manager_->FieldDefs());
  index_manager_->LoadFromStream(stream);
  constraint_manager_->LoadConstraintDefs(stream);
  // A file may hold a restructured table whose constraints still carry
  // the name it was built under.
  constraint_manager_->AdoptBuildConstraints(TableName());
  const size_t roots_at = static_cast<size_t>(stream.GetPosition());
  CreateRecordManager();
  DiskRecords()->LoadDirectoryRoot(stream);
  CreateBlobManager();
  blobs_->LoadFromStream(stream);
  definitions_ = std::move(bytes);
  roots_at_ = roots_at;
}

void TKSTDiskTableData::LoadRoots(const std::vector<uint8_t>& bytes, size_t roots_at) {
  TKSTMemoryStream stream;
  stream.WriteBuffer(bytes.data() + roots_at, static_cast<int32_t>(bytes.size() - roots_at));
  stream.SetPosition(0);
  CreateRecordManager();
  DiskRecords()->LoadDirectoryRoot(stream);
  CreateBlobManager();
  blobs_->LoadFromStream(stream);
}

namespace {

bool SameLocation(const TKSTTableListFile::Location& a, const TKSTTableListFile::Location& b) {
  return a.table_id == b.table_id && a.metadata_start == b.metadata_start &&
         a.most_updated_start == b.most_updated_start && a.lock_file_start == b.lock_file_start;
}

}  // namespace

bool TKSTDiskTableData::KeepIdle() {
  if (in_structural_operation_ || opened_for_repair_ || definitions_.empty() || roots_at_ > definitions_.size() ||
      !IsOpen() || !field_manager_ || !index_manager_ || !constraint_manager_ || !temporary_pages_)
    return false;
  // A temporary index is the work of this open's cursors, kept up only while
  // the table is open; the idle managers keep none.
  const TKSTIndexDefs& indexes = index_manager_->IndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    if (indexes.GetItem(i)->IsTemporary != 0) return false;
  auto idle = std::make_unique<IdleDefinitions>();
  AtExit free_on_failure([&] { FreeIdle(idle); });
  // The BLOB and record managers refer to the field manager: they go first.
  blobs_.reset();
  record_manager_.reset();
  idle->fields = std::move(field_manager_);
  idle->indexes = std::move(index_manager_);
  idle->constraints = std::move(constraint_manager_);
  idle->temporary_pages = std::move(temporary_pages_);
  idle->temporary_in_memory = TemporaryDataInMemory;
  idle->location = location_;
  idle->definitions = std::move(definitions_);
  idle->roots_at = roots_at_;
  CloseFiles();
  idle_ = std::move(idle);
  return true;
}

bool TKSTDiskTableData::TakeBackIdle(const TKSTTableListFile::Location& where, const std::vector<uint8_t>& bytes,
                                     bool temporary_in_memory) {
  std::unique_ptr<IdleDefinitions> idle = std::move(idle_);
  if (!idle || idle->temporary_in_memory != temporary_in_memory || !SameLocation(idle->location, where) ||
      idle->definitions != bytes) {
    FreeIdle(idle);
    return false;
  }
  field_manager_ = std::move(idle->fields);
  index_manager_ = std::move(idle->indexes);
  constraint_manager_ = std::move(idle->constraints);
  temporary_pages_ = std::move(idle->temporary_pages);
  LoadRoots(bytes, idle->roots_at);
  definitions_ = std::move(idle->definitions);
  roots_at_ = idle->roots_at;
  return true;
}

MostUpdatedFile TKSTDiskTableData::CurrentCounters() const {
  MostUpdatedFile counters;
  counters.AutoIncCounters = field_manager_->Counters();
  DiskRecords()->WriteCounters(counters);
  return counters;
}

void TKSTDiskTableData::SaveMostUpdated(TKSTSessionID session) {
  const MostUpdatedFile counters = CurrentCounters();
  WriteCounters(session, counters);
  // What is written now is newer than anything kept back.
  DropKeptCounters(session);
  last_change_counter_ = counters.ChangeCounter;
}

// Every counter the session writes is told to the cache bookkeeping, which
// keeps the session's pages trusted across its own changes (or forgets that
// it may, for a change it cannot vouch for).
void TKSTDiskTableData::WriteCounters(TKSTSessionID session, const MostUpdatedFile& counters) {
  files_->SaveMostUpdated(session, counters);
  if (IsMultiUser()) Pages().CacheBookkeeping().NoteOwnChange(session, table_id_, counters.ChangeCounter);
}

void TKSTDiskTableData::ForgetOwnChanges(TKSTSessionID session) {
  if (IsMultiUser() && table_id_ != -1) Pages().CacheBookkeeping().ForgetOwnChange(session, table_id_);
}

void TKSTDiskTableData::KeepMostUpdated(TKSTSessionID session) {
  auto entry = std::find_if(kept_counters_.begin(), kept_counters_.end(),
                            [&](const auto& e) { return e.first == session; });
  if (entry == kept_counters_.end()) entry = kept_counters_.emplace(kept_counters_.end(), session, MostUpdatedFile{});
  // Filled in place: a transaction's changes reuse one entry.
  MostUpdatedFile& kept = entry->second;
  const std::vector<int64_t>& autoincs = field_manager_->Counters();
  kept.AutoIncCounters.assign(autoincs.begin(), autoincs.end());
  DiskRecords()->WriteCounters(kept);
  last_change_counter_ = kept.ChangeCounter;
}

const MostUpdatedFile* TKSTDiskTableData::KeptCounters(TKSTSessionID session) const {
  for (const auto& [s, kept] : kept_counters_)
    if (s == session) return &kept;
  return nullptr;
}

void TKSTDiskTableData::DropKeptCounters(TKSTSessionID session) {
  std::erase_if(kept_counters_, [&](const auto& entry) { return entry.first == session; });
}

void TKSTDiskTableData::WriteKeptCounters(TKSTSessionID session) {
  const MostUpdatedFile* kept = KeptCounters(session);
  if (kept == nullptr) return;
  WriteCounters(session, *kept);
  DropKeptCounters(session);
}

void TKSTDiskTableData::BeforeSessionCommit(TKSTSessionID session) {
  TKSTTableLock lock(*this);
  WriteDeferred(session);
}

void TKSTDiskTableData::WriteDeferred(TKSTSessionID session) {
  if (record_manager_) DiskRecords()->WriteDeferredRemovals(session);
  WriteKeptCounters(session);
}

void TKSTDiskTableData::LoadMostUpdated(TKSTSessionID session) {
  if (!files_ || !record_manager_) throw EKSTException(kErrMostUpdatedNil);
  TKSTDiskTablePagesCacheManager& cache = Pages().CacheBookkeeping();
  // The stamp the read leaves may be trusted only while a table lock keeps
  // other processes out: counted as a read lock for the read, it is
  // forgotten again at once unless the session holds a lock of its own.
  cache.AddReadLock(session, table_id_);
  AtExit uncount([&] { cache.RemoveReadLock(session, table_id_); });
  MostUpdatedFile counters;
  if (const MostUpdatedFile* kept = KeptCounters(session)) {
    // What the session's own pages of the file would hold. The stamp is the
    // counter the file holds: the kept one is written only by the
    // transaction's commit, and after a rollback another process's next
    // commit may write that very value.
    if (!cache.IsStampKnown(session, table_id_)) files_->LoadMostUpdated(session, table_id_, cache);
    counters = *kept;
  } else {
    counters = files_->LoadMostUpdated(session, table_id_, cache);
  }
  const int32_t n = static_cast<int32_t>(field_manager_->Counters().size());
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(counters.AutoIncCounters.size()); ++i)
    field_manager_->SetCounter(i, counters.AutoIncCounters[static_cast<size_t>(i)]);
  DiskRecords()->ReadCounters(counters);
  last_change_counter_ = counters.ChangeCounter;
}

// ---- structure ----------------------------------------------------------------

void TKSTDiskTableData::CreateTable(TKSTCursorState& cursor, const TKSTFieldDefs& fields,
                                    const TKSTIndexDefs& indexes, const TKSTConstraintDefs& constraints) {
  TKSTTableLock lock(*this);
  FreeIdle(idle_);
  if (fields.GetCount() == 0) throw EKSTException(kErrDiskCreateNoFields);
  SetTableName(cursor.TableName);
  TemporaryDataInMemory = cursor.DisableTempFiles;
  table_id_ = NextObjectID();
  TKSTDiskDatabaseData& database = *DiskDatabase();
  database.LockTables();
  AtExit unlock_tables([&] { database.UnlockTables(); });
  database.FinishCutRestructure(cursor.Session);
  // The table is made, not opened: its managers and files go again at the
  // end, and the first cursor's open reads them back.
  AtExit close([&] {
    FreeManagers();
    files_.reset();
  });
  try {
    files_ = std::make_unique<TKSTTableFiles>(Pages());
    const TKSTTableFiles::Starts starts = files_->CreateTableFiles(database.MaxConnections);
    // The counters and definitions go into the new files; the lock file is
    // opened by the first open, once its pages are on disk.
    files_->Metadata().Open(starts.metadata);
    files_->MostUpdated().Open(starts.most_updated);
    CreateManagers(fields, indexes, constraints);
    SaveMostUpdated(kDatabaseSessionID);
    DiskRecords()->CreateDirectory();
    if (field_manager_->CheckBlobFields()) blobs_->CreateBlobPageIndex();
    index_manager_->BuildAllIndexes(nullptr);
    SaveMetadata(kDatabaseSessionID);
    database.AddTableEntry(table_id_, TableName(), starts.lock_file, starts.most_updated, starts.metadata);
    CommitOperation(kDatabaseSessionID, false);
  } catch (...) {
    RollbackOperation(kDatabaseSessionID, false);
    throw;
  }
}

void TKSTDiskTableData::OpenTable(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  // A structural operation holds the tables lock already and waits under it.
  if (in_structural_operation_) {
    OpenTableOnce(cursor, kOpenLockTries, true);
    return;
  }
  // Waits for the table lock go outside the tables lock: a process that
  // holds the table (to restructure it, say) and needs the tables lock to
  // finish must not wait for a process that waits for the table.
  for (int32_t attempt = 1;; ++attempt) {
    if (OpenTableOnce(cursor, 1, attempt >= kOpenLockTries)) return;
    const int32_t half = kOpenLockWait / 2;
    platform::Sleep(static_cast<uint32_t>(half + platform::Random(half)));
  }
}

bool TKSTDiskTableData::OpenTableOnce(TKSTCursorState& cursor, int32_t lock_tries, bool raise_when_locked) {
  TKSTDiskDatabaseData& database = *DiskDatabase();
  const bool take_tables = !in_structural_operation_;
  if (take_tables) database.LockTables();
  bool opened = false;
  AtExit unlock_tables([&] {
    if (!take_tables) return;
    try {
      database.UnlockTables();
    } catch (...) {
      // The open reports a failure: its cursor must not stay on the list.
      if (opened) CloseTable(cursor);
      throw;
    }
  });
  // What a restructure cut by a killed process left is put right before the
  // table's entry is read.
  if (take_tables && Cursors().empty() && !kept_for_frees_) database.FinishCutRestructure(cursor.Session);
  if (!Cursors().empty() && cursor.Exclusive && !exclusive_)
    throw EKSTException(kErrOpenExclusiveByCursors, {TableName()});
  const TKSTSessionID session = cursor.SessionID();
  if (Cursors().empty() && kept_for_frees_) {
    // Open for a transaction's frees: the cursor takes the table over.
    kept_for_frees_ = false;
    exclusive_ = cursor.Exclusive;
  } else if (Cursors().empty()) {
    try {
      TemporaryDataInMemory = cursor.DisableTempFiles;
      opened_for_repair_ = cursor.RepairOnOpen;
      if (cursor.RepairOnOpen) FreeIdle(idle_);
      const TKSTTableListFile::Location where = database.FindTableEntry(TableName());
      table_id_ = where.table_id;
      files_ = std::make_unique<TKSTTableFiles>(Pages());
      TKSTDirectFileChain known;
      const bool chain_known = database.KnownLockFileChain(table_id_, known);
      if (cursor.RepairOnOpen) {
        OpenFilesForRepair(where, chain_known ? &known : nullptr);
      } else {
        files_->OpenTableFiles({where.metadata_start, where.most_updated_start, where.lock_file_start},
                               chain_known ? &known : nullptr);
      }
      if (!chain_known || known.start_page != files_->Locks().GetStartPage())
        database.RememberLockFileChain(table_id_, files_->Locks().File().Chain());
      location_ = where;
      std::vector<uint8_t> definitions = ReadMetadata(session);
      if (!TakeBackIdle(where, definitions, TemporaryDataInMemory)) {
        field_manager_ = std::make_unique<TKSTBaseFieldManager>(this);
        temporary_pages_ = std::make_unique<TKSTTemporaryPageManager>(TemporaryDataInMemory);
        index_manager_ = std::make_unique<TKSTBaseIndexManager>(this, page_manager_, temporary_pages_.get(),
                                                                BTreeRecordIndexFactory());
        constraint_manager_ = std::make_unique<TKSTBaseConstraintManager>(this);
        ApplyMetadata(std::move(definitions));
      }
      if (cursor.RepairOnOpen)
        RepairOpen(cursor);
      else
        LoadMostUpdated(session);
      exclusive_ = cursor.Exclusive;
    } catch (...) {
      // Whatever the open found (a table dropped, renamed, damaged), the
      // idle managers are not to be trusted again.
      FreeIdle(idle_);
      FreeManagers();
      files_.reset();
      throw;
    }
  }
  TKSTTableData::OpenTable(cursor);
  bool locked = false;
  try {
    locked = cursor.Exclusive ? LockTable(session, kLockExclusive, true, kOpenLockWait, lock_tries)
                              : LockTable(session, kLockOpen, true, kOpenLockWait, lock_tries);
  } catch (...) {
    // The open fails: its cursor must not stay on the list, which its owner
    // would leave pointing at a freed cursor.
    CloseTable(cursor);
    throw;
  }
  if (!locked) {
    CloseTable(cursor);
    if (!raise_when_locked) return false;
    throw EKSTException(cursor.Exclusive ? kErrOpenExclusiveByUser : kErrOpenTableLocked, {TableName()});
  }
  cursor.HoldsTableLock = true;
  opened = true;
  return true;
}

void TKSTDiskTableData::CloseTable(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  // The cursor leaves also when its lock cannot be given back (the failure
  // is reported after): its owner destroys it, and the list must not keep it.
  AtExit leave([&] {
    TKSTTableData::CloseTable(cursor);
    if (Cursors().empty()) {
      // What a transaction kept back (counters, a delete run's directory
      // count) goes into its pages now: the objects that keep it go, the
      // transaction stays.
      std::vector<TKSTSessionID> sessions;
      for (const auto& entry : kept_counters_) sessions.push_back(entry.first);
      if (record_manager_) {
        const TKSTSessionID behind = DiskRecords()->DeferredRemovalsSession();
        if (behind != kInvalidSessionID && std::find(sessions.begin(), sessions.end(), behind) == sessions.end())
          sessions.push_back(behind);
      }
      for (const TKSTSessionID session : sessions) {
        try {
          WriteDeferred(session);
        } catch (const platform::Exception&) {
          // That transaction can no longer commit what it changed.
          DropKeptCounters(session);
          DiskDatabase()->MarkRollbackOnly(session);
        }
      }
      // The BLOB values a transaction replaced or deleted are freed by its
      // commit, through this table's managers: they stay until then.
      kept_for_frees_ = IsOpen() && blobs_ && blobs_->HasDeferredFrees();
      if (!kept_for_frees_ && !KeepIdle()) CloseFiles();
    }
  });
  const bool listed = std::find(Cursors().begin(), Cursors().end(), &cursor) != Cursors().end();
  if (listed && files_ && files_->Locks().IsOpen() && cursor.HoldsTableLock) {
    cursor.HoldsTableLock = false;
    UnlockTable(cursor.SessionID(), cursor.Exclusive ? kLockExclusive : kLockOpen);
  }
}

void TKSTDiskTableData::CloseFiles() {
  FreeManagers();
  if (files_) files_->CloseTableFiles();
  files_.reset();
  exclusive_ = false;
  kept_for_frees_ = false;
}

bool TKSTDiskTableData::CloseWhenFreed() {
  TKSTTableLock lock(*this);
  if (!kept_for_frees_ || !Cursors().empty() || (blobs_ && blobs_->HasDeferredFrees())) return false;
  CloseFiles();
  return true;
}

void TKSTDiskTableData::RefuseWhileOwed(const TKSTCursorState& cursor) const {
  if (blobs_ && blobs_->HasDeferredFreesOfOthers(cursor.SessionID()))
    throw EKSTException(kErrTableOwedByTransaction, {TableName()});
}

void TKSTDiskTableData::DeleteTable(TKSTCursorState* cursor, bool force) {
  TKSTTableLock lock(*this);
  // What follows opens the table afresh and changes it underneath.
  FreeIdle(idle_);
  TKSTCursorState own;
  if (cursor == nullptr) {
    own.TableName = TableName();
    cursor = &own;
  }
  RefuseWhileOwed(*cursor);
  TKSTTableData::DeleteTable(cursor, force);
  TKSTDiskDatabaseData& database = *DiskDatabase();
  database.LockTables();
  const bool was_exclusive = cursor->Exclusive;
  in_structural_operation_ = true;
  cursor->Exclusive = true;
  AtExit restore([&] {
    cursor->Exclusive = was_exclusive;
    in_structural_operation_ = false;
    database.UnlockTables();
  });
  database.FinishCutRestructure(cursor->Session);
  OpenTable(*cursor);
  const std::string name = TableName();
  // The table leaves the list first, with a commit of its own, and only
  // then are its pages freed: a drop cut between the two leaves pages that
  // nothing names (a repair gives them back), never a listed table whose
  // pages another table may be handed. (A commit frees pages only after it
  // has written its own, but a change of a list of several pages commits
  // more than once, the first time before the list stops naming the table.)
  // A list change that fails leaves the table whole and listed.
  try {
    database.DeleteTableEntry(name);
  } catch (...) {
    CloseTable(*cursor);
    throw;
  }
  // Whatever happens to the pages now, the table is gone; what the walk
  // below queued is freed.
  AtExit finish([&] {
    CloseTable(*cursor);
    try {
      CommitOperation(kDatabaseSessionID, false);
    } catch (...) {
      // Nothing of the drop may wait for the next structural commit to
      // free it: the pages stay taken until a repair.
      try {
        RollbackOperation(kDatabaseSessionID, false);
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
  });
  while (index_manager_->IndexDefs().GetCount() > 0)
    index_manager_->DropIndex(kDatabaseSessionID, index_manager_->IndexDefs().GetItem(0)->ObjectID);
  if (field_manager_->CheckBlobFields()) blobs_->DropBlobs(kDatabaseSessionID);
  DiskRecords()->DropRecords(kDatabaseSessionID);
  UnlockTable(cursor->SessionID(), kLockExclusive);
  cursor->HoldsTableLock = false;
  DiskDatabase()->ForgetTableFiles(table_id_);
  files_->DeleteTableFiles();
  files_->CloseTableFiles();
}

void TKSTDiskTableData::EmptyTable(TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  // What follows opens the table afresh and changes it underneath.
  FreeIdle(idle_);
  TKSTCursorState own;
  if (cursor == nullptr) {
    own.TableName = TableName();
    cursor = &own;
  }
  RefuseWhileOwed(*cursor);
  const bool was_exclusive = cursor->Exclusive;
  cursor->Exclusive = true;
  AtExit restore([&] { cursor->Exclusive = was_exclusive; });
  OpenTable(*cursor);
  AtExit close([&] { CloseTable(*cursor); });
  const TKSTSessionID session = cursor->SessionID();
  RecordChange(*cursor, [&] {
    TKSTTableData::EmptyTable(cursor);
    if (field_manager_->CheckBlobFields()) blobs_->FreeAllBlobs(session);
    record_manager_->EmptyTable(session);
    return true;
  });
}

void TKSTDiskTableData::RenameTable(std::string_view new_name, TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  // What follows opens the table afresh and changes it underneath.
  FreeIdle(idle_);
  TKSTCursorState own;
  if (cursor == nullptr) {
    own.TableName = TableName();
    cursor = &own;
  }
  RefuseWhileOwed(*cursor);
  TKSTDiskDatabaseData& database = *DiskDatabase();
  database.LockTables();
  const bool was_exclusive = cursor->Exclusive;
  cursor->Exclusive = true;
  in_structural_operation_ = true;
  AtExit restore([&] {
    cursor->Exclusive = was_exclusive;
    in_structural_operation_ = false;
    database.UnlockTables();
  });
  database.FinishCutRestructure(cursor->Session);
  // Opening exclusively proves that no other cursor or process has it open.
  OpenTable(*cursor);
  CloseTable(*cursor);
  const std::string old_name = TableName();
  TKSTTableData::RenameTable(new_name, cursor);
  try {
    database.RenameTableEntry(old_name, std::string(new_name));
    CommitOperation(kDatabaseSessionID, false);
  } catch (...) {
    RollbackOperation(kDatabaseSessionID, false);
    SetTableName(old_name);
    throw;
  }
}

void TKSTDiskTableData::RenameField(std::string_view old_name, std::string_view new_name) {
  TKSTTableLock lock(*this);
  TKSTTableData::RenameField(old_name, new_name);
  try {
    SaveMetadata(kDatabaseSessionID);
    CommitOperation(kDatabaseSessionID, false);
  } catch (...) {
    // A rename left pending would go out with the next structural commit,
    // long after the caller was told it failed.
    try {
      RollbackOperation(kDatabaseSessionID, false);
      TKSTTableData::RenameField(new_name, old_name);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void TKSTDiskTableData::IndexListChange(TKSTCursorState& cursor, const std::function<void()>& change) {
  TKSTIndexDefs indexes;
  indexes.Assign(index_manager_->IndexDefs());
  TKSTConstraintDefs constraints;
  constraints.Assign(constraint_manager_->ConstraintDefs());
  try {
    RecordChange(cursor, [&] {
      change();
      return true;
    });
  } catch (...) {
    // The trees the change built or freed went back with the session's
    // pages (or go with its rollback): the definitions follow them. A new
    // index left listed would write keys into pages that are no longer its
    // own; a dropped one left out would stay stored but unmaintained.
    const TKSTIndexDefs& now = index_manager_->IndexDefs();
    for (int32_t i = 0; i < now.GetCount(); ++i)
      if (indexes.FindByID(now.GetItem(i)->ObjectID) == nullptr) index_manager_->CloseIndex(now.GetItem(i)->ObjectID);
    index_manager_->AssignDefs(indexes);
    constraint_manager_->ConstraintDefs().Assign(constraints);
    throw;
  }
}

void TKSTDiskTableData::AddIndex(const TKSTIndexDef& definition, TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  IndexListChange(cursor, [&] {
    TKSTTableData::AddIndex(definition, cursor);
    SaveMetadata(cursor.SessionID());
  });
}

void TKSTDiskTableData::DeleteIndex(int32_t index_id, TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  if (cursor == nullptr) {
    TKSTTableData::DeleteIndex(index_id, cursor);
    return;
  }
  const TKSTIndexDef* definition = index_manager_->IndexDefs().FindByID(index_id);
  const bool permanent = definition != nullptr && definition->IsTemporary == 0;
  const TKSTSessionID session = cursor->SessionID();
  // The cursor's own exclusive open already holds the lock.
  const bool lock_needed = permanent && IsMultiUser() && !(cursor->Exclusive && cursor->HoldsTableLock);
  if (lock_needed && !LockTable(session, kLockExclusive, true, kOpenLockWait, kOpenLockTries))
    throw EKSTException(kErrDropIndexTableInUse, {TableName()});
  AtExit unlock([&] {
    if (lock_needed) UnlockTable(session, kLockExclusive);
  });
  IndexListChange(*cursor, [&] {
    TKSTTableData::DeleteIndex(index_id, cursor);
    if (permanent) SaveMetadata(session);
  });
}

// ---- record numbers -------------------------------------------------------------

int64_t TKSTDiskTableData::GetRecordNoLimit(TKSTSessionID session) {
  const int64_t limit = DiskRecords()->GetRecordNoLimit(session);
  // The limit sizes record bitmaps: one from a damaged directory is reported
  // here, naming the table, not as a bitmap that cannot be made.
  // The page count is read again only when the one known is passed (another
  // process may have grown the file).
  const int64_t last_page = limit / DiskRecords()->SlotsPerPage() - 1;
  if (limit != 1 && (last_page < 1 || (last_page >= Pages().GetMainHeader().TotalPageCount &&
                                       last_page >= Pages().GetPageCount())))
    throw EKSTException(kErrDamagedRecordDirectory,
                        {TableName(), DiskRecords()->Directory().RootPage(), last_page, Pages().GetPageCount()});
  return limit;
}

int64_t TKSTDiskTableData::RecordIDToNo(const TKSTRecordID& record_id) {
  return static_cast<int64_t>(record_id.PageNo) * DiskRecords()->SlotsPerPage() + record_id.SlotNo;
}

void TKSTDiskTableData::NoToRecordID(TKSTRecordID& record_id, int64_t record_no) {
  const int64_t n = DiskRecords()->SlotsPerPage();
  record_id.PageNo = static_cast<int32_t>(record_no / n);
  record_id.SlotNo = static_cast<uint16_t>(record_no % n);
}

void TKSTDiskTableData::IncludeAllRecords(TKSTSessionID session, TKSTRecordBitmap& bitmap) {
  // Physical numbers have gaps (free slots): only the records in use count.
  KSTBlock scratch(ScratchBufferSize(), true);
  TKSTRecordRequest request;
  request.Mode = grmNext;
  request.Bof = true;
  request.RecordBuffer = scratch.data();
  for (;;) {
    record_manager_->GetRecord(session, request);
    if (request.Result != grRecordRead) break;
    bitmap.IncludeRecord(request.RecordID);
    request.Bof = request.Eof = false;
  }
}

// ---- read frames ------------------------------------------------------------------

// The table is the session's current table for the length of a record
// change, as for a read: the pages it reads are trusted while the session's
// locks keep other writers out and the stamp holds (the cache bookkeeping,
// DiskTablePagesCacheManager.h).
class TKSTDiskTableData::CurrentTableScope {
 public:
  CurrentTableScope(TKSTDiskTableData& table, TKSTSessionID session) : table_(table), session_(session) {
    if (table_.IsMultiUser()) table_.Pages().CacheBookkeeping().PushCurrentTable(session_, table_.table_id_);
  }
  ~CurrentTableScope() {
    if (table_.IsMultiUser()) table_.Pages().CacheBookkeeping().PopCurrentTable(session_, table_.table_id_);
  }
  CurrentTableScope(const CurrentTableScope&) = delete;
  CurrentTableScope& operator=(const CurrentTableScope&) = delete;

 private:
  TKSTDiskTableData& table_;
  TKSTSessionID session_;
};

template <class Read>
bool TKSTDiskTableData::ReadFrame(TKSTSessionID session, Read&& read) {
  if (!IsMultiUser()) {
    read();
    return true;
  }
  if (!LockTable(session, kLockRead, false, kReadLockWait, kReadLockTries)) return false;
  AtExit unlock([&] { UnlockTable(session, kLockRead); });
  LoadMostUpdated(session);
  TKSTDiskTablePagesCacheManager& cache = Pages().CacheBookkeeping();
  cache.PushCurrentTable(session, table_id_);
  AtExit pop([&] { cache.PopCurrentTable(session, table_id_); });
  read();
  return true;
}

template <class Read>
void TKSTDiskTableData::ReadFrameOrRaise(TKSTSessionID session, const TKSTError& locked, Read&& read) {
  if (!ReadFrame(session, std::forward<Read>(read))) throw EKSTException(locked);
}

void TKSTDiskTableData::RefreshTemporaryIndexes(TKSTCursorState& cursor) {
  if (index_manager_->RebuildStaleTemporaryIndexes(&cursor)) temporary_pages_->ApplyChanges(cursor.SessionID());
}

uint8_t TKSTDiskTableData::GetRecord(TKSTCursorState& cursor, uint8_t mode) {
  TKSTTableLock lock(*this);
  uint8_t result = grNotFound;
  ReadFrame(cursor.SessionID(), [&] {
    if (IsMultiUser()) RefreshTemporaryIndexes(cursor);
    result = TKSTTableData::GetRecord(cursor, mode);
    // Under the same read frame, so that the BLOB pages are current.
    if (result == grRecordRead && cursor.CurrentRecord != nullptr && blobs_ != nullptr &&
        !field_manager_->BlobFieldNos().empty())
      blobs_->StampRecordBlobs(cursor.SessionID(), cursor.CurrentRecord);
  });
  return result;
}

bool TKSTDiskTableData::SameBlobValues(const uint8_t* a, const uint8_t* b) const {
  return blobs_ == nullptr || blobs_->SameStoredValues(a, b);
}

bool TKSTDiskTableData::FindWithCondition(TKSTCursorState& cursor, TKSTExpression* condition) {
  TKSTTableLock lock(*this);
  bool found = false;
  ReadFrameOrRaise(cursor.SessionID(), kErrFindTableLocked,
                   [&] { found = TKSTTableData::FindWithCondition(cursor, condition); });
  return found;
}

bool TKSTDiskTableData::GotoKey(TKSTCursorState& cursor, uint8_t search_operator) {
  TKSTTableLock lock(*this);
  bool found = false;
  ReadFrameOrRaise(cursor.SessionID(), kErrGotoKeyTableLocked,
                   [&] { found = TKSTTableData::GotoKey(cursor, search_operator); });
  return found;
}

void TKSTDiskTableData::SetRecNo(TKSTCursorState& cursor, int64_t rec_no) {
  TKSTTableLock lock(*this);
  ReadFrameOrRaise(cursor.SessionID(), kErrSetRecNoTableLocked, [&] { TKSTTableData::SetRecNo(cursor, rec_no); });
}

int64_t TKSTDiskTableData::GetRecNo(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  int64_t n = -1;
  ReadFrameOrRaise(cursor.SessionID(), kErrGetRecNoTableLocked, [&] { n = TKSTTableData::GetRecNo(cursor); });
  return n;
}

void TKSTDiskTableData::SetPhysicalRecNo(TKSTCursorState& cursor, int64_t rec_no) {
  TKSTTableLock lock(*this);
  ReadFrameOrRaise(cursor.SessionID(), kErrSetPhysicalRecNoTableLocked, [&] {
    DiskRecords()->GotoRecordNumber(cursor.SessionID(), cursor.CurrentRecordID, rec_no);
  });
}

int64_t TKSTDiskTableData::GetPhysicalRecNo(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  int64_t n = 0;
  ReadFrameOrRaise(cursor.SessionID(), kErrGetPhysicalRecNoTableLocked, [&] {
    n = DiskRecords()->GetRecordNumber(cursor.SessionID(), cursor.CurrentRecordID);
  });
  return n;
}

int64_t TKSTDiskTableData::GetTableRecordCount(TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  if (cursor == nullptr || !IsMultiUser()) return record_manager_->RecordCount;
  const TKSTSessionID session = cursor->SessionID();
  if (!LockTable(session, kLockRead, false, kReadLockWait, kReadLockTries))
    throw EKSTException(kErrRecordCountTableLocked);
  AtExit unlock([&] { UnlockTable(session, kLockRead); });
  LoadMostUpdated(session);
  return record_manager_->RecordCount;
}

int64_t TKSTDiskTableData::GetLastAutoinc(TKSTSessionState* session, int32_t field_no) {
  TKSTTableLock lock(*this);
  return field_manager_->GetLastAutoinc(session, field_no);
}

std::vector<int64_t> TKSTDiskTableData::AutoincCounters(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  CurrentTableScope current(*this, cursor.SessionID());
  LoadMostUpdated(cursor.SessionID());
  return field_manager_->Counters();
}

void TKSTDiskTableData::ContinueAutoincCounters(TKSTCursorState& cursor, const std::vector<int64_t>& counters) {
  TKSTTableLock lock(*this);
  if (!record_manager_) throw EKSTException(kErrMostUpdatedNil);
  CurrentTableScope current(*this, cursor.SessionID());
  LoadMostUpdated(cursor.SessionID());
  RecordChange(cursor, [&] {
    field_manager_->ContinueAutoincCountersFrom(counters);
    return true;
  });
}

void TKSTDiskTableData::AfterSessionCommit(TKSTSessionID session) {
  TKSTTableLock lock(*this);
  FreeReleasedBlobs(session);
}

void TKSTDiskTableData::AfterSessionRollback(TKSTSessionID session) {
  TKSTTableLock lock(*this);
  ForgetOwnChanges(session);
  if (blobs_) blobs_->DropDeferredFrees(session);
  DropKeptCounters(session);
  if (!IsOpen() || !record_manager_) return;
  DiskRecords()->DropDeferredRemovals(session);
  LoadMostUpdated(session);
  temporary_pages_->CancelChanges(session);
  TKSTTableData::AfterSessionRollback(session);
  temporary_pages_->ApplyChanges(session);
}

// ---- locks ------------------------------------------------------------------------

bool TKSTDiskTableData::LockTable(TKSTSessionID session, TKSTLockType type, bool flag, int32_t wait_base,
                                  int32_t tries) {
  if (!IsMultiUser()) return true;
  if (!DiskDatabase()->LockManager()->LockTable(session, type, flag, false, wait_base, tries, files_->Locks()))
    return false;
  if (type == kLockRead) Pages().CacheBookkeeping().AddReadLock(session, table_id_);
  if (type == kLockWrite) Pages().CacheBookkeeping().AddWriteLock(session, table_id_);
  return true;
}

bool TKSTDiskTableData::UnlockTable(TKSTSessionID session, TKSTLockType type) {
  if (!IsMultiUser()) return true;
  if (!DiskDatabase()->LockManager()->UnlockTable(session, type, false, false, files_->Locks())) return false;
  if (type == kLockRead) Pages().CacheBookkeeping().RemoveReadLock(session, table_id_);
  if (type == kLockWrite) Pages().CacheBookkeeping().RemoveWriteLock(session, table_id_);
  return true;
}

bool TKSTDiskTableData::LockRecord(TKSTSessionID session, const TKSTRecordID& record_id, int32_t wait_ms,
                                   int32_t tries) {
  if (!IsMultiUser()) return true;
  return DiskDatabase()->LockManager()->LockRecord(session, files_->Locks(), wait_ms, tries, record_id);
}

bool TKSTDiskTableData::UnlockRecord(TKSTSessionID session, const TKSTRecordID& record_id) {
  if (!IsMultiUser()) return true;
  return DiskDatabase()->LockManager()->UnlockRecord(session, files_->Locks(), record_id);
}

// ---- BLOBs ------------------------------------------------------------------------

void TKSTDiskTableData::FreeRecordBlobs(uint8_t* record) { FreeAllBlobs(record); }

void TKSTDiskTableData::ClearBlobCache(uint8_t* record) { FreeAllBlobs(record); }

void TKSTDiskTableData::FreeFieldBlob(uint8_t* record, int32_t field_no) {
  if (blobs_) blobs_->ReleaseFieldCache(record, field_no, true);
}

std::unique_ptr<TKSTTableBlob> TKSTDiskTableData::OpenBlob(TKSTCursorState& cursor, bool, uint8_t mode,
                                                           int32_t field_no) {
  TKSTTableLock lock(*this);
  return blobs_->OpenBlob(cursor.SessionID(), cursor.CurrentRecord, mode, field_no, TemporaryDataInMemory);
}

void TKSTDiskTableData::SetBlobFromStream(TKSTCursorState& cursor, int32_t field_no, TKSTTableBlob& blob) {
  TKSTTableLock lock(*this);
  blobs_->SetBlobFromStream(cursor.CurrentRecord, field_no, blob);
}

TKSTBlobInfo TKSTDiskTableData::ReadBlobData(int32_t field_no, const uint8_t* record, KSTBlock& data) {
  TKSTTableLock lock(*this);
  // The manager notes its cache entry in the buffer it reads: a scratch
  // copy takes it, and an entry made for the read goes with the copy. An
  // entry the record already had (a change not stored yet) is the
  // record's, and stays.
  const bool had_entry = blobs_->FindCache(record, field_no) != nullptr;
  KSTBlock copy(field_manager_->FieldDefs().GetRecordBufferSize(), false);
  std::copy(record, record + copy.size(), copy.data());
  TKSTBlobInfo info;
  data.Reset();
  const uint8_t* bytes = blobs_->GetBlobData(kDatabaseSessionID, copy.data(), info, field_no);
  if (bytes != nullptr && info.StoredSize > 0) {
    data = KSTBlock(info.StoredSize);
    std::copy(bytes, bytes + info.StoredSize, data.data());
  }
  if (!had_entry) blobs_->ReleaseFieldCache(copy.data(), field_no, true);
  return info;
}

void TKSTDiskTableData::WriteBlobData(int32_t field_no, const uint8_t* data, const TKSTBlobInfo& info,
                                      uint8_t* record) {
  TKSTTableLock lock(*this);
  blobs_->SetBlobData(record, data, info, field_no);
}

// ---- record changes ---------------------------------------------------------------

void TKSTDiskTableData::CommitUnlessInTransaction(TKSTCursorState& cursor) {
  if (!cursor.DeferCommit) CommitOperation(cursor.SessionID(), cursor.InTransaction());
}

template <class Change>
bool TKSTDiskTableData::RecordChange(TKSTCursorState& cursor, Change&& change) {
  const TKSTSessionID session = cursor.SessionID();
  const bool in_transaction = cursor.InTransaction() || cursor.DeferCommit;
  auto abandon = [&] {
    if (in_transaction) {
      DiskDatabase()->MarkRollbackOnly(session);
      return;
    }
    RollbackOperation(session, false);
    LoadMostUpdated(session);
  };
  try {
    if (!change()) {
      abandon();
      return false;
    }
    if (in_transaction)
      KeepMostUpdated(session);
    else
      SaveMostUpdated(session);
    CommitUnlessInTransaction(cursor);
  } catch (...) {
    try {
      abandon();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  return true;
}

bool TKSTDiskTableData::IsDuplicateKey(TKSTSessionID session, int32_t index_id, const TKSTRecordID& record_id,
                                       bool is_insert, const uint8_t* old_record, const uint8_t* new_record) {
  TKSTTableLock lock(*this);
  CurrentTableScope current(*this, session);
  return TKSTTableData::IsDuplicateKey(session, index_id, record_id, is_insert, old_record, new_record);
}

bool TKSTDiskTableData::InsertRecord(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  if (!record_manager_) throw EKSTException(kErrInsertNilRecordManager);
  if (cursor.CurrentRecord == nullptr) throw EKSTException(kErrInsertNilRecord);
  CurrentTableScope current(*this, cursor.SessionID());
  return RecordChange(cursor, [&] {
    if (IsMultiUser()) RefreshTemporaryIndexes(cursor);
    blobs_->StoreRecordBlobs(cursor.SessionID(), cursor.CurrentRecord);
    return InsertRecordFrame(cursor);
  });
}

bool TKSTDiskTableData::UpdateRecord(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  if (!record_manager_) throw EKSTException(kErrUpdateNilRecordManager);
  if (cursor.CurrentRecord == nullptr) throw EKSTException(kErrUpdateNilRecord);
  CurrentTableScope current(*this, cursor.SessionID());
  if (IsMultiUser()) {
    LoadMostUpdated(cursor.SessionID());
    RefreshTemporaryIndexes(cursor);
  }
  // A record that is gone is an answer, not a failure: nothing was written.
  // The record read for that check is the one whose keys the frame keeps.
  ScratchRecord stored(*this);
  if (!ReadStoredRecord(cursor, stored.data())) return false;
  return RecordChange(cursor, [&] {
    blobs_->StoreRecordBlobs(cursor.SessionID(), cursor.CurrentRecord);
    return UpdateRecordFrame(cursor, stored.data());
  });
}

bool TKSTDiskTableData::DeleteRecord(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  if (!record_manager_) throw EKSTException(kErrDeleteNilRecordManager);
  CurrentTableScope current(*this, cursor.SessionID());
  if (IsMultiUser()) {
    LoadMostUpdated(cursor.SessionID());
    RefreshTemporaryIndexes(cursor);
  }
  // The record's BLOBs and keys go only once its slot is known to hold it;
  // the record read for that check is the one whose keys go.
  ScratchRecord record(*this);
  StoredForDelete stored;
  stored.record = record.data();
  if (!ReadStoredForDelete(cursor, stored)) return false;
  // The frame gives back the record page the read kept for it; a failure
  // before the frame runs must not leave it held either.
  const TKSTKeptPageRelease kept_page_release(*record_manager_);
  return RecordChange(cursor, [&] {
    return DeleteRecordFrame(
        cursor,
        [&] {
          // Asked once: the field walk is a visible part of a delete's cost.
          if (!field_manager_->CheckBlobFields()) return;
          blobs_->ReleaseDeletedRecordBlobs(cursor.SessionID(), cursor.CurrentRecord);
        },
        &stored);
  });
}

// ---- repair -------------------------------------------------------------------------

void TKSTDiskTableData::OpenFilesForRepair(const TKSTTableListFile::Location& where,
                                           const TKSTDirectFileChain* known_locks) {
  TKSTTableFiles& files = *files_;
  files.Metadata().Open(where.metadata_start);
  // The most-updated file holds counters that the repair works out again
  // from the records, and the lock file only lock bytes: one that cannot be
  // read is replaced by a new one rather than keeping the table's records
  // out of reach. (The old pages stay allocated: nothing is freed on the
  // word of a damaged file.) The metadata cannot be worked out again.
  std::exception_ptr failure;
  bool new_most_updated = false;
  files.MostUpdated().Open(where.most_updated_start);
  try {
    files.MostUpdated().GetSize(kDatabaseSessionID, true);
  } catch (const platform::Exception&) {
    failure = std::current_exception();
    new_most_updated = true;
  }
  bool new_locks = false;
  try {
    if (known_locks != nullptr && known_locks->start_page == where.lock_file_start)
      files.Locks().OpenKnownLocksFile(*known_locks);
    else
      files.Locks().OpenLocksFile(where.lock_file_start);
  } catch (const platform::Exception&) {
    if (!failure) failure = std::current_exception();
    files.Locks().Close();
    new_locks = true;
  }
  if (!failure) return;
  TKSTDiskDatabaseData& database = *DiskDatabase();
  // Another process using the table would go on with the old files.
  if (IsMultiUser() && !database.AllSlotsHeld()) std::rethrow_exception(failure);
  int32_t most_updated_start = where.most_updated_start;
  int32_t lock_file_start = where.lock_file_start;
  try {
    if (new_most_updated) {
      files.MostUpdated().Close();
      files.MostUpdated().Create(kDatabaseSessionID);
      most_updated_start = files.MostUpdated().StartPage();
    }
    if (new_locks) lock_file_start = files.Locks().CreateLocksFile(database.MaxConnections);
    database.SetTableEntryFiles(TableName(), lock_file_start, most_updated_start);
    CommitOperation(kDatabaseSessionID, false);
  } catch (...) {
    RollbackOperation(kDatabaseSessionID, false);
    throw;
  }
  // Its pages are on the disk now: it is read and locked in place.
  if (new_locks) files.Locks().OpenLocksFile(lock_file_start);
}

void TKSTDiskTableData::RepairOpen(TKSTCursorState& cursor) {
  const TKSTSessionID session = cursor.SessionID();
  // A commit cut short can leave record pages written whose directory entry
  // and counters were not: both may still agree with each other, so the
  // check alone cannot tell. A table opened for repair has its directory
  // rebuilt from the pages themselves whatever the check says.
  try {
    LoadMostUpdated(session);
    DiskRecords()->CheckDirectory(session);
  } catch (const EKSTException&) {
    // Rebuilt below.
  }
  try {
    RepairDirectory(session);
    CatchUpAutoincCounters(session);
    // The cut commit may have written an index's pages and not the records
    // (or the other way round), and the BLOB-page directory is written
    // after the BLOB pages: each is brought in step with the records.
    index_manager_->RepairIndexes(&cursor);
    if (blobs_) blobs_->RebuildBlobPageIndex(session);
    SaveMetadata(session);
    SaveMostUpdated(session);
    CommitOperation(session, false);
  } catch (...) {
    RollbackOperation(session, false);
    throw;
  }
  DiskDatabase()->NoteTableRepaired(table_id_);
}

void TKSTDiskTableData::CatchUpAutoincCounters(TKSTSessionID session) {
  // The counters are written with the records' commit, but a commit cut
  // short may have written the record pages and not the counters: the
  // rebuilt directory then names records whose autoinc values the counters
  // never reached, and the next insert would hand one of them out again.
  if (!field_manager_->HasAutoincFields()) return;
  KSTBlock record(ScratchBufferSize(), true);
  TKSTRecordRequest request(grmNext, -1, {}, record.data(), true, false);
  for (;;) {
    DiskRecords()->GetRecord(session, request);
    if (request.Result != grRecordRead) break;
    field_manager_->CatchUpAutoincCounters(record.data());
  }
}

bool TKSTDiskTableData::RecordsFitPage() const {
  return field_manager_->FieldDefs().GetStoredRecordSize() < Pages().DataSize();
}

void TKSTDiskTableData::RepairDirectory(TKSTSessionID session) {
  if (!RecordsFitPage()) throw EKSTException(kErrRepairLargeTable, {TableName()});
  std::vector<TKSTDiskRecordManager::UnreadablePage> unreadable;
  DiskRecords()->RebuildDirectory(session, &unreadable);
  for (const auto& page : unreadable) DiskDatabase()->NoteUnreadableRecordPage(TableName(), page.page_no, page.reason);
}

void TKSTDiskTableData::FreeIfUnused() {
  if (Cursors().empty() && !kept_for_frees_ && !idle_) Database()->FreeTable(this);
}

}  // namespace kst
