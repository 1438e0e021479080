/*
 * Implements the helpers that every cursor engine shares: moving field values between record
 * buffers and values or the dataset layer's widened forms, laying out field definitions and buffer
 * sizes, building the visible projection, and storing range and scan condition. Every field access
 * first maps its number to a physical number through PhysicalNo, then works on the field's
 * MemoryOffset area and its null bit in the record buffer. Changing the index, the range or the
 * scan condition invalidates the record bitmap. Scan conditions are bound through a process-wide
 * binder that the expression layer installs beforehand.
 */
#include "engine/cursor/Cursor.h"

#include <atomic>
#include <cstring>

#include "engine/core/BufferBits.h"
#include "engine/core/MemoryManager.h"
#include "engine/cursor/CursorErrors.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Extended.h"

namespace kst {

namespace {

// Atomic, so a binder installed on one thread is seen by SetScanCondition on another; nullptr
// until installed.
std::atomic<TKSTCursor::TKSTScanConditionBinder> g_scan_binder{nullptr};

constexpr size_t kMaxNameLength = 255;

// Reads a From at `source` and writes it as a To at `dest` (both unaligned).
template <class From, class To>
void Recast(const void* source, void* dest) {
  // Copies go through a local because record areas are unaligned.
  From v;
  std::memcpy(&v, source, sizeof v);
  const To converted = static_cast<To>(v);
  std::memcpy(dest, &converted, sizeof converted);
}

}  // namespace

int32_t FieldTextDataSize(const uint8_t* area, int32_t memory_size, bool wide) {
  if (wide) {
    // Scans whole code units; an area of odd size leaves its last byte unscanned. A zero unit at i
    // = 4 gives 6, (2 + 1) * 2.
    for (int32_t i = 0; i + 1 < memory_size; i += 2)
      if (area[i] == 0 && area[i + 1] == 0) return i == 0 ? 0 : i + 2;
    // No terminator: the area rounded down to even, so 7 bytes give 6.
    return memory_size & ~1;
  }
  const void* end = std::memchr(area, 0, static_cast<size_t>(memory_size));
  if (end == nullptr) return memory_size;
  const auto n = static_cast<int32_t>(static_cast<const uint8_t*>(end) - area);
  // "abc" with its zero at n = 3 gives 4; a zero at offset 0 is the empty text and gives 0.
  return n == 0 ? 0 : n + 1;
}

void LoadFieldValue(TKSTVariant& value, const TKSTFieldDef& field, const uint8_t* record, bool copy) {
  const uint8_t* area = record + field.MemoryOffset;
  int32_t size = field.MemoryFieldSize;
  // The null bit is not read here; GetFieldValue tests it before calling.
  if (IsStringKind(field.BaseType)) {
    size = FieldTextDataSize(area, size, IsWideValueKind(field.BaseType));
    if (size == 0) {
      value.Clear(field.BaseType);
      return;
    }
  }
  // Without `copy` the value borrows the record's bytes and is valid only while that buffer is.
  value.SetBuffer(area, size, copy, field.BaseType);
}

void TKSTCursor::RenameField(std::string_view old_name, std::string_view new_name) {
  TKSTFieldDef* field = PhysicalFieldDefs.FindFieldDef(old_name);
  if (field == nullptr) throw EKSTException(kErrCursorRenameFieldNotFound, {old_name});
  // Both names are checked before renaming, so a refused rename changes nothing.
  if (PhysicalFieldDefs.FindFieldDef(new_name) != nullptr)
    throw EKSTException(kErrCursorRenameFieldExists, {old_name, new_name});
  field->SetName(new_name);
}

// Buffers come from AllocRecordBuffer or AllocKeyBuffer, which use the same memory manager.
void TKSTCursor::FreeRecordBuffer(uint8_t*& buffer) {
  MemoryManager().FreeAndNillMem(buffer);
}

// Records no owner; both arguments are ignored.
void TKSTCursor::SetBlobOwner(TKSTStream*, TKSTBlobStreamOwner*) {}

void TKSTCursor::SetIndexByName(std::string_view name) {
  IndexName = std::string(name);
  // IndexName keeps the name even when no index matches; IndexID is then -1.
  const TKSTIndexDef* index = IndexDefs.FindByName(name);
  const int32_t id = index != nullptr ? index->ObjectID : -1;
  // A view's bitmap holds the records in the order of the index it was
  // filled for.
  if (id != IndexID) InvalidateRecordBitmap();
  IndexID = id;
}

void TKSTCursor::ClearUnusedStringBytes(uint8_t* buffer) const {
  for (int32_t i = 0; i < PhysicalFieldDefs.GetCount(); ++i) {
    const TKSTFieldDef& f = *PhysicalFieldDefs.GetFieldDef(i);
    if (!IsStringKind(f.BaseType)) continue;
    uint8_t* area = buffer + f.MemoryOffset;
    int32_t used = 0;
    // A set bit means null, leaving used at 0 so the whole area is zeroed; ANSI "ab" in 8 bytes
    // keeps 3 bytes and zeroes 5.
    if (!GetBufferBit(i, buffer)) used = FieldTextDataSize(area, f.MemoryFieldSize, IsWideValueKind(f.BaseType));
    std::memset(area + used, 0, static_cast<size_t>(f.MemoryFieldSize - used));
  }
}

int32_t TKSTCursor::PhysicalNo(int32_t field_no, bool physical, const TKSTError& physical_error,
                               const TKSTError& visible_error) const {
  const TKSTFieldDefs& defs = physical ? PhysicalFieldDefs : VisibleFieldDefs;
  // Checked against the count of the chosen definitions.
  if (field_no < 0 || field_no >= defs.GetCount())
    throw EKSTException(physical ? physical_error : visible_error, {field_no, defs.GetCount()});
  if (physical) return field_no;
  const int32_t n = defs.GetFieldDef(field_no)->FieldNo;
  // The mapped number is checked too, so a visible entry pointing past the physical fields raises
  // the visible error.
  if (n < 0 || n >= PhysicalFieldDefs.GetCount())
    throw EKSTException(visible_error, {field_no, defs.GetCount()});
  return n;
}

bool TKSTCursor::GetFieldData(int32_t field_no, const uint8_t* record, void* dest) const {
  const int32_t n = PhysicalNo(field_no, false, kErrGetFieldDataNumber, kErrGetFieldDataNumber);
  // A set null bit means null: nothing is copied.
  if (GetBufferBit(n, record)) return false;
  const TKSTFieldDef& f = *PhysicalFieldDefs.GetFieldDef(n);
  const uint8_t* area = record + f.MemoryOffset;
  switch (f.BaseType) {
    // Widening pairs: SHORTINT 1 byte to 2, CARDINAL 4 to 8, SINGLE to double; SetFieldData
    // narrows the same pairs back.
    case vkShortInt: Recast<int8_t, int16_t>(area, dest); break;
    case vkCardinal: Recast<uint32_t, int64_t>(area, dest); break;
    case vkSingle: Recast<float, double>(area, dest); break;
    case vkExtended: {
      // Decoded from its stored layout and handed out as double, so precision beyond double is
      // dropped.
      const double wide = static_cast<double>(platform::LoadExtended(area));
      std::memcpy(dest, &wide, sizeof wide);
      break;
    }
    // Every other kind, texts included, copies the whole memory area.
    default: std::memcpy(dest, area, static_cast<size_t>(f.MemoryFieldSize));
  }
  return true;
}

void TKSTCursor::SetFieldData(int32_t field_no, uint8_t* record, const void* source) {
  const int32_t n = PhysicalNo(field_no, false, kErrSetFieldDataNumber, kErrSetFieldDataNumber);
  const TKSTFieldDef& f = *PhysicalFieldDefs.GetFieldDef(n);
  uint8_t* area = record + f.MemoryOffset;
  const auto* src = static_cast<const uint8_t*>(source);
  const bool wide_text = IsWideValueKind(f.BaseType);
  // A first byte of zero (ANSI) or a first code unit of zero (wide) is the empty text; like a
  // nullptr source it only sets the null bit and leaves the area as it was.
  const bool empty_text = src != nullptr && IsStringKind(f.BaseType) && src[0] == 0 && (!wide_text || src[1] == 0);
  if (src == nullptr || empty_text) {
    SetBufferBit(true, n, record);
    return;
  }
  switch (f.BaseType) {
    case vkShortInt: Recast<int16_t, int8_t>(src, area); break;
    case vkCardinal: Recast<int64_t, uint32_t>(src, area); break;
    case vkSingle: Recast<double, float>(src, area); break;
    case vkExtended: {
      double v;
      std::memcpy(&v, src, sizeof v);
      platform::StoreExtended(area, v);
      break;
    }
    default:
      if (IsStringKind(f.BaseType)) {
        // The caller's text ends at its terminator; the rest of the area
        // is cleared so that equal texts compare equal byte by byte, and a
        // text longer than the field keeps its terminator.
        const int32_t used = FieldTextDataSize(src, f.MemoryFieldSize, wide_text);
        const int32_t terminator = wide_text ? 2 : 1;
        // `used` never exceeds MemoryFieldSize, so a longer source is cut to the area.
        std::memcpy(area, src, static_cast<size_t>(used));
        std::memset(area + used, 0, static_cast<size_t>(f.MemoryFieldSize - used));
        // A 5-byte ANSI field given "abcdefg": used is 5, then the last byte is zeroed, storing
        // "abcd" and its terminator.
        std::memset(area + f.MemoryFieldSize - terminator, 0, static_cast<size_t>(terminator));
      } else {
        std::memcpy(area, src, static_cast<size_t>(f.MemoryFieldSize));
      }
  }
  // The null bit is cleared only after the area holds the new bytes.
  SetBufferBit(false, n, record);
}

void TKSTCursor::GetFieldValue(TKSTVariant& value, int32_t field_no, bool physical) const {
  const int32_t n = PhysicalNo(field_no, physical, kErrGetFieldValuePhysicalNumber, kErrGetFieldValueVisibleNumber);
  const TKSTFieldDef& f = *PhysicalFieldDefs.GetFieldDef(n);
  // A null keeps the field's kind, so that arithmetic and comparisons over
  // it combine kinds as they would for a value.
  if (GetBufferBit(n, CurrentRecord)) {
    value.Clear(f.BaseType);
    return;
  }
  // An owned copy, so the value stays valid after CurrentRecord changes.
  LoadFieldValue(value, f, CurrentRecord, true);
}

void TKSTCursor::SetFieldValue(const TKSTVariant& value, int32_t field_no, uint8_t* buffer, bool physical) {
  const int32_t n = PhysicalNo(field_no, physical, kErrSetFieldValuePhysicalNumber, kErrSetFieldValueVisibleNumber);
  const TKSTFieldDef& f = *PhysicalFieldDefs.GetFieldDef(n);
  if (buffer == nullptr) buffer = CurrentRecord;
  if (value.IsNull()) {
    SetBufferBit(true, n, buffer);
    return;
  }
  // Converted in a copy: the caller's value (a constant of a tree, say) is
  // written into many records and must keep its own kind. A number the
  // column's integer kind cannot hold is refused: its low bytes would be
  // stored as another number.
  TKSTVariant converted;
  // Same kind: borrowing suffices, since the bytes are only read by ReadBuffer; another kind gets
  // an owned copy that ConvertTo changes.
  converted.Assign(value, value.Kind() != f.BaseType);
  if (converted.Kind() != f.BaseType) converted.ConvertTo(f.BaseType, TKSTNarrowing::Refuse);
  // Checked again because the converted value can be null, as storing an empty text leaves a value
  // null.
  if (converted.IsNull()) {
    SetBufferBit(true, n, buffer);
    return;
  }
  uint8_t* area = buffer + f.MemoryOffset;
  // Raises 20056 when DataSize exceeds the field's memory size; its false answer for a null cannot
  // occur here.
  converted.ReadBuffer(area, f.MemoryFieldSize);
  // "ab" (3 bytes) in an 8-byte text field leaves 5 zero bytes, so equal values compare equal byte
  // by byte.
  if (converted.DataSize() < f.MemoryFieldSize)
    std::memset(area + converted.DataSize(), 0, static_cast<size_t>(f.MemoryFieldSize - converted.DataSize()));
  SetBufferBit(false, n, buffer);
}

void TKSTCursor::LayoutFields(const TKSTFieldDefs& table_fields) {
  PhysicalFieldDefs.Assign(table_fields);
  PhysicalFieldDefs.CalculateOffsets();
  const int32_t count = PhysicalFieldDefs.GetCount();
  // Each physical entry is numbered by its position.
  for (int32_t i = 0; i < count; ++i) PhysicalFieldDefs.GetFieldDef(i)->FieldNo = i;
  // With KeepVisibleFields the visible definitions, a projection included, stay as they were.
  if (!KeepVisibleFields) {
    VisibleFieldDefs.Assign(PhysicalFieldDefs);
    for (int32_t i = 0; i < count; ++i) VisibleFieldDefs.GetFieldDef(i)->FieldNo = i;
  }
  FirstFieldOffset = count > 0 ? PhysicalFieldDefs.GetFieldDef(0)->MemoryOffset : 0;
  const TKSTFieldDef* last = count > 0 ? PhysicalFieldDefs.GetFieldDef(count - 1) : nullptr;
  // A last field at offset 20 of 8 bytes gives 28, so RecordBufferSize 35 and KeyBufferSize 34.
  RecordDataSize = last != nullptr ? last->MemoryOffset + last->MemoryFieldSize : 0;
  KeyTrailerOffset = RecordDataSize;
  KeyBufferSize = RecordDataSize + kKeyTrailerSize;
  RecordBufferSize = RecordDataSize + kRecordTrailerSize;
  RecordCompareSize = RecordBufferSize;
  // Calculated fields start after the record trailer.
  CalcFieldsOffset = RecordBufferSize;
}

uint8_t* TKSTCursor::AllocRecordBuffer() const {
  // The size comes from LayoutFields, which has to run first.
  return static_cast<uint8_t*>(MemoryManager().AllocMem(RecordBufferSize));
}

uint8_t* TKSTCursor::AllocKeyBuffer() const {
  return static_cast<uint8_t*>(MemoryManager().AllocMem(KeyBufferSize));
}

void TKSTCursor::InitKeyBuffer(uint8_t* key) {
  std::memset(key, 0, static_cast<size_t>(KeyBufferSize));
  // The zero-fill covers the key trailer too; InitRecord runs without defaults, so a key holds no
  // column defaults.
  InitRecord(key, false);
}

void TKSTCursor::SetProjection(const TKSTStringList& field_names, const TKSTStringList& display_names) {
  const auto count = static_cast<int32_t>(field_names.size());
  if (field_names.size() != display_names.size())
    throw EKSTException(kErrProjectionListLengths, {count, static_cast<int32_t>(display_names.size())});
  // An empty list is refused rather than leaving the cursor without visible fields.
  if (count == 0) throw EKSTException(kErrProjectionEmpty);
  // Built aside, so that a name that is not there changes nothing.
  TKSTFieldDefs visible;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = PhysicalFieldDefs.IndexOfName(field_names[i]);
    if (n < 0) throw EKSTException(kErrProjectionFieldNotFound, {field_names[i]});
    TKSTFieldDef* copy = visible.AddFieldDef();
    copy->Assign(*PhysicalFieldDefs.GetFieldDef(n));
    // FieldNo holds the physical number through which PhysicalNo maps visible numbers.
    copy->FieldNo = n;
    const std::string& display = display_names[i];
    // Without a display name the copy keeps the physical field's name.
    if (display.empty()) continue;
    // Cut to kMaxNameLength characters.
    std::string name = display.substr(0, kMaxNameLength);
    // The copy (the last entry, still under the field's own name) is no
    // collision with itself.
    for (int32_t k = 1; k <= count; ++k) {
      const int32_t taken = visible.IndexOfName(name);
      if (taken < 0 || taken == i) break;
      name = (display + "_" + std::to_string(k)).substr(0, kMaxNameLength);
    }
    copy->SetName(name);
  }
  VisibleFieldDefs.Clear();
  for (int32_t i = 0; i < visible.GetCount(); ++i) {
    TKSTFieldDef* f = VisibleFieldDefs.AddFieldDef();
    f->Assign(*visible.GetFieldDef(i));
    // FieldNo is set after Assign so each visible entry keeps its physical number.
    f->FieldNo = visible.GetFieldDef(i)->FieldNo;
  }
}

void TKSTCursor::SetRange(uint8_t* start_key, uint8_t* end_key, int32_t start_field_count, int32_t end_field_count,
                          bool start_exclusive, bool end_exclusive) {
  // The keys are kept as pointers, not copied: the caller keeps them alive while the range is set.
  RangeStart = start_key;
  RangeEnd = end_key;
  RangeStartFieldCount = start_field_count;
  RangeEndFieldCount = end_field_count;
  RangeStartExclusive = start_exclusive;
  RangeEndExclusive = end_exclusive;
  // Another range selects other records, so the bitmap is invalidated.
  InvalidateRecordBitmap();
}

void TKSTCursor::ClearRange() {
  // Only the key pointers are reset; counts and exclusive flags keep their last values.
  RangeStart = nullptr;
  RangeEnd = nullptr;
  InvalidateRecordBitmap();
}

// Replacing the binder affects only later SetScanCondition calls.
void TKSTCursor::InstallScanConditionBinder(TKSTScanConditionBinder binder) { g_scan_binder.store(binder); }

void TKSTCursor::SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator,
                                  TKSTCursor* outer_cursor) {
  // A bitmap of the records that passed another condition is no view of
  // this one.
  if (condition != ScanCondition) InvalidateRecordBitmap();
  ScanCondition = condition;
  // The operator is kept only with a condition, so ScanOperator answers nullptr without one.
  scan_operator_ = condition != nullptr ? relational_operator : nullptr;
  // Clearing the condition needs no binder.
  if (condition == nullptr) return;
  TKSTScanConditionBinder binder = g_scan_binder.load();
  // Raises with the table's name; ScanCondition and the operator are already stored by then.
  if (binder == nullptr) throw EKSTException(kErrNoScanConditionBinder, {TableName});
  binder(*condition, *this, relational_operator, outer_cursor);
}

}  // namespace kst
