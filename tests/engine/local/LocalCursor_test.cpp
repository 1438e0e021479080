// The local cursor on each engine (MEMORY, TEMP, a database file) in one
// process: tables made, opened, renamed, emptied and dropped through it;
// moves by record number both ways in natural, index, filtered and sorted
// order; Locate, LocateByCompare and FindKey; records inserted, edited,
// posted and deleted, with changes by another session reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "engine/core/SortSpecification.h"
#include "engine/cursor/CursorErrors.h"
#include "engine/expr/ExprOperators.h"
#include "engine/local/DatabaseRegistry.h"
#include "engine/local/LocalErrors.h"
#include "engine/local/LocalSession.h"
#include "engine/storage/table/TableErrors.h"
#include "tests/engine/local/LocalFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace test;

// IDs inserted in this order; names are "n" + the ID's letters reversed so
// that name order differs from ID order.
const std::vector<int32_t> kIDs = {7, 3, 12, 1, 9, 15, 4, 11, 2, 14, 6, 10, 5, 13, 8};

std::string NameOf(int32_t id) { return std::string(1, static_cast<char>('a' + (id * 7) % 26)) + std::to_string(id); }

class EngineTest : public testing::TestWithParam<Engine> {
 protected:
  EngineTest() : data(GetParam()), conn(data.db()) {}

  Cur& Filled() {
    CreatePeople(conn);
    Cur& c = conn.Open("PEOPLE");
    for (int32_t id : kIDs) EXPECT_EQ(c.Insert(id, NameOf(id)), rcOK) << id;
    return c;
  }
  bool Disk() const { return GetParam() == Engine::Disk; }
  bool Temp() const { return GetParam() == Engine::Temp; }

  TestDatabase data;
  Conn conn;
};

std::vector<int32_t> Sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_P(EngineTest, CreateOpenAndFieldDefinitions) {
  CreatePeople(conn);
  Cur& c = conn.Open("PEOPLE");
  ASSERT_EQ(c.PhysicalFieldDefs.GetCount(), 3);
  EXPECT_EQ(c.PhysicalFieldDefs.GetFieldDef(1)->Name(), "NAME");
  EXPECT_EQ(c.VisibleFieldDefs.GetCount(), 3);
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(2)->FieldNo, 2);
  const TKSTFieldDef& last = *c.PhysicalFieldDefs.GetFieldDef(2);
  EXPECT_EQ(c.RecordDataSize, last.MemoryOffset + last.MemoryFieldSize);
  EXPECT_EQ(c.RecordBufferSize, c.RecordDataSize + 7);
  EXPECT_EQ(c.KeyBufferSize, c.RecordDataSize + 6);
  EXPECT_EQ(c.GetIndexDefs().GetCount(), 2);
  EXPECT_GE(c.ConstraintDefs.GetCount(), 1);  // the unique index's
  EXPECT_TRUE(c.Bof);
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.GetRecord(grmNext), grEof);
  EXPECT_EQ(c.GetRecNo(), -1);
  // Opening twice is a no-op; closing twice is safe.
  c.OpenTable({}, {}, {});
  c.CloseTable();
  c.CloseTable();
  EXPECT_FALSE(c.TableOpened);
  EXPECT_EQ(c.TableData, nullptr);
  c.Open();
  EXPECT_TRUE(c.TableOpened);
}

// A table whose creation is refused is not left behind in its database
// (a memory or temporary table is its object, listed from the start).
TEST_P(EngineTest, ARefusedCreateLeavesNoTable) {
  Cur& c = conn.NewCursor("EMPTY");
  TKSTFieldDefs no_fields;
  TKSTIndexDefs indexes;
  TKSTConstraintDefs constraints;
  EXPECT_THROW(c.CreateTable(no_fields, indexes, constraints), EKSTException);
  EXPECT_FALSE(conn.db().TableExists("EMPTY"));
  EXPECT_EQ(c.TableData, nullptr);
  // The name is free for a table that can be made.
  TKSTFieldDefs fields;
  DefinePeople(fields, indexes, constraints);
  c.CreateTable(fields, indexes, constraints);
  EXPECT_TRUE(conn.db().TableExists("EMPTY"));
}

TEST_P(EngineTest, AttachedCursorSharesTheOpenTable) {
  Cur& c = Filled();
  Cur attached;
  attached.Session = &conn.session();
  attached.Attach(c.TableData);
  EXPECT_TRUE(attached.TableOpened);
  EXPECT_EQ(attached.TableData, c.TableData);
  EXPECT_EQ(attached.RecordBufferSize, c.RecordBufferSize);
  attached.record.assign(static_cast<size_t>(attached.RecordBufferSize), 0);
  attached.CurrentRecord = attached.record.data();
  EXPECT_EQ(attached.IDs(), kIDs);
  attached.CloseTable();
  // The first cursor goes on.
  EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(kIDs.size()));
}

TEST_P(EngineTest, RecordNumbersBothWaysInNaturalAndIndexOrder) {
  Cur& c = Filled();
  const int n = static_cast<int>(kIDs.size());
  EXPECT_EQ(c.GetRecordCount(), n);
  EXPECT_EQ(c.IDs(), kIDs);
  std::vector<int32_t> back = kIDs;
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(c.IDsBackwards(), back);
  for (int64_t r = 1; r <= n; ++r) {
    ASSERT_TRUE(c.Goto(r));
    EXPECT_EQ(c.Int("ID"), kIDs[static_cast<size_t>(r - 1)]);
    EXPECT_EQ(c.GetRecNo(), r);
  }
  // Past the end clamps to the last record.
  ASSERT_TRUE(c.Goto(n + 10));
  EXPECT_EQ(c.GetRecNo(), n);
  EXPECT_EQ(c.Int("ID"), kIDs.back());

  c.SetIndexByName("ByID");
  EXPECT_EQ(c.IDs(), Sorted(kIDs));
  for (int64_t r = n; r >= 1; --r) {
    ASSERT_TRUE(c.Goto(r));
    EXPECT_EQ(c.Int("ID"), r);
    EXPECT_EQ(c.GetRecNo(), r);
  }
  // Moving on from a record number goes on in index order.
  ASSERT_TRUE(c.Goto(5));
  ASSERT_EQ(c.GetRecord(grmNext), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 6);
  ASSERT_EQ(c.GetRecord(grmPrior), grRecordRead);
  ASSERT_EQ(c.GetRecord(grmPrior), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 4);
  EXPECT_EQ(CodeOf([&] { c.SetRecNo(0); }), kErrRecordNumberBelowOne.code);
}

TEST_P(EngineTest, FiltersNarrowCountsNumbersAndMoves) {
  Cur& c = Filled();
  c.SetFilter("ID > 10 AND ID <= 14", false, false);
  EXPECT_EQ(c.GetRecordCount(), 4);
  EXPECT_EQ(c.IDs(), (std::vector<int32_t>{12, 11, 14, 13}));
  c.SetIndexByName("ByID");
  EXPECT_EQ(c.IDs(), (std::vector<int32_t>{11, 12, 13, 14}));
  ASSERT_TRUE(c.Goto(3));
  EXPECT_EQ(c.Int("ID"), 13);
  EXPECT_EQ(c.GetRecNo(), 3);
  // A text that does not parse leaves the filter as it was.
  EXPECT_NE(CodeOf([&] { c.SetFilter("ID >", false, false); }), 0);
  EXPECT_EQ(c.GetRecordCount(), 4);
  c.SetFilter("NAME = 'X'", true, false);
  EXPECT_EQ(c.GetRecordCount(), 0);
  c.ClearFilter();
  EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(kIDs.size()));
}

TEST_P(EngineTest, LocateLocateByCompareAndFindKey) {
  Cur& c = Filled();
  ASSERT_TRUE(c.Locate("ID", platform::Variant::FromInteger(9), false, false));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Str("NAME"), NameOf(9));
  // Not found: the position stays.
  EXPECT_FALSE(c.Locate("ID", platform::Variant::FromInteger(99), false, false));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 9);
  // Two fields, case-insensitive.
  std::string upper = NameOf(4);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_TRUE(c.Locate("ID;NAME",
                       platform::Variant::ArrayOf({platform::Variant::FromInteger(4),
                                                   platform::Variant::FromString(upper)}),
                       true, false));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 4);

  // The first record in the cursor's order for which the comparison holds.
  c.SetIndexByName("ByID");
  TKSTVariant ten(vkInteger);
  ten.SetAsInteger(10);
  ASSERT_TRUE(c.LocateByCompare("ID", eoGreater, ten));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 11);
  ASSERT_TRUE(c.LocateByCompare("ID", eoLessOrEqual, ten));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 1);

  // FindKey on the current index with a key buffer the caller fills.
  std::vector<uint8_t> key(static_cast<size_t>(c.KeyBufferSize), 0);
  c.InitKeyBuffer(key.data());
  TKSTVariant six(vkInteger);
  six.SetAsInteger(6);
  c.SetFieldValue(six, c.No("ID"), key.data(), true);
  c.SearchKey = key.data();
  c.SearchKeyFieldCount = 1;
  ASSERT_TRUE(c.FindKey(sopGreaterOrEqual));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 6);
  ASSERT_TRUE(c.FindKey(sopGreater));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 7);
  six.SetAsInteger(16);
  c.SetFieldValue(six, c.No("ID"), key.data(), true);
  EXPECT_FALSE(c.FindKey(sopEqual));
  ASSERT_EQ(c.GetRecord(grmCurrent), grRecordRead);
  EXPECT_EQ(c.Int("ID"), 7);
  c.SearchKey = nullptr;
}

TEST_P(EngineTest, TemporaryIndexAndSortOrder) {
  Cur& c = Filled();
  EXPECT_FALSE(c.FindTemporaryIndex({"NAME", "ID"}, {"DESC", ""}, {"", ""}));
  c.SetSortOrder({"NAME"}, {"DESC"}, {""});
  EXPECT_EQ(c.SortFieldCount, 1);
  EXPECT_TRUE(c.FindTemporaryIndex({"NAME"}, {"DESC"}, {""}));
  std::vector<std::pair<std::string, int32_t>> expected;
  for (int32_t id : kIDs) expected.emplace_back(NameOf(id), id);
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<int32_t> want;
  for (auto& e : expected) want.push_back(e.second);
  EXPECT_EQ(c.IDs(), want);
  ASSERT_TRUE(c.Goto(2));
  EXPECT_EQ(c.Int("ID"), want[1]);
  EXPECT_EQ(c.GetRecNo(), 2);
  // A record inserted meanwhile takes its place in the order.
  ASSERT_EQ(c.Insert(40, "zzz"), rcOK);
  EXPECT_EQ(c.IDs().front(), 40);
  // A visible name stands for its physical field.
  c.SetProjection({"ID", "NAME"}, {"Key", "Label"});
  bool created = true;
  std::string name;
  c.CreateTemporaryIndex({"Label"}, {""}, {""}, created, name);
  EXPECT_FALSE(name.empty());
  c.SetSortOrder({}, {}, {});
  EXPECT_EQ(c.SortFieldCount, 0);
  EXPECT_EQ(c.IndexID, -1);
  std::vector<int32_t> natural = kIDs;
  natural.push_back(40);
  EXPECT_EQ(c.IDs(), natural);
}

TEST_P(EngineTest, EditPostAndDeleteInOneSession) {
  Cur& c = Filled();
  c.SetIndexByName("ByID");
  ASSERT_TRUE(c.Find(5));
  if (Temp()) {
    // Temporary tables are only appended to.
    EXPECT_EQ(c.Edit(), rcUpdateTemporary);
    EXPECT_EQ(c.Delete(), rcDeleteTemporary);
    return;
  }
  ASSERT_EQ(c.Edit(), rcOK);
  c.SetStr("NAME", "five");
  ASSERT_EQ(c.Post(), rcOK);
  ASSERT_TRUE(c.Find(5));
  EXPECT_EQ(c.Str("NAME"), "five");
  // A duplicate key is a constraint violation with the constraint's message.
  ASSERT_EQ(c.Edit(), rcOK);
  c.SetInt("ID", 6);
  EXPECT_EQ(c.Post(), rcConstraintViolated);
  EXPECT_NE(c.ResultMessage.find("Native error"), std::string::npos) << c.ResultMessage;
  c.SetInt("ID", 50);
  ASSERT_EQ(c.Post(), rcOK);
  EXPECT_FALSE(c.Find(5));
  ASSERT_TRUE(c.Find(50));
  ASSERT_EQ(c.Delete(), rcOK);
  EXPECT_FALSE(c.Find(50));
  EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(kIDs.size()) - 1);
  // The cursor stands on a neighbour afterwards.
  EXPECT_EQ(c.GetRecord(grmCurrent), grRecordRead);
}

TEST_P(EngineTest, ChangesOfAnotherSessionAreReportedNotOverwritten) {
  if (Temp()) GTEST_SKIP() << "temporary tables are append-only";
  Cur& a = Filled();
  Conn other(data.db());
  Cur& b = other.Open("PEOPLE");
  a.SetIndexByName("ByID");
  b.SetIndexByName("ByID");

  // B changes the record A holds: A's edit and delete see it.
  ASSERT_TRUE(a.Find(3));
  ASSERT_TRUE(b.Find(3));
  ASSERT_EQ(b.Edit(), rcOK);
  b.SetStr("NAME", "by b");
  ASSERT_EQ(b.Post(), rcOK);
  EXPECT_EQ(a.Edit(), rcUpdateChangedByOther);
  EXPECT_EQ(a.Str("NAME"), NameOf(3));  // the caller's buffer as it was
  EXPECT_EQ(a.Delete(), rcDeleteChangedByOther);
  // Both edit at once (no locks in one process without multi-user): the
  // second post finds the record changed.
  ASSERT_TRUE(a.Find(3));
  ASSERT_EQ(a.Edit(), rcOK);
  ASSERT_EQ(b.Edit(), rcOK);
  b.SetStr("NAME", "b again");
  ASSERT_EQ(b.Post(), rcOK);
  a.SetStr("NAME", "a");
  EXPECT_EQ(a.Post(), rcUpdateChangedByOther);
  a.CancelRecord(false);

  // B deletes the record A holds.
  ASSERT_TRUE(a.Find(8));
  ASSERT_TRUE(b.Find(8));
  ASSERT_EQ(b.Delete(), rcOK);
  EXPECT_EQ(a.Edit(), rcUpdateDeletedByOther);
  EXPECT_EQ(a.Delete(), rcDeleteDeletedByOther);
  ASSERT_TRUE(a.Find(9));
  ASSERT_TRUE(b.Find(9));
  ASSERT_EQ(a.Edit(), rcOK);
  ASSERT_EQ(b.Delete(), rcOK);
  a.SetStr("NAME", "gone");
  EXPECT_EQ(a.Post(), rcUpdateDeletedByOther);
  EXPECT_EQ(a.Str("NAME"), "gone");  // the caller's buffer as the caller had it
}

// The edit and the delete by record id (the road of UPDATE and DELETE): the
// read happens inside the operation, so a change another session made since
// the caller last looked is the starting point, not a conflict; a change
// made after the edit began is still found by the post.
TEST_P(EngineTest, EditAndDeleteByRecordIDReadTheStoredRecordThemselves) {
  Cur& a = Filled();
  Conn other(data.db());
  Cur& b = other.Open("PEOPLE");
  ASSERT_TRUE(a.Find(3));
  const TKSTRecordID three = a.CurrentRecordID;
  if (Temp()) {
    EXPECT_TRUE(a.EditRecordAt(three));
    EXPECT_EQ(a.ResultCode, rcUpdateTemporary);
    EXPECT_TRUE(a.DeleteRecordAt(three));
    EXPECT_EQ(a.ResultCode, rcDeleteTemporary);
    return;
  }
  ASSERT_TRUE(b.Find(3));
  ASSERT_EQ(b.Edit(), rcOK);
  b.SetStr("NAME", "by b");
  ASSERT_EQ(b.Post(), rcOK);
  // A's buffer still holds the old name; the edit reads B's.
  ASSERT_TRUE(a.EditRecordAt(three));
  ASSERT_EQ(a.ResultCode, rcOK);
  EXPECT_EQ(a.Str("NAME"), "by b");
  a.SetStr("NAME", "by a");
  ASSERT_EQ(a.Post(), rcOK);
  ASSERT_TRUE(b.Find(3));
  EXPECT_EQ(b.Str("NAME"), "by a");

  // B changes the record between A's edit and A's post (one process without
  // multi-user takes no locks): the post's check of the stored record
  // reports it and writes nothing.
  ASSERT_TRUE(a.EditRecordAt(three));
  ASSERT_EQ(a.ResultCode, rcOK);
  ASSERT_TRUE(b.Find(3));
  ASSERT_EQ(b.Edit(), rcOK);
  b.SetStr("NAME", "b again");
  ASSERT_EQ(b.Post(), rcOK);
  a.SetStr("NAME", "lost");
  a.PostRecord(false);
  EXPECT_EQ(a.ResultCode, rcUpdateChangedByOther);
  a.CancelRecord(false);
  ASSERT_TRUE(b.Find(3));
  EXPECT_EQ(b.Str("NAME"), "b again");
  // ... and deletes it between A's edit and A's post.
  ASSERT_TRUE(a.EditRecordAt(three));
  ASSERT_EQ(a.ResultCode, rcOK);
  ASSERT_TRUE(b.Find(3));
  ASSERT_EQ(b.Delete(), rcOK);
  a.SetStr("NAME", "lost");
  a.PostRecord(false);
  EXPECT_EQ(a.ResultCode, rcUpdateDeletedByOther);
  a.CancelRecord(false);

  // A record that is gone is no edit and no delete, and no failure.
  EXPECT_FALSE(a.EditRecordAt(three));
  EXPECT_EQ(a.ResultCode, rcOK);
  EXPECT_FALSE(a.DeleteRecordAt(three));
  EXPECT_EQ(a.ResultCode, rcOK);

  // The delete by id removes the stored record, keys included.
  ASSERT_TRUE(a.Find(9));
  const TKSTRecordID nine = a.CurrentRecordID;
  ASSERT_TRUE(b.Find(9));
  ASSERT_EQ(b.Edit(), rcOK);
  b.SetStr("NAME", "by b");
  ASSERT_EQ(b.Post(), rcOK);
  ASSERT_TRUE(a.DeleteRecordAt(nine));
  EXPECT_EQ(a.ResultCode, rcOK);
  EXPECT_FALSE(b.Find(9));
  b.SetIndexByName("ByName");
  const std::vector<int32_t> ids = b.IDs();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 9), 0);
  EXPECT_EQ(ids.size(), kIDs.size() - 2);
}

TEST_P(EngineTest, PostingAnUpdateWithoutAnyOriginalAnswersInsteadOfCrashing) {
  if (Temp()) GTEST_SKIP() << "temporary tables are append-only";
  Cur& c = Filled();
  ASSERT_TRUE(c.Find(4));
  // No edit began and the caller keeps no original.
  c.OriginalRecord = nullptr;
  c.SetStr("NAME", "x");
  c.PostRecord(false);
  EXPECT_EQ(c.ResultCode, rcUpdateFailed);
  // An edit began but the caller keeps no original: the cursor's own copy
  // of the record as the edit found it stands in.
  ASSERT_TRUE(c.Find(4));
  c.EditRecord();
  ASSERT_EQ(c.ResultCode, rcOK);
  c.OriginalRecord = nullptr;
  c.SetStr("NAME", "four");
  c.PostRecord(false);
  EXPECT_EQ(c.ResultCode, rcOK);
  ASSERT_TRUE(c.Find(4));
  EXPECT_EQ(c.Str("NAME"), "four");
}

TEST_P(EngineTest, BytesAfterATextTerminatorNeverMakeARecordDifferent) {
  if (Temp()) GTEST_SKIP() << "temporary tables are append-only";
  Cur& c = Filled();
  ASSERT_TRUE(c.Find(2));
  // Old bytes behind the terminator of the caller's buffer (a longer text
  // written there before) are not part of the value.
  const TKSTFieldDef& name = *c.PhysicalFieldDefs.GetFieldDef(c.No("NAME"));
  uint8_t* area = c.CurrentRecord + name.MemoryOffset;
  const size_t used = std::strlen(reinterpret_cast<char*>(area));
  std::memset(area + used + 1, 'Q', static_cast<size_t>(name.MemoryFieldSize) - used - 2);
  ASSERT_EQ(c.Edit(), rcOK);
  c.CancelRecord(false);
  EXPECT_EQ(c.Delete(), rcOK);
  EXPECT_FALSE(c.Find(2));
}

TEST_P(EngineTest, TableLevelOperations) {
  CreatePeople(conn);
  Cur& t = conn.NewCursor("PEOPLE");
  // Rename: into itself refused, another letter case allowed, onto another
  // table refused.
  EXPECT_EQ(CodeOf([&] { t.RenameTable("PEOPLE"); }), kErrRenameTableItself.code);
  t.RenameTable("People");
  EXPECT_EQ(t.TableName, "People");
  CreatePeople(conn, "OTHER");
  EXPECT_EQ(CodeOf([&] { t.RenameTable("other"); }), kErrCursorRenameTableExists.code);
  t.RenameTable("FOLK");
  EXPECT_TRUE(data.db().TableExists("FOLK"));
  EXPECT_FALSE(data.db().TableExists("People"));
  Cur& missing = conn.NewCursor("NOPE");
  EXPECT_EQ(CodeOf([&] { missing.RenameTable("X"); }), kErrCursorRenameTableMissing.code);
  EXPECT_EQ(CodeOf([&] { missing.DeleteTable(); }), kErrCursorDeleteTableMissing.code);
  EXPECT_EQ(CodeOf([&] { missing.EmptyTable(); }), kErrEmptyTableMissing.code);
  if (!Disk()) {
    EXPECT_EQ(CodeOf([&] { missing.Open(); }), kErrOpenTableMissing.code);
  }

  // Field rename on a closed cursor, and the records survive it.
  Cur& f = conn.Open("FOLK");
  ASSERT_EQ(f.Insert(1, "one"), rcOK);
  ASSERT_EQ(f.Insert(2, "two"), rcOK);
  f.CloseTable();
  t.RenameField("NAME", "LABEL");
  f.Open();
  EXPECT_EQ(f.PhysicalFieldDefs.IndexOfName("LABEL"), 1);
  EXPECT_EQ(f.GetRecordCount(), 2);
  // On an open cursor the cursor's definitions follow.
  f.RenameField("LABEL", "NAME");
  EXPECT_EQ(f.PhysicalFieldDefs.IndexOfName("NAME"), 1);
  f.CloseTable();

  // Empty keeps the table, with its autoinc counters restarted.
  t.EmptyTable();
  f.Open();
  EXPECT_EQ(f.GetRecordCount(), 0);
  ASSERT_EQ(f.Insert(3, "three"), rcOK);
  f.CloseTable();
  // Creating over an existing table replaces it.
  CreatePeople(conn, "FOLK");
  f.Open();
  EXPECT_EQ(f.GetRecordCount(), 0);
  // A table that a cursor has open cannot be dropped.
  EXPECT_NE(CodeOf([&] { t.DeleteTable(); }), 0);
  f.CloseTable();
  t.DeleteTable();
  EXPECT_FALSE(data.db().TableExists("FOLK"));
  EXPECT_TRUE(data.db().TableExists("OTHER"));
  // A disk table object goes with its last cursor.
  if (Disk()) {
    EXPECT_TRUE(data.db().Tables().empty());
  }
}

TEST_P(EngineTest, IndexesAddedAndDropped) {
  if (Temp()) GTEST_SKIP() << "covered by the memory engine";
  Cur& c = Filled();
  TKSTIndexDef by_name_id;
  by_name_id.SetName("ByNameID");
  by_name_id.SetColumns({"NAME", "ID"}, {"", ""}, {"", ""});
  c.AddIndex(by_name_id);
  EXPECT_EQ(c.GetIndexDefs().GetCount(), 3);
  EXPECT_EQ(CodeOf([&] { c.AddIndex(by_name_id); }), kErrAddIndexExists.code);
  c.SetIndexByName("ByNameID");
  EXPECT_EQ(c.IDs().size(), kIDs.size());
  c.SetIndexByName("");
  c.DeleteIndex("ByNameID");
  EXPECT_EQ(CodeOf([&] { c.DeleteIndex("ByNameID"); }), kErrDeleteIndexMissing.code);
  c.DeleteAllIndexes();
  EXPECT_EQ(c.GetIndexDefs().GetCount(), 0);
  EXPECT_EQ(c.IDs(), kIDs);
}

TEST_P(EngineTest, InitRecordAndFieldCopies) {
  Cur& c = Filled();
  c.InitRecord(c.CurrentRecord, false);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(GetBufferBit(i, c.CurrentRecord));
  ASSERT_TRUE(c.Find(7));
  CreatePeople(conn, "COPY");
  Cur& d = conn.Open("COPY");
  d.InitRecord(d.CurrentRecord, true);
  c.CopyFieldValue(0, true, d, 0);
  c.CopyFieldValue(1, false, d, 1);
  c.CopyFieldValue(2, true, d, 2);  // null
  EXPECT_EQ(d.Int("ID"), 7);
  EXPECT_EQ(d.Str("NAME"), NameOf(7));
  EXPECT_TRUE(d.IsNull("PIC"));
  EXPECT_EQ(CodeOf([&] { c.CopyFieldValue(3, true, d, 0); }), kErrCopyFieldSourceNumber.code);
  EXPECT_EQ(CodeOf([&] { c.CopyFieldValue(0, true, d, 3); }), kErrCopyFieldTargetNumber.code);
}

TEST_P(EngineTest, LocksAndTableLocksWithoutATable) {
  Cur& c = conn.NewCursor("PEOPLE");
  EXPECT_EQ(CodeOf([&] { c.Lock(); }), kErrLockNoTable.code);
  EXPECT_EQ(CodeOf([&] { c.Unlock(); }), kErrUnlockNoTable.code);
  EXPECT_EQ(CodeOf([&] { c.LockTable(1, 1, 0, false); }), kErrLockTableNoTable.code);
  EXPECT_EQ(CodeOf([&] { c.UnlockTable(1, false); }), kErrUnlockTableNoTable.code);
  CreatePeople(conn);
  c.Open();
  // Outside multi-user mode every table lock is had at once.
  EXPECT_TRUE(c.LockTable(6, 1, 0, false));
  EXPECT_TRUE(c.UnlockTable(6, false));
}

// Through the local session: the cursor takes its database from the
// session at every table operation, MEMORY and a database file alike.
TEST(LocalCursorOnLocalSession, TakesTheSessionsDatabase) {
  InstallLayers();
  TKSTDatabaseRegistryScope registry;
  TempDatabasePath path;
  for (const bool disk : {false, true}) {
    TKSTLocalSession maker;
    if (disk) {
      maker.DatabaseName = "Data";
      maker.DatabaseFileName = path.str();
      maker.CreateDatabase();
    }
    TKSTLocalSession session;
    session.DatabaseName = disk ? "Data" : "MEMORY";
    session.DatabaseFileName = disk ? path.str() : "";
    session.SetConnected(true);
    {
      Cur c;
      c.Session = &session;
      c.TableName = "T";
      TKSTFieldDefs fields;
      TKSTIndexDefs indexes;
      TKSTConstraintDefs constraints;
      DefinePeople(fields, indexes, constraints);
      c.CreateTable(fields, indexes, constraints);
      c.Open();
      EXPECT_EQ(c.DatabaseData, session.DatabaseData);
      ASSERT_EQ(c.Insert(1, "one"), rcOK);
      EXPECT_EQ(c.GetRecordCount(), 1);
      EXPECT_TRUE(session.TableExists("T"));
      c.CloseTable();
      c.DeleteTable();
      EXPECT_FALSE(session.TableExists("T"));
    }
    session.SetConnected(false);
  }
  // Without a connected session the cursor has no database.
  TKSTLocalSession idle;
  Cur c;
  c.Session = &idle;
  c.TableName = "T";
  EXPECT_EQ(CodeOf([&] { c.Open(); }), kErrCursorNoDatabase.code);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, testing::Values(Engine::Memory, Engine::Temp, Engine::Disk),
                         [](const testing::TestParamInfo<Engine>& info) { return EngineName(info.param); });

}  // namespace
}  // namespace kst
