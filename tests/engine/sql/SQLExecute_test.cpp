// SELECT, INSERT, UPDATE and DELETE run end to end through the query
// component on a database file, checked against SQLite on the same rows.
#include "tests/engine/sql/SQLFixture.h"

#include <typeinfo>

#include "engine/sql/LocalSQLProcessor.h"
#include "engine/sql/SQLExecErrors.h"
#include "engine/sql/SQLSelect.h"
#include "engine/sql/algebra/AOJoin.h"
#include "engine/sql/algebra/AOSQLTopRowCount.h"
#include "engine/sql/algebra/AOTable.h"
#include "engine/sql/algebra/AOTableExpr.h"
#include "engine/sql/algebra/AOUnion.h"
#include "platform/sys/Clock.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLExecute : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t1", {"id", "k", "v", "s"}, {fkInteger, fkInteger, fkInteger, fkString}, {"k"});
    Create("t2", {"id2", "k", "w", "s"}, {fkInteger, fkInteger, fkInteger, fkString});
    for (const char* row : {"(1, 1, 1, 'cs')", "(2, 1, 7, 'Cs')", "(3, 2, 2, 'b')", "(4, NULL, 8, 'a')",
                            "(5, 4, 1, NULL)", "(6, 2, NULL, 'cs')"})
      Both(std::string("INSERT INTO t1 (id, k, v, s) VALUES ") + row);
    for (const char* row : {"(10, 1, 5, 'cs')", "(11, 1, 0, 'x')", "(12, NULL, 9, 'a')", "(13, 2, 5, 'Cs')",
                            "(14, 3, 5, NULL)"})
      Both(std::string("INSERT INTO t2 (id2, k, w, s) VALUES ") + row);
  }
};

TEST_F(SQLExecute, QueriesMatchSqlite) {
  const char* queries[] = {
      "SELECT * FROM t1",
      "SELECT id, v FROM t1 WHERE v > 1",
      "SELECT id FROM t1 WHERE k IS NULL",
      "SELECT a.id, b.id2 FROM t1 a JOIN t2 b ON a.k = b.k",
      "SELECT a.id, b.id2 FROM t1 a LEFT JOIN t2 b ON a.k = b.k",
      "SELECT t1.id, t2.id2 FROM t1, t2 WHERE t1.k = t2.k",
      "SELECT k FROM t1 UNION SELECT k FROM t2",
      "SELECT k FROM t1 UNION ALL SELECT k FROM t2",
      "SELECT DISTINCT k FROM t1",
      "SELECT id, v + 1 AS c FROM t1",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Rows(sql), LiteRows(sql));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, OrderByFixesTheOrder) {
  const char* sql = "SELECT id, v FROM t1 ORDER BY v DESC, id";
  EXPECT_EQ(Rows(sql, true), LiteRows("SELECT id, v FROM t1 ORDER BY v IS NULL, v DESC, id", true));
}

TEST_F(SQLExecute, ChangesCountTheirRows) {
  EXPECT_EQ(Exec("UPDATE t1 SET v = v + 10 WHERE k = 1"), 2);
  Lite("UPDATE t1 SET v = v + 10 WHERE k = 1");
  EXPECT_EQ(Exec("DELETE FROM t1 WHERE id > 4"), 2);
  Lite("DELETE FROM t1 WHERE id > 4");
  EXPECT_EQ(Exec("INSERT INTO t1 (id, k, v, s) SELECT id2, k, w, s FROM t2 WHERE w = 5"), 3);
  Lite("INSERT INTO t1 (id, k, v, s) SELECT id2, k, w, s FROM t2 WHERE w = 5");
  EXPECT_EQ(Rows("SELECT * FROM t1"), LiteRows("SELECT * FROM t1"));
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, ParametersReachTheStatement) {
  query.SetSQL({"INSERT INTO t1 (id, k, v, s)", "VALUES (:id, :k, :v, :s)"});
  ASSERT_EQ(query.Params().Count(), 4);
  query.ParamByName("id").SetAsInteger(100);
  query.ParamByName("k").SetAsInteger(7);
  query.ParamByName("v").SetAsInteger(70);
  query.ParamByName("s").SetAsString("p");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  EXPECT_EQ(Rows("SELECT id, k, v, s FROM t1 WHERE id = 100"), (SqlRows{"100|7|70|'p'"}));
}

TEST_F(SQLExecute, UpdateVisitsEveryRowOnceWhenTheChangeMovesItAhead) {
  // The row source reads t1 in k order through its index; every change
  // moves the row beyond the rows still to come.
  EXPECT_EQ(Exec("UPDATE t1 SET k = k + 10 WHERE k > 0"), 5);
  Lite("UPDATE t1 SET k = k + 10 WHERE k > 0");
  EXPECT_EQ(Rows("SELECT id, k FROM t1"), LiteRows("SELECT id, k FROM t1"));
}

TEST_F(SQLExecute, EveryRightHandSideSeesTheOldRow) {
  EXPECT_EQ(Exec("UPDATE t1 SET k = v, v = k"), 6);
  Lite("UPDATE t1 SET k = v, v = k");
  EXPECT_EQ(Rows("SELECT id, k, v FROM t1"), LiteRows("SELECT id, k, v FROM t1"));
}

TEST_F(SQLExecute, AFailingRowLeavesTheTableAsItWas) {
  Create("u", {"a"}, {fkInteger}, {"a"}, true);
  for (const char* v : {"10", "1", "2"}) Both(std::string("INSERT INTO u (a) VALUES (") + v + ")");
  platform::FakeClock clock;  // the retries of UPDATE sleep on it
  // 10 becomes 11, then 1 cannot become 2.
  EXPECT_THROW(Exec("UPDATE u SET a = a + 1"), std::exception);
  EXPECT_EQ(clock.sleep_calls(), 14u);  // fifteen attempts
  EXPECT_EQ(Rows("SELECT a FROM u"), (SqlRows{"1", "10", "2"}));
  // 6 to 9 go in, then 10 is there already.
  EXPECT_THROW(Exec("INSERT INTO u (a) SELECT id + 5 FROM t1"), std::exception);
  EXPECT_EQ(Rows("SELECT a FROM u"), (SqlRows{"1", "10", "2"}));
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, DeleteRefusesARowSourceThatIsNoSingleTable) {
  for (const char* sql : {"DELETE FROM t1 a JOIN t2 b ON a.k = b.k", "DELETE FROM t1, t2",
                          "DELETE FROM (SELECT * FROM t1) d"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(CodeOf([&] { Exec(sql); }), kErrDeleteSourceNotTable.code);
  }
  EXPECT_EQ(Rows("SELECT id FROM t1").size(), 6u);
  EXPECT_EQ(Exec("DELETE FROM t1"), 6);
}

// The operator kinds of a plan, from the root down (left input first).
std::string Shape(TKSTAO* op) {
  if (op == nullptr) return "";
  std::string name;
  if (dynamic_cast<TKSTAOTable*>(op)) name = op->Filter ? "Table[filter]" : "Table";
  else if (auto* j = dynamic_cast<TKSTAOJoin*>(op))
    name = std::string(j->IsCross ? "Cross" : j->IsOuter ? "Outer" : "Inner") + "Join" +
           (j->OnCondition ? "[on]" : "") + (j->HasKeys ? "[keys]" : "");
  else if (dynamic_cast<TKSTAOUnion*>(op)) name = "Union";
  else if (dynamic_cast<TKSTAOSQLTopRowCount*>(op)) name = "Top";
  else if (dynamic_cast<TKSTAOTableExpr*>(op)) name = "Expr";
  else name = "?";
  std::string children;
  if (op->LeftChild) children += Shape(op->LeftChild.get());
  if (op->RightChild) children += ", " + Shape(op->RightChild.get());
  return children.empty() ? name : name + "(" + children + ")";
}

// TOP over an order no index serves picks its rows in one pass; they must
// be the rows the whole ordered table starts with, ties in the same order.
TEST_F(SQLExecute, TopOverAnUnindexedOrderStartsLikeTheWholeOrder) {
  Exec("START TRANSACTION");
  for (int i = 1; i <= 120; ++i)
    Exec("INSERT INTO t1 (id, k, v) VALUES (" + std::to_string(i + 100) + ", " + std::to_string(i % 7) + ", " +
         (i % 11 == 0 ? std::string("NULL") : std::to_string(i % 5)) + ")");
  Exec("COMMIT");
  for (const std::string order : {"v", "v DESC", "v, k DESC", "k DESC, v", "s DESC, v"}) {
    SCOPED_TRACE(order);
    const SqlRows whole = Rows("SELECT id, k, v, s FROM t1 WHERE id > 3 ORDER BY " + order, true);
    for (int n : {1, 5, 24, 117, 500}) {
      const SqlRows top = Rows("SELECT TOP " + std::to_string(n) + " id, k, v, s FROM t1 WHERE id > 3 ORDER BY " + order, true);
      const SqlRows expected(whole.begin(), whole.begin() + std::min<std::ptrdiff_t>(n, std::ssize(whole)));
      EXPECT_EQ(top, expected) << n;
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, PlansHaveTheExpectedShapes) {
  const struct {
    const char* sql;
    bool live;
    const char* shape;
  } cases[] = {
      {"SELECT * FROM t1 WHERE id = 1", false, "Expr(Table[filter])"},
      {"SELECT * FROM t1 WHERE id = 1", true, "Table[filter]"},
      {"SELECT id, v + 1 AS c FROM t1 ORDER BY c", false, "Expr(Table)"},
      {"SELECT * FROM t1 a JOIN t2 b ON a.k = b.k", false, "InnerJoin[keys](Table, Table)"},
      {"SELECT t1.id FROM t1, t2 WHERE t1.k = t2.k", false, "InnerJoin[keys](Table, Table)"},
      {"SELECT t1.id FROM t1, t2", false, "CrossJoin(Table, Table)"},
      {"SELECT a.id FROM t1 a LEFT JOIN t2 b ON a.k = b.k AND b.w > 5", false,
       "OuterJoin[on][keys](Table, Table)"},
      {"SELECT k FROM t1 UNION SELECT k FROM t2", false, "Union(Table, Table)"},
      {"SELECT DISTINCT k FROM t1 UNION ALL SELECT k + 1 FROM t2", false, "Union(Expr, Expr)"},
      {"SELECT TOP 2 * FROM t1 ORDER BY v", false, "Top(Table)"},
      {"SELECT TOP 2 * FROM t1", false, "Top(Table)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TKSTLocalSQLProcessor processor(&query);
    processor.SetSQLText(c.sql);
    processor.StartStatements();
    ASSERT_TRUE(processor.PrepareNextStatement());
    auto* statement = dynamic_cast<TKSTSQLCursorCommand*>(processor.Statement());
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(Shape(statement->BuildOperatorTree(&query, c.live, nullptr, nullptr, false)), c.shape);
  }
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, LiveResultsAreTheTableAndCopiesAreReadOnly) {
  query.SetSQL({"SELECT * FROM t1 WHERE k = 1"});
  query.RequestLive = true;
  query.Open();
  EXPECT_FALSE(query.ReadOnly());
  EXPECT_EQ(CursorRows(*query.Cursor()).size(), 2u);
  query.Close();
  query.SetSQL({"SELECT id + 1 FROM t1"});
  query.Open();
  EXPECT_TRUE(query.ReadOnly());
  query.Close();
  query.RequestLive = false;
}

TEST_F(SQLExecute, OrderByItemsThatNameNothingAreRefused) {
  EXPECT_EQ(CodeOf([&] { Rows("SELECT id FROM t1 ORDER BY 0"); }), 20243);
  EXPECT_EQ(CodeOf([&] { Rows("SELECT id FROM t1 ORDER BY 2"); }), 20243);
  EXPECT_EQ(CodeOf([&] { Rows("SELECT id FROM t1 ORDER BY nothing"); }), kErrOrderByColumnNotFound.code);
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, SelectIntoMakesATableOfTheRows) {
  Exec("SELECT id, v INTO copied FROM t1 WHERE v > 1");
  Lite("CREATE TABLE copied AS SELECT id, v FROM t1 WHERE v > 1");
  EXPECT_EQ(Rows("SELECT * FROM copied"), LiteRows("SELECT * FROM copied"));
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
