// `TKSTIndexDef` with its `TKSTIndexColumn` entries, and the list
// `TKSTIndexDefs`: a table's indexes.
//
// Stored form of an index definition, after the common part
// (MetaObjectDefs.h); write code / read code:
//   IndexKind     byte   10344 / 10349
//   IsUnique      byte   10345 / 10350
//   IsPrimary     byte   10346 / 10351
//   column count  int32  10347 / 10352
//   RootPage      int32  10348 / 10353
//   each column:
//     field name  short text  10354 / 10358 length, 10355 / 10359 characters
//     Descending       byte   10356 / 10360
//     CaseInsensitive  byte   10357 / 10361
//     MaxIndexedLength int32  20169 / 20168
// The temporary flag, owner session, change stamp and the last int32 live in
// memory only.
//
// The list is stored as an int32 count (10343 / 10159) of its non-temporary
// indexes followed by those indexes in list order: a temporary index is a
// session's private sort or search aid and never reaches the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/schema/MetaObjectDefs.h"

namespace kst {

class TKSTFieldDefs;

class TKSTIndexColumn {
 public:
  const std::string& ColumnFieldName() const { return field_name_; }
  // At most 255 characters; a longer name is cut there.
  void SetColumnFieldName(std::string_view name);

  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  int32_t MaxIndexedLength = 0;  // characters of a text key part indexed and compared

 private:
  std::string field_name_;
};

class TKSTIndexDef : public TKSTMetaObjectDef {
 public:
  int32_t GetColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  // An index outside the columns raises platform::EListError.
  TKSTIndexColumn& GetColumn(int32_t index);
  const TKSTIndexColumn& GetColumn(int32_t index) const;
  // Growing adds empty columns (no name, ascending, case-sensitive, maximum
  // length 0); shrinking frees the columns beyond `count`.
  void SetColumnCount(int32_t count);
  // Three parallel lists: column i gets name i, descending when direction i
  // is exactly "DESC", case-insensitive when case i is exactly "NO_CASE", and
  // maximum length 20. Lists of different lengths raise 10278 (directions)
  // or 10279 (cases) "Error - different list lengths. L1 = %d, L2 = %d".
  void SetColumns(const std::vector<std::string>& names,
                  const std::vector<std::string>& directions,
                  const std::vector<std::string>& cases);

  void Assign(const TKSTIndexDef& source);
  void SaveToStream(platform::TStream& stream) const override;
  void LoadFromStream(platform::TStream& stream) override;

  uint8_t IndexKind = 0;
  uint8_t IsUnique = 0;
  uint8_t IsPrimary = 0;
  int32_t RootPage = -1;       // root page of the index's B-tree
  uint8_t IsTemporary = 0;     // 255 for a session's private index; never stored
  int32_t OwnerSession = -1;   // the session that owns a temporary index
  int32_t ChangeStamp = 0;     // the table's change counter when it was built
  int32_t AuxIndexInteger = 0;  // copied, never stored

 private:
  std::vector<std::unique_ptr<TKSTIndexColumn>> columns_;
};

class TKSTIndexDefs : public TKSTMetaObjectDefsOf<TKSTIndexDef> {
 public:
  TKSTIndexDef* InternalAddCreated() override;
  TKSTIndexDef* AddIndexDef() { return InternalAddCreated(); }
  TKSTIndexDef* FindIndexDef(std::string_view name) const { return FindByName(name); }

  // Clear, then a copy of each source index; 10424 on a repeated name.
  void Assign(const TKSTIndexDefs& source) { AssignFrom<TKSTIndexDef>(source); }

  // The ObjectID of the first index (in list order) whose leading columns
  // are the fields `names` in order, or -1. Direction entry "ASC" wants an
  // ascending column and "DESC" a descending one; case entry "CASE" wants a
  // case-sensitive column for a text field and "NO_CASE" a case-insensitive
  // one for any field; any other entry accepts either. A temporary index
  // counts only for its own session. A null list raises 10389 (names), 10390
  // (directions) or 10391 (cases) "Nil pointer occured"; lists of different
  // lengths raise 10276 (directions) or 10277 (cases).
  int32_t FindIndexForFields(const std::vector<std::string>* names,
                             const std::vector<std::string>* directions,
                             const TKSTFieldDefs& field_defs, int32_t session,
                             const std::vector<std::string>* cases) const;
  bool HasIndexForFields(const std::vector<std::string>* names,
                         const std::vector<std::string>* directions,
                         const TKSTFieldDefs& field_defs, int32_t session,
                         const std::vector<std::string>* cases) const {
    return FindIndexForFields(names, directions, field_defs, session, cases) != -1;
  }

  void SaveToStream(platform::TStream& stream) const override;
  void LoadFromStream(platform::TStream& stream) override;

 protected:
  const char* ClassName() const override { return "TKSTIndexDefs"; }
};

}  // namespace kst
