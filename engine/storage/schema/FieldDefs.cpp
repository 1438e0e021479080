#include "engine/storage/schema/FieldDefs.h"

#include <atomic>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/SchemaStream.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

namespace ss = schema_stream;

namespace {

std::atomic<TKSTDefaultExpressionService*> g_default_service{nullptr};

// The smallest stored field definition: an unnamed INTEGER field with a null
// default (common part 5, types and size 6, autoinc 33, null value 2).
constexpr int64_t kMinStoredFieldDef = 46;

// Whether a value kind's storage size grows with the declared size (texts
// and byte strings); every other kind has a fixed size and ignores it.
bool IsSizedValueKind(uint8_t kind) {
  return IsStringKind(kind) || kind == vkBytes || kind == vkVarBytes;
}

}  // namespace

void InstallDefaultExpressionService(TKSTDefaultExpressionService* service) {
  g_default_service.store(service);
}

TKSTDefaultExpressionService* DefaultExpressionService() { return g_default_service.load(); }

void TKSTFieldDef::SetDataType(uint8_t field_kind, int32_t declared_size) {
  const ValueKind base = FieldKindToValueKind(field_kind);
  if (base == vkNone)
    throw EKSTException(30007, "Unsupported data type '%s'", {FieldKindToName(field_kind)});
  AdvancedType = field_kind;
  BaseType = base;
  DeclaredSize = declared_size;
  CalcSizes();
}

void TKSTFieldDef::CalcSizes() {
  MemoryFieldSize = GetBaseDataTypeSize(BaseType, DeclaredSize);
  StoredFieldSize = IsBlobValueKind(BaseType) ? kStoredBlobReferenceSize : MemoryFieldSize;
}

void TKSTFieldDef::CompileDefault() {
  DefaultExpression.reset();
  if (TKSTDefaultExpressionService* service = g_default_service.load())
    DefaultExpression = service->Compile(DefaultValue);
}

void TKSTFieldDef::Assign(const TKSTFieldDef& source) {
  AssignBase(source);
  BaseType = source.BaseType;
  AdvancedType = source.AdvancedType;
  DeclaredSize = source.DeclaredSize;
  StoredFieldSize = source.StoredFieldSize;
  MemoryFieldSize = source.MemoryFieldSize;
  StoredOffset = source.StoredOffset;
  MemoryOffset = source.MemoryOffset;
  DefaultValue.Assign(source.DefaultValue, true);
  CompileDefault();
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionMode = source.BlobCompressionMode;
  BlobBlockSize = source.BlobBlockSize;
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
}

void TKSTFieldDef::SaveToStream(platform::TStream& stream) const {
  TKSTMetaObjectDef::SaveToStream(stream);
  ss::WriteByte(stream, BaseType, 10170);
  ss::WriteByte(stream, AdvancedType, 10171);
  ss::WriteInt32(stream, DeclaredSize, 10172);
  if (IsBlobValueKind(BaseType)) {
    ss::WriteByte(stream, BlobCompressionAlgorithm, 10175);
    ss::WriteByte(stream, BlobCompressionMode, 10176);
    ss::WriteInt32(stream, BlobBlockSize, 10177);
  }
  ss::WriteInt64(stream, AutoincIncrement, 30412);
  ss::WriteInt64(stream, AutoincInitialValue, 30413);
  ss::WriteInt64(stream, AutoincMinValue, 30414);
  ss::WriteInt64(stream, AutoincMaxValue, 30415);
  ss::WriteByte(stream, AutoincCycled, 30416);
  DefaultValue.SaveToStream(stream);
}

void TKSTFieldDef::LoadFromStream(platform::TStream& stream) {
  DefaultExpression.reset();
  DefaultValue.Clear(vkNone);
  TKSTMetaObjectDef::LoadFromStream(stream);
  BaseType = ss::ReadByte(stream, 10187);
  // The sizes are derived from the type and declared size, so both must be
  // ones a record can hold.
  if (BaseType < 1 || BaseType > kMaxValueKind)
    throw EKSTException(10187, "Invalid field type %d in stream", {BaseType});
  AdvancedType = ss::ReadByte(stream, 10188);
  DeclaredSize = ss::ReadInt32(stream, 10189);
  // Only texts and byte strings take their size from it, (n + 1) or
  // (n + 1) * 2 bytes; other kinds load whatever size they were given.
  if (IsSizedValueKind(BaseType)) {
    int64_t size = int64_t{DeclaredSize} + 1;
    if (IsWideValueKind(BaseType)) size *= 2;
    if (DeclaredSize < 0 || size > INT32_MAX)
      throw EKSTException(10189, "Invalid declared size %d in stream", {DeclaredSize});
  }
  if (IsBlobValueKind(BaseType)) {
    BlobCompressionAlgorithm = ss::ReadByte(stream, 10192);
    BlobCompressionMode = ss::ReadByte(stream, 10193);
    BlobBlockSize = ss::ReadInt32(stream, 10194);
  }
  AutoincIncrement = ss::ReadInt64(stream, 30407);
  AutoincInitialValue = ss::ReadInt64(stream, 30408);
  AutoincMinValue = ss::ReadInt64(stream, 30409);
  AutoincMaxValue = ss::ReadInt64(stream, 30410);
  AutoincCycled = ss::ReadByte(stream, 30411);
  DefaultValue.LoadFromStream(stream);
  CompileDefault();
  CalcSizes();
}

TKSTFieldDef* TKSTFieldDefs::InternalAddCreated() {
  return Add(std::make_unique<TKSTFieldDef>());
}

int32_t TKSTFieldDefs::GetRecordBufferSize() const {
  int32_t size = NullFlagBytes();
  for (int32_t i = 0; i < GetCount(); ++i)
    size = platform::CheckedAdd(size, GetItem(i)->MemoryFieldSize);
  return size;
}

int32_t TKSTFieldDefs::GetStoredRecordSize() const {
  int32_t size = NullFlagBytes();
  for (int32_t i = 0; i < GetCount(); ++i)
    size = platform::CheckedAdd(size, GetItem(i)->StoredFieldSize);
  return size;
}

void TKSTFieldDefs::CalculateOffsets() {
  int32_t memory_offset = NullFlagBytes();
  int32_t stored_offset = memory_offset;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TKSTFieldDef& field = *GetItem(i);
    field.MemoryOffset = memory_offset;
    field.StoredOffset = stored_offset;
    memory_offset = platform::CheckedAdd(memory_offset, field.MemoryFieldSize);
    stored_offset = platform::CheckedAdd(stored_offset, field.StoredFieldSize);
  }
}

void TKSTFieldDefs::SaveToStream(platform::TStream& stream) const {
  std::vector<const TKSTMetaObjectDef*> items;
  for (int32_t i = 0; i < GetCount(); ++i) items.push_back(GetItem(i));
  SaveItems(stream, 10158, items);
}

void TKSTFieldDefs::LoadFromStream(platform::TStream& stream) {
  LoadItems<TKSTFieldDef>(stream, kMinStoredFieldDef);
}

}  // namespace kst
