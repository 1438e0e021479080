#include "engine/storage/schema/ConstraintDefs.h"

#include <string>

#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/SchemaStream.h"
#include "platform/rtl/Exception.h"

namespace kst {

namespace ss = schema_stream;

namespace {

// Native codes of one kind's reference block: [reference] for the ids,
// [reference][0 count, 1 bytes] for the names.
struct TReferenceCodes {
  int32_t id_write[3];
  int32_t id_read[3];
  int32_t name_write[3][2];
  int32_t name_read[3][2];
};

constexpr TReferenceCodes kNotNullCodes = {
    {10240, 10241, 10242},
    {10249, 10250, 10251},
    {{10243, 10244}, {10245, 10246}, {10247, 10248}},
    {{10252, 10253}, {10254, 10255}, {10256, 10257}},
};

constexpr TReferenceCodes kCheckCodes = {
    {10227, 10228, 10229},
    {10230, 10231, 10232},
    {{10221, 10222}, {10223, 10224}, {10225, 10226}},
    {{10233, 10234}, {10235, 10236}, {10237, 10238}},
};

// These codes are those the file format has always raised, repeats included.
constexpr TReferenceCodes kUniqueCodes = {
    {30313, 30314, 30318},
    {30303, 30304, 30317},
    {{30315, 30316}, {30317, 30318}, {30323, 30324}},
    {{30305, 30306}, {30307, 30308}, {30321, 30322}},
};

// The smallest stored constraints, type byte included: NOT NULL (common part
// 5, ids 12, three empty byte-counted names 6), CHECK (plus two null values),
// UNIQUE (three empty int32-counted names 15, column count 4).
constexpr int64_t kMinStoredConstraint = 1 + 23;
constexpr int64_t kMinStoredUniqueColumn = 4 + 5;

void SaveReferences(platform::TStream& stream, const TKSTConstraintReference* references,
                    int count_width, const TReferenceCodes& codes) {
  for (int i = 0; i < 3; ++i) ss::WriteInt32(stream, references[i].ObjectID, codes.id_write[i]);
  for (int i = 0; i < 3; ++i)
    ss::WriteCountedText(stream, references[i].Name, count_width, codes.name_write[i][0],
                         codes.name_write[i][1]);
}

void LoadReferences(platform::TStream& stream, TKSTConstraintReference* references,
                    int count_width, const TReferenceCodes& codes) {
  for (int i = 0; i < 3; ++i) references[i].ObjectID = ss::ReadInt32(stream, codes.id_read[i]);
  for (int i = 0; i < 3; ++i)
    references[i].Name =
        ss::ReadCountedText(stream, count_width, codes.name_read[i][0], codes.name_read[i][1]);
}

}  // namespace

std::unique_ptr<TKSTConstraintDef> NewConstraintDef(uint8_t constraint_type) {
  switch (constraint_type) {
    case ctPrimary: return std::make_unique<TKSTConstraintDefPrimary>();
    case ctUnique: return std::make_unique<TKSTConstraintDefUnique>();
    case ctNotNull: return std::make_unique<TKSTConstraintDefNotNull>();
    case ctCheck: return std::make_unique<TKSTConstraintDefCheck>();
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- common

void TKSTConstraintDef::SetReference(int index, std::string_view name, int32_t object_id) {
  if (index < 0 || index >= kReferenceCount)
    throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
  const size_t max_length = MaxReferenceNameLength();
  if (name.size() > max_length && max_length < ss::kMaxNameLength)
    throw EKSTException(ReferenceNameCode(index),
                        "Constraint reference name longer than %d characters: %s",
                        {static_cast<int32_t>(max_length), name});
  references_[index].Name.assign(name.substr(0, max_length));
  references_[index].ObjectID = object_id;
}

const TKSTConstraintReference& TKSTConstraintDef::Reference(int index) const {
  if (index < 0 || index >= kReferenceCount)
    throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
  return references_[index];
}

// The type stays the one of this object's class: a NOT NULL object given a
// UNIQUE type would be written under a type whose form it does not have.
void TKSTConstraintDef::Assign(const TKSTConstraintDef& source) {
  AssignBase(source);
  for (int i = 0; i < kReferenceCount; ++i)
    SetReference(i, source.references_[i].Name, source.references_[i].ObjectID);
}

// ---------------------------------------------------------------- NOT NULL

int32_t TKSTConstraintDefNotNull::ReferenceNameCode(int index) const {
  return kNotNullCodes.name_write[index][0];
}

void TKSTConstraintDefNotNull::SaveToStream(platform::TStream& stream) const {
  TKSTMetaObjectDef::SaveToStream(stream);
  SaveReferences(stream, references_, 1, kNotNullCodes);
}

void TKSTConstraintDefNotNull::LoadFromStream(platform::TStream& stream) {
  TKSTMetaObjectDef::LoadFromStream(stream);
  LoadReferences(stream, references_, 1, kNotNullCodes);
}

// ---------------------------------------------------------------- CHECK

int32_t TKSTConstraintDefCheck::ReferenceNameCode(int index) const {
  return kCheckCodes.name_write[index][0];
}

void TKSTConstraintDefCheck::Assign(const TKSTConstraintDef& source) {
  TKSTConstraintDef::Assign(source);
  if (const auto* check = dynamic_cast<const TKSTConstraintDefCheck*>(&source)) {
    MinValue.Assign(check->MinValue, true);
    MaxValue.Assign(check->MaxValue, true);
  }
}

void TKSTConstraintDefCheck::SaveToStream(platform::TStream& stream) const {
  TKSTMetaObjectDef::SaveToStream(stream);
  SaveReferences(stream, references_, 1, kCheckCodes);
  MinValue.SaveToStream(stream);
  MaxValue.SaveToStream(stream);
}

void TKSTConstraintDefCheck::LoadFromStream(platform::TStream& stream) {
  TKSTMetaObjectDef::LoadFromStream(stream);
  LoadReferences(stream, references_, 1, kCheckCodes);
  MinValue.LoadFromStream(stream);
  MaxValue.LoadFromStream(stream);
}

// ---------------------------------------------------------------- UNIQUE

void TKSTUniqueColumn::SetFieldName(std::string_view name) {
  field_name_.assign(name.substr(0, ss::kMaxNameLength));
}

int32_t TKSTConstraintDefUnique::ReferenceNameCode(int index) const {
  return kUniqueCodes.name_write[index][0];
}

void TKSTConstraintDefUnique::Assign(const TKSTConstraintDef& source) {
  TKSTConstraintDef::Assign(source);
  if (const auto* unique = dynamic_cast<const TKSTConstraintDefUnique*>(&source))
    UniqueColumns = unique->UniqueColumns;
}

void TKSTConstraintDefUnique::SaveToStream(platform::TStream& stream) const {
  TKSTMetaObjectDef::SaveToStream(stream);
  SaveReferences(stream, references_, 4, kUniqueCodes);
  ss::WriteInt32(stream, static_cast<int32_t>(UniqueColumns.size()), 30319);
  for (const TKSTUniqueColumn& column : UniqueColumns) {
    ss::WriteInt32(stream, column.FieldObjectID, 30320);
    ss::WriteCountedText(stream, column.FieldName(), 4, 30321, 30322);
  }
}

void TKSTConstraintDefUnique::LoadFromStream(platform::TStream& stream) {
  TKSTMetaObjectDef::LoadFromStream(stream);
  LoadReferences(stream, references_, 4, kUniqueCodes);
  const int32_t count = ss::ReadInt32(stream, 30309);
  ss::CheckCount(stream, count, kMinStoredUniqueColumn, 0, 30309);
  UniqueColumns.assign(static_cast<size_t>(count), TKSTUniqueColumn());
  for (TKSTUniqueColumn& column : UniqueColumns) {
    column.FieldObjectID = ss::ReadInt32(stream, 30310);
    column.SetFieldName(ss::ReadCountedText(stream, 4, 30311, 30312));
  }
}

// ---------------------------------------------------------------- list

TKSTConstraintDefPrimary* TKSTConstraintDefs::AddPrimary() {
  return static_cast<TKSTConstraintDefPrimary*>(Add(std::make_unique<TKSTConstraintDefPrimary>()));
}

TKSTConstraintDefUnique* TKSTConstraintDefs::AddUnique() {
  return static_cast<TKSTConstraintDefUnique*>(Add(std::make_unique<TKSTConstraintDefUnique>()));
}

TKSTConstraintDefNotNull* TKSTConstraintDefs::AddNotNull() {
  return static_cast<TKSTConstraintDefNotNull*>(Add(std::make_unique<TKSTConstraintDefNotNull>()));
}

TKSTConstraintDefCheck* TKSTConstraintDefs::AddCheck() {
  return static_cast<TKSTConstraintDefCheck*>(Add(std::make_unique<TKSTConstraintDefCheck>()));
}

void TKSTConstraintDefs::Assign(const TKSTConstraintDefs& source) {
  if (&source == this) return;  // clearing first would free the source
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const TKSTConstraintDef& from = *source.GetItem(i);
    std::unique_ptr<TKSTConstraintDef> item = NewConstraintDef(from.ConstraintType());
    if (!item) throw EKSTException(30035, "Not implemented yet");
    Add(std::move(item))->Assign(from);
  }
}

void TKSTConstraintDefs::SaveToStream(platform::TStream& stream) const {
  ss::WriteInt32(stream, GetCount(), 10158);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TKSTConstraintDef& item = *GetItem(i);
    ss::WriteByte(stream, item.ConstraintType(), 10219);
    item.SaveToStream(stream);
  }
}

void TKSTConstraintDefs::LoadFromStream(platform::TStream& stream) {
  const int32_t count = LoadCount(stream, kMinStoredConstraint);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t type = ss::ReadByte(stream, 10220);
    std::unique_ptr<TKSTConstraintDef> item = NewConstraintDef(type);
    if (!item) throw EKSTException(30316, "Unknown Constraint Type: '%d'", {type});
    Add(std::move(item))->LoadFromStream(stream);
  }
}

}  // namespace kst
