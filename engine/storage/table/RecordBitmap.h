// `TKSTRecordBitmap`: the records a filtered, ranged or field-list-sorted
// cursor sees, one bit each.
//
// Bit n stands for record number n of the table (TKSTTableData::RecordIDToNo,
// which may leave gaps) or, in index mode, for position n of the cursor's
// current index. The bitmap is stamped with the table's change counter when
// it is reset; once the counter moves the bitmap is stale and the table
// object refills it before it is used again (TKSTTableData::RefreshRecordBitmap).
//
// In index mode the record-number operations cannot place a record (its
// index position is unknown to them), so including or excluding a record
// clears the whole bitmap, which is then refilled on its next use. The
// position operations take index positions; turning a key path into its
// position is the index's business (the table scans do it).
//
// Storage. The bitmap has a bit count (NumberOfBits: what a record number
// is checked against, grown to n + 1 by including bit n), but keeps bytes
// only for a window of it: every bit outside the window is clear. A view
// found by walking an index range (a hundred records late in a table of
// millions) then costs a few words instead of a buffer the size of the
// table, and its searches start at the window. A fill sizes the window to
// the whole bitmap at once; including a bit outside the window widens it,
// at least doubling it, so a walk that includes bits one by one copies each
// of them a bounded number of times.
#pragma once

#include <cstdint>

#include "engine/core/BitsArray.h"
#include "engine/core/RecordID.h"

namespace kst {

class TKSTTableData;

class TKSTRecordBitmap {
 public:
  // A nil table raises 10425.
  explicit TKSTRecordBitmap(TKSTTableData* table);
  TKSTRecordBitmap(const TKSTRecordBitmap&) = delete;
  TKSTRecordBitmap& operator=(const TKSTRecordBitmap&) = delete;

  // Inactive, no bits.
  void Clear();
  void SetSize(int64_t bits);
  void IncludeAll();
  // The table's change counter moved since the last reset.
  bool IsStale() const;
  // The set bits: the cursor's record count.
  int64_t GetCount() const { return window_.NumberOfSetBits(); }
  int64_t NumberOfBits() const { return bit_count_; }

  // By record number.
  // 1-based position of the record among the set bits; -1 when its record
  // number lies at or beyond the bit count.
  int64_t GetRecNo(const TKSTRecordID& record_id) const;
  // The record of the position-th set bit (1-based); a position outside
  // 1 .. GetCount() raises 30598 (below 1) or the bit array's 10428.
  TKSTRecordID GetRecordID(int64_t position) const;
  void IncludeRecord(const TKSTRecordID& record_id) { MarkRecord(record_id, true); }
  void ExcludeRecord(const TKSTRecordID& record_id) { MarkRecord(record_id, false); }
  bool IsRecordIncluded(const TKSTRecordID& record_id) const;
  // The next (previous) set bit after (before) the current record, or the
  // first (last) set bit with `from_end`.
  bool FindNext(bool forward, bool from_end, TKSTRecordID& found, const TKSTRecordID& current) const;

  // By index position (index mode).
  int64_t GetRecNoAtPosition(int64_t index_position) const;
  // The index position of the position-th set bit (1-based).
  int64_t GetPositionAt(int64_t position) const;
  bool IsSetAtPosition(int64_t index_position) const;
  void IncludeAtPosition(int64_t index_position) { MarkPosition(index_position, true); }
  void ExcludeAtPosition(int64_t index_position) { MarkPosition(index_position, false); }
  bool FindNextAtPosition(bool forward, bool from_end, int64_t& found, int64_t current) const;

  TKSTTableData* Table() const { return table_; }

  bool Active = false;
  bool IndexMode = false;
  int32_t ChangeStamp = -1;

 private:
  static int32_t BitNumber(int64_t n);
  void MarkRecord(const TKSTRecordID& record_id, bool value);
  void MarkPosition(int64_t n, bool value);
  int64_t RankOf(int64_t n) const;
  int64_t NthSetBit(int64_t position) const;
  bool IsSet(int64_t n) const;
  // Widens the window so that it holds bit n, at least doubling it.
  void Reach(int64_t n);
  // Moves the window to start at `start` with `length` bits, keeping the set
  // bits that still lie inside it.
  void Rebase(int64_t start, int64_t length);

  // Bit n of the bitmap is bit n - window_start_ of window_ when that lies
  // inside it; window_start_ is a multiple of 64.
  TKSTBitsArray window_;
  int64_t window_start_ = 0;
  int64_t bit_count_ = 0;
  TKSTTableData* table_;
};

}  // namespace kst
