// Constraint manager: the four checks with their texts, resolving and naming.
#include "engine/storage/table/ConstraintManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/BufferBits.h"
#include "platform/rtl/Random.h"
#include "platform/sys/ByteOrder.h"
#include "tests/engine/storage/table/TableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::AddField;
using test::CodeOf;
using test::MessageOf;

// The fixture table T has two integer fields, A and B. It has a primary index PK over both and a
// unique index U over B. The record buffer is sized from the field layout and zero-filled, so
// every null bit starts clear and every value starts at 0.
class ConstraintManagerTest : public ::testing::Test {
 protected:
  // The field manager is created before the record is sized because the buffer size is read from
  // its field definitions. The index manager follows the fields, and its columns name them.
  ConstraintManagerTest() {
    TKSTFieldDefs fields;
    AddField(fields, "A", fkInteger);
    AddField(fields, "B", fkInteger);
    table->SetTableName("T");
    table->CreateFieldManager(fields);  // ids 1, 2
    TKSTIndexDefs indexes;
    TKSTIndexDef* pk = indexes.AddIndexDef();
    pk->SetName("PK");
    pk->IsPrimary = 1;
    pk->SetColumns({"A", "B"}, {"", ""}, {"", ""});
    TKSTIndexDef* u = indexes.AddIndexDef();
    u->SetName("U");
    u->IsUnique = 1;
    u->SetColumns({"B"}, {""}, {""});
    table->CreateIndexManager(indexes);  // ids 3, 4
    record.assign(static_cast<size_t>(table->FieldManager()->FieldDefs().GetRecordBufferSize()), 0);
  }

  // Field numbers are zero-based, so A is 0 and B is 1. The null bit is cleared first, then the
  // value is written as 32 bits at the field's memory offset.
  void Set(int field, int32_t value) {
    SetBufferBit(false, field, record.data());
    platform::EncodeInt32(record.data() + table->FieldManager()->FieldDefs().GetFieldDef(field)->MemoryOffset,
                          value);
  }
  // Only the null bit is set; the value bytes stay as they were.
  void SetNull(int field) { SetBufferBit(true, field, record.data()); }
  // Checks run for session 0 with an empty record id and no old-record buffer. The call with false
  // there plus an old buffer is the one that makes the index answer "is-unique-on-update", so this
  // form is the other path. With raise false a violation returns false instead of raising.
  bool Check(bool raise = true) {
    return cm().CheckConstraints(0, record.data(), raise, TKSTRecordID{}, true, nullptr);
  }
  TKSTBaseConstraintManager& cm() { return *table->ConstraintManager(); }

  // The database and log are declared before the table, so both are constructed before the table
  // takes their addresses. The table is created with new and never deleted here because the fake
  // database frees its tables.
  test::FakeDatabase db;
  test::FakeIndexLog log;
  test::FakeTable* table = new test::FakeTable(&db, &log);
  std::vector<uint8_t> record;
};

// An unnamed NOT NULL gets a generated name built from its kind, the table and the field. The
// CHECK bounds are inclusive: 10 and 20 pass, 9 raises 30029 (lower) and 21 raises 30030
// (greater).
TEST_F(ConstraintManagerTest, NotNullAndCheckRangeRaiseTheirTexts) {
  TKSTConstraintDefs defs;
  defs.AddNotNull()->SetConstraintTarget("A", 0);
  TKSTConstraintDefCheck* check = defs.AddCheck();
  check->SetName("Range");
  check->SetConstraintTarget("B", 0);
  check->MinValue.Clear(vkInteger);
  check->MinValue.SetAsInteger(10);
  check->MaxValue.Clear(vkInteger);
  check->MaxValue.SetAsInteger(20);
  table->CreateConstraintManager(defs);
  EXPECT_EQ(cm().ConstraintDefs().GetConstraintDef(0)->Name(), "$C_NotNull$T$A");

  Set(0, 1);
  SetNull(1);
  EXPECT_TRUE(Check());  // a null field passes CHECK
  Set(1, 10);
  EXPECT_TRUE(Check());
  Set(1, 20);
  EXPECT_TRUE(Check());
  Set(1, 9);
  EXPECT_EQ(MessageOf([&] { Check(); }, 30029),
            "Constraint 'Range' violated. Value in field 'B' cannot be lower than '10' - Native error: 30029");
  Set(1, 21);
  EXPECT_EQ(MessageOf([&] { Check(); }, 30030),
            "Constraint 'Range' violated. Value in field 'B' cannot be greater than '20' - Native error: 30030");
  // Still at 21, the same violation now returns false because raising is off.
  EXPECT_FALSE(Check(false));
  // B goes back into range first, so only the NOT NULL on A can fail.
  Set(1, 15);
  SetNull(0);
  EXPECT_EQ(MessageOf([&] { Check(); }, 30026),
            "Constraint '$C_NotNull$T$A' violated. Value in field 'A' cannot be null - Native error: 30026");
}

// The minimum is never set, so there is no lower bound. Values down to -1000 pass, 5 passes as
// inclusive, and 6 raises the "greater" code.
TEST_F(ConstraintManagerTest, ACheckWithOnlyAMaximumAcceptsAnythingNotAboveIt) {
  TKSTConstraintDefs defs;
  TKSTConstraintDefCheck* check = defs.AddCheck();
  check->SetConstraintTarget("A", 0);
  check->MaxValue.Clear(vkInteger);
  check->MaxValue.SetAsInteger(5);
  table->CreateConstraintManager(defs);
  for (int32_t v : {-1000, 0, 5}) {
    Set(0, v);
    EXPECT_TRUE(Check()) << v;
  }
  Set(0, 6);
  EXPECT_EQ(CodeOf([&] { Check(); }), 30030);
}

// Resolving a key constraint turns the index name into its object id (PK is 3) and each column
// name into a field object id (B is 2). With both key columns null the primary key raises 30330,
// naming the columns joined as "A,B".
TEST_F(ConstraintManagerTest, PrimaryKeyAndUniqueAskTheirIndexForDuplicates) {
  TKSTConstraintDefs defs;
  TKSTConstraintDefPrimary* pk = defs.AddPrimary();
  pk->SetName("C_PK$A$B");
  pk->SetConstraintTarget("PK", 0);
  pk->UniqueColumns.resize(2);
  pk->UniqueColumns[0].SetFieldName("A");
  pk->UniqueColumns[1].SetFieldName("B");
  TKSTConstraintDefUnique* u = defs.AddUnique();
  u->SetName("C_Unique$B");
  u->SetConstraintTarget("U", 0);
  u->UniqueColumns.resize(1);
  u->UniqueColumns[0].SetFieldName("B");
  table->CreateConstraintManager(defs);
  EXPECT_EQ(cm().ConstraintDefs().GetConstraintDef(0)->ConstraintTarget().ObjectID, 3);
  EXPECT_EQ(static_cast<TKSTConstraintDefUnique*>(cm().ConstraintDefs().GetConstraintDef(1))->UniqueColumns[0].FieldObjectID, 2);

  SetNull(0);
  SetNull(1);
  EXPECT_EQ(MessageOf([&] { Check(); }, 30330),
            "Constraint 'C_PK$A$B' violated. Value in field 'A,B' cannot be null - Native error: 30330");
  Set(0, 1);  // one column null: checked for duplicates
  EXPECT_TRUE(Check());  // an empty table has no duplicates and asks no index
  EXPECT_TRUE(log.calls.empty());

  // A nonzero record count makes the manager consult the index. The fake index then answers from
  // log.unique, which is false here, meaning a duplicate. The primary key is checked first, so its
  // code 30319 comes out.
  table->Records().RecordCount = 3;
  log.unique = false;
  EXPECT_EQ(MessageOf([&] { Check(); }, 30319),
            "Primary Key constraint 'C_PK$A$B' violated. Duplicate found. - Native error: 30319");
  // Removing the primary key definition lets the check reach the unique constraint on B, which
  // raises 30320.
  cm().ConstraintDefs().Delete(0);
  EXPECT_EQ(MessageOf([&] { Check(); }, 30320),
            "Constraint unique 'C_Unique$B' violated. Duplicate found. - Native error: 30320");
  EXPECT_FALSE(cm().CheckConstraints(0, record.data(), false, TKSTRecordID{}, false, record.data()));
  EXPECT_EQ(log.calls.back(), "U:is-unique-on-update");
  log.unique = true;
  EXPECT_TRUE(Check());
}

// Each failure has its own code. An unknown index gives 30325 for a primary key and 30326 for a
// unique constraint. An unknown column gives 30331 and 30332. NOT NULL and CHECK share 30027 for
// an unknown field. Only the two key kinds get a column, because only they carry UniqueColumns.
TEST_F(ConstraintManagerTest, ResolvingRefusesMissingIndexesAndFields) {
  struct Case {
    uint8_t type;
    const char* target;
    const char* column;
    int code;
  } cases[] = {
      {ctPrimary, "Nope", "A", 30325}, {ctUnique, "Nope", "A", 30326}, {ctPrimary, "PK", "Z", 30331},
      {ctUnique, "U", "Z", 30332},     {ctNotNull, "Z", "", 30027},    {ctCheck, "Z", "", 30027},
  };
  for (const Case& c : cases) {
    // A definition is built from its type code. Primary definitions are cast to
    // TKSTConstraintDefUnique as well, so both key kinds share its UniqueColumns.
    std::unique_ptr<TKSTConstraintDef> def = NewConstraintDef(c.type);
    def->SetConstraintTarget(c.target, 0);
    if (c.type == ctPrimary || c.type == ctUnique) {
      auto& u = static_cast<TKSTConstraintDefUnique&>(*def);
      u.UniqueColumns.resize(1);
      u.UniqueColumns[0].SetFieldName(c.column);
    }
    EXPECT_EQ(CodeOf([&] { cm().ResolveConstraint(*def); }), c.code) << c.target << " " << c.column;
  }
}

TEST_F(ConstraintManagerTest, UnnamedConstraintsOnOneFieldGetDistinctNames) {
  // The seed is fixed so the suffix that distinguishes a repeated name comes out the same on every
  // run.
  platform::SetRandSeed(1);
  TKSTConstraintDefs defs;
  defs.AddNotNull()->SetConstraintTarget("A", 0);
  defs.AddNotNull()->SetConstraintTarget("A", 0);
  defs.AddCheck()->SetConstraintTarget("B", 0);
  table->CreateConstraintManager(defs);
  const TKSTConstraintDefs& named = cm().ConstraintDefs();
  // The first NOT NULL on A keeps the plain generated name. The second starts with the same text
  // but is longer, so the two never collide. The CHECK on B gets its own plain name.
  EXPECT_EQ(named.GetConstraintDef(0)->Name(), "$C_NotNull$T$A");
  const std::string second = named.GetConstraintDef(1)->Name();
  EXPECT_EQ(second.rfind("$C_NotNull$T$A", 0), 0u);
  EXPECT_GT(second.size(), std::string("$C_NotNull$T$A").size());
  EXPECT_EQ(named.GetConstraintDef(2)->Name(), "$C_Check$T$B");
}

// Definitions a restructure's new table of T was made with (their table
// the build name "NEW_T_{GUID}") become T's: the reference, and a generated
// name's table part (its field part and digits kept). Definitions of any
// other table, or named otherwise, keep their name.
TEST_F(ConstraintManagerTest, ConstraintsOfARestructuresBuildOfTheTableTakeItsName) {
  // A build name is "NEW_", the table name, "_", then a braced GUID. other_build follows the
  // pattern for a table U, so its definitions belong to a different table than T.
  const std::string build = "NEW_T_{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}";
  const std::string other_build = "NEW_U_{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}";
  struct Case {
    std::string reference;
    std::string name;
    std::string adopted_reference;
    std::string adopted_name;
  };
  // In the lowercase case the adopted reference and name take "t" from the reference, not "T" from
  // the call. So the table part matches whatever its letter case and keeps its own spelling.
  const std::vector<Case> cases = {
      {build, "$C_NotNull$" + build + "$A", "T", "$C_NotNull$T$A"},
      {build, "$C_Check$" + build + "$B", "T", "$C_Check$T$B"},
      {build, "$C_NotNull$" + build + "$Old4711", "T", "$C_NotNull$T$Old4711"},  // a field renamed since
      {build, "Mine", "T", "Mine"},
      {"NEW_t_{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}", "$C_NotNull$NEW_t_{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}$A",
       "t", "$C_NotNull$t$A"},
      {other_build, "$C_NotNull$" + other_build + "$A", other_build, "$C_NotNull$" + other_build + "$A"},
      {"Papers", "$C_NotNull$Papers$A", "Papers", "$C_NotNull$Papers$A"},  // a table renamed since
      {"NEW_T_{not a GUID}", "$C_NotNull$NEW_T_{not a GUID}$A", "NEW_T_{not a GUID}", "$C_NotNull$NEW_T_{not a GUID}$A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKSTConstraintDefs defs;
    // The definition kind is chosen by the name's prefix and the target field by its suffix, so
    // the CHECK case targets B and the rest target A.
    TKSTConstraintDef* def =
        c.name.starts_with("$C_Check") ? static_cast<TKSTConstraintDef*>(defs.AddCheck()) : defs.AddNotNull();
    def->SetName(c.name);
    def->SetConstraintTarget(c.name.ends_with("$B") ? "B" : "A", 0);
    table->CreateConstraintManager(defs);
    TKSTConstraintDef& stored = *cm().ConstraintDefs().GetConstraintDef(0);
    // Reference slot 1 holds the table reference adoption reads. The name is set again on the
    // stored copy, so adoption sees exactly the case's name whatever creation did with it.
    stored.SetReference(1, c.reference, 0);
    stored.SetName(c.name);
    cm().AdoptBuildConstraints("T");
    EXPECT_EQ(stored.Reference(1).Name, c.adopted_reference);
    EXPECT_EQ(stored.Name(), c.adopted_name);
  }
  // A name the table's constraints already have is not given twice.
  TKSTConstraintDefs defs;
  // The unnamed definition takes "$C_NotNull$T$A" at creation. Adopting the built one would
  // produce the same name, so it must come out with an extra suffix instead.
  defs.AddNotNull()->SetConstraintTarget("A", 0);
  TKSTConstraintDef* built = defs.AddNotNull();
  built->SetName("$C_NotNull$" + build + "$A");
  built->SetConstraintTarget("A", 0);
  table->CreateConstraintManager(defs);
  cm().ConstraintDefs().GetConstraintDef(1)->SetReference(1, build, 0);
  cm().AdoptBuildConstraints("T");
  EXPECT_EQ(cm().ConstraintDefs().GetConstraintDef(0)->Name(), "$C_NotNull$T$A");
  const std::string second = cm().ConstraintDefs().GetConstraintDef(1)->Name();
  EXPECT_EQ(second.rfind("$C_NotNull$T$A", 0), 0u);
  EXPECT_NE(second, "$C_NotNull$T$A");
}

// Adding the constraint for primary index PK creates one ctPrimary definition named "C_PK$A$B"
// from its columns. Its target is the index's object id and its columns are resolved to field ids
// (B is 2). An index that is neither primary nor unique adds nothing. Deleting by the index's
// object id removes the constraint again.
TEST_F(ConstraintManagerTest, IndexConstraintsComeAndGoWithTheirIndex) {
  TKSTIndexDef* pk = table->IndexManager()->IndexDefs().GetItem(0);
  cm().AddIndexConstraint(*pk);
  TKSTIndexDef plain;
  plain.SetName("Plain");
  cm().AddIndexConstraint(plain);  // neither primary nor unique: nothing
  ASSERT_EQ(cm().ConstraintDefs().GetCount(), 1);
  const auto* c = static_cast<TKSTConstraintDefUnique*>(cm().ConstraintDefs().GetConstraintDef(0));
  EXPECT_EQ(c->ConstraintType(), ctPrimary);
  EXPECT_EQ(c->Name(), "C_PK$A$B");
  EXPECT_EQ(c->ConstraintTarget().ObjectID, pk->ObjectID);
  EXPECT_EQ(c->UniqueColumns[1].FieldObjectID, 2);
  cm().DeleteIndexConstraint(pk->ObjectID);
  EXPECT_EQ(cm().ConstraintDefs().GetCount(), 0);
}

}  // namespace
}  // namespace kst
