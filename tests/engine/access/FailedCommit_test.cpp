// A change through the table component whose commit the disk refused (a
// post, the copy of a table whose records go in in batches) is rolled back
// as the failure leaves: afterwards this process reads the tables as the
// file holds them, its next commit writes nothing of the failed change, it
// is in no transaction, and another process (a real child process) reads
// what this one reads and drops the tables at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using namespace platform;
using test::TableOn;

// The other process, whose waits for locks pass at once:
//   "count <table>"  the table's record count as it reads it;
//   "drop <table>"   deletes the table: "ok".
int FailedCommitPeer() {
  if (test::ChildVar("KST_CHILD_OP") != "failed-commit-peer") return test::kNotMyChildOp;
  FakeClock clock;
  TKSTEngine engine;
  TKSTDatabase db(nullptr);
  test::SetUpMultiUser(db, "Peer", test::ChildVar("KST_CHILD_PATH"));
  db.Open();
  return test::ServeParent({
      {"count",
       [&](const std::string& name) {
         auto t = TableOn("Peer", name);
         t->Open();
         return std::to_string(t->RecordCount());
       }},
      {"drop",
       [&](const std::string& name) {
         TableOn("Peer", name)->DeleteTable();
         return std::string("ok");
       }},
  });
}
KST_CHILD_MAIN(FailedCommitPeer);

class FailedCommit : public ::testing::Test {
 protected:
  FailedCommit() {
    test::SetUpMultiUser(db, "Mine", path);
    db.CreateDatabase();
    db.Open();
    peer = std::make_unique<test::RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", "failed-commit-peer"}, {"KST_CHILD_PATH", path}});
  }
  ~FailedCommit() override { EXPECT_EQ(peer->Finish(), 0); }

  // The table `name` (ID, Name) with an index on ID and the records 1 to
  // `records`.
  void MakeTable(const std::string& name, int records) {
    auto t = TableOn("Mine", name);
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Name", ftString, 20);
    t->IndexDefs().Add("ByID", "ID", 0);
    t->CreateTable();
    t->Open();
    db.StartTransaction();
    for (int id = 1; id <= records; ++id)
      t->AppendRecord({Variant::FromInteger(id), Variant::FromString("n" + std::to_string(id))});
    db.Commit();
    t->Close();
  }

  // The record count of `name` as this process reads it.
  int64_t Count(const std::string& name) {
    auto t = TableOn("Mine", name);
    t->Open();
    return t->RecordCount();
  }

  // What the failure left: this process reads `expected` records in
  // `name`, holds no transaction, and its next commit (a record of another
  // table) writes nothing of the failed change: the other process reads the
  // same count, and drops the table at once.
  void ExpectTheFileAsItHolds(const std::string& name, int64_t expected) {
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(Count(name), expected);
    MakeTable("Other", 1);
    {
      auto other = TableOn("Mine", "Other");
      other->Open();
      other->AppendRecord({Variant::FromInteger(2), Variant::FromString("after")});
    }
    EXPECT_EQ(Count(name), expected);
    EXPECT_EQ(peer->Ask("count " + name), std::to_string(expected));
    EXPECT_EQ(peer->Ask("drop " + name), "ok");
    EXPECT_EQ(peer->Ask("drop Other"), "ok");
  }

  FakeClock clock;
  TKSTEngine engine;
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/failed-commit.kst";
  TKSTDatabase db{nullptr};
  TFaultyFileSystem disk;
  std::unique_ptr<test::RunningChild> peer;
};

TEST_F(FailedCommit, APostWhoseCommitFailedLeavesTheTableAsTheFileHoldsIt) {
  MakeTable("T", 3);
  {
    TScopedFileSystem installed(disk);
    auto t = TableOn("Mine", "T");
    t->Open();
    t->Append();
    t->FieldByName("ID").SetAsInteger(4);
    // Every write from now on: the post's commit is the first.
    disk.Add({.call = TFileCall::kWrite, .nth = 1, .times = kEveryCall, .error = EIO});
    EXPECT_ANY_THROW(t->Post());
    disk.Clear();
    t->Cancel();
    t->Refresh();
    EXPECT_EQ(t->RecordCount(), 3);
  }
  ExpectTheFileAsItHolds("T", 3);
}

// The copy's records go in in batches, each committed on its own; the disk
// refuses the commit of the last batch (the only one of a small table) or
// of one in the middle, first with every write refused from then on (a
// full disk: a post may fail before the commit, and the rollback cannot
// give back the page numbers the batch took), then with only the commit's
// own write refused. The batches committed before stay; the refused one
// leaves nothing. The cases run in turn on one file: each starts from what
// the failures before left in it.
TEST_F(FailedCommit, ATableCopyWhoseCommitFailedLeavesTheCopyAsTheFileHoldsIt) {
  struct CopyCase {
    int records;
    int refuse_from_percent;  // the first progress at or past it arms the fault
    bool every_write;         // else only the main header's, which every commit writes first
    int64_t committed;        // records of the batches committed before
  };
  const CopyCase cases[] = {{3, 100, true, 0}, {2500, 70, true, 1000}, {3, 100, false, 0}, {2500, 70, false, 1000}};
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, " + (c.every_write ? "every write" : "the commit") +
                 " refused from " + std::to_string(c.refuse_from_percent) + "%");
    MakeTable("T", c.records);
    {
      TScopedFileSystem installed(disk);
      auto t = TableOn("Mine", "T");
      bool armed = false;
      t->OnCopyProgress = [&](TComponent&, int32_t percent, bool&) {
        if (armed || percent < c.refuse_from_percent) return;
        armed = true;
        disk.Add({.call = TFileCall::kWrite,
                  .nth = 1,
                  .times = kEveryCall,
                  .error = EIO,
                  .position = c.every_write ? -1 : 0});
      };
      EXPECT_ANY_THROW(t->CopyTable("Copy", "", ""));
      disk.Clear();
      EXPECT_TRUE(armed);
      EXPECT_EQ(Count("T"), c.records);
    }
    ExpectTheFileAsItHolds("Copy", c.committed);
    EXPECT_EQ(peer->Ask("drop T"), "ok");
  }
}

}  // namespace
}  // namespace kst
