// `TKSTBaseConstraintManager`: a table's constraint definitions and the check
// of a record against them before it is stored.
//
// PRIMARY KEY and UNIQUE are checked for duplicates in their index (the
// table's IsDuplicateKey); a primary key whose columns are all null is
// refused. NOT NULL refuses a null field. CHECK holds a minimum and a
// maximum, each of which may be null, and compares the field's value with
// them (the value comparison, no expression); a null field passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/RecordID.h"
#include "engine/storage/pager/SessionID.h"
#include "engine/storage/schema/ConstraintDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "platform/rtl/Stream.h"

namespace kst {

class TKSTTableData;

// For a primary index (tested first) a PRIMARY KEY, for a unique one a
// UNIQUE constraint appended to `definitions`, named "C_PK" or "C_Unique"
// followed by "$" and each column's field name, its target the index; null
// (nothing added) for any other index.
TKSTConstraintDefUnique* CreateIndexConstraint(const TKSTIndexDef& index, TKSTConstraintDefs& definitions);

class TKSTBaseConstraintManager {
 public:
  explicit TKSTBaseConstraintManager(TKSTTableData* table) : table_(table) {}
  TKSTBaseConstraintManager(const TKSTBaseConstraintManager&) = delete;
  TKSTBaseConstraintManager& operator=(const TKSTBaseConstraintManager&) = delete;

  void LoadConstraintDefs(platform::TStream& stream) { constraint_defs_.LoadFromStream(stream); }
  void SaveConstraintDefs(platform::TStream& stream) const { constraint_defs_.SaveToStream(stream); }

  // The whole stored bytes of BLOB or memo field `field_no` of the record
  // being checked (its pending value included).
  using BlobReader = std::function<std::string(int32_t field_no)>;

  // Visits the definitions in order; the first violation raises its error
  // (or answers false when `raise` is clear). A record holds only a BLOB's
  // place, so a CHECK on a BLOB or memo field compares the value
  // `read_blob` gives (a memo as its text); without a reader such a CHECK
  // is left to the caller.
  bool CheckConstraints(TKSTSessionID session, const uint8_t* record, bool raise,
                        const TKSTRecordID& record_id, bool is_insert, const uint8_t* old_record,
                        const BlobReader& read_blob = nullptr);
  // Fills the object ids behind the definition's names.
  void ResolveConstraint(TKSTConstraintDef& definition);
  void ResolveConstraints();
  // Names the unnamed NOT NULL and CHECK definitions.
  void NameConstraints();
  // The definitions a restructure's new table was made with before it took
  // the place of `table` (see RestructureBuildName) become `table`'s: their
  // table reference names the table, and a name generated from the build's
  // name is generated again from the table's. A file written before the
  // built table's constraints got their table's name at creation holds
  // such definitions; any other definition is left as it is (a renamed
  // table keeps its constraints' names).
  void AdoptBuildConstraints(std::string_view table);
  // For a primary or unique index: its constraint, with a new object id.
  void AddIndexConstraint(const TKSTIndexDef& definition);
  // For an index made over records already there: raises the duplicate-key
  // error of the index's primary or unique constraint when the index holds
  // a key twice, as the key's second insert would have raised it.
  void CheckIndexConstraint(TKSTSessionID session, int32_t index_id);
  void DeleteIndexConstraint(int32_t index_id);

  TKSTConstraintDefs& ConstraintDefs() { return constraint_defs_; }
  const TKSTConstraintDefs& ConstraintDefs() const { return constraint_defs_; }

 private:
  // `base`, or `base` and digits when a definition has that name.
  std::string UniqueName(const std::string& base) const;

  TKSTTableData* table_;
  TKSTConstraintDefs constraint_defs_;
};

}  // namespace kst
