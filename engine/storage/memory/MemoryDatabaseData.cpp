/*
 * Keeps a table's records and BLOB values in process memory, wrapping the shared insert, update
 * and delete frames with rules for who owns each BLOB block. A BLOB value is a heap block of a
 * 12-byte header followed by the stored bytes; its pointer sits in the record at the field's
 * MemoryOffset, and the field's buffer bit marks null. A block made for an edit stays in
 * pending_blobs_ until a write stores a record pointing at it, when AdoptBlobs removes it. Pending
 * blocks may be dropped by the edit; stored ones go only when the write that replaces or deletes
 * them succeeds. Record numbers are slot numbers, which keep holes after deletes.
 */
#include "engine/storage/memory/MemoryDatabaseData.h"

#include <cstring>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/memory/MemoryErrors.h"
#include "engine/storage/table/TableErrors.h"
#include "engine/streams/MemoryStream.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

// Example: a 100-byte stored value takes a 112-byte block, with the payload starting at offset 12.
constexpr int32_t kBlobHeaderSize = 12;  // int32 block count, int64 plain size

}  // namespace

// ---------------------------------------------------------------- database

TKSTMemoryDatabaseData::TKSTMemoryDatabaseData() : TKSTProcessDatabaseData("MEMORY") {}

// The tables are freed in the body, before the base destructor runs.
TKSTMemoryDatabaseData::~TKSTMemoryDatabaseData() { FreeAllTables(); }

TKSTTableData* TKSTMemoryDatabaseData::CreateTableData(TKSTCursorState& cursor) {
  TKSTDatabaseLock lock(*this);
  auto* table = new TKSTMemoryTableData(this, kRecordGrowth);  // owned by the table list
  table->SetTableName(cursor.TableName);
  return table;
}

void TKSTMemoryDatabaseData::ConnectSession(TKSTSessionState& session) {
  // Every session of a memory database gets ID 0 before the base class connects it.
  session.SessionID = 0;
  TKSTDatabaseData::ConnectSession(session);
}

// ---------------------------------------------------------------- table

TKSTMemoryTableData::TKSTMemoryTableData(TKSTMemoryDatabaseData* database, int32_t record_growth)
    : TKSTProcessTableData(database),
      memory_page_manager_(std::make_unique<TKSTMemoryPageManager>()),
      record_growth_(record_growth) {
  // page_manager_ is a plain alias of memory_page_manager_, which owns the manager for the table's
  // lifetime.
  page_manager_ = memory_page_manager_.get();
  TemporaryDataInMemory = true;
}

TKSTMemoryTableData::~TKSTMemoryTableData() {
  // The stored records own their BLOB blocks; the index objects use the
  // page manager, which goes before the base destructor runs.
  if (TKSTMemoryRecordManager* records = MemoryRecords(); records != nullptr && field_manager_ &&
                                                          field_manager_->CheckBlobFields()) {
    // One walk over the live slots: looking each record up by its number
    // recounts the deleted bits from the start, which makes dropping a large
    // table with holes quadratic.
    KSTBlock copy(records->RecordSize > 0 ? records->RecordSize : 1);
    // The copy buffer has at least one byte, so a record size of 0 (design mode without fields)
    // still yields a buffer. FreeAllBlobs works on the copy, so the stored slot is not written.
    // The walk stops at once when no record is left.
    for (int32_t slot = records->FirstSlot(); records->RecordCount > 0 && slot <= records->LastSlot(); ++slot) {
      if (!records->IsLive(slot)) continue;
      std::memcpy(copy.data(), records->SlotData(slot), static_cast<size_t>(records->RecordSize));
      FreeAllBlobs(copy.data());
    }
  }
  // Pending blocks belong to no stored record, so the walk above never reached them and they are
  // freed here.
  for (uint8_t* block : pending_blobs_) {
    void* p = block;
    MemoryManager().FreeQuietly(p);
  }
  pending_blobs_.clear();
  index_manager_.reset();
}

TKSTMemoryDatabaseData* TKSTMemoryTableData::MemoryDatabase() const {
  return static_cast<TKSTMemoryDatabaseData*>(Database());
}

TKSTMemoryRecordManager* TKSTMemoryTableData::MemoryRecords() const {
  return static_cast<TKSTMemoryRecordManager*>(record_manager_.get());
}

void TKSTMemoryTableData::CreateRecordManager() {
  // Example: in design mode with no fields the record size is 0; with any field, or outside design
  // mode, it is GetRecordSize().
  const int32_t size = field_manager_->FieldDefs().GetCount() > 0 || !MemoryDatabase()->DesignMode
                           ? GetRecordSize()
                           : 0;
  record_manager_ = std::make_unique<TKSTMemoryRecordManager>(size, record_growth_, MemoryDatabase()->DesignMode);
}

void TKSTMemoryTableData::CreateConstraintManager(const TKSTConstraintDefs& definitions) {
  // Every definition is checked before any manager is made, so a single unsupported constraint
  // kind throws with no constraint manager created.
  for (int32_t i = 0; i < definitions.GetCount(); ++i) {
    const uint8_t t = definitions.GetConstraintDef(i)->ConstraintType();
    if (t != ctPrimary && t != ctUnique && t != ctNotNull && t != ctCheck)
      throw EKSTException(kErrMemoryConstraintType);
  }
  constraint_manager_ = std::make_unique<TKSTBaseConstraintManager>(this);
  TKSTTableData::CreateConstraintManager(definitions);
}

void TKSTMemoryTableData::CreateTable(TKSTCursorState& cursor, const TKSTFieldDefs& fields,
                                      const TKSTIndexDefs& indexes, const TKSTConstraintDefs& constraints) {
  TKSTTableLock lock(*this);
  // Outside design mode a table needs at least one field.
  if (fields.GetCount() == 0 && !MemoryDatabase()->DesignMode) throw EKSTException(kErrMemoryCreateNoFields);
  SetTableName(cursor.TableName);
  CreateFieldManager(fields);
  CreateIndexManager(indexes);
  CreateConstraintManager(constraints);
  // The record manager comes after the field manager, because its size is read from the field
  // definitions.
  CreateRecordManager();
  field_manager_->CheckBlobFields();
  GetRecordLayout(cursor);
  index_manager_->BuildAllIndexes(&cursor);
  CommitFor(&cursor);
}

void TKSTMemoryTableData::EmptyTable(TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  TKSTTableData::EmptyTable(cursor);
  TKSTMemoryRecordManager* records = MemoryRecords();
  // With BLOB fields each stored record is read in turn into a copy buffer and its blocks are
  // freed; without them the records are simply dropped.
  if (field_manager_->CheckBlobFields()) {
    KSTBlock copy(records->RecordSize);
    TKSTRecordRequest request;
    request.Bof = true;
    request.Mode = grmNext;
    request.RecordBuffer = copy.data();
    for (records->GetRecord(kDatabaseSessionID, request); request.Result == grRecordRead;
         records->GetRecord(kDatabaseSessionID, request)) {
      FreeAllBlobs(copy.data());
      request.Mode = grmNext;
    }
  }
  // The records go only after their BLOBs, because finding the blocks needs the stored records.
  records->EmptyTable(kDatabaseSessionID);
  CommitOperation(kDatabaseSessionID, false);
}

void TKSTMemoryTableData::CheckWrite(const TKSTCursorState& cursor) const {
  if (!record_manager_) throw EKSTException(kErrMemoryInsertNilManager);
  if (cursor.CurrentRecord == nullptr) throw EKSTException(kErrMemoryInsertNilRecord);
}

bool TKSTMemoryTableData::CopyStoredRecord(const TKSTCursorState& cursor, KSTBlock& copy) const {
  TKSTMemoryRecordManager* records = MemoryRecords();
  // For a memory table the record ID's PageNo holds the slot number.
  const int32_t slot = cursor.CurrentRecordID.PageNo;
  // A deleted slot gives false and leaves copy untouched.
  if (!records->IsLive(slot)) return false;
  copy = KSTBlock(records->RecordSize);
  std::memcpy(copy.data(), records->SlotData(slot), static_cast<size_t>(records->RecordSize));
  return true;
}

bool TKSTMemoryTableData::InsertRecord(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  CheckWrite(cursor);
  // Once the record is in the store its BLOB blocks are the store's, also
  // when a later step (an index) fails: the edit's cancel must not free
  // blocks that a stored record points at.
  const int64_t count = record_manager_->RecordCount;
  // The record count rises once the frame has put the record in the store, so a throw after that
  // point still hands the blocks to the store.
  try {
    if (!InsertRecordFrame(cursor)) return false;
  } catch (...) {
    if (record_manager_->RecordCount != count) AdoptBlobs(cursor.CurrentRecord);
    throw;
  }
  // When the frame returns false nothing is adopted, and the blocks stay pending for the edit to
  // drop.
  AdoptBlobs(cursor.CurrentRecord);
  CommitFor(&cursor);
  return true;
}

bool TKSTMemoryTableData::UpdateRecord(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  CheckWrite(cursor);
  KSTBlock old_record;
  // The stored record is copied first, so its old BLOB pointers are still known after the slot is
  // overwritten; a deleted slot gives false.
  if (!CopyStoredRecord(cursor, old_record)) return false;
  // As for an insert: once the record is rewritten, its blocks are the
  // store's and the ones it replaced go, whatever fails after.
  auto take_over_blobs = [&] {
    FreeReplacedBlobs(old_record.data(), cursor.CurrentRecord);
    AdoptBlobs(cursor.CurrentRecord);
  };
  // ChangeCounter moves when the frame rewrites the record, which tells whether a throw came
  // before or after the store changed.
  const int32_t changes = record_manager_->ChangeCounter;
  try {
    if (!UpdateRecordFrame(cursor)) return false;
  } catch (...) {
    if (record_manager_->ChangeCounter != changes) take_over_blobs();
    throw;
  }
  take_over_blobs();
  CommitFor(&cursor);
  return true;
}

bool TKSTMemoryTableData::DeleteRecord(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  CheckWrite(cursor);
  // The BLOB blocks go only once the record is gone: a delete that fails
  // must leave the stored record's BLOBs readable.
  KSTBlock stored;
  // Either failure returns false with nothing freed; the copy keeps the pointers needed once the
  // slot itself is gone.
  if (!CopyStoredRecord(cursor, stored) || !DeleteRecordFrame(cursor)) return false;
  FreeAllBlobs(stored.data());
  CommitFor(&cursor);
  return true;
}

int64_t TKSTMemoryTableData::GetTableRecordCount(TKSTCursorState*) {
  if (!record_manager_) throw EKSTException(kErrMemoryRecordCountNil);
  return record_manager_->RecordCount;
}

int64_t TKSTMemoryTableData::GetRecordNoLimit(TKSTSessionID) {
  // Record numbers are slots, and slots keep their holes after deletes: the
  // bitmap must reach the highest live slot, not just the record count.
  TKSTMemoryRecordManager* records = MemoryRecords();
  // Example: with LastSlot 5 and two live records the limit is 6, not 2.
  return records == nullptr || records->RecordCount == 0 ? 0 : int64_t{records->LastSlot()} + 1;
}

void TKSTMemoryTableData::NoToRecordID(TKSTRecordID& record_id, int64_t record_no) {
  // The record number is used as the slot, with 0 in the slot field.
  record_id = TKSTRecordID{platform::CheckedCast<int32_t>(record_no), 0};
}

void TKSTMemoryTableData::IncludeAllRecords(TKSTSessionID, TKSTRecordBitmap& bitmap) {
  TKSTMemoryRecordManager* records = MemoryRecords();
  // With no deletions every number below the limit is a record, so the whole bitmap is set at
  // once.
  if (records->NoDeletions()) {
    bitmap.IncludeAll();
    return;
  }
  // Deleted slots inside the live range have no record behind their number.
  bitmap.SetSize(0);
  bitmap.SetSize(GetRecordNoLimit(kDatabaseSessionID));
  for (int32_t slot = records->FirstSlot(); slot <= records->LastSlot(); ++slot)
    if (records->IsLive(slot)) bitmap.IncludeRecord(TKSTRecordID{slot, 0});
}

void TKSTMemoryTableData::SetPhysicalRecNo(TKSTCursorState& cursor, int64_t rec_no) {
  if (!record_manager_) throw EKSTException(kErrMemorySetRecNoNil);
  // Record numbers start at 1.
  if (rec_no < 1) throw EKSTException(kErrRecordNumberBelowOne, {rec_no});
  TKSTTableLock lock(*this);
  // A number with no slot behind it gives a negative slot, and the cursor is then left where it
  // was.
  const int32_t slot = MemoryRecords()->SlotOfNumber(rec_no);
  if (slot >= 0) cursor.CurrentRecordID = TKSTRecordID{slot, 0};
}

int64_t TKSTMemoryTableData::GetPhysicalRecNo(TKSTCursorState& cursor) {
  if (!record_manager_) throw EKSTException(kErrMemoryGetRecNoNil);
  TKSTTableLock lock(*this);
  return MemoryRecords()->NumberOfSlot(cursor.CurrentRecordID.PageNo);
}

// ---------------------------------------------------------------- BLOBs

uint8_t* TKSTMemoryTableData::BlobPointer(const TKSTFieldDef& field, const uint8_t* record) {
  uint8_t* block = nullptr;
  // Reading through memcpy makes no demand on the alignment of MemoryOffset.
  std::memcpy(&block, record + field.MemoryOffset, sizeof block);
  return block;
}

void TKSTMemoryTableData::SetBlobPointer(const TKSTFieldDef& field, int32_t field_no, uint8_t* record,
                                         uint8_t* block) {
  std::memcpy(record + field.MemoryOffset, &block, sizeof block);
  // The buffer bit is set exactly when the block is null, and readers test that bit before using
  // the pointer.
  SetBufferBit(block == nullptr, field_no, record);
}

uint8_t* TKSTMemoryTableData::NewBlobBlock(int32_t block_count, int64_t plain_size, int64_t stored_size) {
  // The block is stored_size + 12 bytes, the sum computed by CheckedAdd. It starts pending and
  // belongs to the edit until AdoptBlobs finds it in a stored record.
  auto* block = static_cast<uint8_t*>(MemoryManager().GetMem(platform::CheckedAdd<int64_t>(stored_size, kBlobHeaderSize)));
  platform::EncodeInt32(block, block_count);
  platform::EncodeInt64(block + 4, plain_size);
  pending_blobs_.insert(block);
  return block;
}

void TKSTMemoryTableData::AdoptBlobs(const uint8_t* record) {
  // With nothing pending there is nothing to adopt, so the field walk is skipped.
  if (pending_blobs_.empty()) return;
  const TKSTFieldDefs& fields = field_manager_->FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TKSTFieldDef& f = *fields.GetFieldDef(i);
    // Erasing a pointer that is not pending changes nothing, so blocks already stored are
    // unaffected.
    if (IsBlobValueKind(f.BaseType) && !GetBufferBit(i, record)) pending_blobs_.erase(BlobPointer(f, record));
  }
}

void TKSTMemoryTableData::FreeReplacedBlobs(const uint8_t* old_record, const uint8_t* new_record) {
  const TKSTFieldDefs& fields = field_manager_->FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TKSTFieldDef& f = *fields.GetFieldDef(i);
    // Only a non-null BLOB of the old record can lose its block. A block the new record still
    // points at survives; any other is freed. Example: an update that changes one of two BLOBs
    // frees only that field's old block.
    if (!IsBlobValueKind(f.BaseType) || GetBufferBit(i, old_record)) continue;
    uint8_t* old_block = BlobPointer(f, old_record);
    if (old_block == nullptr) continue;
    if (!GetBufferBit(i, new_record) && BlobPointer(f, new_record) == old_block) continue;
    MemoryManager().FreeAndNillMem(old_block);
  }
}

// A pending block of the buffer's field is the edit's own and may go; a
// stored one stays until the write that replaces it succeeds.
static void DropPendingBlock(std::unordered_set<uint8_t*>& pending, uint8_t* block) {
  // erase returns 0 for a block that is not pending, and such a block is kept.
  if (block == nullptr || pending.erase(block) == 0) return;
  MemoryManager().FreeAndNillMem(block);
}

void TKSTMemoryTableData::SetBlobFromStream(TKSTCursorState& cursor, int32_t field_no, TKSTTableBlob& blob) {
  TKSTTableLock lock(*this);
  // An unmodified stream leaves the record as it is.
  if (!blob.Stream().Modified()) return;
  if (cursor.CurrentRecord == nullptr) throw EKSTException(kErrMemoryInsertNilRecord);
  const TKSTFieldDef& field = BlobField(field_no);
  uint8_t* record = cursor.CurrentRecord;
  // previous is the block the buffer held, or null when the field is null.
  uint8_t* previous = GetBufferBit(field_no, record) ? nullptr : BlobPointer(field, record);
  // An empty stream makes the field null and frees the previous block only when it was pending.
  if (blob.Stream().GetSize() == 0) {
    DropPendingBlock(pending_blobs_, previous);
    SetBlobPointer(field, field_no, record, nullptr);
    return;
  }
  TKSTStream& stored = blob.Stored();
  const int64_t stored_size = stored.GetSize();
  const TKSTBLOBDescriptor& descriptor = blob.Stream().Descriptor();
  uint8_t* block = NewBlobBlock(platform::CheckedCast<int32_t>(descriptor.BlockCount),
                                descriptor.UncompressedSize, stored_size);
  stored.SetPosition(0);
  int64_t copied = 0;
  // Reads go in chunks of at most 2^30 bytes, since Read takes an int32 count; a read returning 0
  // or less ends the copy early.
  while (copied < stored_size) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(stored_size - copied, 1 << 30));
    const int32_t n = stored.Read(block + kBlobHeaderSize + copied, chunk);
    if (n <= 0) break;
    copied += n;
  }
  // A short copy frees the new block before throwing, so the field keeps its previous value.
  if (copied != stored_size) {
    pending_blobs_.erase(block);
    MemoryManager().FreeAndNillMem(block);
    throw EKSTException(kErrMemoryBlobShortCopy,
                        {stored.GetPosition(), stored_size, stored_size + kBlobHeaderSize, copied});
  }
  // The previous block is dropped only after the new one is complete.
  DropPendingBlock(pending_blobs_, previous);
  SetBlobPointer(field, field_no, record, block);
}

void TKSTMemoryTableData::FreeFieldBlob(uint8_t* record, int32_t field_no) {
  TKSTTableLock lock(*this);  // the pending blocks are shared with other cursors' posts
  if (!field_manager_->CheckBlobFields()) return;
  const TKSTFieldDef& field = BlobField(field_no);
  // A null field has no block to free.
  if (GetBufferBit(field_no, record)) return;
  uint8_t* block = BlobPointer(field, record);
  if (block == nullptr) throw EKSTException(kErrMemoryFreeBlobNil);
  // The pointer leaves the pending set before the block is freed, pending or stored, so the set
  // never holds a freed pointer.
  pending_blobs_.erase(block);
  MemoryManager().FreeAndNillMem(block);
  SetBlobPointer(field, field_no, record, nullptr);
}

void TKSTMemoryTableData::FreeRecordBlobs(uint8_t* record) {
  TKSTTableLock lock(*this);
  // Only pending blocks are freed, so with none pending the buffer is left as it is.
  if (record == nullptr || pending_blobs_.empty()) return;
  const TKSTFieldDefs& fields = field_manager_->FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TKSTFieldDef& f = *fields.GetFieldDef(i);
    if (!IsBlobValueKind(f.BaseType) || GetBufferBit(i, record)) continue;
    uint8_t* block = BlobPointer(f, record);
    // Stored blocks are skipped, and the field keeps pointing at them.
    if (pending_blobs_.count(block) == 0) continue;
    DropPendingBlock(pending_blobs_, block);
    SetBlobPointer(f, i, record, nullptr);
  }
}

std::unique_ptr<TKSTTableBlob> TKSTMemoryTableData::OpenBlob(TKSTCursorState& cursor, bool, uint8_t mode,
                                                             int32_t field_no) {
  TKSTTableLock lock(*this);
  const TKSTFieldDef& field = BlobField(field_no);
  if (field.BlobBlockSize == 0) throw EKSTException(kErrMemoryBlobBlockSizeZero);
  TKSTBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompAlg = field.BlobCompressionAlgorithm;
  descriptor.CompMode = field.BlobCompressionMode;
  auto stored = std::make_unique<TKSTMemoryStream>();
  const uint8_t* record = cursor.CurrentRecord;
  // Mode 0, no record or a null field gives a blob over an empty stream, without reading any
  // block.
  if (mode == 0 || record == nullptr || GetBufferBit(field_no, record))
    return std::make_unique<TKSTTableBlob>(field_no, std::move(stored), descriptor, true);
  const uint8_t* block = BlobPointer(field, record);
  if (block == nullptr) throw EKSTException(kErrMemoryReadBlobNil);
  // The header does not hold the stored size; it is the block's size less the 12 header bytes.
  const int64_t stored_size = MemoryManager().GetMemSize(block) - kBlobHeaderSize;
  stored->WriteBuffer(block + kBlobHeaderSize, platform::CheckedCast<int32_t>(stored_size));
  stored->SetPosition(0);
  descriptor.BlockCount = platform::DecodeInt32(block);
  descriptor.UncompressedSize = platform::DecodeInt64(block + 4);
  return std::make_unique<TKSTTableBlob>(field_no, std::move(stored), descriptor, false);
}

TKSTBlobInfo TKSTMemoryTableData::ReadBlobData(int32_t field_no, const uint8_t* record, KSTBlock& data) {
  TKSTTableLock lock(*this);
  const TKSTFieldDef& field = BlobField(field_no);
  data.Reset();
  // A null field returns a default info and leaves data empty.
  if (GetBufferBit(field_no, record)) return {};
  const uint8_t* block = BlobPointer(field, record);
  if (block == nullptr) throw EKSTException(kErrMemoryReadBlobNil);
  TKSTBlobInfo info;
  info.BlockCount = platform::DecodeInt32(block);
  info.UncompressedSize = platform::DecodeInt64(block + 4);
  info.StoredSize = MemoryManager().GetMemSize(block) - kBlobHeaderSize;
  // A stored size of 0 leaves data empty.
  if (info.StoredSize > 0) {
    data = KSTBlock(info.StoredSize);
    std::memcpy(data.data(), block + kBlobHeaderSize, static_cast<size_t>(info.StoredSize));
  }
  return info;
}

void TKSTMemoryTableData::WriteBlobData(int32_t field_no, const uint8_t* data, const TKSTBlobInfo& info,
                                        uint8_t* record) {
  TKSTTableLock lock(*this);
  const TKSTFieldDef& field = BlobField(field_no);
  uint8_t* previous = GetBufferBit(field_no, record) ? nullptr : BlobPointer(field, record);
  uint8_t* block = nullptr;
  // A stored size of 0 makes no block, and the field becomes null.
  if (info.StoredSize > 0) {
    block = NewBlobBlock(info.BlockCount, info.UncompressedSize, info.StoredSize);
    std::memcpy(block + kBlobHeaderSize, data, static_cast<size_t>(info.StoredSize));
  }
  // The old block is freed only when it was pending; a stored one waits for the write that
  // replaces it.
  DropPendingBlock(pending_blobs_, previous);
  SetBlobPointer(field, field_no, record, block);
}

}  // namespace kst
