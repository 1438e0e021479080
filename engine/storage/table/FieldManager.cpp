/*
 * Keeps a table's field definitions together with one autoinc counter per field number. It fills
 * defaults and autoinc values into new records, and converts records between the memory and stored
 * layouts through a list of copy runs worked out in advance. AssignFieldDefs and LoadFieldDefs
 * compute the offsets, plan those runs and reset the counters, so they must come before any
 * conversion and before LoadAutoincCounters. Each value handed out or raised to is also recorded
 * in the session as a named object under the field's ObjectID, and GetLastAutoinc looks there
 * first.
 */
#include "engine/storage/table/FieldManager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

// A stored autoinc value widened to 64 bits by its kind: a SHORTINT holding
// -1 stays -1 instead of becoming 255 (zero-extended, it would lift the
// counter far past every value the field can hold).
int64_t ReadAutoincValue(const TKSTFieldDef& field, const uint8_t* p) {
  // Signed kinds are sign-extended and unsigned kinds zero-extended; each multi-byte decode reads
  // little endian.
  switch (field.BaseType) {
    case vkShortInt: return static_cast<int8_t>(p[0]);
    case vkSmallInt: return static_cast<int16_t>(platform::DecodeFixed16(p));
    case vkInteger: return platform::DecodeInt32(p);
    case vkLargeInt: return static_cast<int64_t>(platform::DecodeFixed64(p));
    case vkByte: return p[0];
    case vkWord: return platform::DecodeFixed16(p);
    case vkCardinal: return platform::DecodeFixed32(p);
    default: {
      uint64_t v = 0;
      // Any other kind reads at most 8 bytes, little endian: the bytes 01 02 03 of a 3-byte field
      // become 0x030201.
      const int32_t n = field.MemoryFieldSize < 8 ? field.MemoryFieldSize : 8;
      for (int32_t i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
      return static_cast<int64_t>(v);
    }
  }
}

// Stores the low `size` bytes of the value, little endian and capped at 8, so value 300 in a
// 1-byte field is stored as 0x2C.
void WriteLow(uint8_t* p, int64_t value, int32_t size) {
  uint64_t v = static_cast<uint64_t>(value);
  for (int32_t i = 0; i < size && i < 8; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

// Both index checks come first, since counters_ may hold fewer entries than there are definitions.
int64_t TKSTBaseFieldManager::NextAutoinc(int32_t field_index) {
  if (field_index < 0 || field_index >= field_defs_.GetCount())
    throw EKSTException(kErrAutoincFieldNo, {field_index});
  if (field_index >= static_cast<int32_t>(counters_.size()))
    throw EKSTException(kErrAutoincCounterNo, {field_index});
  const TKSTFieldDef& field = *field_defs_.GetFieldDef(field_index);
  int64_t& counter = counters_[static_cast<size_t>(field_index)];
  // A zero increment steps by 1: with an initial value of 10 and increment 0, the first value
  // handed out is 11.
  counter = platform::WrapAdd(counter, field.AutoincIncrement != 0 ? field.AutoincIncrement : int64_t{1});
  // A maximum of 0 means no limit. With max 5 and step 1, a counter of 5 becomes 6: a cycled field
  // returns AutoincMinValue, and any other field throws with the counter left at 6.
  if (field.AutoincMaxValue != 0 && field.AutoincMaxValue < counter) {
    if (field.AutoincCycled == 0) throw EKSTException(kErrAutoincMaxExceeded, {field.Name()});
    counter = field.AutoincMinValue;
  }
  return counter;
}

// Walks every field in order; the session argument is not used here.
void TKSTBaseFieldManager::ApplyDefaults(TKSTSessionState*, uint8_t* record) {
  for (int32_t i = 0; i < field_defs_.GetCount(); ++i) {
    TKSTFieldDef& field = *field_defs_.GetFieldDef(i);
    // A null DefaultValue marks a field without a default, and that holds even when it has a
    // default expression.
    if (IsBlobValueKind(field.BaseType) || field.DefaultValue.IsNull()) continue;
    TKSTDefaultExpressionService* service = DefaultExpressionService();
    TKSTVariant value{field.BaseType};
    if (field.DefaultExpression != nullptr) {
      if (service == nullptr) throw EKSTException(kErrNoDefaultEvaluator, {field.Name()});
      // The expression's result is converted to the field's kind, just as a literal default is.
      service->Evaluate(*field.DefaultExpression, value);
      value.ConvertTo(field.BaseType);
    } else {
      // A text default for a field of another kind may be an expression
      // text that only the expression layer can tell from a plain value;
      // without it, refuse rather than store the text's conversion.
      if (field.DefaultValue.Kind() != field.BaseType && IsStringKind(field.DefaultValue.Kind()) &&
          !IsStringKind(field.BaseType) && service == nullptr)
        throw EKSTException(kErrNoDefaultEvaluator, {field.Name()});
      value.Assign(field.DefaultValue, true);
      if (value.Kind() != field.BaseType) value.ConvertTo(field.BaseType);
    }
    // A default that comes out null leaves the field and its null flag as they were.
    if (value.IsNull()) continue;
    value.ReadBuffer(record + field.MemoryOffset, field.MemoryFieldSize);
    // A set buffer bit marks the field as null, so clearing it marks the default as present.
    SetBufferBit(false, i, record);
  }
}

// Must run after ApplyDefaults: any autoinc field whose buffer bit is still set at this point gets
// a generated value.
void TKSTBaseFieldManager::ApplyAutoincs(TKSTSessionState* session, uint8_t* record) {
  for (int32_t i = 0; i < field_defs_.GetCount(); ++i) {
    const TKSTFieldDef& field = *field_defs_.GetFieldDef(i);
    if (!IsAutoincFieldKind(field.AdvancedType)) continue;
    uint8_t* place = record + field.MemoryOffset;
    if (GetBufferBit(i, record)) {
      // The value is cut to the field's memory size, and the counter and session keep the full
      // 64-bit value.
      WriteLow(place, NextAutoincForSession(session, i), field.MemoryFieldSize);
      SetBufferBit(false, i, record);
    } else {
      // An explicit value only ever raises the counter, whatever the sign of the field's
      // increment.
      RaiseCounterTo(session, i, ReadAutoincValue(field, place));
    }
  }
}

void TKSTBaseFieldManager::RaiseCounterTo(TKSTSessionState* session, int32_t field_index, int64_t value) {
  // at() throws for a field number past the counters rather than reading out of range.
  int64_t& counter = counters_.at(static_cast<size_t>(field_index));
  if (counter >= value) return;
  counter = value;
  // Only an actual raise is recorded in the session, so LASTAUTOINC then answers the explicit
  // value.
  RememberInSession(session, field_index, value);
}

bool TKSTBaseFieldManager::HasAutoincFields() const {
  for (int32_t i = 0; i < field_defs_.GetCount(); ++i)
    if (IsAutoincFieldKind(field_defs_.GetFieldDef(i)->AdvancedType)) return true;
  return false;
}

void TKSTBaseFieldManager::CatchUpAutoincCounters(const uint8_t* record) {
  // Fields past the end of either list are skipped, as when counters were loaded for fewer fields.
  const int32_t n = std::min(field_defs_.GetCount(), static_cast<int32_t>(counters_.size()));
  for (int32_t i = 0; i < n; ++i) {
    const TKSTFieldDef& field = *field_defs_.GetFieldDef(i);
    // A set buffer bit means the record holds no value for that field.
    if (!IsAutoincFieldKind(field.AdvancedType) || field.AutoincCycled != 0 || GetBufferBit(i, record)) continue;
    const int64_t value = ReadAutoincValue(field, record + field.MemoryOffset);
    int64_t& counter = counters_[static_cast<size_t>(i)];
    // A negative step counts down: there the counter is behind when it is
    // above a stored value.
    if (field.AutoincIncrement < 0 ? value < counter : value > counter) counter = value;
  }
}

void TKSTBaseFieldManager::ContinueAutoincCountersFrom(const std::vector<int64_t>& counters) {
  // Entries beyond the shortest of the three lists are ignored.
  const size_t n = std::min({static_cast<size_t>(field_defs_.GetCount()), counters_.size(), counters.size()});
  for (size_t i = 0; i < n; ++i) {
    const TKSTFieldDef& field = *field_defs_.GetFieldDef(static_cast<int32_t>(i));
    if (!IsAutoincFieldKind(field.AdvancedType)) continue;
    int64_t& counter = counters_[i];
    if (field.AutoincCycled != 0 || (field.AutoincIncrement < 0 ? counters[i] < counter : counters[i] > counter))
      counter = counters[i];
  }
}

void TKSTBaseFieldManager::RememberInSession(TKSTSessionState* session, int32_t field_index, int64_t value) {
  // Without a session nothing is recorded, and GetLastAutoinc then falls back to the counter.
  if (session == nullptr) return;
  session->AddNamedObject(std::make_unique<TKSTSessionNamedObjectSequenceValue>(
      field_defs_.GetFieldDef(field_index)->ObjectID, value));
}

int64_t TKSTBaseFieldManager::NextAutoincForSession(TKSTSessionState* session, int32_t field_index) {
  const int64_t value = NextAutoinc(field_index);
  RememberInSession(session, field_index, value);
  return value;
}

int64_t TKSTBaseFieldManager::GetLastAutoinc(TKSTSessionState* session, int32_t field_index) {
  if (field_index < 0 || field_index >= field_defs_.GetCount())
    throw EKSTException(kErrLastAutoincFieldNo, {field_index});
  const TKSTFieldDef& field = *field_defs_.GetFieldDef(field_index);
  // The session's record wins over the counter, because the counter may since have been advanced
  // by other sessions.
  if (session != nullptr) {
    if (auto* o = dynamic_cast<TKSTSessionNamedObjectSequenceValue*>(
            session->FindNamedObjectByID(field.ObjectID)))
      return o->LastValue;
    if (session->MultiUser) throw EKSTException(kErrNoSequenceLastValue, {field.Name()});
  }
  if (!IsAutoincFieldKind(field.AdvancedType)) return 0;
  // An autoinc field beyond the loaded counters answers 0 rather than throwing.
  return field_index < static_cast<int32_t>(counters_.size()) ? counters_[static_cast<size_t>(field_index)] : 0;
}

void TKSTBaseFieldManager::AssignFieldDefs(const TKSTFieldDefs& definitions) {
  field_defs_.Assign(definitions);
  // The offsets must exist before PlanConversions reads them to build the copy runs.
  field_defs_.CalculateOffsets();
  PlanConversions();
  // Counters are reset to their initial values here, discarding any counters loaded earlier.
  InitAutoincCounters();
}

void TKSTBaseFieldManager::LoadFieldDefs(platform::TStream& stream) {
  field_defs_.LoadFromStream(stream);
  field_defs_.CalculateOffsets();
  PlanConversions();
  // As in AssignFieldDefs, this resets the counters, so stored counters must be loaded after this
  // call.
  InitAutoincCounters();
}

void TKSTBaseFieldManager::SaveFieldDefs(platform::TStream& stream) const { field_defs_.SaveToStream(stream); }

void TKSTBaseFieldManager::InitAutoincCounters() {
  // Fields that are not autoinc keep a counter of 0, so counter positions match field numbers.
  counters_.assign(static_cast<size_t>(field_defs_.GetCount()), 0);
  for (int32_t i = 0; i < field_defs_.GetCount(); ++i) {
    const TKSTFieldDef& field = *field_defs_.GetFieldDef(i);
    if (IsAutoincFieldKind(field.AdvancedType)) counters_[static_cast<size_t>(i)] = field.AutoincInitialValue;
  }
}

void TKSTBaseFieldManager::LoadAutoincCounters(const uint8_t* buffer, int32_t buffer_size, int32_t& offset) {
  // The count comes from storage: it must fit what is there before the
  // array is sized by it.
  if (offset < 0 || buffer_size - offset < 4) platform::RaiseRangeError();
  const int32_t count = platform::DecodeInt32(buffer + offset);
  // Computed in 64 bits: with buffer_size 100 and offset 0, (100 - 0 - 4) / 8 = 12, so a count of
  // 13 raises a range error.
  if (count < 0 || (int64_t{buffer_size} - offset - 4) / 8 < count) platform::RaiseRangeError();
  offset += 4;
  counters_.assign(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i, offset += 8)
    counters_[static_cast<size_t>(i)] = static_cast<int64_t>(platform::DecodeFixed64(buffer + offset));
}

void TKSTBaseFieldManager::SaveAutoincCounters(uint8_t* buffer, int32_t& offset) const {
  // No bounds check here: the caller must supply AutoincCountersSize() bytes at the offset.
  platform::EncodeInt32(buffer + offset, static_cast<int32_t>(counters_.size()));
  offset += 4;
  for (const int64_t c : counters_) {
    platform::EncodeFixed64(buffer + offset, static_cast<uint64_t>(c));
    offset += 8;
  }
}

void TKSTBaseFieldManager::PlanConversions() {
  runs_.clear();
  blob_fields_.clear();
  for (int32_t i = 0; i < field_defs_.GetCount(); ++i)
    if (IsBlobValueKind(field_defs_.GetFieldDef(i)->BaseType)) blob_fields_.push_back(i);
  memory_size_ = field_defs_.GetRecordBufferSize();
  stored_size_ = field_defs_.GetStoredRecordSize();
  // Joins a run onto the previous one when both ends touch: flags of 2 bytes at 0/0 followed by a
  // field at 2/2 of 4 bytes give one run, 0/0 of 6 bytes.
  auto add = [&](int32_t memory_offset, int32_t stored_offset, int32_t size) {
    // Fields with no stored bytes add no run.
    if (size <= 0) return;
    if (!runs_.empty()) {
      CopyRun& last = runs_.back();
      if (last.memory_offset + last.size == memory_offset && last.stored_offset + last.size == stored_offset) {
        last.size += size;
        return;
      }
    }
    runs_.push_back({memory_offset, stored_offset, size});
  };
  // The null flags lie at offset 0 in both forms and are copied as they are.
  add(0, 0, field_defs_.NullFlagBytes());
  for (int32_t i = 0; i < field_defs_.GetCount(); ++i) {
    const TKSTFieldDef& f = *field_defs_.GetFieldDef(i);
    // Only the stored size is copied, so memory bytes beyond it stay zero after StoredToMemory.
    add(f.MemoryOffset, f.StoredOffset, f.StoredFieldSize);
  }
}

// The bytes of a memory field past its stored size (and any gap) read as 0.
void TKSTBaseFieldManager::StoredToMemory(const uint8_t* stored, uint8_t* memory) const {
  // Uses the size taken when the runs were planned, so the buffer must be at least
  // MemoryRecordSize() bytes.
  std::memset(memory, 0, static_cast<size_t>(memory_size_));
  for (const CopyRun& run : runs_)
    std::memcpy(memory + run.memory_offset, stored + run.stored_offset, static_cast<size_t>(run.size));
}

void TKSTBaseFieldManager::MemoryToStored(const uint8_t* memory, uint8_t* stored) const {
  // Zeroing first makes gaps between stored fields the same from one write to the next.
  std::memset(stored, 0, static_cast<size_t>(stored_size_));
  for (const CopyRun& run : runs_)
    std::memcpy(stored + run.stored_offset, memory + run.memory_offset, static_cast<size_t>(run.size));
}

bool TKSTBaseFieldManager::CompareRecords(const uint8_t* a, const uint8_t* b) const {
  // Null flags are compared first; after that, memory bytes past each field's stored size are not
  // compared.
  if (std::memcmp(a, b, static_cast<size_t>(field_defs_.NullFlagBytes())) != 0) return false;
  for (int32_t i = 0; i < field_defs_.GetCount(); ++i) {
    const TKSTFieldDef& f = *field_defs_.GetFieldDef(i);
    if (std::memcmp(a + f.MemoryOffset, b + f.MemoryOffset, static_cast<size_t>(f.StoredFieldSize)) != 0)
      return false;
  }
  return true;
}

bool TKSTBaseFieldManager::CheckBlobFields() const {
  // Throws on the first BLOB field with block size 0 and returns true only when BLOB fields exist.
  for (const int32_t i : blob_fields_) {
    const TKSTFieldDef& f = *field_defs_.GetFieldDef(i);
    if (f.BlobBlockSize == 0) throw EKSTException(kErrBlobBlockSize, {f.Name()});
  }
  return !blob_fields_.empty();
}

}  // namespace kst
