// Converters between the platform's field and index definitions and the
// engine's two forms (see MetadataConverters.h for the engine side and the
// conventions all converters keep). Every converter clears its destination
// first; on a failure the destination keeps what was converted before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/access/AdvancedDefs.h"
#include "engine/access/MetadataConverters.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"

namespace kst {

// Platform fields to engine fields: name and type (a platform type without a
// field kind raises 30289).
void ConvertFieldDefsToKSTFieldDefs(const platform::TFieldDefs& from, TKSTFieldDefs& to);
// Platform fields to advanced fields: name, type, size and required.
void ConvertFieldDefsToAdvFieldDefs(const platform::TFieldDefs& from, TKSTAdvFieldDefs& to);
// Advanced fields to platform fields: name, type, size and required (never
// for an autoinc column).
void ConvertAdvFieldDefsToFieldDefs(const TKSTAdvFieldDefs& from, platform::TFieldDefs& to);
// The cursor's visible engine fields to platform fields; a NOT NULL
// constraint makes its field required unless the field is an autoinc column.
// Sizes are kept for the sized kinds only, and never for a GUID.
void ConvertKSTFieldDefsToFieldDefs(const TKSTFieldDefs& fields, const TKSTConstraintDefs& constraints,
                                    platform::TFieldDefs& to);

// Advanced indexes to platform indexes: name, the three field lists and the
// options (indexed lengths and the temporary flag have no platform form).
void ConvertAdvIndexDefsToIndexDefs(const TKSTAdvIndexDefs& from, platform::TIndexDefs& to);
// Platform indexes to advanced indexes: the same five fields.
void ConvertIndexDefsToAdvIndexDefs(const platform::TIndexDefs& from, TKSTAdvIndexDefs& to);
// Advanced indexes to engine indexes, each through BuildKSTIndexDef; the
// index fields must be among `field_defs`.
void ConvertAdvIndexDefsToKSTIndexDefs(const TKSTAdvIndexDefs& from,
                                       const platform::TFieldDefs& field_defs, TKSTIndexDefs& to);
void ConvertAdvIndexDefToKSTIndexDef(const TKSTAdvIndexDef& from,
                                     const platform::TFieldDefs& field_defs, TKSTIndexDef& to);

// Sets `def` from names: name (an empty one raises 20048), flags from
// `options` and `temporary`, and one column per name of `fields` (none raises
// 20049; a name not among `field_defs` raises 20050). A column is descending
// when `desc_fields` names it, or when `desc_fields` is empty and the options
// hold ixDescending; case-insensitive likewise; its indexed length is its
// entry of `max_lengths` (a non-number raises the platform's conversion
// error), or 20 without one.
void BuildKSTIndexDef(TKSTIndexDef& def, std::string_view name, std::string_view fields,
                      const platform::TFieldDefs& field_defs, std::string_view max_lengths,
                      std::string_view case_ins_fields, std::string_view desc_fields,
                      bool temporary, uint8_t options);

// True when a definition of `field_defs` is named `name`, both upper-cased
// with the locale's mapping.
bool FieldDefsContain(const platform::TFieldDefs& field_defs, std::string_view name);

}  // namespace kst
