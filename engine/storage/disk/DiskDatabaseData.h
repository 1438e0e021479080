// `TKSTDiskDatabaseData`: the database object of one database file.
//
// It opens the file when the first session connects and closes it when the
// last one leaves, decides the access mode for that whole time, gives every
// session its id, creates new database files, keeps the table list and
// wraps commit and rollback with the table locks other processes respect.
//
// Access modes, fixed by the first connection:
//  - multi-user: each session locks a connection slot of the sessions file
//    for as long as it is connected, and its slot is its session id; table
//    and record locks go through the lock manager;
//  - single-user: the process holds every slot, so that no process connects
//    multi-user meanwhile (when another process holds a slot, the database
//    is opened read-only instead); no table locks. Each session has an id
//    of its own (0 for the first), so that one session's commit or rollback
//    never touches another's pages; nothing on disk depends on these ids;
//  - exclusive: the file opened without sharing, single-user;
//  - read-only: the file opened for reading (a file that cannot be written
//    opens so, and multi-user is then off when its read-only attribute is
//    set).
// A session that disconnects rolls its work back and gives back every lock
// it holds, so the next session given its id starts clean.
//
// The page manager, the system files and the lock manager exist exactly
// while a session is connected. Every operation takes the database lock.
//
// The table list (TKSTTableListFile) is read and changed under the tables
// lock. Its changes commit themselves and never leave it half written: a
// change of several of its pages goes through a journal that the next
// change, or the next process to open, make, drop or rename a table
// (FinishCutRestructure), writes again, and that readers read the list
// through meanwhile.
// Table objects of this engine are supplied by the disk table layer
// (CreateTableData).
//
// Restructures. A restructure (the table component's RestructureTable)
// makes its new table under a name that only its process knows: the table
// is in no table list, so no other process can find it half-filled. Once
// the records are in, the table's entry is pointed at the new table's files
// (one change of the entry's last 16 bytes) and the old table, now reached
// by a name of the process's own, is dropped with the commit that clears
// the journal. The restructure journal
// (TKSTRestructureJournal) says at every moment how far it got, so that a
// restructure cut by a killed process is undone before that change and
// finished after it by the next process that takes the tables lock to open,
// make, drop or rename a table (FinishCutRestructure): the table stands
// under its name whole, as it was or as it became. What makes that hold:
//  - the restructuring process has the table open exclusively from before
//    the journal names it until the entry changes, so another process can
//    tell a live restructure (the table's exclusive lock held) from a dead
//    one, and nobody writes to the old table meanwhile;
//  - the change of the entry and the journal's steps around it run under
//    the tables lock, which every table open takes, and the journal tells
//    the entry's new place in full, so a change cut between two page writes
//    is made again from it;
//  - the journal stops naming a table with the commit that drops it (a
//    commit writes its pages, the journal's among them, before it frees
//    any): a process killed before that commit leaves the journal naming
//    the table, and whoever finds it so drops it; one killed in it leaves
//    the commit cut, so the drop is never walked again and the file asks
//    for a repair (whose copy leaves the pages behind); the table's pages
//    are never left taken in a file that looks whole. A table left by a
//    cut restructure is dropped only when the file says no commit was cut.
// One restructure runs at a time in a file; a second waits, then is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/disk/ActiveSessionsFile.h"
#include "engine/storage/disk/DatabaseTableLockManager.h"
#include "engine/storage/disk/InternalDBDirectAccessFile.h"
#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/disk/RestructureJournal.h"
#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/disk/TableListFile.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/table/DatabaseData.h"
#include "engine/streams/PageCipher.h"

namespace kst {

class TKSTDiskDatabaseData : public TKSTDatabaseData {
 public:
  TKSTDiskDatabaseData() = default;
  ~TKSTDiskDatabaseData() override;

  // TKSTDatabaseData.
  void ConnectSession(TKSTSessionState& session) override;
  void DisconnectSession(TKSTSessionState& session) override;
  // Under the tables lock: a change of the list in another process is seen
  // whole or not at all.
  void GetTableNames(std::vector<std::string>& names) override;
  // Also the tables this process reaches by names of its own (see
  // Restructures in the file comment).
  bool TableExists(std::string_view name) override;
  // A TKSTDiskTableData (DiskTableData.cpp).
  TKSTTableData* CreateTableData(TKSTCursorState& cursor) override;
  // A new database file named DatabaseName with the settings below, left
  // closed.
  void CreateDatabase() override;
  int32_t GetNextObjectID() override;
  // Multi-user: every write-intent table gets its write lock first (20233
  // before anything is written when one cannot be had); the transaction's
  // locks go after.
  // Both end with the tables that stayed open only for the session's BLOB
  // frees closed and freed (TKSTDiskTableData::KeptForFrees).
  void Commit(TKSTSessionID session, bool flush) override;
  void Rollback(TKSTSessionID session) override;
  void FlushBuffers() override;
  // A record change of the session's transaction failed half-way: its
  // commit is refused (20300) until it is rolled back.
  void MarkRollbackOnly(TKSTSessionID session);
  bool IsRollbackOnly(TKSTSessionID session) const;
  // The session's pages were cancelled outside a transaction (a deferred
  // run of changes rolled back): nothing is left to refuse.
  void ClearRollbackOnly(TKSTSessionID session);

  // Opens the file and its system files (Connect does it for the first
  // session); on any failure everything opened is closed again.
  void OpenDatabase(TKSTSessionState& session, bool exclusive, bool& needs_repair);
  void CloseDatabase();
  bool IsOpen() const { return disk_pages_ != nullptr; }

  // The entries of the table list, and of the tables this process reaches
  // by names of its own (a restructure's new table, entered here by its
  // creation, and its old one).
  void AddTableEntry(int32_t table_id, const std::string& name, int32_t lock_file_start,
                     int32_t most_updated_start, int32_t metadata_start);
  TKSTTableListFile::Location FindTableEntry(const std::string& name);
  void SetTableEntryFiles(const std::string& name, int32_t lock_file_start, int32_t most_updated_start);
  void DeleteTableEntry(const std::string& name);

  // A restructure of `table` (see Restructures in the file comment). The
  // session has the table open exclusively. Begin enters it in the journal
  // (30961 when another restructure of the file keeps on running); the new
  // table is then made under `replacement` by the usual CreateTable and
  // opened by that name, in this process alone. Swap runs `close_tables`
  // (which closes the old and the new table), puts the new table in the
  // old one's place under the tables lock, and drops the old one (reached
  // meanwhile as `old_name`) with the commit that clears the journal; it
  // answers why that drop failed ("" when it did not: the restructure is
  // done either way). End gives up a restructure that was not swapped: the
  // table stays as it was and the new table is dropped, also with the
  // commit that clears the journal.
  void BeginRestructure(TKSTSessionState& session, const std::string& table, const std::string& replacement);
  std::string SwapRestructuredTable(TKSTSessionState& session, const std::string& old_name,
                                    const std::function<void()>& close_tables);
  void EndRestructure(TKSTSessionState& session);
  // The table `name`'s constraints belong to: for the new table of this
  // process's restructure, the table it is to replace; else `name`.
  std::string RestructureTarget(const std::string& name);
  // Drops a table this process reaches by a name of its own; the name is
  // forgotten also when the drop fails.
  void DropUnlistedTable(TKSTSessionState& session, const std::string& name);
  // Finishes a change of the table list that a killed process cut, then
  // undoes or finishes a restructure whose process died (see the file
  // comment), as `session`'s work; the caller holds the tables lock. Does
  // nothing on a read-only database, while this process restructures, or
  // while the database's own session has changes pending. Failures are
  // swallowed: the next caller tries again.
  void FinishCutRestructure(TKSTSessionState* session);

  // Where the lock file of table `table_id` lies, as the table's last open
  // found it; false when not known. A table's lock file is made with the
  // table and freed only with it, and table ids are never used again, so a
  // chain known for an id and start page holds for as long as the file is
  // open, also when other processes share it. Saves each open of a table a
  // walk of the chain on disk.
  bool KnownLockFileChain(int32_t table_id, TKSTDirectFileChain& chain);
  void RememberLockFileChain(int32_t table_id, TKSTDirectFileChain chain);
  // The packed and plain metadata of table `table_id` as its last open read
  // them (see TKSTUnpackedCopy): taken out for an open's read and kept again
  // after it. Empty when none is kept.
  TKSTUnpackedCopy TakeUnpackedMetadata(int32_t table_id);
  void KeepUnpackedMetadata(int32_t table_id, TKSTUnpackedCopy copy);
  // Drops what is kept for a table that goes.
  void ForgetTableFiles(int32_t table_id);
  void RenameTableEntry(const std::string& old_name, const std::string& new_name);
  // The tables lock (lock-area byte 3) around table creation, deletion,
  // renaming, emptying and opening: 20210 when it stays taken. It nests in
  // the process: only the outermost unlock gives the byte back.
  void LockTables();
  void UnlockTables();

  // A table of a file whose last commit was cut has been repaired (its
  // directories and indexes rebuilt and committed). Once every table of the
  // file is, the file is marked whole again (CommitState 2), so that later
  // opens stop asking for repair. Only a process that holds every
  // connection slot marks it: while others may write, one of them could
  // have cut a commit after the repair began.
  void NoteTableRepaired(int32_t table_id);
  // A repair open of the table left out a record page of it that could not
  // be read (the records on it are lost). The notes wait for whoever reports
  // the repair, which takes them per table.
  struct UnreadableRecordPage {
    int32_t page_no;
    std::string reason;
  };
  void NoteUnreadableRecordPage(const std::string& table_name, int32_t page_no, const std::string& reason);
  std::vector<UnreadableRecordPage> TakeUnreadableRecordPages(const std::string& table_name);

  void TruncateFile();
  const TKSTPassword& GetPassword() const { return Password; }
  bool IsEncrypted() const { return disk_pages_ && disk_pages_->IsEncrypted(); }
  bool GetSkipRecordPageCheck() const;
  void SetSkipRecordPageCheck(bool skip);

  TKSTDiskPageManager* DiskPages() const { return disk_pages_; }
  TKSTDatabaseTableLockManager* LockManager() const { return lock_manager_.get(); }
  bool AllSlotsHeld() const { return all_slots_held_; }

  // Settings of a new database; after an open, the file's own values.
  TKSTPassword Password;
  int32_t MaxConnections = 500;
  uint16_t PageSize = 4096;
  uint16_t PagesPerExtent = 8;

 private:
  // Closes and frees the tables whose only reason to stay open was a
  // transaction's BLOB frees, now that it has ended.
  void FreeTablesKeptForFrees();
  // The lowest id no connected session of this database uses.
  TKSTSessionID FreeSingleUserID() const;
  // Commits the database's own session's pages; on failure they go.
  void CommitStructure();
  // The journal as it holds this process's restructure (with its new table
  // made, when `made`); 30962 when it does not (or no restructure runs).
  RestructureJournal OwnJournal(bool made);
  // The swap's change of the table's entry, once the journal says so: the
  // entry names the new table.
  void FinishSwap(const RestructureJournal& journal);
  // Clears the journal. With `leftover` (a table of the restructure's,
  // named by a name of this process's own), that table is dropped, and the
  // drop's commit is the one that writes the cleared journal: a process
  // killed before it leaves the journal naming the table, one killed in it
  // leaves the commit cut (the file asks for a repair), never the table's
  // pages taken in a file that looks whole. Answers why the drop failed
  // ("" when it did not, or there was none).
  std::string ClearJournalDropping(TKSTSessionState* session, std::optional<TableListEntry> leftover);
  // Whether the process that wrote a journal of phase building is gone:
  // the table it restructures is not held exclusively by anybody.
  bool RestructureOwnerGone(const RestructureJournal& journal);
  // Whether no commit of the file was cut since its last repair.
  bool CommitsWhole();
  // The table at `where` under a name of this process's own that no table
  // has, for its drop.
  TableListEntry LeftoverEntry(const TableListEntry& where);
  const TableListEntry* FindUnlisted(const std::string& name) const;
  void ForgetUnlisted(const std::string& name);
  // Frees the table object of that name when no cursor has it open (its
  // idle definitions go with it).
  void FreeTableObject(const std::string& name);

  TKSTDiskPageManager* disk_pages_ = nullptr;  // the base's page manager
  std::unique_ptr<TKSTSystemDirectory> directory_;
  std::unique_ptr<TKSTActiveSessionsFile> sessions_file_;
  std::unique_ptr<TKSTTableListFile> table_list_;
  std::unique_ptr<TKSTDatabaseTableLockManager> lock_manager_;
  std::unique_ptr<TKSTRestructureJournal> journal_;
  bool all_slots_held_ = false;
  int32_t tables_lock_depth_ = 0;
  // This process's restructure, from Begin to the swap or End.
  struct Restructure {
    std::string table;
    std::string replacement;
  };
  std::optional<Restructure> restructure_;
  // Tables this process reaches by names of its own.
  std::vector<TableListEntry> unlisted_;
  // FinishCutRestructure is running (its drops open tables).
  bool finishing_ = false;
  // Single-user: the journals (the restructure's and the table list's) were
  // found empty, and only this process writes.
  bool journal_clean_ = false;
  std::vector<TKSTSessionID> rollback_only_;
  // The open found the last commit cut; the tables repaired since.
  bool commit_was_cut_ = false;
  std::vector<int32_t> repaired_tables_;
  std::map<std::string, std::vector<UnreadableRecordPage>> unreadable_record_pages_;
  struct KeptTableFiles {
    TKSTDirectFileChain lock_file;
    TKSTUnpackedCopy metadata;
  };
  std::map<int32_t, KeptTableFiles> kept_table_files_;  // by table id
};

}  // namespace kst
