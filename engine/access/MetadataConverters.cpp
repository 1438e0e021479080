/*
 * Translates a table's structure between the flat advanced records and the engine's fields,
 * indexes and constraints. Towards the engine, each advanced field becomes one engine field plus
 * optional NOT NULL and CHECK constraints, and each index adds its key constraint through
 * CreateIndexConstraint. Back from the engine, fields are copied one to one, then the constraint
 * list is walked a second time and NOT NULL and CHECK are folded into the advanced record that
 * FoldTarget locates. Index columns go out as semicolon-joined name lists, which SplitFieldNames,
 * shared with the platform converters, takes apart again.
 */
#include "engine/access/MetadataConverters.h"

#include "engine/access/AccessErrors.h"
#include "engine/core/DataTypes.h"

namespace kst {

namespace {

// The advanced definition of the visible field that shows the table's field
// `target_id`, or null when the projection leaves it out. `code` is raised
// when the id is no field of the table.
//
// Visible fields are matched by the id they share with the table's field,
// not by FieldNo: FieldNo is never stored nor copied, so definitions that
// were loaded or copied rather than taken from an open cursor all carry 0
// and would send every constraint to the first field.
TKSTAdvFieldDef* FoldTarget(int32_t target_id, const TKSTFieldDefs& fields,
                            const TKSTFieldDefs& physical, TKSTAdvFieldDefs& to,
                            const TKSTError& code) {
  // The table check comes first, so an unknown id raises even though the projection lookup below
  // would only return null.
  if (physical.IndexOfID(target_id) < 0) throw EKSTException(code, {target_id});
  // The loop index doubles as the position in `to`: ConvertKSTFieldDefsToAdvFieldDefs adds exactly
  // one advanced record per visible field in the same order, so field i of `fields` is item i of
  // `to`.
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    if (fields.GetFieldDef(i)->ObjectID == target_id) return &to.Items(i);
  }
  return nullptr;
}

// An empty list gives an empty string, and the separator goes only between items, so {"A","B"}
// yields "A;B" with no trailing semicolon.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ';';
    joined += names[i];
  }
  return joined;
}

}  // namespace

void ConvertAdvFieldDefsToKSTFieldDefs(const TKSTAdvFieldDefs& from, TKSTFieldDefs& fields,
                                       const TKSTIndexDefs& indexes,
                                       TKSTConstraintDefs& constraints, bool no_constraints) {
  // Both outputs are cleared, so constraints from an earlier call never remain, even when
  // no_constraints is set.
  fields.Clear();
  constraints.Clear();
  for (int32_t i = 0; i < from.Count(); ++i) {
    const TKSTAdvFieldDef& adv = from.Items(i);
    TKSTFieldDef* def = fields.AddFieldDef();
    def->SetName(adv.Name);
    // A GUID column gets the engine's fixed size here, whatever adv.Size holds.
    def->SetDataType(adv.DataType, EngineDeclaredSize(adv.DataType, adv.Size));
    def->BlobCompressionAlgorithm = adv.BlobCompressionAlgorithm;
    def->BlobCompressionMode = adv.BlobCompressionMode;
    // A block size of zero or below falls back to the stream's default; only values of 1 and up
    // are kept.
    def->BlobBlockSize = adv.BlobBlockSize >= 1 ? adv.BlobBlockSize : TKSTStream::kDefaultBlockSize;
    def->AutoincIncrement = adv.AutoincIncrement;
    def->AutoincInitialValue = adv.AutoincInitialValue;
    def->AutoincMinValue = adv.AutoincMinValue;
    def->AutoincMaxValue = adv.AutoincMaxValue;
    // The engine stores the cycled flag as 255 for true; any nonzero advanced value maps to it.
    def->AutoincCycled = adv.AutoincCycled != 0 ? 255 : 0;
    def->DefaultValue.Assign(adv.DefaultValue, true);
    // Skipping here still leaves each field complete; only its NOT NULL and CHECK constraints are
    // left out, and the index constraints below are still created.
    if (no_constraints) continue;
    if (adv.Required != 0) {
      constraints.AddNotNull()->SetConstraintTarget(def->Name(), 0);
    }
    // One CHECK carries both bounds, so a field with only a minimum gets a CHECK whose MaxValue is
    // null.
    if (!adv.MinValue.IsNull() || !adv.MaxValue.IsNull()) {
      TKSTConstraintDefCheck* check = constraints.AddCheck();
      check->SetConstraintTarget(def->Name(), 0);
      check->MinValue.Assign(adv.MinValue, true);
      check->MaxValue.Assign(adv.MaxValue, true);
    }
  }
  // Runs even with no_constraints set, so primary and unique keys always reach the engine.
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    CreateIndexConstraint(*indexes.GetItem(i), constraints);
  }
}

void ConvertKSTFieldDefsToAdvFieldDefs(const TKSTFieldDefs& fields, const TKSTFieldDefs& physical,
                                       const TKSTConstraintDefs& constraints,
                                       TKSTAdvFieldDefs& to) {
  to.Clear();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TKSTFieldDef& def = *fields.GetFieldDef(i);
    TKSTAdvFieldDef& adv = to.Add();
    adv.Name = def.Name();
    adv.ObjectID = def.ObjectID;
    adv.DataType = def.AdvancedType;
    // GUID size is dropped to 0 on the way out; EngineDeclaredSize restores kGuidFieldSize when
    // the record is converted back.
    adv.Size = def.AdvancedType == fkGuid ? 0 : def.DeclaredSize;
    adv.AutoincIncrement = def.AutoincIncrement;
    adv.AutoincInitialValue = def.AutoincInitialValue;
    adv.AutoincMinValue = def.AutoincMinValue;
    adv.AutoincMaxValue = def.AutoincMaxValue;
    // Normalised to 1, so the advanced form carries 0 or 1 rather than the engine's 255.
    adv.AutoincCycled = def.AutoincCycled != 0 ? 1 : 0;
    // Any algorithm number outside 1 to 3 becomes 0 in the advanced record.
    adv.BlobCompressionAlgorithm = NormalizeCompressionAlgorithm(def.BlobCompressionAlgorithm);
    adv.BlobCompressionMode = def.BlobCompressionMode;
    adv.BlobBlockSize = def.BlobBlockSize;
    adv.DefaultValue.Assign(def.DefaultValue, true);
  }
  // Second pass: every advanced record exists by now and no more are added, so FoldTarget can hand
  // back a reference into `to` by position.
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TKSTConstraintDef& constraint = *constraints.GetConstraintDef(i);
    const int32_t target = constraint.ConstraintTarget().ObjectID;
    switch (constraint.ConstraintType()) {
      case ctPrimary:
      case ctUnique:
        break;  // the indexes carry them
      case ctNotNull:
        if (TKSTAdvFieldDef* adv =
                FoldTarget(target, fields, physical, to, kErrNotNullFieldNotFound)) {
          // A second NOT NULL on the same field just sets the flag again.
          adv->Required = 1;
        }
        break;
      case ctCheck:
        if (TKSTAdvFieldDef* adv = FoldTarget(target, fields, physical, to, kErrCheckFieldNotFound)) {
          const auto& check = static_cast<const TKSTConstraintDefCheck&>(constraint);
          // A later CHECK on the same field overwrites the bounds of an earlier one rather than
          // merging them.
          adv->MinValue.Assign(check.MinValue, true);
          adv->MaxValue.Assign(check.MaxValue, true);
        }
        break;
      default:
        throw EKSTException(kErrConstraintTypeNotImplemented);
    }
  }
}

void ConvertKSTIndexDefsToAdvIndexDefs(const TKSTIndexDefs& from, TKSTAdvIndexDefs& to) {
  to.Clear();
  for (int32_t i = 0; i < from.GetCount(); ++i) {
    ConvertKSTIndexDefToAdvIndexDef(*from.GetItem(i), to.Add());
  }
}

void ConvertKSTIndexDefToAdvIndexDef(const TKSTIndexDef& from, TKSTAdvIndexDef& to) {
  // Four parallel lists: every column adds to fields and lengths, only flagged columns to desc and
  // case_ins, so DescFields and CaseInsFields name subsets of Fields.
  std::vector<std::string> fields, desc, case_ins, lengths;
  for (int32_t i = 0; i < from.GetColumnCount(); ++i) {
    const TKSTIndexColumn& column = from.GetColumn(i);
    fields.push_back(column.ColumnFieldName());
    if (column.Descending != 0) desc.push_back(column.ColumnFieldName());
    if (column.CaseInsensitive != 0) case_ins.push_back(column.ColumnFieldName());
    // Lengths are kept by position, one per column including zeros, so BuildKSTIndexDef can pair
    // entry i with column i.
    lengths.push_back(std::to_string(column.MaxIndexedLength));
  }
  to.Fields = JoinNames(fields);
  to.DescFields = JoinNames(desc);
  to.CaseInsFields = JoinNames(case_ins);
  to.MaxIndexedLengths = JoinNames(lengths);
  // Descending and case-insensitive columns are carried by the per-column lists instead of the
  // option bits.
  to.Options = static_cast<uint8_t>((from.IsUnique != 0 ? kIxUnique : 0) |
                                    (from.IsPrimary != 0 ? kIxPrimary : 0));
  to.Name = from.Name();
  to.Temporary = from.IsTemporary != 0 ? 1 : 0;
}

void SplitFieldNames(std::vector<std::string>* list, std::string_view text) {
  if (list == nullptr) return;
  list->clear();
  // Any byte at or below a space counts as blank, so tabs and line breaks are trimmed as well as
  // spaces.
  const auto trim = [](std::string_view piece) {
    while (!piece.empty() && static_cast<uint8_t>(piece.front()) <= ' ') piece.remove_prefix(1);
    while (!piece.empty() && static_cast<uint8_t>(piece.back()) <= ' ') piece.remove_suffix(1);
    return std::string(piece);
  };
  size_t start = 0;
  // An empty text adds nothing; a leading separator does add an empty piece: ";A" finds the
  // separator at 0, pushes "" and then "A" from start 1.
  while (start < text.size()) {
    const size_t end = text.find_first_of(";,", start);
    if (end == std::string_view::npos) {
      list->push_back(trim(text.substr(start)));
      break;
    }
    list->push_back(trim(text.substr(start, end - start)));
    start = end + 1;
  }
}

uint8_t NormalizeCompressionAlgorithm(uint8_t algorithm) {
  return algorithm >= 1 && algorithm <= 3 ? algorithm : 0;
}

}  // namespace kst
