// The table component on real tables (the in-memory database and database
// files): creating and opening by name and by index, record counts and
// numbers, pictures through BLOB streams, ranges with partial keys and
// exclusive ends, master-detail, filters, result codes of the local cursor,
// and two processes posting to one table.
#include "engine/access/Table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/DataSetErrors.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/EngineError.h"
#include "engine/access/Session.h"
#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/storage/disk/TableLocksFile.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/db/DataSource.h"
#include "platform/sys/Clock.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/engine/access/ListCursor.h"
#include "tests/engine/access/PageOwners.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MemDataSet.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using namespace platform;
using test::TableOn;
using test::CodeOf;

// Items(GroupId, Num, Name, Picture) with the index ByGroup on (GroupId,
// Num) and ByName on Name.
void CreateItems(TKSTTable& t) {
  // Fields are added in this order on purpose: later tests address them by position (GroupId 0,
  // Num 1, Name 2, Picture 3), as in SetFieldValue(picture, 3) or CopyFieldFromDataSet(2, 2), and
  // AppendRecord calls that pass three values leave Picture null.
  t.FieldDefs().Add("GroupId", ftInteger);
  t.FieldDefs().Add("Num", ftInteger);
  t.FieldDefs().Add("Name", ftString, 20);
  t.FieldDefs().Add("Picture", ftGraphic);
  // ByGroup is the compound key that partial-key ranges and the master-detail link rely on;
  // neither index is primary or unique, so every group repeats the same GroupId and Num values
  // without a key violation.
  t.IndexDefs().Add("ByGroup", "GroupId;Num", 0);
  t.IndexDefs().Add("ByName", "Name", 0);
  t.CreateTable();
}

// Walks the whole dataset and collects one integer field, forward from First to Eof or backward
// from Last to Bof. It moves the cursor, so the dataset is left past one of its ends; tests use it
// to check that a range or link bounds both directions.
std::vector<int> Column(TDataSet& ds, const char* field, bool backward = false) {
  std::vector<int> v;
  if (!backward)
    for (ds.First(); !ds.Eof(); ds.Next()) v.push_back(ds.FieldByName(field).AsInteger());
  else
    for (ds.Last(); !ds.Bof(); ds.Prior()) v.push_back(ds.FieldByName(field).AsInteger());
  return v;
}

// The engine_ member starts the engine before each test body and stops it when the fixture is
// destroyed; tables held by the tests are local and go before it.
class TableTest : public ::testing::Test {
 protected:
  TKSTEngine engine_;

  // Items in MEMORY: groups 1..3, numbers 1..5 each, names "g<G>n<N>".
  std::unique_ptr<TKSTTable> Items() {
    // Fifteen records are appended in group order, so record number (g - 1) * 5 + n holds
    // "g<g>n<n>"; record 8, for example, is g2n3. The table is returned open with every Picture
    // null.
    auto t = TableOn("MEMORY", "Items");
    CreateItems(*t);
    t->Open();
    for (int g = 1; g <= 3; ++g)
      for (int n = 1; n <= 5; ++n)
        t->AppendRecord({Variant::FromInteger(g), Variant::FromInteger(n),
                         Variant::FromString("g" + std::to_string(g) + "n" + std::to_string(n))});
    return t;
  }
};

TEST_F(TableTest, CreatedTableOpensByNameWithCountsNumbersAndAPicture) {
  auto t = Items();
  t->Close();
  // A second component opening the same name shows that a closed MEMORY table and its 15 records
  // stay in the database.
  auto game = TableOn("MEMORY", "Items");
  game->Open();
  EXPECT_EQ(game->RecordCount(), 15);
  // Record numbers are visited out of order (last, first, middle), and the loop leaves the table
  // on record 8, which the picture is written to.
  for (int n : {15, 1, 8}) {
    game->SetRecNo(n);
    EXPECT_EQ(game->RecNo(), n);
  }
  // Four header bytes, "picture" and 200000 filler bytes make 200011 bytes, enough to show that a
  // large value is returned byte for byte.
  std::string jpeg = "\xFF\xD8\xFF\xE0picture";
  jpeg.append(200000, 'x');
  game->Edit();
  {
    // The write stream lives only in this block, so it is destroyed, ending the write, before Post
    // stores the record.
    auto out = game->CreateBlobStream(game->FieldByName("Picture"), bmWrite);
    out->WriteBuffer(jpeg.data(), static_cast<int32_t>(jpeg.size()));
  }
  game->Post();
  // Moving away to record 1 and back to 8 makes the reads below see the posted record rather than
  // the buffer that was just edited.
  game->SetRecNo(1);
  game->SetRecNo(8);
  auto in = game->CreateBlobStream(game->FieldByName("Picture"), bmRead);
  // Two read streams are open on the same field at once; each keeps its own position, starting at
  // 0.
  auto second = game->CreateBlobStream(game->FieldByName("Picture"), bmRead);
  EXPECT_EQ(in->GetPosition(), 0);
  ASSERT_EQ(in->GetSize(), static_cast<int64_t>(jpeg.size()));
  std::string back(jpeg.size(), '\0');
  // Only the first 1000 bytes are read here; the stream is then dropped while the second one has
  // not read anything yet.
  in->ReadBuffer(back.data(), 1000);
  in.reset();  // the other reader goes on
  // The second stream still reads all 200011 bytes from its start, so destroying the first reader
  // left it untouched.
  second->ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, jpeg);
  second.reset();
  // Reading through streams does not mark the field as modified.
  EXPECT_FALSE(game->FieldByName("Picture").Modified());
  // A new record's picture, written while inserting.
  game->Append();
  game->FieldByName("GroupId").SetAsInteger(9);
  {
    auto out = game->CreateBlobStream(game->FieldByName("Picture"), bmWrite);
    out->WriteBuffer("new", 3);
  }
  EXPECT_TRUE(game->FieldByName("Picture").Modified());
  game->Post();
  EXPECT_EQ(game->RecordCount(), 16);
  EXPECT_EQ(game->FieldByName("Picture").AsString(), "new");
}

// Opening with IndexName "ByName" sorts by name, so the first record is g1n1; the switches that
// follow change the order without moving off the current record.
TEST_F(TableTest, OpensByIndexAndSwitchingTheIndexKeepsTheRecord) {
  auto t = Items();
  t->Close();
  t->SetIndexName("ByName");
  t->Open();
  t->First();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g1n1");
  // An empty index name returns to the table's plain order before the record g2n4 is located.
  t->SetIndexName("");
  ASSERT_TRUE(t->Locate("Name", Variant::FromString("g2n4"), 0));
  // Setting IndexFieldNames clears IndexName, and setting IndexName below clears IndexFieldNames:
  // only one of the two is in force at a time.
  t->SetIndexFieldNames("GroupId;Num");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g2n4");
  t->SetIndexName("ByName");
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g2n4");
  EXPECT_EQ(t->IndexFieldNames(), "");
  // While open, field names with no index behind them are refused; Picture is part of neither
  // index.
  EXPECT_THROW(t->SetIndexFieldNames("Picture"), EDatabaseError);
  t->Close();
  t->SetIndexFieldNames("Picture");  // only stored while closed
  EXPECT_EQ(t->IndexFieldNames(), "Picture");
}

// Only GroupId is given, a partial key of ByGroup, so the range 2..2 takes every Num of group 2,
// read in either direction, and RecordCount counts just those 5.
TEST_F(TableTest, RangesWithPartialKeysAndExclusiveEnds) {
  auto t = Items();
  t->SetIndexName("ByGroup");
  t->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(2)});
  EXPECT_EQ(Column(*t, "Num"), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Column(*t, "Num", true), (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(t->RecordCount(), 5);
  // (2,2) < key < (3,2): group 2 from 3 on and group 3's first.
  t->SetRangeStart();
  t->FieldByName("GroupId").SetAsInteger(2);
  t->FieldByName("Num").SetAsInteger(2);
  t->SetKeyExclusive(true);
  t->SetRangeEnd();
  t->FieldByName("GroupId").SetAsInteger(3);
  t->FieldByName("Num").SetAsInteger(2);
  t->SetKeyExclusive(true);
  // AfterScroll counts cursor moves: ApplyRange repositions the cursor once, and applying the same
  // bounds again does not move it.
  int scrolls = 0;
  t->AfterScroll = [&](TDataSet&) { ++scrolls; };
  t->ApplyRange();
  EXPECT_EQ(scrolls, 1);
  t->ApplyRange();  // the same range again moves nowhere
  EXPECT_EQ(scrolls, 1);
  t->AfterScroll = nullptr;
  std::vector<std::string> names;
  for (t->First(); !t->Eof(); t->Next()) names.push_back(t->FieldByName("Name").AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"g2n3", "g2n4", "g2n5", "g3n1"}));
  // Dropping the range brings back all 15 records.
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 15);
}

// In key state only fields of the current index take values; Name is not in ByGroup and is refused
// with kErrFieldNotInIndex.
TEST_F(TableTest, SetKeyStateTakesOnlyIndexFieldsAndCancelRestoresTheKey) {
  auto t = Items();
  t->SetIndexName("ByGroup");
  t->SetRangeStart();
  EXPECT_EQ(t->State(), dsSetKey);
  EXPECT_EQ(CodeOf([&] { t->FieldByName("Name").SetAsString("x"); }), kErrFieldNotInIndex.code);
  t->FieldByName("GroupId").SetAsInteger(3);
  // Cancel leaves key state without keeping the GroupId of 3: EditRangeStart shows the start key
  // still null.
  t->Cancel();
  EXPECT_EQ(t->State(), dsBrowse);
  t->EditRangeStart();
  EXPECT_TRUE(t->FieldByName("GroupId").IsNull());
  t->Cancel();
}

// "Num > 3" keeps Num 4 and 5 of each of the 3 groups, 6 records.
TEST_F(TableTest, NavigatesFilteredAndSortedViewsBothWays) {
  auto t = Items();
  t->SetFilterText("Num > 3");
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 6);
  // Under ByName the filtered view runs g1n4, g1n5, g2n4, g2n5, g3n4, g3n5, read here from the
  // end.
  t->SetIndexName("ByName");
  std::vector<std::string> names;
  for (t->Last(); !t->Bof(); t->Prior()) names.push_back(t->FieldByName("Name").AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"g3n5", "g3n4", "g2n5", "g2n4", "g1n5", "g1n4"}));
  // Record numbers count within the filtered and sorted view: the third record is g2n4, not record
  // 3 of the table.
  t->SetRecNo(3);
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g2n4");
}

// The callback reads limit by reference, so what it accepts changes without the event being
// assigned again.
TEST_F(TableTest, CountUnderAFilterCallbackFollowsARefresh) {
  auto t = Items();
  int limit = 2;
  // With limit 2 the filter keeps Num 1 and 2 of 3 groups, 6 records; after limit becomes 4 and a
  // Refresh, 3 * 4 = 12.
  t->SetOnFilterRecord([&](TDataSet& d, bool& accept) { accept = d.FieldByName("Num").AsInteger() <= limit; });
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 6);
  limit = 4;
  t->Refresh();
  EXPECT_EQ(t->RecordCount(), 12);
}

// Groups has a primary index on Id; Items is linked by ByGroup, whose first field GroupId matches
// the master field Id.
TEST_F(TableTest, DetailFollowsAMasterThatMovesInsertsAndDeletes) {
  auto groups = TableOn("MEMORY", "Groups");
  groups->FieldDefs().Add("Id", ftInteger);
  groups->IndexDefs().Add("ById", "Id", ixPrimary);
  groups->CreateTable();
  groups->SetIndexName("ById");
  groups->Open();
  for (int g = 1; g <= 3; ++g) groups->AppendRecord({Variant::FromInteger(g)});
  auto items = Items();
  items->Close();
  TDataSource source;
  source.SetDataSet(groups.get());
  items->SetIndexName("ByGroup");
  // MasterSource and MasterFields are set while Items is closed; the link takes effect when it
  // opens.
  items->SetMasterSource(&source);
  items->SetMasterFields("Id");
  items->Open();
  // On the first master record the detail shows the 5 records of group 1; moving the master to
  // group 2 moves the detail to g2n1.
  groups->First();
  EXPECT_EQ(items->RecordCount(), 5);
  EXPECT_EQ(items->FieldByName("GroupId").AsInteger(), 1);
  groups->Next();
  EXPECT_EQ(items->FieldByName("Name").AsString(), "g2n1");
  EXPECT_EQ(Column(*items, "GroupId"), (std::vector<int>(5, 2)));
  // A new detail record takes the master's key.
  items->Append();
  items->FieldByName("Num").SetAsInteger(6);
  items->Post();
  EXPECT_EQ(items->FieldByName("GroupId").AsInteger(), 2);
  EXPECT_EQ(items->RecordCount(), 6);
  // A new master has no details.
  groups->AppendRecord({Variant::FromInteger(4)});
  EXPECT_EQ(groups->FieldByName("Id").AsInteger(), 4);
  EXPECT_TRUE(items->IsEmpty());
  // Deleting group 4 moves the master to another record, and the detail follows to that record's
  // group, which has records.
  groups->Delete();
  EXPECT_EQ(items->FieldByName("GroupId").AsInteger(), groups->FieldByName("Id").AsInteger());
  EXPECT_FALSE(items->IsEmpty());
  // A master that would close a circle is refused.
  TDataSource detail_source;
  detail_source.SetDataSet(items.get());
  // Groups as detail of Items, while Items is already the detail of Groups, would make a circle
  // and raises EDatabaseError.
  EXPECT_THROW(groups->SetMasterSource(&detail_source), EDatabaseError);
  items->Close();
}

// a and b are two datasets on the same MEMORY table; b deletes record 2 while a has it in edit.
TEST_F(TableTest, PostingAnEditOfARecordAnotherDatasetDeletedRaisesMinusSix) {
  auto a = Items();
  auto b = TableOn("MEMORY", "Items");
  b->Open();
  a->SetRecNo(2);
  a->Edit();
  a->FieldByName("Name").SetAsString("mine");
  b->SetRecNo(2);
  b->Delete();
  // Post raises an engine error with rcUpdateDeletedByOther and the text shown; a stays in edit
  // state, so Cancel is needed to leave it.
  try {
    a->Post();
    ADD_FAILURE() << "no error";
  } catch (const EKSTEngineError& e) {
    EXPECT_EQ(e.ResultCode(), rcUpdateDeletedByOther);
    EXPECT_NE(std::string(e.what()).find("Error updating record - record was deleted by other process"),
              std::string::npos);
  }
  EXPECT_EQ(a->State(), dsEdit);
  a->Cancel();
}

// Two appends with the key 1 under the primary index: the second raises, the table keeps 1 record
// and the dataset is back in browse state, with no insert left pending.
TEST_F(TableTest, AddRecordWithAConstraintViolationRaises) {
  auto t = TableOn("MEMORY", "Unique");
  t->FieldDefs().Add("Id", ftInteger, 0, true);
  t->IndexDefs().Add("PK", "Id", ixPrimary);
  t->CreateTable();
  t->Open();
  t->AppendRecord({Variant::FromInteger(1)});
  EXPECT_THROW(t->AppendRecord({Variant::FromInteger(1)}), EKSTEngineError);
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->State(), dsBrowse);
}

// Exists answers false for an unknown table and for an unknown database alike, without raising;
// opening a name of only spaces raises.
TEST_F(TableTest, ExistsAnswersWithoutRaising) {
  auto t = Items();
  EXPECT_TRUE(TableOn("MEMORY", "Items")->Exists());
  EXPECT_FALSE(TableOn("MEMORY", "Nothing")->Exists());
  EXPECT_FALSE(TableOn("NoSuchDatabase", "Items")->Exists());
  EXPECT_THROW(TableOn("MEMORY", "   ")->Open(), EDatabaseError);
}

// EmptyTable works on the closed table; RenameTable is refused while the table is open and, once
// closed, changes TableName so that the old name no longer exists.
TEST_F(TableTest, DeleteEmptyAndRenameTables) {
  auto t = Items();
  t->Close();
  t->EmptyTable();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_THROW(t->RenameTable("Other"), EDatabaseError);
  t->Close();
  t->RenameTable("Other");
  EXPECT_EQ(t->TableName(), "Other");
  EXPECT_FALSE(TableOn("MEMORY", "Items")->Exists());
  t->Open();
  // DeleteTable on an open table closes it as well as removing it.
  t->DeleteTable();
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->Exists());
}

// --- two processes ---

int TwoProcessChild() {
  if (test::ChildVar("KST_CHILD_OP") != "dataset-poster") return test::kNotMyChildOp;
  TKSTEngine engine;
  TKSTDatabase db(nullptr);
  test::SetUpMultiUser(db, "Shared", test::ChildVar("KST_CHILD_PATH"));
  auto t = TableOn("Shared", "Items");
  t->Open();
  std::string line;
  // Each line from the parent is one command: "count", "lock", "unlock", or else a number,
  // appended as Num with GroupId 9 and Name "child". The loop ends when no more lines come, and
  // the child returns 2 if an answer cannot be written.
  while (test::ReadParentLine(&line)) {
    std::string answer;
    if (line == "count") {
      // Refresh before counting, so records the parent posted after this open are counted.
      t->Refresh();
      answer = std::to_string(t->RecordCount());
    } else if (line == "lock") {
      answer = t->Cursor()->LockTable(4, 10, 0, true) ? "locked" : "refused";
    } else if (line == "unlock") {
      answer = t->Cursor()->UnlockTable(4, true) ? "unlocked" : "refused";
    } else {
      t->AppendRecord({Variant::FromInteger(9), Variant::FromInteger(std::stoi(line)), Variant::FromString("child")});
      answer = "ok";
    }
    if (!test::AnswerParent(answer)) return 2;
  }
  t->Close();
  return 0;
}
KST_CHILD_MAIN(TwoProcessChild);

// The parent creates the multi-user file and Items with one record before starting the child, so
// the child's first count is 1.
TEST_F(TableTest, TwoProcessesSeeEachOthersPostsAfterARefresh) {
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/shared.kst";
  TKSTDatabase db(nullptr);
  test::SetUpMultiUser(db, "Shared", path);
  db.CreateDatabase();
  auto t = TableOn("Shared", "Items");
  CreateItems(*t);
  t->Open();
  t->AppendRecord({Variant::FromInteger(1), Variant::FromInteger(1), Variant::FromString("parent")});
  test::RunningChild child({{"KST_CHILD_OP", "dataset-poster"}, {"KST_CHILD_PATH", path}});
  auto ask = [&](const std::string& line) {
    EXPECT_TRUE(child.WriteLine(line));
    return child.ReadLine();
  };
  EXPECT_EQ(ask("count"), "1");
  // The child refreshes for every count, so the parent's second post shows as 2 on the child's
  // side at once.
  t->AppendRecord({Variant::FromInteger(1), Variant::FromInteger(2), Variant::FromString("parent")});
  EXPECT_EQ(ask("count"), "2");
  EXPECT_EQ(ask("7"), "ok");
  // The child's post of Num 7 shows in the parent only after its own Refresh: 3 records, the third
  // named "child".
  t->Refresh();
  EXPECT_EQ(t->RecordCount(), 3);
  ASSERT_TRUE(t->Locate("Num", Variant::FromInteger(7), 0));
  EXPECT_EQ(t->FieldByName("Name").AsString(), "child");
  // A picture of a table that stays locked is an error, never an empty one.
  ASSERT_EQ(ask("lock"), "locked");
  {
    platform::FakeClock clock;
    try {
      t->CreateBlobStream(t->FieldByName("Picture"), bmRead);
      ADD_FAILURE() << "no error";
    } catch (const EKSTEngineError& e) {
      EXPECT_EQ(e.ResultCode(), rcTableLocked);
    }
  }
  // After the child unlocks, the same read returns a stream; Finish then returns the child's exit
  // code, 0 when its loop ended normally.
  ASSERT_EQ(ask("unlock"), "unlocked");
  EXPECT_NE(t->CreateBlobStream(t->FieldByName("Picture"), bmRead), nullptr);
  EXPECT_EQ(child.Finish(), 0);
}

// One multi-user file seen by two users of this process: the database
// "Mine" in the default session and "Other" in the session "OtherUser", each
// with its own open of the file, as two processes would have.
struct TwoUsers {
  // Both components use the same file, multi-user and silent; other belongs to the session
  // "OtherUser", so each has its own open of the file. Only mine creates the file, once.
  TwoUsers() {
    other_session.SetSessionName("OtherUser");
    for (TKSTDatabase* db : {&mine, &other}) {
      db->SetDatabaseFileName(dir.path() + "/shared.kst");
      db->MultiUser = true;
      db->SilentMode = true;
    }
    mine.SetDatabaseName("Mine");
    other.SetSessionName("OtherUser");
    other.SetDatabaseName("Other");
    mine.CreateDatabase();
  }
  // The temporary directory is declared first, so it is destroyed last, after both database
  // components and the session that other belongs to.
  test::PrivateTempDir dir;
  TKSTSession other_session{nullptr};
  TKSTDatabase mine{nullptr};
  TKSTDatabase other{nullptr};
};

// An open finds a table's lock file where the table's last open found it,
// without walking it on disk again. A table another user dropped and made
// again is a new table with a lock file of its own: the locks taken after
// reopening must land on that one, or the two users would not see each
// other's locks.
TEST_F(TableTest, AReopenedTableLocksTheLockFileTheTableHasNow) {
  // Each round opens Items on both sides and checks that write locks conflict in both directions,
  // then the other user drops and recreates the table.
  TwoUsers users;
  auto t = TableOn("Mine", "Items");
  CreateItems(*t);
  // Returns whether b's write lock is refused while a holds its own; a gives its lock back before
  // returning, so the next check starts free.
  auto conflicting = [&](TKSTTable& a, TKSTTable& b) {
    platform::FakeClock clock;
    EXPECT_TRUE(a.Cursor()->LockTable(kLockWrite, 1, 0, true));
    const bool refused = !b.Cursor()->LockTable(kLockWrite, 1, 0, true);
    EXPECT_TRUE(a.Cursor()->UnlockTable(kLockWrite, true));
    return refused;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    t->Open();  // known after the first round
    auto theirs = TableOn("Other", "Items");
    theirs->SetSessionName("OtherUser");
    theirs->Open();
    EXPECT_TRUE(conflicting(*t, *theirs));
    EXPECT_TRUE(conflicting(*theirs, *t));
    t->Close();
    // The other user drops the table and makes it again; a table made in
    // between takes the pages the old one gave back.
    theirs->Close();
    theirs->DeleteTable();
    // The filler table is made between the drop and the recreate, so it takes the pages the old
    // Items gave back.
    auto filler = TableOn("Other", "Filler" + std::to_string(round));
    filler->SetSessionName("OtherUser");
    filler->FieldDefs().Add("Id", ftInteger);
    filler->CreateTable();
    auto again = TableOn("Other", "Items");
    again->SetSessionName("OtherUser");
    CreateItems(*again);
  }
}

// An open reuses what the last open unpacked of the table's definitions only
// while they are stored unchanged: a field another user renamed, or an index
// it added, shows at the next open.
TEST_F(TableTest, AReopenedTableReadsTheDefinitionsAnotherUserChanged) {
  // Two opens and closes of Items, so that the later opens follow an earlier open of the same
  // table.
  TwoUsers users;
  auto t = TableOn("Mine", "Items");
  CreateItems(*t);
  t->Open();
  t->Close();
  t->Open();
  EXPECT_NE(t->FindField("Name"), nullptr);
  t->Close();
  auto theirs = TableOn("Other", "Items");
  theirs->SetSessionName("OtherUser");
  // A name of the same length: the stored definitions keep their size.
  theirs->RenameField("Name", "Nick");
  t->Open();
  EXPECT_EQ(t->FindField("Name"), nullptr);
  EXPECT_NE(t->FindField("Nick"), nullptr);
  t->Close();
  // The index the other user adds must show at t's next open; selecting ByNum there is the check.
  theirs->AddIndex("ByNum", "Num");
  t->Open();
  t->SetIndexName("ByNum");
  t->Close();
}

// Adding an index takes the exclusive lock once more and gives that one back:
// a table opened exclusively stays closed to the other user ("Table is
// locked") and closes without a lock gone missing.
TEST_F(TableTest, AnIndexAddedToATableOpenedExclusivelyLeavesItExclusive) {
  // t opens Items exclusively and then adds an index to it.
  TwoUsers users;
  auto t = TableOn("Mine", "Items");
  CreateItems(*t);
  t->SetExclusive(true);
  t->Open();
  t->AddIndex("ByNum", "Num");
  auto theirs = TableOn("Other", "Items");
  theirs->SetSessionName("OtherUser");
  {
    platform::FakeClock clock;
    // Because t still holds its exclusive open after AddIndex, the other user's open is refused
    // with code 20209.
    EXPECT_EQ(CodeOf([&] { theirs->Open(); }), 20209);
  }
  // Closing t raises nothing, and only after that does the other user's open succeed and see
  // ByNum.
  EXPECT_EQ(CodeOf([&] { t->Close(); }), 0);
  theirs->Open();
  theirs->SetIndexName("ByNum");
  theirs->Close();
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

using namespace platform;
using test::CodeOf;

// The same fixture as TableTest, with its Items helper, under a suite of its own.
class TableCopyToTest : public TableTest {};

// CopyTable in the same database copies all 15 records and the indexes: the copy opens under
// ByName with g3n5 last, and the source stays open.
TEST_F(TableCopyToTest, CopiesRecordsAndIndexesWithinTheDatabase) {
  auto t = Items();
  t->CopyTable("Copy");
  auto copy = TableOn("MEMORY", "Copy");
  copy->SetIndexName("ByName");
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 15);
  copy->Last();
  EXPECT_EQ(copy->FieldByName("Name").AsString(), "g3n5");
  EXPECT_TRUE(t->Active());
}

// Copying onto the source's own name is refused both as "Items" and as "ITEMS", once without a
// database name and once naming MEMORY; the source keeps its 15 records and stays open.
TEST_F(TableCopyToTest, ACopyOntoItselfIsRefusedBeforeAnythingChanges) {
  auto t = Items();
  for (const char* name : {"Items", "ITEMS"}) {
    std::string log;
    bool go_on = true;
    EXPECT_EQ(CodeOf([&] { t->CopyTableTo(name, log, 0, 100, true, true, false, "", "", go_on); }),
              kErrCopyTableOntoItself.code);
    EXPECT_EQ(CodeOf([&] { t->CopyTableTo(name, log, 0, 100, true, true, true, "", "MEMORY", go_on); }),
              kErrCopyTableOntoItself.code);
  }
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 15);
}

// A second CopyTable onto "Copy" raises kErrMemoryTableExists.
TEST_F(TableCopyToTest, AnExistingDestinationIsReportedOrReplaced) {
  auto t = Items();
  t->CopyTable("Copy");
  EXPECT_EQ(CodeOf([&] { t->CopyTable("Copy"); }), kErrMemoryTableExists.code);
  std::string log;
  bool go_on = true;
  // With the sixth argument false, CopyTableTo does not raise: it returns false and writes the
  // message to the log.
  EXPECT_FALSE(t->CopyTableTo("Copy", log, 0, 100, true, false, true, "", "", go_on));
  EXPECT_EQ(log, "Table 'MEMORY.Copy' already exists");
  log.clear();
  // With the sixth argument true the existing copy is replaced. The source's range on group 1 does
  // not limit it: the new copy has all 15 records.
  t->SetIndexName("ByGroup");
  t->SetRange({Variant::FromInteger(1)}, {Variant::FromInteger(1)});
  EXPECT_TRUE(t->CopyTableTo("Copy", log, 0, 100, true, true, false, "", "", go_on));
  EXPECT_EQ(log, "");
  auto copy = TableOn("MEMORY", "Copy");
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 15);
}

// The target file is created first and its component destroyed; CopyTable then writes into it by
// path.
TEST_F(TableCopyToTest, CopiesIntoAnotherDatabaseFile) {
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/other.kst";
  {
    TKSTDatabase other(nullptr);
    other.SetDatabaseName("Other");
    other.SetDatabaseFileName(path);
    other.CreateDatabase();
  }
  auto t = Items();
  // Opening the copy needs a component named "Other" for the same file; a second copy into the now
  // existing table raises kErrCopyTableToExisting.
  t->CopyTable("Items", path);
  TKSTDatabase other(nullptr);
  other.SetDatabaseName("Other");
  other.SetDatabaseFileName(path);
  auto copy = TableOn("Other", "Items");
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 15);
  copy->Close();
  EXPECT_EQ(CodeOf([&] { t->CopyTable("Items", path); }), kErrCopyTableToExisting.code);
}

// The progress callback cancels on its third call by clearing go_on; every percent reported lies
// within the range 20..40 given to the copy.
TEST_F(TableCopyToTest, ProgressStaysInItsRangeAndCancelKeepsWhatWasCopied) {
  auto t = Items();
  std::vector<int32_t> seen;
  t->OnCopyProgress = [&](TComponent&, int32_t percent, bool& go_on) {
    seen.push_back(percent);
    if (seen.size() == 3) go_on = false;
  };
  std::string log;
  bool go_on = true;
  // A cancelled copy still returns true; it reports the cancel through go_on and the log, and the
  // 3 records copied before it stay in "Part".
  EXPECT_TRUE(t->CopyTableTo("Part", log, 20, 40, false, false, false, "", "", go_on));
  EXPECT_FALSE(go_on);
  EXPECT_EQ(log, "Terminated by User.\r\n");
  ASSERT_EQ(seen.size(), 3u);
  for (int32_t p : seen) {
    EXPECT_GE(p, 20);
    EXPECT_LE(p, 40);
  }
  auto part = TableOn("MEMORY", "Part");
  part->Open();
  EXPECT_EQ(part->RecordCount(), 3);
}

// A source that has records but cannot count them (0 or -1).
class UncountedSource : public TKSTDataSet {
 public:
  // A dataset on a list cursor whose GetRecordCount gives the fixed answer, so a copy cannot learn
  // the number of records beforehand.
  UncountedSource(std::unique_ptr<test::ListCursor> cursor, int32_t answer)
      : list_(std::move(cursor)), answer_(answer) {
    SetDatabaseName("MEMORY");
    SetExternalCursor(list_.get());
  }
  // Close runs in the destructor body, while list_ is still alive, since members are destroyed
  // after it; the external cursor it closes is list_.
  ~UncountedSource() override {
    Destroying();
    Close();
  }

 protected:
  int32_t GetRecordCount() override { return answer_; }

 private:
  std::unique_ptr<test::ListCursor> list_;
  int32_t answer_;
};

// Runs twice, with counts 0 and -1; the destination names become Dest0 and Dest1.
TEST_F(TableCopyToTest, TheRecordCopierCopiesASourceThatCannotCountItsRecords) {
  for (int32_t answer : {0, -1}) {
    SCOPED_TRACE(answer);
    auto cursor = std::make_unique<test::ListCursor>(std::vector<test::ListColumn>{{"Num", fkInteger}});
    for (int i = 1; i <= 40; ++i) cursor->Add([i](test::ListCursor& c) { c.SetInt(0, i); });
    UncountedSource source(std::move(cursor), answer);
    source.Open();
    auto dest = TableOn("MEMORY", "Dest" + std::to_string(-answer));
    CreateItems(*dest);
    dest->Open();
    std::vector<int32_t> seen;
    bool go_on = true;
    std::string log;
    // All 40 records arrive although the count was unknown, and every progress value stays within
    // 0..100.
    EXPECT_TRUE(TKSTTable::CopyRecords(source, *dest, 100, 0, [&](int32_t p, bool&) { seen.push_back(p); }, false,
                                       false, go_on, log));
    EXPECT_EQ(dest->RecordCount(), 40);
    for (int32_t p : seen) {
      EXPECT_GE(p, 0);
      EXPECT_LE(p, 100);
    }
  }
}

// Note, the last field, is given a default of "hello"; the record posted with only Id set reads it
// back as "hello".
TEST_F(TableTest, NewRecordsGetTheBlobDefaultOfTheLastField) {
  auto t = TableOn("MEMORY", "Notes");
  TKSTAdvFieldDef& id = t->AdvFieldDefs().Add();
  id.Name = "Id";
  id.DataType = fkInteger;
  TKSTAdvFieldDef& note = t->AdvFieldDefs().Add();
  note.Name = "Note";
  note.DataType = fkMemo;
  note.DefaultValue.SetAsString("hello");
  t->CreateTable();
  t->Open();
  t->Append();
  t->FieldByName("Id").SetAsInteger(1);
  t->Post();
  t->First();
  EXPECT_EQ(t->FieldByName("Note").AsString(), "hello");
}

// Three appends with a null Id take the generated values 1, 2 and 3; GetLastAutoincValue gives the
// last, 3.
TEST_F(TableTest, LastAutoincValueIsTheOneThisSessionGenerated) {
  auto t = TableOn("MEMORY", "Auto");
  t->FieldDefs().Add("Id", ftAutoInc);
  t->FieldDefs().Add("Name", ftString, 10);
  t->CreateTable();
  t->Open();
  for (const char* name : {"a", "b", "c"}) t->AppendRecord({Variant::Null(), Variant::FromString(name)});
  EXPECT_EQ(t->GetLastAutoincValue("Id"), 3);
}

// Locate on two fields takes an array of values; (3, 2) finds g3n2.
TEST_F(TableTest, LocateLookupAndFindRecord) {
  auto t = Items();
  ASSERT_TRUE(t->Locate("GroupId;Num", Variant::ArrayOf({Variant::FromInteger(3), Variant::FromInteger(2)}), 0));
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g3n2");
  // Case-insensitive Locate finds g1n4, record 4.
  EXPECT_TRUE(t->Locate("Name", Variant::FromString("G1N4"), loCaseInsensitive));
  EXPECT_EQ(t->RecNo(), 4);
  // Lookup returns null when nothing matches, and does not move the cursor: RecNo is still 4 after
  // both lookups.
  EXPECT_TRUE(t->Lookup("Name", Variant::FromString("nothing"), "Num").IsNull());
  EXPECT_EQ(t->Lookup("Name", Variant::FromString("g2n5"), "Num").AsInt64(), 5);
  EXPECT_EQ(t->RecNo(), 4);
  // FindFirst, FindNext and FindLast use the filter text though Filtered stays false, so the count
  // is still 15.
  t->SetFilterText("Num = 5");
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g1n5");
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g2n5");
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g3n5");
  EXPECT_EQ(t->RecordCount(), 15);  // the filter served the search only
}

// Dates on both sides of 1900, a GUID, a wide string and a BCD value must come back after a close
// and reopen.
TEST_F(TableTest, DatesBeforeAndAfter1900RoundTripThroughATable) {
  auto t = TableOn("MEMORY", "Dates");
  t->FieldDefs().Add("D", ftDate);
  t->FieldDefs().Add("DT", ftDateTime);
  t->FieldDefs().Add("G", ftGuid);
  t->FieldDefs().Add("W", ftWideString, 12);
  t->FieldDefs().Add("B", ftBCD);
  t->CreateTable();
  t->Open();
  // A GUID field is stored as text of 38 characters: 36 of the GUID and the two braces.
  EXPECT_EQ(t->FieldDefs().Find("G").Size(), 38);
  const TDateTime old_moment = EncodeDate(1848, 3, 15);
  const TDateTime new_moment = EncodeDate(2001, 9, 9) + EncodeTime(1, 46, 40, 500);
  t->AppendRecord({Variant::FromDate(old_moment), Variant::FromDate(new_moment),
                   Variant::FromString("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"), Variant::FromOleStr(u"\u0171\u0151"), Variant::FromDouble(12.375)});
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("D").AsDateTime(), old_moment);
  EXPECT_NEAR(t->FieldByName("DT").AsDateTime(), new_moment, 1e-9);
  EXPECT_EQ(t->FieldByName("G").AsString(), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(t->FieldByName("W").AsWideString(), u"\u0171\u0151");
  // 12.375 is exact in binary, so equality is checked, where the date-time is compared within
  // 1e-9.
  EXPECT_EQ(t->FieldByName("B").AsFloat(), 12.375);
  // Bookmarks stay valid across edits of other records.
  t->AppendRecord({Variant::FromDate(new_moment)});
  t->First();
  const TBookmark first = t->GetBookmark();
  t->Last();
  t->Edit();
  t->FieldByName("W").SetAsWideString(u"x");
  t->Post();
  EXPECT_TRUE(t->BookmarkValid(first));
  t->GotoBookmark(first);
  EXPECT_EQ(t->FieldByName("D").AsDateTime(), old_moment);
  EXPECT_EQ(t->CompareBookmarks(first, t->GetBookmark()), 0);
  // The cursor is back on the first record, so Delete removes the bookmarked one and the bookmark
  // no longer holds.
  t->Delete();
  EXPECT_FALSE(t->BookmarkValid(first));
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

using namespace platform;
using test::CodeOf;

// Maintenance on the in-memory database and on a database file.
class TableMaintenanceTest : public TableTest, public ::testing::WithParamInterface<bool> {
 protected:
  // With the parameter true a database file "Disk" is created and held open for the whole test;
  // with false nothing is made and MEMORY is used.
  TableMaintenanceTest() {
    if (!GetParam()) return;
    db_ = std::make_unique<TKSTDatabase>(nullptr);
    db_->SetDatabaseName("Disk");
    db_->SetDatabaseFileName(dir_.path() + "/maintenance.kst");
    db_->CreateDatabase();
    db_->Open();
  }
  std::string Alias() const { return GetParam() ? "Disk" : "MEMORY"; }
  // Items filled as TableTest::Items does, in this test's database.
  std::unique_ptr<TKSTTable> Filled() {
    auto t = TableOn(Alias(), "Items");
    CreateItems(*t);
    t->Open();
    for (int g = 1; g <= 2; ++g)
      for (int n = 1; n <= 3; ++n)
        t->AppendRecord({Variant::FromInteger(g), Variant::FromInteger(n),
                         Variant::FromString("g" + std::to_string(g) + "n" + std::to_string(n))});
    t->Close();
    return t;
  }

  test::PrivateTempDir dir_;
  std::unique_ptr<TKSTDatabase> db_;
};

TEST_P(TableMaintenanceTest, IndexesAreAddedAndDeleted) {
  auto t = Filled();
  // The first record under ByNum has Num 3, the highest, so the field named in the third argument
  // is ordered descending.
  t->AddIndex("ByNum", "Num", "Num");
  // IndexDefs are read again from the stored table before looking for ByNum.
  t->IndexDefs().Update();
  EXPECT_GE(t->IndexDefs().IndexOf("ByNum"), 0);
  t->SetIndexName("ByNum");
  t->Open();
  t->First();
  EXPECT_EQ(t->FieldByName("Num").AsInteger(), 3);
  // An empty index name and an empty field list are each refused with an error of their own.
  EXPECT_EQ(CodeOf([&] { t->AddIndex("", "Num"); }), kErrAddIndexName.code);
  EXPECT_EQ(CodeOf([&] { t->AddIndex("X", ""); }), kErrAddIndexFields.code);
  t->Close();
  t->SetIndexName("");
  t->DeleteIndex("ByNum");
  t->IndexDefs().Update();
  EXPECT_LT(t->IndexDefs().IndexOf("ByNum"), 0);
}

// A unique or primary index over records that hold a key twice is refused
// with the duplicate-key error and leaves nothing: no index, no constraint
// that would refuse the key later, no page of its tree.
TEST_P(TableMaintenanceTest, AUniqueIndexOverRepeatedKeysIsRefusedAndLeavesNothing) {
  // Num 1, 2 and 3 each appear twice, once per group, so a unique or primary index on Num alone
  // must fail.
  auto t = Filled();  // Num 1 to 3 in each of two groups
  const std::string file = dir_.path() + "/maintenance.kst";
  // On disk the file is closed so its pages can be counted, then opened again; in MEMORY an empty
  // map makes the comparison trivial.
  auto pages_in_use = [&] {
    if (!GetParam()) return std::map<uint16_t, int>{};
    db_->Close();
    auto pages = test::PagesInUse(file);
    db_->Open();
    return pages;
  };
  const std::map<uint16_t, int> before = pages_in_use();
  EXPECT_EQ(CodeOf([&] { t->AddIndex("UNum", "Num", "", "", ixUnique); }), kErrUniqueDuplicate.code);
  EXPECT_EQ(CodeOf([&] { t->AddIndex("PNum", "Num", "Num", "", ixPrimary); }), kErrPrimaryDuplicate.code);
  EXPECT_EQ(pages_in_use(), before);
  t->IndexDefs().Update();
  EXPECT_LT(t->IndexDefs().IndexOf("UNum"), 0);
  EXPECT_LT(t->IndexDefs().IndexOf("PNum"), 0);
  t->Open();
  // A third record with Num 1 is accepted, so the failed indexes left no constraint behind; 7
  // records.
  t->AppendRecord({Variant::FromInteger(3), Variant::FromInteger(1)});
  EXPECT_EQ(t->RecordCount(), 7);
  t->Close();
  // Keys that differ are taken, and the index refuses a repeat from then on.
  t->AddIndex("UGroupNum", "GroupId;Num", "", "", ixUnique);
  t->Open();
  EXPECT_ANY_THROW(t->AppendRecord({Variant::FromInteger(3), Variant::FromInteger(1)}));
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 7);
  t->Close();
}

TEST_P(TableMaintenanceTest, RenamedFieldsKeepTheirData) {
  auto t = Filled();
  t->RenameField("Name", "Title");
  t->Open();
  // The first record in plain order is g1n1, now read through the new name.
  EXPECT_EQ(t->FieldByName("Title").AsString(), "g1n1");
  t->Close();
}

TEST_P(TableMaintenanceTest, RestructureAddsAColumnAndKeepsRenamedFieldsData) {
  auto t = Filled();
  // The definitions are read from the stored table before the saved definitions are edited.
  t->FieldDefs().Update();
  t->IndexDefs().Update();
  TKSTAdvFieldDefs& next = t->SavedAdvFieldDefs();
  ASSERT_EQ(next.Count(), 4);
  next.Find("Name")->Name = "Caption";  // same object id: the data follows
  TKSTAdvFieldDef& added = next.Add();
  added.Name = "Score";
  added.DataType = fkInteger;
  // The index on the renamed field goes with the old name.
  TKSTAdvIndexDefs kept;
  // Every index except ByName is copied into kept, which then replaces the saved index
  // definitions.
  for (int32_t i = 0; i < t->SavedAdvIndexDefs().Count(); ++i)
    if (t->SavedAdvIndexDefs().Items(i).Name != "ByName") kept.Add().Assign(t->SavedAdvIndexDefs().Items(i));
  t->SavedAdvIndexDefs().Assign(kept, false);
  std::vector<int32_t> seen;
  t->OnRestructureProgress = [&](TComponent&, int32_t p, bool&) { seen.push_back(p); };
  std::string log;
  // The restructure keeps the table name and the 6 records; Caption holds the old names (the last
  // record, g2n3) and Score is null.
  ASSERT_TRUE(t->RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(t->TableName(), "Items");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 6);
  t->Last();
  EXPECT_EQ(t->FieldByName("Caption").AsString(), "g2n3");
  EXPECT_TRUE(t->FieldByName("Score").IsNull());
  t->Close();
  std::vector<std::string> names;
  TKSTDatabase* db = nullptr;
  {
    // The table names are read inside a usage scope on the table; no table named with "OLD_" may
    // be left behind.
    TKSTUsageScope usage(*t, urTableDDL);
    db = t->Database();
    db->GetTableNames(names);
  }
  for (const std::string& n : names) EXPECT_EQ(n.rfind("OLD_", 0), std::string::npos) << n;
  // Every restructure progress value lies within 0..99.
  for (int32_t p : seen) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 99);
  }
}

// The import builds "Imported" from an open dataset: its 4 fields and 6 records.
TEST_P(TableMaintenanceTest, ImportTakesAnotherDatasetsStructureAndRecords) {
  auto source = Filled();
  source->Open();
  auto t = TableOn(Alias(), "Imported");
  std::string log;
  EXPECT_TRUE(t->ImportTable(*source, log)) << log;
  t->Open();
  EXPECT_EQ(t->RecordCount(), 6);
  EXPECT_EQ(t->FieldDefs().Count(), 4);
}

TEST_P(TableMaintenanceTest, RepairKeepsTheRecords) {
  auto t = Filled();
  // RepairTable works on the closed table and keeps all 6 records.
  t->RepairTable();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 6);
}

TEST_P(TableMaintenanceTest, DDLIsRefusedInsideATransaction) {
  auto t = Filled();
  TKSTDatabase* db;
  // The usage scope lasts until the test ends, across the transaction and the Rollback.
  TKSTUsageScope usage(*t, urTableDDL);
  db = t->Database();
  db->StartTransaction();
  // Each kind of structure change inside a transaction is refused with an error code of its own.
  EXPECT_EQ(CodeOf([&] { t->RenameTable("Other"); }), kErrRenameTableInTransaction.code);
  EXPECT_EQ(CodeOf([&] { t->RenameField("Name", "X"); }), kErrRenameFieldInTransaction.code);
  EXPECT_EQ(CodeOf([&] { t->AddIndex("ByNum", "Num"); }), kErrAddIndexInTransaction.code);
  EXPECT_EQ(CodeOf([&] { t->DeleteIndex("ByName"); }), kErrDeleteIndexInTransaction.code);
  EXPECT_EQ(CodeOf([&] { t->DeleteTable(); }), kErrDeleteTableInTransaction.code);
  auto fresh = TableOn(Alias(), "Fresh");
  fresh->FieldDefs().Add("A", ftInteger);
  EXPECT_EQ(CodeOf([&] { fresh->CreateTable(); }), kErrCreateTableInTransaction.code);
  std::string log;
  EXPECT_EQ(CodeOf([&] { t->RestructureTable(log); }), kErrRestructureInTransaction.code);
  // After the Rollback the table opens with its 6 records, so none of the refused changes took
  // effect.
  db->Rollback();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 6);
}

TEST_P(TableMaintenanceTest, ACharFieldOfSizeZeroCannotBeCreated) {
  auto t = TableOn(Alias(), "Bad");
  TKSTAdvFieldDef& f = t->AdvFieldDefs().Add();
  f.Name = "C";
  f.DataType = fkChar;
  f.Size = 0;
  // A character field of size 0 is refused when the table is created, and no table is left.
  EXPECT_EQ(CodeOf([&] { t->CreateTable(); }), kErrCreateTableFieldSize.code);
  EXPECT_FALSE(t->Exists());
}

// Runs each maintenance test twice, named Memory for false and Disk for true.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, TableMaintenanceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

TEST_F(TableTest, AddIndexIsRefusedWhileAnotherSessionHasTheTableOpen) {
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/busy.kst";
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Busy");
  db.SetDatabaseFileName(path);
  db.MultiUser = true;
  db.CreateDatabase();
  auto t = TableOn("Busy", "Items");
  CreateItems(*t);
  // The child opens Items as it starts; its answer 0 to "count" shows the table open in the other
  // process.
  test::RunningChild child({{"KST_CHILD_OP", "dataset-poster"}, {"KST_CHILD_PATH", path}});
  ASSERT_TRUE(child.WriteLine("count"));
  ASSERT_EQ(child.ReadLine(), "0");
  // While the child has the table open, AddIndex is refused with kErrAddIndexExclusive; once
  // Finish has seen the child exit, the same call goes through.
  EXPECT_EQ(CodeOf([&] { t->AddIndex("ByNum", "Num"); }), kErrAddIndexExclusive.code);
  EXPECT_EQ(child.Finish(), 0);
  t->AddIndex("ByNum", "Num");
}

TEST_F(TableTest, RepairingADatabaseKeepsATablesRecordsAndIndexes) {
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/repair.kst";
  {
    // The file is made and filled through a component destroyed at the end of this block, before
    // the repair.
    TKSTDatabase db(nullptr);
    db.SetDatabaseName("Rep");
    db.SetDatabaseFileName(path);
    db.CreateDatabase();
    auto t = TableOn("Rep", "Items");
    CreateItems(*t);
    t->Open();
    t->AppendRecord({Variant::FromInteger(1), Variant::FromInteger(1), Variant::FromString("kept")});
    t->Close();
  }
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Rep");
  db.SetDatabaseFileName(path);
  db.SilentMode = true;
  std::string log;
  // A repair that finds nothing to report leaves the log empty; the record can still be found
  // under ByName.
  db.RepairDatabase(log);
  EXPECT_EQ(log, "");
  auto t = TableOn("Rep", "Items");
  t->SetIndexName("ByName");
  t->Open();
  ASSERT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("Name").AsString(), "kept");
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

using namespace platform;
using test::CodeOf;

TEST_F(TableTest, FieldValuesForTheSqlLayerIncludingWholeBlobs) {
  auto t = Items();
  t->SetRecNo(2);
  t->Edit();
  TKSTVariant picture;
  // The Picture value is set by field position 3 and Name by position 2 while the record is in
  // edit.
  picture.SetBuffer("\x01\x02\x03", 3, true, vkBlob);
  t->SetFieldValue(picture, 3, false);
  TKSTVariant name;
  name.SetAsString("two");
  t->SetFieldValue(name, 2, false);
  t->Post();
  TKSTVariant back;
  // The picture comes back as 3 bytes; record 1's picture was never set and reads as null.
  t->GetFieldValue(back, 3, true);
  ASSERT_FALSE(back.IsNull());
  EXPECT_EQ(back.DataSize(), 3);
  t->GetFieldValue(back, 2, false);
  EXPECT_EQ(back.GetAsString(), "two");
  t->SetRecNo(1);
  t->GetFieldValue(back, 3, false);
  EXPECT_TRUE(back.IsNull());
  // One field copied into another dataset's record.
  auto other = TableOn("MEMORY", "Other");
  CreateItems(*other);
  other->Open();
  other->Append();
  t->SetRecNo(2);
  // Copies field 2 (Name) of t's current record, record 2, into the record appended to other.
  other->CopyFieldFromDataSet(2, 2, *t, false);
  other->Post();
  EXPECT_EQ(other->FieldByName("Name").AsString(), "two");
  auto closed = TableOn("MEMORY", "Items");
  // A table that was never opened has no cursor: reading from it, or copying from it, raises its
  // own error.
  EXPECT_EQ(CodeOf([&] { closed->GetFieldValue(back, 0, false); }), kErrGetFieldValueNoCursor.code);
  EXPECT_EQ(CodeOf([&] { other->CopyFieldFromDataSet(0, 0, *closed, false); }), kErrCopyFieldNoSourceCursor.code);
}

TEST_F(TableTest, SortOrderAndProjectionForTheSqlLayer) {
  auto t = Items();
  // Num descending, then GroupId ascending: g1n5 comes first and g3n1 last.
  t->SetSortOrder({"Num", "GroupId"}, {"DESC", ""}, {"", ""});
  EXPECT_TRUE(t->IsSortedByFieldList());
  t->First();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g1n5");
  t->Last();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g3n1");
  auto plain = TableOn("MEMORY", "Items");
  plain->Open();
  // The projection keeps Name, shown as Title, and Num, in that order; GroupId is gone, but all 15
  // records remain and the table stays open.
  plain->SetProjection({"Name", "Num"}, {"Title", ""});
  ASSERT_TRUE(plain->Active());
  EXPECT_EQ(plain->FieldCount(), 2);
  plain->First();
  EXPECT_EQ(plain->FieldByName("Title").AsString(), "g1n1");
  EXPECT_EQ(plain->FindField("GroupId"), nullptr);
  EXPECT_EQ(plain->RecordCount(), 15);
}

TEST_F(TableTest, AssigningAFilterEventWhileFilteredTakesEffectAtOnce) {
  auto t = Items();
  // Filtered with no filter event keeps every record; record 7 is g2n2.
  t->SetFiltered(true);
  t->SetRecNo(7);
  // The event takes effect when assigned: g2n2 fails it, so the cursor moves to g3n1, and the
  // count drops to group 3's 5 records.
  t->SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("GroupId").AsInteger() == 3; });
  EXPECT_EQ(t->FieldByName("Name").AsString(), "g3n1");
  EXPECT_EQ(t->RecordCount(), 5);
  // Clearing the event brings back all 15.
  t->SetOnFilterRecord(nullptr);
  EXPECT_EQ(t->RecordCount(), 15);
}

TEST_F(TableTest, LocateOnAClosedTableRaisesAfterTheScrollEvent) {
  auto t = TableOn("MEMORY", "Items");
  int before = 0;
  t->BeforeScroll = [&](TDataSet&) { ++before; };
  // BeforeScroll runs once before Locate raises kErrLocateClosed on the closed table.
  EXPECT_EQ(CodeOf([&] { t->Locate("Num", Variant::FromInteger(1), 0); }), kErrLocateClosed.code);
  EXPECT_EQ(before, 1);
}

TEST_F(TableTest, ADatasetOpensThroughADatabaseComponentTheSessionMakes) {
  TKSTSession* session = DefaultSession();
  const int before = session->DatabaseCount();
  // With KeepConnections false, the database component the session makes for the table is freed
  // when the table closes, so the count goes back to its value before.
  session->KeepConnections = false;
  auto t = Items();
  EXPECT_EQ(session->DatabaseCount(), before + 1);
  EXPECT_TRUE(t->Database()->CreatedBySession());
  t->Close();
  EXPECT_EQ(session->DatabaseCount(), before);
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

using namespace platform;

TEST_F(TableTest, ImportFromAnotherKindOfDatasetLogsWhatItCannotTake) {
  test::MemDataSet source;
  source.AddColumn("Id", ftInteger);
  source.AddColumn("Name", ftString, 10);
  for (int32_t i = 1; i <= 4; ++i) {
    const std::string name = "m" + std::to_string(i);
    // Id is given as 4 raw bytes and Name as its characters with a terminating zero.
    source.AddRow({test::MemDataSet::Bytes(&i, 4), test::MemDataSet::Bytes(name.c_str(), name.size() + 1)});
  }
  source.Open();
  TIndexDefs indexes;
  // The unnamed primary index is imported as "idxPrimaryKey"; "Nothing" has no fields, so it is
  // skipped and named in the log.
  indexes.Add("", "Id", ixPrimary);
  indexes.Add("Nothing", "", 0);
  auto t = TableOn("MEMORY", "FromMem");
  std::vector<int32_t> seen;
  t->OnImportProgress = [&](TComponent&, int32_t p, bool&) { seen.push_back(p); };
  std::string log;
  // ImportTable returns false because of the skipped index, yet the table, its 4 records and the
  // primary index are made.
  EXPECT_FALSE(t->ImportTable(source, log, &indexes));
  EXPECT_EQ(log, "Cannot import index 'Nothing'. Index type is not supported, index skipped");
  EXPECT_FALSE(seen.empty());
  t->IndexDefs().Update();
  EXPECT_GE(t->IndexDefs().IndexOf("idxPrimaryKey"), 0);
  t->SetIndexName("idxPrimaryKey");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 4);
  t->Last();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "m4");
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// Points the expression parser at the MEMORY database, in memory, for resolving table references.
class MemoryQuery : public TKSTQueryContext {
 public:
  std::string DatabaseName() const override { return "MEMORY"; }
  std::string SessionName() const override { return ""; }
  bool InMemory() const override { return true; }
};

TEST_F(TableTest, LastAutoincOfTheGrammarReadsTheTablesSessionValue) {
  auto t = TableOn("MEMORY", "Counted");
  t->FieldDefs().Add("Id", platform::ftAutoInc);
  t->FieldDefs().Add("Name", platform::ftString, 10);
  t->CreateTable();
  t->Open();
  for (const char* name : {"a", "b", "c", "d"})
    t->AppendRecord({platform::Variant::Null(), platform::Variant::FromString(name)});
  MemoryQuery query;
  // Four appends made Id 4 the last generated value; the grammar's LASTAUTOINC reads it through
  // the table's session.
  TKSTLexer lexer("LASTAUTOINC(Counted MEMORY, Id)");
  lexer.NextCommand();
  TKSTExpression e;
  e.ParseValue(&query, &lexer);
  TKSTVariant* value = e.GetValue(false);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetAsString(), "4");
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

using namespace platform;

// Two restructures made from one read of the table's structure and run one
// after the other, as two processes running ALTER TABLE ADD at once run
// them: the second finds, once it holds the table, that the structure is
// not the one it read, and is refused; the column the first added stays,
// values and all, and the records too.
TEST_F(TableTest, ARestructureMadeFromAStructureChangedSinceItWasReadIsRefused) {
  test::PrivateTempDir dir;
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Altered");
  db.SetDatabaseFileName(dir.path() + "/altered.kst");
  db.SilentMode = true;
  db.CreateDatabase();
  {
    auto t = TableOn("Altered", "Items");
    CreateItems(*t);
    t->Open();
    for (int n = 1; n <= 5; ++n)
      t->AppendRecord({Variant::FromInteger(1), Variant::FromInteger(n), Variant::FromString("n" + std::to_string(n))});
    t->Close();
  }
  // Each call makes its own component, reads the current structure into its saved definitions and
  // adds one integer column, so two calls made before either restructure start from the same
  // structure.
  auto adding = [&](const std::string& column) {
    auto t = TableOn("Altered", "Items");
    t->FieldDefs().Update();
    t->IndexDefs().Update();
    t->SavedAdvFieldDefs().Assign(t->AdvFieldDefs());
    t->SavedAdvIndexDefs().Assign(t->AdvIndexDefs(), true);
    TKSTAdvFieldDef& added = t->SavedAdvFieldDefs().Add();
    added.Name = column;
    added.DataType = fkInteger;
    return t;
  };
  auto first = adding("First");
  auto second = adding("Second");
  std::string log;
  // The first restructure adds "First", and a value of 7 is then posted in the first record.
  ASSERT_TRUE(first->RestructureTable(log)) << log;
  {
    auto t = TableOn("Altered", "Items");
    t->Open();
    t->First();
    t->Edit();
    t->FieldByName("First").SetAsInteger(7);
    t->Post();
    t->Close();
  }
  // The second restructure was built from the structure without "First", so it is refused; the
  // table keeps 5 records, no "Second", and the 7.
  EXPECT_EQ(CodeOf([&] { second->RestructureTable(log); }), kErrRestructureStaleStructure.code);
  auto t = TableOn("Altered", "Items");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(t->FindField("Second"), nullptr);
  t->First();
  EXPECT_EQ(t->FieldByName("First").AsInteger(), 7);
  t->Close();
  // Read again, the second restructure goes through.
  second = adding("Second");
  EXPECT_TRUE(second->RestructureTable(log)) << log;
  t->Open();
  EXPECT_NE(t->FindField("First"), nullptr);
  EXPECT_NE(t->FindField("Second"), nullptr);
  t->Close();
}

// A dataset of the same process that opens the table while its records are
// copied (from a progress event) finds the table as it was, whole: the new
// table is made under a name of its own and takes the table's place only
// when it is filled. The restructure goes on and succeeds with nothing
// logged, and leaves no table of its own behind. In MEMORY and in a
// database file alike.
TEST_F(TableTest, ARestructureShowsTheOldTableWholeUntilTheNewOneStandsInItsPlace) {
  // The same steps run on MEMORY and on a database file; db stays unused in the MEMORY round.
  for (const bool on_disk : {false, true}) {
    SCOPED_TRACE(on_disk ? "database file" : "MEMORY");
    test::PrivateTempDir dir;
    TKSTDatabase db(nullptr);
    std::string database = "MEMORY";
    if (on_disk) {
      database = "Restructured";
      db.SetDatabaseName(database);
      db.SetDatabaseFileName(dir.path() + "/restructured.kst");
      db.SilentMode = true;
      db.CreateDatabase();
    }
    auto t = TableOn(database, "Items");
    CreateItems(*t);
    t->Open();
    for (int n = 1; n <= 15; ++n)
      t->AppendRecord({Variant::FromInteger(1), Variant::FromInteger(n), Variant::FromString("n" + std::to_string(n))});
    t->Close();
    t->FieldDefs().Update();
    t->IndexDefs().Update();
    TKSTAdvFieldDef& added = t->SavedAdvFieldDefs().Add();
    added.Name = "Extra";
    added.DataType = fkInteger;
    int64_t seen = -1;
    bool seen_extra = true;
    // Runs only on the first progress call, as seen is set there: another dataset opens the table
    // mid-copy and must find all 15 records and no field "Extra".
    t->OnRestructureProgress = [&](TComponent&, int32_t, bool&) {
      if (seen >= 0) return;
      auto other = TableOn(database, "Items");
      other->Open();
      seen = other->RecordCount();
      seen_extra = other->FindField("Extra") != nullptr;
      other->Close();
    };
    std::string log;
    EXPECT_TRUE(t->RestructureTable(log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(seen, 15);
    EXPECT_FALSE(seen_extra);
    EXPECT_EQ(t->TableName(), "Items");
    std::vector<std::string> names;
    {
      TKSTUsageScope usage(*t, urTableDDL);
      t->Database()->GetTableNames(names);
    }
    // After the restructure the database holds only "Items": the table built under its own name
    // has taken the old one's place.
    EXPECT_EQ(names, std::vector<std::string>{"Items"});
    t->Open();
    EXPECT_EQ(t->RecordCount(), 15);
    EXPECT_NE(t->FindField("Extra"), nullptr);
    t->Close();
    // On disk, closing and reopening the database shows the restructured table stored with its 15
    // records.
    if (on_disk) {
      db.Close();
      db.Open();
      t->Open();
      EXPECT_EQ(t->RecordCount(), 15);
      t->Close();
    }
  }
}

}  // namespace
}  // namespace kst
