/*
 * Implements index definitions and the index list. It builds an index's columns from parallel
 * name, direction and case lists, copies an index, and writes and reads an index's stored form. It
 * also picks an existing index that can serve a requested column order. TKSTIndexDef owns its
 * columns through unique pointers, and every path that fills them calls SetColumnCount first to
 * size the array. TKSTIndexDefs takes ownership, name lookup and the count-and-items stream form
 * from TKSTMetaObjectDefs, and keeps temporary indexes out of what it writes.
 */
#include "engine/storage/schema/IndexDefs.h"

#include <string>

#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/storage/schema/SchemaStream.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Exception.h"

namespace kst {

namespace ss = schema_stream;

namespace {

// The smallest stored index column (unnamed).
constexpr int64_t kMinStoredColumn = 7;
// Maximum indexed length given to every column that SetColumns builds, as the three lists carry no
// length of their own.
constexpr int32_t kColumnMaxLengthFromLists = 20;

// The first list's length is reported first: 3 names and 2 directions raise the error with L1 = 3,
// L2 = 2.
void CheckSameLength(size_t first, size_t second, const TKSTError& error) {
  if (first != second)
    throw EKSTException(error, {static_cast<int32_t>(first), static_cast<int32_t>(second)});
}

}  // namespace

void TKSTIndexColumn::SetColumnFieldName(std::string_view name) {
  // substr cuts at the limit and keeps a shorter name whole, so a 300-character name keeps its
  // first 255 characters.
  field_name_.assign(name.substr(0, ss::kMaxNameLength));
}

TKSTIndexColumn& TKSTIndexDef::GetColumn(int32_t index) {
  if (index < 0 || index >= GetColumnCount())
    throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *columns_[static_cast<size_t>(index)];
}

const TKSTIndexColumn& TKSTIndexDef::GetColumn(int32_t index) const {
  // Shares the bounds check of the non-const overload; const is cast away only to reach it, and no
  // column is changed.
  return const_cast<TKSTIndexDef*>(this)->GetColumn(index);
}

void TKSTIndexDef::SetColumnCount(int32_t count) {
  if (count < 0) throw platform::EListError("List count out of bounds (" + std::to_string(count) + ")");
  // resize keeps the existing columns in place and frees those beyond count; the new slots start
  // as null pointers.
  columns_.resize(static_cast<size_t>(count));
  // Fills each null slot with a default column, so GetColumn and the loops over columns_ never
  // meet a null entry.
  for (auto& column : columns_)
    if (!column) column = std::make_unique<TKSTIndexColumn>();
}

void TKSTIndexDef::SetColumns(const std::vector<std::string>& names,
                              const std::vector<std::string>& directions,
                              const std::vector<std::string>& cases) {
  // Both lengths are checked before SetColumnCount runs, so a mismatch leaves the existing columns
  // untouched.
  CheckSameLength(names.size(), directions.size(), kErrSetColumnsDirectionsLength);
  CheckSameLength(names.size(), cases.size(), kErrSetColumnsCasesLength);
  SetColumnCount(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    TKSTIndexColumn& column = *columns_[i];
    column.SetColumnFieldName(names[i]);
    // The comparisons are exact: "desc" or "Desc" gives an ascending column, and any case entry
    // other than "NO_CASE" gives a case-sensitive one.
    column.Descending = directions[i] == "DESC" ? 1 : 0;
    column.CaseInsensitive = cases[i] == "NO_CASE" ? 1 : 0;
    column.MaxIndexedLength = kColumnMaxLengthFromLists;
  }
}

void TKSTIndexDef::Assign(const TKSTIndexDef& source) {
  AssignBase(source);
  IndexKind = source.IndexKind;
  IsUnique = source.IsUnique;
  IsPrimary = source.IsPrimary;
  RootPage = source.RootPage;
  // Copies each column by value into this definition's own column objects, so the two definitions
  // never share a column. Unlike the stream form, the memory-only fields below are carried along
  // too.
  SetColumnCount(source.GetColumnCount());
  for (size_t i = 0; i < columns_.size(); ++i) *columns_[i] = *source.columns_[i];
  IsTemporary = source.IsTemporary;
  OwnerSession = source.OwnerSession;
  ChangeStamp = source.ChangeStamp;
  AuxIndexInteger = source.AuxIndexInteger;
}

void TKSTIndexDef::SaveToStream(platform::TStream& stream) const {
  // The field order here must mirror LoadFromStream exactly: the column count is written before
  // RootPage, and the columns follow it.
  TKSTMetaObjectDef::SaveToStream(stream);
  ss::WriteByte(stream, IndexKind, kErrIndexKindWrite);
  ss::WriteByte(stream, IsUnique, kErrIndexUniqueWrite);
  ss::WriteByte(stream, IsPrimary, kErrIndexPrimaryWrite);
  ss::WriteInt32(stream, GetColumnCount(), kErrIndexColumnCountWrite);
  ss::WriteInt32(stream, RootPage, kErrIndexRootPageWrite);
  for (const auto& column : columns_) {
    ss::WriteShortText(stream, column->ColumnFieldName(), kErrIndexColumnNameLengthWrite,
                       kErrIndexColumnNameWrite);
    ss::WriteByte(stream, column->Descending, kErrIndexColumnDescendingWrite);
    ss::WriteByte(stream, column->CaseInsensitive, kErrIndexColumnCaseWrite);
    ss::WriteInt32(stream, column->MaxIndexedLength, kErrIndexColumnMaxLengthWrite);
  }
}

void TKSTIndexDef::LoadFromStream(platform::TStream& stream) {
  TKSTMetaObjectDef::LoadFromStream(stream);
  IndexKind = ss::ReadByte(stream, kErrIndexKindRead);
  IsUnique = ss::ReadByte(stream, kErrIndexUniqueRead);
  IsPrimary = ss::ReadByte(stream, kErrIndexPrimaryRead);
  const int32_t count = ss::ReadInt32(stream, kErrIndexColumnCountRead);
  ss::CheckCountNotNegative(stream, count);
  // The flag is never stored, so every index read back is a permanent one.
  IsTemporary = 0;
  // The column array is sized before the root page is read, but never beyond
  // what the stream can hold (the root page's 4 bytes come first); a count
  // beyond that grows it column by column until the stream ends in the
  // root page or a column, whose own read code is raised.
  SetColumnCount(ss::FittingCount(stream, count, kMinStoredColumn, 4));
  RootPage = ss::ReadInt32(stream, kErrIndexRootPageRead);
  for (int32_t k = 0; k < count; ++k) {
    // Grows the array by one column whenever the count read is larger than the presized array.
    if (k == GetColumnCount()) SetColumnCount(k + 1);
    TKSTIndexColumn& column = *columns_[static_cast<size_t>(k)];
    column.SetColumnFieldName(
        ss::ReadShortText(stream, kErrIndexColumnNameLengthRead, kErrIndexColumnNameRead));
    column.Descending = ss::ReadByte(stream, kErrIndexColumnDescendingRead);
    column.CaseInsensitive = ss::ReadByte(stream, kErrIndexColumnCaseRead);
    column.MaxIndexedLength = ss::ReadInt32(stream, kErrIndexColumnMaxLengthRead);
  }
}

TKSTIndexDef* TKSTIndexDefs::InternalAddCreated() {
  // AssignFrom uses this to make the empty definition it then assigns into; LoadItems creates its
  // own items.
  return Add(std::make_unique<TKSTIndexDef>());
}

int32_t TKSTIndexDefs::FindIndexForFields(const std::vector<std::string>* names,
                                          const std::vector<std::string>* directions,
                                          const TKSTFieldDefs& field_defs, int32_t session,
                                          const std::vector<std::string>* cases) const {
  if (names == nullptr) throw EKSTException(kErrFindIndexNamesNil);
  if (directions == nullptr) throw EKSTException(kErrFindIndexDirectionsNil);
  if (cases == nullptr) throw EKSTException(kErrFindIndexCasesNil);
  CheckSameLength(names->size(), directions->size(), kErrFindIndexDirectionsLength);
  CheckSameLength(names->size(), cases->size(), kErrFindIndexCasesLength);

  const size_t n = names->size();
  // Each wanted name is upper-cased once here rather than once for every index tried.
  std::vector<std::string> wanted(n);
  std::vector<bool> is_text(n);
  for (size_t k = 0; k < n; ++k) {
    wanted[k] = platform::AnsiUpperCase((*names)[k]);
    // A name that is no field of the table has no text case to respect.
    const TKSTFieldDef* field = field_defs.FindFieldDef((*names)[k]);
    is_text[k] = field != nullptr && IsStringKind(field->BaseType);
  }

  for (int32_t i = 0; i < GetCount(); ++i) {
    const TKSTIndexDef& index = *GetItem(i);
    // An index with fewer columns than requested cannot cover them. A longer one qualifies,
    // because only its leading n columns are compared, so an empty names list matches the first
    // index the session may use.
    if (index.GetColumnCount() < static_cast<int32_t>(n)) continue;
    // A non-temporary index serves every session.
    if (index.IsTemporary != 0 && index.OwnerSession != session) continue;
    bool matches = true;
    for (size_t k = 0; k < n && matches; ++k) {
      const TKSTIndexColumn& column = index.GetColumn(static_cast<int32_t>(k));
      const std::string& direction = (*directions)[k];
      const std::string& case_option = (*cases)[k];
      // Example: names {"Name"}, directions {"DESC"}, cases {"CASE"}, and an index whose first
      // column is "NAME", descending and case-insensitive. On a text field the CASE test rejects
      // that index; on an integer field is_text is false, so it matches.
      matches = platform::AnsiUpperCase(column.ColumnFieldName()) == wanted[k] &&
                !(direction == "ASC" && column.Descending != 0) &&
                !(direction == "DESC" && column.Descending == 0) &&
                !(case_option == "CASE" && is_text[k] && column.CaseInsensitive != 0) &&
                !(case_option == "NO_CASE" && column.CaseInsensitive == 0);
    }
    if (matches) return index.ObjectID;
  }
  return -1;
}

void TKSTIndexDefs::SaveToStream(platform::TStream& stream) const {
  // Temporaries are filtered out first because SaveItems writes the count ahead of the items. A
  // list of 5 indexes, 2 of them temporary, is stored as count 3 followed by those 3.
  std::vector<const TKSTMetaObjectDef*> stored;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetItem(i)->IsTemporary == 0) stored.push_back(GetItem(i));
  SaveItems(stream, kErrIndexListCountWrite, stored);
}

void TKSTIndexDefs::LoadFromStream(platform::TStream& stream) {
  // LoadItems clears the list before reading.
  LoadItems<TKSTIndexDef>(stream);
}

}  // namespace kst
