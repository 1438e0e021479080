#include "engine/storage/disk/DiskDatabaseData.h"

#include <algorithm>

#include "engine/core/AtExit.h"
#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/disk/DiskTableErrors.h"
#include "engine/storage/disk/TableLocksFile.h"
#include "engine/storage/file/HeaderLock.h"
#include "platform/rtl/Random.h"
#include "platform/sys/Clock.h"
#include "platform/sys/CriticalSection.h"

namespace kst {

TKSTDiskDatabaseData::~TKSTDiskDatabaseData() {
  // Tables first: they may still reach the page manager.
  FreeAllTables();
  CloseDatabase();
}

void TKSTDiskDatabaseData::OpenDatabase(TKSTSessionState& session, bool exclusive, bool& needs_repair) {
  TKSTDatabaseLock lock(*this);
  kept_table_files_.clear();
  try {
    auto pages = std::make_unique<TKSTDiskPageManager>();
    MultiUser = session.MultiUser;
    ReadOnly = session.ReadOnly;
    disk_pages_ = pages.get();
    page_manager_ = std::move(pages);
    disk_pages_->OpenDatabaseFile(DatabaseName, Password, MultiUser, exclusive, needs_repair, ReadOnly);
    Password = disk_pages_->GetPassword();
    PageSize = disk_pages_->GetMainHeader().PageSize;
    PagesPerExtent = disk_pages_->GetMainHeader().PagesPerExtent;
    commit_was_cut_ = disk_pages_->GetMainHeader().CommitState != kCommitStateConsistent;
    repaired_tables_.clear();
    unreadable_record_pages_.clear();
    directory_ = std::make_unique<TKSTSystemDirectory>(*disk_pages_);
    directory_->Load();
    sessions_file_ = std::make_unique<TKSTActiveSessionsFile>(*disk_pages_);
    sessions_file_->OpenSessionsFile(directory_->FindEntry(SystemDirectoryEntry::kKindSessions));
    MaxConnections = sessions_file_->ConnectionCount();
    table_list_ = std::make_unique<TKSTTableListFile>(*disk_pages_, *directory_);
    table_list_->Open(directory_->FindEntry(SystemDirectoryEntry::kKindTableList));
    table_list_->Load();
    journal_ = std::make_unique<TKSTRestructureJournal>(*disk_pages_, *directory_);
    journal_clean_ = false;
    lock_manager_ = std::make_unique<TKSTDatabaseTableLockManager>(*disk_pages_, MaxConnections);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TKSTDiskDatabaseData::NoteUnreadableRecordPage(const std::string& table_name, int32_t page_no,
                                                    const std::string& reason) {
  TKSTDatabaseLock lock(*this);
  std::vector<UnreadableRecordPage>& pages = unreadable_record_pages_[table_name];
  for (const UnreadableRecordPage& known : pages)
    if (known.page_no == page_no) return;
  pages.push_back({page_no, reason});
}

std::vector<TKSTDiskDatabaseData::UnreadableRecordPage> TKSTDiskDatabaseData::TakeUnreadableRecordPages(
    const std::string& table_name) {
  TKSTDatabaseLock lock(*this);
  const auto found = unreadable_record_pages_.find(table_name);
  if (found == unreadable_record_pages_.end()) return {};
  std::vector<UnreadableRecordPage> pages = std::move(found->second);
  unreadable_record_pages_.erase(found);
  return pages;
}

void TKSTDiskDatabaseData::NoteTableRepaired(int32_t table_id) {
  TKSTDatabaseLock lock(*this);
  if (!commit_was_cut_ || !IsOpen()) return;
  if (std::find(repaired_tables_.begin(), repaired_tables_.end(), table_id) == repaired_tables_.end())
    repaired_tables_.push_back(table_id);
  if (MultiUser || !all_slots_held_ || ReadOnly) return;
  for (const TableListEntry& entry : table_list_->Entries())
    if (std::find(repaired_tables_.begin(), repaired_tables_.end(), entry.TableID) == repaired_tables_.end())
      return;
  disk_pages_->MarkCommitsFinished();
  commit_was_cut_ = false;
  repaired_tables_.clear();
}

void TKSTDiskDatabaseData::CloseDatabase() {
  TKSTDatabaseLock lock(*this);
  // A table kept only for its idle definitions refers to the page manager
  // that goes now; the next open of the file reads its definitions afresh.
  for (TKSTTableData* table : std::vector<TKSTTableData*>(Tables())) {
    auto* disk = dynamic_cast<TKSTDiskTableData*>(table);
    if (disk != nullptr && disk->HasIdleDefinitions() && disk->Cursors().empty()) FreeTable(disk);
  }
  kept_table_files_.clear();
  journal_.reset();
  restructure_.reset();
  unlisted_.clear();
  tables_lock_depth_ = 0;
  directory_.reset();
  table_list_.reset();
  sessions_file_.reset();
  lock_manager_.reset();
  all_slots_held_ = false;
  if (disk_pages_) disk_pages_->CloseDatabaseFile();
  disk_pages_ = nullptr;
  page_manager_.reset();
}

TKSTSessionID TKSTDiskDatabaseData::FreeSingleUserID() const {
  TKSTSessionID id = 0;
  while (std::any_of(Sessions().begin(), Sessions().end(),
                     [&](const TKSTSessionState* s) { return s->SessionID == id; }))
    ++id;
  return id;
}

void TKSTDiskDatabaseData::ConnectSession(TKSTSessionState& session) {
  TKSTDatabaseLock lock(*this);
  if (!IsOpen()) {
    bool needs_repair = false;
    OpenDatabase(session, session.Exclusive, needs_repair);
    session.NeedsRepair = needs_repair;
    session.MultiUser = MultiUser;
  }
  if (session.MultiUser != MultiUser) throw EKSTException(kErrMixedAccessModes);
  TKSTSessionID id;
  try {
    if (MultiUser) {
      id = sessions_file_->ConnectSlot();
    } else {
      id = FreeSingleUserID();
      if (!all_slots_held_) {
        all_slots_held_ = sessions_file_->LockAllSlots();
        // Another process is connected multi-user: this one may only read.
        if (!all_slots_held_) ReadOnly = true;
      }
    }
  } catch (...) {
    // A first connection that fails leaves the database closed, so that the
    // next one opens it afresh in its own mode.
    if (Sessions().empty()) CloseDatabase();
    throw;
  }
  TKSTDatabaseData::ConnectSession(session);
  session.SessionID = id;
}

void TKSTDiskDatabaseData::DisconnectSession(TKSTSessionState& session) {
  TKSTDatabaseLock lock(*this);
  const auto& sessions = Sessions();
  if (std::find(sessions.begin(), sessions.end(), &session) == sessions.end()) return;
  const TKSTSessionID id = session.SessionID;
  if (IsOpen()) {
    // Whatever the session left behind must not pass to the next session
    // given its id.
    if (session.InTransaction || page_manager_->HasPendingChanges(id)) Rollback(id);
    session.InTransaction = false;
    if (MultiUser) {
      lock_manager_->ReleaseSessionLocks(id);
      sessions_file_->DisconnectSlot(id);
    } else if (sessions.size() == 1 && all_slots_held_) {
      sessions_file_->UnlockAllSlots();
      all_slots_held_ = false;
    }
  }
  TKSTDatabaseData::DisconnectSession(session);
  if (Sessions().empty()) CloseDatabase();
}

void TKSTDiskDatabaseData::GetTableNames(std::vector<std::string>& names) {
  TKSTDatabaseLock lock(*this);
  if (!table_list_) return;
  // Held so that a change of the list under way in another process is read
  // before it or after it, never half-way.
  LockTables();
  AtExit unlock([&] { UnlockTables(); });
  table_list_->GetTableNames(names);
}

void TKSTDiskDatabaseData::CreateDatabase() {
  TKSTDatabaseLock lock(*this);
  TKSTDiskPageManager pages;  // closes the file however this ends
  pages.CreateDatabaseFile(DatabaseName, Password, PagesPerExtent, PageSize);
  CreateDatabaseSystemFiles(pages, MaxConnections);
  pages.CloseDatabaseFile();
}

int32_t TKSTDiskDatabaseData::GetNextObjectID() {
  TKSTDatabaseLock lock(*this);
  if (!disk_pages_) throw EKSTException(kErrDatabaseNotOpen);
  return disk_pages_->GetNextObjectID();
}

void TKSTDiskDatabaseData::MarkRollbackOnly(TKSTSessionID session) {
  TKSTDatabaseLock lock(*this);
  if (!IsRollbackOnly(session)) rollback_only_.push_back(session);
}

bool TKSTDiskDatabaseData::IsRollbackOnly(TKSTSessionID session) const {
  return std::find(rollback_only_.begin(), rollback_only_.end(), session) != rollback_only_.end();
}

void TKSTDiskDatabaseData::ClearRollbackOnly(TKSTSessionID session) {
  TKSTDatabaseLock lock(*this);
  std::erase(rollback_only_, session);
}

void TKSTDiskDatabaseData::Commit(TKSTSessionID session, bool flush) {
  TKSTDatabaseLock lock(*this);
  if (IsRollbackOnly(session)) throw EKSTException(kErrTransactionRollbackOnly);
  if (MultiUser && lock_manager_ && !lock_manager_->LockModifiedTables(session))
    throw EKSTException(kErrCommitLocksFailed);
  TKSTDatabaseData::Commit(session, flush);
  FreeTablesKeptForFrees();
  if (flush) FlushBuffers();
  if (MultiUser && lock_manager_) lock_manager_->ReleaseTransactionLocks(session);
}

void TKSTDiskDatabaseData::Rollback(TKSTSessionID session) {
  TKSTDatabaseLock lock(*this);
  std::erase(rollback_only_, session);
  if (MultiUser && lock_manager_) lock_manager_->ReleaseTransactionLocks(session);
  TKSTDatabaseData::Rollback(session);
  FreeTablesKeptForFrees();
}

void TKSTDiskDatabaseData::FreeTablesKeptForFrees() {
  for (TKSTTableData* table : std::vector<TKSTTableData*>(Tables())) {
    auto* disk = dynamic_cast<TKSTDiskTableData*>(table);
    if (disk == nullptr || !disk->KeptForFrees()) continue;
    try {
      if (disk->CloseWhenFreed()) FreeTable(disk);
    } catch (const platform::Exception&) {
      // The transaction has ended whatever closing the table's files said;
      // the table stays open until the database closes.
    }
  }
}

void TKSTDiskDatabaseData::FlushBuffers() {
  TKSTDatabaseLock lock(*this);
  if (disk_pages_) disk_pages_->File().FlushFileBuffers();
}

bool TKSTDiskDatabaseData::TableExists(std::string_view name) {
  TKSTDatabaseLock lock(*this);
  return FindUnlisted(std::string(name)) != nullptr || TKSTDatabaseData::TableExists(name);
}

void TKSTDiskDatabaseData::AddTableEntry(int32_t table_id, const std::string& name, int32_t lock_file_start,
                                         int32_t most_updated_start, int32_t metadata_start) {
  TKSTDatabaseLock lock(*this);
  if (!table_list_) throw EKSTException(kErrAddTableEntryNil);
  if (restructure_ && SameTableName(name, restructure_->replacement)) {
    // The new table of this process's restructure: in no table list. The
    // journal learns where it is with the same commit that makes it.
    RestructureJournal journal = OwnJournal(false);
    journal.Replacement = {{}, table_id, metadata_start, most_updated_start, lock_file_start};
    journal_->Write(journal);
    ForgetUnlisted(name);
    unlisted_.push_back({name, table_id, metadata_start, most_updated_start, lock_file_start});
    return;
  }
  table_list_->AddTable(table_id, name, lock_file_start, most_updated_start, metadata_start);
}

TKSTTableListFile::Location TKSTDiskDatabaseData::FindTableEntry(const std::string& name) {
  TKSTDatabaseLock lock(*this);
  if (!table_list_) throw EKSTException(kErrFindTableEntryNil);
  if (const TableListEntry* e = FindUnlisted(name))
    return {e->TableID, e->MetadataStartPageNo, e->MostUpdatedStartPageNo, e->LockFileStartPageNo};
  return table_list_->FindTable(name);
}

const TableListEntry* TKSTDiskDatabaseData::FindUnlisted(const std::string& name) const {
  for (const TableListEntry& e : unlisted_)
    if (SameTableName(e.TableName, name)) return &e;
  return nullptr;
}

void TKSTDiskDatabaseData::ForgetUnlisted(const std::string& name) {
  std::erase_if(unlisted_, [&](const TableListEntry& e) { return SameTableName(e.TableName, name); });
}

void TKSTDiskDatabaseData::SetTableEntryFiles(const std::string& name, int32_t lock_file_start,
                                              int32_t most_updated_start) {
  TKSTDatabaseLock lock(*this);
  if (!table_list_) throw EKSTException(kErrSetTableEntryFilesNil);
  table_list_->SetTableFiles(name, lock_file_start, most_updated_start);
}

bool TKSTDiskDatabaseData::KnownLockFileChain(int32_t table_id, TKSTDirectFileChain& chain) {
  TKSTDatabaseLock lock(*this);
  const auto found = kept_table_files_.find(table_id);
  if (found == kept_table_files_.end() || found->second.lock_file.start_page < 0) return false;
  chain = found->second.lock_file;
  return true;
}

void TKSTDiskDatabaseData::RememberLockFileChain(int32_t table_id, TKSTDirectFileChain chain) {
  TKSTDatabaseLock lock(*this);
  kept_table_files_[table_id].lock_file = std::move(chain);
}

TKSTUnpackedCopy TKSTDiskDatabaseData::TakeUnpackedMetadata(int32_t table_id) {
  TKSTDatabaseLock lock(*this);
  const auto found = kept_table_files_.find(table_id);
  if (found == kept_table_files_.end()) return {};
  return std::move(found->second.metadata);
}

void TKSTDiskDatabaseData::KeepUnpackedMetadata(int32_t table_id, TKSTUnpackedCopy copy) {
  TKSTDatabaseLock lock(*this);
  kept_table_files_[table_id].metadata = std::move(copy);
}

void TKSTDiskDatabaseData::ForgetTableFiles(int32_t table_id) {
  TKSTDatabaseLock lock(*this);
  kept_table_files_.erase(table_id);
}

void TKSTDiskDatabaseData::DeleteTableEntry(const std::string& name) {
  TKSTDatabaseLock lock(*this);
  if (!table_list_) throw EKSTException(kErrDeleteTableEntryNil);
  if (FindUnlisted(name) != nullptr) {
    ForgetUnlisted(name);
    return;
  }
  table_list_->DeleteTable(name);
}

void TKSTDiskDatabaseData::RenameTableEntry(const std::string& old_name, const std::string& new_name) {
  TKSTDatabaseLock lock(*this);
  if (!table_list_) throw EKSTException(kErrRenameTableEntryNil);
  table_list_->RenameTable(old_name, new_name);
}

void TKSTDiskDatabaseData::LockTables() {
  TKSTDatabaseLock lock(*this);
  if (disk_pages_ && tables_lock_depth_ > 0) {
    ++tables_lock_depth_;
    return;
  }
  if (!disk_pages_ || !RetryLock(kLockTries, kLockWaitMs, [&] { return disk_pages_->LockTables(); }))
    throw EKSTException(kErrTablesLocked);
  tables_lock_depth_ = 1;
}

void TKSTDiskDatabaseData::UnlockTables() {
  TKSTDatabaseLock lock(*this);
  if (disk_pages_ && tables_lock_depth_ > 1) {
    --tables_lock_depth_;
    return;
  }
  tables_lock_depth_ = 0;
  if (!disk_pages_ || !disk_pages_->UnlockTables()) throw EKSTException(kErrUnlockTables);
}

// ---- restructures ---------------------------------------------------------

namespace {

// A restructure of another process holds the journal: asked again this many
// times, this far apart (as an exclusive open of a table waits).
constexpr int32_t kJournalBusyTries = 50;
constexpr uint32_t kJournalBusyWait = 100;

TKSTTableListFile::Location LocationOf(const TableListEntry& e) {
  return {e.TableID, e.MetadataStartPageNo, e.MostUpdatedStartPageNo, e.LockFileStartPageNo};
}

}  // namespace

void TKSTDiskDatabaseData::CommitStructure() {
  try {
    disk_pages_->ApplyChanges(kDatabaseSessionID);
  } catch (...) {
    try {
      disk_pages_->CancelChanges(kDatabaseSessionID);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

RestructureJournal TKSTDiskDatabaseData::OwnJournal(bool made) {
  const std::string table = restructure_ ? restructure_->table : std::string();
  RestructureJournal journal = journal_->Read();
  if (!restructure_ || journal.Phase != RestructureJournal::kPhaseBuilding ||
      !SameTableName(journal.Table.TableName, table) || (made && !journal.HasReplacement()))
    throw EKSTException(kErrRestructureNotJournaled, {table});
  return journal;
}

void TKSTDiskDatabaseData::BeginRestructure(TKSTSessionState& session, const std::string& table,
                                            const std::string& replacement) {
  TKSTDatabaseLock lock(*this);
  for (int32_t attempt = 0;; ++attempt) {
    // Another session of this process restructures: it is waited for too.
    if (!restructure_) {
      LockTables();
      AtExit unlock([&] { UnlockTables(); });
      // A journal left by a dead process is done with first.
      FinishCutRestructure(&session);
      journal_->Create();
      RestructureJournal journal = journal_->Read();
      if (journal.Phase == RestructureJournal::kPhaseNone) {
        const TKSTTableListFile::Location where = table_list_->FindTable(table);
        journal.Phase = RestructureJournal::kPhaseBuilding;
        journal.Table = {table, where.table_id, where.metadata_start, where.most_updated_start,
                         where.lock_file_start};
        journal_->Write(journal);
        CommitStructure();
        restructure_ = Restructure{table, replacement};
        journal_clean_ = false;
        RestructureStep("journal-reserved");
        return;
      }
    }
    if (attempt + 1 >= kJournalBusyTries) throw EKSTException(kErrRestructureBusy, {table});
    platform::CriticalSectionFullUnguard let_others_in(CriticalSection());
    platform::Sleep(kJournalBusyWait / 2 + static_cast<uint32_t>(platform::Random(kJournalBusyWait / 2)));
  }
}

void TKSTDiskDatabaseData::FinishSwap(const RestructureJournal& journal) {
  // Whatever part of the entry a cut commit wrote, it is written whole again.
  table_list_->SetTableLocation(journal.Table.TableName, LocationOf(journal.Replacement));
  CommitStructure();
  RestructureStep("table-swapped");
}

std::string TKSTDiskDatabaseData::ClearJournalDropping(TKSTSessionState* session,
                                                       std::optional<TableListEntry> leftover) {
  journal_->Write(RestructureJournal{});
  std::string failure;
  if (session != nullptr && leftover) {
    const std::string name = leftover->TableName;
    ForgetUnlisted(name);
    unlisted_.push_back(*leftover);
    try {
      // The drop ends with a commit of the database's own session, which
      // writes the cleared journal with it (before it frees a page).
      DropUnlistedTable(*session, name);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // No drop, or one that failed before its commit: the journal is cleared
  // by itself. (A drop whose commit failed gave the cleared journal back
  // with its pages: the journal still names the table, and whoever finds
  // it so drops the table again.)
  if (disk_pages_->HasPendingChanges(kDatabaseSessionID)) CommitStructure();
  else if (!failure.empty()) return failure;
  RestructureStep("journal-cleared");
  return failure;
}

std::string TKSTDiskDatabaseData::SwapRestructuredTable(TKSTSessionState& session, const std::string& old_name,
                                                        const std::function<void()>& close_tables) {
  TKSTDatabaseLock lock(*this);
  LockTables();
  AtExit unlock([&] { UnlockTables(); });
  close_tables();
  RestructureJournal journal = OwnJournal(true);
  journal.Phase = RestructureJournal::kPhaseSwapping;
  journal_->Write(journal);
  CommitStructure();
  RestructureStep("journal-swapping");
  // From here the restructure is done, by this process or by whoever finds
  // the journal so.
  const std::string replacement = restructure_->replacement;
  restructure_.reset();
  ForgetUnlisted(replacement);
  FreeTableObject(replacement);
  FinishSwap(journal);
  TableListEntry old_table = journal.Table;
  old_table.TableName = old_name;
  return ClearJournalDropping(&session, old_table);
}

void TKSTDiskDatabaseData::EndRestructure(TKSTSessionState& session) {
  TKSTDatabaseLock lock(*this);
  if (!restructure_) return;
  const std::string replacement = restructure_->replacement;
  AtExit forget([&] {
    restructure_.reset();
    ForgetUnlisted(replacement);
    FreeTableObject(replacement);
  });
  LockTables();
  AtExit unlock([&] { UnlockTables(); });
  const RestructureJournal journal = OwnJournal(false);
  // Built by this process, the new table is whole unless one of its
  // commits failed half-way.
  std::optional<TableListEntry> made;
  if (const TableListEntry* e = FindUnlisted(replacement); e != nullptr && journal.HasReplacement() && CommitsWhole())
    made = *e;
  ClearJournalDropping(&session, made);
}

std::string TKSTDiskDatabaseData::RestructureTarget(const std::string& name) {
  TKSTDatabaseLock lock(*this);
  if (restructure_ && SameTableName(name, restructure_->replacement)) return restructure_->table;
  return name;
}

void TKSTDiskDatabaseData::DropUnlistedTable(TKSTSessionState& session, const std::string& name) {
  TKSTDatabaseLock lock(*this);
  AtExit forget([&] {
    ForgetUnlisted(name);
    FreeTableObject(name);
  });
  TKSTCursorState cursor;
  cursor.TableName = name;
  cursor.Session = &session;
  TKSTTableData* table = FindTableData(cursor);
  if (table == nullptr) table = CreateTableData(cursor);
  table->DeleteTable(&cursor, false);
}

void TKSTDiskDatabaseData::FreeTableObject(const std::string& name) {
  TKSTCursorState cursor;
  cursor.TableName = name;
  auto* table = dynamic_cast<TKSTDiskTableData*>(FindTableData(cursor));
  if (table != nullptr && table->Cursors().empty() && !table->KeptForFrees()) FreeTable(table);
}

bool TKSTDiskDatabaseData::RestructureOwnerGone(const RestructureJournal& journal) {
  // Only a process that has every slot writes a single-user file: the owner
  // was this process, and it is not restructuring.
  if (!MultiUser) return true;
  TKSTTableLocksFile locks(*disk_pages_);
  locks.OpenLocksFile(journal.Table.LockFileStartPageNo);
  // Others hold the file's own lock for a few system calls at a time; the
  // owner holds it (as the exclusive lock) for as long as it lives.
  if (!TryLockBriefly([&] { return locks.LockFile(); })) return false;
  locks.UnlockFile();
  return true;
}

bool TKSTDiskDatabaseData::CommitsWhole() {
  if (!RetryLock(kLockTries, kLockWaitMs, [&] { return disk_pages_->LockHeader(); })) return false;
  AtExit unlock([&] { disk_pages_->UnlockHeader(); });
  disk_pages_->ReadMainHeader();
  return disk_pages_->GetMainHeader().CommitState == kCommitStateConsistent;
}

TableListEntry TKSTDiskDatabaseData::LeftoverEntry(const TableListEntry& where) {
  TableListEntry leftover = where;
  leftover.TableName = "KST_LEFTOVER_" + std::to_string(where.TableID);
  while (FindUnlisted(leftover.TableName) != nullptr || table_list_->TableExists(leftover.TableName))
    leftover.TableName += "_";
  return leftover;
}

void TKSTDiskDatabaseData::FinishCutRestructure(TKSTSessionState* session) {
  TKSTDatabaseLock lock(*this);
  if (session == nullptr || !journal_ || ReadOnly || restructure_ || finishing_) return;
  if (!MultiUser && journal_clean_) return;
  if (disk_pages_->HasPendingChanges(kDatabaseSessionID)) return;
  finishing_ = true;
  AtExit done([&] { finishing_ = false; });
  try {
    // A change of the table list cut half-way is written again first: the
    // restructure's steps read the list.
    table_list_->FinishCutChange();
    if (!journal_->Exists()) {
      journal_clean_ = true;
      return;
    }
    const RestructureJournal journal = journal_->Read();
    if (journal.Phase == RestructureJournal::kPhaseNone) {
      journal_clean_ = true;
      return;
    }
    // A swap runs under the tables lock, which the caller holds: one found
    // begun was cut. A restructure still building may be alive.
    if (journal.Phase == RestructureJournal::kPhaseBuilding && !RestructureOwnerGone(journal)) return;
    TableListEntry leftover = journal.Replacement;
    if (journal.Phase == RestructureJournal::kPhaseSwapping) {
      FinishSwap(journal);
      leftover = journal.Table;
    }
    // The table the restructure leaves behind goes with the commit that
    // clears the journal: a process killed in between leaves the file
    // asking for a repair (the commit cut), never its pages taken by a
    // table nothing names in a file that looks whole. A table that a cut
    // commit may have left half-written is not walked: the repair's copy
    // leaves its pages behind.
    std::optional<TableListEntry> drop;
    if (leftover.TableID >= 0 && CommitsWhole()) drop = LeftoverEntry(leftover);
    // Its pages stay taken when the drop fails, as a cut commit's may.
    ClearJournalDropping(session, drop);
    journal_clean_ = true;
  } catch (const platform::Exception&) {
    try {
      disk_pages_->CancelChanges(kDatabaseSessionID);
    } catch (const platform::Exception&) {
      // Nothing more to give back; the next caller tries again.
    }
  }
}

void TKSTDiskDatabaseData::TruncateFile() {
  TKSTDatabaseLock lock(*this);
  if (disk_pages_) disk_pages_->TruncateFile();
}

bool TKSTDiskDatabaseData::GetSkipRecordPageCheck() const {
  return disk_pages_ && disk_pages_->FreeSpaceManager()->SkipRecordPageCheck();
}

void TKSTDiskDatabaseData::SetSkipRecordPageCheck(bool skip) {
  TKSTDatabaseLock lock(*this);
  if (disk_pages_) disk_pages_->FreeSpaceManager()->SetSkipRecordPageCheck(skip);
}

}  // namespace kst
