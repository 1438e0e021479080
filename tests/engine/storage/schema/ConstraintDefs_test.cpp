// Constraint definitions: the four kinds, their references, copying and
// stored forms, and the golden stored form of a whole small table.
#include "engine/storage/schema/ConstraintDefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/streams/MemoryStream.h"
#include "tests/engine/storage/schema/SchemaBytes.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::FillStream;
using test::SchemaBytes;
using test::StreamBytes;

// Serializes a definition list to plain bytes, so that tests can compare stored forms directly.
std::vector<uint8_t> Saved(const TKSTMetaObjectDefs& defs) {
  TKSTMemoryStream s;
  defs.SaveToStream(s);
  return StreamBytes(s);
}

// One constraint of each kind, as the engine's writers make them.
void FillAllKinds(TKSTConstraintDefs& defs) {
  // Adds the kinds in the order primary, unique, NOT NULL, CHECK; their type codes come out as 0,
  // 2, 3, 4.
  TKSTConstraintDefPrimary* primary = defs.AddPrimary();
  primary->SetName("PK");
  primary->ObjectID = 21;
  // The target is stored as the third reference: the golden bytes show id 1 and the name "ByID" in
  // the last reference slot.
  primary->SetConstraintTarget("ByID", 1);
  primary->UniqueColumns.resize(1);
  primary->UniqueColumns[0].SetFieldName("ID");
  primary->UniqueColumns[0].FieldObjectID = 11;
  TKSTConstraintDefUnique* unique = defs.AddUnique();
  unique->SetName("UQ");
  unique->ObjectID = 22;
  unique->SetConstraintTarget("ByName", 3);
  unique->UniqueColumns.resize(2);
  unique->UniqueColumns[0].SetFieldName("LogInName");
  unique->UniqueColumns[0].FieldObjectID = 12;
  unique->UniqueColumns[1].SetFieldName("Pont");
  unique->UniqueColumns[1].FieldObjectID = 13;
  TKSTConstraintDefNotNull* not_null = defs.AddNotNull();
  not_null->SetName("NN");
  not_null->ObjectID = 23;
  not_null->SetConstraintTarget("Pont", 13);
  TKSTConstraintDefCheck* check = defs.AddCheck();
  check->SetName("CK");
  check->ObjectID = 24;
  check->SetConstraintTarget("Pont", 13);
  // Only the lower bound is set, so the CHECK stores an integer minimum followed by a null
  // maximum.
  check->MinValue.SetAsInteger(0);
  // MaxValue stays null: no upper bound.
}

TEST(ConstraintDefs, KindsCarryTheirTypes) {
  TKSTConstraintDefs defs;
  FillAllKinds(defs);
  std::vector<int> types;
  for (int32_t i = 0; i < defs.GetCount(); ++i) types.push_back(defs.GetConstraintDef(i)->ConstraintType());
  EXPECT_EQ(types, (std::vector<int>{0, 2, 3, 4}));
  // A NOT NULL keeps its field in the third slot, so reference 0 keeps id 0 and reference 1 keeps
  // an empty name.
  EXPECT_EQ(defs.GetConstraintDef(2)->Reference(0).ObjectID, 0);  // unused references stay empty
  EXPECT_EQ(defs.GetConstraintDef(2)->Reference(1).Name, "");
  EXPECT_EQ(defs.GetConstraintDef(2)->ConstraintTarget().Name, "Pont");
}

TEST(ConstraintDefs, NotNullNameIsStoredWithItsLengthTwice) {
  TKSTConstraintDefNotNull c;
  c.SetConstraintTarget("Pont", 13);
  TKSTMemoryStream s;
  c.SaveToStream(s);
  // A lone constraint writes no type byte. Each name is a count byte, which is the length plus
  // one, followed by a length-prefixed string: an empty name is 0x01 0x00, and "Pont" is 0x05 0x04
  // followed by its four characters. The ids are little-endian int32s, with 13 in the third slot.
  const std::vector<uint8_t> want = {
      0x00, 0xFF, 0xFF, 0xFF, 0xFF,              // unnamed, ObjectID -1
      0, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0,       // reference ids
      0x01, 0x00, 0x01, 0x00,                    // two empty names
      0x05, 0x04, 'P', 'o', 'n', 't'};
  EXPECT_EQ(StreamBytes(s), want);
}

TEST(ConstraintDefs, ListRoundTripAndAssignCopyEveryKind) {
  TKSTConstraintDefs defs;
  FillAllKinds(defs);
  // Unique constraint 1 gets a first reference, which no writer sets, to show that the reference
  // slots are saved and loaded as well.
  defs.GetConstraintDef(1)->SetReference(0, "first", 5);  // stored, though nobody sets them
  const std::vector<uint8_t> bytes = Saved(defs);

  TKSTMemoryStream s;
  FillStream(s, bytes);
  TKSTConstraintDefs loaded;
  // The list is not empty before the load, and the count of 4 below shows that loading replaces
  // its items instead of appending to them.
  loaded.AddNotNull();
  loaded.LoadFromStream(s);
  TKSTConstraintDefs copied;
  copied.Assign(loaded);
  for (const TKSTConstraintDefs* d : {&loaded, &copied}) {
    ASSERT_EQ(d->GetCount(), 4);
    // The loaded list and its copy both save back to exactly the original bytes.
    EXPECT_EQ(Saved(*d), bytes);
    const auto& unique = dynamic_cast<const TKSTConstraintDefUnique&>(*d->GetConstraintDef(1));
    EXPECT_EQ(unique.Reference(0).Name, "first");
    EXPECT_EQ(unique.Reference(0).ObjectID, 5);
    ASSERT_EQ(unique.UniqueColumns.size(), 2u);
    EXPECT_EQ(unique.UniqueColumns[1].FieldName(), "Pont");
    EXPECT_EQ(unique.UniqueColumns[1].FieldObjectID, 13);
    EXPECT_NE(dynamic_cast<const TKSTConstraintDefPrimary*>(d->GetConstraintDef(0)), nullptr);
    const auto& check = dynamic_cast<const TKSTConstraintDefCheck&>(*d->GetConstraintDef(3));
    EXPECT_EQ(check.MinValue.GetAsInteger(), 0);
    EXPECT_TRUE(check.MaxValue.IsNull());
    EXPECT_EQ(check.Name(), "CK");
  }
  const auto& original = dynamic_cast<const TKSTConstraintDefCheck&>(*loaded.GetConstraintDef(3));
  const auto& copy = dynamic_cast<const TKSTConstraintDefCheck&>(*copied.GetConstraintDef(3));
  // Different data pointers show that Assign duplicates the bound values instead of sharing the
  // loaded ones.
  EXPECT_NE(copy.MinValue.Data(), original.MinValue.Data());  // bounds are copied, not shared

  // Names may repeat in a constraint list.
  TKSTConstraintDefs twice;
  // Two names that differ only in case are accepted in one list, because the list does not check
  // names for repeats.
  twice.AddNotNull()->SetName("N");
  twice.AddNotNull()->SetName("n");
  copied.Assign(twice);
  EXPECT_EQ(copied.GetCount(), 2);
  // Assigning a list to itself keeps its two items rather than emptying it first.
  copied.Assign(copied);
  EXPECT_EQ(copied.GetCount(), 2);
}

// NOT NULL and CHECK store a name's count in one byte as length + 1, so 254 characters fit (count
// 255) and 255 characters do not.
TEST(ConstraintDefs, ReferenceNamesLongerThanTheByteFormCanHoldAreRefused) {
  const std::string n254(254, 'r'), n255(255, 'r');
  TKSTConstraintDefNotNull not_null;
  TKSTConstraintDefCheck check;
  EXPECT_EQ(CodeOf([&] { not_null.SetConstraintTarget(n255, 1); }), kErrConstraintReferenceNameTooLong.code);
  EXPECT_EQ(CodeOf([&] { not_null.SetReference(0, n255, 1); }), kErrConstraintReferenceNameTooLong.code);
  EXPECT_EQ(CodeOf([&] { check.SetReference(1, n255, 1); }), kErrConstraintReferenceNameTooLong.code);
  EXPECT_EQ(CodeOf([&] { check.SetConstraintTarget(std::string(1000, 'x'), 1); }), kErrConstraintReferenceNameTooLong.code);
  // A refused set leaves the earlier target name as it was.
  EXPECT_EQ(not_null.ConstraintTarget().Name, "");  // unchanged

  // Copying a longer name from a unique constraint is refused the same way.
  TKSTConstraintDefUnique unique;
  // A unique constraint stores its counts as int32, so it accepts a 255-character target that a
  // NOT NULL cannot take.
  unique.SetConstraintTarget(n255, 1);
  EXPECT_EQ(unique.ConstraintTarget().Name, n255);
  EXPECT_EQ(CodeOf([&] { not_null.Assign(unique); }), kErrConstraintReferenceNameTooLong.code);

  // 254 characters still round-trip through the byte form, 255 through the
  // int32 form; a longer name of a unique constraint is cut at 255.
  TKSTConstraintDefs defs;
  defs.AddNotNull()->SetConstraintTarget(n254, 2);
  defs.AddCheck()->SetReference(0, n254, 3);
  // A 300-character name set on a unique constraint saves and loads back as 255 characters.
  defs.AddUnique()->SetConstraintTarget(std::string(300, 'r'), 4);
  TKSTMemoryStream s;
  FillStream(s, Saved(defs));
  TKSTConstraintDefs loaded;
  loaded.LoadFromStream(s);
  EXPECT_EQ(loaded.GetConstraintDef(0)->ConstraintTarget().Name, n254);
  EXPECT_EQ(loaded.GetConstraintDef(1)->Reference(0).Name, n254);
  EXPECT_EQ(loaded.GetConstraintDef(2)->ConstraintTarget().Name, n255);
}

// Each list gives, in stored order, the write code expected for every field when the stream stops
// accepting bytes at that field.
TEST(ConstraintDefs, ShortWritesRaiseTheirWriteCodes) {
  struct Case {
    uint8_t type;
    std::vector<int32_t> want;
  };
  // Every reference named, so that no name is empty.
  const Case cases[] = {
      {ctNotNull, {kErrDefListCountWrite.code, kErrConstraintTypeWrite.code, kErrDefNameLengthWrite.code, kErrDefNameWrite.code, kErrDefObjectIDWrite.code, kErrNotNullRefId1Write.code, kErrNotNullRefId2Write.code, kErrNotNullRefId3Write.code, kErrNotNullRefName1CountWrite.code, kErrNotNullRefName1Write.code, kErrNotNullRefName2CountWrite.code,
                   kErrNotNullRefName2Write.code, kErrNotNullRefName3CountWrite.code, kErrNotNullRefName3Write.code}},
      {ctCheck, {kErrDefListCountWrite.code, kErrConstraintTypeWrite.code, kErrDefNameLengthWrite.code, kErrDefNameWrite.code, kErrDefObjectIDWrite.code, kErrCheckRefId1Write.code, kErrCheckRefId2Write.code, kErrCheckRefId3Write.code, kErrCheckRefName1CountWrite.code, kErrCheckRefName1Write.code, kErrCheckRefName2CountWrite.code,
                 kErrCheckRefName2Write.code, kErrCheckRefName3CountWrite.code, kErrCheckRefName3Write.code, kErrValueKindWrite.code, kErrValueNullFlagWrite.code, kErrValueSizeWrite.code, kErrValueDataWrite.code, kErrValueKindWrite.code, kErrValueNullFlagWrite.code}},
      {ctUnique, {kErrDefListCountWrite.code, kErrConstraintTypeWrite.code, kErrDefNameLengthWrite.code, kErrDefNameWrite.code, kErrDefObjectIDWrite.code, kErrUniqueRefId1Write.code, kErrUniqueRefId2Write.code, kErrUniqueRefId3Write.code,
                  kErrUniqueRefName1CountWrite.code, kErrUniqueRefName1Write.code,
                  kErrUniqueRefName2CountWrite.code,
                  kErrUniqueRefName2Write.code, kErrUniqueRefName3CountWrite.code,
                  kErrUniqueRefName3Write.code, kErrUniqueColumnCountWrite.code,
                  kErrUniqueColumnIDWrite.code, kErrUniqueColumnNameCountWrite.code,
                  kErrUniqueColumnNameWrite.code}},
  };
  for (const Case& c : cases) {
    TKSTConstraintDefs defs;
    std::unique_ptr<TKSTConstraintDef> d = NewConstraintDef(c.type);
    d->SetName("C");
    for (int i = 0; i < 3; ++i) d->SetReference(i, "R", i);
    // The CHECK minimum is set, so it writes kind, null flag, size and data; the null maximum
    // writes only its kind and null flag, which is why the CHECK list ends after two codes.
    if (auto* check = dynamic_cast<TKSTConstraintDefCheck*>(d.get())) check->MinValue.SetAsInteger(1);
    if (auto* unique = dynamic_cast<TKSTConstraintDefUnique*>(d.get())) {
      // One column is enough for the column count, id, name count and name write codes to appear.
      unique->UniqueColumns.resize(1);
      unique->UniqueColumns[0].SetFieldName("F");
    }
    defs.Add(std::move(d));
    EXPECT_EQ(test::ShortWriteCodes(defs), c.want) << int(c.type);
  }
}

TEST(ConstraintDefs, ListsWithoutTheirOwnItemClassRefuseInternalAddCreated) {
  TKSTConstraintDefs defs;
  // The base list has no item class of its own, so InternalAddCreated raises an error whose
  // message names TKSTConstraintDefs.
  const std::string message = test::MessageOf([&] { defs.InternalAddCreated(); }, kErrInternalAddCreatedMissing.code);
  EXPECT_NE(message.find("The method 'InternalAddCreated' not overrided in class 'TKSTConstraintDefs'"),
            std::string::npos);
}

// ---------------------------------------------------------------- damaged forms

void NotNullForm(SchemaBytes& b) {
  // Builds the NOT NULL body field by field, and tags each field with the read code that a cut
  // inside it should raise; the reference ids are 0, 0 and 13.
  b.Base("NN", 23).I32(0, kErrNotNullRefId1Read.code).I32(0, kErrNotNullRefId2Read.code).I32(13, kErrNotNullRefId3Read.code);
  b.U8(1, kErrNotNullRefName1CountRead.code).U8(0, kErrNotNullRefName1Read.code).U8(1, kErrNotNullRefName2CountRead.code).U8(0, kErrNotNullRefName2Read.code);
  // The third name is stored as count 5 and then length 4 with "Pont", so a cut after the count
  // falls in the name field.
  b.U8(5, kErrNotNullRefName3CountRead.code).Raw({4, 'P', 'o', 'n', 't'}, kErrNotNullRefName3Read.code);
}

void CheckForm(SchemaBytes& b) {
  b.Base("CK", 24).I32(0, kErrCheckRefId1Read.code).I32(0, kErrCheckRefId2Read.code).I32(13, kErrCheckRefId3Read.code);
  b.U8(1, kErrCheckRefName1CountRead.code).U8(0, kErrCheckRefName1Read.code).U8(1, kErrCheckRefName2CountRead.code).U8(0, kErrCheckRefName2Read.code);
  b.U8(5, kErrCheckRefName3CountRead.code).Raw({4, 'P', 'o', 'n', 't'}, kErrCheckRefName3Read.code);
  // After the NOT NULL layout comes the pair of bounds: an int32 minimum of 0, then a null
  // maximum.
  b.Int32Value(0).NullValue(7);
}

void UniqueForm(SchemaBytes& b) {
  b.Base("UQ", 22).I32(0, kErrUniqueRefId1Read.code).I32(0, kErrUniqueRefId2Read.code).I32(3, kErrUniqueRefId3Read.code);
  // Unlike NOT NULL and CHECK, the unique constraint stores its name counts as int32s; each is
  // still the length + 1.
  b.I32(1, kErrUniqueRefName1CountRead.code).U8(0, kErrUniqueRefName1Read.code).I32(1, kErrUniqueRefName2CountRead.code).U8(0, kErrUniqueRefName2Read.code);
  b.I32(7, kErrUniqueRefName3CountRead.code)
      .Raw({6, 'B', 'y', 'N', 'a', 'm', 'e'}, kErrUniqueRefName3Read.code);
  // Two columns follow, each stored as its field id, then an int32 name count and a
  // length-prefixed name.
  b.I32(2, kErrUniqueColumnCountRead.code);
  b.I32(12, kErrUniqueColumnIDRead.code).I32(10, kErrUniqueColumnNameCountRead.code).Raw({9, 'L', 'o', 'g', 'I', 'n', 'N', 'a', 'm', 'e'}, kErrUniqueColumnNameRead.code);
  b.I32(13, kErrUniqueColumnIDRead.code).I32(5, kErrUniqueColumnNameCountRead.code).Raw({4, 'P', 'o', 'n', 't'}, kErrUniqueColumnNameRead.code);
}

// A list of count 3, with each item's type byte before its body: NOT NULL (3), CHECK (4), then
// UNIQUE (0).
SchemaBytes ThreeKindList() {
  SchemaBytes b;
  b.I32(3, kErrDefListCountRead.code);
  b.U8(3, kErrConstraintTypeRead.code);
  NotNullForm(b);
  b.U8(4, kErrConstraintTypeRead.code);
  CheckForm(b);
  b.U8(0, kErrConstraintTypeRead.code);
  UniqueForm(b);
  return b;
}

TEST(ConstraintDefs, EveryCutOfAStoredListRaisesItsItemsCode) {
  const SchemaBytes list = ThreeKindList();
  TKSTMemoryStream s;
  FillStream(s, list.Bytes());
  TKSTConstraintDefs defs;
  // The list must first load whole and save back to the same bytes; only then is each cut checked.
  defs.LoadFromStream(s);
  ASSERT_EQ(defs.GetCount(), 3);
  EXPECT_EQ(Saved(defs), list.Bytes());
  // Each cut is expected to raise the code tagged on the field in which it falls, with the
  // list-level count and type codes included here.
  list.CheckTruncations([](platform::TStream& in) {
    TKSTConstraintDefs d;
    d.LoadFromStream(in);
  });
  // The same forms on their own, loaded by the constraints themselves.
  for (auto* form : {&NotNullForm, &CheckForm, &UniqueForm}) {
    SchemaBytes single;
    form(single);
    single.CheckTruncations([&](platform::TStream& in) {
      std::unique_ptr<TKSTConstraintDef> d =
          NewConstraintDef(form == &NotNullForm ? 3 : form == &CheckForm ? 4 : 2);
      d->LoadFromStream(in);
    });
  }
}

TEST(ConstraintDefs, FailedLoadKeepsThePartlyReadConstraint) {
  std::vector<uint8_t> bytes = ThreeKindList().Bytes();
  // Dropping the last three bytes cuts the last column name "Pont" after its length byte and "P",
  // so the load fails on the column name.
  bytes.erase(bytes.end() - 3, bytes.end());
  TKSTConstraintDefs defs;
  EXPECT_EQ(test::LoadCode(defs, bytes), kErrUniqueColumnNameRead.code);
  // The third constraint was already in the list, with its name "UQ" read, when its load failed,
  // so all three items remain.
  ASSERT_EQ(defs.GetCount(), 3);
  EXPECT_EQ(defs.GetConstraintDef(2)->Name(), "UQ");
}

TEST(ConstraintDefs, DamagedTypesCountsAndNamesRaiseTheirReadCodes) {
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> patch;
    int32_t code;
  };
  // Offsets into ThreeKindList: count 4, type 1, NOT NULL 29, type 1, CHECK
  // 41, type 1, UNIQUE.
  const size_t nn = 5, ck = nn + 29 + 1, uq = ck + 41 + 1;
  // uq_names is the first name count of the unique constraint, after its base and ids. uq_count
  // skips two empty names of 5 bytes each and the 11 bytes of "ByName" to reach the column count.
  const size_t uq_names = uq + 7 + 12, uq_count = uq_names + 5 + 5 + 11;
  // A huge list count is not refused up front: reading runs out at the next type byte. nn + 7 + 12
  // is the first name count of the NOT NULL, and the byte after it is that name's length. ck + 7 +
  // 12 + 4 is the third name count, after two 2-byte names. ck + 29 + 2 is the size of the
  // minimum, after its kind and null flag. {1, 1, 0, 0} is 257, and at uq_count + 8, after the
  // count and the first column id, {0xFF, 0x01, 0, 0} sets the first column's name count to 511.
  const Case cases[] = {
      {"list count beyond the stream", 0, {0xFF, 0xFF, 0xFF, 0x0F}, kErrConstraintTypeRead.code},
      {"negative list count", 0, {0xFF, 0xFF, 0xFF, 0xFF}, kErrStoredCountInvalid.code},
      {"constraint type 1", 4, {1}, kErrConstraintLoadUnknownType.code},
      {"constraint type 5", 4, {5}, kErrConstraintLoadUnknownType.code},
      {"NOT NULL name of size 0", nn + 7 + 12, {0}, kErrStoredNameSizeInvalid.code},
      {"NOT NULL name whose length byte disagrees", nn + 7 + 12 + 1, {3}, kErrStoredNameLengthMismatch.code},
      {"CHECK name of size 0", ck + 7 + 12 + 4, {0}, kErrStoredNameSizeInvalid.code},
      {"CHECK bound of another size", ck + 29 + 2, {8}, kErrValueSizeInvalid.code},
      {"UNIQUE name of size 0", uq_names, {0, 0, 0, 0}, kErrStoredNameSizeInvalid.code},
      {"UNIQUE name of size 257", uq_names, {1, 1, 0, 0}, kErrStoredNameSizeInvalid.code},
      {"UNIQUE name of a huge size", uq_names, {0xFF, 0xFF, 0xFF, 0x7F}, kErrStoredNameSizeInvalid.code},
      {"UNIQUE name whose length byte disagrees", uq_names + 5 + 4, {1}, kErrStoredNameLengthMismatch.code},
      {"UNIQUE column count beyond the stream", uq_count, {0, 0, 0, 0x40}, kErrUniqueColumnIDRead.code},
      {"UNIQUE negative column count", uq_count, {0xFE, 0xFF, 0xFF, 0xFF}, kErrStoredCountInvalid.code},
      {"UNIQUE column name size", uq_count + 8, {0xFF, 0x01, 0, 0}, kErrStoredNameSizeInvalid.code},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ThreeKindList().Bytes();
    // Each case patches a fresh copy of the good bytes, so the damaged fields never add up across
    // cases.
    std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + static_cast<long>(c.at));
    TKSTConstraintDefs defs;
    EXPECT_EQ(test::LoadCode(defs, bytes), c.code) << c.what;
  }
}

// ---------------------------------------------------------------- a table

// The whole stored schema of a small score table: its fields, an index and
// one constraint of each kind, byte for byte.
TEST(SchemaStoredForm, GoldenBytesOfASmallTable) {
  TKSTFieldDefs fields;
  TKSTFieldDef* id = fields.AddFieldDef();
  id->SetName("ID");
  id->ObjectID = 11;
  id->SetDataType(fkAutoInc, 0);
  TKSTFieldDef* name = fields.AddFieldDef();
  name->SetName("LogInName");
  name->ObjectID = 12;
  name->SetDataType(fkString, 40);
  name->DefaultValue.SetAsString("x");
  TKSTFieldDef* pont = fields.AddFieldDef();
  pont->SetName("Pont");
  pont->ObjectID = 13;
  pont->SetDataType(fkInteger, 0);

  TKSTIndexDefs indexes;
  TKSTIndexDef* by_name = indexes.AddIndexDef();
  by_name->SetName("ByName");
  by_name->ObjectID = 3;
  by_name->IsUnique = 1;
  by_name->RootPage = 9;
  // The three lists give each column its name, its order and its collation.
  by_name->SetColumns({"LogInName", "Pont"}, {"", "DESC"}, {"NO_CASE", ""});

  TKSTConstraintDefs constraints;
  FillAllKinds(constraints);

  // The three lists are written back to back into one stream, so each load below must stop exactly
  // at the end of its own bytes.
  TKSTMemoryStream s;
  fields.SaveToStream(s);
  indexes.SaveToStream(s);
  constraints.SaveToStream(s);

  // Field, index and constraint bodies use the layouts shown above; the constraint part repeats
  // FillAllKinds, with the target in the third reference slot each time.
  const std::vector<uint8_t> want = {
      // fields: count 3
      0x03, 0x00, 0x00, 0x00,
      // "ID", id 11, INTEGER / AUTOINC, size 0, autoinc 1 0 0 max, not cycled, no default
      0x02, 'I', 'D', 0x0B, 0x00, 0x00, 0x00, 0x07, 0x0C, 0x00, 0x00, 0x00, 0x00,
      0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0xFF,
      // "LogInName", id 12, STRING / STRING, size 40, ..., default 'x'
      0x09, 'L', 'o', 'g', 'I', 'n', 'N', 'a', 'm', 'e', 0x0C, 0x00, 0x00, 0x00,
      0x03, 0x02, 0x28, 0x00, 0x00, 0x00,
      0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00,
      0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 'x', 0x00,
      // "Pont", id 13, INTEGER / INTEGER
      0x04, 'P', 'o', 'n', 't', 0x0D, 0x00, 0x00, 0x00, 0x07, 0x07, 0x00, 0x00, 0x00, 0x00,
      0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0xFF,
      // indexes: count 1; "ByName", id 3, kind 0, unique, not primary, 2 columns, root 9
      0x01, 0x00, 0x00, 0x00,
      0x06, 'B', 'y', 'N', 'a', 'm', 'e', 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
      0x09, 'L', 'o', 'g', 'I', 'n', 'N', 'a', 'm', 'e', 0x00, 0x01, 0x14, 0x00, 0x00, 0x00,
      0x04, 'P', 'o', 'n', 't', 0x01, 0x00, 0x14, 0x00, 0x00, 0x00,
      // constraints: count 4
      0x04, 0x00, 0x00, 0x00,
      // PRIMARY KEY "PK" id 21 on index ByID (1), column ID (11)
      0x00, 0x02, 'P', 'K', 0x15, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x04, 'B', 'y', 'I', 'D',
      0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 'I', 'D',
      // UNIQUE "UQ" id 22 on index ByName (3), columns LogInName (12), Pont (13)
      0x02, 0x02, 'U', 'Q', 0x16, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x07, 0x00, 0x00, 0x00, 0x06, 'B', 'y', 'N', 'a', 'm', 'e',
      0x02, 0x00, 0x00, 0x00,
      0x0C, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x09, 'L', 'o', 'g', 'I', 'n', 'N', 'a', 'm', 'e',
      0x0D, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 'P', 'o', 'n', 't',
      // NOT NULL "NN" id 23 on field Pont (13)
      0x03, 0x02, 'N', 'N', 0x17, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x05, 0x04, 'P', 'o', 'n', 't',
      // CHECK "CK" id 24 on field Pont (13), minimum INTEGER 0, no maximum
      0x04, 0x02, 'C', 'K', 0x18, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x05, 0x04, 'P', 'o', 'n', 't',
      0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xFF,
  };
  EXPECT_EQ(StreamBytes(s), want);

  // And back: the three lists read what they wrote.
  s.SetPosition(0);
  TKSTFieldDefs f2;
  TKSTIndexDefs i2;
  TKSTConstraintDefs c2;
  f2.LoadFromStream(s);
  i2.LoadFromStream(s);
  c2.LoadFromStream(s);
  // Ending at the stream size shows that the three loads together consumed every byte, with none
  // left over.
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  TKSTMemoryStream again;
  f2.SaveToStream(again);
  i2.SaveToStream(again);
  c2.SaveToStream(again);
  // Saving the loaded lists again must give the golden bytes, so load and save agree for every
  // field, index and constraint kind.
  EXPECT_EQ(StreamBytes(again), want);
}

}  // namespace
}  // namespace kst
