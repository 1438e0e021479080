// Several processes on one disk table: writers that insert with an AUTOINC
// key and a UNIQUE index, each insert committed on its own, while a reader
// watches the record count; and a process waiting to open a table another
// holds exclusively, which leaves the tables lock to the others between its
// tries. Children are this executable started again (ChildProcess.h).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/table/BTreeRecordIndex.h"
#include "engine/storage/table/TableErrors.h"
#include "engine/storage/disk/DiskTableErrors.h"
#include "platform/sys/Clock.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using test::Process;

// Inserts KST_CHILD_COUNT records with autoinc keys; 0 when all went in.
int InsertChild() {
  Process p(test::ChildVar("KST_CHILD_PATH"), true);
  p.Open();
  const int count = std::stoi(test::ChildVar("KST_CHILD_COUNT"));
  const std::string me = test::ChildVar("KST_CHILD_NAME");
  for (int i = 0; i < count; ++i)
    if (!p.Post(0, me)) return 2;
  return 0;
}

// Reads the record count until it reaches KST_CHILD_COUNT: 0 when it only
// rose, 3 when it fell, 4 when it never got there.
int WatchChild() {
  Process p(test::ChildVar("KST_CHILD_PATH"), true);
  p.Open();
  const int64_t target = std::stoll(test::ChildVar("KST_CHILD_COUNT"));
  int64_t last = 0;
  const uint32_t start = platform::GetTickCount();
  while (platform::GetTickCount() - start < 600000) {
    const int64_t n = p.Count();
    if (n < last) return 3;
    last = n;
    if (n >= target) return 0;
    platform::Sleep(5);
  }
  return 4;
}

// Opens KST_CHILD_TABLE, saying "opening" first; answers the code of the
// engine error the open raised ("0" when it opened). Its pauses between
// lock tries are cut to 20 milliseconds, and its tenth pause lasts until the
// parent writes a line: the open is still waiting, between two of its
// tries, for as long as the parent wants.
int OpenChild() {
  platform::SetClockHooks({[](uint32_t ms) {
                             static int pauses = 0;
                             if (++pauses == 10) {
                               std::string line;
                               test::ReadParentLine(&line);
                             }
                             usleep(std::min<uint32_t>(ms, 20) * 1000);
                           },
                           {}});
  Process p(test::ChildVar("KST_CHILD_PATH"), true, test::ChildVar("KST_CHILD_TABLE"));
  test::AnswerParent("opening");
  const test::Caught caught = test::CaptureEngineError([&] { p.Open(); });
  test::AnswerParent(std::to_string(caught.code));
  return 0;
}

int ProcessesChild() {
  const std::string op = test::ChildVar("KST_CHILD_OP");
  if (op == "table-insert") return InsertChild();
  if (op == "table-watch") return WatchChild();
  if (op == "table-open") return OpenChild();
  return test::kNotMyChildOp;
}

KST_CHILD_MAIN(ProcessesChild);

pid_t Start(const std::map<std::string, std::string>& vars) {
  pid_t pid = -1;
  EXPECT_TRUE(test::SpawnSelf(vars, nullptr, &pid));
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(DiskTableProcesses, ConcurrentAutocommitInsertsKeepEveryKeyOnceAndTheIndexWhole) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 2500;
  test::TempDatabasePath path;
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path.str();
    maker.CreateDatabase();
    Process creator(path.str(), true);
    creator.Create(true, true);
  }
  std::vector<pid_t> writers;
  const pid_t watcher = Start({{"KST_CHILD_OP", "table-watch"},
                               {"KST_CHILD_PATH", path.str()},
                               {"KST_CHILD_COUNT", std::to_string(kProcesses * kEach)}});
  for (int i = 0; i < kProcesses; ++i)
    writers.push_back(Start({{"KST_CHILD_OP", "table-insert"},
                             {"KST_CHILD_PATH", path.str()},
                             {"KST_CHILD_NAME", "w" + std::to_string(i)},
                             {"KST_CHILD_COUNT", std::to_string(kEach)}}));
  for (pid_t w : writers) EXPECT_EQ(Wait(w), 0);
  EXPECT_EQ(Wait(watcher), 0);

  Process p(path.str(), true);
  p.Open();
  EXPECT_EQ(p.Count(), kProcesses * kEach);
  std::vector<int32_t> ids = p.ScanIDs();
  std::sort(ids.begin(), ids.end());
  std::vector<int32_t> expected(kProcesses * kEach);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i + 1);
  EXPECT_EQ(ids, expected);

  const TKSTSessionID s = p.cursor.SessionID();
  const int32_t index_id = p.Table().IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  auto* index = dynamic_cast<TKSTBTreeRecordIndex*>(p.Table().IndexManager()->GetIndex(index_id));
  ASSERT_NE(index, nullptr);
  EXPECT_NO_THROW(index->CheckIntegrity(s));
  p.cursor.IndexID = index_id;
  p.cursor.Bof = true;
  std::vector<int32_t> by_index;
  while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) by_index.push_back(p.ID());
  p.cursor.IndexID = -1;
  EXPECT_EQ(by_index, expected);
  EXPECT_NO_THROW(p.Table().DiskRecords()->CheckDirectory(s));

  // A key another process stored is refused by the UNIQUE constraint.
  EXPECT_EQ(test::CaptureEngineError([&] { p.Post(17, "dup"); }).code, kErrUniqueDuplicate.code);
  EXPECT_EQ(p.Count(), kProcesses * kEach);
}

// A process waits to open a table that this one holds exclusively (to
// restructure it, say). Meanwhile this process opens another table, which
// takes the tables lock: the waiting process leaves it between its tries, so
// the open here goes through while the other still waits (it waits until
// told to go on), instead of only after the other gave up. The waiting
// process is refused in the end with "Table is locked".
TEST(DiskTableProcesses, AnOpenWaitingForATableLeavesTheTablesLockToOthers) {
  test::TempDatabasePath path;
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path.str();
    maker.CreateDatabase();
    Process creator(path.str(), true, "HELD");
    creator.Create();
    Process other(path.str(), true, "OTHER");
    other.Create();
  }
  Process holder(path.str(), true, "HELD");
  holder.cursor.Exclusive = true;
  holder.Open();
  test::RunningChild waiting({{"KST_CHILD_OP", "table-open"}, {"KST_CHILD_PATH", path.str()}, {"KST_CHILD_TABLE", "HELD"}});
  ASSERT_EQ(waiting.ReadLine(), "opening");
  platform::Sleep(100);
  {
    // The lock tries here count as they do for real, but each pause lasts a
    // millisecond, so that they end long before those of a process that
    // held the tables lock through its wait would.
    platform::FakeClock clock;
    clock.on_sleep = [](uint64_t) { usleep(1000); };
    Process other(path.str(), true, "OTHER");
    EXPECT_NO_THROW(other.Open());
    EXPECT_TRUE(other.cursor.HoldsTableLock);
    other.Close();
  }
  ASSERT_TRUE(waiting.WriteLine("go on"));
  EXPECT_EQ(waiting.ReadLine(), std::to_string(kErrOpenTableLocked.code));
  EXPECT_EQ(waiting.Finish(), 0);
}

}  // namespace
}  // namespace kst
