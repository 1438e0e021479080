/*
 * Tests the field and index definition lists: definitions keep whatever values they are given,
 * lookups ignore case and raise errors that name what is missing, names must be unique, and an
 * update method fills a list once per request. FieldNo follows a definition's 1-based position and
 * is renumbered after Delete. Index lookups by a field list prefer an index with exactly that
 * list, and otherwise one whose leading fields match up to a ";" boundary.
 */
#include "platform/db/FieldDefs.h"

#include <gtest/gtest.h>

#include "platform/db/DatabaseError.h"
#include "platform/db/IndexDefs.h"
#include "platform/rtl/Component.h"

namespace platform {
namespace {

TEST(FieldDefs, PropertiesSetInAnyOrderWithoutSizeCheck) {
  TFieldDefs defs;
  // AddFieldDef appends a blank definition, whose properties can then be set in any order.
  TFieldDef& d = defs.AddFieldDef();
  d.SetSize(0);  // a string of size 0 is accepted here; the engine refuses it later
  d.SetRequired(true);
  d.SetDataType(ftString);
  d.SetName("LogInName");
  EXPECT_EQ(d.Name(), "LogInName");
  EXPECT_EQ(d.DataType(), ftString);
  EXPECT_EQ(d.Size(), 0);
  EXPECT_TRUE(d.Required());
  EXPECT_EQ(d.FieldNo(), 1);
  // A negative size is stored as given too.
  defs.Add("Pont", ftInteger).SetSize(-5);
  EXPECT_EQ(defs[1].Size(), -5);
  EXPECT_EQ(defs[1].FieldNo(), 2);
}

TEST(FieldDefs, FindIgnoresCaseAndNamesTheDataSetWhenMissing) {
  TComponent owner;
  owner.SetComponentName("tTop10");
  TFieldDefs defs(&owner);
  defs.Add("LogInName", ftString, 13);
  EXPECT_EQ(&defs.Find("loginname"), &defs[0]);
  EXPECT_EQ(defs.IndexOf("LOGINNAME"), 0);
  EXPECT_EQ(defs.IndexOf("Time"), -1);
  EXPECT_EQ(defs.FindItem("Time"), nullptr);
  EXPECT_EQ(defs.FindItem("loginNAME"), &defs[0]);
  try {
    defs.Find("Time");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The owner's component name prefixes the message; a list with no owner gives an unprefixed
    // message, as the duplicate-name test shows.
    EXPECT_STREQ(e.what(), "tTop10: Field 'Time' not found");
  }
}

TEST(FieldDefs, AddRefusesEmptyAndDuplicateNames) {
  TFieldDefs defs;
  defs.Add("Pont", ftInteger);
  EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
  try {
    // The duplicate check ignores case, so "PONT" collides with "Pont" and nothing is added.
    defs.Add("PONT", ftString, 5);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Duplicate field name 'PONT'");
  }
  EXPECT_EQ(defs.Count(), 1);
}

TEST(FieldDefs, UpdateRunsTheMethodOnceAndChangesOutsideItAreReported) {
  TFieldDefs defs;
  int updates = 0, changes = 0;
  defs.SetOnChanged([&] { ++changes; });
  defs.SetUpdateMethod([&] {
    ++updates;
    defs.Clear();
    defs.Add("A", ftInteger);
    defs.Update();  // a nested request does nothing
  });
  // A new list has not been filled by its update method yet.
  EXPECT_FALSE(defs.Updated());
  defs.Update();
  EXPECT_TRUE(defs.Updated());
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(changes, 0);  // the update's own changes are not edits
  defs[0].SetSize(4);
  // An edit made outside the update method fires OnChanged once.
  EXPECT_EQ(changes, 1);
  defs.SetUpdated(false);
  // Clearing Updated lets the next Update run the method again.
  defs.Update();
  EXPECT_EQ(updates, 2);
}

TEST(FieldDefs, AssignCopiesEveryDefinition) {
  TFieldDefs a, b;
  a.Add("A", ftString, 10, true);
  a.Add("B", ftBlob);
  b.Add("X", ftInteger);
  // Assign replaces b's own X rather than appending to it, so the count is 2.
  b.Assign(a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b[0].Name(), "A");
  EXPECT_EQ(b[0].Size(), 10);
  EXPECT_TRUE(b[0].Required());
  EXPECT_EQ(b[1].DataType(), ftBlob);
  b.Delete(0);
  EXPECT_EQ(b[0].Name(), "B");
  // Deleting the first definition renumbers the rest from 1.
  EXPECT_EQ(b[0].FieldNo(), 1);
}

TEST(IndexDefs, OptionBitsAreTheStoredByteValues) {
  // The options are distinct bits, so they combine with |, as ixUnique | ixCaseInsensitive does
  // below.
  EXPECT_EQ(ixPrimary, 1);
  EXPECT_EQ(ixUnique, 2);
  EXPECT_EQ(ixDescending, 4);
  EXPECT_EQ(ixCaseInsensitive, 8);
}

TEST(IndexDefs, FindAndDuplicateNames) {
  TIndexDefs defs;
  TIndexDef& d = defs.Add("ByPont", "Pont", ixDescending);
  d.SetDescFields("Pont");
  d.SetCaseInsFields("");
  EXPECT_EQ(&defs.Find("bypont"), &d);
  // Index names are unique ignoring case too.
  EXPECT_THROW(defs.Add("BYPONT", "X", 0), EDatabaseError);
  try {
    defs.Find("ByID");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Index 'ByID' not found");
  }
}

TEST(IndexDefs, IndexForFieldsPrefersExactThenLeadingFields) {
  TIndexDefs defs;
  defs.Add("ByNameDesc", "Name", ixDescending);
  defs.Add("ByNamePont", "Name;Pont", 0);
  defs.Add("ByName", "NAME", 0);
  defs.Add("ByCI", "Name;Time", ixCaseInsensitive);
  // "name" matches ByName's "NAME" exactly, ignoring case; ByNameDesc, added earlier over the same
  // field, is not the one returned.
  EXPECT_EQ(defs.GetIndexForFields("name", false)->Name(), "ByName");
  EXPECT_EQ(defs.GetIndexForFields("Name;Pont", false)->Name(), "ByNamePont");
  // Requiring case-insensitivity returns ByCI, the only index with ixCaseInsensitive, whose
  // leading field is Name.
  EXPECT_EQ(defs.GetIndexForFields("Name", true)->Name(), "ByCI");
  EXPECT_EQ(defs.GetIndexForFields("Nam", false), nullptr);  // a prefix must end at ";"
  EXPECT_EQ(defs.GetIndexForFields("", false), nullptr);
  // FindIndexForFields returns a reference and raises where GetIndexForFields returns null.
  EXPECT_EQ(defs.FindIndexForFields("Name;Time").Name(), "ByCI");
  try {
    defs.FindIndexForFields("Pont");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Pont'");
  }
}

TEST(IndexDefs, AssignCopiesAllFields) {
  TIndexDefs a, b;
  TIndexDef& d = a.Add("I", "A;B", ixUnique | ixCaseInsensitive);
  d.SetDescFields("B");
  d.SetCaseInsFields("A");
  b.Assign(a);
  ASSERT_EQ(b.Count(), 1);
  EXPECT_EQ(b[0].Fields(), "A;B");
  EXPECT_EQ(b[0].DescFields(), "B");
  EXPECT_EQ(b[0].CaseInsFields(), "A");
  EXPECT_EQ(b[0].Options(), ixUnique | ixCaseInsensitive);
}

}  // namespace
}  // namespace platform
