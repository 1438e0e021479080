// `TKSTTemporaryDatabaseData` and `TKSTTemporaryTableData`: the process-wide
// database "TEMP" and its tables, the scratch and result tables of queries.
//
// Tables are append-only: records go into a TKSTTemporaryRecordManager and
// are never updated or deleted (the cursor layer refuses both before asking).
// Index pages live in the table's own TKSTTemporaryPageManager. Both keep up
// to a tenth of the free memory in memory and then spill to temporary files
// that are removed from their folder as soon as they are made, so nothing is
// left behind after close or when the process is killed. A table made by a
// cursor with DisableTempFiles keeps everything in memory.
//
// BLOBs: one store stream per table (an engine memory stream for memory-only
// tables, else a temporary stream that moves to a file beyond 1 MB). Every
// stored value is appended as
//   int32 block count | int64 uncompressed size | int64 stored size | bytes
// (little endian) and the record's BLOB field holds the int64 offset of that
// header. Values are never rewritten in place; a changed BLOB is appended
// again and the field points at the new copy.
//
// Every table operation runs under the database lock and ends, outside a
// transaction, with the page manager's commit for the session.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/memory/ProcessDatabaseData.h"
#include "engine/storage/memory/TemporaryPageManager.h"
#include "engine/storage/memory/TemporaryRecordManager.h"
#include "engine/streams/EngineStream.h"

namespace kst {

class TKSTTemporaryDatabaseData : public TKSTProcessDatabaseData {
 public:
  static constexpr int32_t kRecordGrowth = 1000;
  static constexpr int32_t kWriteBufferRecords = 10;

  TKSTTemporaryDatabaseData();
  ~TKSTTemporaryDatabaseData() override;

  TKSTTableData* CreateTableData(TKSTCursorState& cursor) override;
};

class TKSTTemporaryTableData : public TKSTProcessTableData {
 public:
  static constexpr int32_t kBlobHeaderSize = 20;
  static constexpr int32_t kBlobStoreCapacity = 1048576;

  TKSTTemporaryTableData(TKSTTemporaryDatabaseData* database, int32_t record_growth, int32_t write_buffer_records);
  ~TKSTTemporaryTableData() override;

  void CreateRecordManager() override;
  void CreateConstraintManager(const TKSTConstraintDefs& definitions) override;

  void CreateTable(TKSTCursorState& cursor, const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                   const TKSTConstraintDefs& constraints) override;
  void EmptyTable(TKSTCursorState* cursor) override;

  bool InsertRecord(TKSTCursorState& cursor) override;
  // Records are only appended: both answer false.
  bool DeleteRecord(TKSTCursorState&) override { return false; }
  bool UpdateRecord(TKSTCursorState&) override { return false; }

  int64_t GetTableRecordCount(TKSTCursorState* cursor) override;
  int64_t GetRecordNoLimit(TKSTSessionID session) override;
  int64_t RecordIDToNo(const TKSTRecordID& record_id) override { return TemporaryRecordIndex(record_id); }
  void NoToRecordID(TKSTRecordID& record_id, int64_t record_no) override {
    record_id = TemporaryRecordID(record_no);
  }
  void SetPhysicalRecNo(TKSTCursorState& cursor, int64_t rec_no) override;
  int64_t GetPhysicalRecNo(TKSTCursorState& cursor) override;

  std::unique_ptr<TKSTTableBlob> OpenBlob(TKSTCursorState& cursor, bool is_inserting, uint8_t mode,
                                          int32_t field_no) override;
  void SetBlobFromStream(TKSTCursorState& cursor, int32_t field_no, TKSTTableBlob& blob) override;
  TKSTBlobInfo ReadBlobData(int32_t field_no, const uint8_t* record, KSTBlock& data) override;
  void WriteBlobData(int32_t field_no, const uint8_t* data, const TKSTBlobInfo& info, uint8_t* record) override;

  bool MemoryOnly() const { return memory_only_; }
  TKSTTemporaryRecordManager* TemporaryRecords() const;
  TKSTTemporaryPageManager* TemporaryPages() const { return temporary_pages_.get(); }
  TKSTStream* BlobStore() const { return blob_store_.get(); }

 private:
  void NewBlobStore();
  // Appends a header and `stored_size` bytes from `source` at the end of the
  // store; the offset of the header.
  int64_t AppendBlob(const TKSTBlobInfo& info, const uint8_t* data, TKSTStream* source, const TKSTError& seek_error,
                     const TKSTError& write_error);
  // Reads the header at `offset`.
  TKSTBlobInfo ReadBlobHeader(int64_t offset, const TKSTError& seek_error, const TKSTError& read_error);
  static int64_t BlobOffset(const TKSTFieldDef& field, const uint8_t* record);
  static void SetBlobOffset(const TKSTFieldDef& field, int32_t field_no, uint8_t* record, int64_t offset);

  std::unique_ptr<TKSTTemporaryPageManager> temporary_pages_;
  std::unique_ptr<TKSTStream> blob_store_;
  int32_t write_buffer_records_;
  int32_t record_growth_;
  bool memory_only_ = false;
};

}  // namespace kst
