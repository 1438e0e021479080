// `TKSTMemoryDatabaseData` and `TKSTMemoryTableData`: the process-wide
// in-memory database "MEMORY" and its tables.
//
// Nothing of it is ever written to a file. Records live in a
// TKSTMemoryRecordManager, index pages in a TKSTMemoryPageManager that each
// table owns, and every BLOB value is one block of engine memory whose
// pointer sits in the field's place in the record:
//
//   int32 block count | int64 plain size | the stored (compressed) bytes
//
// (the stored size is the block's size minus 12; a null field holds no
// block). A BLOB block belongs to the stored record that points to it. A
// block made for a record buffer being edited (SetBlobFromStream,
// WriteBlobData) stays the buffer's own until the insert or update that
// stores the buffer succeeds; only then is the block it replaces freed, so
// cancelling an edit (FreeRecordBlobs on the buffer) never touches what the
// stored record points to.
//
// Every table operation runs under the database lock and ends, outside a
// transaction, with the page manager's commit for the session.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "engine/storage/memory/MemoryRecordManager.h"
#include "engine/storage/memory/ProcessDatabaseData.h"
#include "engine/storage/pager/MemoryPageManager.h"

namespace kst {

class TKSTMemoryDatabaseData : public TKSTProcessDatabaseData {
 public:
  static constexpr int32_t kRecordGrowth = 1000;

  TKSTMemoryDatabaseData();
  ~TKSTMemoryDatabaseData() override;

  TKSTTableData* CreateTableData(TKSTCursorState& cursor) override;
  void ConnectSession(TKSTSessionState& session) override;

  bool DesignMode = false;
};

class TKSTMemoryTableData : public TKSTProcessTableData {
 public:
  TKSTMemoryTableData(TKSTMemoryDatabaseData* database, int32_t record_growth);
  ~TKSTMemoryTableData() override;

  void CreateRecordManager() override;
  void CreateConstraintManager(const TKSTConstraintDefs& definitions) override;

  void CreateTable(TKSTCursorState& cursor, const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                   const TKSTConstraintDefs& constraints) override;
  void EmptyTable(TKSTCursorState* cursor) override;

  bool InsertRecord(TKSTCursorState& cursor) override;
  bool DeleteRecord(TKSTCursorState& cursor) override;
  bool UpdateRecord(TKSTCursorState& cursor) override;

  int64_t GetTableRecordCount(TKSTCursorState* cursor) override;
  // Record numbers are slots: one more than the highest live slot.
  int64_t GetRecordNoLimit(TKSTSessionID session) override;
  int64_t RecordIDToNo(const TKSTRecordID& record_id) override { return record_id.PageNo; }
  void NoToRecordID(TKSTRecordID& record_id, int64_t record_no) override;
  void IncludeAllRecords(TKSTSessionID session, TKSTRecordBitmap& bitmap) override;
  void SetPhysicalRecNo(TKSTCursorState& cursor, int64_t rec_no) override;
  int64_t GetPhysicalRecNo(TKSTCursorState& cursor) override;

  std::unique_ptr<TKSTTableBlob> OpenBlob(TKSTCursorState& cursor, bool is_inserting, uint8_t mode,
                                          int32_t field_no) override;
  void SetBlobFromStream(TKSTCursorState& cursor, int32_t field_no, TKSTTableBlob& blob) override;
  TKSTBlobInfo ReadBlobData(int32_t field_no, const uint8_t* record, KSTBlock& data) override;
  void WriteBlobData(int32_t field_no, const uint8_t* data, const TKSTBlobInfo& info, uint8_t* record) override;
  // Frees a stored BLOB block of the record and sets the field null.
  void FreeFieldBlob(uint8_t* record, int32_t field_no) override;
  // Frees the blocks made for this buffer that no stored record owns.
  void FreeRecordBlobs(uint8_t* record) override;

  TKSTMemoryRecordManager* MemoryRecords() const;
  int32_t RecordGrowth() const { return record_growth_; }
  // Blocks made for record buffers and not stored yet.
  size_t PendingBlobCount() const { return pending_blobs_.size(); }

 private:
  TKSTMemoryDatabaseData* MemoryDatabase() const;
  // 10010 without a record manager, 10018 without a record buffer.
  void CheckWrite(const TKSTCursorState& cursor) const;
  // A copy of the cursor's stored record; false when its slot holds none.
  bool CopyStoredRecord(const TKSTCursorState& cursor, KSTBlock& copy) const;
  static uint8_t* BlobPointer(const TKSTFieldDef& field, const uint8_t* record);
  static void SetBlobPointer(const TKSTFieldDef& field, int32_t field_no, uint8_t* record, uint8_t* block);
  // A new block from a stored form, owned by the edit (pending) until stored.
  uint8_t* NewBlobBlock(int32_t block_count, int64_t plain_size, int64_t stored_size);
  // The record's pending blocks now belong to the stored record.
  void AdoptBlobs(const uint8_t* record);
  // Frees the blocks of `old_record` that `new_record` no longer points to.
  void FreeReplacedBlobs(const uint8_t* old_record, const uint8_t* new_record);

  std::unique_ptr<TKSTMemoryPageManager> memory_page_manager_;
  int32_t record_growth_;
  std::unordered_set<uint8_t*> pending_blobs_;
};

}  // namespace kst
