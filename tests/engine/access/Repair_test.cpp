// Repairing and copying a database through the database component: the
// rebuilt file replaces the database file in one step (a child killed at
// any write of a repair leaves the old or the new file, never neither), a
// replace or flush that fails raises and keeps the old file, a cancelled
// repair keeps it too, and a copy reports its progress table by table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/DataSetErrors.h"
#include "engine/access/DatabaseErrors.h"
#include "engine/access/Engine.h"
#include "engine/local/SessionErrors.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

// A copy that marks what it made: table T of the source becomes
// "Repaired_T" of the destination, so a test can tell the files apart.
void MarkerCopy(TKSTTableCopyJob& job) {
  test::CreateTable(job.Destination, "Repaired_" + job.Table);
  bool go_on = true;
  if (job.Progress) job.Progress(job.Source, job.ProgressTo, go_on);
  job.ContinueCopy = go_on;
}

std::vector<std::string> TablesOf(const std::string& path) {
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Check");
  db.SetDatabaseFileName(path);
  db.SilentMode = true;
  std::vector<std::string> names;
  db.Open();
  db.GetTableNames(names);
  std::sort(names.begin(), names.end());
  return names;
}

// Child: repairs KST_CHILD_PATH, killed at write KST_CHILD_KILL.
int RepairChild() {
  if (test::ChildVar("KST_CHILD_OP") != "repair-crash") return test::kNotMyChildOp;
  TKSTEngine engine;
  InstallTableCopier(MarkerCopy);
  platform::TFaultyFileSystem faulty;
  faulty.Add({.call = platform::TFileCall::kWrite,
              .nth = std::stoll(test::ChildVar("KST_CHILD_KILL")),
              .action = platform::TFileFault::kKill,
              .keep = 7});
  platform::TScopedFileSystem install(faulty);
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Crash");
  db.SetDatabaseFileName(test::ChildVar("KST_CHILD_PATH"));
  db.SilentMode = true;
  std::string log;
  db.RepairDatabase(log);
  return 0;
}
KST_CHILD_MAIN(RepairChild);

class RepairTest : public test::DatabaseTest {
 protected:
  RepairTest() { InstallTableCopier(MarkerCopy); }
  ~RepairTest() override { InstallTableCopier(nullptr); }
};

TEST_F(RepairTest, ARepairReplacesTheFileWithItsRebuiltCopy) {
  MakeFile("r.kst");
  auto db = Component("R", "r.kst");
  std::string log = "old";
  db->RepairDatabase(log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(TablesOf(Path("r.kst")), std::vector<std::string>{"Repaired_People"});
  EXPECT_FALSE(std::filesystem::exists(Path("r.kst.tmp")));
  // The wait window showed and closed (not silent, no handlers).
  ASSERT_EQ(windows_.WaitWindows.size(), 1u);
  EXPECT_EQ(windows_.WaitWindows[0]->Starts, std::vector<std::string>{"Repairing Database..."});
  EXPECT_TRUE(windows_.WaitWindows[0]->Finished);
  EXPECT_EQ(db->OpenReferenceCount(), 0);
  EXPECT_FALSE(db->Connected());
  EXPECT_FALSE(db->Exclusive);
}

TEST_F(RepairTest, ARepairNeedsAClosedComponent) {
  MakeFile("r.kst");
  auto db = Component("R", "r.kst");
  db->Open();
  std::string log;
  EXPECT_EQ(test::DatabaseErrorOf([&] { db->RepairDatabase(log); }),
            "Cannot perform this operation on an open database");
}

// Renames fail with EACCES.
class NoRenameFileSystem : public platform::TForwardingFileSystem {
 public:
  NoRenameFileSystem() : TForwardingFileSystem(platform::RealFileSystem()) {}
  int Rename(const char*, const char*) override {
    errno = EACCES;
    return -1;
  }
};

TEST_F(RepairTest, AReplaceOrFlushThatFailsRaisesAndKeepsTheFile) {
  MakeFile("r.kst");
  const std::string before = test::ReadFile(Path("r.kst"));
  auto db = Component("R", "r.kst");
  std::string log;
  {
    NoRenameFileSystem no_rename;
    platform::TScopedFileSystem install(no_rename);
    EXPECT_EQ(CodeOf([&] { db->RepairDatabase(log); }), kErrRepairReplace.code);
  }
  EXPECT_TRUE(test::ReadFile(Path("r.kst")) == before);
  EXPECT_FALSE(std::filesystem::exists(Path("r.kst.tmp")));
  {
    platform::TFaultyFileSystem faulty;
    faulty.Add({.call = platform::TFileCall::kSync, .nth = 1, .times = platform::kEveryCall, .error = EIO});
    platform::TScopedFileSystem install(faulty);
    EXPECT_EQ(CodeOf([&] { db->RepairDatabase(log); }), kErrRepairFlush.code);
  }
  EXPECT_TRUE(test::ReadFile(Path("r.kst")) == before);
  EXPECT_FALSE(std::filesystem::exists(Path("r.kst.tmp")));
  EXPECT_EQ(TablesOf(Path("r.kst")), std::vector<std::string>{"People"});
}

// Another component of this process counts as another user: the file is
// neither repaired nor copied, and nothing is left beside it.
TEST_F(RepairTest, AFileThatSomebodyHasOpenIsNeitherRepairedNorCopied) {
  MakeFile("r.kst");
  const std::string before = test::ReadFile(Path("r.kst"));
  auto user = Component("User", "r.kst");
  user->Open();
  auto repairer = Component("Repairer", "r.kst");
  std::string log;
  EXPECT_EQ(test::MessageOf([&] { repairer->RepairDatabase(log); }, kErrDatabaseFileInUse.code),
            "Database file '" + Path("r.kst") +
                "' is open by another user: it cannot be repaired or copied now. The database file is unchanged"
                " - Native error: 30806");
  EXPECT_EQ(CodeOf([&] { repairer->CopyDatabase(Path("copy.kst"), log, false, "", 0, 4096, 8, 500, {}); }),
            kErrDatabaseFileInUse.code);
  EXPECT_TRUE(test::ReadFile(Path("r.kst")) == before);
  EXPECT_FALSE(std::filesystem::exists(Path("r.kst.tmp")));
  EXPECT_FALSE(std::filesystem::exists(Path("r.kst.bak")));
  EXPECT_FALSE(std::filesystem::exists(Path("copy.kst")));
  EXPECT_FALSE(repairer->Connected());
  // The user's database goes on working on the same file.
  test::CreateTable(*user, "Later");
  user->Close();
  EXPECT_EQ(TablesOf(Path("r.kst")), (std::vector<std::string>{"Later", "People"}));
}

// Components of this process share one database object per file. One that
// opens the file while a repair runs (a timer firing while the repair's
// wait window pumps messages) would join the repair's open and commit into
// the file the repair then replaces: it is refused until the repair has
// ended, single-user or multi-user in the repair's session alike, and then
// opens the repaired file.
TEST_F(RepairTest, AComponentOpenedWhileARepairRunsIsRefusedUntilItEnds) {
  for (const bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user ? "multi-user" : "single-user");
    const std::string file = multi_user ? "multi.kst" : "single.kst";
    MakeFile(file);
    auto repairer = Component("R", file);
    auto timer = Component("Timer", file);
    repairer->MultiUser = timer->MultiUser = multi_user;
    timer->SilentMode = true;
    int runs = 0;
    std::string refusal;
    windows_.OnProcessMessages = [&] {
      if (!repairer->Connected()) return;  // the repair's own open is not there yet
      ++runs;
      refusal = test::MessageOf(
          [&] {
            timer->Open();
            test::CreateTable(*timer, "Late");
          },
          kErrDatabaseHeld.code);
      EXPECT_FALSE(timer->Connected());
    };
    std::string log;
    repairer->RepairDatabase(log);
    windows_.OnProcessMessages = nullptr;
    EXPECT_EQ(log, "");
    EXPECT_GT(runs, 0);
    EXPECT_EQ(refusal, "Database file '" + Path(file) +
                           "' is being repaired or copied: it cannot be opened until that has ended"
                           " - Native error: 30738");
    timer->Open();
    test::CreateTable(*timer, "Late");
    timer->Close();
    EXPECT_EQ(TablesOf(Path(file)), (std::vector<std::string>{"Late", "Repaired_People"}));
  }
}

TEST_F(RepairTest, ACancelledRepairKeepsTheFileAndSaysUnknownError) {
  MakeFile("r.kst", "", {"A", "B", "C"});
  const std::string before = test::ReadFile(Path("r.kst"));
  auto db = Component("R", "r.kst");
  windows_.AbortAtProgress = 30;
  std::string log;
  db->RepairDatabase(log);
  EXPECT_EQ(log, "Unknown error");
  EXPECT_TRUE(test::ReadFile(Path("r.kst")) == before);
  EXPECT_FALSE(std::filesystem::exists(Path("r.kst.tmp")));
}

TEST_F(RepairTest, ACopyReportsItsProgressTableByTableAndStopsWhenAsked) {
  MakeFile("src.kst", "", {"A", "B", "C"});
  auto db = Component("Src", "src.kst");
  std::vector<int32_t> progress;
  int before = 0;
  int after = 0;
  int32_t stop_at = 1000;
  TKSTCopyCallbacks callbacks;
  callbacks.Before = [&](platform::TComponent&) { ++before; };
  callbacks.After = [&](platform::TComponent&) { ++after; };
  callbacks.Progress = [&](platform::TComponent&, int32_t percent, bool& go_on) {
    progress.push_back(percent);
    go_on = percent < stop_at;
  };
  std::string log;
  EXPECT_TRUE(db->CopyDatabase(Path("copy.kst"), log, false, "pw", 1, 8192, 4, 50, callbacks));
  EXPECT_EQ(progress, (std::vector<int32_t>{33, 66, 100, 100}));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(log, "");
  {
    auto copy = Component("Copy", "copy.kst", "pw");
    copy->Open();
    EXPECT_EQ(copy->PageSize, 8192);
    EXPECT_EQ(copy->CipherID, 1);
    EXPECT_EQ(copy->MaxConnections, 50);
  }
  EXPECT_EQ(TablesOf(Path("src.kst")), (std::vector<std::string>{"A", "B", "C"}));

  progress.clear();
  stop_at = 66;
  EXPECT_FALSE(db->CopyDatabase(Path("copy2.kst"), log, false, "", 0, 4096, 8, 500, callbacks));
  EXPECT_EQ(progress, (std::vector<int32_t>{33, 66}));
  EXPECT_EQ(TablesOf(Path("copy2.kst")), (std::vector<std::string>{"Repaired_A", "Repaired_B"}));
  EXPECT_FALSE(db->Connected());
}

TEST_F(RepairTest, ACopyRaisesATableThatFailsAndARepairFinishesKeepingTheOldFileBesideIt) {
  MakeFile("src.kst", "", {"A", "B"});
  const std::string before = test::ReadFile(Path("src.kst"));
  InstallTableCopier([](TKSTTableCopyJob& job) {
    if (job.Table == "A") throw EKSTException(kErrCopyTableToExisting, {"x.kst", job.Table});
    MarkerCopy(job);
  });
  auto db = Component("Src", "src.kst");
  std::string log;
  const std::string expected =
      "Problem occured while copying table 'A': 'Table 'x.kst.A' already exists - Native error: 30448'";
  EXPECT_EQ(test::MessageOf([&] { db->CopyDatabase(Path("copy.kst"), log, false, "", 0, 4096, 8, 500, {}); },
                            kErrCopyTable.code),
            expected + " - Native error: 20199");
  EXPECT_EQ(log, expected);
  // A repair logs it and goes on: the repaired file holds table B, and the
  // file as it was, table A included, is kept beside it under the name the
  // log gives.
  db->RepairDatabase(log);
  EXPECT_EQ(log, expected + "\r\nTable 'A' is not in the repaired file: it could not be created or copied\r\n" +
                     "The database file as it was before the repair is kept as '" + Path("src.kst.bak") + "'\r\n");
  EXPECT_EQ(TablesOf(Path("src.kst")), (std::vector<std::string>{"Repaired_B"}));
  EXPECT_TRUE(test::ReadFile(Path("src.kst.bak")) == before);
  EXPECT_FALSE(std::filesystem::exists(Path("src.kst.tmp")));
  // A second repair that loses something keeps its own copy.
  { std::ofstream(Path("src.kst"), std::ios::binary | std::ios::trunc) << before; }
  db->RepairDatabase(log);
  EXPECT_TRUE(std::filesystem::exists(Path("src.kst.bak2")));
  EXPECT_TRUE(test::ReadFile(Path("src.kst.bak")) == before);
}

TEST_F(RepairTest, AChildKilledAtAnyWriteOfARepairLeavesTheOldOrTheNewFile) {
  MakeFile("crash.kst");
  const std::string pristine = test::ReadFile(Path("crash.kst"));
  // How many writes a repair makes.
  int64_t writes = 0;
  {
    platform::TFaultyFileSystem counting;
    platform::TScopedFileSystem install(counting);
    std::string log;
    Component("Count", "crash.kst")->RepairDatabase(log);
    writes = counting.Calls(platform::TFileCall::kWrite);
  }
  ASSERT_GT(writes, 2);
  std::vector<int64_t> kills;
  const int64_t samples = 8;
  for (int64_t i = 0; i < samples; ++i) kills.push_back(1 + i * (writes - 1) / (samples - 1));
  kills.erase(std::unique(kills.begin(), kills.end()), kills.end());
  int old_seen = 0;
  int new_seen = 0;
  for (const int64_t n : kills) {
    { std::ofstream(Path("crash.kst"), std::ios::binary | std::ios::trunc) << pristine; }
    std::filesystem::remove(Path("crash.kst.tmp"));
    const int status = test::RunChild({{"KST_CHILD_OP", "repair-crash"},
                                       {"KST_CHILD_PATH", Path("crash.kst")},
                                       {"KST_CHILD_KILL", std::to_string(n)}});
    EXPECT_EQ(status, -1) << "the child was not killed at write " << n;
    const std::vector<std::string> tables = TablesOf(Path("crash.kst"));
    if (tables == std::vector<std::string>{"People"}) {
      ++old_seen;
    } else {
      EXPECT_EQ(tables, std::vector<std::string>{"Repaired_People"}) << "write " << n;
      ++new_seen;
    }
  }
  EXPECT_GT(old_seen, 0);
}

}  // namespace
}  // namespace kst
