// A table's definitions outlive its last cursor (the disk table keeps its
// managers idle so that the next statement need not parse them again). What
// must hold: every statement sees the table as it is stored now, whoever
// changed it in between - this session, another session of this process or
// another process on the shared file - a column added, renamed or dropped,
// an index made or dropped, the table dropped and made again, a change
// rolled back. A statement that went by definitions made stale by such a
// change would answer the old columns, leave a new index without the keys
// of its rows, or search a dropped index's freed tree.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Session.h"
#include "engine/sql/Query.h"
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

// The rows of `sql` joined by ",".
std::string Answer(TKSTQuery& query, const std::string& sql) {
  query.SetSQL({sql});
  query.Open();
  std::string out;
  for (const std::string& row : CursorRows(*query.Cursor())) out += (out.empty() ? "" : ",") + row;
  query.Close();
  return out;
}

void Exec(TKSTQuery& query, const std::string& sql) {
  query.SetSQL({sql});
  query.ExecSQL();
}

// Another process on the shared file, answering one line for each line it
// is sent: "sql <statements>" runs them ("ok", or "E <message>"); "rows
// <query>" answers the query's rows joined by "," (or "E <message>").
int IdleDefinitionsPeer() {
  if (ChildVar("KST_CHILD_OP") != "idle-definitions-peer") return kNotMyChildOp;
  try {
    TKSTEngine engine;
    auto db = MultiUserDatabase("Shared", ChildVar("KST_CHILD_PATH"));
    db->SilentMode = true;
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    std::string line;
    while (ReadParentLine(&line)) {
      const std::string op = line.substr(0, line.find(' '));
      const std::string rest = line.substr(line.find(' ') + 1);
      std::string answer;
      try {
        if (op == "sql") {
          Exec(query, rest);
          answer = "ok";
        } else if (op == "rows") {
          answer = Answer(query, rest);
        }
      } catch (const std::exception& e) {
        answer = std::string("E ") + e.what();
      }
      if (!AnswerParent(answer)) return 4;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer: %s\n", e.what());
    return 3;
  }
}

// Another program on a single-user file while this process has it closed:
// adds a column to t.
int SingleUserPeer() {
  if (ChildVar("KST_CHILD_OP") != "idle-definitions-single") return kNotMyChildOp;
  try {
    TKSTEngine engine;
    TKSTDatabase db;
    db.SetDatabaseName("Single");
    db.SetDatabaseFileName(ChildVar("KST_CHILD_PATH"));
    db.SilentMode = true;
    db.Open();
    TKSTQuery query;
    query.SetDatabaseName("Single");
    Exec(query, "ALTER TABLE t ADD (w INTEGER)");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer: %s\n", e.what());
    return 3;
  }
}

int Peers() {
  const int result = IdleDefinitionsPeer();
  return result != kNotMyChildOp ? result : SingleUserPeer();
}
KST_CHILD_MAIN(Peers);

class IdleTableDefinitions : public ::testing::Test {
 protected:
  IdleTableDefinitions() {
    db = MultiUserDatabase("Shared", path);
    db->SilentMode = true;
    db->CreateDatabase();
    db->Open();
    query.SetDatabaseName("Shared");
    Exec(query, "CREATE TABLE t (id INTEGER, v INTEGER, PRIMARY KEY (id))");
    Exec(query, "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
  }

  // What the other process answers to `line` (see IdleDefinitionsPeer).
  std::string Peer(const std::string& line) {
    if (!peer) peer = std::make_unique<RunningChild>(std::map<std::string, std::string>{
                       {"KST_CHILD_OP", "idle-definitions-peer"}, {"KST_CHILD_PATH", path}});
    EXPECT_TRUE(peer->WriteLine(line));
    return peer->ReadLine();
  }

  TKSTEngine engine;
  PrivateTempDir dir;
  std::string path = dir.path() + "/shared.kst";
  std::unique_ptr<TKSTDatabase> db;
  TKSTQuery query;
  std::unique_ptr<RunningChild> peer;
};

// Between two statements of this process another process changes the
// table's structure; each time the next statement goes by the new one.
TEST_F(IdleTableDefinitions, AnotherProcesssStructureChangeIsSeenByTheNextStatement) {
  ASSERT_EQ(Answer(query, "SELECT * FROM t WHERE id = 2"), "2|20");

  // A column added (the table is made anew) and one renamed (the same
  // table, its stored definitions rewritten).
  ASSERT_EQ(Peer("sql ALTER TABLE t ADD (w INTEGER)"), "ok");
  EXPECT_EQ(Answer(query, "SELECT * FROM t WHERE id = 2"), "2|20|NULL");
  ASSERT_EQ(Peer("sql ALTER TABLE t RENAME v TO amount"), "ok");
  EXPECT_EQ(Answer(query, "SELECT amount FROM t WHERE id = 3"), "30");
  EXPECT_ANY_THROW(Answer(query, "SELECT v FROM t WHERE id = 3"));

  // An index made there: the rows this process inserts afterwards must be
  // in it, as the other process's search through it shows.
  ASSERT_EQ(Peer("sql CREATE INDEX ix_amount ON t (amount)"), "ok");
  Exec(query, "INSERT INTO t (id, amount) VALUES (4, 40)");
  EXPECT_EQ(Peer("rows SELECT id FROM t WHERE amount = 40"), "4");
  EXPECT_EQ(Answer(query, "SELECT id FROM t WHERE amount = 40"), "4");

  // The index dropped there: this process must not search or fill its
  // freed tree, which the other process's next rows may take over.
  ASSERT_EQ(Peer("sql DROP INDEX t.ix_amount; INSERT INTO t (id, amount) VALUES (5, 50), (6, 60)"), "ok");
  Exec(query, "INSERT INTO t (id, amount) VALUES (7, 40)");
  EXPECT_EQ(Answer(query, "SELECT id FROM t WHERE amount = 40 ORDER BY id"), "4,7");
  EXPECT_EQ(Answer(query, "SELECT id FROM t WHERE amount >= 50 ORDER BY id"), "5,6");
  EXPECT_EQ(Peer("rows SELECT id FROM t WHERE amount >= 40 ORDER BY id"), "4,5,6,7");

  // Emptied there, then filled from here.
  ASSERT_EQ(Peer("sql TRUNCATE TABLE t"), "ok");
  Exec(query, "INSERT INTO t (id, amount) VALUES (8, 80)");
  Exec(query, "DELETE FROM t WHERE id = 8");
  Exec(query, "INSERT INTO t (id, amount) VALUES (9, 90)");
  EXPECT_EQ(Answer(query, "SELECT id, amount FROM t"), "9|90");
  EXPECT_EQ(Peer("rows SELECT id FROM t WHERE id >= 0"), "9");

  // Dropped and made again under the same name, and a column dropped.
  ASSERT_EQ(Peer("sql DROP TABLE t; CREATE TABLE t (name VARCHAR(10)); INSERT INTO t VALUES ('x')"), "ok");
  EXPECT_EQ(Answer(query, "SELECT * FROM t"), "'x'");
  ASSERT_EQ(Peer("sql ALTER TABLE t ADD (n INTEGER); ALTER TABLE t DROP (name)"), "ok");
  EXPECT_EQ(Answer(query, "SELECT * FROM t"), "NULL");

  // Renamed away, and dropped.
  ASSERT_EQ(Peer("sql RENAME TABLE t TO u"), "ok");
  EXPECT_ANY_THROW(Answer(query, "SELECT * FROM t"));
  EXPECT_EQ(Answer(query, "SELECT * FROM u"), "NULL");
  ASSERT_EQ(Peer("sql DROP TABLE u"), "ok");
  EXPECT_ANY_THROW(Answer(query, "SELECT * FROM u"));
}

// The same through another session of this process, on its own database
// component over the same file, and through this session itself.
TEST_F(IdleTableDefinitions, AnotherSessionsAndThisSessionsChangesAreSeenByTheNextStatement) {
  TKSTSession second(nullptr);
  second.SetSessionName("Second");
  auto other = MultiUserDatabase("Other", path);
  other->SilentMode = true;
  other->SetSessionName("Second");
  other->Open();
  TKSTQuery theirs;
  theirs.SetSessionName("Second");
  theirs.SetDatabaseName("Other");

  ASSERT_EQ(Answer(query, "SELECT * FROM t WHERE id = 1"), "1|10");
  Exec(theirs, "ALTER TABLE t RENAME v TO amount");
  EXPECT_EQ(Answer(query, "SELECT amount FROM t WHERE id = 1"), "10");
  Exec(theirs, "CREATE INDEX ix_amount ON t (amount)");
  Exec(query, "INSERT INTO t VALUES (4, 40)");
  EXPECT_EQ(Answer(theirs, "SELECT id FROM t WHERE amount = 40"), "4");
  Exec(theirs, "DROP INDEX t.ix_amount");
  Exec(query, "INSERT INTO t VALUES (5, 40)");
  EXPECT_EQ(Answer(query, "SELECT id FROM t WHERE amount = 40 ORDER BY id"), "4,5");
  Exec(theirs, "ALTER TABLE t ADD (w INTEGER)");
  EXPECT_EQ(Answer(query, "SELECT * FROM t WHERE id = 5"), "5|40|NULL");
  Exec(theirs, "DROP TABLE t");
  EXPECT_ANY_THROW(Answer(query, "SELECT * FROM t"));
  Exec(theirs, "CREATE TABLE t (a INTEGER)");
  Exec(query, "INSERT INTO t VALUES (9)");
  EXPECT_EQ(Answer(theirs, "SELECT * FROM t"), "9");

  // This session's own changes, between its statements.
  Exec(query, "ALTER TABLE t ADD (b INTEGER)");
  EXPECT_EQ(Answer(query, "SELECT * FROM t"), "9|NULL");
  Exec(query, "CREATE INDEX ix_b ON t (b)");
  Exec(query, "UPDATE t SET b = 3");
  EXPECT_EQ(Answer(query, "SELECT a FROM t WHERE b = 3"), "9");
  EXPECT_EQ(Answer(theirs, "SELECT a FROM t WHERE b = 3"), "9");
  Exec(query, "DROP INDEX t.ix_b");
  Exec(query, "INSERT INTO t VALUES (10, 3)");
  EXPECT_EQ(Answer(query, "SELECT a FROM t WHERE b = 3 ORDER BY a"), "9,10");
}

// A single-user file of this process: the kept definitions go with the
// database's close, and its next open reads the file as it now is (here
// changed by another program while it was closed).
TEST(IdleTableDefinitionsSingleUser, ReopeningTheFileReadsTheDefinitionsAgain) {
  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/single.kst";
  auto db = std::make_unique<TKSTDatabase>();
  db->SetDatabaseName("Single");
  db->SetDatabaseFileName(path);
  db->SilentMode = true;
  db->CreateDatabase();
  db->Open();
  TKSTQuery query;
  query.SetDatabaseName("Single");
  Exec(query, "CREATE TABLE t (id INTEGER, v INTEGER)");
  Exec(query, "INSERT INTO t VALUES (1, 10)");
  ASSERT_EQ(Answer(query, "SELECT * FROM t"), "1|10");
  db->Close();
  ASSERT_EQ(RunChild({{"KST_CHILD_OP", "idle-definitions-single"}, {"KST_CHILD_PATH", path}}), 0);
  db->Open();
  EXPECT_EQ(Answer(query, "SELECT * FROM t"), "1|10|NULL");
  EXPECT_EQ(Answer(query, "SELECT id FROM t WHERE w IS NULL"), "1");
}
}  // namespace
}  // namespace kst::test
