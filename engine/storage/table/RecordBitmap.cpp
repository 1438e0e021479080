#include "engine/storage/table/RecordBitmap.h"

#include "engine/storage/table/TableData.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

TKSTRecordBitmap::TKSTRecordBitmap(TKSTTableData* table) : table_(table) {
  if (table == nullptr) throw EKSTException(kErrBitmapNilTable);
}

void TKSTRecordBitmap::Clear() {
  Active = false;
  bits_.SetSize(0);
}

void TKSTRecordBitmap::SetSize(int64_t bits) { bits_.SetSize(BitNumber(bits)); }

bool TKSTRecordBitmap::IsStale() const { return table_->ChangeCounter() != ChangeStamp; }

// The bit array counts in int32; a record number beyond that cannot have a
// bit, and saying so beats wrapping onto another record's bit.
int32_t TKSTRecordBitmap::BitNumber(int64_t n) {
  if (n < 0) platform::RaiseRangeError();
  return platform::CheckedCast<int32_t>(n);
}

int64_t TKSTRecordBitmap::RankOf(int64_t n) const {
  if (n < 0 || n >= bits_.NumberOfBits()) return -1;
  return int64_t{bits_.GetSetBitOrdinal(static_cast<int32_t>(n))} + 1;
}

int64_t TKSTRecordBitmap::NthSetBit(int64_t position) const {
  if (position < 1) throw EKSTException(kErrRecordNumberBelowOne, {position});
  return bits_.GetSetBitPosition(BitNumber(position - 1));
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
  return n >= 0 && n < bits_.NumberOfBits() && bits_.GetBit(static_cast<int32_t>(n));
}

void TKSTRecordBitmap::MarkRecord(const TKSTRecordID& record_id, bool value) {
  if (IndexMode) {
    Clear();
    return;
  }
  const int64_t n = table_->RecordIDToNo(record_id);
  // The references come from the table's own structures: one that no record
  // can have is damage, reported as such rather than as a bad bit number.
  if (n < 0 || n >= INT32_MAX)
    throw EKSTException(kErrDamagedRecordReference, {table_->TableName(), record_id.PageNo, record_id.SlotNo});
  MarkPosition(n, value);
}

void TKSTRecordBitmap::MarkPosition(int64_t n, bool value) {
  const int32_t bit = BitNumber(n);
  if (bit >= bits_.NumberOfBits()) {
    if (!value) return;  // a bit beyond the array is clear already
    bits_.SetSize(BitNumber(n + 1));
  }
  bits_.SetBit(bit, value);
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
  return index_position >= 0 && index_position < bits_.NumberOfBits() &&
         bits_.GetBit(static_cast<int32_t>(index_position));
}

bool TKSTRecordBitmap::FindNextAtPosition(bool forward, bool from_end, int64_t& found,
                                          int64_t current) const {
  if (bits_.NumberOfBits() == 0) return false;
  int32_t start = 0;
  if (!from_end) {
    // A current position beyond the array: forward finds nothing, backward
    // starts below the last bit.
    if (current >= bits_.NumberOfBits()) {
      if (forward) return false;
      start = bits_.NumberOfBits();
    } else {
      start = current < 0 ? -1 : static_cast<int32_t>(current);
    }
  }
  int32_t position = 0;
  if (!bits_.FindSetBit(from_end, forward, position, start)) return false;
  found = position;
  return true;
}

}  // namespace kst
