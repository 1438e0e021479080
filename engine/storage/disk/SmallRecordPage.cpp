#include "engine/storage/disk/SmallRecordPage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/storage/disk/RecordErrors.h"

namespace kst {

void TKSTSmallRecordPage::RefuseSlots() { throw EKSTException(kErrRecordPageSlots); }

int32_t TKSTSmallRecordPage::SlotsPerPage(int32_t data_size, int32_t record_size) {
  if (data_size <= 1 || record_size <= 0) return 0;
  return static_cast<int32_t>(int64_t{8} * (data_size - 1) / (int64_t{8} * record_size + 1));
}

int32_t TKSTSmallRecordPage::ScanUp(int32_t from) const {
  for (int32_t s = from < 0 ? 0 : from; s < slots_;) {
    // Whole bytes at a time: a full table's pages are mostly dense.
    const uint8_t byte = static_cast<uint8_t>(bits_[s >> 3] >> (s & 7));
    if (byte != 0) {
      const int32_t found = s + std::countr_zero(byte);
      return found < slots_ ? found : -1;
    }
    s = (s | 7) + 1;
  }
  return -1;
}

int32_t TKSTSmallRecordPage::ScanDown(int32_t from) const {
  for (int32_t s = from >= slots_ ? slots_ - 1 : from; s >= 0; --s)
    if (IsUsed(s)) return s;
  return -1;
}

bool TKSTSmallRecordPage::FindFreeSlot(int32_t& slot) const {
  for (int32_t byte = 0; byte < bitmap_size_; ++byte) {
    if (bits_[byte] == 0xFF) continue;
    const int32_t s = byte * 8 + std::countr_one(bits_[byte]);
    if (s >= slots_) return false;
    slot = s;
    return true;
  }
  return false;
}

namespace {

// Set bits of a word by adding neighbouring bit fields: the processors this
// builds for need not have a population-count instruction, and the library
// call that stands in for one costs more than the arithmetic.
int32_t BitsSet(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int32_t>((x * 0x0101010101010101ULL) >> 56);
}

}  // namespace

int64_t TKSTSmallRecordPage::PageRecordCount() const {
  // Bits beyond the last slot are never set by this code; a damaged page
  // that sets them must not count records it cannot hold.
  int64_t count = 0;
  int32_t byte = 0;
  for (const int32_t whole = slots_ / 8; byte + 8 <= whole; byte += 8) {
    uint64_t word;
    std::memcpy(&word, bits_ + byte, sizeof word);
    count += BitsSet(word);
  }
  // The whole bytes left (fewer than eight), then the last byte cut to the
  // slots it holds: at most eight bytes in one word.
  uint64_t rest = 0;
  int32_t shift = 0;
  for (const int32_t whole = slots_ / 8; byte < whole; ++byte, shift += 8) rest |= uint64_t{bits_[byte]} << shift;
  if (byte < bitmap_size_)
    rest |= uint64_t{static_cast<uint8_t>(bits_[byte] & ((1u << (slots_ - byte * 8)) - 1))} << shift;
  return count + BitsSet(rest);
}

void TKSTSmallRecordPage::AddRecord(const uint8_t* stored, TKSTRecordID& record_id) {
  int32_t slot;
  if (!FindFreeSlot(slot)) throw EKSTException(kErrRecordPageFull);
  bits_[slot >> 3] = static_cast<uint8_t>(bits_[slot >> 3] | (1u << (slot & 7)));
  std::memcpy(Slot(slot), stored, static_cast<size_t>(record_size_));
  page_->SetDirty(true);
  record_id = IDOf(slot);
}

bool TKSTSmallRecordPage::WriteRecord(const uint8_t* stored, const TKSTRecordID& record_id) {
  if (!HoldsRecord(record_id.SlotNo)) return false;
  std::memcpy(Slot(record_id.SlotNo), stored, static_cast<size_t>(record_size_));
  page_->SetDirty(true);
  return true;
}

bool TKSTSmallRecordPage::RemoveRecord(const TKSTRecordID& record_id) {
  const int32_t slot = record_id.SlotNo;
  if (!HoldsRecord(slot)) return false;
  bits_[slot >> 3] = static_cast<uint8_t>(bits_[slot >> 3] & ~(1u << (slot & 7)));
  page_->SetDirty(true);
  return true;
}

const uint8_t* TKSTSmallRecordPage::RecordData(const TKSTRecordID& record_id) const {
  return HoldsRecord(record_id.SlotNo) ? Slot(record_id.SlotNo) : nullptr;
}

bool TKSTSmallRecordPage::ReadRecord(const TKSTRecordID& record_id, uint8_t* buffer) const {
  const uint8_t* data = RecordData(record_id);
  if (data == nullptr) return false;
  std::memcpy(buffer, data, static_cast<size_t>(record_size_));
  return true;
}

void TKSTSmallRecordPage::FirstRecord(TKSTRecordID& record_id) const {
  const int32_t s = ScanUp(0);
  if (s < 0) throw EKSTException(kErrRecordPageFirst, {page_->PageNo(), PageRecordCount()});
  record_id = IDOf(s);
}

void TKSTSmallRecordPage::LastRecord(TKSTRecordID& record_id) const {
  const int32_t s = ScanDown(slots_ - 1);
  if (s < 0) throw EKSTException(kErrRecordPageLast);
  record_id = IDOf(s);
}

bool TKSTSmallRecordPage::NextRecord(TKSTRecordID& record_id) const {
  const int32_t s = ScanUp(int32_t{record_id.SlotNo} + 1);
  if (s < 0) return false;
  record_id = IDOf(s);
  return true;
}

bool TKSTSmallRecordPage::PriorRecord(TKSTRecordID& record_id) const {
  const int32_t s = ScanDown(int32_t{record_id.SlotNo} - 1);
  if (s < 0) return false;
  record_id = IDOf(s);
  return true;
}

void TKSTSmallRecordPage::NthRecord(int32_t k, TKSTRecordID& record_id) const {
  if (k >= 0) {
    for (int32_t s = ScanUp(0); s >= 0; s = ScanUp(s + 1)) {
      if (k-- == 0) {
        record_id = IDOf(s);
        return;
      }
    }
  }
  throw EKSTException(kErrRecordPageNth);
}

int32_t TKSTSmallRecordPage::CountBefore(const TKSTRecordID& record_id) const {
  const int32_t limit = record_id.SlotNo < slots_ ? record_id.SlotNo : slots_;
  int32_t count = 0;
  for (int32_t byte = 0; byte < limit / 8; ++byte) count += std::popcount(bits_[byte]);
  for (int32_t s = limit & ~7; s < limit; ++s) count += IsUsed(s);
  return count;
}

}  // namespace kst
