// Converters between advanced definitions and the engine's schema
// definitions: what each carries, the constraints made and folded back, the
// constraint names, and every error with its text.
#include "engine/access/MetadataConverters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/access/AccessErrors.h"
#include "engine/core/DataTypes.h"
#include "engine/streams/MemoryStream.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;

// Appends a field and returns it, so a caller can set more on it, as the stored table does with
// AutoincCycled and the compression settings.
TKSTFieldDef* AddField(TKSTFieldDefs& defs, const char* name, uint8_t kind, int32_t size,
                       int32_t id) {
  TKSTFieldDef* def = defs.AddFieldDef();
  def->SetName(name);
  def->SetDataType(kind, size);
  def->ObjectID = id;
  return def;
}

// Every column gets the same "ASC" and "CASE" setting. Primary and unique are stored as 255 or 0,
// the same values the tests later expect back as true or false.
TKSTIndexDef* AddIndex(TKSTIndexDefs& defs, const char* name, std::vector<std::string> columns,
                       bool primary, bool unique, int32_t id) {
  TKSTIndexDef* def = defs.AddIndexDef();
  def->SetName(name);
  def->ObjectID = id;
  def->IsPrimary = primary ? 255 : 0;
  def->IsUnique = unique ? 255 : 0;
  def->SetColumns(columns, std::vector<std::string>(columns.size(), "ASC"),
                  std::vector<std::string>(columns.size(), "CASE"));
  return def;
}

// The constraints as "type:target" texts, in order.
std::vector<std::string> Describe(const TKSTConstraintDefs& defs) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKSTConstraintDef& c = *defs.GetConstraintDef(i);
    // The type is printed as its number, so the expectations read like "3:Pont" or "0:ByID".
    out.push_back(std::to_string(c.ConstraintType()) + ":" + c.ConstraintTarget().Name);
  }
  return out;
}

// Covers each setting that crosses over unchanged, the ones the engine side adjusts, and the
// default value, which must not stay tied to the source definition.
TEST(AdvToEngineFields, CarriesTypeSettingsAndAnOwnedDefault) {
  TKSTAdvFieldDefs adv;
  TKSTAdvFieldDef& picture = adv.Add();
  picture.Name = "Picture";
  picture.DataType = fkBlob;
  picture.BlobCompressionAlgorithm = 1;
  picture.BlobCompressionMode = 6;
  picture.BlobBlockSize = 0;  // none given: the default block size
  TKSTAdvFieldDef& id = adv.Add();
  // A 300-character name; the engine field comes back cut to its first 255 characters.
  id.Name = std::string(300, 'I');
  id.DataType = fkAutoIncLargeInt;
  id.AutoincIncrement = 5;
  id.AutoincInitialValue = 100;
  id.AutoincMinValue = 10;
  id.AutoincMaxValue = 1000;
  // A cycled flag of 1 on this side is expected as 255 on the engine side.
  id.AutoincCycled = 1;
  TKSTAdvFieldDef& name = adv.Add();
  name.Name = "LogInName";
  name.DataType = fkString;
  name.Size = 30;
  name.BlobBlockSize = 512;
  name.DefaultValue.SetAsString("guest");

  TKSTFieldDefs fields;
  TKSTIndexDefs indexes;
  TKSTConstraintDefs constraints;
  // The field already in the target is replaced, not kept: the count afterwards is 3, not 4.
  AddField(fields, "old", fkInteger, 0, 1);
  ConvertAdvFieldDefsToKSTFieldDefs(adv, fields, indexes, constraints, false);
  ASSERT_EQ(fields.GetCount(), 3);
  const TKSTFieldDef& f0 = *fields.GetFieldDef(0);
  EXPECT_EQ(f0.AdvancedType, fkBlob);
  EXPECT_EQ(f0.BaseType, FieldKindToValueKind(fkBlob));
  EXPECT_EQ(f0.BlobCompressionAlgorithm, 1);
  EXPECT_EQ(f0.BlobCompressionMode, 6);
  EXPECT_EQ(f0.BlobBlockSize, 102400);
  const TKSTFieldDef& f1 = *fields.GetFieldDef(1);
  EXPECT_EQ(f1.Name(), std::string(255, 'I'));
  EXPECT_EQ(f1.AutoincIncrement, 5);
  EXPECT_EQ(f1.AutoincInitialValue, 100);
  EXPECT_EQ(f1.AutoincMinValue, 10);
  EXPECT_EQ(f1.AutoincMaxValue, 1000);
  EXPECT_EQ(f1.AutoincCycled, 255);
  const TKSTFieldDef& f2 = *fields.GetFieldDef(2);
  EXPECT_EQ(f2.DeclaredSize, 30);
  EXPECT_EQ(f2.BlobBlockSize, 512);
  // The default is owned by the engine field: changing the source default afterwards still leaves
  // "guest".
  EXPECT_FALSE(f2.DefaultValue.Borrowed());
  name.DefaultValue.SetAsString("changed");
  EXPECT_EQ(f2.DefaultValue.GetAsString(), "guest");
  // No field sets Required or bounds, and the index list is empty, so no constraint is made.
  EXPECT_EQ(constraints.GetCount(), 0);
}

// Field constraints come first, in field order: Required gives type 3 and a bound gives a type 4
// check. Index constraints follow in index order, and ByPont, neither primary nor unique, adds
// none.
TEST(AdvToEngineFields, ConstraintsComeOutInFieldThenIndexOrder) {
  TKSTAdvFieldDefs adv;
  TKSTAdvFieldDef& id = adv.Add();
  id.Name = "ID";
  id.DataType = fkInteger;
  id.Required = 1;
  TKSTAdvFieldDef& pont = adv.Add();
  pont.Name = "Pont";
  pont.DataType = fkInteger;
  pont.Required = 1;
  pont.MaxValue.SetAsInteger(14000);  // no lower bound
  TKSTAdvFieldDef& code = adv.Add();
  code.Name = "CODE";
  code.DataType = fkString;
  code.Size = 8;
  code.MinValue.SetAsString("A");

  TKSTIndexDefs indexes;
  AddIndex(indexes, "ByID", {"ID", "NAME"}, true, false, 31);
  AddIndex(indexes, "ByPont", {"Pont"}, false, false, 32);
  AddIndex(indexes, "ByCode", {"CODE"}, false, true, 33);

  TKSTFieldDefs fields;
  TKSTConstraintDefs constraints;
  ConvertAdvFieldDefsToKSTFieldDefs(adv, fields, indexes, constraints, false);
  EXPECT_EQ(Describe(constraints),
            (std::vector<std::string>{"3:ID", "3:Pont", "4:Pont", "4:CODE", "0:ByID", "2:ByCode"}));
  // The first four constraints are the field ones; they carry no name and a target ObjectID of 0.
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(constraints.GetConstraintDef(i)->Name(), "");
    EXPECT_EQ(constraints.GetConstraintDef(i)->ConstraintTarget().ObjectID, 0);
  }
  // The third constraint is Pont's check. Only MaxValue was given, so MinValue stays null, and the
  // copied maximum is owned rather than borrowed.
  const auto& check = static_cast<const TKSTConstraintDefCheck&>(*constraints.GetConstraintDef(2));
  EXPECT_TRUE(check.MinValue.IsNull());
  EXPECT_EQ(check.MaxValue.GetAsInteger(), 14000);
  EXPECT_FALSE(check.MaxValue.Borrowed());
  // Index constraint names are "C_PK$" or "C_Unique$" followed by the columns, joined by "$".
  EXPECT_EQ(constraints.GetConstraintDef(4)->Name(), "C_PK$ID$NAME");
  EXPECT_EQ(constraints.GetConstraintDef(5)->Name(), "C_Unique$CODE");

  // A temporary table: no field constraints, the index ones all the same.
  ConvertAdvFieldDefsToKSTFieldDefs(adv, fields, indexes, constraints, true);
  EXPECT_EQ(Describe(constraints), (std::vector<std::string>{"0:ByID", "2:ByCode"}));
  EXPECT_EQ(fields.GetCount(), 3);
}

TEST(AdvToEngineFields, KindZeroFailsAndKeepsWhatWasConverted) {
  TKSTAdvFieldDefs adv;
  adv.Add().Name = "A";
  adv.Items(0).DataType = fkInteger;
  adv.Add().Name = "B";  // kind 0
  TKSTFieldDefs fields;
  TKSTIndexDefs indexes;
  TKSTConstraintDefs constraints;
  EXPECT_EQ(CodeOf([&] { ConvertAdvFieldDefsToKSTFieldDefs(adv, fields, indexes, constraints, false); }),
            30007);
  // The error is raised by the second field, after A has already been converted, and A stays in
  // the target.
  ASSERT_GE(fields.GetCount(), 1);
  EXPECT_EQ(fields.GetFieldDef(0)->AdvancedType, fkInteger);
}

TEST(IndexConstraint, NameTargetAndColumnsFollowTheIndex) {
  struct Case {
    std::vector<std::string> columns;
    bool primary, unique;
    int type;  // -1: none
    std::string name;
  } cases[] = {
      {{"ID", "NAME"}, true, false, ctPrimary, "C_PK$ID$NAME"},
      {{"A", "B"}, true, true, ctPrimary, "C_PK$A$B"},  // primary is tested first
      {{"CODE"}, false, true, ctUnique, "C_Unique$CODE"},
      {{"CODE"}, false, false, -1, ""},
      {{std::string(250, 'X'), "Y"}, false, true, ctUnique, ("C_Unique$" + std::string(246, 'X'))},
  };
  for (const Case& c : cases) {
    TKSTIndexDefs indexes;
    TKSTIndexDef* index = AddIndex(indexes, "Idx", c.columns, c.primary, c.unique, 44);
    TKSTConstraintDefs constraints;
    // The constraint is both returned and added to `constraints`. When the index is neither
    // primary nor unique, the result is nullptr and nothing is added.
    TKSTConstraintDef* made = CreateIndexConstraint(*index, constraints);
    if (c.type < 0) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(constraints.GetCount(), 0);
      continue;
    }
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(constraints.GetCount(), 1);
    EXPECT_EQ(made->ConstraintType(), c.type);
    EXPECT_EQ(made->Name(), c.name);
    EXPECT_EQ(made->ConstraintTarget().Name, "Idx");
    EXPECT_EQ(made->ConstraintTarget().ObjectID, 44);
    // The primary case is read through the same unique-constraint type here. Its columns carry
    // names only, with FieldObjectID 0, even though the index has the object ID 44.
    const auto& columns = static_cast<TKSTConstraintDefUnique*>(made)->UniqueColumns;
    ASSERT_EQ(columns.size(), c.columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(columns[i].FieldName(), c.columns[i].substr(0, 255));
      EXPECT_EQ(columns[i].FieldObjectID, 0);
    }
  }
}

// The table ID INTEGER, NAME STRING(20), G GUID, PIC BLOB (compression 7),
// with its constraints, as loaded from a stored table: FieldNo is never
// stored, so every field reads back with FieldNo 0.
struct StoredTable {
  TKSTFieldDefs fields;
  TKSTConstraintDefs constraints;

  // Saving to a stream and loading back makes the fields exactly as they are read from storage.
  StoredTable() {
    TKSTFieldDefs made;
    AddField(made, "ID", fkAutoIncLargeInt, 0, 11)->AutoincCycled = 255;
    AddField(made, "NAME", fkString, 20, 12);
    AddField(made, "G", fkGuid, kGuidFieldSize, 13);
    TKSTFieldDef* pic = AddField(made, "PIC", fkBlob, 0, 14);
    pic->BlobCompressionAlgorithm = 7;
    pic->BlobCompressionMode = 3;
    pic->BlobBlockSize = 8192;
    TKSTMemoryStream stream;
    made.SaveToStream(stream);
    stream.SetPosition(0);
    fields.LoadFromStream(stream);

    // Constraints point to their target by name and object ID. ID's NotNull is added last, so
    // folding must match by target and not by position.
    constraints.AddPrimary()->SetConstraintTarget("ByID", 21);
    constraints.AddNotNull()->SetConstraintTarget("NAME", 12);
    TKSTConstraintDefCheck* check = constraints.AddCheck();
    check->SetConstraintTarget("PIC", 14);  // any field may carry bounds here
    check->MinValue.SetAsInteger(1);
    constraints.AddNotNull()->SetConstraintTarget("ID", 11);
  }
};

TEST(EngineToAdvFields, FoldsConstraintsIntoTheFieldsTheyTarget) {
  StoredTable table;
  for (int32_t i = 0; i < table.fields.GetCount(); ++i) ASSERT_EQ(table.fields.GetFieldDef(i)->FieldNo, 0);

  TKSTAdvFieldDefs adv;
  adv.Add().Name = "dropped";
  // The same field list is passed both as the fields to convert and as the whole table.
  ConvertKSTFieldDefsToAdvFieldDefs(table.fields, table.fields, table.constraints, adv);
  // The "dropped" entry that was already in `adv` is replaced, so the count is 4, not 5.
  ASSERT_EQ(adv.Count(), 4);
  EXPECT_EQ(adv.Items(0).Name, "ID");
  EXPECT_EQ(adv.Items(0).ObjectID, 11);
  EXPECT_EQ(adv.Items(0).DataType, fkAutoIncLargeInt);
  // A stored 255 reads back as 1.
  EXPECT_EQ(adv.Items(0).AutoincCycled, 1);
  EXPECT_EQ(adv.Items(1).Size, 20);
  EXPECT_EQ(adv.Items(2).Size, 0);  // GUID
  // Compression algorithm 7 comes out as 0, just as NormalizeCompressionAlgorithm maps it in the
  // last test.
  EXPECT_EQ(adv.Items(3).BlobCompressionAlgorithm, 0);  // 7 is no algorithm
  EXPECT_EQ(adv.Items(3).BlobCompressionMode, 3);
  EXPECT_EQ(adv.Items(3).BlobBlockSize, 8192);
  // Each constraint lands on its own field, not on the first one.
  EXPECT_EQ(adv.Items(0).Required, 1);
  EXPECT_EQ(adv.Items(1).Required, 1);
  EXPECT_EQ(adv.Items(2).Required, 0);
  EXPECT_EQ(adv.Items(3).Required, 0);
  EXPECT_TRUE(adv.Items(0).MinValue.IsNull());
  EXPECT_EQ(adv.Items(3).MinValue.GetAsInteger(), 1);
  EXPECT_TRUE(adv.Items(3).MaxValue.IsNull());
}

TEST(EngineToAdvFields, AProjectionSkipsConstraintsOfFieldsItLeavesOut) {
  StoredTable table;
  TKSTFieldDefs visible;  // SELECT PIC, ID
  // The projection holds only PIC and ID, in reverse order, while the whole table is passed
  // separately.
  visible.AddFieldDef()->Assign(*table.fields.GetFieldDef(3));
  visible.AddFieldDef()->Assign(*table.fields.GetFieldDef(0));
  TKSTAdvFieldDefs adv;
  // The NotNull on NAME targets a field the projection leaves out; it is skipped without raising
  // an error.
  ConvertKSTFieldDefsToAdvFieldDefs(visible, table.fields, table.constraints, adv);
  ASSERT_EQ(adv.Count(), 2);
  EXPECT_EQ(adv.Items(0).Name, "PIC");
  EXPECT_EQ(adv.Items(0).MinValue.GetAsInteger(), 1);
  EXPECT_EQ(adv.Items(0).Required, 0);
  EXPECT_EQ(adv.Items(1).Required, 1);
}

// A constraint of a type the converters do not know.
class UnknownConstraint : public TKSTConstraintDef {
 public:
  UnknownConstraint() : TKSTConstraintDef(1) {}
};

// Each message has the form "<text> - Native error: <code>". A NotNull and a Check on an unknown
// field fail with different codes.
TEST(EngineToAdvFields, EveryErrorWithItsText) {
  StoredTable table;
  TKSTAdvFieldDefs adv;
  {
    TKSTConstraintDefs constraints;
    constraints.AddNotNull()->SetConstraintTarget("GONE", 99);
    EXPECT_EQ(MessageOf([&] { ConvertKSTFieldDefsToAdvFieldDefs(table.fields, table.fields, constraints, adv); },
                        30032),
              "Field #99 not found - Native error: 30032");
    EXPECT_EQ(adv.Count(), 4);  // the fields converted before the failure stay
  }
  {
    TKSTConstraintDefs constraints;
    constraints.AddCheck()->SetConstraintTarget("GONE", 98);
    EXPECT_EQ(MessageOf([&] { ConvertKSTFieldDefsToAdvFieldDefs(table.fields, table.fields, constraints, adv); },
                        30031),
              "Field #98 not found - Native error: 30031");
  }
  {
    TKSTConstraintDefs constraints;
    // A constraint of a kind outside the converters' handling fails with 30039.
    constraints.Add(std::make_unique<UnknownConstraint>());
    EXPECT_EQ(MessageOf([&] { ConvertKSTFieldDefsToAdvFieldDefs(table.fields, table.fields, constraints, adv); },
                        30039),
              "Not implemented yet - Native error: 30039");
  }
}

// Every kind goes engine to advanced to engine. GUID uses its fixed size, sized kinds use 17, and
// the rest use 0. The type, base type, declared size and memory size must all survive the trip.
TEST(EngineRoundTrip, EveryFieldKindComesBackWithItsTypeAndSize) {
  for (int kind = 1; kind <= kMaxFieldKind; ++kind) {
    const int32_t size = kind == fkGuid ? kGuidFieldSize : (IsSizedFieldKind(kind) ? 17 : 0);
    TKSTFieldDefs fields;
    AddField(fields, "F", static_cast<uint8_t>(kind), size, 5);
    TKSTAdvFieldDefs adv;
    ConvertKSTFieldDefsToAdvFieldDefs(fields, fields, TKSTConstraintDefs(), adv);
    TKSTFieldDefs back;
    TKSTConstraintDefs constraints;
    ConvertAdvFieldDefsToKSTFieldDefs(adv, back, TKSTIndexDefs(), constraints, false);
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_EQ(back.GetFieldDef(0)->AdvancedType, kind);
    EXPECT_EQ(back.GetFieldDef(0)->BaseType, fields.GetFieldDef(0)->BaseType) << kind;
    EXPECT_EQ(back.GetFieldDef(0)->DeclaredSize, size) << kind;
    EXPECT_EQ(back.GetFieldDef(0)->MemoryFieldSize, fields.GetFieldDef(0)->MemoryFieldSize) << kind;
  }
}

TEST(EngineRoundTrip, AGuidColumnKeepsItsFixedSize) {
  TKSTAdvFieldDefs adv;
  TKSTAdvFieldDef& g = adv.Add();
  g.Name = "G";
  g.DataType = fkGuid;  // size 0, as read back from the engine
  TKSTFieldDefs fields;
  TKSTConstraintDefs constraints;
  // The advanced GUID has size 0, yet the engine field gets its fixed size from the kind alone.
  ConvertAdvFieldDefsToKSTFieldDefs(adv, fields, TKSTIndexDefs(), constraints, false);
  EXPECT_EQ(fields.GetFieldDef(0)->DeclaredSize, 38);
  EXPECT_EQ(fields.GetFieldDef(0)->MemoryFieldSize, 39);  // 38 characters and the terminator
}

// Index columns become ";"-joined texts: one for all columns, one for the descending columns and
// one for the case-insensitive columns.
TEST(EngineToAdvIndexes, ColumnsBecomeJoinedTexts) {
  TKSTIndexDefs indexes;
  TKSTIndexDef* a = AddIndex(indexes, "ByName", {"LogInName", "Pont", "Time"}, false, true, 3);
  a->GetColumn(0).CaseInsensitive = 255;
  a->GetColumn(0).MaxIndexedLength = 30;
  a->GetColumn(1).Descending = 255;
  a->GetColumn(2).Descending = 255;
  a->GetColumn(2).CaseInsensitive = 255;
  TKSTIndexDef* b = AddIndex(indexes, "TEMPORARY_INDEX_1", {"Pont"}, true, true, 4);
  b->IsTemporary = 255;
  AddIndex(indexes, "Plain", {"Time"}, false, false, 5);

  TKSTAdvIndexDefs adv;
  // The "dropped" entry that was already in `adv` is replaced; three indexes give three entries.
  adv.Add().Name = "dropped";
  ConvertKSTIndexDefsToAdvIndexDefs(indexes, adv);
  ASSERT_EQ(adv.Count(), 3);
  EXPECT_EQ(adv.Items(0).Name, "ByName");
  EXPECT_EQ(adv.Items(0).Fields, "LogInName;Pont;Time");
  EXPECT_EQ(adv.Items(0).DescFields, "Pont;Time");
  EXPECT_EQ(adv.Items(0).CaseInsFields, "LogInName;Time");
  // The first column's set length of 30 is kept; the two columns with none set read 20.
  EXPECT_EQ(adv.Items(0).MaxIndexedLengths, "30;20;20");
  EXPECT_EQ(adv.Items(0).Options, kIxUnique);
  EXPECT_EQ(adv.Items(0).Temporary, 0);
  // Primary and unique become option flags. A stored temporary 255 reads as 1.
  EXPECT_EQ(adv.Items(1).Options, kIxUnique | kIxPrimary);
  EXPECT_EQ(adv.Items(1).Temporary, 1);
  EXPECT_EQ(adv.Items(2).Options, 0);
  EXPECT_EQ(adv.Items(2).DescFields, "");
}

// Pieces are split on ";" or ",", spaces are trimmed, and empty pieces inside are kept. Only an
// empty last piece is dropped, so ";" gives one empty name. The list's old content is always
// replaced.
TEST(MetadataHelpers, SplitFieldNames) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"A", {"A"}},
      {"A, B", {"A", "B"}},
      {" A ;B;", {"A", "B"}},
      {"A;;B", {"A", "", "B"}},
      {";", {""}},
      {"A,,", {"A", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list{"old"};
    SplitFieldNames(&list, c.text);
    EXPECT_EQ(list, c.pieces) << c.text;
  }
  SplitFieldNames(nullptr, "A;B");  // does nothing
}

TEST(MetadataHelpers, NormalizeCompressionAlgorithm) {
  // Algorithms 0 to 3 are kept. Algorithms 4 to 7, and 255, become 0.
  const uint8_t expected[] = {0, 1, 2, 3, 0, 0, 0, 0};
  for (uint8_t a = 0; a < 8; ++a) EXPECT_EQ(NormalizeCompressionAlgorithm(a), expected[a]);
  EXPECT_EQ(NormalizeCompressionAlgorithm(255), 0);
}

}  // namespace
}  // namespace kst
