// Advanced field and index definitions: defaults, copying, lookup by name and
// the copy that leaves out temporary indexes.
#include "engine/access/AdvancedDefs.h"

#include <gtest/gtest.h>

#include "engine/core/DataTypes.h"
#include "platform/rtl/Exception.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::MessageOf;

TEST(AdvFieldDefs, NewDefinitionHasTheDocumentedDefaults) {
  TKSTAdvFieldDefs defs;
  const TKSTAdvFieldDef& def = defs.Add();
  EXPECT_EQ(def.Name, "");
  EXPECT_EQ(def.ObjectID, -1);
  EXPECT_EQ(def.DataType, 0);
  EXPECT_EQ(def.Required, 0);
  EXPECT_EQ(def.Size, 0);
  for (const TKSTVariant* v : {&def.DefaultValue, &def.MinValue, &def.MaxValue}) {
    EXPECT_TRUE(v->IsNull());
    EXPECT_EQ(v->Kind(), vkNone);
  }
  EXPECT_EQ(def.AutoincIncrement, 1);
  EXPECT_EQ(def.AutoincInitialValue, 0);
  EXPECT_EQ(def.AutoincMinValue, 0);
  EXPECT_EQ(def.AutoincMaxValue, 9223372036854775807LL);
  EXPECT_EQ(def.AutoincCycled, 0);
  EXPECT_EQ(def.BlobCompressionAlgorithm, 0);
  EXPECT_EQ(def.BlobCompressionMode, 0);
  EXPECT_EQ(def.BlobBlockSize, 102400);
}

TEST(AdvFieldDefs, AssignCopiesEveryFieldIntoOwnedValues) {
  TKSTAdvFieldDefs source;
  TKSTAdvFieldDef& a = source.Add();
  a.Name = "Pont";
  a.ObjectID = 7;
  a.DataType = fkInteger;
  a.Required = 1;
  a.Size = 4;
  a.DefaultValue.SetAsInteger(5);
  a.MinValue.SetAsInteger(0);
  a.MaxValue.SetAsInteger(14000);
  a.AutoincIncrement = 2;
  a.AutoincInitialValue = 3;
  a.AutoincMinValue = 4;
  a.AutoincMaxValue = 5;
  a.AutoincCycled = 1;
  a.BlobCompressionAlgorithm = 2;
  a.BlobCompressionMode = 9;
  a.BlobBlockSize = 4096;
  source.Add().Name = "Second";

  TKSTAdvFieldDefs copy;
  copy.Add().Name = "dropped";
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  const TKSTAdvFieldDef& c = copy.Items(0);
  EXPECT_EQ(c.Name, "Pont");
  EXPECT_EQ(c.ObjectID, 7);
  EXPECT_EQ(c.DataType, fkInteger);
  EXPECT_EQ(c.Required, 1);
  EXPECT_EQ(c.Size, 4);
  EXPECT_EQ(c.AutoincIncrement, 2);
  EXPECT_EQ(c.AutoincInitialValue, 3);
  EXPECT_EQ(c.AutoincMinValue, 4);
  EXPECT_EQ(c.AutoincMaxValue, 5);
  EXPECT_EQ(c.AutoincCycled, 1);
  EXPECT_EQ(c.BlobCompressionAlgorithm, 2);
  EXPECT_EQ(c.BlobCompressionMode, 9);
  EXPECT_EQ(c.BlobBlockSize, 4096);
  EXPECT_EQ(copy.Items(1).Name, "Second");

  // The values are the copy's own: changing or freeing the source leaves them.
  for (const TKSTVariant* v : {&c.DefaultValue, &c.MinValue, &c.MaxValue}) EXPECT_FALSE(v->Borrowed());
  a.DefaultValue.SetAsInteger(99);
  source.Clear();
  EXPECT_EQ(c.DefaultValue.GetAsInteger(), 5);
  EXPECT_EQ(c.MinValue.GetAsInteger(), 0);
  EXPECT_EQ(c.MaxValue.GetAsInteger(), 14000);
}

TEST(AdvFieldDefs, FindAndDeleteIgnoreLetterCase) {
  TKSTAdvFieldDefs defs;
  defs.Add().Name = "ID";
  defs.Add().Name = "N\xE9v";  // cp1250: N, e acute, v
  EXPECT_EQ(defs.Find("id"), &defs.Items(0));
  EXPECT_EQ(defs.Find("N\xC9V"), &defs.Items(1));
  EXPECT_EQ(defs.Find("Pont"), nullptr);

  defs.Delete("id");
  ASSERT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs.Items(0).Name, "N\xE9v");
  EXPECT_EQ(MessageOf([&] { defs.Delete("id"); }, 30349),
            "Field 'id' not found - Native error: 30349");
  EXPECT_EQ(defs.Count(), 1);
  EXPECT_THROW(defs.Items(1), platform::EListError);
  EXPECT_THROW(defs.Items(-1), platform::EListError);
}

TEST(AdvIndexDefs, AssignCopiesAllFieldsAndCanLeaveOutTemporaryIndexes) {
  TKSTAdvIndexDefs source;
  TKSTAdvIndexDef& by_name = source.Add();
  by_name.Name = "ByName";
  by_name.Fields = "LogInName;Pont";
  by_name.DescFields = "Pont";
  by_name.CaseInsFields = "LogInName";
  by_name.Options = kIxUnique | kIxCaseInsensitive;
  by_name.MaxIndexedLengths = "30;20";
  source.Add().Name = "idx_Temporary_1";
  TKSTAdvIndexDef& flagged = source.Add();
  flagged.Name = "Sorter";
  flagged.Temporary = 1;

  TKSTAdvIndexDefs all;
  all.Assign(source, false);
  ASSERT_EQ(all.Count(), 3);
  const TKSTAdvIndexDef& c = all.Items(0);
  EXPECT_EQ(c.Name, "ByName");
  EXPECT_EQ(c.Fields, "LogInName;Pont");
  EXPECT_EQ(c.DescFields, "Pont");
  EXPECT_EQ(c.CaseInsFields, "LogInName");
  EXPECT_EQ(c.Options, kIxUnique | kIxCaseInsensitive);
  EXPECT_EQ(c.MaxIndexedLengths, "30;20");
  EXPECT_EQ(all.Items(2).Temporary, 1);

  TKSTAdvIndexDefs kept;
  kept.Assign(source, true);
  ASSERT_EQ(kept.Count(), 1);
  EXPECT_EQ(kept.Items(0).Name, "ByName");

  all.Assign(all, true);  // onto itself: only the filter applies
  ASSERT_EQ(all.Count(), 1);
  EXPECT_EQ(all.Items(0).Name, "ByName");
  EXPECT_THROW(all.Items(1), platform::EListError);
}

}  // namespace
}  // namespace kst
