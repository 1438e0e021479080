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
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = 1, .times = platform::kEveryCall, .error = EIO});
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

}  // namespace
}  // namespace kst
