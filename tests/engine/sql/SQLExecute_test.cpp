// SELECT, INSERT, UPDATE and DELETE run end to end through the query
// component on a database file, checked against SQLite on the same rows.
#include "tests/engine/sql/SQLFixture.h"

#include <functional>
#include <typeinfo>

#include "engine/expr/ExprErrors.h"
#include "engine/sql/LocalSQLProcessor.h"
#include "engine/sql/SQLSubquery.h"
#include "engine/sql/SQLErrors.h"
#include "engine/sql/SQLExecErrors.h"
#include "engine/sql/SQLSelect.h"
#include "engine/sql/algebra/AODerivedTable.h"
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
      // A select list's subquery that reads the outer row: the expression
      // layer computing the list hands the row's columns over, also those
      // it does not show.
      "SELECT id, (SELECT MAX(w) FROM t2 WHERE t2.k = t1.k) FROM t1",
      "SELECT id, (SELECT MAX(w) FROM t2 WHERE t2.k = t1.k) * 2 - v AS m FROM t1 WHERE id > 1",
      "SELECT t1.id, (SELECT MAX(w) FROM t2 WHERE t2.k = t1.k) FROM t1, t2 WHERE t1.id = t2.id2 - 9",
      "SELECT k, (SELECT COUNT(*) FROM t2 WHERE t2.k = t1.k) FROM t1 GROUP BY k",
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

// A query nested n deep is parsed a few times per level, not again at every
// level above it for every question planning asks: the number of parses
// grows by the same step with every three levels more, and the answers are
// SQLite's.
TEST_F(SQLExecute, NestedQueriesAreParsedAFewTimesPerLevel) {
  static int parses = 0;
  InstallSubqueryStatementFactory([](TKSTLexer& lexer, TKSTQueryContext* context) {
    ++parses;
    return CreateSubqueryStatement(lexer, context);
  });
  struct Restore {
    ~Restore() { InstallSubqueryStatementFactory(&CreateSubqueryStatement); }
  } restore;
  const std::function<std::string(int)> shapes[] = {
      [](int depth) {
        std::string q = "1";
        for (int i = 0; i < depth; ++i) q = "SELECT MAX(v) FROM t1 WHERE v > (" + q + ")";
        return "SELECT id FROM t1 WHERE v = (" + q + ")";
      },
      [](int depth) {
        std::string q = "SELECT k FROM t2";
        for (int i = 0; i < depth; ++i) q = "SELECT k FROM t1 WHERE k IN (" + q + ")";
        return "SELECT id FROM t1 WHERE k IN (" + q + ")";
      },
      [](int depth) {
        std::string q = "SELECT MAX(w) FROM t2";
        for (int i = 0; i < depth; ++i) q = "SELECT (" + q + ") + 1 FROM t2 WHERE id2 = 10";
        return "SELECT id, (" + q + ") FROM t1";
      },
  };
  for (const auto& shape : shapes) {
    std::vector<int> counts;
    for (int depth : {3, 6, 9}) {
      const std::string sql = shape(depth);
      SCOPED_TRACE(sql);
      parses = 0;
      try {
        EXPECT_EQ(Rows(sql), LiteRows(sql));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      counts.push_back(parses);
    }
    EXPECT_EQ(counts[2] - counts[1], counts[1] - counts[0]) << counts[0] << " " << counts[1] << " " << counts[2];
  }
}

// A column repeated 2,000 times (SQLite's most): each repeat is named
// name_n with the first number that no earlier item shows, an alias
// included, and the rows are SQLite's. The names are found through indexes,
// not by searching every earlier item for every number.
TEST_F(SQLExecute, ThousandsOfRepeatedColumnsAreNamedInTurn) {
  std::string sql = "SELECT id, v AS id_2";
  for (int i = 2; i < 2000; ++i) sql += ", id";
  sql += " FROM t1";
  EXPECT_EQ(Rows(sql), LiteRows(sql));
  query.SetSQL({sql});
  query.Open();
  const TKSTFieldDefs& shown = query.Cursor()->VisibleFieldDefs;
  ASSERT_EQ(shown.GetCount(), 2000);
  std::vector<std::string> names;
  for (int32_t i : {0, 1, 2, 3, 4, 1999}) names.push_back(shown.GetFieldDef(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"id", "id_2", "id_1", "id_3", "id_4", "id_1999"}));
  query.Close();
}

// Columns left out of an INSERT take their declared defaults, as in SQLite;
// an explicit NULL stays NULL.
TEST_F(SQLExecute, LeftOutColumnsTakeTheirDefaultsAsInSqlite) {
  Both("CREATE TABLE d (id INTEGER, s VARCHAR(10) DEFAULT 'x', n INTEGER DEFAULT 5, f FLOAT DEFAULT 2.5, "
       "e INTEGER DEFAULT NULL)");
  for (const char* sql : {"INSERT INTO d (id) VALUES (1)", "INSERT INTO d (id, s, n) VALUES (2, NULL, NULL)",
                          "INSERT INTO d (f, id, e) VALUES (-1, 3, 4)", "INSERT INTO d VALUES (4, 'y', 6, 0.5, 7)",
                          "INSERT INTO d (id, s) SELECT id + 10, s FROM t1 WHERE id < 3"}) {
    SCOPED_TRACE(sql);
    Both(sql);
  }
  EXPECT_EQ(Rows("SELECT * FROM d"), LiteRows("SELECT * FROM d"));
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

// INSERT ... SELECT takes one SELECT block, as the README says: a set
// operation after it is refused (20260) before any row goes in; a derived
// table over the set operation inserts its rows.
TEST_F(SQLExecute, InsertSelectTakesOneBlockAndADerivedTableOverASetOperation) {
  for (const char* sql : {"INSERT INTO t2 (id2, k) SELECT id + 100, k FROM t1 UNION SELECT id2 + 200, k FROM t2",
                          "INSERT INTO t2 (id2, k) (SELECT id + 100, k FROM t1) UNION ALL SELECT id2, k FROM t2"}) {
    SCOPED_TRACE(sql);
    const std::string message = MessageOf([&] { Exec(sql); }, kErrEndOfCommandExpected.code);
    EXPECT_NE(message.find("End of SQL command expected, but 'UNION' found"), std::string::npos) << message;
    EXPECT_EQ(Rows("SELECT id2 FROM t2").size(), 5u);
  }
  const std::string sql =
      "INSERT INTO t2 (id2, k) SELECT d.i, d.k FROM (SELECT id + 100 AS i, k FROM t1 UNION SELECT id2 + 200, k FROM "
      "t2) d";
  EXPECT_EQ(Exec(sql), 11);
  Lite(sql);
  EXPECT_EQ(Rows("SELECT id2, k, w, s FROM t2"), LiteRows("SELECT id2, k, w, s FROM t2"));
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
  else if (dynamic_cast<TKSTAODerivedTable*>(op)) name = op->Filter ? "Derived[filter]" : "Derived";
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
      // A condition over a derived table goes down to the table whose column
      // it reads, under that column's own name; over a set operation, TOP or
      // a computed column it stays with the derived table.
      {"SELECT x.b FROM (SELECT t1.id AS b, t1.k AS id FROM t1) x WHERE x.b > 1", false, "Derived(Table[filter])"},
      {"SELECT x.w FROM (SELECT t1.id, t2.w FROM t1 JOIN t2 ON t1.k = t2.k) x WHERE x.w > 1", false,
       "Derived(InnerJoin[keys](Table, Table[filter]))"},
      {"SELECT y.c FROM (SELECT x.b AS c FROM (SELECT id AS b FROM t1) x) y WHERE y.c = 2", false,
       "Derived(Derived(Table[filter]))"},
      {"SELECT k FROM (SELECT k FROM t1 UNION ALL SELECT k FROM t2) u WHERE k = 1", false,
       "Derived[filter](Union(Table, Table))"},
      {"SELECT a FROM (SELECT TOP 2 id AS a FROM t1 ORDER BY id DESC) d WHERE a < 5", false,
       "Derived[filter](Top(Table))"},
      {"SELECT z FROM (SELECT v + 1 AS z, id FROM t1) d WHERE z > 2 AND d.id > 1", false,
       "Derived[filter](Expr(Table[filter]))"},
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


TEST_F(SQLExecute, UpdateFromARowSubqueryTakesItsOneRow) {
  const char* sql = "UPDATE t1 SET (k, s) = (SELECT w, s FROM t2 WHERE id2 = 13) WHERE id < 3";
  EXPECT_EQ(Exec(sql), 2);
  Lite(sql);
  EXPECT_EQ(Rows("SELECT * FROM t1"), LiteRows("SELECT * FROM t1"));
  // Correlated: every row takes the values of its own partner.
  const char* correlated = "UPDATE t1 SET (v, s) = (SELECT w, s FROM t2 WHERE t2.id2 = t1.id + 9) WHERE id BETWEEN 2 AND 5";
  EXPECT_EQ(Exec(correlated), 4);
  Lite(correlated);
  EXPECT_EQ(Rows("SELECT * FROM t1"), LiteRows("SELECT * FROM t1"));
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, UpdateFromARowSubqueryRefusesAnyOtherShapeAndWritesNothing) {
  platform::FakeClock clock;  // a failing UPDATE is tried fifteen times
  const struct {
    const char* sql;
    int code;
  } cases[] = {
      {"UPDATE t1 SET (k, v) = (SELECT k, w FROM t2 WHERE id2 > 10)", 20247},
      {"UPDATE t1 SET (k, v) = (SELECT k, w FROM t2 WHERE id2 = 99)", 20249},
      {"UPDATE t1 SET (k, v) = (SELECT t2.k FROM t2 WHERE id2 = 10)", 20259},
      {"UPDATE t1 SET (k) = (SELECT k, w FROM t2 WHERE id2 = 10)", 20259},
      {"UPDATE t1 SET (k, v) = (SELECT * FROM t2 WHERE id2 = 10)", 20259},
      // A correlated subquery that fails only at the fourth row.
      {"UPDATE t1 SET (v, s) = (SELECT w, s FROM t2 WHERE t2.k = t1.k)", 20247},
  };
  const SqlRows before = Rows("SELECT * FROM t1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(CodeOf([&] { Exec(c.sql); }), c.code);
    EXPECT_EQ(Rows("SELECT * FROM t1"), before);
  }
  EXPECT_EQ(MessageOf([&] { Exec(cases[2].sql); }, 20259).rfind(
                "Number of field names does not equal the number of field values: 2 <> 1", 0),
            0u);
  EXPECT_EQ(TempTables(), 0);
}

// A query component's parameter that was never given a value (or a type):
// every statement that uses it stops with 30356 and writes nothing.
TEST_F(SQLExecute, AParameterWithoutValueIsRefusedWhereverItIsUsed) {
  platform::FakeClock clock;  // a failing UPDATE is tried fifteen times
  const SqlRows before = Rows("SELECT * FROM t1");
  const struct {
    std::vector<std::string> sql;
    const char* message;
  } cases[] = {
      {{"INSERT INTO t1 (id, k, v, s) VALUES (:id, 1, 2, :s)"}, "FieldName='s', Type='STRING'"},
      {{"INSERT INTO t1 VALUES (:id, 1, :v, 'x')"}, "FieldName='v', Type='INTEGER'"},
      {{"UPDATE t1 SET v = :v WHERE id = 1"}, "FieldName='v', Type='INTEGER'"},
      {{"UPDATE t1 SET s = 'y', v = :v"}, "FieldName='v', Type='INTEGER'"},
      {{"DELETE FROM t1 WHERE v = :v"}, "FieldName='v'"},
      {{"UPDATE t1 SET v = 1 WHERE s = :s"}, "FieldName='s'"},
      {{"SELECT id FROM t1 WHERE v > :v"}, "FieldName='v'"},
      {{"SELECT id, :v FROM t1"}, "FieldName='v'"},
      // Where a parameter stands for a count or a name, not a value.
      {{"SELECT TOP :n id FROM t1 ORDER BY id"}, "FieldName='n'"},
      {{"SELECT TOP 2, :n id FROM t1 ORDER BY id"}, "FieldName='n'"},
      {{"SELECT id FROM :tab"}, "FieldName='tab'"},
      {{"SELECT x.id FROM t1 :x"}, "FieldName='x'"},
      {{"INSERT INTO :tab (id, k, v, s) VALUES (:id, 1, 2, 'z')"}, "FieldName='tab'"},
      {{"UPDATE :tab SET v = 1"}, "FieldName='tab'"},
      {{"DELETE FROM :tab"}, "FieldName='tab'"},
      {{"SELECT id FROM t1 WHERE s LIKE 'a%' ESCAPE :e"}, "FieldName='e'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.front());
    query.SetSQL(c.sql);
    if (query.Params().FindParam("id") != nullptr) query.ParamByName("id").SetAsInteger(50);
    const std::string message = MessageOf(
        [&] {
          if (c.sql.front().rfind("SELECT", 0) == 0) {
            query.Open();
          } else {
            query.ExecSQL();
          }
        },
        kErrParameterValueUndefined.code);
    EXPECT_NE(message.find(std::string("Parameter Value undefined (") + c.message), std::string::npos) << message;
    query.Close();
    EXPECT_EQ(Rows("SELECT * FROM t1"), before);
  }
  // A condition that holds one stops its statement before any row is read.
  Create("empty", {"a"}, {fkInteger});
  for (const char* sql : {"SELECT a FROM empty WHERE a = :p", "DELETE FROM empty WHERE a > :p",
                          "UPDATE empty SET a = 1 WHERE a < :p"}) {
    SCOPED_TRACE(sql);
    query.SetSQL({sql});
    EXPECT_EQ(CodeOf([&] { std::string(sql).rfind("SELECT", 0) == 0 ? query.Open() : query.ExecSQL(); }),
              kErrParameterValueUndefined.code);
    query.Close();
  }
  // A parameter the processor's list lacks altogether never gets that far:
  // the text's reader refuses it.
  {
    TKSTLocalSQLProcessor processor(&query);
    processor.SetSQLText("SELECT id FROM t1 WHERE v = :absent");
    EXPECT_EQ(CodeOf([&] { processor.Run(); }), 30358);
  }
  // A parameter set to null is a null.
  query.SetSQL({"INSERT INTO t1 (id, k, v, s) VALUES (:id, 1, :v, :s)"});
  query.ParamByName("id").SetAsInteger(60);
  query.ParamByName("v").Clear();
  query.ParamByName("v").SetDataType(platform::ftInteger);
  query.ParamByName("s").SetDataType(platform::ftString);
  query.ExecSQL();
  EXPECT_EQ(Rows("SELECT id, v, s FROM t1 WHERE id = 60"), (SqlRows{"60|NULL|NULL"}));
  EXPECT_EQ(TempTables(), 0);
}

// SELECT ... INTO: a table of the rows, in the query's database, in MEMORY,
// or written directly by the last operator (IMMEDIATE).
TEST_F(SQLExecute, SelectIntoImmediateAndIntoMemoryWriteTheRows) {
  const struct {
    const char* engine;
    const char* read;  // the INTO table read back
    const char* lite;
  } cases[] = {
      {"SELECT id, v + 1 AS c INTO IMMEDIATE n1 FROM t1 WHERE v > 1", "SELECT * FROM n1",
       "SELECT id, v + 1 AS c FROM t1 WHERE v > 1"},
      {"SELECT k, COUNT(*) AS n INTO IMMEDIATE n2 FROM t1 GROUP BY k", "SELECT * FROM n2",
       "SELECT k, COUNT(*) AS n FROM t1 GROUP BY k"},
      {"SELECT * INTO IMMEDIATE n3 FROM t1 WHERE k = 1", "SELECT * FROM n3", "SELECT * FROM t1 WHERE k = 1"},
      {"SELECT id, s INTO MEMORY n4 FROM t1 WHERE s IS NOT NULL", "SELECT * FROM MEMORY n4",
       "SELECT id, s FROM t1 WHERE s IS NOT NULL"},
      {"SELECT id, v * 2 AS d INTO MEMORY IMMEDIATE n5 FROM t1", "SELECT * FROM MEMORY n5",
       "SELECT id, v * 2 AS d FROM t1"},
      {"SELECT a.id, b.id2 INTO MEMORY IMMEDIATE n6 FROM t1 a JOIN t2 b ON a.k = b.k", "SELECT * FROM MEMORY n6",
       "SELECT a.id, b.id2 FROM t1 a JOIN t2 b ON a.k = b.k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    try {
      Exec(c.engine);
      EXPECT_EQ(Rows(c.read), LiteRows(c.lite));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(TempTables(), 0);
  }
  // The memory tables are not in the file, the others are.
  std::vector<std::string> names;
  db->GetTableNames(names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2", "n3", "t1", "t2"}));
}

TEST_F(SQLExecute, AScalarSubqueryMayStartAValueExpression) {
  const char* sql = "SELECT id, (SELECT MAX(w) FROM t2) + 3 AS m, (SELECT MIN(id2) FROM t2) * v FROM t1";
  EXPECT_EQ(Rows(sql), LiteRows(sql));
  const char* update = "UPDATE t1 SET v = (SELECT MAX(w) FROM t2 WHERE t2.k = t1.k) - 1 WHERE id < 4";
  EXPECT_EQ(Exec(update), 3);
  Lite(update);
  EXPECT_EQ(Rows("SELECT * FROM t1"), LiteRows("SELECT * FROM t1"));
  // In a condition the subquery is the comparison's whole operand: what
  // follows it ends the condition.
  EXPECT_EQ(CodeOf([&] { Rows("SELECT id FROM t1 WHERE (SELECT MAX(w) FROM t2) + 3 > v"); }), 20260);
  EXPECT_EQ(TempTables(), 0);
}

// Every statement gives its temporary tables back to TEMP, also when it
// fails half-way.
TEST_F(SQLExecute, NoTemporaryTableOutlivesItsStatement) {
  platform::FakeClock clock;
  const struct {
    const char* sql;
    bool fails;
  } cases[] = {
      {"SELECT id FROM t1 WHERE v = (SELECT w FROM t2)", true},
      {"SELECT id, v / (k - k) FROM t1 ORDER BY 2", true},
      {"INSERT INTO t1 (id, k, v, s) SELECT id2, k, w, s FROM t2 WHERE w > 4", false},
      {"INSERT INTO t1 (id, k, v) SELECT id2, k, w / (w - w) FROM t2", true},
      {"UPDATE t1 SET v = (SELECT MAX(w) FROM t2 WHERE t2.k = t1.k)", false},
      {"UPDATE t1 SET v = (SELECT w / (w - w) FROM t2 WHERE t2.k = t1.k)", true},
      {"SELECT k FROM t1 UNION SELECT k FROM t2 ORDER BY 1", false},
      {"SELECT k FROM t1 INTERSECT SELECT k FROM t2 UNION ALL SELECT w FROM t2", false},
      {"SELECT id, v * 2 AS d FROM t1 ORDER BY d DESC", false},
      {"SELECT k, SUM(v) AS total FROM t1 GROUP BY k ORDER BY total", false},
      {"DELETE FROM t1 WHERE id IN (SELECT id2 - 10 FROM t2 WHERE w = 5)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    bool failed = false;
    try {
      if (std::string(c.sql).rfind("SELECT", 0) == 0) {
        Rows(c.sql);
      } else {
        Exec(c.sql);
      }
    } catch (const std::exception&) {
      failed = true;
    }
    query.Close();
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(TempTables(), 0);
  }
}

}  // namespace
}  // namespace kst::test
