// The tables that INSERT, UPDATE and DELETE work through inside a
// transaction (the table written and the one an UPDATE's or DELETE's rows are
// chosen from) stay open between the statements of the transaction and never
// outlive it: whatever ends the transaction, or needs the table to itself,
// finds them closed, and no statement sees what an earlier one set on them.
#include "tests/engine/sql/SQLFixture.h"

#include "engine/access/Table.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class KeptTables : public SQLFixture {
 protected:
  void SetUp() override { Create("scores", {"name", "points"}, {fkString, fkInteger}, {"points"}); }

  void InsertScore(const std::string& name, int points) {
    query.SetSQL({"INSERT INTO scores (name, points) VALUES (:name, :points)"});
    query.ParamByName("name").SetAsString(name);
    query.ParamByName("points").SetAsInteger(points);
    query.ExecSQL();
  }
  int64_t Change(const std::string& sql) {
    query.SetSQL({sql});
    query.ExecSQL();
    return query.RowsAffected();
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

// The statements of the transactions below, each kind keeping its tables.
const char* const kChanges[] = {"UPDATE scores SET points = points + 10 WHERE name = 'a'",
                                "DELETE FROM scores WHERE points = 2"};

TEST_F(KeptTables, TheTransactionsEndClosesTheTables) {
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
    // The second round meets the first's row 'a' too.
    for (const char* change : kChanges) EXPECT_GE(Change(change), 1) << change;
    if (commit)
      db->Commit();
    else
      db->Rollback();
    // Another session of the process may have the table to itself again.
    EXPECT_EQ(ExclusiveOpen("Other"), 0);
  }
  EXPECT_EQ(Rows("SELECT name, points FROM scores"), (SqlRows{"'a'|11"}));
}

TEST_F(KeptTables, TheSessionsOwnExclusiveWorkIsNotBlockedByThem) {
  db->StartTransaction();
  InsertScore("a", 1);
  InsertScore("b", 2);
  for (const char* change : kChanges) Change(change);
  EXPECT_EQ(ExclusiveOpen("Base"), 0);
  // The statements after it open the tables afresh.
  InsertScore("b", 2);
  EXPECT_EQ(Change("UPDATE scores SET points = 5 WHERE name = 'b'"), 1);
  EXPECT_EQ(Rows("SELECT name, points FROM scores"), (SqlRows{"'a'|11", "'b'|5"}));
  db->Commit();
  EXPECT_EQ(Rows("SELECT name, points FROM scores"), (SqlRows{"'a'|11", "'b'|5"}));
}

TEST_F(KeptTables, AFailedRowLeavesTheNextStatementsWorking) {
  db->StartTransaction();
  InsertScore("a", 1);
  // The record is inserted before the column is looked up, and cancelled.
  query.SetSQL({"INSERT INTO scores (name, nosuch) VALUES ('b', 2)"});
  EXPECT_NE(CodeOf([&] { query.ExecSQL(); }), 0);
  InsertScore("c", 3);
  // A failing right-hand side fails the UPDATE after its rows were chosen.
  query.SetSQL({"UPDATE scores SET points = 1 / (points - 3) WHERE name = 'c'"});
  EXPECT_NE(CodeOf([&] { query.ExecSQL(); }), 0);
  EXPECT_EQ(Change("UPDATE scores SET points = points + 1 WHERE name = 'c'"), 1);
  EXPECT_EQ(Change("DELETE FROM scores WHERE name = 'a'"), 1);
  db->Commit();
  EXPECT_EQ(Rows("SELECT name, points FROM scores"), (SqlRows{"'c'|4"}));
  EXPECT_EQ(ExclusiveOpen("Base"), 0);
}

// The table an UPDATE or DELETE chooses its rows from is the same one
// statement after statement: each sees its own WHERE, or none.
TEST_F(KeptTables, EachStatementChoosesItsRowsByItsOwnCondition) {
  db->StartTransaction();
  for (int i = 1; i <= 6; ++i) InsertScore(std::string(1, static_cast<char>('a' + i - 1)), i);
  EXPECT_EQ(Change("UPDATE scores SET points = points * 10 WHERE points = 2"), 1);
  EXPECT_EQ(Change("UPDATE scores SET points = points + 1"), 6);
  EXPECT_EQ(Change("UPDATE scores SET points = 0 WHERE points > 4 AND points < 7"), 2);
  EXPECT_EQ(Change("DELETE FROM scores WHERE name = 'a'"), 1);
  EXPECT_EQ(Change("DELETE FROM scores WHERE points = 0"), 2);
  EXPECT_EQ(Change("UPDATE scores SET points = points - 1"), 3);
  // A range walked through the index leaves its rows in the table's record
  // bitmap; a statement that changed nothing leaves the table as it was,
  // and the next one must still choose by its own range.
  EXPECT_EQ(Change("DELETE FROM scores WHERE points >= 3 AND points <= 6 AND name = 'zz'"), 0);
  EXPECT_EQ(Change("UPDATE scores SET points = points + 100 WHERE points >= 19 AND points <= 21"), 1);
  EXPECT_EQ(Change("UPDATE scores SET points = points - 100 WHERE points >= 100 AND points <= 200"), 1);
  db->Commit();
  EXPECT_EQ(Rows("SELECT name, points FROM scores"), (SqlRows{"'b'|20", "'c'|3", "'f'|6"}));
}

TEST_F(KeptTables, ClosingTheDatabaseInATransactionGivesTheTablesBack) {
  db->StartTransaction();
  InsertScore("a", 1);
  Change("UPDATE scores SET points = 2 WHERE name = 'a'");
  query.Close();
  db->Close();
  db->Open();
  EXPECT_EQ(Rows("SELECT name FROM scores"), SqlRows{});
  EXPECT_EQ(ExclusiveOpen("Base"), 0);
}

TEST_F(KeptTables, OutsideATransactionEveryStatementClosesItsTables) {
  TKSTDatabase other;
  other.SetDatabaseName("Other");
  other.SetDatabaseFileName(db->DatabaseFileName());
  other.Open();
  InsertScore("a", 1);
  EXPECT_EQ(ExclusiveOpen("Other"), 0);
  EXPECT_EQ(Change("UPDATE scores SET points = 2 WHERE name = 'a'"), 1);
  EXPECT_EQ(ExclusiveOpen("Other"), 0);
  EXPECT_EQ(Change("DELETE FROM scores WHERE name = 'a'"), 1);
  EXPECT_EQ(ExclusiveOpen("Other"), 0);
  EXPECT_EQ(Rows("SELECT name FROM scores"), SqlRows{});
}

}  // namespace
}  // namespace kst::test
