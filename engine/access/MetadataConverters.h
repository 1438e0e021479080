// Converters between the three forms of a table's structure (see
// AdvancedDefs.h): the platform's field and index definitions, the engine's
// schema definitions (the storage layer's fields, indexes and
// constraints) and the advanced definitions. This header holds the
// converters between the engine's and the advanced form and the helpers they
// share; PlatformDefConverters.h those that involve the platform's form.
//
// Every converter clears its destination first. On a failure the
// destination keeps what was converted before it.
//
// Towards the engine, NOT NULL, CHECK, PRIMARY KEY and UNIQUE become
// constraint definitions; back from it, the constraints are folded into the
// flat field records again. PRIMARY KEY and UNIQUE stay with the indexes.
//
// Conventions the engine keeps that the other forms do not:
//  - A GUID column has a fixed size of 38 characters (its braced text). The
//    advanced and platform forms carry size 0 for it; the engine form always
//    gets 38, so a column that travels out and back can still hold a GUID.
//  - An autoinc column gets its value from the engine, so its platform
//    definition is never required, whatever NOT NULL constraint it carries;
//    otherwise an insert that leaves the key to the engine would be refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/AdvancedDefs.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/schema/ConstraintDefs.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "engine/storage/table/ConstraintManager.h"  // CreateIndexConstraint

namespace kst {

// The declared size the engine gives every GUID column.
inline constexpr int32_t kGuidFieldSize = 38;
// The engine's declared size for a column of `field_kind` given `size`.
inline int32_t EngineDeclaredSize(uint8_t field_kind, int32_t size) {
  return field_kind == fkGuid ? kGuidFieldSize : size;
}

// Advanced fields to engine fields and constraints: per field its type,
// BLOB and autoinc settings and default; unless `no_constraints`, a NOT NULL
// constraint for a required field and a CHECK constraint for a field with a
// bound, in field order (NOT NULL before CHECK); then, whatever the flag, a
// PRIMARY KEY or UNIQUE constraint per primary or unique index of `indexes`,
// in index order. NOT NULL and CHECK constraints get no name and target id 0;
// the constraint manager resolves them when the table is created.
void ConvertAdvFieldDefsToKSTFieldDefs(const TKSTAdvFieldDefs& from, TKSTFieldDefs& fields,
                                       const TKSTIndexDefs& indexes,
                                       TKSTConstraintDefs& constraints, bool no_constraints);

// Engine fields to advanced fields. `fields` are the cursor's visible fields
// (a projection of `physical`, every field of the table); NOT NULL and CHECK
// constraints of `constraints` are folded into the visible field they target
// (a field outside the projection is skipped). A constraint whose target is
// no field of the table raises 30032 (NOT NULL) or 30031 (CHECK); a type other
// than PRIMARY KEY, UNIQUE, NOT NULL and CHECK raises 30039.
void ConvertKSTFieldDefsToAdvFieldDefs(const TKSTFieldDefs& fields, const TKSTFieldDefs& physical,
                                       const TKSTConstraintDefs& constraints,
                                       TKSTAdvFieldDefs& to);

// Engine indexes (temporary ones included) to advanced indexes.
void ConvertKSTIndexDefsToAdvIndexDefs(const TKSTIndexDefs& from, TKSTAdvIndexDefs& to);
// One engine index: its columns joined by ";" into Fields, DescFields,
// CaseInsFields and MaxIndexedLengths; Options only ixUnique and ixPrimary.
void ConvertKSTIndexDefToAdvIndexDef(const TKSTIndexDef& from, TKSTAdvIndexDef& to);

// Fills `list` with the pieces of `text` between ";" or "," separators,
// blanks trimmed; a separator at the very end adds no empty piece, two in a
// row give an empty one. A null list does nothing.
void SplitFieldNames(std::vector<std::string>* list, std::string_view text);

// The algorithm itself for 1, 2 and 3 (zlib, bzip2, PPMd), else 0.
uint8_t NormalizeCompressionAlgorithm(uint8_t algorithm);

}  // namespace kst
