// `TKSTSmallRecordPage`: a view that reads and changes one record page
// (page type 10) of a disk table.
//
// Record page, data area of D bytes:
//
//   offset     size      content
//   0          B         slot bitmap, B = ceil(n / 8): bit s (value
//                        1 << (s mod 8) of byte s div 8) set = slot s holds
//                        a record
//   B          n x R     slots 0 .. n-1, slot s at B + s x R
//   B + n x R  rest      unused
//
// R is the table's stored record size and n, the slots per page, is the same
// for every page of a table: n = floor((D - 1) / (R + 1/8)), computed in
// integers as floor(8(D - 1) / (8R + 1)), which keeps B + n x R below D.
//
// The view does not own the page and takes no use count; whoever fetched the
// page puts it back. A slot number at or beyond n holds no record.
#pragma once

#include <cstdint>

#include "engine/core/RecordID.h"
#include "engine/storage/pager/Page.h"

namespace kst {

class TKSTSmallRecordPage {
 public:
  // 20140 when the slots do not fit the page's data area. Inline: every
  // record read and delete makes one or two views.
  TKSTSmallRecordPage(TKSTPage* page, int32_t record_size, int32_t slots_per_page)
      : page_(page),
        bits_(page->Data()),
        record_size_(record_size),
        slots_(slots_per_page),
        bitmap_size_(BitmapSize(slots_per_page)) {
    if (record_size <= 0 || slots_per_page < 0 ||
        int64_t{bitmap_size_} + int64_t{slots_per_page} * record_size > page->DataSize())
      RefuseSlots();
  }

  // n for a data area of data_size bytes and records of record_size bytes;
  // 0 when not even one record fits.
  static int32_t SlotsPerPage(int32_t data_size, int32_t record_size);
  static int32_t BitmapSize(int32_t slots_per_page) { return (slots_per_page + 7) / 8; }

  // The lowest free slot.
  bool FindFreeSlot(int32_t& slot) const;
  int64_t PageRecordCount() const;

  // Takes the lowest free slot (20141 when there is none).
  void AddRecord(const uint8_t* stored, TKSTRecordID& record_id);
  // False when the slot holds no record.
  bool WriteRecord(const uint8_t* stored, const TKSTRecordID& record_id);
  bool RemoveRecord(const TKSTRecordID& record_id);
  bool ReadRecord(const TKSTRecordID& record_id, uint8_t* buffer) const;
  // The stored bytes of a slot that holds a record; nullptr otherwise.
  const uint8_t* RecordData(const TKSTRecordID& record_id) const;

  void FirstRecord(TKSTRecordID& record_id) const;  // 20143 on an empty page
  void LastRecord(TKSTRecordID& record_id) const;   // 20144
  // The next (prior) used slot after (before) record_id's.
  bool NextRecord(TKSTRecordID& record_id) const;
  bool PriorRecord(TKSTRecordID& record_id) const;
  // The k-th used slot, from 0 (20146 when the page holds fewer).
  void NthRecord(int32_t k, TKSTRecordID& record_id) const;
  // The used slots below record_id's.
  int32_t CountBefore(const TKSTRecordID& record_id) const;

  TKSTPage* Page() const { return page_; }

 private:
  [[noreturn]] static void RefuseSlots();
  bool IsUsed(int32_t slot) const { return (bits_[slot >> 3] >> (slot & 7)) & 1; }
  bool HoldsRecord(int32_t slot) const { return slot >= 0 && slot < slots_ && IsUsed(slot); }
  uint8_t* Slot(int32_t slot) const { return bits_ + bitmap_size_ + int64_t{slot} * record_size_; }
  TKSTRecordID IDOf(int32_t slot) const {
    return TKSTRecordID{page_->PageNo(), static_cast<uint16_t>(slot)};
  }
  // The first used slot from `from` upward (the last from `from` downward), or -1.
  int32_t ScanUp(int32_t from) const;
  int32_t ScanDown(int32_t from) const;

  TKSTPage* page_;
  uint8_t* bits_;
  int32_t record_size_;
  int32_t slots_;
  int32_t bitmap_size_;
};

}  // namespace kst
