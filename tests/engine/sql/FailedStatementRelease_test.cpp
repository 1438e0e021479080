// A statement that fails after it opened its table gives back everything it
// took before the failure leaves it: its tables, their locks and its
// temporary result tables. Another process on the shared file can then drop
// the table at once (its drop waits for nobody: the exclusive lock is tried
// under a clock that does not wait), whether the query that ran the
// statement was prepared (and so keeps its processor) or not. Every
// statement kind is failed at each point it can fail after its table was
// opened: a name found missing late, a value of the wrong type, a broken
// key, a table lock another process holds, a write the disk refused. A
// statement whose commit the disk refused leaves the table as the file holds
// it, a prepared query that was closed holds nothing either, and a lock the
// file will not give back fails no more than the statement.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/local/DatabaseRegistry.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLTables.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

constexpr uint8_t kWriteLock = 4;

// Another process on the shared file, whose waits for locks pass at once:
//   "sql <statement>"  runs it: "ok";
//   "lock <table>"     opens the table and takes its write lock: "locked";
//   "unlock"           gives that lock back and closes the table: "ok".
// A failure answers "E <message>".
int ReleasePeer() {
  if (ChildVar("KST_CHILD_OP") != "failed-statement-peer") return kNotMyChildOp;
  try {
    platform::FakeClock clock;
    TKSTEngine engine;
    auto db = MultiUserDatabase("Shared", ChildVar("KST_CHILD_PATH"));
    db->SilentMode = true;
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    std::unique_ptr<TKSTTable> locked;
    return ServeParent({
        {"sql",
         [&](const std::string& sql) {
           query.SetSQL({sql});
           query.ExecSQL();
           return std::string("ok");
         }},
        {"lock",
         [&](const std::string& name) {
           locked = std::make_unique<TKSTTable>();
           locked->SetDatabaseName("Shared");
           locked->SetTableName(name);
           locked->Open();
           return std::string(locked->Cursor()->LockTable(kWriteLock, 1, 0, true) ? "locked" : "refused");
         }},
        {"unlock",
         [&](const std::string&) {
           if (locked) locked->Cursor()->UnlockTable(kWriteLock, false);
           locked.reset();
           return std::string("ok");
         }},
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed-statement peer: %s\n", e.what());
    return 2;
  }
}
KST_CHILD_MAIN(ReleasePeer);

// How the statement is run: ExecSQL, or opening the query (a read-only copy,
// or the live table where the statement allows it).
enum class How { kExec, kOpen, kOpenLive };

// What else makes it fail: nothing but its text (and what the other process
// did before it ran), the other process holding the table's write lock, or
// every write of this process failing.
enum class Fault { kNone, kPeerLock, kDiskWrite };

struct FailureCase {
  std::string sql;
  How run = How::kExec;
  Fault fault = Fault::kNone;
  std::string error;        // a part of the failure's text: its native code
  std::string before = "";  // a line for the other process, after the query was prepared
};

std::string RunName(How run) {
  return run == How::kOpenLive ? " (opened live)" : run == How::kOpen ? " (opened)" : " (ExecSQL)";
}

class FailedStatementRelease : public ::testing::Test {
 protected:
  FailedStatementRelease() {
    db = MultiUserDatabase("Shared", path);
    db->SilentMode = true;
    db->CreateDatabase();
    db->Open();
    peer = std::make_unique<RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", "failed-statement-peer"}, {"KST_CHILD_PATH", path}});
  }

  static void Exec(const std::string& sql) {
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    query.SetSQL({sql});
    query.ExecSQL();
  }

  static std::string Rows(const std::string& sql) {
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    query.SetSQL({sql});
    query.Open();
    std::string out;
    for (const std::string& row : CursorRows(*query.Cursor())) out += (out.empty() ? "" : ",") + row;
    return out;
  }

  // T afresh: a key on ID, two rows of the same Val, texts in Name.
  static void MakeTable() {
    Exec("DROP TABLE T");
    Exec("DROP TABLE T2");
    Exec("CREATE TABLE T (ID INTEGER, Val INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    Exec("INSERT INTO T VALUES (1, 10, 'one'), (2, 10, 'two'), (3, 30, 'three')");
  }

  static bool TableThere() { return StatementTableExists(nullptr, "Shared", "T", false); }

  static int32_t TempTables() {
    std::vector<std::string> names;
    RequireDatabaseRegistry().Temporary().GetTableNames(names);
    return static_cast<int32_t>(names.size());
  }

  // Runs the query as `run` says, with `fault` in place and waits for locks
  // passing at once; the failure's text, "" when it did not fail.
  static std::string RunFailing(TKSTQuery& query, How run, Fault fault) {
    const platform::FakeClock clock;
    platform::TFaultyFileSystem disk;
    std::unique_ptr<platform::TScopedFileSystem> installed;
    if (fault == Fault::kDiskWrite) {
      disk.Add({.call = platform::TFileCall::kWrite, .nth = 1, .times = platform::kEveryCall, .error = EIO});
      installed = std::make_unique<platform::TScopedFileSystem>(disk);
    }
    try {
      if (run == How::kExec) {
        query.ExecSQL();
      } else {
        query.Open();
        query.Close();
      }
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/shared.kst";
  std::unique_ptr<TKSTDatabase> db;
  std::unique_ptr<RunningChild> peer;
};

// Each statement kind fails at each point it can fail after it opened its
// table, from a query prepared and from one that is not; while the query is
// still there (a prepared one keeps its processor), the other process drops
// the table at once, and TEMP holds no table of the statement.
TEST_F(FailedStatementRelease, AnotherProcessDropsTheTableRightAfterEveryFailure) {
  const std::vector<FailureCase> cases = {
      // A name found missing after the table was opened; or renamed by the
      // other process since the query was prepared.
      {"UPDATE T SET Nope = 1 WHERE ID = 1", How::kExec, Fault::kNone, "Native error: 30874"},
      {"UPDATE T SET Val = 1 WHERE ID = 1", How::kExec, Fault::kNone, "Native error: 30874",
       "sql ALTER TABLE T RENAME COLUMN Val TO Price"},
      {"UPDATE T SET Val = (SELECT Nope FROM T) WHERE ID = 1", How::kExec, Fault::kNone, "Native error: 10305"},
      {"DELETE FROM T WHERE Nope = 1", How::kExec, Fault::kNone, "Native error: 30144"},
      {"INSERT INTO T (ID, Nope) VALUES (9, 1)", How::kExec, Fault::kNone, "Native error: 30874"},
      {"INSERT INTO T (ID, Nope) SELECT ID + 10, Val FROM T", How::kExec, Fault::kNone, "Native error: 30874"},
      {"SELECT * FROM T ORDER BY Nope", How::kOpen, Fault::kNone, "Native error: 30195"},
      {"SELECT * FROM T WHERE Nope = 1", How::kOpenLive, Fault::kNone, "Native error: 30144"},
      {"ALTER TABLE T DROP Nope", How::kExec, Fault::kNone, "Native error: 30265"},
      {"CREATE INDEX ixn ON T (Nope)", How::kExec, Fault::kNone, "Native error: 20050"},
      // A value of the wrong type, or a subquery of more than one row, met
      // while the rows are read.
      {"UPDATE T SET ID = 'abc' WHERE ID = 1", How::kExec, Fault::kNone, "Native error: 30051"},
      {"INSERT INTO T VALUES ('abc', 1, 'x')", How::kExec, Fault::kNone, "Native error: 30051"},
      {"INSERT INTO T (ID, Val) SELECT Name, Val FROM T", How::kExec, Fault::kNone, "Native error: 30051"},
      {"SELECT * FROM T WHERE Val = (SELECT Val FROM T)", How::kOpen, Fault::kNone, "Native error: 20247"},
      {"SELECT * FROM T WHERE Val = (SELECT Val FROM T)", How::kOpenLive, Fault::kNone, "Native error: 20247"},
      {"SELECT * FROM T WHERE Val = (SELECT Val FROM T)", How::kExec, Fault::kNone, "Native error: 20247"},
      {"SELECT Val, COUNT(*) FROM T GROUP BY Val HAVING COUNT(*) = (SELECT ID FROM T)", How::kOpen, Fault::kNone,
       "Native error: 20247"},
      {"SELECT a.ID FROM T a JOIN T b ON a.ID = b.ID WHERE a.Val + b.Val = (SELECT ID FROM T)", How::kOpen,
       Fault::kNone, "Native error: 20247"},
      {"SELECT DISTINCT Val FROM T WHERE Val = (SELECT Val FROM T) ORDER BY Val", How::kOpen, Fault::kNone,
       "Native error: 20247"},
      {"ALTER TABLE T MODIFY (Name INTEGER)", How::kExec, Fault::kNone, "Native error: 30265"},
      // A broken key.
      {"UPDATE T SET ID = 2 WHERE ID = 1", How::kExec, Fault::kNone, "Native error: 30319"},
      {"INSERT INTO T VALUES (1, 5, 'x')", How::kExec, Fault::kNone, "Native error: 30319"},
      {"INSERT INTO T SELECT * FROM T", How::kExec, Fault::kNone, "Native error: 30319"},
      // The other process holds the table's write lock.
      {"UPDATE T SET Val = 1", How::kExec, Fault::kPeerLock, "Native error: 20223"},
      {"DELETE FROM T", How::kExec, Fault::kPeerLock, "Native error: 20223"},
      {"INSERT INTO T VALUES (9, 9, 'x')", How::kExec, Fault::kPeerLock, "# -13 Table is locked"},
      {"INSERT INTO T SELECT ID + 10, Val, Name FROM T", How::kExec, Fault::kPeerLock, "Native error: 20225"},
      {"SELECT * FROM T", How::kOpen, Fault::kPeerLock, "Native error: 20225"},
      {"SELECT * FROM T", How::kOpenLive, Fault::kPeerLock, "Native error: 20225"},
      {"SELECT * INTO T2 FROM T", How::kExec, Fault::kPeerLock, "Native error: 20225"},
      {"ALTER TABLE T ADD (W INTEGER)", How::kExec, Fault::kPeerLock, "Native error: 30265"},
      {"TRUNCATE TABLE T", How::kExec, Fault::kPeerLock, "Native error: 20208"},
      // Every write of this process fails.
      {"UPDATE T SET Val = Val + 1", How::kExec, Fault::kDiskWrite, "Native error: 10462"},
      {"DELETE FROM T WHERE ID = 1", How::kExec, Fault::kDiskWrite, "Native error: 10462"},
      {"INSERT INTO T VALUES (9, 9, 'x')", How::kExec, Fault::kDiskWrite, "Native error: 10462"},
      {"INSERT INTO T SELECT ID + 10, Val, Name FROM T", How::kExec, Fault::kDiskWrite, "Native error: 10462"},
      {"SELECT * INTO T2 FROM T", How::kExec, Fault::kDiskWrite, "Native error: 10403"},
      {"ALTER TABLE T ADD (W INTEGER)", How::kExec, Fault::kDiskWrite, "Native error: 30265"},
  };
  for (const FailureCase& c : cases) {
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(c.sql + RunName(c.run) + (prepared ? ", prepared" : ""));
      MakeTable();
      const int32_t temporary = TempTables();
      TKSTQuery query;
      query.SetDatabaseName("Shared");
      query.RequestLive = c.run == How::kOpenLive;
      query.SetSQL({c.sql});
      if (prepared) query.Prepare();
      if (!c.before.empty()) {
        ASSERT_EQ(peer->Ask(c.before), "ok");
      }
      if (c.fault == Fault::kPeerLock) {
        ASSERT_EQ(peer->Ask("lock T"), "locked");
      }
      const std::string failure = RunFailing(query, c.run, c.fault);
      if (c.fault == Fault::kPeerLock) {
        ASSERT_EQ(peer->Ask("unlock"), "ok");
      }
      EXPECT_NE(failure.find(c.error), std::string::npos) << "[" << failure << "]";
      EXPECT_EQ(TempTables(), temporary);
      EXPECT_EQ(peer->Ask("sql DROP TABLE T"), "ok");
      EXPECT_FALSE(TableThere());
    }
  }
}

// A statement whose commit the disk refused leaves the table as the file
// holds it: this process reads the rows it read before, as the other
// process does, and a table the other process drops and this one makes
// again holds only its own rows (no page of the failed change is read back).
TEST_F(FailedStatementRelease, AStatementWhoseCommitFailedLeavesTheTableAsTheFileHoldsIt) {
  const std::string rows = "1|10|'one',2|10|'two',3|30|'three'";
  for (const std::string sql : {"DELETE FROM T WHERE ID = 1", "UPDATE T SET Val = Val + 1",
                                "INSERT INTO T SELECT ID + 10, Val, Name FROM T"}) {
    SCOPED_TRACE(sql);
    MakeTable();
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    query.SetSQL({sql});
    const std::string failure = RunFailing(query, How::kExec, Fault::kDiskWrite);
    EXPECT_NE(failure.find("Native error: 10462"), std::string::npos) << failure;
    EXPECT_EQ(Rows("SELECT * FROM T ORDER BY ID"), rows);
    EXPECT_EQ(peer->Ask("sql DROP TABLE T"), "ok");
    Exec("CREATE TABLE T (ID INTEGER, Val INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    Exec("INSERT INTO T VALUES (1, 5, 'new')");
    EXPECT_EQ(Rows("SELECT * FROM T"), "1|5|'new'");
  }
}

// A prepared query that was opened and closed keeps no table open and no
// temporary table: the result it showed goes when it is closed.
TEST_F(FailedStatementRelease, ClosingAPreparedQueryGivesItsResultBack) {
  for (const How run : {How::kOpen, How::kOpenLive}) {
    SCOPED_TRACE(RunName(run));
    MakeTable();
    const int32_t temporary = TempTables();
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    query.RequestLive = run == How::kOpenLive;
    query.SetSQL({"SELECT * FROM T WHERE ID > 1"});
    query.Prepare();
    query.Open();
    EXPECT_EQ(CursorRows(*query.Cursor()).size(), 2u);
    query.Close();
    EXPECT_TRUE(query.Prepared());
    EXPECT_EQ(TempTables(), temporary);
    EXPECT_EQ(peer->Ask("sql DROP TABLE T"), "ok");
    EXPECT_FALSE(TableThere());
  }
}

// A statement whose table locks cannot be given back (the file refuses the
// unlock) still ends as an exception or a success, at whichever unlock the
// file first refuses: a lock given back as the statement ends never raises
// out of its owner, which would end the process. Each run has a file of its
// own, since the locks the file kept stay with it. Nothing else could give
// those locks back, so the lock tries neither sleep nor yield.
TEST_F(FailedStatementRelease, ALockTheFileWillNotGiveBackEndsNoProcess) {
  const platform::FakeClock clock(platform::FakeClock::kNoYields);
  int files = 0;
  auto fresh_file = [&] {
    db.reset();
    db = MultiUserDatabase("Shared", dir.path() + "/unlocks" + std::to_string(++files) + ".kst");
    db->SilentMode = true;
    db->CreateDatabase();
    db->Open();
    MakeTable();
  };
  for (const std::string sql : {"UPDATE T SET Val = Val + 1 WHERE ID = 1", "UPDATE T SET Nope = 1",
                                "DELETE FROM T WHERE ID = 1", "INSERT INTO T SELECT ID + 10, Val, Name FROM T"}) {
    fresh_file();
    int64_t unlocks = 0;
    {
      platform::TFaultyFileSystem counting;
      const platform::TScopedFileSystem installed(counting);
      TKSTQuery query;
      query.SetDatabaseName("Shared");
      query.SetSQL({sql});
      try {
        query.ExecSQL();
      } catch (const std::exception&) {
      }
      unlocks = counting.Calls(platform::TFileCall::kUnlock);
    }
    ASSERT_GT(unlocks, 0);
    for (int64_t nth = 1; nth <= unlocks; ++nth) {
      SCOPED_TRACE(sql + ", unlocks refused from the " + std::to_string(nth) + "th");
      fresh_file();
      TKSTQuery query;
      query.SetDatabaseName("Shared");
      query.SetSQL({sql});
      platform::TFaultyFileSystem disk;
      disk.Add({.call = platform::TFileCall::kUnlock, .nth = nth, .times = platform::kEveryCall, .error = EIO});
      const platform::TScopedFileSystem installed(disk);
      try {
        query.ExecSQL();
      } catch (const std::exception&) {
        // Refused unlocks may fail the statement; they must not end the process.
      }
    }
  }
}

}  // namespace
}  // namespace kst::test
