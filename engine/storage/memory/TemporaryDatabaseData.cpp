/*
 * Implements the TEMP database and its append-only tables. CreateTable builds a fresh page store,
 * then the field, index, constraint and record managers in that order, and a BLOB store only when
 * the table has BLOB fields. Inserts append through the record manager and commit for the cursor,
 * while updates and deletes are refused. Each BLOB value is appended to the table's store behind a
 * 20-byte header, and the record keeps the header's offset plus a buffer bit that marks an empty
 * value.
 */
#include "engine/storage/memory/TemporaryDatabaseData.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/memory/MemoryErrors.h"
#include "engine/streams/MemoryStream.h"
#include "engine/streams/TemporaryStream.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

// ---------------------------------------------------------------- database

TKSTTemporaryDatabaseData::TKSTTemporaryDatabaseData() : TKSTProcessDatabaseData("TEMP") {}

// Frees every table the database still lists; tables come from CreateTableData and are owned by
// that list.
TKSTTemporaryDatabaseData::~TKSTTemporaryDatabaseData() { FreeAllTables(); }

TKSTTableData* TKSTTemporaryDatabaseData::CreateTableData(TKSTCursorState& cursor) {
  TKSTDatabaseLock lock(*this);
  auto* table = new TKSTTemporaryTableData(this, kRecordGrowth, kWriteBufferRecords);  // owned by the list
  table->SetTableName(cursor.TableName);
  return table;
}

// ---------------------------------------------------------------- table

TKSTTemporaryTableData::TKSTTemporaryTableData(TKSTTemporaryDatabaseData* database, int32_t record_growth,
                                               int32_t write_buffer_records)
    : TKSTProcessTableData(database), write_buffer_records_(write_buffer_records), record_growth_(record_growth) {}

TKSTTemporaryTableData::~TKSTTemporaryTableData() {
  // The index objects use the page manager, which goes before the base
  // destructor runs.
  index_manager_.reset();
}

// Valid because CreateRecordManager only ever makes a TKSTTemporaryRecordManager; the result is
// null until it has run.
TKSTTemporaryRecordManager* TKSTTemporaryTableData::TemporaryRecords() const {
  return static_cast<TKSTTemporaryRecordManager*>(record_manager_.get());
}

void TKSTTemporaryTableData::CreateRecordManager() {
  // Needs the field manager for GetRecordSize and memory_only_ from the cursor, so CreateTable
  // calls this after both are set.
  record_manager_ = std::make_unique<TKSTTemporaryRecordManager>(GetRecordSize(), memory_only_, record_growth_,
                                                                 write_buffer_records_);
}

void TKSTTemporaryTableData::CreateConstraintManager(const TKSTConstraintDefs& definitions) {
  constraint_manager_ = std::make_unique<TKSTBaseConstraintManager>(this);
  TKSTTableData::CreateConstraintManager(definitions);
}

// Replacing the store drops every value held in the old one.
void TKSTTemporaryTableData::NewBlobStore() {
  if (memory_only_)
    blob_store_ = std::make_unique<TKSTMemoryStream>(nullptr, kBlobStoreCapacity);
  else
    blob_store_ = std::make_unique<TKSTTemporaryStream>(false);
}

void TKSTTemporaryTableData::CreateTable(TKSTCursorState& cursor, const TKSTFieldDefs& fields,
                                         const TKSTIndexDefs& indexes, const TKSTConstraintDefs& constraints) {
  TKSTTableLock lock(*this);
  if (fields.GetCount() == 0) throw EKSTException(kErrTempCreateNoFields);
  SetTableName(cursor.TableName);
  // DisableTempFiles is read only here; it governs the page store, the record manager, the BLOB
  // store and the work streams that OpenBlob makes.
  memory_only_ = cursor.DisableTempFiles;
  // Index objects use the page store, so they go before the old store is replaced on the next
  // line.
  index_manager_.reset();
  temporary_pages_ = std::make_unique<TKSTTemporaryPageManager>(memory_only_);
  // page_manager_ must point at the new store before CreateIndexManager hands it to the index
  // objects.
  page_manager_ = temporary_pages_.get();
  CreateFieldManager(fields);
  CreateIndexManager(indexes);
  CreateConstraintManager(constraints);
  CreateRecordManager();
  GetRecordLayout(cursor);
  // Without BLOB fields no store is made, so the BLOB methods raise their missing-store errors for
  // such a table.
  if (field_manager_->CheckBlobFields()) NewBlobStore();
  index_manager_->BuildAllIndexes(&cursor);
  CommitFor(&cursor);
}

void TKSTTemporaryTableData::EmptyTable(TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  // The old values go with their store. A table with BLOB fields gets a new,
  // empty store at once: later records must be able to hold BLOBs again.
  blob_store_.reset();
  TKSTTableData::EmptyTable(cursor);
  // Records are dropped under the database session, and the commit below is for that session
  // rather than the cursor's.
  record_manager_->EmptyTable(kDatabaseSessionID);
  if (field_manager_->CheckBlobFields()) NewBlobStore();
  CommitOperation(kDatabaseSessionID, false);
}

bool TKSTTemporaryTableData::InsertRecord(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  if (!record_manager_) throw EKSTException(kErrTempInsertNilManager);
  if (cursor.CurrentRecord == nullptr) throw EKSTException(kErrTempInsertNilRecord);
  // A failed append returns false without a commit.
  if (!InsertRecordFrame(cursor)) return false;
  CommitFor(&cursor);
  return true;
}

int64_t TKSTTemporaryTableData::GetTableRecordCount(TKSTCursorState*) {
  if (!record_manager_) throw EKSTException(kErrTempRecordCountNil);
  // The count includes buffered records not yet written to the file.
  return record_manager_->RecordCount;
}

int64_t TKSTTemporaryTableData::GetRecordNoLimit(TKSTSessionID) {
  // Unlike GetTableRecordCount, a table without a record manager answers 0 here.
  return record_manager_ ? record_manager_->RecordCount : 0;
}

void TKSTTemporaryTableData::SetPhysicalRecNo(TKSTCursorState& cursor, int64_t rec_no) {
  if (!record_manager_) throw EKSTException(kErrTempSetRecNoNil);
  // Record numbers are 1-based and ids 0-based: 5 gives index 4, and 1, 0 or any negative number
  // gives the first record.
  cursor.CurrentRecordID = TemporaryRecordID(rec_no <= 1 ? 0 : rec_no - 1);
}

int64_t TKSTTemporaryTableData::GetPhysicalRecNo(TKSTCursorState& cursor) {
  if (!record_manager_) throw EKSTException(kErrTempGetRecNoNil);
  return TemporaryRecordIndex(cursor.CurrentRecordID) + 1;
}

// ---------------------------------------------------------------- BLOBs

int64_t TKSTTemporaryTableData::BlobOffset(const TKSTFieldDef& field, const uint8_t* record) {
  return platform::DecodeInt64(record + field.MemoryOffset);
}

void TKSTTemporaryTableData::SetBlobOffset(const TKSTFieldDef& field, int32_t field_no, uint8_t* record,
                                           int64_t offset) {
  // A negative offset marks an empty value: 0 goes in the field and the field's buffer bit is set,
  // which OpenBlob and ReadBlobData test before reading the offset.
  platform::EncodeInt64(record + field.MemoryOffset, offset < 0 ? 0 : offset);
  SetBufferBit(offset < 0, field_no, record);
}

namespace {

// A short write raises error with the position before the write, the store size, the block size
// and the count written.
void WriteOrRaise(TKSTStream& store, const void* data, int32_t count, int32_t block_size, const TKSTError& error) {
  const int64_t position = store.GetPosition();
  const int32_t written = store.Write(data, count);
  if (written != count) throw EKSTException(error, {position, store.GetSize(), block_size, written});
}

}  // namespace

int64_t TKSTTemporaryTableData::AppendBlob(const TKSTBlobInfo& info, const uint8_t* data, TKSTStream* source,
                                           const TKSTError& seek_error, const TKSTError& write_error) {
  TKSTStream& store = *blob_store_;
  // The header goes at the current end, which is also the returned offset: with a 1000-byte store
  // and 300 stored bytes, the header fills 1000..1019, the data 1020..1319, and 1000 comes back.
  const int64_t end = store.GetSize();
  if (store.Seek(end, 0) != end) throw EKSTException(seek_error, {end, store.GetPosition(), end});
  uint8_t header[kBlobHeaderSize];
  // Header layout: block count at 0, uncompressed size at 4, stored size at 12, 20 bytes in all.
  platform::EncodeInt32(header, info.BlockCount);
  platform::EncodeInt64(header + 4, info.UncompressedSize);
  platform::EncodeInt64(header + 12, info.StoredSize);
  WriteOrRaise(store, header, kBlobHeaderSize, kBlobHeaderSize, write_error);
  constexpr int32_t kChunk = 65536;
  // The chunk buffer is only filled when copying from source; the direct path writes straight from
  // data, which must hold StoredSize bytes.
  KSTBlock chunk(source != nullptr ? kChunk : 1);
  for (int64_t done = 0; done < info.StoredSize;) {
    // Chunks are at most 65536 bytes: 150000 stored bytes go as 65536, 65536 and 18928.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(info.StoredSize - done, kChunk));
    const uint8_t* bytes = data + done;
    if (source != nullptr) {
      const int32_t got = source->Read(chunk.data(), n);
      // A short read from source is reported as a write error with 0 bytes written.
      if (got != n) throw EKSTException(write_error, {store.GetPosition(), store.GetSize(), n, 0});
      bytes = chunk.data();
    }
    WriteOrRaise(store, bytes, n, n, write_error);
    done += n;
  }
  return end;
}

TKSTBlobInfo TKSTTemporaryTableData::ReadBlobHeader(int64_t offset, const TKSTError& seek_error,
                                                    const TKSTError& read_error) {
  TKSTStream& store = *blob_store_;
  // A negative offset is rejected before any seek.
  if (offset < 0 || store.Seek(offset, 0) != offset)
    throw EKSTException(seek_error, {offset, store.GetPosition(), store.GetSize()});
  uint8_t header[kBlobHeaderSize];
  const int32_t got = store.Read(header, kBlobHeaderSize);
  if (got != kBlobHeaderSize) throw EKSTException(read_error, {offset, store.GetSize(), kBlobHeaderSize, got});
  // With a 1320-byte store and a header at 1000, any stored size above 300 is refused below.
  TKSTBlobInfo info;
  info.BlockCount = platform::DecodeInt32(header);
  info.UncompressedSize = platform::DecodeInt64(header + 4);
  info.StoredSize = platform::DecodeInt64(header + 12);
  // A stored size reaching past the store is a damaged header.
  if (info.StoredSize < 0 || info.StoredSize > store.GetSize() - offset - kBlobHeaderSize)
    throw EKSTException(read_error, {offset, store.GetSize(), kBlobHeaderSize, got});
  return info;
}

void TKSTTemporaryTableData::SetBlobFromStream(TKSTCursorState& cursor, int32_t field_no, TKSTTableBlob& blob) {
  TKSTTableLock lock(*this);
  if (!blob_store_) throw EKSTException(kErrTempSetBlobNil);
  // An unchanged stream stores nothing and leaves the field as it was.
  if (!blob.Stream().Modified()) return;
  if (cursor.CurrentRecord == nullptr) throw EKSTException(kErrTempInsertNilRecord);
  const TKSTFieldDef& field = BlobField(field_no);
  // An empty value appends nothing and only marks the field empty.
  if (blob.Stream().GetSize() == 0) {
    SetBlobOffset(field, field_no, cursor.CurrentRecord, -1);
    return;
  }
  TKSTStream& stored = blob.Stored();
  TKSTBlobInfo info;
  info.BlockCount = platform::CheckedCast<int32_t>(blob.Stream().Descriptor().BlockCount);
  info.UncompressedSize = blob.Stream().Descriptor().UncompressedSize;
  info.StoredSize = stored.GetSize();
  // Rewound so AppendBlob copies the stored stream from its first byte.
  stored.SetPosition(0);
  // The previous copy stays in the store; only the field's offset moves to the new one.
  const int64_t offset = AppendBlob(info, nullptr, &stored, kErrTempSetBlobSeek, kErrTempSetBlobWrite);
  SetBlobOffset(field, field_no, cursor.CurrentRecord, offset);
}

std::unique_ptr<TKSTTableBlob> TKSTTemporaryTableData::OpenBlob(TKSTCursorState& cursor, bool is_inserting,
                                                                uint8_t mode, int32_t field_no) {
  TKSTTableLock lock(*this);
  if (!blob_store_) throw EKSTException(kErrTempOpenBlobNil);
  const TKSTFieldDef& field = BlobField(field_no);
  TKSTBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompAlg = field.BlobCompressionAlgorithm;
  descriptor.CompMode = field.BlobCompressionMode;
  auto work = std::make_unique<TKSTTemporaryStream>(memory_only_);
  const uint8_t* record = cursor.CurrentRecord;
  // A fresh empty BLOB is returned when inserting, for mode 0, without a current record, or when
  // the field is marked empty; only otherwise is the store read.
  if (is_inserting || mode == 0 || record == nullptr || GetBufferBit(field_no, record))
    return std::make_unique<TKSTTableBlob>(field_no, std::move(work), descriptor, true);
  const int64_t offset = BlobOffset(field, record);
  const TKSTBlobInfo info = ReadBlobHeader(offset, kErrTempOpenBlobSeek, kErrTempOpenBlobRead);
  // ReadBlobHeader leaves the store just past the header, so CopyFrom takes the value's bytes from
  // there.
  if (info.StoredSize > 0) work->CopyFrom(*blob_store_, info.StoredSize);
  // Rewound so the caller reads the copy from its start.
  work->SetPosition(0);
  descriptor.BlockCount = info.BlockCount;
  descriptor.UncompressedSize = info.UncompressedSize;
  return std::make_unique<TKSTTableBlob>(field_no, std::move(work), descriptor, false);
}

TKSTBlobInfo TKSTTemporaryTableData::ReadBlobData(int32_t field_no, const uint8_t* record, KSTBlock& data) {
  TKSTTableLock lock(*this);
  const TKSTFieldDef& field = BlobField(field_no);
  data.Reset();
  // An empty field gives default info and leaves data empty.
  if (GetBufferBit(field_no, record)) return {};
  if (!blob_store_) throw EKSTException(kErrTempReadBlobSeek, {BlobOffset(field, record), 0, 0});
  // The store position is put back afterwards, so reading a value leaves it where it was.
  const int64_t saved = blob_store_->GetPosition();
  const TKSTBlobInfo info = ReadBlobHeader(BlobOffset(field, record), kErrTempReadBlobSeek, kErrTempReadBlobHeader);
  if (info.StoredSize > 0) {
    data = KSTBlock(info.StoredSize);
    // The stored size must fit an int32 for this single read.
    blob_store_->ReadBuffer(data.data(), platform::CheckedCast<int32_t>(info.StoredSize));
  }
  blob_store_->SetPosition(saved);
  return info;
}

void TKSTTemporaryTableData::WriteBlobData(int32_t field_no, const uint8_t* data, const TKSTBlobInfo& info,
                                           uint8_t* record) {
  TKSTTableLock lock(*this);
  if (!blob_store_) throw EKSTException(kErrTempWriteBlobNil);
  const TKSTFieldDef& field = BlobField(field_no);
  // A zero uncompressed size marks the field empty; anything else is appended from data.
  if (info.UncompressedSize == 0) {
    SetBlobOffset(field, field_no, record, -1);
    return;
  }
  SetBlobOffset(field, field_no, record,
                AppendBlob(info, data, nullptr, kErrTempWriteBlobSeek, kErrTempWriteBlobHeader));
}

}  // namespace kst
