// The disk table object: creating, opening, closing, deleting, emptying and
// renaming tables with their codes; the metadata round trip; record changes
// that commit unless in a transaction; what another process sees; indexes
// and BLOB fields; failures part-way through a change.
// Two database objects on one file stand for two processes (each has its
// own file handle, so their byte-range locks meet as between processes).
#include "engine/storage/disk/DiskTableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <set>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/DiskTableErrors.h"
#include "engine/storage/table/BTreeRecordIndex.h"
#include "engine/storage/table/TableErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/streams/Crc32.h"
#include "platform/rtl/Random.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskFixture.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;

using test::CaptureEngineError;
using test::kID;
using test::kName;
using test::kPicture;
using test::Process;

// Freed slots are taken again: IDs in key order.
std::vector<int32_t> Sorted(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

class DiskTableTest : public ::testing::Test {
 protected:
  DiskTableTest() { MakeDatabase(path()); }
  static void MakeDatabase(const std::string& file) {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = file;
    maker.CreateDatabase();
  }
  // A table of the standard layout on a new file of its own, open.
  static std::unique_ptr<Process> NewTable(const test::TempDatabasePath& file) {
    MakeDatabase(file.str());
    auto p = std::make_unique<Process>(file.str(), false);
    p->Create();
    p->Open();
    return p;
  }
  const std::string& path() const { return path_.str(); }

  test::TempDatabasePath path_;
};

TEST_F(DiskTableTest, CreatedTableReopensWithItsDefinitionsRecordsAndBlobs) {
  {
    Process p(path(), false);
    p.Create();
    p.Open();
    ASSERT_TRUE(p.Insert(1, "Anna", "picture of anna"));
    ASSERT_TRUE(p.Insert(2, "Bela"));
    ASSERT_TRUE(p.Insert(3, "Csilla", std::string(9000, 'c')));
  }
  Process q(path(), false);
  q.Open();
  const TKSTFieldDefs& fields = q.Table().FieldManager()->FieldDefs();
  ASSERT_EQ(fields.GetCount(), 3);
  EXPECT_EQ(fields.GetFieldDef(kName)->Name(), "Name");
  ASSERT_EQ(q.Table().IndexManager()->IndexDefs().GetCount(), 1);
  EXPECT_EQ(q.Table().IndexManager()->IndexDefs().GetItem(0)->Name(), "ByID");
  EXPECT_EQ(q.Count(), 3);
  EXPECT_EQ(q.ScanIDs(), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_TRUE(q.Find(1));
  EXPECT_EQ(q.Name(), "Anna");
  EXPECT_EQ(q.Picture(), "picture of anna");
  ASSERT_TRUE(q.Find(3));
  EXPECT_EQ(q.Picture(), std::string(9000, 'c'));
  // In index order as well.
  q.cursor.IndexID = q.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  q.cursor.Bof = true;
  std::vector<int32_t> by_index;
  while (q.Table().GetRecord(q.cursor, grmNext) == grRecordRead) by_index.push_back(q.ID());
  EXPECT_EQ(by_index, (std::vector<int32_t>{1, 2, 3}));
  q.cursor.IndexID = -1;
}

TEST_F(DiskTableTest, CreateOpenAndStructureErrorsCarryTheirCodesAndTexts) {
  Process p(path(), true);
  p.Create();
  {
    // A second create of the name: 30395, and no page stays allocated.
    Process dup(path(), true);
    const int32_t pages = dup.db.DiskPages()->GetPageCount();
    const auto e = CaptureEngineError([&] { dup.Create(); });
    EXPECT_EQ(e.code, 30395);
    EXPECT_EQ(e.message, "Cannot create table. Table 'PEOPLE' already exists");
    EXPECT_LE(dup.db.DiskPages()->GetPageCount(), pages);
  }
  {
    Process missing(path(), false, "NOBODY");
    const auto e = CaptureEngineError([&] { missing.Open(); });
    EXPECT_EQ(e.code, 30396);
    EXPECT_EQ(e.message, "Table 'NOBODY' not exists.");
  }
  {
    // Exclusive while another cursor of the process has it open.
    p.Open();
    TKSTCursorState other;
    other.TableName = "PEOPLE";
    other.Session = p.cursor.Session;
    other.Exclusive = true;
    const auto e = CaptureEngineError([&] { p.Table().OpenTable(other); });
    EXPECT_EQ(e.code, 20242);
    EXPECT_EQ(e.message, "Cannot access table 'PEOPLE' in exclusive mode. Table is open by another cursors");
    p.Close();
  }
  {
    // No fields.
    Process empty(path(), false, "EMPTY");
    const auto e = CaptureEngineError(
        [&] { empty.Table().CreateTable(empty.cursor, TKSTFieldDefs{}, TKSTIndexDefs{}, TKSTConstraintDefs{}); });
    EXPECT_EQ(e.code, 20128);
    EXPECT_EQ(e.message, "Error creating table - no fields were specified");
  }
}

TEST_F(DiskTableTest, AnotherProcessHoldingTheTableRefusesExclusiveOpensAndRenames) {
  Process a(path(), true);
  a.Create();
  a.Open();
  Process b(path(), true);
  b.cursor.Exclusive = true;
  auto e = CaptureEngineError([&] { b.Open(); });
  EXPECT_EQ(e.code, 20208);
  EXPECT_EQ(e.message, "Cannot access table 'PEOPLE' in exclusive mode. Table is open by another user");
  e = CaptureEngineError([&] { b.Table().RenameTable("OTHERS", &b.cursor); });
  EXPECT_EQ(e.code, 20208);
  b.cursor.Exclusive = false;
  EXPECT_EQ(b.Table().TableName(), "PEOPLE");
  a.Close();
  // Now b holds it exclusively and a cannot open it.
  b.cursor.Exclusive = true;
  b.Open();
  e = CaptureEngineError([&] { a.Open(); });
  EXPECT_EQ(e.code, 20209);
  EXPECT_EQ(e.message, "Cannot open table 'PEOPLE'. Table is locked");
  b.Close();
  a.Open();
  EXPECT_EQ(a.Count(), 0);
}

TEST_F(DiskTableTest, EmptyRenameAndDeleteChangeTheTableList) {
  {
    Process p(path(), false);
    p.Create();
    p.Open();
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(p.Insert(i, "n" + std::to_string(i), i % 5 == 0 ? "blob" : ""));
    p.Close();
    p.Table().EmptyTable(&p.cursor);
    p.Open();
    EXPECT_EQ(p.Count(), 0);
    EXPECT_TRUE(p.ScanIDs().empty());
    ASSERT_TRUE(p.Insert(7, "again"));
    p.Close();
    p.Table().RenameTable("FOLKS", &p.cursor);
    EXPECT_TRUE(p.db.TableExists("FOLKS"));
  }
  {
    Process old_name(path(), false);
    EXPECT_EQ(CodeOf([&] { old_name.Open(); }), 30396);
  }
  {
    Process p(path(), false, "FOLKS");
    p.Open();
    EXPECT_EQ(p.ScanIDs(), (std::vector<int32_t>{7}));
    p.Close();
    p.Table().DeleteTable(&p.cursor, false);
    std::vector<std::string> names;
    p.db.GetTableNames(names);
    EXPECT_TRUE(names.empty());
  }
  Process again(path(), false, "FOLKS");
  EXPECT_EQ(CodeOf([&] { again.Open(); }), 30396);
}

TEST_F(DiskTableTest, UpdateAndDeleteCommitAtOnceAndKeepIndexAndBlobsInStep) {
  {
    Process p(path(), false);
    p.Create();
    p.Open();
    for (int i = 1; i <= 300; ++i) ASSERT_TRUE(p.Insert(i, "n", i % 3 == 0 ? std::string(100 + i, 'x') : ""));
    ASSERT_TRUE(p.Find(30));
    p.BeginEdit();
    std::memcpy(p.record.data() + p.Field(kName).MemoryOffset, "changed", 8);
    p.SetPicture("new picture");
    ASSERT_TRUE(p.Table().UpdateRecord(p.cursor));
    for (int i = 1; i <= 300; i += 2) {
      ASSERT_TRUE(p.Find(i));
      ASSERT_TRUE(p.Table().DeleteRecord(p.cursor)) << i;
    }
  }
  Process q(path(), false);
  q.Open();
  EXPECT_EQ(q.Count(), 150);
  std::vector<int32_t> expected;
  for (int i = 2; i <= 300; i += 2) expected.push_back(i);
  EXPECT_EQ(q.ScanIDs(), expected);
  ASSERT_TRUE(q.Find(30));
  EXPECT_EQ(q.Name(), "changed");
  EXPECT_EQ(q.Picture(), "new picture");
  ASSERT_TRUE(q.Find(300));
  EXPECT_EQ(q.Picture(), std::string(400, 'x'));
  q.cursor.IndexID = q.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  q.cursor.Bof = true;
  std::vector<int32_t> by_index;
  while (q.Table().GetRecord(q.cursor, grmNext) == grRecordRead) {
    by_index.push_back(q.ID());
    q.Table().ClearBlobCache(q.record.data());
  }
  EXPECT_EQ(by_index, expected);
}

// After a delete the cursor stands on the next record of its own order,
// else the previous one, else nowhere (Bof): in storage order across the
// end of a record page and in index order alike.
TEST_F(DiskTableTest, ADeleteLeavesTheCursorOnItsNeighbourInItsOwnOrder) {
  Process p(path(), false);
  p.Create(true, false, true);
  p.Open();
  // Names run the other way round from the IDs, so the two orders differ.
  for (int i = 1; i <= 250; ++i) ASSERT_TRUE(p.Insert(i, "n" + std::to_string(1000 - i)));
  auto standing_on = [&] {
    EXPECT_EQ(p.Table().GetRecord(p.cursor, grmCurrent), grRecordRead);
    return p.ID();
  };
  // Storage order: the next record, on the next page when the deleted one
  // was the last of its page, and the previous one after the last record.
  ASSERT_TRUE(p.Find(50));
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  EXPECT_EQ(standing_on(), 51);
  int32_t last_of_page = 0;
  for (int i = 51; i < 250 && last_of_page == 0; ++i) {
    ASSERT_TRUE(p.Find(i));
    const int32_t page = p.cursor.CurrentRecordID.PageNo;
    ASSERT_TRUE(p.Find(i + 1));
    if (p.cursor.CurrentRecordID.PageNo != page) last_of_page = i;
  }
  ASSERT_NE(last_of_page, 0);
  ASSERT_TRUE(p.Find(last_of_page));
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  EXPECT_EQ(standing_on(), last_of_page + 1);
  ASSERT_TRUE(p.Find(250));
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  EXPECT_FALSE(p.cursor.Bof);
  EXPECT_EQ(standing_on(), 249);
  // Name order: the record with the next larger name, a smaller ID.
  ASSERT_TRUE(p.Find(100));
  p.cursor.IndexID = p.Table().IndexManager()->IndexDefs().GetItem(1)->ObjectID;
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  EXPECT_EQ(standing_on(), last_of_page == 99 ? 98 : 99);
  p.cursor.IndexID = -1;
  // The only record: nowhere to stand.
  test::TempDatabasePath other;
  std::unique_ptr<Process> q = NewTable(other);
  ASSERT_TRUE(q->Insert(7, "seven"));
  ASSERT_TRUE(q->Find(7));
  ASSERT_TRUE(q->Table().DeleteRecord(q->cursor));
  EXPECT_TRUE(q->cursor.Bof);
  EXPECT_FALSE(q->cursor.Eof);
  EXPECT_EQ(q->Count(), 0);
}

// Runs of deletes in one transaction, as a scan deleting the records it
// passes, take each key from where the last one ended: the runs are cut by
// a rollback, by inserts that split leaves of both indexes, and by a commit
// in the middle, and both indexes must hold exactly the live records
// afterwards, in their orders and whole.
TEST_F(DiskTableTest, DeleteRunsInATransactionKeepBothIndexesInStep) {
  Process p(path(), false);
  p.Create(true, false, true);
  p.Open();
  auto name_of = [](int32_t id) { return "n" + std::to_string(id % 7) + std::to_string(1000 - id % 1000); };
  std::map<int32_t, std::string> live;
  p.StartTransaction();
  for (int32_t id = 1; id <= 3000; ++id) {
    ASSERT_TRUE(p.Insert(id, name_of(id)));
    live[id] = name_of(id);
  }
  p.Commit();
  // Deletes, in storage order, the records `gone` names among the next
  // `limit` records read (all when 0).
  auto scan_deleting = [&](const std::function<bool(int32_t)>& gone, int limit, bool keep) {
    p.cursor.Bof = true;
    p.cursor.Eof = false;
    for (int n = 0; (limit == 0 || n < limit) && p.Table().GetRecord(p.cursor, grmNext) == grRecordRead; ++n) {
      const int32_t id = p.ID();
      if (!gone(id)) continue;
      ASSERT_TRUE(p.Table().DeleteRecord(p.cursor)) << id;
      if (keep) live.erase(id);
    }
  };
  auto expect_in_step = [&](const char* phase) {
    SCOPED_TRACE(phase);
    std::vector<int32_t> ids;
    std::vector<std::pair<std::string, int32_t>> names;
    for (const auto& [id, name] : live) {
      ids.push_back(id);
      names.emplace_back(name, id);
    }
    EXPECT_EQ(p.ScanIDsByIndex(0), ids);
    std::vector<int32_t> by_name = p.ScanIDsByIndex(1);
    ASSERT_EQ(by_name.size(), names.size());
    for (size_t i = 1; i < by_name.size(); ++i) EXPECT_LE(live.at(by_name[i - 1]), live.at(by_name[i])) << i;
    TKSTBaseIndexManager& indexes = *p.Table().IndexManager();
    for (int32_t n = 0; n < indexes.IndexDefs().GetCount(); ++n) {
      auto* index = static_cast<TKSTBTreeRecordIndex*>(indexes.GetIndex(indexes.IndexDefs().GetItem(n)->ObjectID));
      EXPECT_NO_THROW(index->CheckIntegrity(p.cursor.SessionID())) << n;
    }
  };
  // A run given up: every key comes back.
  p.StartTransaction();
  scan_deleting([](int32_t id) { return id % 2 == 1; }, 1000, false);
  p.Rollback();
  expect_in_step("rolled back");
  // A run cut by inserts that split leaves of both trees, then resumed.
  p.StartTransaction();
  scan_deleting([](int32_t id) { return id % 2 == 1; }, 1500, true);
  for (int32_t id = 5001; id <= 5300; ++id) {
    ASSERT_TRUE(p.Insert(id, name_of(id)));
    live[id] = name_of(id);
  }
  scan_deleting([](int32_t id) { return id % 2 == 1 && id < 5000; }, 0, true);
  p.Commit();
  expect_in_step("split and resumed");
  // A run cut by a commit and resumed in the next transaction.
  p.StartTransaction();
  scan_deleting([](int32_t id) { return id % 4 == 0; }, 800, true);
  p.Commit();
  p.StartTransaction();
  scan_deleting([](int32_t id) { return id % 4 == 0; }, 0, true);
  p.Commit();
  expect_in_step("committed halfway");
}

// The neighbour of a delete in storage order comes from the record's own
// page where it can: across a page boundary both ways, the record that
// empties its page included, the cursor must still land where a read of
// the next (else the prior) record would put it, and the keys of the record
// read for the delete must be the ones that go.
TEST_F(DiskTableTest, ADeleteFindsItsStorageNeighbourOnTheNextOrThePriorPage) {
  Process p(path(), false);
  p.Create();
  p.Open();
  // Records until one starts the third page: it stands there alone.
  std::vector<int32_t> page_of{-1};  // page_of[i]: the page of record i
  std::set<int32_t> pages;
  for (int32_t i = 1; pages.size() < 3; ++i) {
    ASSERT_TRUE(p.Insert(i, "n" + std::to_string(i)));
    page_of.push_back(p.cursor.CurrentRecordID.PageNo);
    pages.insert(page_of.back());
  }
  const auto last = static_cast<int32_t>(page_of.size() - 1);
  int32_t first_of_second = 2;
  while (page_of[static_cast<size_t>(first_of_second)] == page_of[1]) ++first_of_second;
  // Storage order is page order: the pages were taken in rising order.
  ASSERT_LT(page_of[1], page_of[static_cast<size_t>(first_of_second)]);
  ASSERT_LT(page_of[static_cast<size_t>(first_of_second)], page_of.back());
  auto standing_on = [&] {
    EXPECT_EQ(p.Table().GetRecord(p.cursor, grmCurrent), grRecordRead);
    return p.ID();
  };
  // The last of the first page: its neighbour opens the second page.
  ASSERT_TRUE(p.Find(first_of_second - 1));
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  EXPECT_EQ(standing_on(), first_of_second);
  // The only record of the last page: nothing follows, the prior page's
  // last record is where the cursor goes, and the emptied page leaves.
  ASSERT_TRUE(p.Find(last));
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  EXPECT_FALSE(p.cursor.Bof);
  EXPECT_FALSE(p.cursor.Eof);
  EXPECT_EQ(standing_on(), last - 1);
  EXPECT_EQ(p.Count(), last - 2);
  // The ID index lost exactly the two keys.
  std::vector<int32_t> expected;
  for (int32_t i = 1; i < last; ++i)
    if (i != first_of_second - 1) expected.push_back(i);
  p.cursor.IndexID = p.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  p.cursor.Bof = true;
  p.cursor.Eof = false;
  std::vector<int32_t> by_index;
  while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) by_index.push_back(p.ID());
  EXPECT_EQ(by_index, expected);
  p.cursor.IndexID = -1;
}

// A run of deletes on a record page writes that page's directory count
// once, when the run leaves the page. However the transaction ends (a
// commit, a rollback, the table closed inside it and then committed), the
// file must hold counts that add up to the records, and the records the
// transaction kept.
TEST_F(DiskTableTest, ADeleteRunsDirectoryCountsReachTheFileHoweverItsTransactionEnds) {
  enum class End { kCommit, kRollback, kCloseThenCommit };
  for (const End end : {End::kCommit, End::kRollback, End::kCloseThenCommit}) {
    SCOPED_TRACE(static_cast<int>(end));
    test::TempDatabasePath file;
    std::unique_ptr<Process> p = NewTable(file);
    p->StartTransaction();
    for (int32_t i = 1; i <= 400; ++i) ASSERT_TRUE(p->Insert(i, "n" + std::to_string(i)));
    p->Commit();
    p->StartTransaction();
    p->cursor.Bof = true;
    p->cursor.Eof = false;
    // Every odd record below 250 (a delete leaves the cursor on the even
    // one after it): the run stops in the middle of a page, whose count is
    // then still behind.
    while (p->Table().GetRecord(p->cursor, grmNext) == grRecordRead && p->ID() < 250) {
      if (p->ID() % 2 == 1) {
        ASSERT_TRUE(p->Table().DeleteRecord(p->cursor));
      }
    }
    std::vector<int32_t> kept;
    for (int32_t i = 1; i <= 400; ++i)
      if (end == End::kRollback || i >= 250 || i % 2 == 0) kept.push_back(i);
    if (end == End::kRollback) {
      p->Rollback();
    } else {
      if (end == End::kCloseThenCommit) p->Close();
      p->Commit();
    }
    p.reset();
    Process q(file.str(), false);
    q.Open();
    EXPECT_FALSE(q.NeedsRepair());
    EXPECT_NO_THROW(q.Table().DiskRecords()->CheckDirectory(q.cursor.SessionID()));
    EXPECT_EQ(q.Count(), static_cast<int64_t>(kept.size()));
    EXPECT_EQ(q.ScanIDs(), kept);
  }
}

// Every second record of a few thousand deleted in one transaction, as a
// scan deletes them: record pages emptied slot by slot, index leaves merged
// and freed. The file it leaves is pinned byte for byte (page versions
// drawn from a seeded generator): the work a delete run saves in memory
// must not change what reaches the file.
TEST_F(DiskTableTest, ADeleteRunInOneTransactionLeavesTheFileByteForByteAsPinned) {
  const uint32_t seed = platform::RandSeed();
  platform::SetRandSeed(20261213);
  test::TempDatabasePath file_path;
  MakeDatabase(file_path.str());
  {
    Process p(file_path.str(), false);
    p.Create(false);
    p.Open();
    p.StartTransaction();
    for (int32_t i = 1; i <= 3000; ++i) ASSERT_TRUE(p.Insert(i, "n" + std::to_string(i)));
    p.Commit();
    p.StartTransaction();
    p.cursor.Bof = true;
    p.cursor.Eof = false;
    while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) {
      if (p.ID() % 2 == 1) {
        ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
      }
    }
    p.Commit();
    EXPECT_EQ(p.Count(), 1500);
  }
  platform::SetRandSeed(seed);
  const std::vector<uint8_t> file = test::ReadWholeFile(file_path.str());
  // Freed pages carry the freed marker as their stored version.
  int32_t freed = 0;
  for (size_t at = 380 + 4; at + 4 <= file.size(); at += 4096)
    if (platform::DecodeInt32(file.data() + at) == kFreedPageVersion) ++freed;
  EXPECT_GT(freed, 0);
  EXPECT_EQ(file.size(), 221564u);
  EXPECT_EQ(CalculateCRC32(0, file.data(), static_cast<int32_t>(file.size())), 3134419755u);
}

// A delete keeps its record's page from the read to the removal; when the
// frame fails in between (here the name index lacks the record's entry),
// the page must be given back with the frame: a commit or rollback refuses
// held pages. Whatever the failed delete began comes back, and the next
// commit does not carry it.
TEST_F(DiskTableTest, ADeleteThatFailsHalfwayIsRolledBackWhole) {
  {
    Process p(path(), false);
    p.Create(true, false, true);
    p.Open();
    for (int32_t i = 1; i <= 3; ++i) ASSERT_TRUE(p.Insert(i, "n" + std::to_string(i)));
    TKSTBaseIndexManager& indexes = *p.Table().IndexManager();
    auto* by_name = static_cast<TKSTBTreeRecordIndex*>(indexes.GetIndex(indexes.IndexDefs().GetItem(1)->ObjectID));
    ASSERT_TRUE(p.Find(2));
    by_name->DeleteEntry(&p.cursor);
    p.Table().CommitOperation(p.cursor.SessionID(), false);
    ASSERT_TRUE(p.Find(2));
    EXPECT_EQ(test::CodeOf([&] { p.Table().DeleteRecord(p.cursor); }), kErrIndexDeleteNotFound.code);
    // Nothing stays held: the next change (into the same page) commits.
    EXPECT_TRUE(p.Insert(4, "n4"));
    ASSERT_TRUE(p.Find(3));
    ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  }
  Process q(path(), false);
  q.Open();
  q.cursor.IndexID = q.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  q.cursor.Bof = true;
  std::vector<int32_t> by_id;
  while (q.Table().GetRecord(q.cursor, grmNext) == grRecordRead) by_id.push_back(q.ID());
  EXPECT_EQ(by_id, (std::vector<int32_t>{1, 2, 4}));
  q.cursor.IndexID = -1;
  EXPECT_EQ(q.Count(), 3);
}

// A stale record id (its record deleted by another cursor) must not take the
// keys and BLOB pages of the record it names away: the delete answers false.
TEST_F(DiskTableTest, DeletingARecordThatIsGoneChangesNothing) {
  Process p(path(), false);
  p.Create();
  p.Open();
  ASSERT_TRUE(p.Insert(1, "a", "blob one"));
  ASSERT_TRUE(p.Insert(2, "b", "blob two"));
  ASSERT_TRUE(p.Find(1));
  const std::vector<uint8_t> stale = p.record;
  const TKSTRecordID stale_id = p.cursor.CurrentRecordID;
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  // Deleted again through the stale buffer and id: the slot is free.
  p.record = stale;
  p.cursor.CurrentRecord = p.record.data();
  p.cursor.CurrentRecordID = stale_id;
  EXPECT_FALSE(p.Table().DeleteRecord(p.cursor));
  EXPECT_EQ(p.ScanIDs(), (std::vector<int32_t>{2}));
  ASSERT_TRUE(p.Find(2));
  EXPECT_EQ(p.Picture(), "blob two");
  // The index still holds exactly the live record.
  p.cursor.IndexID = p.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  p.cursor.Bof = true;
  std::vector<int32_t> by_index;
  while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) by_index.push_back(p.ID());
  EXPECT_EQ(by_index, (std::vector<int32_t>{2}));
  p.cursor.IndexID = -1;
}

TEST_F(DiskTableTest, AnotherProcessSeesACommitAtItsNextRead) {
  Process a(path(), true);
  a.Create();
  a.Open();
  Process b(path(), true);
  b.Open();
  EXPECT_EQ(b.Count(), 0);
  ASSERT_TRUE(a.Insert(1, "first"));
  EXPECT_EQ(b.Count(), 1);
  EXPECT_EQ(b.ScanIDs(), (std::vector<int32_t>{1}));
  // Inside a transaction nothing shows until the commit.
  a.StartTransaction();
  ASSERT_TRUE(a.Insert(2, "second"));
  ASSERT_TRUE(a.Insert(3, "third"));
  EXPECT_EQ(b.Count(), 1);
  EXPECT_EQ(b.ScanIDs(), (std::vector<int32_t>{1}));
  a.Commit();
  EXPECT_EQ(b.Count(), 3);
  EXPECT_EQ(b.ScanIDs(), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_TRUE(b.Find(2));
  ASSERT_TRUE(b.Table().DeleteRecord(b.cursor));
  EXPECT_EQ(a.ScanIDs(), (std::vector<int32_t>{1, 3}));
}

// A run of deletes in key order in one process while another process
// deletes and inserts keys of the same index leaves (merging and splitting
// them) between its deletes: each delete of the run must take its key from
// the tree as the other process left it, never from the leaf it remembers.
TEST_F(DiskTableTest, ADeleteRunSeesAnotherProcesssIndexChangesInBetween) {
  Process a(path(), true);
  a.Create(true, false, true);
  a.Open();
  Process b(path(), true);
  b.Open();
  std::set<int32_t> live;
  a.StartTransaction();
  for (int32_t id = 1; id <= 800; ++id) {
    ASSERT_TRUE(a.Insert(id, "n" + std::to_string(id % 13)));
    live.insert(id);
  }
  a.Commit();
  int32_t added = 5000;
  for (int32_t id = 301; id <= 500; id += 2) {
    ASSERT_TRUE(a.Find(id)) << id;
    ASSERT_TRUE(a.Table().DeleteRecord(a.cursor)) << id;
    live.erase(id);
    if (id % 20 != 1) continue;
    // The other process takes keys of the run's leaf, puts two of them back
    // as new records, and adds keys at the end.
    for (const int32_t gone : {id + 1, id + 3, id + 5}) {
      ASSERT_TRUE(b.Find(gone)) << gone;
      ASSERT_TRUE(b.Table().DeleteRecord(b.cursor)) << gone;
      live.erase(gone);
    }
    std::vector<int32_t> back{id + 1, id + 3};
    for (int n = 0; n < 6; ++n) back.push_back(++added);
    for (const int32_t key : back) {
      ASSERT_TRUE(b.Insert(key, "m" + std::to_string(key % 11))) << key;
      live.insert(key);
    }
  }
  const std::vector<int32_t> ids(live.begin(), live.end());
  for (Process* p : {&a, &b}) {
    EXPECT_EQ(p->ScanIDsByIndex(0), ids);
    EXPECT_EQ(Sorted(p->ScanIDsByIndex(1)), ids);
    TKSTBaseIndexManager& indexes = *p->Table().IndexManager();
    for (int32_t n = 0; n < indexes.IndexDefs().GetCount(); ++n) {
      auto* index = static_cast<TKSTBTreeRecordIndex*>(indexes.GetIndex(indexes.IndexDefs().GetItem(n)->ObjectID));
      EXPECT_NO_THROW(index->CheckIntegrity(p->cursor.SessionID())) << n;
    }
  }
}

// A process that posts in a row keeps trusting the pages it cached only
// while the table's changes are all its own: a change by another process in
// between (to a record page and an index leaf it has cached) is read before
// its next post writes those pages back.
TEST_F(DiskTableTest, PostsInARowSeeAnotherProcesssChangesInBetween) {
  Process a(path(), true);
  a.Create();
  a.Open();
  Process b(path(), true);
  b.Open();
  ASSERT_TRUE(a.Post(1, "a1"));
  ASSERT_TRUE(a.Post(2, "a2"));
  ASSERT_TRUE(a.Post(3, "a3"));
  // b renames record 1 and deletes record 2, each under its write lock.
  ASSERT_TRUE(b.Find(1));
  b.BeginEdit();
  std::memcpy(b.record.data() + b.Field(kName).MemoryOffset, "b1", 3);
  ASSERT_TRUE(b.Table().LockTable(b.cursor.SessionID(), kLockWrite, true, 0, 1));
  ASSERT_TRUE(b.Table().UpdateRecord(b.cursor));
  ASSERT_TRUE(b.Table().UnlockTable(b.cursor.SessionID(), kLockWrite));
  ASSERT_TRUE(b.Find(2));
  ASSERT_TRUE(b.Table().LockTable(b.cursor.SessionID(), kLockWrite, true, 0, 1));
  ASSERT_TRUE(b.Table().DeleteRecord(b.cursor));
  ASSERT_TRUE(b.Table().UnlockTable(b.cursor.SessionID(), kLockWrite));
  // a's next posts write the same record page and index leaf.
  ASSERT_TRUE(a.Post(4, "a4"));
  ASSERT_TRUE(a.Post(5, "a5"));
  for (Process* p : {&a, &b}) {
    EXPECT_EQ(p->Count(), 4);
    // Record 4 took the slot record 2 left.
    EXPECT_EQ(p->ScanIDs(), (std::vector<int32_t>{1, 4, 3, 5}));
    ASSERT_TRUE(p->Find(1));
    EXPECT_EQ(p->Name(), "b1");
    p->cursor.IndexID = p->Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
    p->cursor.Bof = true;
    p->cursor.Eof = false;
    std::vector<int32_t> by_index;
    while (p->Table().GetRecord(p->cursor, grmNext) == grRecordRead) by_index.push_back(p->ID());
    EXPECT_EQ(by_index, (std::vector<int32_t>{1, 3, 4, 5}));
    p->cursor.IndexID = -1;
  }
  // The key b deleted is free again for a.
  EXPECT_TRUE(a.Post(2, "again"));
}

// A session trusts the pages it cached while the table's change counter is
// the one it saw them at. A counter the session wrote itself but never
// committed is no such counter: after a rollback the next commit of another
// process writes that very value for changes of its own, and the pages the
// session read must then be read again (here a record page its change did
// not touch). Played for a transaction that reads after its change and is
// rolled back, and for a change whose commit fails.
TEST_F(DiskTableTest, PagesReadAroundAChangeNeverCommittedAreReadAgainAfterAnotherProcesssCommit) {
  constexpr int32_t kLast = 300;
  auto rename = [](Process& p, int32_t id, const char* name) {
    ASSERT_TRUE(p.Find(id));
    p.BeginEdit();
    std::memset(p.record.data() + p.Field(kName).MemoryOffset, 0, 20);
    std::memcpy(p.record.data() + p.Field(kName).MemoryOffset, name, std::strlen(name));
    const TKSTSessionID s = p.cursor.SessionID();
    ASSERT_TRUE(p.Table().LockTable(s, kLockWrite, true, 0, 1));
    struct Unlock {
      Process& p;
      TKSTSessionID s;
      ~Unlock() { p.Table().UnlockTable(s, kLockWrite); }
    } unlock{p, s};
    ASSERT_TRUE(p.Table().UpdateRecord(p.cursor));
  };
  struct Case {
    const char* name;
    std::function<void(Process&)> abandoned_change;
  };
  const Case cases[] = {
      {"a transaction rolled back",
       [&](Process& a) {
         a.StartTransaction();
         rename(a, 1, "gone");
         ASSERT_TRUE(a.Find(kLast));  // the other page, read in the transaction
         EXPECT_EQ(a.Name(), "n" + std::to_string(kLast));
         a.Rollback();
       }},
      {"a commit that failed",
       [&](Process& a) {
         ASSERT_TRUE(a.Find(kLast));  // the other page, read before the change
         platform::TFaultyFileSystem faulty;
         faulty.Add({.call = platform::TFileCall::kWrite, .nth = 1, .times = platform::kEveryCall, .error = EIO});
         platform::TScopedFileSystem install(faulty);
         EXPECT_THROW(rename(a, 1, "gone"), EKSTException);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDatabasePath file;
    MakeDatabase(file.str());
    Process a(file.str(), true);
    a.Create();
    a.Open();
    Process b(file.str(), true);
    b.Open();
    a.StartTransaction();
    for (int32_t id = 1; id <= kLast; ++id) ASSERT_TRUE(a.Insert(id, "n" + std::to_string(id)));
    a.Commit();
    ASSERT_TRUE(a.Find(1));
    const int32_t first_page = a.cursor.CurrentRecordID.PageNo;
    ASSERT_TRUE(a.Find(kLast));
    ASSERT_NE(a.cursor.CurrentRecordID.PageNo, first_page) << "the records must fill two pages";
    c.abandoned_change(a);
    rename(b, kLast, "changed by b");
    ASSERT_TRUE(a.Find(kLast));
    EXPECT_EQ(a.Name(), "changed by b");
    ASSERT_TRUE(a.Find(1));
    EXPECT_EQ(a.Name(), "n1");
  }
}

// Values freed after a commit (their own second commit) are seen as freed
// by another process that had their pages cached, and the space they leave
// serves both processes' new values.
TEST_F(DiskTableTest, AnotherProcessFollowsBlobValuesFreedAfterACommit) {
  auto picture = [](int id, char fill) { return std::string(id % 2 == 1 ? 1500 : 9000, fill); };
  Process a(path(), true);
  a.Create();
  a.Open();
  Process b(path(), true);
  b.Open();
  std::map<int32_t, std::string> expected;
  for (int i = 1; i <= 6; ++i) {
    expected[i] = picture(i, static_cast<char>('a' + i));
    ASSERT_TRUE(a.Insert(i, "r", expected[i]));
  }
  auto check = [&](Process& p) {
    std::map<int32_t, std::string> seen;
    p.cursor.Bof = true;
    p.cursor.Eof = false;
    while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) seen[p.ID()] = p.Picture();
    EXPECT_EQ(seen, expected);
  };
  check(b);  // b's cache now holds every page
  auto replace = [&](Process& p, int id, char fill) {
    ASSERT_TRUE(p.Find(id));
    p.BeginEdit();
    expected[id] = picture(id, fill);
    p.SetPicture(expected[id]);
    ASSERT_TRUE(p.Table().UpdateRecord(p.cursor));
  };
  auto remove = [&](Process& p, int id) {
    ASSERT_TRUE(p.Find(id));
    ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
    expected.erase(id);
  };
  a.StartTransaction();
  replace(a, 1, 'X');
  replace(a, 2, 'Y');
  remove(a, 3);
  remove(a, 4);
  a.Commit();
  replace(a, 5, 'Z');
  check(b);
  for (int i = 10; i < 14; ++i) {
    expected[i] = picture(i, static_cast<char>('k' + i));
    ASSERT_TRUE(b.Insert(i, "b", expected[i]));
  }
  replace(b, 6, 'W');
  check(a);
  check(b);
}

TEST_F(DiskTableTest, DroppingAPermanentIndexWaitsForTheTableToBeFree) {
  Process a(path(), true);
  a.Create();
  a.Open();
  Process b(path(), true);
  b.Open();
  const int32_t index_id = a.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  const auto e = CaptureEngineError([&] { a.Table().DeleteIndex(index_id, &a.cursor); });
  EXPECT_EQ(e.code, 20301);
  EXPECT_EQ(e.message, "Cannot access table 'PEOPLE' in exclusive mode. Table is open by another user");
  EXPECT_EQ(a.Table().IndexManager()->IndexDefs().GetCount(), 1);
  b.Close();
  a.Table().DeleteIndex(index_id, &a.cursor);
  EXPECT_EQ(a.Table().IndexManager()->IndexDefs().GetCount(), 0);
  // The drop is stored: a new open sees no index.
  b.Open();
  EXPECT_EQ(b.Table().IndexManager()->IndexDefs().GetCount(), 0);
}

TEST_F(DiskTableTest, AddedIndexIsBuiltAndStored) {
  {
    Process p(path(), false);
    p.Create();
    p.Open();
    for (int i = 5; i >= 1; --i) ASSERT_TRUE(p.Insert(i, std::string(1, static_cast<char>('a' + i))));
    TKSTIndexDef def;
    def.SetName("ByName");
    def.SetColumns({"Name"}, {"D"}, {""});
    p.Table().AddIndex(def, p.cursor);
  }
  Process q(path(), false);
  q.Open();
  ASSERT_EQ(q.Table().IndexManager()->IndexDefs().GetCount(), 2);
  q.cursor.IndexID = q.Table().IndexManager()->IndexDefs().GetItem(1)->ObjectID;
  q.cursor.Bof = true;
  std::vector<int32_t> ids;
  while (q.Table().GetRecord(q.cursor, grmNext) == grRecordRead) ids.push_back(q.ID());
  EXPECT_EQ(ids.size(), 5u);
}

// An insert whose commit cannot be written raises; the session's half goes,
// the next insert commits only itself, and the file opens again.
TEST_F(DiskTableTest, FailedCommitOfAnInsertLeavesNothingBehind) {
  {
    Process p(path(), false);
    p.Create();
    p.Open();
    ASSERT_TRUE(p.Insert(1, "kept", "kept blob"));
    {
      platform::TFaultyFileSystem faulty;
      faulty.Add({.call = platform::TFileCall::kWrite, .nth = 3, .times = platform::kEveryCall, .error = EIO});
      platform::TScopedFileSystem install(faulty);
      p.NewRecord(2, "lost");
      p.SetPicture(std::string(5000, 'L'));
      EXPECT_THROW(p.Table().InsertRecord(p.cursor), EKSTException);
    }
    // Whatever the failed commit could not undo while the disk failed goes
    // with the session's rollback.
    p.Rollback();
    EXPECT_FALSE(p.db.DiskPages()->HasPendingChanges(0));
    EXPECT_EQ(p.Count(), 1);
    ASSERT_TRUE(p.Insert(3, "after", "after blob"));
  }
  Process q(path(), false);
  q.cursor.RepairOnOpen = true;
  q.Open();
  EXPECT_EQ(q.ScanIDs(), (std::vector<int32_t>{1, 3}));
  ASSERT_TRUE(q.Find(3));
  EXPECT_EQ(q.Picture(), "after blob");
  ASSERT_TRUE(q.Find(1));
  EXPECT_EQ(q.Picture(), "kept blob");
}

// Inside a transaction a change that failed half-way cannot be committed:
// only a rollback ends the transaction, and it takes the failed change and
// every earlier change of the transaction away.
TEST_F(DiskTableTest, AFailedChangeInATransactionAllowsOnlyARollback) {
  // IDs stored from 2000 down to 1: the last record in storage order has
  // the lowest key, at the start of the index.
  std::vector<int32_t> stored;
  {
    Process maker(path(), false);
    maker.Create();
    maker.Open();
    maker.StartTransaction();
    for (int32_t id = 2000; id >= 1; --id) {
      ASSERT_TRUE(maker.Insert(id, "n" + std::to_string(id)));
      stored.push_back(id);
    }
    maker.Commit();
  }
  const int32_t index_id = [&] {
    Process q(path(), false);
    q.Open();
    return q.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  }();
  auto by_index = [&](Process& p) {
    p.cursor.IndexID = index_id;
    p.cursor.Bof = true;
    p.cursor.Eof = false;
    std::vector<int32_t> ids;
    while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) ids.push_back(p.ID());
    p.cursor.IndexID = -1;
    return ids;
  };
  {
    // A fresh object: its cache holds only what this transaction reads.
    Process p(path(), false);
    p.Open();
    p.StartTransaction();
    // The last record goes: its record page, the directory and the start of
    // the index are read; the page now has a free slot.
    ASSERT_TRUE(p.Find(1));
    ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
    const int32_t changes = p.Table().RecordManager()->ChangeCounter;
    {
      // Every read fails from here on. The next record fits the page just
      // read, so it is stored; its key belongs at the end of the index,
      // whose leaf was never read: adding the key fails.
      platform::TFaultyFileSystem faulty;
      faulty.Add({.call = platform::TFileCall::kRead, .nth = 1, .times = platform::kEveryCall, .error = EIO});
      platform::TScopedFileSystem install(faulty);
      p.NewRecord(5000, "failed");
      EXPECT_THROW(p.Table().InsertRecord(p.cursor), EKSTException);
    }
    // The record was stored before the key failed.
    EXPECT_GT(p.Table().RecordManager()->ChangeCounter, changes);
    std::vector<int32_t> keys = by_index(p);
    EXPECT_EQ(std::find(keys.begin(), keys.end(), 5000), keys.end());

    EXPECT_EQ(CodeOf([&] { p.Commit(); }), 20300);
    EXPECT_EQ(CodeOf([&] { p.Commit(); }), 20300);  // until the rollback
    p.Rollback();
    EXPECT_FALSE(p.db.DiskPages()->HasPendingChanges(0));
    EXPECT_EQ(p.Count(), 2000);
    EXPECT_EQ(p.ScanIDs(), stored);

    // The table works on: a new transaction commits.
    p.StartTransaction();
    ASSERT_TRUE(p.Insert(6000, "after"));
    ASSERT_TRUE(p.Find(1000));
    ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
    p.Commit();
  }
  std::vector<int32_t> expected = Sorted(stored);
  std::erase(expected, 1000);
  expected.push_back(6000);
  Process q(path(), false);
  q.Open();
  EXPECT_EQ(q.Count(), 2000);
  EXPECT_EQ(Sorted(q.ScanIDs()), expected);
  EXPECT_EQ(by_index(q), expected);
  const TKSTSessionID s = q.cursor.SessionID();
  auto* index = dynamic_cast<TKSTBTreeRecordIndex*>(q.Table().IndexManager()->GetIndex(index_id));
  ASSERT_NE(index, nullptr);
  EXPECT_NO_THROW(index->CheckIntegrity(s));
  EXPECT_NO_THROW(q.Table().DiskRecords()->CheckDirectory(s));
}

// Inside a transaction the counters (record count, change counter, autoinc
// values) move with every change, but only the transaction sees them until
// it commits: another session of the process and another process read the
// stored ones, and a rollback brings the stored ones back.
TEST_F(DiskTableTest, ATransactionsCountersShowOnlyAfterItsCommit) {
  Process a(path(), true);
  a.Create(true, true);
  a.Open();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.Post(0, "a"));  // IDs 1..10
  // A second session of a's process, with a cursor of its own.
  test::Session other_session(true);
  a.db.ConnectSession(other_session);
  TKSTCursorState other;
  other.Session = &other_session;
  other.TableName = "PEOPLE";
  a.Table().OpenTable(other);
  Process b(path(), true);
  b.Open();

  a.StartTransaction();
  for (int32_t id : {1, 3, 5}) {
    ASSERT_TRUE(a.Find(id));
    ASSERT_TRUE(a.Table().DeleteRecord(a.cursor));
  }
  ASSERT_TRUE(a.Post(0, "in transaction"));  // ID 11
  EXPECT_EQ(a.Count(), 8);
  EXPECT_EQ(b.Count(), 10);
  EXPECT_EQ(a.Table().GetTableRecordCount(&other), 10);
  EXPECT_EQ(a.Count(), 8);  // the others' reads leave the transaction's view alone
  ASSERT_TRUE(a.Post(0, "in transaction"));  // ID 12
  a.Commit();
  EXPECT_EQ(b.Count(), 9);
  EXPECT_EQ(a.Table().GetTableRecordCount(&other), 9);
  ASSERT_TRUE(b.Post(0, "b"));  // ID 13: the committed autoinc value goes on
  EXPECT_EQ(Sorted(b.ScanIDs()), (std::vector<int32_t>{2, 4, 6, 7, 8, 9, 10, 11, 12, 13}));

  a.StartTransaction();
  ASSERT_TRUE(a.Find(2));
  ASSERT_TRUE(a.Table().DeleteRecord(a.cursor));
  ASSERT_TRUE(a.Post(0, "rolled back"));  // ID 14, for now
  EXPECT_EQ(a.Count(), 10);
  a.Rollback();
  EXPECT_EQ(a.Count(), 10);
  EXPECT_EQ(a.Table().GetTableRecordCount(&other), 10);
  ASSERT_TRUE(a.Post(0, "after"));  // ID 14 again
  EXPECT_EQ(b.Count(), 11);
  EXPECT_EQ(Sorted(b.ScanIDs()), (std::vector<int32_t>{2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_NO_THROW(b.Table().DiskRecords()->CheckDirectory(b.cursor.SessionID()));
  a.Table().CloseTable(other);
  a.db.DisconnectSession(other_session);
}

// The counters a transaction keeps back reach its commit also when the
// table's last cursor closes first.
TEST_F(DiskTableTest, ATransactionsCountersOutliveTheTableClosingBeforeTheCommit) {
  {
    Process p(path(), false);
    p.Create();
    p.Open();
    for (int32_t id = 1; id <= 5; ++id) ASSERT_TRUE(p.Insert(id, "n"));
    p.StartTransaction();
    ASSERT_TRUE(p.Find(2));
    ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
    ASSERT_TRUE(p.Find(4));
    ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
    ASSERT_TRUE(p.Insert(6, "n"));
    p.Close();
    p.Commit();
  }
  Process q(path(), false);
  q.Open();
  EXPECT_EQ(q.Count(), 4);
  EXPECT_EQ(Sorted(q.ScanIDs()), (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_NO_THROW(q.Table().DiskRecords()->CheckDirectory(q.cursor.SessionID()));
}

// A filtered view whose scan has nothing to check takes every record of
// the table as the cursor's session sees it: the records it inserted or
// deleted in its open transaction count.
TEST_F(DiskTableTest, AFullViewCountsTheSessionsOwnUncommittedChanges) {
  // The expression layer's scan of a view without conditions.
  class EveryRecordScanner : public TKSTTableScanner {
   public:
    EveryRecordScanner() { InstallTableScanner(this); }
    ~EveryRecordScanner() override { InstallTableScanner(nullptr); }
    uint8_t GetRecordInView(TKSTTableData&, TKSTCursorState&, uint8_t) override { return grNotFound; }
    bool RecordMatchesCursor(TKSTTableData&, TKSTCursorState&, const uint8_t*) override { return true; }
    void FillRecordBitmap(TKSTTableData& table, TKSTCursorState& cursor) override {
      table.IncludeAllRecords(cursor.SessionID(), *cursor.RecordBitmap);
      cursor.RecordBitmap->Active = true;
    }
    bool FindWithCondition(TKSTTableData&, TKSTCursorState&, TKSTExpression&) override { return false; }
    bool GotoKey(TKSTTableData&, TKSTCursorState&, uint8_t) override { return false; }
    int64_t IndexPositionOf(TKSTTableData&, TKSTCursorState&, const uint8_t*) override { return -1; }
    TKSTRecordID RecordAtIndexPosition(TKSTTableData&, TKSTCursorState&, int64_t) override { return {}; }
  } scanner;
  Process p(path(), false);
  p.Create();
  p.Open();
  ASSERT_TRUE(p.Insert(1, "one"));
  ASSERT_TRUE(p.Insert(2, "two"));
  p.StartTransaction();
  ASSERT_TRUE(p.Insert(3, "three"));
  ASSERT_TRUE(p.Insert(4, "four"));
  ASSERT_TRUE(p.Find(1));
  ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  p.cursor.RecordBitmap = std::make_unique<TKSTRecordBitmap>(&p.Table());
  p.cursor.OnFilterRecord = [] { return true; };
  EXPECT_EQ(p.Table().GetRecordCount(p.cursor), 3);
  p.cursor.OnFilterRecord = nullptr;
  p.cursor.RecordBitmap.reset();
  p.Rollback();
}

// A change that replaces or deletes a BLOB value frees it only once the
// change is committed. Rolled back, the value stays where the record names
// it, and no later commit of the session frees it.
TEST_F(DiskTableTest, ARolledBackChangeKeepsTheBlobValueItWouldHaveFreed) {
  struct Case {
    const char* name;
    std::string picture;
    bool deletes;
  };
  const Case cases[] = {
      {"update of a shared value", std::string(1500, 's'), false},
      {"update of a large value", std::string(9000, 'l'), false},
      {"delete of a shared value", std::string(1500, 's'), true},
      {"delete of a large value", std::string(9000, 'l'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDatabasePath file;
    {
      std::unique_ptr<Process> owner = NewTable(file);
      Process& p = *owner;
      ASSERT_TRUE(p.Insert(1, "one", c.picture));
      p.StartTransaction();
      ASSERT_TRUE(p.Find(1));
      if (c.deletes) {
        ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
      } else {
        p.BeginEdit();
        p.SetPicture(std::string(3000, 'n'));
        ASSERT_TRUE(p.Table().UpdateRecord(p.cursor));
      }
      p.Rollback();
      ASSERT_TRUE(p.Find(1));
      EXPECT_EQ(p.Picture(), c.picture);
      // Later values of the session, committed, must not take its place.
      p.StartTransaction();
      ASSERT_TRUE(p.Insert(2, "two", std::string(1500, 't')));
      ASSERT_TRUE(p.Insert(3, "three", std::string(9000, 'u')));
      p.Commit();
      ASSERT_TRUE(p.Insert(4, "four", std::string(1000, 'v')));
    }
    Process q(file.str(), false);
    q.Open();
    ASSERT_TRUE(q.Find(1));
    EXPECT_EQ(q.Picture(), c.picture);
    ASSERT_TRUE(q.Find(2));
    EXPECT_EQ(q.Picture(), std::string(1500, 't'));
    ASSERT_TRUE(q.Find(3));
    EXPECT_EQ(q.Picture(), std::string(9000, 'u'));
  }
}

// Committed replacements and deletes give their old values' pages back:
// over many cycles the file stops growing, in and out of transactions.
TEST_F(DiskTableTest, CommittedBlobReplacementsAndDeletesReuseTheirSpace) {
  struct Case {
    const char* name;
    bool in_transaction;
    size_t size;
  };
  const Case cases[] = {
      {"shared values, each change committed", false, 2000},
      {"large values, each change committed", false, 9000},
      {"shared values, in transactions", true, 2000},
      {"large values, in transactions", true, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDatabasePath file;
    std::unique_ptr<Process> owner = NewTable(file);
    Process& p = *owner;
    auto highest = [&] { return static_cast<TKSTDiskPageManager*>(p.db.PageManager())->GetMainHeader().HighestUsedPage; };
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(p.Insert(i, "r", std::string(c.size, 'a')));
    // The highest page the first cycles reach bounds all later ones.
    int32_t early = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
      if (c.in_transaction) p.StartTransaction();
      // One record's value replaced, another record deleted and inserted anew.
      ASSERT_TRUE(p.Find(2));
      p.BeginEdit();
      p.SetPicture(std::string(c.size, static_cast<char>('b' + cycle % 20)));
      ASSERT_TRUE(p.Table().UpdateRecord(p.cursor));
      ASSERT_TRUE(p.Find(3));
      ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
      ASSERT_TRUE(p.Insert(3, "r", std::string(c.size, 'c')));
      if (c.in_transaction) p.Commit();
      if (cycle < 10)
        early = std::max(early, highest());
      else
        ASSERT_LE(highest(), early) << cycle;
    }
    ASSERT_TRUE(p.Find(2));
    EXPECT_EQ(p.Picture(), std::string(c.size, static_cast<char>('b' + 39 % 20)));
    ASSERT_TRUE(p.Find(4));
    EXPECT_EQ(p.Picture(), std::string(c.size, 'a'));
  }
}

// A change that frees a BLOB value is done once its own commit is written:
// a disk failing in the commit that frees the old value afterwards does not
// turn it into a failure (a retried insert would store its record twice).
// Failing every write from the nth on walks the failure through both
// commits. A change reported failed may still have reached the file (its
// commit failed part-way: old or new after the repair); a change reported
// done always has.
TEST_F(DiskTableTest, AFailureAfterTheChangesOwnCommitDoesNotFailTheChange) {
  for (const bool deletes : {true, false}) {
    SCOPED_TRACE(deletes ? "delete" : "update");
    const std::string old_picture(1500, 'o');
    const std::string new_picture(9000, 'n');
    bool failed_in_the_free = false;
    bool past_both = false;
    for (int n = 1; n <= 80 && !past_both; ++n) {
      SCOPED_TRACE("writes fail from the " + std::to_string(n) + "th on");
      test::TempDatabasePath file;
      bool done = false;
      {
        std::unique_ptr<Process> owner = NewTable(file);
        Process& p = *owner;
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(p.Insert(i, "r" + std::to_string(i), old_picture));
        ASSERT_TRUE(p.Find(2));
        if (!deletes) {
          p.BeginEdit();
          p.SetPicture(new_picture);
        }
        platform::TFaultyFileSystem faulty;
        faulty.Add({.call = platform::TFileCall::kWrite, .nth = n, .times = platform::kEveryCall, .error = EIO});
        platform::TScopedFileSystem install(faulty);
        try {
          done = deletes ? p.Table().DeleteRecord(p.cursor) : p.Table().UpdateRecord(p.cursor);
          ASSERT_TRUE(done);
        } catch (const EKSTException&) {
          done = false;
        }
        past_both = faulty.Calls(platform::TFileCall::kWrite) < n;
      }
      Process q(file.str(), false);
      if (done && q.NeedsRepair()) failed_in_the_free = true;
      q.cursor.RepairOnOpen = true;
      ASSERT_NO_THROW(q.Open());
      const bool has_two = q.Find(2);
      const bool is_new = deletes ? !has_two : has_two && q.Picture() == new_picture;
      if (done) {
        EXPECT_TRUE(is_new);
      } else if (has_two) {
        EXPECT_EQ(q.Picture(), is_new ? new_picture : old_picture);
      }
      EXPECT_EQ(q.Count(), has_two ? 3 : 2);
      for (const int32_t id : {1, 3}) {
        ASSERT_TRUE(q.Find(id));
        EXPECT_EQ(q.Picture(), old_picture);
      }
      ASSERT_TRUE(q.Insert(4, "after", std::string(2000, 'a')));
      ASSERT_TRUE(q.Find(4));
      EXPECT_EQ(q.Picture(), std::string(2000, 'a'));
    }
    EXPECT_TRUE(failed_in_the_free);
    EXPECT_TRUE(past_both);
  }
}

// A statement's changes are committed once, by the table's commit, when the
// cursor defers the commit of each change: the counters go with them, so
// another process sees the records and the next autoinc value follows them.
TEST_F(DiskTableTest, ADeferredCommitCarriesTheCounters) {
  Process a(path(), true);
  a.Create(true, true);
  a.Open();
  Process b(path(), true);
  b.Open();
  a.cursor.DeferCommit = true;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.Post(0, "deferred"));
  ASSERT_TRUE(a.Find(1));
  ASSERT_TRUE(a.Table().DeleteRecord(a.cursor));
  a.Table().CommitOperation(a.cursor.SessionID(), false);
  a.cursor.DeferCommit = false;
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b.ScanIDs(), (std::vector<int32_t>{2, 3}));
  ASSERT_TRUE(b.Post(0, "after"));
  EXPECT_EQ(b.ID(), 4);
  EXPECT_EQ(b.Count(), 3);
}

}  // namespace
}  // namespace kst
