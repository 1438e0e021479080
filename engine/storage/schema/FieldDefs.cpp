/*
 * Describes a table's fields (types, sizes, record offsets, defaults and auto-increment settings),
 * and stores and loads them. A process-wide default-expression service, installed through
 * InstallDefaultExpressionService, compiles a field's DefaultValue each time the field is assigned
 * or loaded; with none installed, the field keeps only the value. CalcSizes derives a field's
 * sizes once its type and declared size are set. The list then adds those sizes into record sizes
 * and into each field's memory and stored offsets, starting after the null-flag bytes.
 */
#include "engine/storage/schema/FieldDefs.h"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/storage/schema/SchemaStream.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

namespace ss = schema_stream;

namespace {

// One pointer for every field of every list; atomic, so installing a service and reading it from
// another thread do not race on the pointer.
std::atomic<TKSTDefaultExpressionService*> g_default_service{nullptr};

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
  // Resolved and checked before any member changes, so an unsupported kind leaves the field as it
  // was.
  const ValueKind base = FieldKindToValueKind(field_kind);
  if (base == vkNone)
    throw EKSTException(kErrUnsupportedDataType, {FieldKindToName(field_kind)});
  AdvancedType = field_kind;
  BaseType = base;
  DeclaredSize = declared_size;
  CalcSizes();
}

void TKSTFieldDef::CalcSizes() {
  MemoryFieldSize = GetBaseDataTypeSize(BaseType, DeclaredSize);
  // A blob stores only its reference, whatever its memory size; every other kind stores as many
  // bytes as it takes in memory.
  StoredFieldSize = IsBlobValueKind(BaseType) ? kStoredBlobReferenceSize : MemoryFieldSize;
}

void TKSTFieldDef::CompileDefault() {
  // Reset first, so that without an installed service no expression compiled from an earlier value
  // is left behind.
  DefaultExpression.reset();
  if (TKSTDefaultExpressionService* service = g_default_service.load())
    DefaultExpression = service->Compile(DefaultValue);
}

std::string TKSTFieldDef::BlobDefaultText() const {
  if (DefaultValue.IsNull()) return {};
  try {
    TKSTVariant value;
    TKSTDefaultExpressionService* service = g_default_service.load();
    // The compiled expression is used only while a service is installed to evaluate it; otherwise
    // the stored value is copied as it is.
    if (DefaultExpression != nullptr && service != nullptr) service->Evaluate(*DefaultExpression, value);
    else value.Assign(DefaultValue, true);
    return value.GetAsString();
  } catch (const std::exception&) {
    // The stored text stands in for a default that cannot be computed.
    return DefaultValue.GetAsString();
  }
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
  // The expression is recompiled from the copied value instead of taken from the source, so it
  // comes from whichever service is installed now.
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
  ss::WriteByte(stream, BaseType, kErrFieldBaseTypeWrite);
  ss::WriteByte(stream, AdvancedType, kErrFieldAdvancedTypeWrite);
  ss::WriteInt32(stream, DeclaredSize, kErrFieldDeclaredSizeWrite);
  // The three blob settings are written only for blob kinds, and LoadFromStream reads them under
  // the same test on the BaseType it has just read.
  if (IsBlobValueKind(BaseType)) {
    ss::WriteByte(stream, BlobCompressionAlgorithm, kErrFieldBlobAlgorithmWrite);
    ss::WriteByte(stream, BlobCompressionMode, kErrFieldBlobModeWrite);
    ss::WriteInt32(stream, BlobBlockSize, kErrFieldBlobBlockSizeWrite);
  }
  ss::WriteInt64(stream, AutoincIncrement, kErrFieldAutoincIncrementWrite);
  ss::WriteInt64(stream, AutoincInitialValue, kErrFieldAutoincInitialValueWrite);
  ss::WriteInt64(stream, AutoincMinValue, kErrFieldAutoincMinValueWrite);
  ss::WriteInt64(stream, AutoincMaxValue, kErrFieldAutoincMaxValueWrite);
  ss::WriteByte(stream, AutoincCycled, kErrFieldAutoincCycledWrite);
  DefaultValue.SaveToStream(stream);
}

void TKSTFieldDef::LoadFromStream(platform::TStream& stream) {
  // Cleared before anything is read, so a load that fails midway leaves no default from the
  // previous contents.
  DefaultExpression.reset();
  DefaultValue.Clear(vkNone);
  TKSTMetaObjectDef::LoadFromStream(stream);
  BaseType = ss::ReadByte(stream, kErrFieldBaseTypeRead);
  // The sizes are derived from the type and declared size, so both must be
  // ones a record can hold.
  if (BaseType < 1 || BaseType > kMaxValueKind)
    throw EKSTException(kErrFieldBaseTypeInvalid, {BaseType});
  AdvancedType = ss::ReadByte(stream, kErrFieldAdvancedTypeRead);
  DeclaredSize = ss::ReadInt32(stream, kErrFieldDeclaredSizeRead);
  // Only texts and byte strings take their size from it, (n + 1) or
  // (n + 1) * 2 bytes; other kinds load whatever size they were given.
  if (IsSizedValueKind(BaseType)) {
    // Computed in 64 bits: with DeclaredSize at INT32_MAX a wide kind needs (2147483647 + 1) * 2 =
    // 4294967296 bytes, beyond int32, and the test below refuses it; a narrow kind there needs
    // 2147483648 and is refused too.
    int64_t size = int64_t{DeclaredSize} + 1;
    if (IsWideValueKind(BaseType)) size *= 2;
    if (DeclaredSize < 0 || size > INT32_MAX)
      throw EKSTException(kErrFieldDeclaredSizeInvalid, {DeclaredSize});
  }
  if (IsBlobValueKind(BaseType)) {
    BlobCompressionAlgorithm = ss::ReadByte(stream, kErrFieldBlobAlgorithmRead);
    BlobCompressionMode = ss::ReadByte(stream, kErrFieldBlobModeRead);
    BlobBlockSize = ss::ReadInt32(stream, kErrFieldBlobBlockSizeRead);
  }
  AutoincIncrement = ss::ReadInt64(stream, kErrFieldAutoincIncrementRead);
  AutoincInitialValue = ss::ReadInt64(stream, kErrFieldAutoincInitialValueRead);
  AutoincMinValue = ss::ReadInt64(stream, kErrFieldAutoincMinValueRead);
  AutoincMaxValue = ss::ReadInt64(stream, kErrFieldAutoincMaxValueRead);
  AutoincCycled = ss::ReadByte(stream, kErrFieldAutoincCycledRead);
  DefaultValue.LoadFromStream(stream);
  // Compiling and sizing come last, once every value they read is in place.
  CompileDefault();
  CalcSizes();
}

TKSTFieldDef* TKSTFieldDefs::InternalAddCreated() {
  return Add(std::make_unique<TKSTFieldDef>());
}

int32_t TKSTFieldDefs::GetRecordBufferSize() const {
  // The null-flag bytes first, then each field's memory size, every step through
  // platform::CheckedAdd.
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
  // Each offset is the sum of the flag bytes and the sizes of the fields before it, read as they
  // stand, so CalcSizes must have run first; the two offsets part at the first blob, and a field
  // after a blob that starts at 5 begins at 5 plus its memory size in memory and 5 plus
  // kStoredBlobReferenceSize when stored.
  for (int32_t i = 0; i < GetCount(); ++i) {
    TKSTFieldDef& field = *GetItem(i);
    field.MemoryOffset = memory_offset;
    field.StoredOffset = stored_offset;
    memory_offset = platform::CheckedAdd(memory_offset, field.MemoryFieldSize);
    stored_offset = platform::CheckedAdd(stored_offset, field.StoredFieldSize);
  }
}

void TKSTFieldDefs::SaveToStream(platform::TStream& stream) const {
  // Gathered as base pointers, the type SaveItems takes.
  std::vector<const TKSTMetaObjectDef*> items;
  for (int32_t i = 0; i < GetCount(); ++i) items.push_back(GetItem(i));
  SaveItems(stream, kErrDefListCountWrite, items);
}

void TKSTFieldDefs::LoadFromStream(platform::TStream& stream) {
  LoadItems<TKSTFieldDef>(stream);
}

}  // namespace kst
