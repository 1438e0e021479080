/*
 * Moves field and index definitions between the platform's dataset form and the engine's engine
 * and advanced forms. Field converters copy name, type and size per definition, converting types
 * with TFieldTypeToFieldKind and FieldKindToTFieldType, and derive the platform's required flag
 * through PlatformRequired so autoinc columns stay optional. Index converters either copy the
 * advanced strings as they are or, towards the engine, go through BuildKSTIndexDef, which splits
 * the name lists with SplitFieldNames, checks each name against the platform fields and fills one
 * engine column per name.
 */
#include "engine/access/PlatformDefConverters.h"

#include <vector>

#include "engine/access/AccessErrors.h"
#include "engine/core/DataTypes.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Conversions.h"

namespace kst {

namespace {

// The indexed length of a column when none is given.
constexpr int32_t kDefaultMaxIndexedLength = 20;

// Compared with the locale's case-insensitive text compare, so "id" in DescFields matches a column
// named "ID".
bool ListContains(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& item : list) {
    if (platform::AnsiSameText(item, name)) return true;
  }
  return false;
}

// The platform's required flag: an autoinc column is filled by the engine,
// so a dataset must never insist on a value for it.
bool PlatformRequired(bool not_null, uint8_t field_kind) {
  return not_null && !IsAutoincFieldKind(field_kind);
}

}  // namespace

// Only name, type and size reach the engine fields here: no required flag, default or constraint.
void ConvertFieldDefsToKSTFieldDefs(const platform::TFieldDefs& from, TKSTFieldDefs& to) {
  to.Clear();
  for (int i = 0; i < from.Count(); ++i) {
    const platform::TFieldDef& f = from[i];
    TKSTFieldDef* def = to.AddFieldDef();
    def->SetName(f.Name());
    const FieldKind kind = TFieldTypeToFieldKind(f.DataType());
    // A platform GUID field gets the engine's fixed GUID size whatever f.Size() says.
    def->SetDataType(kind, EngineDeclaredSize(kind, f.Size()));
  }
}

void ConvertFieldDefsToAdvFieldDefs(const platform::TFieldDefs& from, TKSTAdvFieldDefs& to) {
  to.Clear();
  for (int i = 0; i < from.Count(); ++i) {
    const platform::TFieldDef& f = from[i];
    TKSTAdvFieldDef& adv = to.Add();
    adv.Name = f.Name();
    adv.DataType = TFieldTypeToFieldKind(f.DataType());
    // The size is copied raw; the engine's GUID size is applied only when these records are
    // converted onward to engine fields.
    adv.Size = f.Size();
    // Required is taken as it stands, even for an autoinc type; the autoinc exception applies only
    // on the way back to the platform.
    adv.Required = f.Required() ? 1 : 0;
  }
}

void ConvertAdvFieldDefsToFieldDefs(const TKSTAdvFieldDefs& from, platform::TFieldDefs& to) {
  to.Clear();
  for (int32_t i = 0; i < from.Count(); ++i) {
    const TKSTAdvFieldDef& adv = from.Items(i);
    platform::TFieldDef& f = to.AddFieldDef();
    f.SetName(adv.Name);
    f.SetDataType(FieldKindToTFieldType(adv.DataType));
    f.SetSize(adv.Size);
    f.SetRequired(PlatformRequired(adv.Required != 0, adv.DataType));
  }
}

void ConvertKSTFieldDefsToFieldDefs(const TKSTFieldDefs& fields, const TKSTConstraintDefs& constraints,
                                    platform::TFieldDefs& to) {
  to.Clear();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TKSTFieldDef& def = *fields.GetFieldDef(i);
    const platform::TFieldType type = FieldKindToTFieldType(def.AdvancedType);
    // GUID and unsized kinds report size 0, so the engine's fixed GUID size and any stored size of
    // a fixed-width kind stay hidden from the dataset.
    const int32_t size =
        type != platform::ftGuid && IsSizedFieldKind(def.AdvancedType) ? def.DeclaredSize : 0;
    // Every field starts not required; the constraint pass below is the only place that sets the
    // flag.
    to.Add(def.Name(), type, size, false);
  }
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TKSTConstraintDef& constraint = *constraints.GetConstraintDef(i);
    if (constraint.ConstraintType() != ctNotNull) continue;
    // Looked up by ObjectID among the visible fields; a constraint on a column outside the
    // projection is skipped.
    const int32_t position = fields.IndexOfID(constraint.ConstraintTarget().ObjectID);
    if (position < 0) continue;
    const TKSTFieldDef& def = *fields.GetFieldDef(position);
    // Looked up again by name in the destination; a miss simply leaves the field optional.
    const int found = to.IndexOf(def.Name());
    if (found >= 0 && PlatformRequired(true, def.AdvancedType)) to[found].SetRequired(true);
  }
}

void ConvertAdvIndexDefsToIndexDefs(const TKSTAdvIndexDefs& from, platform::TIndexDefs& to) {
  to.Clear();
  for (int32_t i = 0; i < from.Count(); ++i) {
    const TKSTAdvIndexDef& adv = from.Items(i);
    platform::TIndexDef& index = to.AddIndexDef();
    index.SetName(adv.Name);
    index.SetFields(adv.Fields);
    index.SetDescFields(adv.DescFields);
    index.SetCaseInsFields(adv.CaseInsFields);
    // Options are copied whole, so ixDescending and ixCaseInsensitive survive alongside the
    // per-field lists.
    index.SetOptions(adv.Options);
  }
}

void ConvertIndexDefsToAdvIndexDefs(const platform::TIndexDefs& from, TKSTAdvIndexDefs& to) {
  to.Clear();
  for (int i = 0; i < from.Count(); ++i) {
    const platform::TIndexDef& index = from[i];
    TKSTAdvIndexDef& adv = to.Add();
    adv.Name = index.Name();
    adv.Fields = index.Fields();
    adv.DescFields = index.DescFields();
    adv.CaseInsFields = index.CaseInsFields();
    // Only the five platform-visible fields are set; MaxIndexedLengths and Temporary are left as
    // Add() made them.
    adv.Options = index.Options();
  }
}

void ConvertAdvIndexDefsToKSTIndexDefs(const TKSTAdvIndexDefs& from,
                                       const platform::TFieldDefs& field_defs, TKSTIndexDefs& to) {
  to.Clear();
  for (int32_t i = 0; i < from.Count(); ++i) {
    // AddIndexDef runs before the build, so an index that fails still leaves its partly filled
    // entry in `to`.
    ConvertAdvIndexDefToKSTIndexDef(from.Items(i), field_defs, *to.AddIndexDef());
  }
}

void ConvertAdvIndexDefToKSTIndexDef(const TKSTAdvIndexDef& from,
                                     const platform::TFieldDefs& field_defs, TKSTIndexDef& to) {
  BuildKSTIndexDef(to, from.Name, from.Fields, field_defs, from.MaxIndexedLengths,
                   from.CaseInsFields, from.DescFields, from.Temporary != 0, from.Options);
}

void BuildKSTIndexDef(TKSTIndexDef& def, std::string_view name, std::string_view fields,
                      const platform::TFieldDefs& field_defs, std::string_view max_lengths,
                      std::string_view case_ins_fields, std::string_view desc_fields,
                      bool temporary, uint8_t options) {
  // Both checks come before anything is written, so an empty name or field list leaves `def`
  // untouched.
  if (name.empty()) throw EKSTException(kErrInvalidIndexName, {std::string()});
  if (fields.empty()) throw EKSTException(kErrNoIndexFields, {std::string()});
  def.SetName(name);
  def.IndexKind = 0;
  // Flags use 255 for true; ConvertKSTIndexDefToAdvIndexDef tests them only for nonzero.
  def.IsUnique = (options & kIxUnique) != 0 ? 255 : 0;
  def.IsPrimary = (options & kIxPrimary) != 0 ? 255 : 0;
  def.IsTemporary = temporary ? 255 : 0;

  std::vector<std::string> f, d, c, l;
  SplitFieldNames(&f, fields);
  SplitFieldNames(&d, desc_fields);
  SplitFieldNames(&c, case_ins_fields);
  SplitFieldNames(&l, max_lengths);

  // The column count is the number of split pieces, so an empty piece from doubled separators
  // still becomes a column and must pass the lookup below.
  def.SetColumnCount(static_cast<int32_t>(f.size()));
  for (size_t i = 0; i < f.size(); ++i) {
    // Raised after SetColumnCount, so `def` keeps its name, flags and the columns filled so far.
    if (field_defs.IndexOf(f[i]) < 0) throw EKSTException(kErrAdvIndexFieldNotFound, {f[i]});
    TKSTIndexColumn& column = def.GetColumn(static_cast<int32_t>(i));
    column.SetColumnFieldName(f[i]);
    // An empty list lets the option bit apply to every column; a non-empty list overrides the bit
    // entirely, so options with ixDescending and desc_fields "B" make only column B descending.
    const bool descending = d.empty() ? (options & kIxDescending) != 0 : ListContains(d, f[i]);
    const bool case_ins = c.empty() ? (options & kIxCaseInsensitive) != 0 : ListContains(c, f[i]);
    column.Descending = descending ? 255 : 0;
    column.CaseInsensitive = case_ins ? 255 : 0;
    // Positional: entry i belongs to column i, and missing or blank entries take the default, so
    // "10;;30" over three columns yields 10, 20, 30.
    column.MaxIndexedLength =
        i < l.size() && !l[i].empty() ? platform::StrToInt(l[i]) : kDefaultMaxIndexedLength;
  }
}

bool FieldDefsContain(const platform::TFieldDefs& field_defs, std::string_view name) {
  // `name` is upper-cased once and each definition name once per iteration, then the two are
  // compared byte for byte.
  const std::string wanted = platform::AnsiUpperCase(name);
  for (int i = 0; i < field_defs.Count(); ++i) {
    if (platform::AnsiUpperCase(field_defs[i].Name()) == wanted) return true;
  }
  return false;
}

}  // namespace kst
