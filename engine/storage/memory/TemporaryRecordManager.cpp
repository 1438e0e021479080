/*
 * Implements the append-only record store of TEMP tables. Records fill memory blocks of growth_
 * records each, up to memory_limit_ records measured once from the memory budget. Unless the store
 * is memory-only, later records are gathered in a write buffer and written in batches to a
 * temporary file. A record id holds the record's zero-based position, and reads of file records
 * flush the buffer first, so every appended record can be read.
 */
#include "engine/storage/memory/TemporaryRecordManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "engine/storage/memory/MemoryErrors.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

namespace {

// -1 means no override; TemporaryMemoryBudget then uses a tenth of the free engine memory.
std::atomic<int64_t> g_budget_override{-1};

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

int64_t TemporaryMemoryBudget() {
  const int64_t budget = g_budget_override.load();
  return budget >= 0 ? budget : MemoryManager().GetFreeMemorySize() / 10;
}

void SetTemporaryMemoryBudget(int64_t bytes) { g_budget_override.store(bytes < 0 ? -1 : bytes); }

TKSTTemporaryRecordManager::TKSTTemporaryRecordManager(int32_t record_size, bool memory_only, int32_t growth,
                                                       int32_t write_buffer_records)
    : write_buffer_capacity_(std::max(write_buffer_records, 1)),
      write_buffer_bytes_(0),
      memory_limit_(0),
      growth_(std::max(growth, 1)),
      memory_only_(memory_only) {
  // Write buffer capacity and growth are at least 1, and a record size of 0 or less is refused.
  if (record_size <= 0) throw EKSTException(kErrTempRecordSizeZero);
  RecordSize = record_size;
  write_buffer_bytes_ = platform::CheckedMul(write_buffer_capacity_, record_size);
  // With a 10485760-byte budget and 100-byte records, the memory part holds 104857 records.
  memory_limit_ = ClampToInt32(TemporaryMemoryBudget() / record_size);
  write_buffer_ = KSTBlock(write_buffer_bytes_);
}

TKSTTemporaryRecordManager::~TKSTTemporaryRecordManager() = default;

// memory_limit_ and the write buffer are kept; only the stored records go.
void TKSTTemporaryRecordManager::EmptyTable(TKSTSessionID) {
  RecordCount = 0;
  buffered_records_ = 0;
  memory_blocks_.clear();
  memory_records_ = 0;
  capacity_ = 0;
  spill_file_.reset();  // the file goes with its handle
  CountChange();
}

bool TKSTTemporaryRecordManager::InsertRecord(TKSTSessionID, const uint8_t* record, TKSTRecordID& record_id) {
  // The cursor reports a failed append (-1); what failed is not the cursor's
  // business. The store is left as it was before the append.
  try {
    Append(record);
  } catch (const EKSTException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  // The id is the record's position before the count is raised, so the first record gets 0.
  record_id = TemporaryRecordID(RecordCount);
  ++RecordCount;
  CountChange();
  return true;
}

void TKSTTemporaryRecordManager::Append(const uint8_t* record) {
  const size_t size = static_cast<size_t>(RecordSize);
  // A new block is added only when the blocks are full and, unless memory-only, the limit is not
  // yet reached; the last block is cut to end exactly at memory_limit_.
  if (memory_records_ == capacity_ && (memory_only_ || capacity_ < memory_limit_)) {
    int32_t new_capacity = platform::CheckedAdd(capacity_, growth_);
    if (!memory_only_) new_capacity = std::min(new_capacity, memory_limit_);
    memory_blocks_.emplace_back(platform::CheckedMul<int64_t>(new_capacity - capacity_, RecordSize));
    capacity_ = new_capacity;
  }
  if (memory_records_ < capacity_) {
    std::memcpy(MemoryRecord(memory_records_), record, size);
    ++memory_records_;
    return;
  }
  if (!spill_file_) spill_file_ = TKSTFileStream::CreateTemporary();
  // A full buffer is written out before the new record takes its place.
  if (buffered_records_ >= write_buffer_capacity_) FlushWriteBuffer();
  std::memcpy(write_buffer_.data() + static_cast<size_t>(buffered_records_) * size, record, size);
  ++buffered_records_;
}

void TKSTTemporaryRecordManager::FlushWriteBuffer() {
  if (buffered_records_ == 0) return;
  if (buffered_records_ > write_buffer_capacity_)
    throw EKSTException(kErrTempBufferedCount, {buffered_records_, write_buffer_capacity_});
  // RecordCount already includes the buffered records: with memory_limit_ 100, RecordCount 110 and
  // 10 buffered, they go in at file record 0.
  const int64_t offset = (RecordCount - memory_limit_ - buffered_records_) * RecordSize;
  if (spill_file_->Seek(offset, 0) != offset)
    throw EKSTException(kErrTempFlushSeek, {offset, spill_file_->GetPosition(), spill_file_->GetSize()});
  const int32_t bytes = buffered_records_ * RecordSize;
  if (spill_file_->Write(write_buffer_.data(), bytes) != bytes) throw EKSTException(kErrTempWriteBuffer);
  buffered_records_ = 0;
}

uint8_t* TKSTTemporaryRecordManager::MemoryRecord(int64_t index) const {
  // Every block except a cut last one holds growth_ records: with growth_ 1000, index 2500 is
  // record 500 of block 2.
  return memory_blocks_[static_cast<size_t>(index / growth_)].data() +
         static_cast<size_t>(index % growth_) * static_cast<size_t>(RecordSize);
}

void TKSTTemporaryRecordManager::ReadRecord(int64_t index, uint8_t* record) {
  const size_t size = static_cast<size_t>(RecordSize);
  if (memory_only_ || index < memory_limit_) {
    std::memcpy(record, MemoryRecord(index), size);
    return;
  }
  FlushWriteBuffer();
  // File records start at memory_limit_: index 105 with a limit of 100 is at byte 5 × RecordSize.
  const int64_t offset = (index - memory_limit_) * RecordSize;
  if (spill_file_->Seek(offset, 0) != offset)
    throw EKSTException(kErrTempReadSeek, {offset, spill_file_->GetPosition(), spill_file_->GetSize()});
  const int32_t n = spill_file_->Read(record, RecordSize);
  if (n != RecordSize)
    throw EKSTException(kErrTempReadRecord, {spill_file_->GetPosition(), spill_file_->GetSize(), RecordSize, n});
}

void TKSTTemporaryRecordManager::GetRecord(TKSTSessionID, TKSTRecordRequest& request) {
  if (RecordCount == 0) {
    request.Result = grEof;
    return;
  }
  int64_t index = 0;
  if (request.Bof || request.Eof) {
    // Any mode other than grmNext and grmCurrent moves backward, here and in the switch below.
    const bool next = request.Mode == grmNext;
    if (request.Mode == grmCurrent) {
      request.Result = grNotFound;
      return;
    }
    if (request.Bof != next) {  // from the first backward, or from the last forward
      request.Result = next ? grEof : grBof;
      return;
    }
    index = next ? 0 : RecordCount - 1;
  } else {
    index = TemporaryRecordIndex(request.RecordID);
    switch (request.Mode) {
      case grmCurrent:
        if (index < 0 || index >= RecordCount) {
          request.Result = grNotFound;
          return;
        }
        break;
      case grmNext:
        // At or past the last record there is no next one.
        if (index >= RecordCount - 1) {
          request.Result = grEof;
          return;
        }
        ++index;
        break;
      default:
        if (index <= 0) {
          request.Result = grBof;
          return;
        }
        // An id past the end steps back to the last record: with 5 records, index 9 gives 4.
        index = std::min(index, RecordCount) - 1;
        break;
    }
  }
  // The buffer is only needed once a record is found; end-of-table results never touch it.
  if (request.RecordBuffer == nullptr) throw EKSTException(kErrTempGetRecord);
  ReadRecord(index, request.RecordBuffer);
  request.RecordID = TemporaryRecordID(index);
  request.Bof = request.Eof = false;
  request.Result = grRecordRead;
}

int TKSTTemporaryRecordManager::CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) {
  const int64_t x = TemporaryRecordIndex(a), y = TemporaryRecordIndex(b);
  return x == y ? 0 : (x > y ? 1 : -1);
}

int64_t TKSTTemporaryRecordManager::EstimateRecNo(TKSTSessionID, const TKSTRecordID& record_id) {
  const int64_t index = TemporaryRecordIndex(record_id);
  // Numbers are 1-based; an index past the end gives -1.
  return index < RecordCount ? index + 1 : -1;
}

}  // namespace kst
