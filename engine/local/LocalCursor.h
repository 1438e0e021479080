// `TKSTLocalCursor`: the engine's one cursor. It works on the table object
// (TKSTTableData) that its session's database object hands out, so the same
// class serves tables of database files, "MEMORY" and "TEMP".
//
// Around the table's record operations it runs the multi-user protocol of a
// disk table in a multi-user session: an edit takes an edit table lock (a
// write-intent lock inside a transaction) and the record lock and keeps
// them until the post or cancel; a post or delete takes the write lock (a
// write-intent lock inside a transaction) and a delete the record lock. The
// stored record is read again under those locks, so that a change or
// deletion by another session or process since the caller read it is
// reported instead of overwritten. Expected outcomes are result codes
// (ResultCode, Cursor.h), never exceptions. A record the cursor reads
// carries its record id in the buffer's trailer (at RecordDataSize); the
// post of an update and a delete find the record there. Records compare
// by their stored form: null flags and field bytes, a text up to its
// terminator.
//
// Locks the cursor takes for an edit are noted in the cursor and given back
// once: a second release (a cancel after a failed post, say) never drops a
// lock that another cursor of the same session holds. The retry loops of
// post and delete leave the database object's critical section completely
// while they sleep, so that other threads of the process can finish their
// work; their sleeps go through platform/sys/Clock.h.
//
// BLOBs. OpenBlob opens a field of CurrentRecord as a TKSTLocalBLOBStream
// that the cursor keeps in OpenBlobs until it is closed: CloseBlobStream
// closes one stream, CloseBlob the streams of a field that no dataset stream
// owns, CloseBlobs every (writable) stream, telling the owners first (their
// callers may keep them; they must not reach the stream afterwards). Closing
// a modified writable stream stores it into CurrentRecord; the value reaches
// the table when the record is posted.
//
// Implicit transactions: between StartImplicitTransaction and its commit or
// rollback the disk table does not commit each record change on its own. A
// commit that fails (the disk refused a write, or a change of the run had
// already failed) rolls the implicit transaction back before it raises, so
// the caller is left outside it, reading the tables as the file holds them.
//
// The session's database object is taken from the session at every
// table-level operation and at open (a TKSTLocalSession); a cursor on a
// session of another kind uses the object set in DatabaseData.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/Cursor.h"
#include "engine/local/LocalBLOBStream.h"
#include "engine/storage/table/ConstraintManager.h"
#include "engine/storage/table/DatabaseData.h"
#include "engine/storage/table/TableData.h"

namespace kst {

class TKSTDiskTableData;
class TKSTLockRetryWaits;

class TKSTLocalCursor : public TKSTCursor {
 public:
  // Waits of the record-change protocol (tries, milliseconds).
  static constexpr int32_t kEditLockTries = 900;
  static constexpr int32_t kEditLockWait = 100;
  static constexpr int32_t kRecordLockTries = 15;
  static constexpr int32_t kRecordLockWait = 100;
  static constexpr int32_t kPostLockPasses = 2250;
  static constexpr uint32_t kPostLockWait = 40;
  static constexpr int32_t kDeleteLockPasses = 900;
  static constexpr uint32_t kDeleteLockWait = 100;
  static constexpr int32_t kBlobLockTries = 2250;
  static constexpr int32_t kBlobLockWait = 40;
  // The dataset layer's flag byte after the record id of a posted insert.
  static constexpr uint8_t kInsertedFlag = 3;

  TKSTLocalCursor();
  ~TKSTLocalCursor() override;

  // --- Table structure ---
  void CreateTable(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                   const TKSTConstraintDefs& constraints) override;
  void DeleteTable() override;
  // Deletes the table now when no cursor of this process has it open and
  // answers true; otherwise answers false and leaves the deletion to the
  // last of those cursors to close. A table another process has open is
  // refused as DeleteTable refuses it.
  bool DeleteTableWhenUnused();
  void EmptyTable() override;
  void RenameTable(std::string_view new_name) override;
  // On an open cursor the open table's field is renamed and the cursor's
  // definitions follow; otherwise the table is opened exclusively for it.
  void RenameField(std::string_view old_name, std::string_view new_name) override;
  void InitFieldDefs() override;
  void OpenTable(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                 const TKSTConstraintDefs& constraints) override;
  // Binds the cursor to a table object that is already open, then opens the
  // cursor on it as OpenTable does (and lays out its fields).
  void Attach(TKSTTableData* table);
  // The last cursor to close a table that DeleteTableWhenUnused marked
  // deletes it (a failure there leaves the table; the close succeeds).
  void CloseTable() override;
  void Lock() override;
  void Unlock() override;
  bool LockTable(uint8_t lock_type, int32_t tries, int32_t sleep_base, bool flag) override;
  // Gives back one count of a lock LockTable took; the flag changes nothing.
  // The session's lock of a type on a table is shared by all its cursors and
  // operators there, so a release must never take more than its own count.
  bool UnlockTable(uint8_t lock_type, bool flag) override;
  TKSTIndexDefs& GetIndexDefs() override;
  void AddIndex(const TKSTIndexDef& index) override;
  void DeleteIndex(std::string_view name) override;
  void DeleteAllIndexes() override;
  void CreateTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                            const TKSTStringList& case_options, bool& created, std::string& index_name) override;
  bool FindTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                          const TKSTStringList& case_options) override;

  // --- Records ---
  // Stores `value` into physical field `field_no` of CurrentRecord (the
  // record being inserted or edited). A BLOB or memo field takes all of the
  // value's bytes through its BLOB (a text without its terminator; a value
  // of 0 bytes is stored as none); any other field as SetFieldValue.
  void StoreFieldValue(const TKSTVariant& value, int32_t field_no);
  void CopyFieldValue(int32_t field_no, bool physical, TKSTCursor& target, int32_t target_field_no) override;
  void InitRecord(uint8_t* buffer, bool apply_defaults) override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  int64_t GetRecordCount() override;
  uint8_t GetRecord(uint8_t get_mode) override;
  void SetRecNo(int64_t rec_no) override;
  int64_t GetRecNo() override;
  void First() override;
  void Last() override;
  void InsertRecord() override;
  void EditRecord() override;
  void CancelRecord(bool is_insert) override;
  void PostRecord(bool is_insert) override;
  void DeleteRecord() override;
  // Moves to the stored record `id` and begins its edit in one locked
  // operation: the edit locks first (multi-user), then the read into
  // CurrentRecord, which stands for the check EditRecord makes of a buffer
  // read earlier. False, with no lock held, when the record is gone;
  // otherwise ResultCode says whether the edit began.
  bool EditRecordAt(const TKSTRecordID& id);
  // Moves to the stored record `id` and deletes it in one locked operation,
  // the same way. False, with no lock held, when the record is gone;
  // otherwise ResultCode gives the delete's outcome.
  bool DeleteRecordAt(const TKSTRecordID& id);
  // An empty list goes back to the natural order.
  void SetSortOrder(const TKSTStringList& field_names, const TKSTStringList& directions,
                    const TKSTStringList& case_options) override;
  // A text that does not parse raises and leaves the old filter.
  void SetFilter(std::string_view text, bool case_insensitive, bool partial_compare) override;
  void ClearFilter() override;
  bool Locate(std::string_view field_names, const platform::Variant& key_values, bool case_insensitive,
              bool partial_key) override;
  bool FindKey(uint8_t search_operator) override;
  bool LocateByCompare(std::string_view field_name, uint8_t comparison, const TKSTVariant& value) override;

  // --- BLOBs ---
  // A table that stays locked raises EKSTEngineError -13; nullptr only for a
  // browsed record that no longer exists.
  TKSTStream* OpenBlob(bool is_inserting, bool is_editing, int32_t field_no, uint8_t mode,
                       bool is_browsing) override;
  // Closes the streams of the field (visible number) that no dataset stream
  // owns; an owned stream is its owner's to close.
  void CloseBlob(int32_t field_no) override;
  // Closes every open stream (or the writable ones), an owned one after
  // telling its owner.
  void CloseBlobs(bool only_writable) override;
  void SetBlobOwner(TKSTStream* stream, TKSTBlobStreamOwner* owner) override;
  // Closes one stream of OpenBlobs (nothing when it is not there); its owner
  // is not touched.
  void CloseBlobStream(TKSTStream* stream);
  std::string ReadMemoText(uint8_t* buffer, int32_t field_no) override;
  void FreeRecordBlobs(uint8_t* buffer) override;

  // --- Sequences, transactions, constraints ---
  int64_t GetLastAutoincValue(int32_t field_no) override;
  void StartImplicitTransaction() override;
  // 30723 when a change of the run failed half-way: it can only roll back.
  void CommitImplicitTransaction() override;
  void RollbackImplicitTransaction() override;
  bool CheckConstraints(bool is_insert) override;

  TKSTTableData* TableData = nullptr;        // not owned; nullptr when closed
  TKSTDatabaseData* DatabaseData = nullptr;  // not owned; the session's
  std::vector<std::unique_ptr<TKSTLocalBLOBStream>> OpenBlobs;

 private:
  class LockScope;
  // DatabaseData := the session's database object (when the session has
  // one); 30722 when there is none.
  TKSTDatabaseData& FetchDatabaseData();
  // Before the cursor needs its table to itself: the cursors its session
  // keeps open are closed (TKSTKeptCursors).
  void ReleaseSessionsKeptCursors();
  void OpenOn(TKSTTableData* table);
  // CloseTable without the deferred deletion: true when this cursor was the
  // last to leave a table that asked to be deleted when unused.
  bool LeaveTable();
  bool IsDiskDatabase() const;
  // Record and table locks apply: a disk table of a multi-user session.
  bool MultiUserDisk() const;
  // One pass of a post's or delete's lock loop: sleeps outside the
  // database object's critical section; false once the passes are spent.
  bool WaitOutsideLock(TKSTLockRetryWaits& waits);
  // Gives back, once, the record lock and the edit table lock this cursor
  // took for its edit (a write-intent lock stays with the transaction).
  void ReleaseEditLocks();
  // The edit's table and record locks on CurrentRecordID (multi-user disk
  // tables); false with ResultCode -13 or -12 and nothing held.
  bool TakeEditLocks();
  // The delete's write (or write-intent) and record locks on `record_id`;
  // false with ResultCode -13 or -12 and nothing held.
  bool TakeDeleteLocks(const TKSTRecordID& record_id, uint8_t type);
  void ReleaseDeleteLocks(const TKSTRecordID& record_id, uint8_t type);
  // CurrentRecord := the stored record at `id`; false when it is gone.
  bool ReadRecordAt(const TKSTRecordID& id);
  void RefreshDefinitions();
  // Reads the stored record at CurrentRecordID into `into` (RecordBufferSize
  // bytes) without moving the cursor; false when it is gone.
  bool ReadStoredRecord(uint8_t* into);
  // The stored forms of two records are the same: null flags and field
  // bytes, text fields compared up to their terminators.
  bool SameRecord(const uint8_t* a, const uint8_t* b) const;
  // Two buffers read at one place hold the same record, though perhaps of
  // different writes: the same values of the table's first unique index (its
  // key names the record), or, where the key changed, the same stored BLOB
  // values (TKSTTableData::KeepsBlobValues). A table without a unique index
  // has nothing but the place.
  bool SameIdentity(const uint8_t* a, const uint8_t* b) const;
  // A record read into CurrentRecord carries its record id in the buffer's
  // trailer, where a later post or delete of that buffer finds it.
  void NoteRecordID();
  void PostBody(bool is_insert);
  void DeleteBody();
  void CloseBlobAt(size_t index);
  // Releases the field's cached BLOB value of `record` unless it holds a
  // change not yet stored (disk tables; the other engines cache nothing).
  void ReleaseBlobCache(uint8_t* record, int32_t field_no);
  // The plain bytes of a BLOB field of `record`.
  std::string ReadBlobBytes(uint8_t* record, int32_t field_no);
  // Reads a BLOB field of CurrentRecord whole, for the CHECKs on it.
  TKSTBaseConstraintManager::BlobReader CurrentBlobReader();
  void WriteBlobBytes(uint8_t* record, int32_t field_no, const std::string& bytes);
  void CopyBlobField(int32_t field_no, TKSTLocalCursor& target, int32_t target_field_no);

  TKSTDiskTableData* disk_table_ = nullptr;  // TableData when it is a disk table
  // What EditRecord took and the post or cancel gives back.
  int32_t held_edit_lock_ = -1;  // lock type, -1: none
  bool held_record_lock_ = false;
  TKSTRecordID held_record_id_;
  // CurrentRecord as it was when the edit began: the post compares the
  // stored record with it when the caller keeps no OriginalRecord.
  std::vector<uint8_t> edit_copy_;
  // Work buffers of the checks against the stored record, kept so that an
  // edit or a delete of every row allocates nothing per row.
  std::vector<uint8_t> stored_scratch_;
  mutable std::vector<uint8_t> compare_left_;
  mutable std::vector<uint8_t> compare_right_;
};

}  // namespace kst
