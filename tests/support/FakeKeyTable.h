// A table for index keys in tests: field definitions and records kept in
// memory, read back by RecordID, each read counted.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/btree/RecordKeyRef.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "platform/sys/ByteOrder.h"

namespace kst::test {

// Implements TKSTKeyTable over public members, so tests can set fields, records and the two
// availability switches directly and then inspect `reads`.
class FakeKeyTable : public TKSTKeyTable {
 public:
  bool HasFieldManager() const override { return has_field_manager; }
  const TKSTFieldDefs* KeyFieldDefs() const override { return has_field_defs ? &fields : nullptr; }
  // Every call is counted, found or not. A missing id returns false and leaves `record` untouched.
  // Stored bytes are copied as they are, so the caller's buffer must be at least the stored
  // record's size.
  bool ReadKeyRecord(TKSTSessionID, const TKSTRecordID& id, uint8_t* record) override {
    ++reads;
    auto it = records.find(id);
    if (it == records.end()) return false;
    std::memcpy(record, it->second.data(), it->second.size());
    return true;
  }

  // Offsets are recalculated after each addition. A record made by NewRecord before a later
  // AddField is therefore too short for the new layout.
  void AddField(std::string_view name, uint8_t field_kind, int32_t size = 0) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(field_kind, size);
    fields.CalculateOffsets();
  }
  // The buffer is zero-filled and sized by the field layout as it stands now.
  std::vector<uint8_t> NewRecord() const {
    return std::vector<uint8_t>(static_cast<size_t>(fields.GetRecordBufferSize()), 0);
  }
  // FindFieldDef's result is dereferenced unchecked, so the name must exist.
  const TKSTFieldDef& Field(std::string_view name) const { return *fields.FindFieldDef(name); }
  void SetNull(std::vector<uint8_t>& r, std::string_view name) const {
    // Sets the field's bit, addressed by its position in `fields`, in the record buffer.
    SetBufferBit(true, fields.IndexOfName(name), r.data());
  }
  void SetInt(std::vector<uint8_t>& r, std::string_view name, int32_t v) const {
    // The value is written through EncodeInt32, so its byte order follows that routine, not host
    // memory.
    platform::EncodeInt32(r.data() + Field(name).MemoryOffset, v);
  }
  void SetText(std::vector<uint8_t>& r, std::string_view name, std::string_view text) const {
    uint8_t* p = r.data() + Field(name).MemoryOffset;
    // The whole field is zeroed first, so a shorter text leaves no old bytes behind; the text must
    // fit MemoryFieldSize.
    std::memset(p, 0, static_cast<size_t>(Field(name).MemoryFieldSize));
    std::memcpy(p, text.data(), text.size());
  }
  void SetWide(std::vector<uint8_t>& r, std::string_view name, std::u16string_view text) const {
    uint8_t* p = r.data() + Field(name).MemoryOffset;
    std::memset(p, 0, static_cast<size_t>(Field(name).MemoryFieldSize));
    // Each UTF-16 unit is written in 2-byte steps; for example, u"ab" fills bytes 0 to 3 and the
    // rest stays zero.
    for (size_t i = 0; i < text.size(); ++i) platform::EncodeFixed16(p + 2 * i, text[i]);
  }

  TKSTFieldDefs fields;
  std::map<TKSTRecordID, std::vector<uint8_t>> records;
  int reads = 0;
  bool has_field_manager = true;
  bool has_field_defs = true;
};

// An index definition over `columns` (name, descending, case-insensitive,
// maximum indexed length).
struct IndexColumnSpec {
  std::string name;
  bool descending = false;
  bool case_insensitive = false;
  int32_t max_length = 20;
};

// The count is set first, so that GetColumn(i) refers to columns that already exist; the columns
// keep the order given.
inline void SetIndexColumns(TKSTIndexDef& index, const std::vector<IndexColumnSpec>& columns) {
  index.SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    TKSTIndexColumn& c = index.GetColumn(static_cast<int32_t>(i));
    c.SetColumnFieldName(columns[i].name);
    c.Descending = columns[i].descending;
    c.CaseInsensitive = columns[i].case_insensitive;
    c.MaxIndexedLength = columns[i].max_length;
  }
}

}  // namespace kst::test
