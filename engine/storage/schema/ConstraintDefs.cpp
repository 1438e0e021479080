/*
 * Stores, loads and copies a table's constraints. The helpers in the anonymous namespace write and
 * read one kind's three references in a fixed order: all three ids, then all three names, each
 * name with a count 1 or 4 bytes wide. Each step takes its error code from that kind's table, so a
 * failure names both the reference and the step. Every kind's SaveToStream writes the common part,
 * then the references, then its own part, and its LoadFromStream reads them back in the same
 * order. The list writes a type byte before each constraint, and on load or copy it makes the
 * object for that type through NewConstraintDef before filling it.
 */
#include "engine/storage/schema/ConstraintDefs.h"

#include <string>

#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/storage/schema/SchemaStream.h"
#include "platform/rtl/Exception.h"

namespace kst {

namespace ss = schema_stream;

namespace {

// The errors of one kind's reference block: [reference] for the ids,
// [reference][0 count, 1 bytes] for the names.
struct TReferenceErrors {
  // Indexed by reference 0 to 2, the order SaveReferences and LoadReferences follow; the name
  // tables add a second index, 0 for the length count and 1 for the characters, the two codes each
  // counted-text call takes.
  TKSTError id_write[3];
  TKSTError id_read[3];
  TKSTError name_write[3][2];
  TKSTError name_read[3][2];
};

constexpr TReferenceErrors kNotNullErrors = {
    {kErrNotNullRefId1Write, kErrNotNullRefId2Write, kErrNotNullRefId3Write},
    {kErrNotNullRefId1Read, kErrNotNullRefId2Read, kErrNotNullRefId3Read},
    {{kErrNotNullRefName1CountWrite, kErrNotNullRefName1Write},
     {kErrNotNullRefName2CountWrite, kErrNotNullRefName2Write},
     {kErrNotNullRefName3CountWrite, kErrNotNullRefName3Write}},
    {{kErrNotNullRefName1CountRead, kErrNotNullRefName1Read},
     {kErrNotNullRefName2CountRead, kErrNotNullRefName2Read},
     {kErrNotNullRefName3CountRead, kErrNotNullRefName3Read}},
};

constexpr TReferenceErrors kCheckErrors = {
    {kErrCheckRefId1Write, kErrCheckRefId2Write, kErrCheckRefId3Write},
    {kErrCheckRefId1Read, kErrCheckRefId2Read, kErrCheckRefId3Read},
    {{kErrCheckRefName1CountWrite, kErrCheckRefName1Write},
     {kErrCheckRefName2CountWrite, kErrCheckRefName2Write},
     {kErrCheckRefName3CountWrite, kErrCheckRefName3Write}},
    {{kErrCheckRefName1CountRead, kErrCheckRefName1Read},
     {kErrCheckRefName2CountRead, kErrCheckRefName2Read},
     {kErrCheckRefName3CountRead, kErrCheckRefName3Read}},
};

constexpr TReferenceErrors kUniqueErrors = {
    {kErrUniqueRefId1Write, kErrUniqueRefId2Write, kErrUniqueRefId3Write},
    {kErrUniqueRefId1Read, kErrUniqueRefId2Read, kErrUniqueRefId3Read},
    {{kErrUniqueRefName1CountWrite, kErrUniqueRefName1Write},
     {kErrUniqueRefName2CountWrite, kErrUniqueRefName2Write},
     {kErrUniqueRefName3CountWrite, kErrUniqueRefName3Write}},
    {{kErrUniqueRefName1CountRead, kErrUniqueRefName1Read},
     {kErrUniqueRefName2CountRead, kErrUniqueRefName2Read},
     {kErrUniqueRefName3CountRead, kErrUniqueRefName3Read}},
};

// The smallest stored UNIQUE column: its field id and an empty int32-counted
// name.
constexpr int64_t kMinStoredUniqueColumn = 4 + 5;

// All three ids come before any name, so the block is not a run of {id, name} pairs; count_width
// is 1 for NOT NULL and CHECK and 4 for UNIQUE and PRIMARY KEY.
void SaveReferences(platform::TStream& stream, const TKSTConstraintReference* references,
                    int count_width, const TReferenceErrors& errors) {
  for (int i = 0; i < 3; ++i) ss::WriteInt32(stream, references[i].ObjectID, errors.id_write[i]);
  for (int i = 0; i < 3; ++i)
    ss::WriteCountedText(stream, references[i].Name, count_width, errors.name_write[i][0],
                         errors.name_write[i][1]);
}

// Must get the same count_width the save of that kind used, or the names and everything after them
// are read from the wrong places.
void LoadReferences(platform::TStream& stream, TKSTConstraintReference* references,
                    int count_width, const TReferenceErrors& errors) {
  for (int i = 0; i < 3; ++i) references[i].ObjectID = ss::ReadInt32(stream, errors.id_read[i]);
  for (int i = 0; i < 3; ++i)
    references[i].Name = ss::ReadCountedText(stream, count_width, errors.name_read[i][0],
                                             errors.name_read[i][1]);
}

}  // namespace

// Type 1 and any value above 4 fall to the default and give null, which the list's Assign and
// LoadFromStream both turn into an error.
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
  // Bounds are checked before the array is touched, so an index of 3 or -1 raises EListError and
  // changes nothing.
  if (index < 0 || index >= kReferenceCount)
    throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
  const size_t max_length = MaxReferenceNameLength();
  // A name over the kind's limit is refused only when that limit is below ss::kMaxNameLength;
  // otherwise it is cut to the limit, so with the 255 of UNIQUE a 300-character name keeps its
  // first 255 characters.
  if (name.size() > max_length && max_length < ss::kMaxNameLength)
    throw EKSTException(kErrConstraintReferenceNameTooLong,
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
  // References go through SetReference, so this object's own length limit applies to the copied
  // names; a refused name raises only after the common part has already been assigned.
  AssignBase(source);
  for (int i = 0; i < kReferenceCount; ++i)
    SetReference(i, source.references_[i].Name, source.references_[i].ObjectID);
}

// ---------------------------------------------------------------- NOT NULL

void TKSTConstraintDefNotNull::SaveToStream(platform::TStream& stream) const {
  TKSTMetaObjectDef::SaveToStream(stream);
  SaveReferences(stream, references_, 1, kNotNullErrors);
}

void TKSTConstraintDefNotNull::LoadFromStream(platform::TStream& stream) {
  TKSTMetaObjectDef::LoadFromStream(stream);
  LoadReferences(stream, references_, 1, kNotNullErrors);
}

// ---------------------------------------------------------------- CHECK

void TKSTConstraintDefCheck::Assign(const TKSTConstraintDef& source) {
  TKSTConstraintDef::Assign(source);
  // A source of another kind leaves this object's bounds as they were; only a CHECK source
  // supplies MinValue and MaxValue.
  if (const auto* check = dynamic_cast<const TKSTConstraintDefCheck*>(&source)) {
    MinValue.Assign(check->MinValue, true);
    MaxValue.Assign(check->MaxValue, true);
  }
}

void TKSTConstraintDefCheck::SaveToStream(platform::TStream& stream) const {
  TKSTMetaObjectDef::SaveToStream(stream);
  SaveReferences(stream, references_, 1, kCheckErrors);
  // The bounds follow the references in the stream, so they can only be reached after the
  // references are read.
  MinValue.SaveToStream(stream);
  MaxValue.SaveToStream(stream);
}

void TKSTConstraintDefCheck::LoadFromStream(platform::TStream& stream) {
  TKSTMetaObjectDef::LoadFromStream(stream);
  LoadReferences(stream, references_, 1, kCheckErrors);
  MinValue.LoadFromStream(stream);
  MaxValue.LoadFromStream(stream);
}

// ---------------------------------------------------------------- UNIQUE

void TKSTUniqueColumn::SetFieldName(std::string_view name) {
  // Cut, never refused: a loaded or copied name over the limit is shortened without an error.
  field_name_.assign(name.substr(0, ss::kMaxNameLength));
}

void TKSTConstraintDefUnique::Assign(const TKSTConstraintDef& source) {
  TKSTConstraintDef::Assign(source);
  // The dynamic_cast also matches a PRIMARY KEY source, which derives from UNIQUE, so columns copy
  // between the two kinds in both directions.
  if (const auto* unique = dynamic_cast<const TKSTConstraintDefUnique*>(&source))
    UniqueColumns = unique->UniqueColumns;
}

void TKSTConstraintDefUnique::SaveToStream(platform::TStream& stream) const {
  TKSTMetaObjectDef::SaveToStream(stream);
  // PRIMARY KEY reaches this method too, so it is written with width 4 and the codes of
  // kUniqueErrors, like UNIQUE.
  SaveReferences(stream, references_, 4, kUniqueErrors);
  // The column count is the vector's size cast to int32.
  ss::WriteInt32(stream, static_cast<int32_t>(UniqueColumns.size()), kErrUniqueColumnCountWrite);
  for (const TKSTUniqueColumn& column : UniqueColumns) {
    ss::WriteInt32(stream, column.FieldObjectID, kErrUniqueColumnIDWrite);
    ss::WriteCountedText(stream, column.FieldName(), 4, kErrUniqueColumnNameCountWrite,
                         kErrUniqueColumnNameWrite);
  }
}

void TKSTConstraintDefUnique::LoadFromStream(platform::TStream& stream) {
  TKSTMetaObjectDef::LoadFromStream(stream);
  LoadReferences(stream, references_, 4, kUniqueErrors);
  const int32_t count = ss::ReadInt32(stream, kErrUniqueColumnCountRead);
  ss::CheckCountNotNegative(stream, count);
  // Columns are added as they are read, room reserved only for what the
  // stream can hold: a count beyond that ends in the read code of the
  // column the stream ends in.
  UniqueColumns.clear();
  // FittingCount bounds the reservation by the bytes left in the stream at kMinStoredUniqueColumn
  // (9) bytes a column, so a huge stored count reserves little, and the loop then stops at a
  // failed read.
  UniqueColumns.reserve(static_cast<size_t>(ss::FittingCount(stream, count, kMinStoredUniqueColumn, 0)));
  for (int32_t k = 0; k < count; ++k) {
    // The column is appended before its fields are read: a read that fails leaves it in the
    // vector, filled only as far as the read got.
    TKSTUniqueColumn& column = UniqueColumns.emplace_back();
    column.FieldObjectID = ss::ReadInt32(stream, kErrUniqueColumnIDRead);
    column.SetFieldName(
        ss::ReadCountedText(stream, 4, kErrUniqueColumnNameCountRead, kErrUniqueColumnNameRead));
  }
}

// ---------------------------------------------------------------- list

TKSTConstraintDefPrimary* TKSTConstraintDefs::AddPrimary() {
  // The cast returns the object Add was just given as its own class.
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
    if (!item) throw EKSTException(kErrConstraintAssignUnknownType);
    // The new item joins the list before Assign copies into it, so a failing Assign leaves it
    // there, partly filled.
    Add(std::move(item))->Assign(from);
  }
}

void TKSTConstraintDefs::SaveToStream(platform::TStream& stream) const {
  // Count, then for each constraint its type byte and its form; LoadFromStream reads the byte
  // first to choose the class to load into.
  ss::WriteInt32(stream, GetCount(), kErrDefListCountWrite);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TKSTConstraintDef& item = *GetItem(i);
    ss::WriteByte(stream, item.ConstraintType(), kErrConstraintTypeWrite);
    item.SaveToStream(stream);
  }
}

void TKSTConstraintDefs::LoadFromStream(platform::TStream& stream) {
  const int32_t count = LoadCount(stream);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t type = ss::ReadByte(stream, kErrConstraintTypeRead);
    std::unique_ptr<TKSTConstraintDef> item = NewConstraintDef(type);
    // The unknown type is reported with its byte value; constraints loaded before it stay in the
    // list.
    if (!item) throw EKSTException(kErrConstraintLoadUnknownType, {type});
    Add(std::move(item))->LoadFromStream(stream);
  }
}

}  // namespace kst
