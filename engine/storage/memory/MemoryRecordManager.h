// `TKSTMemoryRecordManager`: the records of a memory table, in a growing
// array of record slots in engine memory.
//
// Layout: the records are Capacity slots of RecordSize bytes, kept in blocks
// of Growth slots each: growing adds a block and never moves a record, so
// appending stays linear however large the table gets. DeletedBits holds
// one bit per slot (bit i is bit i mod 8, least significant first, of byte
// i div 8), set for a deleted slot. A record's id is {page = slot, slot = 0}.
//
// Invariants:
//  - Records are appended after LastSlot; a deleted slot is never reused
//    until the table is emptied, so slots are in insertion order and the
//    arrays only grow, Growth slots at a time.
//  - FirstSlot and LastSlot are the lowest and highest live slots (both 0
//    when the table is empty); every slot between them that is not live has
//    its deleted bit set, and slots above LastSlot are unused.
//  - Record numbers (1-based, storage order) are dense over the live slots:
//    number n is the n-th live slot, found by counting clear bits.
//
// The writers answer false instead of raising. Callers hold the database lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/table/RecordManager.h"

namespace kst {

class TKSTMemoryRecordManager : public TKSTBaseRecordManager {
 public:
  // A record size of 0 raises 10011 unless `design_mode`.
  TKSTMemoryRecordManager(int32_t record_size, int32_t growth, bool design_mode = false);

  void EmptyTable(TKSTSessionID session) override;
  bool InsertRecord(TKSTSessionID session, const uint8_t* record, TKSTRecordID& record_id) override;
  // False for a slot outside the live range or a deleted slot.
  bool UpdateRecord(TKSTSessionID session, const uint8_t* record, const TKSTRecordID& record_id) override;
  bool DeleteRecord(TKSTSessionID session, const TKSTRecordID& record_id) override;
  void GetRecord(TKSTSessionID session, TKSTRecordRequest& request) override;
  int CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) override;
  int64_t EstimateRecNo(TKSTSessionID session, const TKSTRecordID& record_id) override;

  // The slot of the 1-based record number n (1 .. RecordCount), or -1.
  int32_t SlotOfNumber(int64_t n) const;
  // The 1-based number of a live slot, or -1 for a slot that is not live.
  int64_t NumberOfSlot(int32_t slot) const;
  bool IsLive(int32_t slot) const;
  // The record bytes of a live slot.
  const uint8_t* SlotData(int32_t slot) const { return Slot(slot); }

  int32_t Capacity() const { return capacity_; }
  int32_t FirstSlot() const { return first_slot_; }
  int32_t LastSlot() const { return last_slot_; }
  bool NoDeletions() const { return no_deletions_; }

 private:
  uint8_t* Slot(int32_t slot) const {
    return chunks_[static_cast<size_t>(slot / growth_)].data() + int64_t{slot % growth_} * RecordSize;
  }
  bool IsDeleted(int32_t slot) const { return (deleted_bits_.data()[slot / 8] >> (slot % 8)) & 1; }
  void SetDeleted(int32_t slot, bool deleted);
  void Grow();
  void CopyOut(int32_t slot, TKSTRecordRequest& request);

  std::vector<KSTBlock> chunks_;  // Growth slots each
  KSTBlock deleted_bits_;
  int32_t capacity_ = 0;
  int32_t growth_;
  int32_t first_slot_ = 0;
  int32_t last_slot_ = 0;
  std::array<uint8_t, 256> zero_bit_count_{};
  bool no_deletions_ = true;
};

}  // namespace kst
