// Subqueries over joins and over the table a statement changes, on this
// engine and on SQLite 3: a subquery of two FROM items whose WHERE filters
// one of them, an inner FROM item that hides an outer table of the same
// name, a correlated subquery over a derived table or under a block of three
// FROM items, and an UPDATE whose SET reads its own target.
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

class SQLSubqueryShapes : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t0", {"a", "b", "c"}, {fkInteger, fkInteger, fkInteger});
    Create("t1", {"a", "b"}, {fkInteger, fkInteger});
    Create("p", {"id", "i"}, {fkInteger, fkInteger});
    Create("u", {"id", "v"}, {fkInteger, fkInteger});
    Fill();
  }

  void Fill() {
    for (const char* table : {"t0", "t1", "p", "u"}) Both(std::string("DELETE FROM ") + table);
    for (const char* row : {"(1, NULL, NULL)", "(3, 3, 1)", "(4, 3, 2)"})
      Both(std::string("INSERT INTO t0 VALUES ") + row);
    for (const char* row : {"(1, 1)", "(2, 2)"}) Both(std::string("INSERT INTO t1 VALUES ") + row);
    for (const char* row : {"(11, 10)", "(12, 20)", "(3, 30)"}) Both(std::string("INSERT INTO p VALUES ") + row);
    for (const char* row : {"(1, 5)", "(2, 6)", "(4, 7)"}) Both(std::string("INSERT INTO u VALUES ") + row);
  }

  void ExpectSameRows(const std::vector<std::string>& queries) {
    for (const std::string& sql : queries) {
      SCOPED_TRACE(sql);
      try {
        EXPECT_EQ(Rows(sql), LiteRows(sql));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(TempTables(), 0);
  }

  // Each change on fresh rows: the count and every table after it.
  void ExpectSameChanges(const std::vector<SqlChange>& changes) {
    CompareChangesWithSqlite(changes, [this] { Fill(); }, {"t0", "t1", "p", "u"});
  }
};

// The subquery's WHERE tests the second FROM item alone: the join still
// gives every row of the first.
TEST_F(SQLSubqueryShapes, AJoinFilteredOnOneItemKeepsTheOtherItemsRows) {
  ExpectSameRows({
      "SELECT x.a FROM t0 x WHERE x.c IN (SELECT y.b FROM t1 y, t1 z WHERE z.b <> 3)",
      "SELECT x.a FROM t0 x WHERE x.c IN (SELECT y.b FROM t1 y CROSS JOIN t1 z WHERE z.b <> 3)",
      "SELECT x.a FROM t0 x WHERE EXISTS (SELECT 1 FROM t1 y, t1 z WHERE z.b <> 3 AND y.b = x.c)",
      "SELECT x.a FROM t0 x WHERE x.c = (SELECT MAX(y.b) FROM t1 y, t1 z WHERE z.b <> 3)",
      "SELECT x.a FROM t0 x WHERE x.c IS NOT NULL AND x.c NOT IN (SELECT y.b FROM t1 y, t1 z WHERE z.b = 1)",
      "SELECT x.a, (SELECT COUNT(*) FROM t1 y, t1 z WHERE z.b = 2) FROM t0 x",
      "SELECT x.a FROM t0 x WHERE x.c IN (SELECT y.b FROM t1 y, t1 z WHERE z.a = 2 AND z.b > 1)",
      "SELECT a FROM t0 WHERE c IN (SELECT y.b FROM t1 y, t1 z WHERE z.b <> 3)",
  });
}

TEST_F(SQLSubqueryShapes, ChangesThroughAJoinFilteredOnOneItem) {
  ExpectSameChanges({
      {"UPDATE t0 SET a = 9 WHERE t0.c IN (SELECT y.b FROM t1 y, t1 z WHERE z.b <> 3)"},
      {"DELETE FROM t0 WHERE t0.c IN (SELECT y.b FROM t1 y, t1 z WHERE z.b <> 3)"},
      {"UPDATE t0 SET a = 9 WHERE EXISTS (SELECT 1 FROM t1 y, t1 z WHERE z.b <> 3 AND y.b = t0.c)"},
      {"DELETE FROM t0 WHERE t0.c = (SELECT MAX(y.b) FROM t1 y, t1 z WHERE z.b <> 3)"},
      {"UPDATE t0 SET b = (SELECT MIN(y.a) FROM t1 y, t1 z WHERE z.b = 2)"},
  });
}

// A FROM item of the subquery named like a table of the enclosing query,
// without an alias, hides that table: `u.id` is the subquery's row.
TEST_F(SQLSubqueryShapes, AnInnerItemHidesTheOuterTableOfItsName) {
  ExpectSameRows({
      "SELECT v, (SELECT COUNT(*) FROM u JOIN p ON p.id = u.id + 10) FROM u",
      "SELECT v, (SELECT COUNT(*) FROM p JOIN u ON p.id = u.id + 10) FROM u",
      "SELECT v, (SELECT COUNT(*) FROM u, p WHERE p.id = u.id + 10) FROM u",
      "SELECT v, (SELECT MAX(u.v) FROM u WHERE u.id > 1) FROM u",
      "SELECT v FROM u WHERE 2 = (SELECT COUNT(*) FROM u JOIN p ON p.id = u.id + 10)",
      "SELECT v FROM u WHERE id IN (SELECT u.id FROM u JOIN p ON p.id = u.id + 10)",
      "SELECT v FROM u WHERE EXISTS (SELECT 1 FROM u, p WHERE p.id = u.id + 10 AND u.v = 7)",
      "SELECT u.v FROM u WHERE u.v > (SELECT MIN(u.v) FROM u)",
      // Named by the outer alias the outer row is still reached.
      "SELECT o.v, (SELECT COUNT(*) FROM u, p WHERE p.id = o.id + 10) FROM u o",
  });
}

// The ON of a join inside a subquery reads the enclosing query's row: an
// inner join's ON is placed as a WHERE would be, an outer join's is kept
// whole and still makes the subquery correlated.
TEST_F(SQLSubqueryShapes, AJoinConditionReadsTheEnclosingRow) {
  ExpectSameRows({
      "SELECT o.v, (SELECT COUNT(*) FROM u JOIN p ON p.id = o.id + 10) FROM u o",
      "SELECT o.v, (SELECT COUNT(*) FROM p JOIN u x ON p.id = o.id + 10) FROM u o",
      "SELECT o.v FROM u o WHERE 1 = (SELECT COUNT(*) FROM u JOIN p ON p.id = o.id + 10)",
      "SELECT o.v FROM u o WHERE EXISTS (SELECT 1 FROM u JOIN p ON p.id = o.id + 10 AND u.v = 5)",
      "SELECT o.v, (SELECT COUNT(p.id) FROM u LEFT JOIN p ON p.id = o.id + 10) FROM u o",
      "SELECT o.v, (SELECT COUNT(p.id) FROM u LEFT JOIN p ON p.id = u.id + 10 AND o.v > 5) FROM u o",
      "SELECT o.v FROM u o WHERE 2 = (SELECT COUNT(p.id) FROM u LEFT JOIN p ON p.id = u.id + 10 AND o.v > 5)",
  });
  ExpectSameChanges({
      {"DELETE FROM u o WHERE EXISTS (SELECT 1 FROM t1 JOIN p ON p.id = o.id + 10 AND t1.a = 1)",
       "DELETE FROM u AS o WHERE EXISTS (SELECT 1 FROM t1 JOIN p ON p.id = o.id + 10 AND t1.a = 1)"},
      {"UPDATE u o SET v = 0 WHERE 0 < (SELECT COUNT(p.id) FROM t1 LEFT JOIN p ON p.id = o.id + 10)",
       "UPDATE u AS o SET v = 0 WHERE 0 < (SELECT COUNT(p.id) FROM t1 LEFT JOIN p ON p.id = o.id + 10)"},
  });
}

TEST_F(SQLSubqueryShapes, ChangesWhoseSubqueryHidesTheTarget) {
  ExpectSameChanges({
      {"UPDATE u SET v = (SELECT COUNT(*) FROM u JOIN p ON p.id = u.id + 10)"},
      {"UPDATE u SET v = 0 WHERE 2 = (SELECT COUNT(*) FROM u JOIN p ON p.id = u.id + 10)"},
      {"DELETE FROM u WHERE id IN (SELECT u.id FROM u JOIN p ON p.id = u.id + 10)"},
      {"DELETE FROM u WHERE v > (SELECT MIN(u.v) FROM u)"},
  });
}

// Correlated subqueries of two FROM items read from a select item over a
// derived table, and from blocks of three FROM items.
TEST_F(SQLSubqueryShapes, CorrelatedJoinsOverDerivedTablesAndThreeItems) {
  ExpectSameRows({
      "SELECT (SELECT COUNT(*) FROM u z, u w WHERE y.a = w.id) FROM (SELECT x.a FROM t0 x) y",
      "SELECT y.a, (SELECT COUNT(*) FROM u z, u w WHERE y.a = w.id AND z.v > 5) FROM (SELECT x.a FROM t0 x) y",
      "SELECT (SELECT MAX(w.v) FROM u z JOIN u w ON z.id = w.id WHERE w.id = y.k) FROM "
      "(SELECT x.a + 0 AS k FROM t0 x) y",
      "SELECT y.a FROM (SELECT x.a FROM t0 x) y WHERE 1 = (SELECT COUNT(*) FROM u z, u w WHERE y.a = w.id)",
      "SELECT x.a, (SELECT MAX(w.b) FROM t1 w WHERE w.a = z.a) FROM t0 x CROSS JOIN t1 y LEFT JOIN t1 z ON "
      "y.a = z.a",
      "SELECT x.a, (SELECT COUNT(*) FROM p w WHERE w.id = x.a + z.a) FROM t0 x, t1 y, t1 z",
      "SELECT x.a, y.a FROM t0 x, t1 y, t1 z WHERE EXISTS (SELECT 1 FROM u w WHERE w.id = z.a AND w.v > 5)",
      "SELECT x.a FROM t0 x, t1 y, t1 z WHERE x.b = (SELECT MAX(w.a) FROM t1 w, t1 v WHERE w.a = y.a + z.a)",
      // Explicit joins keep in their stored rows only the columns used
      // above: those a select item's subquery reads are among them.
      "SELECT z.b, (SELECT MAX(w.v) FROM u w WHERE y.a <= 1) FROM t0 x JOIN t1 y ON x.b = y.b CROSS JOIN t1 z",
      "SELECT z.b, (SELECT MAX(w.v) FROM u w WHERE x.c <= 1) FROM t0 x CROSS JOIN t1 y CROSS JOIN t1 z",
      "SELECT z.b, (SELECT COUNT(*) FROM u w WHERE w.id = y.a) FROM t1 x JOIN t1 y ON x.b = y.b JOIN t1 z "
      "ON z.b = y.b",
      "SELECT z.b, (SELECT COUNT(*) FROM u w WHERE w.id = y.a) FROM t1 x LEFT JOIN t1 y ON x.a = y.b LEFT JOIN t1 z "
      "ON z.b = y.b",
  });
}

// Every row's SET is computed over the table as it was before the
// statement. SQLite reads such a subquery against the rows it already
// changed, so its side reads a copy of the target made before.
TEST_F(SQLSubqueryShapes, UpdateReadsTheTableAsItWasBefore) {
  const std::string before = "temp.before_change";
  struct Case {
    std::string sql;
    std::string lite;
  };
  const std::vector<Case> cases = {
      {"UPDATE u SET v = CASE WHEN u.id = 4 THEN (SELECT SUM(x.v) FROM u x) ELSE 0 END",
       "UPDATE u SET v = CASE WHEN u.id = 4 THEN (SELECT SUM(x.v) FROM temp.before_change x) ELSE 0 END"},
      {"UPDATE u SET v = (SELECT MAX(x.v) FROM u x) + u.v", "UPDATE u SET v = (SELECT MAX(x.v) FROM temp.before_change x) + u.v"},
      // The target under an alias: `u` inside names the subquery's table.
      {"UPDATE u o SET v = (SELECT COUNT(*) FROM u x WHERE x.v < o.v)",
       "UPDATE u AS o SET v = (SELECT COUNT(*) FROM temp.before_change x WHERE x.v < o.v)"},
      {"UPDATE u SET v = v + 10 WHERE u.v < (SELECT MAX(x.v) FROM u x)",
       "UPDATE u SET v = v + 10 WHERE u.v < (SELECT MAX(x.v) FROM temp.before_change x)"},
      {"UPDATE u SET id = id + 1, v = (SELECT SUM(x.id) FROM u x)",
       "UPDATE u SET id = id + 1, v = (SELECT SUM(x.id) FROM temp.before_change x)"},
      {"UPDATE u o SET v = v + 1 WHERE EXISTS (SELECT 1 FROM u x WHERE x.v = o.v + 1)",
       "UPDATE u AS o SET v = v + 1 WHERE EXISTS (SELECT 1 FROM temp.before_change x WHERE x.v = o.v + 1)"},
      {"UPDATE u o SET v = (SELECT MAX(x.v) FROM u x WHERE x.id < o.id)",
       "UPDATE u AS o SET v = (SELECT MAX(x.v) FROM temp.before_change x WHERE x.id < o.id)"},
      {"UPDATE u SET (id, v) = (SELECT MAX(x.id) + 1, SUM(x.v) FROM u x)",
       "UPDATE u SET (id, v) = (SELECT MAX(x.id) + 1, SUM(x.v) FROM temp.before_change x)"},
      {"UPDATE u SET v = CASE WHEN u.id = 4 THEN (CASE WHEN 6 IN (SELECT x.v FROM u x) THEN 100 ELSE 1 END) ELSE 0 END",
       "UPDATE u SET v = CASE WHEN u.id = 4 THEN (CASE WHEN 6 IN (SELECT x.v FROM temp.before_change x) THEN 100 "
       "ELSE 1 END) ELSE 0 END"},
      {"UPDATE u SET v = CASE WHEN u.id = 4 AND EXISTS (SELECT 1 FROM u x WHERE x.v = 5) THEN 100 ELSE 0 END",
       "UPDATE u SET v = CASE WHEN u.id = 4 AND EXISTS (SELECT 1 FROM temp.before_change x WHERE x.v = 5) THEN 100 "
       "ELSE 0 END"},
      // Without a subquery over the target nothing needs a copy.
      {"UPDATE u SET v = v + (SELECT MAX(p.i) FROM p)", "UPDATE u SET v = v + (SELECT MAX(p.i) FROM p)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Fill();
    try {
      Lite("DROP TABLE IF EXISTS " + before);
      Lite("CREATE TEMP TABLE before_change AS SELECT * FROM u");
      const int64_t count = Exec(c.sql);
      Lite(c.lite);
      EXPECT_EQ(count, LiteChanges());
      EXPECT_EQ(Rows("SELECT * FROM u"), LiteRows("SELECT * FROM u"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
