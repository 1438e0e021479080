#include "engine/storage/table/RecordBitmap.h"

#include <algorithm>
#include <limits>

#include "engine/storage/table/TableData.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

TKSTRecordBitmap::TKSTRecordBitmap(TKSTTableData* table) : table_(table) {
  if (table == nullptr) throw EKSTException(kErrBitmapNilTable);
}

namespace {

// Windows start on whole words.
int64_t WordFloor(int64_t n) { return n & ~int64_t{63}; }

// A window grown for one bit starts with this many.
constexpr int64_t kFirstWindowBits = 512;

}  // namespace

void TKSTRecordBitmap::Clear() {
  Active = false;
  window_.SetSize(0);
  window_start_ = 0;
  bit_count_ = 0;
}

void TKSTRecordBitmap::SetSize(int64_t bits) {
  const int32_t n = BitNumber(bits);
  const int64_t length = window_.NumberOfBits();
  if (n == 0 || (length > 0 && window_start_ >= n)) {
    window_.SetSize(0);
    window_start_ = 0;
  } else if (window_start_ + length > n) {
    window_.SetSize(static_cast<int32_t>(n - window_start_));  // the bits cut off are gone
  }
  bit_count_ = n;
  // A size is set before a fill, which may include any bit: the window
  // becomes the whole bitmap.
  if (n > 0) Rebase(0, n);
}

void TKSTRecordBitmap::IncludeAll() {
  if (bit_count_ == 0) return;
  Rebase(0, bit_count_);
  window_.SetAllBits();
}

void TKSTRecordBitmap::Rebase(int64_t start, int64_t length) {
  length = std::min<int64_t>(length, std::numeric_limits<int32_t>::max());
  if (start == window_start_ || window_.NumberOfSetBits() == 0) {
    if (start != window_start_) window_.SetSize(0);
    window_start_ = start;
    window_.SetSize(static_cast<int32_t>(length));
    return;
  }
  TKSTBitsArray moved;
  moved.SetSize(static_cast<int32_t>(length));
  int32_t bit = 0;
  for (bool found = window_.FindSetBit(true, true, bit, 0); found; found = window_.FindSetBit(false, true, bit, bit)) {
    const int64_t n = window_start_ + bit - start;
    if (n >= 0 && n < length) moved.SetBit(static_cast<int32_t>(n), true);
  }
  window_.Swap(moved);
  window_start_ = start;
}

void TKSTRecordBitmap::Reach(int64_t n) {
  const int64_t length = window_.NumberOfBits();
  if (length == 0) {
    Rebase(WordFloor(n), kFirstWindowBits);
    return;
  }
  const int64_t end = window_start_ + length;
  if (n >= end) {
    Rebase(window_start_, std::max(n + 1 - window_start_, 2 * length));
  } else if (n < window_start_) {
    const int64_t start = std::min(WordFloor(n), WordFloor(std::max<int64_t>(0, end - 2 * length)));
    Rebase(start, end - start);
  }
}

bool TKSTRecordBitmap::IsSet(int64_t n) const {
  const int64_t bit = n - window_start_;
  return bit >= 0 && bit < window_.NumberOfBits() && window_.GetBit(static_cast<int32_t>(bit));
}

bool TKSTRecordBitmap::IsStale() const { return table_->ChangeCounter() != ChangeStamp; }

// The bit array counts in int32; a record number beyond that cannot have a
// bit, and saying so beats wrapping onto another record's bit.
int32_t TKSTRecordBitmap::BitNumber(int64_t n) {
  if (n < 0) platform::RaiseRangeError();
  return platform::CheckedCast<int32_t>(n);
}

int64_t TKSTRecordBitmap::RankOf(int64_t n) const {
  if (n < 0 || n >= bit_count_) return -1;
  if (n < window_start_) return 0;
  if (n >= window_start_ + window_.NumberOfBits()) return GetCount();
  return int64_t{window_.GetSetBitOrdinal(static_cast<int32_t>(n - window_start_))} + 1;
}

int64_t TKSTRecordBitmap::NthSetBit(int64_t position) const {
  if (position < 1) throw EKSTException(kErrRecordNumberBelowOne, {position});
  return window_start_ + window_.GetSetBitPosition(BitNumber(position - 1));
}

int64_t TKSTRecordBitmap::GetRecNo(const TKSTRecordID& record_id) const {
  return RankOf(table_->RecordIDToNo(record_id));
}

TKSTRecordID TKSTRecordBitmap::GetRecordID(int64_t position) const {
  TKSTRecordID id;
  table_->NoToRecordID(id, NthSetBit(position));
  return id;
}

bool TKSTRecordBitmap::IsRecordIncluded(const TKSTRecordID& record_id) const {
  const int64_t n = table_->RecordIDToNo(record_id);
  return n >= 0 && n < bit_count_ && IsSet(n);
}

void TKSTRecordBitmap::MarkRecord(const TKSTRecordID& record_id, bool value) {
  if (IndexMode) {
    Clear();
    return;
  }
  // The references come from the table's own structures: one that no record
  // can have is damage, reported as such rather than as a bad bit number.
  MarkPosition(table_->CheckedRecordNo(record_id), value);
}

void TKSTRecordBitmap::MarkPosition(int64_t n, bool value) {
  BitNumber(n);
  if (n >= bit_count_ && value) BitNumber(n + 1);  // the bit count must stay countable
  if (!value) {
    // A bit outside the window (or beyond the array) is clear already.
    if (IsSet(n)) window_.SetBit(static_cast<int32_t>(n - window_start_), false);
    return;
  }
  if (n >= bit_count_) bit_count_ = n + 1;
  Reach(n);
  window_.SetBit(static_cast<int32_t>(n - window_start_), true);
}

bool TKSTRecordBitmap::FindNext(bool forward, bool from_end, TKSTRecordID& found,
                                const TKSTRecordID& current) const {
  int64_t position = 0;
  if (!FindNextAtPosition(forward, from_end, position,
                          from_end ? 0 : table_->RecordIDToNo(current)))
    return false;
  table_->NoToRecordID(found, position);
  return true;
}

int64_t TKSTRecordBitmap::GetRecNoAtPosition(int64_t index_position) const {
  return RankOf(index_position);
}

int64_t TKSTRecordBitmap::GetPositionAt(int64_t position) const { return NthSetBit(position); }

bool TKSTRecordBitmap::IsSetAtPosition(int64_t index_position) const {
  return index_position >= 0 && index_position < bit_count_ && IsSet(index_position);
}

bool TKSTRecordBitmap::FindNextAtPosition(bool forward, bool from_end, int64_t& found,
                                          int64_t current) const {
  const int64_t length = window_.NumberOfBits();
  if (bit_count_ == 0 || length == 0) return false;
  // The search runs inside the window, where every set bit lies; bits
  // beyond the bit count are clear there.
  int32_t bit = 0;
  bool any = false;
  if (from_end) {
    any = window_.FindSetBit(true, forward, bit, 0);
  } else if (forward) {
    // A current position beyond the array finds nothing forward.
    if (current >= bit_count_) return false;
    const int64_t first = std::max<int64_t>(current + 1 - window_start_, 0);
    if (first >= length) return false;
    any = window_.FindSetBit(false, true, bit, static_cast<int32_t>(first - 1));
  } else {
    // Backward from beyond the array starts below its last bit.
    const int64_t last = std::min<int64_t>(std::min(current, bit_count_) - 1 - window_start_, length - 1);
    if (last < 0) return false;
    any = window_.FindSetBit(false, false, bit, static_cast<int32_t>(last + 1));
  }
  if (!any) return false;
  found = window_start_ + bit;
  return true;
}

}  // namespace kst
