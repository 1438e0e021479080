// The tables INSERTs write inside a transaction stay open between the
// statements of the transaction and never outlive it: whatever ends the
// transaction, or needs the table to itself, finds them closed.
#include "tests/engine/sql/SQLFixture.h"

#include "engine/access/Table.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class InsertTargets : public SQLFixture {
 protected:
  void SetUp() override { Create("scores", {"name", "points"}, {fkString, fkInteger}, {"points"}); }

  void InsertScore(const std::string& name, int points) {
    query.SetSQL({"INSERT INTO scores (name, points) VALUES (:name, :points)"});
    query.ParamByName("name").SetAsString(name);
    query.ParamByName("points").SetAsInteger(points);
    query.ExecSQL();
  }

  // Opens the table exclusively through a table component of `database`;
  // the engine's code of the failure, 0 when it opened.
  static int ExclusiveOpen(const std::string& database) {
    TKSTTable table;
    table.SetDatabaseName(database);
    table.SetTableName("scores");
    table.SetExclusive(true);
    return CodeOf([&] {
      table.Open();
      table.Close();
    });
  }
};

TEST_F(InsertTargets, TheTransactionsEndClosesTheTable) {
  TKSTDatabase other;
  other.SetDatabaseName("Other");
  other.SetDatabaseFileName(db->DatabaseFileName());
  other.Open();
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    db->StartTransaction();
    InsertScore("a", 1);
    InsertScore("b", 2);
    EXPECT_EQ(query.RowsAffected(), 1);
    if (commit)
      db->Commit();
    else
      db->Rollback();
    // Another session of the process may have the table to itself again.
    EXPECT_EQ(ExclusiveOpen("Other"), 0);
  }
  EXPECT_EQ(Rows("SELECT name, points FROM scores"), (SqlRows{"'a'|1", "'b'|2"}));
}

TEST_F(InsertTargets, TheSessionsOwnExclusiveWorkIsNotBlockedByIt) {
  db->StartTransaction();
  InsertScore("a", 1);
  EXPECT_EQ(ExclusiveOpen("Base"), 0);
  // The statements after it open the table afresh.
  InsertScore("b", 2);
  EXPECT_EQ(Rows("SELECT name FROM scores"), (SqlRows{"'a'", "'b'"}));
  db->Commit();
  EXPECT_EQ(Rows("SELECT name FROM scores"), (SqlRows{"'a'", "'b'"}));
}

TEST_F(InsertTargets, AFailedRowLeavesTheNextStatementsWorking) {
  db->StartTransaction();
  InsertScore("a", 1);
  // The record is inserted before the column is looked up, and cancelled.
  query.SetSQL({"INSERT INTO scores (name, nosuch) VALUES ('b', 2)"});
  EXPECT_NE(CodeOf([&] { query.ExecSQL(); }), 0);
  InsertScore("c", 3);
  db->Commit();
  EXPECT_EQ(Rows("SELECT name, points FROM scores"), (SqlRows{"'a'|1", "'c'|3"}));
  EXPECT_EQ(ExclusiveOpen("Base"), 0);
}

TEST_F(InsertTargets, ClosingTheDatabaseInATransactionGivesTheTableBack) {
  db->StartTransaction();
  InsertScore("a", 1);
  query.Close();
  db->Close();
  db->Open();
  EXPECT_EQ(Rows("SELECT name FROM scores"), SqlRows{});
  EXPECT_EQ(ExclusiveOpen("Base"), 0);
}

TEST_F(InsertTargets, OutsideATransactionEveryInsertClosesItsTable) {
  TKSTDatabase other;
  other.SetDatabaseName("Other");
  other.SetDatabaseFileName(db->DatabaseFileName());
  other.Open();
  InsertScore("a", 1);
  EXPECT_EQ(ExclusiveOpen("Other"), 0);
  EXPECT_EQ(Rows("SELECT name FROM scores"), SqlRows{"'a'"});
}

}  // namespace
}  // namespace kst::test
