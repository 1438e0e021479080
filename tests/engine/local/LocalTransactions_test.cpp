// Implicit transactions of the local cursor (a statement's changes written
// once), and four processes inserting through the cursor at once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>

#include "engine/local/LocalErrors.h"
#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/table/BTreeRecordIndex.h"
#include "platform/sys/Clock.h"
#include "tests/engine/local/LocalFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace test;

class ImplicitTransaction : public testing::Test {
 protected:
  ImplicitTransaction() : data(Engine::Disk), other_db(data.NewDiskObject()) {
    a = std::make_unique<Conn>(data.db(), true);
    b = std::make_unique<Conn>(*other_db, true);
    CreatePeople(*a);
    Cur& c = a->Open("PEOPLE");
    for (int32_t id = 1; id <= 10; ++id) EXPECT_EQ(c.Insert(id, "n"), rcOK);
    a->Forget(c);
  }
  ~ImplicitTransaction() override {
    b.reset();
    a.reset();
  }
  // The names another process reads, in ID order.
  std::string NamesSeenByB() {
    Cur& c = b->Open("PEOPLE");
    c.SetIndexByName("ByID");
    std::string names;
    c.First();
    while (c.GetRecord(grmNext) == grRecordRead) names += c.Str("NAME") + ",";
    b->Forget(c);
    return names;
  }

  platform::FakeClock clock;
  TestDatabase data;
  std::unique_ptr<TKSTDiskDatabaseData> other_db;
  std::unique_ptr<Conn> a;
  std::unique_ptr<Conn> b;
};

TEST_F(ImplicitTransaction, ManyUpdatesAreWrittenOnceAtItsCommit) {
  Cur& c = a->Open("PEOPLE");
  c.SetIndexByName("ByID");
  const std::string before = NamesSeenByB();
  c.StartImplicitTransaction();
  EXPECT_TRUE(c.ImplicitTransactionStarted);
  for (int32_t id = 1; id <= 10; ++id) {
    ASSERT_TRUE(c.Find(id));
    ASSERT_EQ(c.Edit(), rcOK);
    c.SetStr("NAME", "u" + std::to_string(id));
    ASSERT_EQ(c.Post(), rcOK);
  }
  ASSERT_EQ(c.Insert(11, "new"), rcOK);
  // The cursor's own session reads its changes; no other process does yet.
  ASSERT_TRUE(c.Find(7));
  EXPECT_EQ(c.Str("NAME"), "u7");
  EXPECT_EQ(NamesSeenByB(), before);
  c.CommitImplicitTransaction();
  EXPECT_FALSE(c.ImplicitTransactionStarted);
  EXPECT_EQ(NamesSeenByB(), "u1,u2,u3,u4,u5,u6,u7,u8,u9,u10,new,");
}

TEST_F(ImplicitTransaction, ARollbackTakesEveryChangeBack) {
  Cur& c = a->Open("PEOPLE");
  c.StartImplicitTransaction();
  for (int32_t id = 20; id < 25; ++id) ASSERT_EQ(c.Insert(id, "gone"), rcOK);
  ASSERT_TRUE(c.Find(3));
  ASSERT_EQ(c.Delete(), rcOK);
  EXPECT_EQ(c.GetRecordCount(), 14);
  c.RollbackImplicitTransaction();
  EXPECT_EQ(c.GetRecordCount(), 10);
  EXPECT_TRUE(c.Find(3));
  EXPECT_FALSE(c.Find(20));
  EXPECT_EQ(NamesSeenByB(), "n,n,n,n,n,n,n,n,n,n,");
  // The table goes on normally afterwards.
  ASSERT_EQ(c.Insert(20, "kept"), rcOK);
  EXPECT_EQ(NamesSeenByB(), "n,n,n,n,n,n,n,n,n,n,kept,");
}

// A run of changes one of which failed half-way cannot be committed: its
// commit is refused and rolls the run back before it raises, so the caller
// is left outside it with the table as the file holds it.
TEST_F(ImplicitTransaction, AChangeThatFailedHalfWayIsRolledBackByItsCommit) {
  Cur& c = a->Open("PEOPLE");
  c.StartImplicitTransaction();
  ASSERT_EQ(c.Insert(40, "half"), rcOK);
  // What the disk table does when a deferred change fails after it wrote
  // part of itself into the session's pages.
  auto& disk = static_cast<TKSTDiskDatabaseData&>(data.db());
  disk.MarkRollbackOnly(c.SessionID());
  EXPECT_EQ(CodeOf([&] { c.CommitImplicitTransaction(); }), kErrImplicitCommitAfterFailure.code);
  EXPECT_FALSE(c.ImplicitTransactionStarted);
  EXPECT_EQ(c.GetRecordCount(), 10);
  EXPECT_FALSE(c.Find(40));
  c.RollbackImplicitTransaction();  // nothing left to roll back
  EXPECT_EQ(c.GetRecordCount(), 10);
  // Nothing is left to refuse: an explicit transaction commits.
  EXPECT_FALSE(disk.IsRollbackOnly(c.SessionID()));
  a->StartTransaction();
  ASSERT_EQ(c.Insert(41, "later"), rcOK);
  a->Commit();
  EXPECT_EQ(c.GetRecordCount(), 11);
}

TEST_F(ImplicitTransaction, InsideAnExplicitTransactionNothingIsImplicit) {
  Cur& c = a->Open("PEOPLE");
  a->StartTransaction();
  c.StartImplicitTransaction();
  EXPECT_FALSE(c.ImplicitTransactionStarted);
  ASSERT_EQ(c.Insert(30, "t"), rcOK);
  c.CommitImplicitTransaction();
  c.RollbackImplicitTransaction();
  a->Commit();
  EXPECT_TRUE(c.Find(30));
}

// ---------------------------------------------------------------- processes

// Inserts KST_CHILD_COUNT records with AUTOINC keys through a local cursor,
// each posted on its own; 0 when all went in.
int InsertChild() {
  if (ChildVar("KST_CHILD_OP") != "cursor-insert") return kNotMyChildOp;
  InstallLayers();
  TKSTDiskDatabaseData db;
  db.DatabaseName = ChildVar("KST_CHILD_PATH");
  Conn conn(db, true);
  Cur& c = conn.Open("PEOPLE");
  const int count = std::stoi(ChildVar("KST_CHILD_COUNT"));
  const std::string me = ChildVar("KST_CHILD_NAME");
  for (int i = 0; i < count; ++i)
    if (c.Insert(0, me) != rcOK) return 2;
  return 0;
}

KST_CHILD_MAIN(InsertChild);

TEST(LocalCursorProcesses, FourProcessesInsertEveryAutoincKeyOnceWithTheIndexWhole) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 2500;
  TestDatabase data(Engine::Disk);
  {
    Conn maker(data.db(), true);
    CreatePeople(maker, "PEOPLE", true);
  }
  std::vector<pid_t> writers;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = -1;
    ASSERT_TRUE(SpawnSelf({{"KST_CHILD_OP", "cursor-insert"},
                           {"KST_CHILD_PATH", data.path()},
                           {"KST_CHILD_NAME", "w" + std::to_string(i)},
                           {"KST_CHILD_COUNT", std::to_string(kEach)}},
                          nullptr, &pid));
    writers.push_back(pid);
  }
  for (pid_t w : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(w, &status, 0), w);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  Conn conn(data.db(), true);
  Cur& c = conn.Open("PEOPLE");
  EXPECT_EQ(c.GetRecordCount(), kProcesses * kEach);
  std::vector<int32_t> expected(kProcesses * kEach);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i + 1);
  std::vector<int32_t> ids = c.IDs();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, expected);
  c.SetIndexByName("ByID");
  EXPECT_EQ(c.IDs(), expected);
  auto& table = *static_cast<TKSTDiskTableData*>(c.TableData);
  const TKSTSessionID s = c.SessionID();
  auto* index = dynamic_cast<TKSTBTreeRecordIndex*>(table.IndexManager()->GetIndex(c.IndexID));
  ASSERT_NE(index, nullptr);
  EXPECT_NO_THROW(index->CheckIntegrity(s));
  EXPECT_NO_THROW(table.DiskRecords()->CheckDirectory(s));
  // Each writer's records are all there.
  for (int i = 0; i < kProcesses; ++i) {
    c.SetFilter("NAME = 'w" + std::to_string(i) + "'", false, false);
    EXPECT_EQ(c.GetRecordCount(), kEach);
  }
}

}  // namespace
}  // namespace kst
