// `TKSTBaseFieldManager`: a table's field definitions with one 64-bit autoinc
// counter per field.
//
// It fills defaults and autoinc values into new records, converts records
// between their memory form and their stored form (FieldDefs.h gives both
// layouts) and compares two record buffers.
//
// Autoinc counter: counter[i] starts at the field's AutoincInitialValue and
// steps by AutoincIncrement (by 1 when that is 0) before each value is handed
// out, so the first value is initial + increment. When AutoincMaxValue is not
// 0 and the counter passes it, a cycled field restarts at AutoincMinValue
// itself; any other field raises 20160 and keeps the counter past the
// maximum, so that every later value fails alike.
//
// Stored counters (the table's most-updated data): int32 count, then count
// int64 counters in field order, little endian, packed.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/table/SessionState.h"
#include "engine/streams/EngineStream.h"

namespace kst {

class TKSTTableData;

class TKSTBaseFieldManager {
 public:
  explicit TKSTBaseFieldManager(TKSTTableData* table) : table_(table) {}
  virtual ~TKSTBaseFieldManager() = default;
  TKSTBaseFieldManager(const TKSTBaseFieldManager&) = delete;
  TKSTBaseFieldManager& operator=(const TKSTBaseFieldManager&) = delete;

  // Advances and answers the field's counter (30402 / 30403 for a field
  // number outside the definitions / counters).
  virtual int64_t NextAutoinc(int32_t field_index);
  // Writes every non-BLOB field's default (its expression's value when it has
  // one) and clears its null flag; fields without a default are untouched.
  virtual void ApplyDefaults(TKSTSessionState* session, uint8_t* record);
  // A null autoinc field takes the next value; a field that holds a value
  // raises the counter to it when the counter is below.
  virtual void ApplyAutoincs(TKSTSessionState* session, uint8_t* record);
  // NextAutoinc, remembered in the session for LASTAUTOINC.
  virtual int64_t NextAutoincForSession(TKSTSessionState* session, int32_t field_index);
  // The session's last value for the field; without one: 30012 in a
  // multi-user session, else the field's counter (0 for a field that is not
  // autoinc).
  virtual int64_t GetLastAutoinc(TKSTSessionState* session, int32_t field_index);
  // Whether any field is of an autoinc kind.
  bool HasAutoincFields() const;
  // Moves every autoinc counter past the record's value of its field (in the
  // direction the field counts), so that no later generated value repeats
  // it. The repair of a table calls it for each record found: a commit cut
  // short can leave records stored whose counters were not. Cycled fields
  // reuse values by design and are left as they are.
  void CatchUpAutoincCounters(const uint8_t* record);
  // Moves every autoinc counter on to the value `counters` (the counters of
  // another copy of the table, field by field) holds for it, where it is
  // behind in the direction the field counts; a cycled field takes the value
  // as it is. A copy of a table goes on numbering where its original stood,
  // values handed out there and since deleted included.
  void ContinueAutoincCountersFrom(const std::vector<int64_t>& counters);

  // Replaces the definitions with a copy, computes the offsets and resets
  // the counters.
  void AssignFieldDefs(const TKSTFieldDefs& definitions);
  void LoadFieldDefs(platform::TStream& stream);
  void SaveFieldDefs(platform::TStream& stream) const;
  void InitAutoincCounters();
  // The stored counter form at buffer + offset; the offset moves past it.
  // Loading checks the stored count against `buffer_size`.
  void LoadAutoincCounters(const uint8_t* buffer, int32_t buffer_size, int32_t& offset);
  void SaveAutoincCounters(uint8_t* buffer, int32_t& offset) const;
  int32_t AutoincCountersSize() const { return 4 + 8 * static_cast<int32_t>(counters_.size()); }

  // Conversions between the two layouts. They follow the offsets computed by
  // AssignFieldDefs / LoadFieldDefs; the layout must not change in between.
  void StoredToMemory(const uint8_t* stored, uint8_t* memory) const;
  void MemoryToStored(const uint8_t* memory, uint8_t* stored) const;
  // Null flags and every field's stored-size bytes are equal.
  bool CompareRecords(const uint8_t* a, const uint8_t* b) const;
  // Whether any field is a BLOB; a BLOB field with block size 0 raises 10421.
  bool CheckBlobFields() const;
  // The numbers of the BLOB fields, ascending, and the size of a record in
  // its memory form: both follow the definitions as AssignFieldDefs /
  // LoadFieldDefs laid them out (every record operation asks for them, and
  // a walk over the definitions each time is a visible part of its cost).
  const std::vector<int32_t>& BlobFieldNos() const { return blob_fields_; }
  int32_t MemoryRecordSize() const { return memory_size_; }

  TKSTFieldDefs& FieldDefs() { return field_defs_; }
  const TKSTFieldDefs& FieldDefs() const { return field_defs_; }
  const std::vector<int64_t>& Counters() const { return counters_; }
  void SetCounter(int32_t field_index, int64_t value) { counters_.at(static_cast<size_t>(field_index)) = value; }
  TKSTTableData* Table() const { return table_; }

 private:
  // One copy between the layouts: the null flags and every field's stored
  // bytes, with neighbours that are adjacent in both forms joined, so that a
  // record of fixed-size fields converts in one or two copies.
  struct CopyRun {
    int32_t memory_offset;
    int32_t stored_offset;
    int32_t size;
  };
  void PlanConversions();

  void RaiseCounterTo(TKSTSessionState* session, int32_t field_index, int64_t value);
  void RememberInSession(TKSTSessionState* session, int32_t field_index, int64_t value);

  TKSTTableData* table_;
  TKSTFieldDefs field_defs_;
  std::vector<int64_t> counters_;
  std::vector<CopyRun> runs_;
  std::vector<int32_t> blob_fields_;
  int32_t memory_size_ = 0;
  int32_t stored_size_ = 0;
};

}  // namespace kst
