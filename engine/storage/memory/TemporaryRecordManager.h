// `TKSTTemporaryRecordManager`: the append-only record store of a TEMP table.
//
// Records are numbered 0, 1, 2 ... in the order they were appended and never
// change. The first MemoryLimit of them live in memory, in blocks of Growth
// records added as needed (so that growing never copies what is there);
// the later ones spill to a temporary file (made
// on first need, removed from its folder at once, so it vanishes with the
// store or with the process), record i at (i - MemoryLimit) x record size.
// Spilled records first gather in a small write buffer that is written in
// one piece when it is full or before a spilled record is read.
//
// MemoryLimit is a tenth of the free engine memory, in records, measured
// once when the store is made (TemporaryMemoryBudget). A MemoryOnly store
// never spills.
//
// A record's RecordID carries its 0-based number as 48 bits: the low 32 in
// the page field, the high 16 in the slot field.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/table/RecordManager.h"
#include "engine/streams/FileStream.h"

namespace kst {

// The bytes a temporary store may keep in memory before it uses a file: a
// tenth of the free engine memory, unless a test has set a budget.
int64_t TemporaryMemoryBudget();
// Sets the budget in bytes for stores made from now on; a negative value
// goes back to the measured one.
void SetTemporaryMemoryBudget(int64_t bytes);

// The 48-bit record number of a temporary record id and back.
inline int64_t TemporaryRecordIndex(const TKSTRecordID& id) {
  return (int64_t{id.SlotNo} << 32) | static_cast<uint32_t>(id.PageNo);
}
inline TKSTRecordID TemporaryRecordID(int64_t index) {
  return TKSTRecordID{static_cast<int32_t>(static_cast<uint32_t>(index)),
                      static_cast<uint16_t>(static_cast<uint64_t>(index) >> 32)};
}

class TKSTTemporaryRecordManager : public TKSTBaseRecordManager {
 public:
  // A record size of 0 raises 10124.
  TKSTTemporaryRecordManager(int32_t record_size, bool memory_only, int32_t growth, int32_t write_buffer_records);
  ~TKSTTemporaryRecordManager() override;

  void EmptyTable(TKSTSessionID session) override;
  // Appends; any failure (a full disk while spilling) answers false.
  bool InsertRecord(TKSTSessionID session, const uint8_t* record, TKSTRecordID& record_id) override;
  bool UpdateRecord(TKSTSessionID, const uint8_t*, const TKSTRecordID&) override { return false; }
  bool DeleteRecord(TKSTSessionID, const TKSTRecordID&) override { return false; }
  void GetRecord(TKSTSessionID session, TKSTRecordRequest& request) override;
  int CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) override;
  int64_t EstimateRecNo(TKSTSessionID session, const TKSTRecordID& record_id) override;

  int32_t MemoryLimit() const { return memory_limit_; }
  int32_t MemoryRecords() const { return memory_records_; }
  int32_t Capacity() const { return capacity_; }
  bool Spilled() const { return spill_file_ != nullptr; }

 private:
  void Append(const uint8_t* record);
  void FlushWriteBuffer();
  void ReadRecord(int64_t index, uint8_t* record);
  uint8_t* MemoryRecord(int64_t index) const;

  int32_t write_buffer_capacity_;
  int32_t write_buffer_bytes_;
  int32_t memory_records_ = 0;
  std::vector<KSTBlock> memory_blocks_;  // Growth records each (the last may hold fewer)
  int32_t capacity_ = 0;
  KSTBlock write_buffer_;
  int32_t buffered_records_ = 0;
  std::unique_ptr<TKSTFileStream> spill_file_;
  int32_t memory_limit_;
  int32_t growth_;
  bool memory_only_;
};

}  // namespace kst
