/*
 * Keeps a memory table's fixed-size records in slot blocks added growth_ slots at a time, with a
 * bitmap that marks deleted slots. Inserts append one past the highest live slot. Deletes only set
 * a bit and pull first_slot_ and last_slot_ inward, so GetRecord walks slots in insertion order
 * and skips set bits. EmptyTable drops every block and starts again at slot 0. The zero-bit count
 * table built in the constructor lets SlotOfNumber and NumberOfSlot count eight slots per step
 * once any record has been deleted.
 */
#include "engine/storage/memory/MemoryRecordManager.h"

#include <cmath>
#include <cstring>

#include "engine/storage/memory/MemoryErrors.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

TKSTMemoryRecordManager::TKSTMemoryRecordManager(int32_t record_size, int32_t growth, bool design_mode)
    : growth_(growth > 0 ? growth : 1) {
  if (record_size == 0 && !design_mode) throw EKSTException(kErrMemoryRecordSizeZero);
  RecordSize = record_size;
  // zero_bit_count_[b] is the number of clear bits in b; for example, b = 5 (bits 0 and 2 set)
  // gives 6.
  for (int b = 0; b < 256; ++b) {
    int zeros = 0;
    for (int bit = 0; bit < 8; ++bit) zeros += ((b >> bit) & 1) == 0;
    zero_bit_count_[static_cast<size_t>(b)] = static_cast<uint8_t>(zeros);
  }
}

void TKSTMemoryRecordManager::EmptyTable(TKSTSessionID) {
  RecordCount = 0;
  capacity_ = 0;
  // With no blocks and capacity 0, the next insert calls Grow before it writes slot 0.
  chunks_.clear();
  deleted_bits_.Reset();
  first_slot_ = last_slot_ = 0;
  // Without deletions, record number n is simply slot n - 1 again.
  no_deletions_ = true;
  CountChange();
}

void TKSTMemoryRecordManager::SetDeleted(int32_t slot, bool deleted) {
  // Slot 13 is bit 5 (13 mod 8) of byte 1 (13 div 8).
  uint8_t& byte = deleted_bits_.data()[slot / 8];
  const auto mask = static_cast<uint8_t>(1u << (slot % 8));
  byte = deleted ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

void TKSTMemoryRecordManager::Grow() {
  const int32_t capacity = platform::CheckedAdd(capacity_, growth_);
  const int64_t chunk_bytes = int64_t{growth_} * RecordSize;
  // The new blocks are made before anything changes, so a failed
  // allocation leaves the table as it was.
  KSTBlock chunk(chunk_bytes > 0 ? chunk_bytes : 1, true);
  // The bitmap is rounded up to whole bytes: a capacity of 1000 needs 125 bytes and 1001 needs
  // 126. The old bytes are copied over so existing deleted marks survive.
  KSTBlock bits((int64_t{capacity} + 7) / 8, true);
  if (capacity_ > 0)
    std::memcpy(bits.data(), deleted_bits_.data(), static_cast<size_t>((int64_t{capacity_} + 7) / 8));
  // Space is reserved first, so the push_back below cannot fail after the new block exists, and
  // the block, bitmap and capacity change together.
  chunks_.reserve(chunks_.size() + 1);
  chunks_.push_back(std::move(chunk));
  deleted_bits_ = std::move(bits);
  capacity_ = capacity;
}

bool TKSTMemoryRecordManager::InsertRecord(TKSTSessionID, const uint8_t* record, TKSTRecordID& record_id) {
  try {
    // An empty table starts at slot 0; otherwise the new record goes one past last_slot_, so slots
    // freed by deletion are not reused.
    const int32_t slot = RecordCount == 0 ? 0 : platform::CheckedAdd(last_slot_, 1);
    if (slot >= capacity_) Grow();
    std::memcpy(Slot(slot), record, static_cast<size_t>(RecordSize));
    SetDeleted(slot, false);
    if (RecordCount == 0) first_slot_ = last_slot_ = slot;
    if (slot < first_slot_) first_slot_ = slot;
    if (slot > last_slot_) last_slot_ = slot;
    ++RecordCount;
    CountChange();
    record_id = TKSTRecordID{slot, 0};
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

bool TKSTMemoryRecordManager::IsLive(int32_t slot) const {
  // The RecordCount test is needed because first_slot_ and last_slot_ are both 0 in an empty
  // table, so slot 0 would otherwise pass.
  return RecordCount > 0 && slot >= first_slot_ && slot <= last_slot_ && !IsDeleted(slot);
}

bool TKSTMemoryRecordManager::UpdateRecord(TKSTSessionID, const uint8_t* record, const TKSTRecordID& record_id) {
  // A deleted slot inside the live range holds no record: writing it would
  // report success for a record that nobody can read.
  if (!IsLive(record_id.PageNo)) return false;
  std::memcpy(Slot(record_id.PageNo), record, static_cast<size_t>(RecordSize));
  CountChange();
  return true;
}

bool TKSTMemoryRecordManager::DeleteRecord(TKSTSessionID, const TKSTRecordID& record_id) {
  const int32_t slot = record_id.PageNo;
  if (!IsLive(slot)) return false;
  SetDeleted(slot, true);
  --RecordCount;
  // Both loops end because at least one live slot remains, and it lies between the old ends.
  if (RecordCount > 0) {
    while (IsDeleted(first_slot_)) ++first_slot_;
    while (IsDeleted(last_slot_)) --last_slot_;
  } else {
    first_slot_ = last_slot_ = 0;
  }
  // From now on, record numbers must be found by counting bits.
  no_deletions_ = false;
  CountChange();
  return true;
}

void TKSTMemoryRecordManager::CopyOut(int32_t slot, TKSTRecordRequest& request) {
  try {
    // A null buffer only moves the position: RecordID and Result are still set.
    if (request.RecordBuffer != nullptr)
      std::memcpy(request.RecordBuffer, SlotData(slot), static_cast<size_t>(RecordSize));
  } catch (...) {
    throw EKSTException(kErrMemoryGetRecord);
  }
  request.RecordID = TKSTRecordID{slot, 0};
  request.Result = grRecordRead;
}

void TKSTMemoryRecordManager::GetRecord(TKSTSessionID, TKSTRecordRequest& request) {
  // An empty table answers Eof in every mode, before any Bof or Eof handling.
  if (RecordCount == 0) {
    request.Result = grEof;
    return;
  }
  // From Bof only Next gives a record (the first live slot); Prior reports Bof and any other mode
  // reports NotFound.
  if (request.Bof) {
    if (request.Mode == grmNext) {
      CopyOut(first_slot_, request);
      request.Bof = false;
    } else {
      request.Result = request.Mode == grmPrior ? grBof : grNotFound;
    }
    return;
  }
  if (request.Eof) {
    if (request.Mode == grmPrior) {
      CopyOut(last_slot_, request);
      request.Eof = false;
    } else {
      request.Result = request.Mode == grmNext ? grEof : grNotFound;
    }
    return;
  }
  int32_t slot = request.RecordID.PageNo;
  switch (request.Mode) {
    case grmCurrent:
      if (!IsLive(slot)) {
        request.Result = grNotFound;
        return;
      }
      break;
    case grmNext:
      // A position below the live range starts the scan at first_slot_.
      if (slot < first_slot_) slot = first_slot_ - 1;
      do {
        ++slot;
      } while (slot <= last_slot_ && IsDeleted(slot));
      // Running past last_slot_ means there is no later live record.
      if (slot > last_slot_ || slot >= capacity_) {
        request.Result = grEof;
        return;
      }
      break;
    case grmPrior:
      // The mirror of Next: a position above the range starts the scan at last_slot_.
      if (slot > last_slot_) slot = last_slot_ + 1;
      do {
        --slot;
      } while (slot >= first_slot_ && IsDeleted(slot));
      if (slot < first_slot_ || slot < 0) {
        request.Result = grBof;
        return;
      }
      break;
    default:
      request.Result = grNotFound;
      return;
  }
  CopyOut(slot, request);
}

int TKSTMemoryRecordManager::CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) {
  // Slot order is insertion order, so ids compare by slot alone.
  return a.PageNo == b.PageNo ? 0 : (a.PageNo > b.PageNo ? 1 : -1);
}

int64_t TKSTMemoryRecordManager::EstimateRecNo(TKSTSessionID, const TKSTRecordID& record_id) {
  const int32_t slot = record_id.PageNo;
  if (RecordCount == 0 || slot < first_slot_ || slot > last_slot_) return -1;
  if (RecordCount == 1) return 1;
  // The slot's offset is scaled by span over count. For example, first 0, last 9, 5 records and
  // slot 4: 4 / 5 × 9 = 7.2, which rounds to 7, giving 8.
  const double estimate = static_cast<double>(slot - first_slot_) / static_cast<double>(RecordCount) *
                          static_cast<double>(last_slot_ - first_slot_);
  return static_cast<int64_t>(std::nearbyint(estimate)) + 1;
}

int32_t TKSTMemoryRecordManager::SlotOfNumber(int64_t n) const {
  if (n < 1 || n > RecordCount) return -1;
  if (no_deletions_) return static_cast<int32_t>(n - 1);
  // Whole bytes first, then the bits of the byte where the count is reached.
  const uint8_t* bits = deleted_bits_.data();
  int64_t total = 0;
  int32_t byte = 0;
  while (total + zero_bit_count_[bits[byte]] < n) total += zero_bit_count_[bits[byte++]];
  for (int32_t bit = 0; bit < 8; ++bit) {
    if (((bits[byte] >> bit) & 1) == 0 && ++total == n) return byte * 8 + bit;
  }
  return -1;
}

int64_t TKSTMemoryRecordManager::NumberOfSlot(int32_t slot) const {
  if (!IsLive(slot)) return -1;
  if (no_deletions_) return int64_t{slot} + 1;
  const uint8_t* bits = deleted_bits_.data();
  int64_t total = 0;
  for (int32_t byte = 0; byte < slot / 8; ++byte) total += zero_bit_count_[bits[byte]];
  // The count includes the slot's own bit, which is clear because the slot is live, so the first
  // live slot gets 1.
  for (int32_t bit = 0; bit <= slot % 8; ++bit) total += ((bits[slot / 8] >> bit) & 1) == 0;
  return total;
}

}  // namespace kst
