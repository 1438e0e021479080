// `TKSTDiskTableData`: the table object of a table stored in a database
// file, one per open table in the process, shared by all its cursors.
//
// It creates, opens, closes, deletes, empties and renames the table at file
// level and keeps the table's three internal files (TKSTTableFiles). Its
// managers: the disk record manager, the disk BLOB manager (only for tables
// with BLOB fields), the base field, constraint and index managers; the
// pages of the table's temporary indexes live in a TKSTTemporaryPageManager
// of the table, never in the file.
//
// Stored form of the metadata file, in order: the field definitions, the
// index definitions, the constraint definitions, the int32 root page of the
// record-page directory, the int32 root page of the BLOB-page directory.
//
// Multi-user frames. Every read runs inside ReadFrame: a read table lock,
// the most-updated counters reread (so another process's commit is seen at
// the next read), the table pushed as the session's current table (its
// cached pages may be trusted meanwhile), then everything undone, also when
// the read raises. A record change is framed the same way by its caller's
// write lock: the table is the session's current table while it runs, and
// the counters it writes are noted as the session's own, so that its next
// change under a write lock still trusts the pages it cached unless another
// process changed the table meanwhile. Record changes commit at once unless
// the session is in a transaction or the cursor defers its commits.
//
// A record change that replaces or deletes BLOB values leaves the old values
// on their pages until its commit is written whole; they are then freed as
// a second commit (outside a transaction at the end of the change, inside one
// after the transaction's commit, its table locks still held). A rollback
// forgets them. See TKSTDiskBlobManager for what a kill between the two
// commits leaves.
//
// A record change that fails half-way leaves part of itself in the session's
// pages (BLOB pages written, a record stored before an index refused its
// key). Outside a transaction the session's pages are cancelled and the
// counters reloaded, so no later commit writes the half. Inside one the
// transaction is marked so that it can only be rolled back.
//
// Structural changes (create, delete, rename) run as the database's own
// session (-2) under the database's tables lock and commit at once.
//
// Idle definitions. Reading and unpacking a table's definitions costs every
// statement that opens the table afresh more than its own search. So when
// the last cursor closes, the object keeps its field, index and constraint
// managers aside (idle: no files open, no locks held, no cursor; to everyone
// else the table looks closed) together with the stored definitions they
// were made from. The next first open reads the table's entry and its
// stored definitions as any open does, in its session's view and checked
// for currency as any read is; only when the entry names the same table and
// files and the stored bytes equal the kept ones, byte for byte, are the
// kept managers taken back instead of parsing those bytes again. Whatever
// changed the structure (here, in another session or in another process)
// changed those bytes or the entry, so a stale definition can never be
// taken back. The record and BLOB managers are always made anew from the
// bytes, and the counters are read as at every open. Drop, empty, rename,
// create, repair and the database's close throw the idle managers away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/disk/DiskBlobManager.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/disk/DiskRecordManager.h"
#include "engine/storage/disk/TableFiles.h"
#include "engine/storage/memory/TemporaryPageManager.h"
#include "engine/storage/table/TableData.h"

namespace kst {

class TKSTDiskTableData : public TKSTTableData {
 public:
  // Table-lock waits of the open and of the read frame.
  static constexpr int32_t kOpenLockWait = 100;
  static constexpr int32_t kOpenLockTries = 50;
  static constexpr int32_t kReadLockWait = 40;
  static constexpr int32_t kReadLockTries = 2250;

  explicit TKSTDiskTableData(TKSTDiskDatabaseData* database);
  ~TKSTDiskTableData() override;

  void CreateRecordManager() override;
  void CreateFieldManager(const TKSTFieldDefs& definitions) override;
  void CreateIndexManager(const TKSTIndexDefs& definitions) override;
  void CreateConstraintManager(const TKSTConstraintDefs& definitions) override;
  std::string ConstraintTableName() const override;
  void CommitOperation(TKSTSessionID session, bool in_transaction) override;
  void RollbackOperation(TKSTSessionID session, bool in_transaction) override;

  // The table's pages are committed before the table list names them, so
  // a creation cut by a killed process leaves the table whole or unlisted.
  void CreateTable(TKSTCursorState& cursor, const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                   const TKSTConstraintDefs& constraints) override;
  // The table leaves the table list (committed) before its pages are freed
  // (committed after): a drop cut between the two leaves pages that nothing
  // names, never a listed table with pages free in the maps.
  void DeleteTable(TKSTCursorState* cursor, bool force) override;
  void EmptyTable(TKSTCursorState* cursor) override;
  void RenameTable(std::string_view new_name, TKSTCursorState* cursor) override;
  // Takes the tables lock (unless a structural operation of the table holds
  // it), puts right what a killed restructure left, reads the entry and the
  // definitions for the first cursor and takes the cursor's table lock. A
  // table lock that cannot be had is waited for with the tables lock given
  // back between the tries (kOpenLockTries, kOpenLockWait apart), so that a
  // process holding the table can take the tables lock meanwhile; then
  // 20208 or 20209.
  void OpenTable(TKSTCursorState& cursor) override;
  void CloseTable(TKSTCursorState& cursor) override;
  void RenameField(std::string_view old_name, std::string_view new_name) override;
  void AddIndex(const TKSTIndexDef& definition, TKSTCursorState& cursor) override;
  // Dropping a permanent index takes the exclusive table lock: another
  // process with the table open would otherwise go on writing the dropped
  // tree into pages that are free again.
  void DeleteIndex(int32_t index_id, TKSTCursorState* cursor) override;

  int64_t GetRecordNoLimit(TKSTSessionID session) override;
  int64_t RecordIDToNo(const TKSTRecordID& record_id) override;
  void NoToRecordID(TKSTRecordID& record_id, int64_t record_no) override;
  void IncludeAllRecords(TKSTSessionID session, TKSTRecordBitmap& bitmap) override;

  void FreeRecordBlobs(uint8_t* record) override;
  // A read lock that cannot be had answers grNotFound.
  // Stamps the BLOB fields of the record read (TKSTDiskBlobManager).
  uint8_t GetRecord(TKSTCursorState& cursor, uint8_t mode) override;
  bool SameBlobValues(const uint8_t* a, const uint8_t* b) const override;
  bool FindWithCondition(TKSTCursorState& cursor, TKSTExpression* condition) override;
  bool GotoKey(TKSTCursorState& cursor, uint8_t search_operator) override;
  void FreeFieldBlob(uint8_t* record, int32_t field_no) override;

  std::unique_ptr<TKSTTableBlob> OpenBlob(TKSTCursorState& cursor, bool is_inserting, uint8_t mode,
                                          int32_t field_no) override;
  void SetBlobFromStream(TKSTCursorState& cursor, int32_t field_no, TKSTTableBlob& blob) override;
  TKSTBlobInfo ReadBlobData(int32_t field_no, const uint8_t* record, KSTBlock& data) override;
  void WriteBlobData(int32_t field_no, const uint8_t* data, const TKSTBlobInfo& info, uint8_t* record) override;

  // The unique-key search of a constraint check runs with the table as the
  // session's current table, as a record change does: under the caller's
  // write lock its pages need no second look.
  bool IsDuplicateKey(TKSTSessionID session, int32_t index_id, const TKSTRecordID& record_id, bool is_insert,
                      const uint8_t* old_record, const uint8_t* new_record) override;
  bool InsertRecord(TKSTCursorState& cursor) override;
  bool DeleteRecord(TKSTCursorState& cursor) override;
  bool UpdateRecord(TKSTCursorState& cursor) override;

  void SetRecNo(TKSTCursorState& cursor, int64_t rec_no) override;
  int64_t GetRecNo(TKSTCursorState& cursor) override;
  void SetPhysicalRecNo(TKSTCursorState& cursor, int64_t rec_no) override;
  int64_t GetPhysicalRecNo(TKSTCursorState& cursor) override;
  int64_t GetTableRecordCount(TKSTCursorState* cursor) override;
  int64_t GetLastAutoinc(TKSTSessionState* session, int32_t field_no) override;
  std::vector<int64_t> AutoincCounters(TKSTCursorState& cursor) override;
  void ContinueAutoincCounters(TKSTCursorState& cursor, const std::vector<int64_t>& counters) override;
  void AfterSessionRollback(TKSTSessionID session) override;
  // Frees the BLOB values the transaction stopped naming (a commit of its
  // own, see FreeReleasedBlobs).
  void AfterSessionCommit(TKSTSessionID session) override;
  // Writes the counters the session's transaction kept back (see
  // SaveMostUpdated).
  void BeforeSessionCommit(TKSTSessionID session) override;

  // Table and record locks; true at once unless the database is multi-user.
  // A session's locks of one type on a table are counted: every LockTable
  // that succeeds is matched by one UnlockTable, which gives back that one
  // count, so that operators and reads nested inside another's lock (a
  // subquery over the table its outer query scans, the read frame of each
  // record read) never end the lock the outer one still relies on.
  bool LockTable(TKSTSessionID session, TKSTLockType type, bool flag, int32_t wait_base, int32_t tries);
  bool UnlockTable(TKSTSessionID session, TKSTLockType type);
  bool LockRecord(TKSTSessionID session, const TKSTRecordID& record_id, int32_t wait_ms, int32_t tries);
  bool UnlockRecord(TKSTSessionID session, const TKSTRecordID& record_id);
  // Drops the cached BLOB values of the buffer's BLOB fields.
  void ClearBlobCache(uint8_t* record);

  // The table's stored counters and definitions.
  void SaveMetadata(TKSTSessionID session);
  void LoadMetadata(TKSTSessionID session);
  // Writes the counters into the session's pages of the most-updated file.
  void SaveMostUpdated(TKSTSessionID session);
  // Inside a transaction the counters change with every record change but
  // are read back only by the session itself until it commits: they are
  // kept in memory for the session and written once, before its commit
  // (BeforeSessionCommit, or when the table's last cursor closes), and
  // dropped by its rollback. LoadMostUpdated answers them to the session
  // as the file would, so the session sees exactly what it would have
  // written; every other session and process reads the file.
  void KeepMostUpdated(TKSTSessionID session);
  // What a session's transaction kept back in memory goes into its pages:
  // the directory count of a delete run, then the kept counters.
  void WriteDeferred(TKSTSessionID session);
  void LoadMostUpdated(TKSTSessionID session);
  // The first open of a table for repair: the directory is checked and, when
  // it or the counters do not hold, rebuilt and committed.
  void RepairOpen(TKSTCursorState& cursor);
  // The table's files for a repair open (the first cursor's): a most-updated
  // or lock file that cannot be read is replaced by a new one.
  void OpenFilesForRepair(const TKSTTableListFile::Location& where, const TKSTDirectFileChain* known_locks);
  // 10512 for records larger than a page's data area.
  void RepairDirectory(TKSTSessionID session);

  // Frees the object when no cursor has the table open, no transaction
  // keeps it (see KeptForFrees) and it keeps no idle definitions.
  void FreeIfUnused();
  // Whether the last close kept the definitions aside (see the file comment).
  bool HasIdleDefinitions() const { return idle_ != nullptr; }
  // The table's last cursor closed while a session's transaction still
  // owes it the BLOB values its changes replaced or deleted: the table
  // stays open, without cursors, until that transaction ends, so that its
  // commit frees them. A cursor that opens the table meanwhile takes it
  // over as it stands.
  bool KeptForFrees() const { return kept_for_frees_; }
  // After a commit or rollback: when the table stayed open only for that,
  // it closes now and answers true; its database then frees the object.
  bool CloseWhenFreed();
  // A drop, empty or rename of a table kept for (or holding) the frees of
  // another session's transaction would free values twice at its commit:
  // refused with 20356 until that transaction ends.
  void RefuseWhileOwed(const TKSTCursorState& cursor) const;

  int32_t TableID() const { return table_id_; }
  int32_t LastChangeCounter() const { return last_change_counter_; }
  bool IsOpen() const { return files_ != nullptr && files_->IsOpen(); }
  TKSTDiskRecordManager* DiskRecords() const;
  TKSTDiskBlobManager* BlobManager() const { return blobs_.get(); }
  TKSTTemporaryPageManager* TemporaryPages() const { return temporary_pages_.get(); }
  TKSTDiskDatabaseData* DiskDatabase() const;

 private:
  class CurrentTableScope;
  // One try of OpenTable with `lock_tries` tries of the table lock: false
  // (the cursor not open, no lock held) when the lock could not be had and
  // `raise_when_locked` is off.
  bool OpenTableOnce(TKSTCursorState& cursor, int32_t lock_tries, bool raise_when_locked);
  bool IsMultiUser() const;
  TKSTDiskPageManager& Pages() const;
  // Runs `read` inside the multi-user read frame (see the file comment);
  // false, without running it, when the read lock cannot be had.
  // A template, so that a read of one record does not allocate a closure.
  template <class Read>
  bool ReadFrame(TKSTSessionID session, Read&& read);
  // ReadFrame raising `locked` when the lock cannot be had.
  template <class Read>
  void ReadFrameOrRaise(TKSTSessionID session, const TKSTError& locked, Read&& read);
  // The index manager's rebuild of the session's stale temporary indexes.
  void RefreshTemporaryIndexes(TKSTCursorState& cursor);
  // Runs a record change: on failure the session's pages go (outside a
  // transaction) or its transaction can only roll back; a success commits
  // unless in a transaction or deferred.
  // A template, so that a change of one record does not allocate a closure.
  template <class Change>
  bool RecordChange(TKSTCursorState& cursor, Change&& change);
  // Once a commit of the session is written whole: frees the BLOB values
  // its changes replaced or deleted and commits that as a second commit.
  // A process that dies between the two leaves those values' pages
  // allocated and unnamed (space lost, no record harmed). A failure here
  // is not the change's: the change is committed and is reported as done.
  // The partial free is cancelled and its values stay lost as after a
  // kill; a write that failed part-way left the file marked unfinished, so
  // the next open asks for the repair.
  void FreeReleasedBlobs(TKSTSessionID session);
  void CommitUnlessInTransaction(TKSTCursorState& cursor);
  // A record change (RecordChange) that adds or drops an index; when it
  // fails, the index and constraint definitions are put back as they were.
  void IndexListChange(TKSTCursorState& cursor, const std::function<void()>& change);
  // Makes the managers of an opened or created table (files open).
  void CreateManagers(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                      const TKSTConstraintDefs& constraints);
  void CreateBlobManager();
  void FreeManagers();
  // The table's stored definitions in the session's view.
  std::vector<uint8_t> ReadMetadata(TKSTSessionID session);
  // Managers made from stored definitions (LoadMetadata's second half).
  void ApplyMetadata(std::vector<uint8_t> bytes);
  // The record and BLOB managers from the roots that follow the
  // definitions, from byte `roots_at` on.
  void LoadRoots(const std::vector<uint8_t>& bytes, size_t roots_at);
  // The first open of a table with idle definitions: true when they were
  // taken back (the stored bytes are `bytes`), false when they were thrown
  // away because the table changed.
  bool TakeBackIdle(const TKSTTableListFile::Location& where, const std::vector<uint8_t>& bytes,
                    bool temporary_in_memory);
  // The last close: keeps the managers aside when nothing ties them to this
  // open; answers whether it did.
  bool KeepIdle();
  // The managers and the table's files go: the table is closed.
  void CloseFiles();
  // Repair: moves the autoinc counters past every stored record's values.
  void CatchUpAutoincCounters(TKSTSessionID session);
  // Whether the stored record fits into a record page's data area.
  bool RecordsFitPage() const;
  // The counters KeepMostUpdated holds for the session, or null.
  const MostUpdatedFile* KeptCounters(TKSTSessionID session) const;
  void DropKeptCounters(TKSTSessionID session);
  void WriteKeptCounters(TKSTSessionID session);
  MostUpdatedFile CurrentCounters() const;
  // Writes counters into the session's pages and notes them as its own.
  void WriteCounters(TKSTSessionID session, const MostUpdatedFile& counters);
  // The counters the session noted as its own are never committed (its
  // change was rolled back): the cache bookkeeping forgets them.
  void ForgetOwnChanges(TKSTSessionID session);

  int32_t table_id_ = -1;
  std::unique_ptr<TKSTTableFiles> files_;
  std::unique_ptr<TKSTDiskBlobManager> blobs_;
  std::unique_ptr<TKSTTemporaryPageManager> temporary_pages_;
  bool exclusive_ = false;
  bool in_structural_operation_ = false;
  bool kept_for_frees_ = false;  // see KeptForFrees
  int32_t last_change_counter_ = -1;
  std::vector<std::pair<TKSTSessionID, MostUpdatedFile>> kept_counters_;
  // The stored definitions the managers were last made from or saved as,
  // and where the record and BLOB roots begin in them (empty when unknown).
  std::vector<uint8_t> definitions_;
  size_t roots_at_ = 0;
  TKSTTableListFile::Location location_{-1, -1, -1, -1};
  bool opened_for_repair_ = false;
  // What the last close kept aside (see the file comment).
  struct IdleDefinitions {
    std::unique_ptr<TKSTBaseFieldManager> fields;
    std::unique_ptr<TKSTBaseIndexManager> indexes;
    std::unique_ptr<TKSTBaseConstraintManager> constraints;
    std::unique_ptr<TKSTTemporaryPageManager> temporary_pages;
    bool temporary_in_memory = false;
    TKSTTableListFile::Location location{-1, -1, -1, -1};
    std::vector<uint8_t> definitions;
    size_t roots_at = 0;
  };
  std::unique_ptr<IdleDefinitions> idle_;
};

}  // namespace kst
