// Converters between the platform's definitions and the engine's two forms:
// types through the type table (first matching row), sizes, required flags,
// and indexes built from names, with every error and its text.
#include "engine/access/PlatformDefConverters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "platform/rtl/Exception.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;

// The first row of the type table that satisfies `match`.
template <class Match>
const TSQLFieldType& FirstRow(Match match) {
  for (const TSQLFieldType& row : SQLFieldTypes) {
    if (match(row)) return row;
  }
  throw std::logic_error("no row");
}

TEST(PlatformFieldRoundTrip, EveryTypeOfTheTableTakesTheFirstMatchingRow) {
  for (const TSQLFieldType& row : SQLFieldTypes) {
    const platform::TFieldType type = row.DataType;
    // The expected kind is that of the first row with this platform type, and the expected type on
    // the way back is that of the first row with that kind, so a platform type that shares a kind
    // with an earlier row comes back as the earlier row's type.
    const FieldKind kind = FirstRow([&](const TSQLFieldType& r) { return r.DataType == type; }).Kind;
    const platform::TFieldType back =
        FirstRow([&](const TSQLFieldType& r) { return r.Kind == kind; }).DataType;
    // Only sized kinds get a width, 12 here; every other kind gets 0, and each converter must pass
    // that value through unchanged.
    const int32_t size = IsSizedFieldKind(kind) ? 12 : 0;

    platform::TFieldDefs defs;
    // The field is added as required, so the advanced form must hold Required as 1 for every row
    // of the table.
    defs.Add("F", type, size, true);
    TKSTAdvFieldDefs adv;
    ConvertFieldDefsToAdvFieldDefs(defs, adv);
    ASSERT_EQ(adv.Count(), 1);
    EXPECT_EQ(adv.Items(0).DataType, kind) << row.Name;
    EXPECT_EQ(adv.Items(0).Size, size) << row.Name;
    EXPECT_EQ(adv.Items(0).Required, 1) << row.Name;

    platform::TFieldDefs out;
    ConvertAdvFieldDefsToFieldDefs(adv, out);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out[0].Name(), "F");
    EXPECT_EQ(out[0].DataType(), back) << row.Name;
    EXPECT_EQ(out[0].Size(), size) << row.Name;
    // Required survives the round trip except for autoinc kinds, which come back not required even
    // though the advanced form held 1.
    EXPECT_EQ(out[0].Required(), !IsAutoincFieldKind(kind)) << row.Name;

    TKSTFieldDefs engine;
    ConvertFieldDefsToKSTFieldDefs(defs, engine);
    EXPECT_EQ(engine.GetFieldDef(0)->AdvancedType, kind) << row.Name;
    // The engine form declares a GUID field 38 wide whatever size came in; every other kind keeps
    // the platform size.
    EXPECT_EQ(engine.GetFieldDef(0)->DeclaredSize, kind == fkGuid ? 38 : size) << row.Name;

    platform::TFieldDefs from_engine;
    // With no constraints nothing can be marked required, so only the type and size are checked
    // here.
    ConvertKSTFieldDefsToFieldDefs(engine, TKSTConstraintDefs(), from_engine);
    EXPECT_EQ(from_engine[0].DataType(), back) << row.Name;
    EXPECT_EQ(from_engine[0].Size(), IsSizedFieldKind(kind) ? size : 0) << row.Name;
  }
}

TEST(PlatformFieldRoundTrip, ATypeWithoutAFieldKindFails) {
  platform::TFieldDefs defs;
  defs.Add("X", platform::ftADT);
  TKSTAdvFieldDefs adv;
  // The platform type has no row in the table, so the conversion fails with 30289 and the message
  // names the type by its numeric value.
  EXPECT_EQ(MessageOf([&] { ConvertFieldDefsToAdvFieldDefs(defs, adv); }, 30289),
            "Unknown DataType: '26' - Native error: 30289");
  TKSTFieldDefs engine;
  // The engine-form converter fails on the same type with the same code.
  EXPECT_EQ(CodeOf([&] { ConvertFieldDefsToKSTFieldDefs(defs, engine); }), 30289);
}

TEST(EngineToPlatformFields, NotNullMakesRequiredExceptForAutoincColumns) {
  TKSTFieldDefs fields;
  // Each row holds a column's engine kind and size, then the platform type, size and Required it
  // must come back as. AIL comes back as a plain large integer, and G comes back with size 0
  // although it is declared 38.
  struct Column {
    const char* name;
    FieldKind kind;
    int32_t size;
    platform::TFieldType type;
    int32_t platform_size;
    bool required;
  } columns[] = {
      {"AI", fkAutoInc, 0, platform::ftAutoInc, 0, false},
      {"AIL", fkAutoIncLargeInt, 0, platform::ftLargeint, 0, false},  // filled by the engine
      {"I", fkInteger, 0, platform::ftInteger, 0, true},
      {"G", fkGuid, 38, platform::ftGuid, 0, true},
      {"S", fkString, 30, platform::ftString, 30, false},
  };
  TKSTConstraintDefs constraints;
  int32_t id = 100;
  for (const Column& c : columns) {
    TKSTFieldDef* def = fields.AddFieldDef();
    def->SetName(c.name);
    def->SetDataType(c.kind, c.size);
    // Constraints are matched to fields by ObjectID, which runs 101 to 105 in column order.
    def->ObjectID = ++id;
    // Every column but S gets a NOT NULL aimed at its name and id. S therefore comes back not
    // required for lack of one, while AI and AIL come back not required in spite of theirs.
    if (c.kind != fkString) constraints.AddNotNull()->SetConstraintTarget(c.name, id);
  }
  // This constraint's id matches no field, so the output must still hold exactly the five columns
  // with the flags above.
  constraints.AddNotNull()->SetConstraintTarget("elsewhere", 999);  // not visible: ignored

  platform::TFieldDefs out;
  ConvertKSTFieldDefsToFieldDefs(fields, constraints, out);
  ASSERT_EQ(out.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i].Name(), columns[i].name);
    EXPECT_EQ(out[i].DataType(), columns[i].type) << columns[i].name;
    EXPECT_EQ(out[i].Size(), columns[i].platform_size) << columns[i].name;
    EXPECT_EQ(out[i].Required(), columns[i].required) << columns[i].name;
  }
}

TEST(AdvToPlatformFields, AnAutoincColumnIsNeverRequired) {
  TKSTAdvFieldDefs adv;
  TKSTAdvFieldDef& id = adv.Add();
  id.Name = "ID";
  id.DataType = fkAutoIncLargeInt;
  // Both fields are marked required, and only the autoinc one loses the flag in conversion.
  id.Required = 1;
  TKSTAdvFieldDef& pont = adv.Add();
  pont.Name = "Pont";
  pont.DataType = fkInteger;
  pont.Required = 1;
  platform::TFieldDefs out;
  ConvertAdvFieldDefsToFieldDefs(adv, out);
  EXPECT_FALSE(out[0].Required());
  EXPECT_TRUE(out[1].Required());
}

// The platform fields A STRING(10) and B INTEGER.
void AddAB(platform::TFieldDefs& defs) {
  defs.Add("A", platform::ftString, 10);
  defs.Add("B", platform::ftInteger);
}

// Flags are held as ints so that a whole index compares in one EXPECT_EQ per flag.
struct Columns {
  std::vector<std::string> names;
  std::vector<int> desc, case_ins, lengths;
};

Columns ColumnsOf(const TKSTIndexDef& def) {
  Columns out;
  for (int32_t i = 0; i < def.GetColumnCount(); ++i) {
    const TKSTIndexColumn& c = def.GetColumn(i);
    out.names.push_back(c.ColumnFieldName());
    out.desc.push_back(c.Descending);
    out.case_ins.push_back(c.CaseInsensitive);
    out.lengths.push_back(c.MaxIndexedLength);
  }
  return out;
}

TEST(BuildIndexDef, ColumnsFromNameLists) {
  platform::TFieldDefs fields;
  AddAB(fields);
  // Field lists may be split by ',' or ';' and match names ignoring case ("a" finds A). Flags come
  // back as 255 or 0. kIxDescending with an empty desc list makes every column descending, but a
  // non-empty list ("b") marks only the columns it names. kIxCaseInsensitive behaves the same way
  // with its list. An empty length entry gives 20: "10" yields {10, 20} and ";7" yields {20, 7}.
  struct Case {
    const char* fields;
    const char* desc;
    const char* case_ins;
    const char* lengths;
    uint8_t options;
    std::vector<int> desc_flags, case_flags, lengths_out;
  } cases[] = {
      {"A, B", "", "", "", kIxDescending, {255, 255}, {0, 0}, {20, 20}},
      {"A, B", "b", "", "", kIxDescending, {0, 255}, {0, 0}, {20, 20}},
      {"A;B", "", "", "10", 0, {0, 0}, {0, 0}, {10, 20}},
      {"a;B", "", "A", ";7", kIxCaseInsensitive, {0, 0}, {255, 0}, {20, 7}},
      {"A;B", "", "", "", kIxCaseInsensitive, {0, 0}, {255, 255}, {20, 20}},
  };
  for (const Case& c : cases) {
    TKSTIndexDefs defs;
    TKSTIndexDef& def = *defs.AddIndexDef();
    BuildKSTIndexDef(def, "ByAB", c.fields, fields, c.lengths, c.case_ins, c.desc, false, c.options);
    const Columns got = ColumnsOf(def);
    EXPECT_EQ(got.desc, c.desc_flags) << c.fields << "|" << c.desc;
    EXPECT_EQ(got.case_ins, c.case_flags) << c.fields << "|" << c.case_ins;
    EXPECT_EQ(got.lengths, c.lengths_out) << c.lengths;
    EXPECT_EQ(got.names.size(), 2u);
  }
}

TEST(BuildIndexDef, NameFlagsAndEveryError) {
  platform::TFieldDefs fields;
  AddAB(fields);
  TKSTIndexDefs defs;
  TKSTIndexDef& def = *defs.AddIndexDef();
  // A non-zero kind is set beforehand to show that the builder resets it to 0.
  def.IndexKind = 3;
  // The 300-character name is cut to 255 characters, the true argument makes the index temporary,
  // and each option bit sets its flag to 255.
  BuildKSTIndexDef(def, std::string(300, 'N'), "A", fields, "", "", "", true, kIxPrimary | kIxUnique);
  EXPECT_EQ(def.Name(), std::string(255, 'N'));
  EXPECT_EQ(def.IndexKind, 0);
  EXPECT_EQ(def.IsUnique, 255);
  EXPECT_EQ(def.IsPrimary, 255);
  EXPECT_EQ(def.IsTemporary, 255);
  EXPECT_EQ(ColumnsOf(def).names, (std::vector<std::string>{"A"}));

  // Each error has its own code: 20048 for an empty name, 20049 for an empty field list, and 20050
  // for a field that is not found, named in the message.
  EXPECT_EQ(MessageOf([&] { BuildKSTIndexDef(def, "", "", fields, "", "", "", false, 0); }, 20048),
            "Invalid index name '' - Native error: 20048");
  EXPECT_EQ(MessageOf([&] { BuildKSTIndexDef(def, "X", "", fields, "", "", "", false, 0); }, 20049),
            "Cannot find index field '' - Native error: 20049");
  EXPECT_EQ(MessageOf([&] { BuildKSTIndexDef(def, "X", "A;C", fields, "", "", "", false, 0); }, 20050),
            "Cannot find index field 'C' - Native error: 20050");
  // A length that is not a number raises the platform's conversion error rather than an engine
  // code.
  EXPECT_THROW(BuildKSTIndexDef(def, "X", "A", fields, "ten", "", "", false, 0),
               platform::EConvertError);
}

TEST(IndexConverters, AdvancedToPlatformAndBack) {
  TKSTAdvIndexDefs adv;
  TKSTAdvIndexDef& a = adv.Add();
  a.Name = "ByName";
  a.Fields = "A;B";
  a.DescFields = "B";
  a.CaseInsFields = "A";
  a.Options = kIxUnique | kIxCaseInsensitive;
  a.MaxIndexedLengths = "9;9";
  a.Temporary = 1;
  platform::TIndexDefs indexes;
  // Going to the platform form carries the name, the field lists and the options.
  ConvertAdvIndexDefsToIndexDefs(adv, indexes);
  ASSERT_EQ(indexes.Count(), 1);
  EXPECT_EQ(indexes[0].Name(), "ByName");
  EXPECT_EQ(indexes[0].Fields(), "A;B");
  EXPECT_EQ(indexes[0].DescFields(), "B");
  EXPECT_EQ(indexes[0].CaseInsFields(), "A");
  EXPECT_EQ(indexes[0].Options(), kIxUnique | kIxCaseInsensitive);

  TKSTAdvIndexDefs back;
  ConvertIndexDefsToAdvIndexDefs(indexes, back);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Items(0).Name, "ByName");
  EXPECT_EQ(back.Items(0).Fields, "A;B");
  EXPECT_EQ(back.Items(0).DescFields, "B");
  EXPECT_EQ(back.Items(0).CaseInsFields, "A");
  EXPECT_EQ(back.Items(0).Options, kIxUnique | kIxCaseInsensitive);
  EXPECT_EQ(back.Items(0).MaxIndexedLengths, "");  // not carried
  // Temporary does not survive either, and comes back 0 although it was set to 1.
  EXPECT_EQ(back.Items(0).Temporary, 0);
}

TEST(IndexConverters, ADescendingOptionComesBackAsNamedColumns) {
  platform::TFieldDefs fields;
  AddAB(fields);
  TKSTAdvIndexDefs adv;
  TKSTAdvIndexDef& a = adv.Add();
  a.Name = "Desc";
  a.Fields = "A,B";
  a.Options = kIxDescending;
  adv.Add().Name = "Second";
  adv.Items(1).Fields = "B";
  adv.Items(1).Options = kIxPrimary;

  TKSTIndexDefs engine;
  // The option-only descending index becomes per-column flags in the engine form, and the second
  // index's kIxPrimary must reach IsPrimary as 255.
  ConvertAdvIndexDefsToKSTIndexDefs(adv, fields, engine);
  ASSERT_EQ(engine.GetCount(), 2);
  EXPECT_EQ(engine.GetItem(1)->IsPrimary, 255);

  TKSTAdvIndexDefs back;
  ConvertKSTIndexDefsToAdvIndexDefs(engine, back);
  // On the way back the separators become ';', the descending option turns into DescFields naming
  // every column, and each column's default length of 20 is written out.
  EXPECT_EQ(back.Items(0).Fields, "A;B");
  EXPECT_EQ(back.Items(0).DescFields, "A;B");
  EXPECT_EQ(back.Items(0).Options, 0);
  EXPECT_EQ(back.Items(0).MaxIndexedLengths, "20;20");

  TKSTIndexDefs again;
  ConvertAdvIndexDefsToKSTIndexDefs(back, fields, again);
  // A second pass through the engine form must give the same columns and descending flags as the
  // first.
  EXPECT_EQ(ColumnsOf(*again.GetItem(0)).desc, ColumnsOf(*engine.GetItem(0)).desc);
  EXPECT_EQ(ColumnsOf(*again.GetItem(0)).names, ColumnsOf(*engine.GetItem(0)).names);
}

TEST(IndexConverters, AFailureKeepsTheIndexesConvertedBefore) {
  platform::TFieldDefs fields;
  AddAB(fields);
  TKSTAdvIndexDefs adv;
  adv.Add().Name = "Good";
  adv.Items(0).Fields = "A";
  adv.Add().Name = "Bad";
  adv.Items(1).Fields = "Z";
  TKSTIndexDefs engine;
  // "Z" is not a field, so the second index fails with 20050 after the first was added.
  EXPECT_EQ(CodeOf([&] { ConvertAdvIndexDefsToKSTIndexDefs(adv, fields, engine); }), 20050);
  // The converter does not undo the indexes it added before the failure; only the first is pinned,
  // since what is left of the failing one is not checked.
  ASSERT_GE(engine.GetCount(), 1);
  EXPECT_EQ(engine.GetItem(0)->Name(), "Good");
}

TEST(MetadataHelpers, FieldDefsContainIgnoresLetterCase) {
  platform::TFieldDefs defs;
  defs.Add("N\xE9v", platform::ftString, 10);  // cp1250 e acute
  // The name matches with the case of both the ASCII letters and the accented letter folded, but
  // the accented letter is not equated with its plain form, so "Nev" finds nothing.
  EXPECT_TRUE(FieldDefsContain(defs, "n\xC9V"));
  EXPECT_FALSE(FieldDefsContain(defs, "Nev"));
  // An empty list contains no name at all.
  EXPECT_FALSE(FieldDefsContain(platform::TFieldDefs(), "A"));
}

}  // namespace
}  // namespace kst
