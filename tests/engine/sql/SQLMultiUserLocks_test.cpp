// Statements on a multi-user database file with other processes on it (real
// child processes, each with its own open of the file):
// - a WHERE that holds a subquery over the statement's own table: every
//   operator on the table counts its read lock, and a release gives back its
//   own count only, so the outer operator keeps the table read-locked until
//   it releases it itself;
// - an UPDATE that meets a record another process is editing gives its
//   table locks back before it pauses to try again: the other process posts
//   its edit in the pause, and the UPDATE's next attempt changes the record
//   as posted, and only the records its WHERE names. A DELETE that meets
//   such a record does not try again; it gives its locks back when it fails
//   and the other process posts.
// The timing of the retry is measured here, from outside both processes.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/core/DataTypes.h"
#include "engine/local/EngineError.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLTables.h"
#include "engine/sql/algebra/CursorTable.h"
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

constexpr uint8_t kWriteLock = 4;
constexpr uint8_t kReadLock = 1;

std::unique_ptr<TKSTDatabase> SharedDatabase(const std::string& path) {
  auto db = MultiUserDatabase("Shared", path);
  db->SilentMode = true;
  return db;
}

// "1:10,2:20": the rows (ID, Val) of `table` by ID.
std::string RowsOf(TKSTQuery& query, const std::string& table) {
  query.SetSQL({"SELECT ID, Val FROM " + table + " ORDER BY ID"});
  query.Open();
  std::string out;
  for (const std::string& row : CursorRows(*query.Cursor())) out += (out.empty() ? "" : ",") + row;
  query.Close();
  for (char& c : out)
    if (c == '|') c = ':';
  return out;
}

// A process on the shared file, with real clocks, answering one line per
// command line:
//   "sql <statement>"      the rows it changed, or "E <message>";
//   "rows <table>"         RowsOf;
//   "probe <table>"        "locked" when the table's write lock cannot be had
//                          at once, else "free" (the lock is given back);
//   "edit <table> <id> <val>"  begins an edit of the row and sets Val:
//                          "editing", or "E <message>";
//   "post"                 probes the edited table, then posts the edit:
//                          "posted <probe>", or "E <message>".
int SharedFilePeer() {
  if (ChildVar("KST_CHILD_OP") != "shared-file-peer") return kNotMyChildOp;
  try {
    TKSTEngine engine;
    auto db = SharedDatabase(ChildVar("KST_CHILD_PATH"));
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    std::map<std::string, std::unique_ptr<TKSTTable>> tables;
    auto table = [&](const std::string& name) -> TKSTTable& {
      auto& t = tables[name];
      if (!t) {
        t = std::make_unique<TKSTTable>();
        t->SetDatabaseName("Shared");
        t->SetTableName(name);
      }
      if (!t->Active()) t->Open();
      return *t;
    };
    auto probe = [&](TKSTTable& t) {
      if (!t.Cursor()->LockTable(kWriteLock, 1, 0, true)) return "locked";
      t.Cursor()->UnlockTable(kWriteLock, false);
      return "free";
    };
    TKSTTable* editing = nullptr;
    std::string line;
    while (ReadParentLine(&line)) {
      const std::string op = line.substr(0, line.find(' '));
      const std::string rest = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      std::string answer;
      try {
        if (op == "sql") {
          query.SetSQL({rest});
          query.ExecSQL();
          answer = std::to_string(query.RowsAffected());
        } else if (op == "rows") {
          answer = RowsOf(query, rest);
        } else if (op == "probe") {
          answer = probe(table(rest));
        } else if (op == "edit") {
          char name[64];
          int id = 0, val = 0;
          if (std::sscanf(rest.c_str(), "%63s %d %d", name, &id, &val) != 3) return 4;
          TKSTTable& t = table(name);
          t.Refresh();
          if (!t.Locate("ID", platform::Variant::FromInteger(id), 0)) return 5;
          t.Edit();
          t.FieldByName("Val").SetAsInteger(val);
          editing = &t;
          answer = "editing";
        } else if (op == "post") {
          if (editing == nullptr) return 6;
          const std::string before = probe(*editing);
          editing->Post();
          editing = nullptr;
          answer = "posted " + before;
        }
      } catch (const std::exception& e) {
        answer = std::string("E ") + e.what();
      }
      if (!AnswerParent(answer)) return 3;
    }
    if (editing != nullptr) editing->Cancel();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shared-file peer: %s\n", e.what());
    return 2;
  }
}
KST_CHILD_MAIN(SharedFilePeer);

class MultiUserStatements : public ::testing::Test {
 protected:
  MultiUserStatements() {
    db = SharedDatabase(path);
    db->CreateDatabase();
    db->Open();
    query.SetDatabaseName("Shared");
  }

  RunningChild& Peer() {
    if (!peer) peer = std::make_unique<RunningChild>(std::map<std::string, std::string>{
                       {"KST_CHILD_OP", "shared-file-peer"}, {"KST_CHILD_PATH", path}});
    return *peer;
  }
  std::string Ask(RunningChild& child, const std::string& line) {
    EXPECT_TRUE(child.WriteLine(line));
    return child.ReadLine();
  }

  // The table (ID, Val) with the rows given, an index on ID.
  void CreateTable(const std::string& name, const std::vector<std::pair<int, int>>& rows) {
    CreateIntegerTable(query, name, {"ID", "Val"}, "ID");
    std::string values;
    for (const auto& [id, val] : rows)
      values += (values.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(val) + ")";
    query.SetSQL({"INSERT INTO " + name + " (ID, Val) VALUES " + values});
    query.ExecSQL();
  }

  // The rows a SELECT answers, as "ID" texts joined by ",".
  std::string Select(const std::string& sql) {
    query.SetSQL({sql});
    query.Open();
    std::string out;
    for (const std::string& row : CursorRows(*query.Cursor())) out += (out.empty() ? "" : ",") + row;
    query.Close();
    return out;
  }

  int64_t Exec(const std::string& sql) {
    query.SetSQL({sql});
    query.ExecSQL();
    return query.RowsAffected();
  }

  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/shared.kst";
  std::unique_ptr<TKSTDatabase> db;
  TKSTQuery query;
  std::unique_ptr<RunningChild> peer;
};

// Every form of a WHERE with a subquery over the statement's own table
// answers as in single-user mode, while another process has the file open;
// that process then sees the changes and finds the table free.
TEST_F(MultiUserStatements, AWhereWithASubqueryOverItsOwnTableRunsInEveryStatementForm) {
  const std::vector<std::pair<int, int>> rows = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
  struct Case {
    std::string sql;        // "%t" stands for the table
    std::string answer;     // a SELECT's rows, or the rows changed
    std::string table;      // the table afterwards, as RowsOf gives it
  };
  const std::string untouched = "1:10,2:20,3:30,4:40";
  const std::vector<Case> cases = {
      {"SELECT ID FROM %t WHERE ID > (SELECT MAX(ID) - 1 FROM %t)", "4", untouched},
      {"SELECT ID FROM %t WHERE ID IN (SELECT ID FROM %t WHERE Val >= 30)", "3,4", untouched},
      {"SELECT ID FROM %t a WHERE EXISTS (SELECT * FROM %t b WHERE b.ID = a.ID + 1)", "1,2,3", untouched},
      {"SELECT ID FROM %t a WHERE NOT EXISTS (SELECT * FROM %t b WHERE b.Val > a.Val)", "4", untouched},
      {"UPDATE %t SET Val = 0 WHERE ID = (SELECT MAX(ID) FROM %t)", "1", "1:10,2:20,3:30,4:0"},
      {"UPDATE %t SET Val = Val + 1 WHERE ID IN (SELECT ID FROM %t WHERE ID < 3)", "2", "1:11,2:21,3:30,4:40"},
      {"DELETE FROM %t WHERE ID = (SELECT MIN(ID) FROM %t)", "1", "2:20,3:30,4:40"},
      {"DELETE FROM %t WHERE ID IN (SELECT ID FROM %t WHERE Val > 20)", "2", "1:10,2:20"},
      {"INSERT INTO %t SELECT ID + 10, Val FROM %t WHERE ID > (SELECT MAX(ID) - 2 FROM %t)", "2",
       "1:10,2:20,3:30,4:40,13:30,14:40"},
  };
  RunningChild& other = Peer();
  int number = 0;
  for (const Case& c : cases) {
    const std::string table = "t" + std::to_string(number++);
    std::string sql = c.sql;
    for (size_t at; (at = sql.find("%t")) != std::string::npos;) sql.replace(at, 2, table);
    SCOPED_TRACE(sql);
    CreateTable(table, rows);
    try {
      const std::string answer = sql.rfind("SELECT", 0) == 0 ? Select(sql) : std::to_string(Exec(sql));
      EXPECT_EQ(answer, c.answer);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(RowsOf(query, table), c.table);
    EXPECT_EQ(Ask(other, "rows " + table), c.table);
    EXPECT_EQ(Ask(other, "probe " + table), "free");
  }
  EXPECT_EQ(other.Finish(), 0);
}

// Two operators of one statement on one table (the outer scan and its
// subquery), as the statement takes and gives back their read locks: the
// subquery's release leaves the outer operator's lock in force, which keeps
// the other process's writer off the table until the outer operator releases
// it too.
TEST_F(MultiUserStatements, AnOuterOperatorKeepsItsReadLockUntilItReleasesIt) {
  CreateTable("T", {{1, 1}});
  RunningChild& other = Peer();
  ASSERT_EQ(Ask(other, "probe T"), "free");
  std::unique_ptr<TKSTCursorTable> outer = StatementTable(&query, "", "T", false);
  std::unique_ptr<TKSTCursorTable> inner = StatementTable(&query, "", "T", false);
  outer->Open();
  inner->Open();
  ASSERT_TRUE(outer->LockTable(kReadLock, 2, 20));
  ASSERT_TRUE(inner->LockTable(kReadLock, 2, 20));
  EXPECT_EQ(Ask(other, "probe T"), "locked");
  EXPECT_TRUE(inner->UnlockTable(kReadLock));
  EXPECT_EQ(Ask(other, "probe T"), "locked");
  EXPECT_TRUE(outer->UnlockTable(kReadLock));
  EXPECT_EQ(Ask(other, "probe T"), "free");
  inner->Close();
  outer->Close();
  EXPECT_EQ(other.Finish(), 0);
}

// Process B edits row 1 (Val := 60); process A runs a statement over the
// whole table, which meets B's record lock while it holds the table's write
// lock; once this process sees that lock taken, B posts. B's post finds the
// table locked when it begins (the two overlap) and goes through, instead of
// waiting out its lock tries: A's statement gives its locks back when its
// attempt fails. An UPDATE then tries again and changes the row as B posted
// it (the post came first); a DELETE does not try again, fails on B's record
// and deletes nothing. How long the post took is recorded (post_ms); the
// limits below only keep a hung process from stopping the run.
TEST_F(MultiUserStatements, AStatementThatMeetsAnEditedRecordLetsTheEditPost) {
  struct Case {
    std::string sql;     // on the table T
    std::string answer;  // A's answer
    std::string rows;    // T afterwards
  };
  const std::vector<Case> cases = {
      {"UPDATE T SET Val = Val + 100", "2", "1:160,2:102"},
      // The next attempt applies the WHERE again: only the row it names
      // changes.
      {"UPDATE T SET Val = Val + 100 WHERE ID = 1", "1", "1:160,2:2"},
      {"DELETE FROM T", "E Kestrel Engine Error # -12 Record is locked", "1:60,2:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    CreateTable("T", {{1, 1}, {2, 2}});
    RunningChild a({{"KST_CHILD_OP", "shared-file-peer"}, {"KST_CHILD_PATH", path}});
    RunningChild b({{"KST_CHILD_OP", "shared-file-peer"}, {"KST_CHILD_PATH", path}});
    ASSERT_EQ(Ask(a, "probe T"), "free");
    ASSERT_EQ(Ask(b, "edit T 1 60"), "editing");
    ASSERT_TRUE(a.WriteLine("sql " + c.sql));
    // Only A's statement can hold a lock that keeps this process's write
    // lock off (B's edit does not).
    std::unique_ptr<TKSTCursorTable> probe = StatementTable(&query, "", "T", false);
    probe->Open();
    bool a_holds_t = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !a_holds_t && std::chrono::steady_clock::now() < until;) {
      a_holds_t = !probe->Cursor().LockTable(kWriteLock, 1, 0, true);
      if (!a_holds_t) {
        probe->Cursor().UnlockTable(kWriteLock, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    probe->Close();
    ASSERT_TRUE(a_holds_t) << "A's statement never took the table's lock";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(b.WriteLine("post"));
    const std::optional<std::string> posted = b.ReadLineWithin(std::chrono::seconds(60));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!posted) {
      a.Kill();
      b.Kill();
      FAIL() << "B's post did not end";
    }
    EXPECT_EQ(*posted, "posted locked") << "after " << took.count() << " ms";
    RecordProperty(c.sql.substr(0, c.sql.find(' ')) + "_post_ms", static_cast<int>(took.count()));
    const std::optional<std::string> answer = a.ReadLineWithin(std::chrono::seconds(60));
    if (!answer) {
      a.Kill();
      FAIL() << "A's statement did not end";
    }
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(RowsOf(query, "T"), c.rows);
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
    Exec("DROP TABLE T");
  }
}

}  // namespace
}  // namespace kst::test
