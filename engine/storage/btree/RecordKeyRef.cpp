#include "engine/storage/btree/RecordKeyRef.h"

#include <cstring>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/core/ValueCompare.h"
#include "engine/storage/btree/BTreeErrors.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

// Kinds whose values a prefix of bytes can stand for: texts (and BYTES,
// which compare as ANSI text). A number cut short would not compare at all.
bool CanTruncate(uint8_t kind) { return IsStringKind(kind) || kind == vkBytes; }

// Whether A's stored prefix of `size` value bytes is filled by its value over
// the characters a comparison of `length` characters (-1: all) looked at: no
// end of text among the whole characters of the prefix, and the comparison
// reached past them. Only then can the values differ beyond the prefix.
bool FillsPrefix(const uint8_t* value, int32_t size, uint8_t kind, int32_t length) {
  if (IsWideValueKind(kind)) {
    const int32_t chars = size / 2;
    if (length >= 0 && length <= chars) return false;
    for (int32_t i = 0; i < chars; ++i)
      if (value[2 * i] == 0 && value[2 * i + 1] == 0) return false;
    return true;
  }
  if (length >= 0 && length <= size) return false;
  return std::memchr(value, 0, static_cast<size_t>(size)) == nullptr;
}

template <class T>
int Order(const uint8_t* a, const uint8_t* b) {
  const T x = platform::LoadUnaligned<T>(a), y = platform::LoadUnaligned<T>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int ComparePart(const uint8_t* a, const uint8_t* b, const TKSTKeyPart& part, int32_t value_size,
                int32_t length) {
  // Whole integers of one kind order as CompareValueDataOrder orders them;
  // they are most keys, so they skip its general path.
  if (a[0] != 1 && b[0] != 1 && part.Truncation == 0) {
    switch (part.BaseKind) {
      case vkInteger: case vkDate: case vkTime: return Order<int32_t>(a + 1, b + 1);
      case vkLargeInt: return Order<int64_t>(a + 1, b + 1);
      case vkSmallInt: return Order<int16_t>(a + 1, b + 1);
      case vkShortInt: return Order<int8_t>(a + 1, b + 1);
      case vkByte: return Order<uint8_t>(a + 1, b + 1);
      case vkWord: return Order<uint16_t>(a + 1, b + 1);
      case vkCardinal: return Order<uint32_t>(a + 1, b + 1);
      default: break;
    }
  }
  return CompareValueDataOrder(a + 1, b + 1, part.BaseKind, kUserDefaultLocale, part.CaseInsensitive, length,
                               b[0] == 1, a[0] == 1, part.BaseKind, value_size, value_size);
}

}  // namespace

void TKSTRecordKeyRef::Setup(const TKSTIndexDef& index, TKSTKeyTable* table) {
  table_ = table;
  if (table == nullptr || !table->HasFieldManager()) throw EKSTException(kErrKeyTableNoFieldManager);
  const TKSTFieldDefs* fields = table->KeyFieldDefs();
  if (fields == nullptr) throw EKSTException(kErrKeyTableNoFieldDefs);
  const int32_t n = index.GetColumnCount();
  parts_.assign(static_cast<size_t>(n), TKSTKeyPart{});
  SetPartCount(n);
  int32_t key_offset = 0, full_offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TKSTIndexColumn& column = index.GetColumn(i);
    const int32_t position = fields->IndexOfName(column.ColumnFieldName());
    if (position < 0) throw EKSTException(kErrIndexFieldNotFound, {column.ColumnFieldName()});
    const TKSTFieldDef* field = fields->GetFieldDef(position);
    if (IsBlobValueKind(field->BaseType)) throw EKSTException(kErrCannotIndexBlob, {column.ColumnFieldName()});
    TKSTKeyPart& part = parts_[static_cast<size_t>(i)];
    part.MemoryOffset = field->MemoryOffset;
    part.FieldIndex = position;
    const int32_t max_length = column.MaxIndexedLength;
    if (CanTruncate(field->BaseType) && max_length >= 0 && max_length < field->MemoryFieldSize) {
      part.Truncation = 2;
      part.PartSize = max_length + 3;
    } else {
      part.Truncation = 0;
      part.PartSize = field->MemoryFieldSize + 1;
    }
    part.FullPartSize = field->MemoryFieldSize + 1;
    part.KeyOffset = key_offset;
    part.FullOffset = full_offset;
    part.BaseKind = field->BaseType;
    part.Descending = column.Descending != 0;
    part.CaseInsensitive = column.CaseInsensitive != 0;
    key_offset += part.PartSize;
    full_offset += part.FullPartSize;
  }
  key_size_ = key_offset;
  full_key_size_ = full_offset;
  record_size_ = fields->GetRecordBufferSize();
}

void TKSTRecordKeyRef::SetPartCount(int32_t n) {
  TKSTBTreeKeyRef::SetPartCount(n);
  compare_lengths_.assign(parts_.size(), -1);
}

int TKSTRecordKeyRef::CompareKeysEx(const uint8_t* a, const uint8_t* b, bool fallback, TKSTSessionID session,
                                    const TKSTRecordID* a_id, const uint8_t* b_value) {
  for (int32_t i = 0; i < part_count_; ++i) {
    const TKSTKeyPart& part = parts_[static_cast<size_t>(i)];
    const uint8_t* pa = a + part.KeyOffset;
    const uint8_t* pb = b + part.KeyOffset;
    const int32_t length = compare_lengths_[static_cast<size_t>(i)];
    const int32_t size = part.StoredValueSize();
    int r = ComparePart(pa, pb, part, size, length);
    if (r == 0 && part.Truncation != 0 && pa[0] != 1 && FillsPrefix(pa + 1, size, part.BaseKind, length)) {
      // Equal prefixes that A's value fills: only the full values can tell.
      if (!fallback || b_value == nullptr) return 0;
      return CompareFull(a, b_value, session, a_id);
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TKSTRecordKeyRef::CompareFull(const uint8_t*, const uint8_t* b_value, TKSTSessionID session,
                                  const TKSTRecordID* a_id) {
  KSTBlock full_a = AllocFullKey(), full_b = AllocFullKey();
  if (a_id != nullptr)
    FullKeyOfRecordID(*a_id, full_a.data(), session);
  else if (remembered_record_ != nullptr)
    FullKeyFromRecord(remembered_record_, full_a.data());
  else
    return 0;  // no record behind A: its stored prefix is all there is
  FullKeyOfRecordID(TKSTRecordID::DecodeFrom(b_value), full_b.data(), session);
  return CompareKeys(full_a.data(), full_b.data());
}

int TKSTRecordKeyRef::CompareKeys(const uint8_t* a, const uint8_t* b) {
  for (int32_t i = 0; i < part_count_; ++i) {
    const TKSTKeyPart& part = parts_[static_cast<size_t>(i)];
    int r = ComparePart(a + part.FullOffset, b + part.FullOffset, part, part.FullPartSize - 1,
                        compare_lengths_[static_cast<size_t>(i)]);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

void TKSTRecordKeyRef::KeyFromRecord(const uint8_t* record, uint8_t* key) {
  remembered_record_ = record;
  for (const TKSTKeyPart& part : parts_) {
    uint8_t* dst = key + part.KeyOffset;
    std::memset(dst, 0, static_cast<size_t>(part.PartSize));
    if (GetBufferBit(part.FieldIndex, record))
      dst[0] = 1;
    else
      std::memcpy(dst + 1, record + part.MemoryOffset, static_cast<size_t>(part.StoredValueSize()));
  }
}

void TKSTRecordKeyRef::FullKeyFromRecord(const uint8_t* record, uint8_t* full_key) const {
  for (const TKSTKeyPart& part : parts_) {
    uint8_t* dst = full_key + part.FullOffset;
    std::memset(dst, 0, static_cast<size_t>(part.FullPartSize));
    if (GetBufferBit(part.FieldIndex, record))
      dst[0] = 1;
    else
      std::memcpy(dst + 1, record + part.MemoryOffset, static_cast<size_t>(part.FullPartSize - 1));
  }
}

void TKSTRecordKeyRef::FullKeyOfRecordID(const TKSTRecordID& id, uint8_t* full_key, TKSTSessionID session) {
  if (table_ == nullptr || record_size_ <= 0) throw EKSTException(kErrCannotRetrieveIndexRecord);
  KSTBlock record(record_size_, true);
  if (!table_->ReadKeyRecord(session, id, record.data())) throw EKSTException(kErrCannotRetrieveIndexRecord);
  FullKeyFromRecord(record.data(), full_key);
}

void TKSTRecordKeyRef::SetCompareLengths(const uint8_t* record, bool partial) {
  compare_lengths_.assign(parts_.size(), -1);
  if (!partial) return;
  for (size_t i = 0; i < parts_.size(); ++i) {
    const TKSTKeyPart& part = parts_[i];
    if (!IsStringKind(part.BaseKind) || GetBufferBit(part.FieldIndex, record)) continue;
    const uint8_t* value = record + part.MemoryOffset;
    const int32_t size = part.FullPartSize - 1;
    int32_t length = 0;
    if (IsWideValueKind(part.BaseKind)) {
      while (length < size / 2 && platform::DecodeFixed16(value + 2 * length) != 0) ++length;
    } else {
      while (length < size && value[length] != 0) ++length;
    }
    compare_lengths_[i] = length;
  }
}

}  // namespace kst
