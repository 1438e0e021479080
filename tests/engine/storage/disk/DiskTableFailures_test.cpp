// The disk table object when the disk fails inside a structural operation
// (create, open, delete, rename, empty): the failure reaches the caller as an
// engine error, the process goes on, no lock stays held and the table is
// either whole or gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskFixture.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"

namespace kst {
namespace {

using test::CaptureEngineError;
using test::Process;

class DiskTableFailureTest : public ::testing::Test {
 protected:
  DiskTableFailureTest() {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path();
    maker.CreateDatabase();
  }
  const std::string& path() const { return path_.str(); }

  // A table of three records, closed again.
  void MakeTable(Process& p) {
    p.Create();
    p.Open();
    ASSERT_TRUE(p.Insert(1, "one", "first picture"));
    ASSERT_TRUE(p.Insert(2, "two"));
    ASSERT_TRUE(p.Insert(3, "three"));
    p.Close();
  }

  // Every write from the nth on fails with EIO (at `position` only, when given).
  static void FailWrites(platform::TFaultyFileSystem& faulty, int64_t nth = 1, int64_t position = -1) {
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = nth, .times = platform::kEveryCall, .error = EIO,
                .position = position});
  }

  test::TempDatabasePath path_;
};

// The drop's commit cannot be written: the delete raises, nothing of it
// stays pending for the next structural commit, and the table is still
// there whole; once the disk works again it can be dropped.
TEST_F(DiskTableFailureTest, ADeleteWhoseCommitFailsRaisesAndLeavesTheTableWhole) {
  Process p(path(), false);
  MakeTable(p);
  {
    platform::TFaultyFileSystem faulty;
    FailWrites(faulty);
    platform::TScopedFileSystem install(faulty);
    EXPECT_THROW(p.Table().DeleteTable(&p.cursor, false), EKSTException);
  }
  EXPECT_FALSE(p.db.DiskPages()->HasPendingChanges(kDatabaseSessionID));
  EXPECT_TRUE(p.db.TableExists("PEOPLE"));
  {
    Process q(path(), false);
    q.Open();
    EXPECT_EQ(q.ScanIDs(), (std::vector<int32_t>{1, 2, 3}));
    ASSERT_TRUE(q.Find(1));
    EXPECT_EQ(q.Picture(), "first picture");
  }
  p.Table().DeleteTable(&p.cursor, false);
  EXPECT_FALSE(p.db.TableExists("PEOPLE"));
}

// The tables lock cannot be given back at the end of an operation: the
// caller hears of it (20211) instead of the process ending. A rename or drop
// has committed and stands; an open (also the one inside an empty) counts as
// failed and leaves no cursor on the table's list.
TEST_F(DiskTableFailureTest, ATablesLockThatCannotBeGivenBackIsReported) {
  const int64_t tables_lock = DatabaseOffsets{}.LockAreaOffset + LockArea::kTablesLockByte;
  auto fail_unlock = [&](platform::TFaultyFileSystem& faulty) {
    faulty.Add({.call = platform::TFileCall::kUnlock, .nth = 1, .times = 1, .error = EIO, .position = tables_lock});
  };
  struct Case {
    const char* table;
    std::function<void(Process&)> run;
    const char* name_after;          // nullptr: the table is gone
    std::vector<int32_t> ids_after;  // its records afterwards
  };
  const std::vector<Case> cases = {
      {"OPENED", [](Process& p) { p.Open(); }, "OPENED", {1, 2, 3}},
      // The open inside the empty failed: nothing was emptied.
      {"EMPTIED", [](Process& p) { p.Table().EmptyTable(&p.cursor); }, "EMPTIED", {1, 2, 3}},
      {"RENAMED", [](Process& p) { p.Table().RenameTable("FOLKS", &p.cursor); }, "FOLKS", {1, 2, 3}},
      {"DROPPED", [](Process& p) { p.Table().DeleteTable(&p.cursor, false); }, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    {
      Process p(path(), false, c.table);
      MakeTable(p);
      platform::TFaultyFileSystem faulty;
      fail_unlock(faulty);
      platform::TScopedFileSystem install(faulty);
      EXPECT_EQ(CaptureEngineError([&] { c.run(p); }).code, kErrUnlockTables.code);
      EXPECT_TRUE(p.Table().Cursors().empty());
    }
    // The handle that held the byte is closed: another process goes on.
    Process q(path(), false, c.name_after != nullptr ? c.name_after : c.table);
    if (c.name_after == nullptr) {
      EXPECT_FALSE(q.db.TableExists(c.table));
    } else {
      q.Open();
      EXPECT_EQ(q.ScanIDs(), c.ids_after);
    }
  }
  // A create: the table stands made. (The byte stays locked for the handle
  // that failed to give it back, so another process looks.)
  {
    Process p(path(), false, "CREATED");
    platform::TFaultyFileSystem faulty;
    fail_unlock(faulty);
    platform::TScopedFileSystem install(faulty);
    EXPECT_EQ(CaptureEngineError([&] { p.Create(); }).code, kErrUnlockTables.code);
  }
  Process q(path(), false, "CREATED");
  q.Open();
  EXPECT_TRUE(q.ScanIDs().empty());
}

// Adding or dropping an index whose commit cannot be written raises; the
// table's indexes as the process uses them stay those stored, so the
// records inserted afterwards are found through every stored index, and an
// index that never reached the file holds no page another object uses.
TEST_F(DiskTableFailureTest, AnIndexChangeWhoseCommitFailsLeavesTheStoredIndexesInUse) {
  for (const bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "add" : "drop");
    const std::string table = adding ? "ADDED" : "DROPPED";
    {
      Process p(path(), false, table);
      MakeTable(p);
      p.Open();
      {
        platform::TFaultyFileSystem faulty;
        // The commit's mark in the main header cannot be written (the add's
        // first header write is the file's growth for the new tree).
        FailWrites(faulty, adding ? 2 : 1, 0);
        platform::TScopedFileSystem install(faulty);
        if (adding) {
          TKSTIndexDef def;
          def.SetName("ByName");
          def.SetColumns({"Name"}, {""}, {""});
          EXPECT_THROW(p.Table().AddIndex(def, p.cursor), EKSTException);
        } else {
          const int32_t id = p.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
          EXPECT_THROW(p.Table().DeleteIndex(id, &p.cursor), EKSTException);
        }
      }
      EXPECT_EQ(p.Table().IndexManager()->IndexDefs().GetCount(), 1);
      for (int32_t id = 4; id <= 200; ++id) ASSERT_TRUE(p.Insert(id, "n" + std::to_string(id), "picture"));
    }
    Process q(path(), false, table);
    q.Open();
    ASSERT_EQ(q.Table().IndexManager()->IndexDefs().GetCount(), 1);
    EXPECT_EQ(q.ScanIDsByIndex(0).size(), 200u);
    EXPECT_EQ(q.ScanIDs().size(), 200u);
    ASSERT_TRUE(q.Find(200));
    EXPECT_EQ(q.Picture(), "picture");
  }
}

// Renaming a field whose commit cannot be written raises and leaves the
// field, its index and the database's own session as they were: a later
// structural commit (here a table rename) does not carry the rename along.
TEST_F(DiskTableFailureTest, AFieldRenameWhoseCommitFailsIsNotWrittenLater) {
  Process p(path(), false);
  MakeTable(p);
  p.Open();
  {
    platform::TFaultyFileSystem faulty;
    FailWrites(faulty);
    platform::TScopedFileSystem install(faulty);
    EXPECT_THROW(p.Table().RenameField("Name", "FullName"), EKSTException);
  }
  EXPECT_FALSE(p.db.DiskPages()->HasPendingChanges(kDatabaseSessionID));
  EXPECT_EQ(p.Field(test::kName).Name(), "Name");
  EXPECT_EQ(p.Table().IndexManager()->IndexDefs().GetItem(0)->Name(), "ByID");
  p.Close();
  p.Table().RenameTable("FOLKS", &p.cursor);
  Process q(path(), false, "FOLKS");
  q.Open();
  EXPECT_EQ(q.Field(test::kName).Name(), "Name");
  ASSERT_TRUE(q.Find(2));
  EXPECT_EQ(q.Name(), "two");
}

// Emptying a table inside a transaction that is rolled back: the records,
// their keys and BLOBs are back, and the table takes new ones.
TEST_F(DiskTableFailureTest, AnEmptyRolledBackLeavesTheTableAsItWas) {
  {
    Process p(path(), false);
    MakeTable(p);
    p.StartTransaction();
    p.Table().EmptyTable(&p.cursor);
    p.Rollback();
    p.Open();
    EXPECT_EQ(p.Count(), 3);
    for (int32_t id = 4; id <= 100; ++id) ASSERT_TRUE(p.Insert(id, "n", "picture " + std::to_string(id)));
  }
  Process q(path(), false);
  q.Open();
  EXPECT_EQ(q.ScanIDs().size(), 100u);
  EXPECT_EQ(q.ScanIDsByIndex(0).size(), 100u);
  ASSERT_TRUE(q.Find(1));
  EXPECT_EQ(q.Picture(), "first picture");
  ASSERT_TRUE(q.Find(77));
  EXPECT_EQ(q.Picture(), "picture 77");
}

// A cursor whose table lock cannot be given back still leaves the table:
// the close reports the failure, and the table object keeps no pointer to a
// cursor its owner is about to destroy.
TEST_F(DiskTableFailureTest, ACloseWhoseUnlockFailsStillTakesTheCursorOff) {
  Process p(path(), true);
  MakeTable(p);
  p.Open();
  {
    platform::TFaultyFileSystem faulty;
    faulty.Add({.call = platform::TFileCall::kUnlock, .nth = 1, .times = 1, .error = EIO});
    platform::TScopedFileSystem install(faulty);
    EXPECT_THROW(p.Close(), EKSTException);
  }
  EXPECT_FALSE(p.cursor.HoldsTableLock);
  EXPECT_TRUE(p.Table().Cursors().empty());
  EXPECT_FALSE(p.Table().IsOpen());
}

// An open whose lock calls fail, each in turn (the tables lock, the header,
// the table's own lock): a failed open raises and leaves no cursor on the
// table's list, so the cursor's owner may destroy it, and the table can be
// opened, renamed and dropped afterwards.
TEST_F(DiskTableFailureTest, AnOpenWhoseLockCallFailsLeavesNoCursorBehind) {
  {
    Process maker(path(), true);
    MakeTable(maker);
  }
  int failed = 0;
  for (int64_t nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE("lock call " + std::to_string(nth));
    Process p(path(), true);
    bool opened = true;
    {
      platform::TFaultyFileSystem faulty;
      faulty.Add({.call = platform::TFileCall::kLock, .nth = nth, .times = 1, .error = EIO});
      platform::TScopedFileSystem install(faulty);
      try {
        p.Open();
      } catch (const EKSTException& e) {
        // The table lock's own call fails (20203); the others are retried.
        EXPECT_EQ(e.NativeErrorCode(), kErrSetTableLock.code);
        opened = false;
      }
    }
    if (opened) {
      p.Close();
    } else {
      ++failed;
      EXPECT_TRUE(p.Table().Cursors().empty());
      EXPECT_FALSE(p.cursor.HoldsTableLock);
    }
    p.Open();
    EXPECT_EQ(p.ScanIDs(), (std::vector<int32_t>{1, 2, 3}));
    p.Close();
    p.Table().RenameTable("FOLKS", &p.cursor);
    Process q(path(), true, "FOLKS");
    q.Table().RenameTable("PEOPLE", &q.cursor);
  }
  EXPECT_GE(failed, 1);
  Process last(path(), true);
  last.Table().DeleteTable(&last.cursor, false);
  EXPECT_FALSE(last.db.TableExists("PEOPLE"));
}

}  // namespace
}  // namespace kst
