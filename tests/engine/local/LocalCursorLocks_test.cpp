// The multi-user protocol of the local cursor on a database file: every
// result code produced by another process (a second database object on the
// file, with its own handle and locks, or a child process), locks given back
// on every path, the post's wait outside the database's critical section,
// and unlocks that a cursor gives only once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/local/EngineError.h"
#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/disk/DiskTableErrors.h"
#include "platform/sys/Clock.h"
#include "tests/engine/local/LocalFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace test;

// A child process that holds a lock on PEOPLE until the test closes its
// input: "write" a write table lock, "edit" the edit of record ID 3.
int HoldLockChild() {
  const std::string op = ChildVar("KST_CHILD_OP");
  if (op != "cursor-hold-lock") return kNotMyChildOp;
  InstallLayers();
  TKSTDiskDatabaseData db;
  db.DatabaseName = ChildVar("KST_CHILD_PATH");
  Conn conn(db, true);
  Cur& c = conn.Open("PEOPLE");
  const std::string what = ChildVar("KST_CHILD_WHAT");
  if (what == "write") {
    if (!c.LockTable(kLockWrite, 1, 0, true)) return 2;
  } else {
    if (!c.Find(3) || c.Edit() != rcOK) return 3;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  WaitForParent();
  if (what == "write")
    c.UnlockTable(kLockWrite, false);
  else
    c.CancelRecord(false);
  return 0;
}

KST_CHILD_MAIN(HoldLockChild);

// Two "processes" on one new file: two database objects, each with a
// multi-user session, and the table PEOPLE with IDs 1..10.
class TwoProcesses : public testing::Test {
 protected:
  TwoProcesses() : data(Engine::Disk), second_db(data.NewDiskObject()) {
    a = std::make_unique<Conn>(data.db(), true);
    b = std::make_unique<Conn>(*second_db, true);
    CreatePeople(*a);
    Cur& c = a->Open("PEOPLE");
    for (int32_t id = 1; id <= 10; ++id) EXPECT_EQ(c.Insert(id, "n" + std::to_string(id)), rcOK);
    a->Forget(c);
  }
  ~TwoProcesses() override {
    b.reset();
    a.reset();
  }

  // Every lock is given back: with all cursors closed, another process can
  // open the table exclusively, and neither session holds anything.
  void ExpectNoLocksLeft() {
    a->CloseAll();
    b->CloseAll();
    auto& disk_a = static_cast<TKSTDiskDatabaseData&>(data.db());
    EXPECT_TRUE(disk_a.LockManager()->Locks(a->session().SessionID).Empty());
    EXPECT_TRUE(second_db->LockManager()->Locks(b->session().SessionID).Empty());
    for (Conn* conn : {a.get(), b.get()}) {
      Cur& probe = conn->NewCursor("PEOPLE");
      probe.Exclusive = true;
      EXPECT_EQ(CodeOf([&] { probe.Open(); }), 0);
      probe.CloseTable();
    }
  }

  platform::FakeClock clock;
  TestDatabase data;
  std::unique_ptr<TKSTDiskDatabaseData> second_db;
  std::unique_ptr<Conn> a;
  std::unique_ptr<Conn> b;
};

TEST_F(TwoProcesses, ARecordBeingEditedIsLockedForTheOtherProcess) {
  Cur& ca = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  ASSERT_TRUE(ca.Find(3));
  ASSERT_TRUE(cb.Find(3));
  ASSERT_EQ(ca.Edit(), rcOK);
  EXPECT_EQ(cb.Edit(), rcRecordLocked);
  EXPECT_EQ(cb.Delete(), rcRecordLocked);
  // Another record is free.
  ASSERT_TRUE(cb.Find(4));
  ASSERT_EQ(cb.Edit(), rcOK);
  cb.SetStr("NAME", "four");
  ASSERT_EQ(cb.Post(), rcOK);
  ca.SetStr("NAME", "three");
  ASSERT_EQ(ca.Post(), rcOK);
  ExpectNoLocksLeft();
}

TEST_F(TwoProcesses, ChangesAndDeletionsOfTheOtherProcessAreReported) {
  Cur& ca = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  ASSERT_TRUE(ca.Find(5));
  ASSERT_TRUE(cb.Find(5));
  ASSERT_EQ(cb.Edit(), rcOK);
  cb.SetStr("NAME", "by b");
  ASSERT_EQ(cb.Post(), rcOK);
  EXPECT_EQ(ca.Edit(), rcUpdateChangedByOther);
  EXPECT_EQ(ca.Delete(), rcDeleteChangedByOther);
  ASSERT_TRUE(ca.Find(6));
  ASSERT_TRUE(cb.Find(6));
  ASSERT_EQ(cb.Delete(), rcOK);
  EXPECT_EQ(ca.Edit(), rcUpdateDeletedByOther);
  EXPECT_EQ(ca.Delete(), rcDeleteDeletedByOther);
  // The picture of a browsed record that is gone: no stream, no error.
  EXPECT_EQ(ca.OpenBlob(false, false, ca.No("PIC"), 1, true), nullptr);
  EXPECT_TRUE(ca.OpenBlobs.empty());
  // What A read again is B's.
  ASSERT_TRUE(ca.Find(5));
  EXPECT_EQ(ca.Str("NAME"), "by b");
  EXPECT_FALSE(ca.Find(6));
  ExpectNoLocksLeft();
}

// The edit and the delete by record id take their locks before they read:
// the other process's committed change is read, not overwritten; a record
// it holds is reported locked; a record it deleted is skipped; and every
// lock goes back on each path.
TEST_F(TwoProcesses, EditAndDeleteByRecordIDReadUnderTheirLocks) {
  Cur& ca = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  ASSERT_TRUE(ca.Find(5));
  const TKSTRecordID five = ca.CurrentRecordID;
  ASSERT_TRUE(cb.Find(5));
  ASSERT_EQ(cb.Edit(), rcOK);
  cb.SetStr("NAME", "by b");
  ASSERT_EQ(cb.Post(), rcOK);
  ASSERT_TRUE(ca.EditRecordAt(five));
  ASSERT_EQ(ca.ResultCode, rcOK);
  EXPECT_EQ(ca.Str("NAME"), "by b");
  // While A edits, B can neither edit nor delete the record.
  ASSERT_TRUE(cb.Find(5));
  EXPECT_EQ(cb.Edit(), rcRecordLocked);
  EXPECT_EQ(cb.Delete(), rcRecordLocked);
  ca.SetStr("NAME", "by a");
  ASSERT_EQ(ca.Post(), rcOK);
  ASSERT_TRUE(cb.Find(5));
  EXPECT_EQ(cb.Str("NAME"), "by a");

  // A record B edits is locked for both operations of A.
  ASSERT_TRUE(ca.Find(7));
  const TKSTRecordID seven = ca.CurrentRecordID;
  ASSERT_TRUE(cb.Find(7));
  ASSERT_EQ(cb.Edit(), rcOK);
  EXPECT_TRUE(ca.EditRecordAt(seven));
  EXPECT_EQ(ca.ResultCode, rcRecordLocked);
  EXPECT_TRUE(ca.DeleteRecordAt(seven));
  EXPECT_EQ(ca.ResultCode, rcRecordLocked);
  cb.CancelRecord(false);

  // A record B deleted is no edit and no delete.
  ASSERT_TRUE(ca.Find(6));
  const TKSTRecordID six = ca.CurrentRecordID;
  ASSERT_TRUE(cb.Find(6));
  ASSERT_EQ(cb.Delete(), rcOK);
  EXPECT_FALSE(ca.EditRecordAt(six));
  EXPECT_FALSE(ca.DeleteRecordAt(six));

  ASSERT_TRUE(ca.DeleteRecordAt(seven));
  EXPECT_EQ(ca.ResultCode, rcOK);
  EXPECT_FALSE(cb.Find(7));
  ExpectNoLocksLeft();
}

TEST_F(TwoProcesses, AConstraintViolationKeepsTheEditAndItsLocksUntilAPostSucceeds) {
  Cur& ca = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  // An insert of a key the other process stored.
  EXPECT_EQ(ca.Insert(4, "dup"), rcConstraintViolated);
  EXPECT_FALSE(ca.ResultMessage.empty());
  ASSERT_TRUE(ca.Find(7));
  ASSERT_EQ(ca.Edit(), rcOK);
  ca.SetInt("ID", 8);
  EXPECT_EQ(ca.Post(), rcConstraintViolated);
  ASSERT_TRUE(cb.Find(7));
  EXPECT_EQ(cb.Edit(), rcRecordLocked);
  ca.SetInt("ID", 70);
  ASSERT_EQ(ca.Post(), rcOK);
  ASSERT_TRUE(cb.Find(70));
  EXPECT_EQ(cb.Edit(), rcOK);
  cb.CancelRecord(false);
  ExpectNoLocksLeft();
}

TEST_F(TwoProcesses, ATableLockOfTheOtherProcessRefusesEditPostDeleteAndBlobs) {
  Cur& ca = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  ASSERT_TRUE(ca.Find(2));
  // A write-intent lock keeps out edits and writes.
  ASSERT_TRUE(cb.LockTable(kLockWriteIntent, 1, 0, false));
  EXPECT_EQ(ca.Edit(), rcTableLocked);
  EXPECT_EQ(ca.Insert(20, "x"), rcTableLocked);
  ASSERT_TRUE(ca.Find(2));
  EXPECT_EQ(ca.Delete(), rcTableLocked);
  ASSERT_TRUE(cb.UnlockTable(kLockWriteIntent, false));
  // A write lock keeps out readers: a BLOB that cannot be read is an error.
  ASSERT_TRUE(cb.LockTable(kLockWrite, 1, 0, true));
  try {
    ca.OpenBlob(false, false, ca.No("PIC"), 1, true);
    ADD_FAILURE() << "no error";
  } catch (const EKSTEngineError& e) {
    EXPECT_EQ(e.ResultCode(), rcTableLocked);
  }
  EXPECT_TRUE(ca.OpenBlobs.empty());
  ASSERT_TRUE(cb.UnlockTable(kLockWrite, false));
  // Free again.
  ASSERT_TRUE(ca.Find(2));
  ASSERT_EQ(ca.Edit(), rcOK);
  ca.SetStr("NAME", "two");
  EXPECT_EQ(ca.Post(), rcOK);
  ExpectNoLocksLeft();
}

TEST_F(TwoProcesses, ARealSecondProcessHoldingLocksGivesTableAndRecordLocked) {
  Cur& ca = a->Open("PEOPLE");
  {
    RunningChild child({{"KST_CHILD_OP", "cursor-hold-lock"}, {"KST_CHILD_PATH", data.path()}, {"KST_CHILD_WHAT", "write"}});
    ASSERT_EQ(child.ReadLine(), "ready");
    EXPECT_EQ(ca.Insert(30, "x"), rcTableLocked);
    EXPECT_EQ(child.Finish(), 0);
  }
  EXPECT_EQ(ca.Insert(30, "x"), rcOK);
  {
    RunningChild child({{"KST_CHILD_OP", "cursor-hold-lock"}, {"KST_CHILD_PATH", data.path()}, {"KST_CHILD_WHAT", "edit"}});
    ASSERT_EQ(child.ReadLine(), "ready");
    ASSERT_TRUE(ca.Find(3));
    EXPECT_EQ(ca.Edit(), rcRecordLocked);
    EXPECT_EQ(ca.Delete(), rcRecordLocked);
    EXPECT_EQ(child.Finish(), 0);
  }
  ASSERT_TRUE(ca.Find(3));
  EXPECT_EQ(ca.Delete(), rcOK);
  ExpectNoLocksLeft();
}

TEST_F(TwoProcesses, APostWaitingForItsLockLeavesTheDatabaseToOtherThreads) {
  Cur& ca = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  ASSERT_TRUE(cb.LockTable(kLockWrite, 1, 0, true));
  platform::TCriticalSection& cs = data.db().CriticalSection();
  int sleeps = 0;
  int entered = 0;
  clock.on_sleep = [&](uint64_t) {
    ++sleeps;
    std::thread other([&] {
      if (cs.TryEnter()) {
        ++entered;
        cs.Leave();
      }
    });
    other.join();
    // The other process lets go after a while.
    if (sleeps == 50) cb.UnlockTable(kLockWrite, false);
  };
  // The caller holds the database twice when it posts.
  ca.Lock();
  ca.Lock();
  EXPECT_EQ(ca.Insert(40, "waited"), rcOK);
  clock.on_sleep = nullptr;
  EXPECT_GE(sleeps, 50);
  EXPECT_EQ(entered, sleeps);
  // Back at the caller's depth: one leave still holds it.
  ca.Unlock();
  std::atomic<bool> got{true};
  std::thread([&] { got = cs.TryEnter(); if (got) cs.Leave(); }).join();
  EXPECT_FALSE(got);
  ca.Unlock();
  ExpectNoLocksLeft();
}

TEST_F(TwoProcesses, ACursorGivesItsEditLocksBackOnceOnly) {
  // Two cursors of one session on one table.
  Cur& c1 = a->Open("PEOPLE");
  Cur& c2 = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  ASSERT_TRUE(c1.Find(1));
  ASSERT_EQ(c1.Edit(), rcOK);
  c1.CancelRecord(false);
  ASSERT_TRUE(c2.Find(2));
  ASSERT_EQ(c2.Edit(), rcOK);
  // A second cancel of the first cursor (after a failed post, say) must not
  // give back what the other cursor of the session now holds.
  c1.CancelRecord(false);
  c1.PostRecord(false);
  ASSERT_TRUE(cb.Find(2));
  EXPECT_EQ(cb.Edit(), rcRecordLocked);
  auto& disk = static_cast<TKSTDiskDatabaseData&>(data.db());
  bool edit_lock = false;
  for (const TKSTTableLockEntry& e : disk.LockManager()->Locks(a->session().SessionID).Entries())
    edit_lock |= e.type == kLockEdit;
  EXPECT_TRUE(edit_lock);
  c2.CancelRecord(false);
  EXPECT_EQ(cb.Edit(), rcOK);
  cb.CancelRecord(false);
  ExpectNoLocksLeft();
}

TEST_F(TwoProcesses, InsideATransactionWriteIntentLocksStayUntilItEnds) {
  Cur& ca = a->Open("PEOPLE");
  Cur& cb = b->Open("PEOPLE");
  a->StartTransaction();
  ASSERT_TRUE(ca.Find(9));
  ASSERT_EQ(ca.Edit(), rcOK);
  ca.SetStr("NAME", "nine");
  ASSERT_EQ(ca.Post(), rcOK);
  ASSERT_EQ(ca.Insert(50, "fifty"), rcOK);
  // The other process cannot edit or write meanwhile.
  ASSERT_TRUE(cb.Find(1));
  EXPECT_EQ(cb.Edit(), rcTableLocked);
  a->Commit();
  EXPECT_EQ(cb.Edit(), rcOK);
  cb.CancelRecord(false);
  EXPECT_TRUE(cb.Find(50));
  ExpectNoLocksLeft();
}

}  // namespace
}  // namespace kst
