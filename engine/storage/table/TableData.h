// `TKSTTableData`: one table that is open in the process, shared by every
// cursor of every session that has it open.
//
// It owns the table's four managers (fields, constraints, indexes, records),
// knows its database object and the cursors that use it, and offers the
// cursor layer its record operations. The base implements what every engine
// does alike, on top of the managers; the memory, temporary and disk engines
// derive from it, create the managers and supply the storage operations.
//
// The table's lock is its database's re-entrant lock: every operation that
// reads or changes shared state runs inside it (TableLock).
//
// Writing a record (the frames of InsertRecordFrame, UpdateRecordFrame and
// DeleteRecordFrame, which each engine's InsertRecord, UpdateRecord and
// DeleteRecord run with its own steps around them): the record manager
// writes, then every index follows, then the cursor's bitmap and position.
// An update whose record write fails puts the record's old keys back, so the
// indexes never hold keys of a record that was never written.
//
// Filtered, ranged and field-list-sorted views, locating and key searches
// are the table scans' work, which the expression layer installs
// (TKSTTableScanner). Until then plain views (storage or index order) work
// and the others raise 30597.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/pager/PageManager.h"
#include "engine/storage/table/ConstraintManager.h"
#include "engine/storage/table/CursorState.h"
#include "engine/storage/table/FieldManager.h"
#include "engine/storage/table/IndexManager.h"
#include "engine/storage/table/RecordManager.h"
#include "engine/storage/table/TableBlob.h"

namespace kst {

class TKSTDatabaseData;
class TKSTTableData;

// The table scans of the expression layer: the views that need a filter, a
// range or a field-list order, and the searches.
class TKSTTableScanner {
 public:
  virtual ~TKSTTableScanner() = default;
  // Reads the cursor's next, prior or current record of its view into
  // CurrentRecord and updates CurrentRecordID, Bof and Eof.
  virtual uint8_t GetRecordInView(TKSTTableData& table, TKSTCursorState& cursor, uint8_t mode) = 0;
  // Whether `record` belongs to the cursor's view (filter, range, scan condition).
  virtual bool RecordMatchesCursor(TKSTTableData& table, TKSTCursorState& cursor,
                                   const uint8_t* record) = 0;
  // Fills the cursor's bitmap with its view (the bitmap is cleared and sized).
  virtual void FillRecordBitmap(TKSTTableData& table, TKSTCursorState& cursor) = 0;
  // The first record of the view, from its start, that satisfies `condition`;
  // the cursor stands on it when found.
  virtual bool FindWithCondition(TKSTTableData& table, TKSTCursorState& cursor,
                                 TKSTExpression& condition) = 0;
  virtual bool GotoKey(TKSTTableData& table, TKSTCursorState& cursor, uint8_t search_operator) = 0;
  // The 0-based position in the cursor's index of the current record.
  virtual int64_t IndexPositionOf(TKSTTableData& table, TKSTCursorState& cursor,
                                  const uint8_t* record) = 0;
  // The record at a 0-based position of the cursor's index.
  virtual TKSTRecordID RecordAtIndexPosition(TKSTTableData& table, TKSTCursorState& cursor,
                                             int64_t position) = 0;
};

// Installs the process-wide scanner (nullptr removes it).
void InstallTableScanner(TKSTTableScanner* scanner);
TKSTTableScanner* TableScanner();

class TKSTTableData {
 public:
  explicit TKSTTableData(TKSTDatabaseData* database);
  // Frees the managers and takes the object out of its database's table list.
  virtual ~TKSTTableData();
  TKSTTableData(const TKSTTableData&) = delete;
  TKSTTableData& operator=(const TKSTTableData&) = delete;

  // Manager set-up.
  virtual void CreateRecordManager() = 0;
  virtual void CreateFieldManager(const TKSTFieldDefs& definitions);
  virtual void CreateIndexManager(const TKSTIndexDefs& definitions);
  // Gives each definition ConstraintTableName() as its table, then names
  // the unnamed ones after it.
  virtual void CreateConstraintManager(const TKSTConstraintDefs& definitions);
  // The table the constraints made now belong to: the table's own name, or
  // for the new table a restructure builds under a name of its own, the
  // name of the table whose place it is to take.
  virtual std::string ConstraintTableName() const { return table_name_; }
  virtual int32_t GetRecordLayout(TKSTCursorState& cursor);
  virtual void CommitOperation(TKSTSessionID session, bool in_transaction);
  virtual void RollbackOperation(TKSTSessionID session, bool in_transaction);

  // Structure.
  virtual void CreateTable(TKSTCursorState& cursor, const TKSTFieldDefs& fields,
                           const TKSTIndexDefs& indexes, const TKSTConstraintDefs& constraints) = 0;
  virtual void DeleteTable(TKSTCursorState* cursor, bool force);
  virtual void EmptyTable(TKSTCursorState* cursor);
  virtual void RenameTable(std::string_view new_name, TKSTCursorState* cursor);
  virtual void OpenTable(TKSTCursorState& cursor);
  virtual void CloseTable(TKSTCursorState& cursor);
  virtual void RenameField(std::string_view old_name, std::string_view new_name);
  virtual void AddIndex(const TKSTIndexDef& definition, TKSTCursorState& cursor);
  virtual void DeleteIndex(int32_t index_id, TKSTCursorState* cursor);

  // Record numbers of the engine.
  virtual int64_t GetRecordNoLimit(TKSTSessionID session) = 0;
  virtual int64_t RecordIDToNo(const TKSTRecordID& record_id) = 0;
  // The record number of a reference taken from the table's own structures
  // (an index entry, a record-page directory): one that no record can have
  // is damage, raised as such (30573) naming the table, the page and the slot.
  int64_t CheckedRecordNo(const TKSTRecordID& record_id);
  virtual void NoToRecordID(TKSTRecordID& record_id, int64_t record_no) = 0;

  // Sets the bit of every record of the table as the session sees it (a
  // full scan without conditions, its own uncommitted changes included).
  // Base: every bit of the bitmap; an engine whose record numbers have gaps
  // sets only the numbers in use.
  virtual void IncludeAllRecords(TKSTSessionID, TKSTRecordBitmap& bitmap) { bitmap.IncludeAll(); }

  // Reading and positioning.
  virtual void FreeRecordBlobs(uint8_t* record);
  virtual uint8_t GetRecord(TKSTCursorState& cursor, uint8_t mode);
  virtual bool FindWithCondition(TKSTCursorState& cursor, TKSTExpression* condition);
  virtual bool GotoKey(TKSTCursorState& cursor, uint8_t search_operator);
  virtual void FreeFieldBlob(uint8_t* record, int32_t field_no);
  virtual void FreeAllBlobs(uint8_t* record);
  // Whether two buffers whose fields compare equal (the field manager's
  // CompareRecords) also name the same stored BLOB values: an engine whose
  // BLOB references can name another value later tells them apart here.
  virtual bool SameBlobValues(const uint8_t*, const uint8_t*) const { return true; }

  // BLOBs of the engine. OpenBlob: mode 0 opens a new, empty BLOB.
  // SetBlobFromStream stores a modified stream into the cursor's record.
  virtual std::unique_ptr<TKSTTableBlob> OpenBlob(TKSTCursorState& cursor, bool is_inserting, uint8_t mode,
                                                  int32_t field_no) = 0;
  virtual void SetBlobFromStream(TKSTCursorState& cursor, int32_t field_no, TKSTTableBlob& blob) = 0;
  // The stored form of a BLOB field: its info and a copy of its bytes
  // (nothing for a null field).
  virtual TKSTBlobInfo ReadBlobData(int32_t field_no, const uint8_t* record, KSTBlock& data) = 0;
  // Builds the field's BLOB from a stored form (a stored size of 0 leaves it null).
  virtual void WriteBlobData(int32_t field_no, const uint8_t* data, const TKSTBlobInfo& info,
                             uint8_t* record) = 0;

  // Writing.
  virtual bool InsertRecord(TKSTCursorState& cursor) = 0;
  virtual bool DeleteRecord(TKSTCursorState& cursor) = 0;
  virtual bool UpdateRecord(TKSTCursorState& cursor) = 0;

  // Record numbers: 1-based; a number below 1 raises 30598.
  virtual void SetRecNo(TKSTCursorState& cursor, int64_t rec_no);
  virtual int64_t GetRecNo(TKSTCursorState& cursor);
  virtual void SetPhysicalRecNo(TKSTCursorState& cursor, int64_t rec_no) = 0;
  virtual int64_t GetPhysicalRecNo(TKSTCursorState& cursor) = 0;
  virtual int64_t GetTableRecordCount(TKSTCursorState* cursor) = 0;
  virtual int64_t GetLastAutoinc(TKSTSessionState* session, int32_t field_no);
  // The autoinc counters of every field, in field order, as they stand now
  // (a disk table's as stored).
  virtual std::vector<int64_t> AutoincCounters(TKSTCursorState& cursor);
  // The field manager's ContinueAutoincCountersFrom, kept as a record change
  // keeps the counters (a disk table commits them unless a transaction runs).
  virtual void ContinueAutoincCounters(TKSTCursorState& cursor, const std::vector<int64_t>& counters);
  virtual void AfterSessionRollback(TKSTSessionID session);
  // The session's transaction has been written; called while its table
  // locks are still held, for work that must follow the commit.
  virtual void AfterSessionCommit(TKSTSessionID session);
  // Called before the session's pages are committed: a table that keeps
  // part of the session's changes in memory until then writes it into the
  // session's pages. Nothing in the base.
  virtual void BeforeSessionCommit(TKSTSessionID session);

  void Lock();
  void Unlock();
  // Each definition of the list gets a new object id, in list order.
  template <class Defs>
  void AssignObjectIDs(Defs& definitions) {
    for (int32_t i = 0; i < definitions.GetCount(); ++i) definitions.GetItem(i)->ObjectID = NextObjectID();
  }
  int32_t GetRecordSize() const;
  void DeleteAllIndexes(TKSTCursorState& cursor);
  void EmptyAllIndexes(TKSTSessionID session);
  std::string FindOrCreateIndex(TKSTCursorState& cursor, const TKSTStringList& fields,
                                const TKSTStringList& directions, const TKSTStringList& cases,
                                bool& created);
  bool HasIndexForFields(TKSTCursorState& cursor, const TKSTStringList& fields,
                         const TKSTStringList& directions, const TKSTStringList& cases);
  // Virtual so that an engine can frame the index search (the disk table
  // makes the table the session's current one meanwhile).
  virtual bool IsDuplicateKey(TKSTSessionID session, int32_t index_id, const TKSTRecordID& record_id,
                              bool is_insert, const uint8_t* old_record, const uint8_t* new_record);
  void ResetRecordBitmap(TKSTRecordBitmap& bitmap, int32_t index_id);
  void RefreshRecordBitmap(TKSTCursorState& cursor);
  void FillRecordBitmap(TKSTCursorState& cursor);
  int64_t GetRecordCount(TKSTCursorState& cursor);
  bool RecordMatchesCursor(TKSTCursorState& cursor, const uint8_t* record);
  // The cursor's next, prior or current record of its view.
  uint8_t GetRecordInView(TKSTCursorState& cursor, uint8_t mode);
  // A record read through the record manager (index -1) or the index manager.
  void ReadRecord(TKSTSessionID session, TKSTRecordRequest& request, TKSTIndexPositionCache* cache);

  int32_t ChangeCounter() const { return record_manager_ ? record_manager_->ChangeCounter : 0; }
  int32_t NextObjectID();

  TKSTDatabaseData* Database() const { return database_; }
  TKSTPageManager* PageManager() const { return page_manager_; }
  const std::string& TableName() const { return table_name_; }
  void SetTableName(std::string_view name) { table_name_ = name; }
  TKSTBaseFieldManager* FieldManager() const { return field_manager_.get(); }
  TKSTBaseConstraintManager* ConstraintManager() const { return constraint_manager_.get(); }
  TKSTBaseIndexManager* IndexManager() const { return index_manager_.get(); }
  TKSTBaseRecordManager* RecordManager() const { return record_manager_.get(); }
  const std::vector<TKSTCursorState*>& Cursors() const { return cursors_; }
  bool TemporaryDataInMemory = false;
  // The table was deleted while cursors of this process had it open: the
  // last of them to close deletes it (TKSTLocalCursor::DeleteTableWhenUnused).
  bool DropWhenUnused = false;

 protected:
  // The frames the engines' writers run; see the file comment.
  bool InsertRecordFrame(TKSTCursorState& cursor);
  // `stored`: the stored record (ScratchBufferSize bytes) as the caller has
  // just read it under the same table lock, when it has; the frame then
  // reads it no more.
  bool UpdateRecordFrame(TKSTCursorState& cursor, const uint8_t* stored = nullptr);
  // `before_remove` runs after the neighbour is found and before the index
  // entries go (the disk engine frees the BLOB pages there). Answers whether
  // the record manager deleted the record.
  // A record id whose slot holds no record answers false before anything
  // is changed. `stored`: the record as ReadStoredForDelete has just read
  // it, when the caller has (the frame then reads it no more, nor looks for
  // a neighbour that read found).
  struct StoredForDelete;
  bool DeleteRecordFrame(TKSTCursorState& cursor, const std::function<void()>& before_remove = {},
                         const StoredForDelete* stored = nullptr);
  // The stored record a delete removes, read into `record` (ScratchBufferSize
  // bytes); for a cursor in plain storage order with its neighbour there,
  // asked of the record manager together (one visit of the record's page).
  struct StoredForDelete {
    uint8_t* record = nullptr;
    bool neighbour_known = false;
    std::optional<TKSTRecordID> neighbour;
  };
  // Fills `stored` (its record buffer given) for the cursor's record id;
  // false when the slot holds no record.
  bool ReadStoredForDelete(TKSTCursorState& cursor, StoredForDelete& stored);
  // Reads the stored record the cursor's record id names into `into` (of
  // ScratchBufferSize bytes); false when the slot holds none.
  bool ReadStoredRecord(TKSTCursorState& cursor, uint8_t* into);
  // Ends an operation of the cursor (nullptr: of the database itself) with
  // CommitOperation for its session.
  void CommitFor(TKSTCursorState* cursor);
  // Puts the record's bit in an active bitmap by whether it belongs to the view.
  void UpdateBitmapFor(TKSTCursorState& cursor);
  // The record buffer size the table's cursors use: the memory record plus the
  // trailer (record id and the dataset byte).
  int32_t ScratchBufferSize() const;

  // A zeroed buffer of ScratchBufferSize bytes for the length of a scope
  // (each delete and update reads the stored record and looks for the
  // cursor's neighbour in one; the usual short records stay off the heap).
  class ScratchRecord : public KSTScratchBuffer<256> {
   public:
    explicit ScratchRecord(const TKSTTableData& table) : KSTScratchBuffer(table.ScratchBufferSize()) {}
  };

  TKSTPageManager* page_manager_ = nullptr;
  std::unique_ptr<TKSTBaseFieldManager> field_manager_;
  std::unique_ptr<TKSTBaseConstraintManager> constraint_manager_;
  std::unique_ptr<TKSTBaseIndexManager> index_manager_;
  std::unique_ptr<TKSTBaseRecordManager> record_manager_;

 private:
  // The installed table scans; 30597 while there are none.
  TKSTTableScanner& Scanner() const;
  // Runs a search; the cursor's position comes back when it finds nothing
  // or raises.
  static bool SearchKeepingPosition(TKSTCursorState& cursor, const std::function<bool()>& search);

  TKSTDatabaseData* database_;
  std::string table_name_;
  std::vector<TKSTCursorState*> cursors_;
};

// Holds a table's lock for a scope.
class TKSTTableLock {
 public:
  explicit TKSTTableLock(TKSTTableData& table) : table_(table) { table_.Lock(); }
  ~TKSTTableLock() { table_.Unlock(); }
  TKSTTableLock(const TKSTTableLock&) = delete;
  TKSTTableLock& operator=(const TKSTTableLock&) = delete;

 private:
  TKSTTableData& table_;
};

}  // namespace kst
