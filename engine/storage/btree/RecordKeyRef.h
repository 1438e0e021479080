// `TKSTRecordKeyRef`: the key of a table index, built from the index columns
// of a table's records (layout: BTreeKeyRef.h), and `TKSTKeyTable`, what it
// needs of the table.
//
// Truncated parts. A stored part keeps the first L bytes of its value, L being
// the column's MaxIndexedLength counted in bytes of the stored value: an ANSI
// text keeps L characters, a wide text L / 2 whole UTF-16 characters (and,
// for an odd L, the first byte of the next one). The stored layout is part
// of the file and stays as it is; comparisons of a truncated part look at
// whole characters only (never at the spare bytes, which for wide text would
// read as the character U+0001 rather than as an end). Two stored parts that
// agree there are
//   - equal, when A's value ends inside the compared characters (it is
//     shorter than the prefix, so B's, agreeing with it, ends there too);
//   - undecided, when A's value fills them: with fallback and a RecordID for
//     B, the full keys of both records decide (reading the records through
//     the table); without, the comparison ends with 0 and later parts are
//     not compared.
//
// The record remembered by KeyFromRecord stands for A's record when A has no
// RecordID; it must stay valid while comparisons of that key may fall back.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/btree/BTreeKeyRef.h"

namespace kst {

class TKSTFieldDefs;
class TKSTIndexDef;

class TKSTKeyTable {
 public:
  virtual ~TKSTKeyTable() = default;
  // False while the table has no field manager.
  virtual bool HasFieldManager() const = 0;
  // The table's field definitions, with their memory offsets calculated;
  // nullptr when there are none.
  virtual const TKSTFieldDefs* KeyFieldDefs() const = 0;
  // Reads the record behind `id` into `record` (a memory record buffer of
  // the field definitions' size); false when it cannot be read.
  virtual bool ReadKeyRecord(TKSTSessionID session, const TKSTRecordID& id, uint8_t* record) = 0;
};

class TKSTRecordKeyRef : public TKSTBTreeKeyRef {
 public:
  // The parts of `index` over the fields of `table`. Raises 20044 without a
  // table or field manager, 20045 without field definitions, 20043 for a
  // column naming no field, 20295 for a BLOB field. The value size is left
  // to the owner (6 for table indexes).
  void Setup(const TKSTIndexDef& index, TKSTKeyTable* table);

  void SetPartCount(int32_t n) override;
  int CompareKeysEx(const uint8_t* a, const uint8_t* b, bool fallback, TKSTSessionID session,
                    const TKSTRecordID* a_id, const uint8_t* b_value) override;
  int CompareKeys(const uint8_t* a, const uint8_t* b) override;

  // The stored key of a memory record; remembers the record.
  void KeyFromRecord(const uint8_t* record, uint8_t* key);
  void FullKeyFromRecord(const uint8_t* record, uint8_t* full_key) const;
  // The full key of the record behind `id`; 20170 when it cannot be read.
  void FullKeyOfRecordID(const TKSTRecordID& id, uint8_t* full_key, TKSTSessionID session);
  // With `partial`, each non-null text part compares only over the length
  // of the record's value (a search for "Ab" matches "Abc"); otherwise every
  // part compares whole.
  void SetCompareLengths(const uint8_t* record, bool partial);

  const uint8_t* RememberedRecord() const { return remembered_record_; }
  const std::vector<int32_t>& CompareLengths() const { return compare_lengths_; }

 private:
  int CompareFull(const uint8_t* a_stored, const uint8_t* b_value, TKSTSessionID session,
                  const TKSTRecordID* a_id);

  const uint8_t* remembered_record_ = nullptr;
  TKSTKeyTable* table_ = nullptr;
  int32_t record_size_ = 0;
  std::vector<int32_t> compare_lengths_;  // per part; -1 compares the whole value
};

}  // namespace kst
