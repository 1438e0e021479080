// Qualified names inside a subquery of a statement that scans its table
// through a cursor (every SELECT's table filter, a live SELECT, and the
// rows UPDATE and DELETE change), on this engine and on SQLite 3.
//
// Such a subquery may read the scanned row, but a qualified name reaches it
// only when the qualifier names that table (its name or its alias): a name
// of the subquery's own tables that one input of a join lacks must wait for
// the input that has it, not read the outer row's column of the same name.
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

class SQLOuterNames : public SQLFixture {
 protected:
  void SetUp() override {
    Create("p", {"id", "i"}, {fkInteger, fkInteger});
    Create("u", {"id", "v"}, {fkInteger, fkInteger});
  }

  void Fill() {
    for (const char* table : {"p", "u"}) Both(std::string("DELETE FROM ") + table);
    for (const char* row : {"(1, 10)", "(2, 20)", "(3, 30)"}) Both(std::string("INSERT INTO p VALUES ") + row);
    for (const char* row : {"(1, 100)", "(2, 200)", "(3, 300)", "(4, 400)"})
      Both(std::string("INSERT INTO u VALUES ") + row);
  }
};

TEST_F(SQLOuterNames, QueriesReadTheSubquerysOwnTablesLiveOrNot) {
  Fill();
  const std::vector<std::string> queries = {
      // y.id names the subquery's y: the join gives x's every row.
      "SELECT id FROM u WHERE id IN (SELECT x.id FROM p x, p y WHERE y.id = 2)",
      "SELECT id, v FROM u WHERE id IN (SELECT x.id FROM p x, p y WHERE y.id = x.id AND y.i > 15)",
      "SELECT id FROM u WHERE EXISTS (SELECT 1 FROM p x, p y WHERE y.id = 4)",
      "SELECT id FROM u WHERE id IN (SELECT x.id FROM p x JOIN p y ON x.id = y.id WHERE y.id = 3)",
      // Names that do reach the scanned row: the table's name, its alias,
      // and an unqualified name no inner table has.
      "SELECT id FROM u WHERE EXISTS (SELECT 1 FROM p x, p y WHERE y.id = u.id AND x.id = 1)",
      "SELECT id FROM u o WHERE EXISTS (SELECT 1 FROM p x, p y WHERE y.id = o.id AND x.id = 1)",
      "SELECT id FROM u WHERE EXISTS (SELECT 1 FROM p WHERE p.i = v / 10)",
  };
  for (const bool live : {false, true}) {
    query.RequestLive = live;
    for (const std::string& sql : queries) {
      SCOPED_TRACE(sql + (live ? " (live)" : ""));
      try {
        EXPECT_EQ(Rows(sql), LiteRows(sql));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
  query.RequestLive = false;
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLOuterNames, ChangesMeetTheRowsTheSubqueryNames) {
  struct Change {
    std::string sql;
    std::string lite;  // empty: the same text
  };
  const std::vector<Change> changes = {
      {"UPDATE u SET v = v + 1 WHERE id IN (SELECT x.id FROM p x, p y WHERE y.id = 2)"},
      {"DELETE FROM u WHERE id IN (SELECT x.id FROM p x, p y WHERE y.id = 2)"},
      {"UPDATE u SET v = v + 1 WHERE id IN (SELECT x.id FROM p x, p y WHERE y.id = x.id AND y.i < 25)"},
      {"DELETE FROM u WHERE NOT EXISTS (SELECT 1 FROM p x, p y WHERE y.id = 3 AND x.id = 1)"},
      // Correlated: the scanned row named by its table or its alias.
      {"UPDATE u SET v = 1 WHERE EXISTS (SELECT 1 FROM p WHERE p.id = u.id)"},
      {"UPDATE u o SET v = 1 WHERE EXISTS (SELECT 1 FROM p WHERE p.id = o.id)",
       "UPDATE u AS o SET v = 1 WHERE EXISTS (SELECT 1 FROM p WHERE p.id = o.id)"},
      {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM p x, p y WHERE y.id = u.id AND x.id = y.id)"},
      {"DELETE FROM u o WHERE EXISTS (SELECT 1 FROM p x, p y WHERE y.id = o.id AND x.id = 1)",
       "DELETE FROM u AS o WHERE EXISTS (SELECT 1 FROM p x, p y WHERE y.id = o.id AND x.id = 1)"},
      {"UPDATE u SET v = 1 WHERE EXISTS (SELECT 1 FROM p WHERE p.i = v / 10)"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.sql);
    Fill();
    try {
      const int64_t count = Exec(c.sql);
      Lite(c.lite.empty() ? c.sql : c.lite);
      EXPECT_EQ(count, LiteChanges());
      EXPECT_EQ(Rows("SELECT * FROM u"), LiteRows("SELECT * FROM u"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

// A table's own name inside a subquery hides the statement's alias of the
// same name, as the README says: p.id below is the inner table's column,
// which SQLite reads as the changed row of u. Another alias reaches that row.
TEST_F(SQLOuterNames, ATablesOwnNameHidesTheStatementsAliasOfThatName) {
  const struct {
    std::string engine;
    std::string lite;
  } changes[] = {
      {"UPDATE u p SET v = (SELECT MIN(x.i) FROM p x WHERE x.id = p.id)",
       "UPDATE u AS p SET v = (SELECT MIN(x.i) FROM p x WHERE x.id = x.id)"},
      {"UPDATE u AS p SET v = (SELECT MIN(x.i) FROM p x WHERE x.id = p.id)",
       "UPDATE u AS p SET v = (SELECT MIN(x.i) FROM p x WHERE x.id = x.id)"},
      {"UPDATE u AS o SET v = (SELECT MIN(x.i) FROM p x WHERE x.id = o.id)", ""},
      {"DELETE FROM u p WHERE EXISTS (SELECT 1 FROM p x WHERE x.id = p.id AND x.i > 15)",
       "DELETE FROM u AS p WHERE EXISTS (SELECT 1 FROM p x WHERE x.id = x.id AND x.i > 15)"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.engine);
    Fill();
    try {
      const int64_t count = Exec(c.engine);
      Lite(c.lite.empty() ? c.engine : c.lite);
      EXPECT_EQ(count, LiteChanges());
      EXPECT_EQ(Rows("SELECT * FROM u"), LiteRows("SELECT * FROM u"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

// A join inside the subquery whose condition reads a column through an
// expression (`t2.id = u.id + 10`): each name is the subquery's own table,
// never the scanned row's column of the same name.
TEST_F(SQLOuterNames, AJoinConditionOverAnExpressionReadsTheSubquerysTables) {
  auto fill = [&] {
    for (const char* table : {"p", "u"}) Both(std::string("DELETE FROM ") + table);
    for (const char* row : {"(11, 10)", "(12, 20)", "(3, 30)"}) Both(std::string("INSERT INTO p VALUES ") + row);
    for (const char* row : {"(1, 5)", "(2, 6)", "(4, 7)"}) Both(std::string("INSERT INTO u VALUES ") + row);
  };
  fill();
  for (const std::string sql : {
           "SELECT id FROM p WHERE id IN (SELECT t2.id FROM p t2 JOIN u ON t2.id = u.id + 10)",
           "SELECT id FROM p WHERE id IN (SELECT t2.id FROM u JOIN p t2 ON t2.id = u.id + 10)",
           "SELECT id FROM p WHERE id IN (SELECT x.id FROM (SELECT t2.id FROM p t2 JOIN u ON t2.id = u.id + 10) x)",
       }) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Rows(sql), LiteRows(sql));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  for (const std::string sql : {
           "DELETE FROM p WHERE id IN (SELECT t2.id FROM u JOIN p t2 ON t2.id = u.id + 10)",
           "UPDATE p SET i = i + 1 WHERE id IN (SELECT t2.id FROM p t2 JOIN u ON t2.id = u.id + 10)",
       }) {
    SCOPED_TRACE(sql);
    fill();
    try {
      const int64_t count = Exec(sql);
      Lite(sql);
      EXPECT_EQ(count, LiteChanges());
      EXPECT_EQ(Rows("SELECT * FROM p"), LiteRows("SELECT * FROM p"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
