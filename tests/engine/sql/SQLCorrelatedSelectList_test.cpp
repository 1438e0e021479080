// A subquery's select list that names the row of a query around it, one,
// two or three levels out: as a plain column, inside an expression, beside
// or inside an aggregate over the subquery's rows, in every place a
// subquery stands (a select item, EXISTS, IN, NOT IN, a comparison, HAVING,
// UPDATE's SET and DELETE's WHERE), on this engine and on SQLite 3.
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLCorrelatedSelectList : public SQLFixture {
 protected:
  void SetUp() override {
    Create("a", {"k"}, {fkInteger});
    Create("b", {"k"}, {fkInteger});
    Create("c", {"k", "v"}, {fkInteger, fkInteger}, {"k"});
    Create("s", {"k", "t"}, {fkInteger, fkString});
    Fill();
  }

  void Fill() {
    for (const char* table : {"a", "b", "c", "s"}) Both(std::string("DELETE FROM ") + table);
    for (const char* row : {"(1)", "(2)", "(4)"}) Both(std::string("INSERT INTO a VALUES ") + row);
    for (const char* row : {"(1)", "(3)", "(4)"}) Both(std::string("INSERT INTO b VALUES ") + row);
    for (const char* row : {"(1, 10)", "(2, 20)", "(4, 40)", "(5, NULL)"})
      Both(std::string("INSERT INTO c VALUES ") + row);
    for (const char* row : {"(1, 'a')", "(2, 'bc')", "(3, 'c')"}) Both(std::string("INSERT INTO s VALUES ") + row);
  }

  struct Change {
    std::string sql;
    std::string lite;  // empty: the same text
  };
  // Each change on fresh rows: its count and every table after it.
  void ExpectSameChanges(const std::vector<Change>& changes) {
    for (const Change& c : changes) {
      SCOPED_TRACE(c.sql);
      Fill();
      try {
        const int64_t count = Exec(c.sql);
        Lite(c.lite.empty() ? c.sql : c.lite);
        EXPECT_EQ(count, LiteChanges());
        for (const char* table : {"a", "b", "c", "s"}) {
          const std::string all = std::string("SELECT * FROM ") + table;
          EXPECT_EQ(Rows(all), LiteRows(all)) << table;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(TempTables(), 0);
  }
};

TEST_F(SQLCorrelatedSelectList, ASelectItemsSubqueryShowsTheOuterRow) {
  CompareWithSqlite({
      {"SELECT (SELECT o.k + x.k FROM b x WHERE x.k = o.k) FROM a o"},
      // The outer column alone, and beside the subquery's own.
      {"SELECT o.k, (SELECT o.k FROM b x WHERE x.k = o.k) FROM a o"},
      {"SELECT o.k, (SELECT o.k - x.k FROM b x WHERE x.k = 1) FROM a o"},
      {"SELECT o.k, (SELECT o.k * 10 FROM b x WHERE x.k > 3) FROM a o"},
      {"SELECT o.k, (SELECT COALESCE(p.v, 0) + x.k FROM b x WHERE x.k = 1) FROM a o, c p WHERE o.k = p.k"},
      {"SELECT o.k, p.v, (SELECT p.v + x.k FROM b x WHERE x.k = o.k) FROM a o JOIN c p ON o.k = p.k"},
      {"SELECT p.k, (SELECT CASE WHEN p.v IS NULL THEN x.k ELSE p.v END FROM b x WHERE x.k = 1) FROM c p"},
      {"SELECT d.m, (SELECT d.m + x.k FROM b x WHERE x.k = 1) FROM (SELECT o.k AS m FROM a o) d"},
      {"SELECT o.k, (SELECT p.v + x.k FROM b x WHERE x.k = 1) FROM a o LEFT JOIN c p ON o.k = p.k AND p.v > 10"},
      // The subquery over a join, a set operation or a derived table that
      // shows the outer column under its own name.
      {"SELECT o.k, (SELECT o.k + x.k FROM b x, c y WHERE x.k = y.k AND y.k = o.k) FROM a o"},
      {"SELECT o.k, (SELECT o.k + x.k FROM b x LEFT JOIN c y ON x.k = y.k WHERE x.k = o.k) FROM a o"},
      {"SELECT o.k, (SELECT o.k FROM b x WHERE x.k = 1 INTERSECT SELECT y.k FROM c y) FROM a o"},
      {"SELECT o.k, (SELECT COUNT(*) FROM (SELECT o.k AS m FROM b x UNION SELECT y.k FROM c y) d) FROM a o"},
      {"SELECT o.k, (SELECT MAX(d.k + d.m) FROM (SELECT o.k, x.k AS m FROM b x) d) FROM a o"},
      {"SELECT o.k, (SELECT o.k + x.k FROM b x WHERE x.k = o.k) + 1 FROM a o"},
      {"SELECT TOP 2 o.k, (SELECT o.k + x.k FROM b x WHERE x.k = 1) FROM a o ORDER BY 1",
       "SELECT o.k, (SELECT o.k + x.k FROM b x WHERE x.k = 1) FROM a o ORDER BY 1 LIMIT 2", true},
      {"SELECT DISTINCT (SELECT o.k - o.k + x.k FROM b x WHERE x.k = 1) FROM a o"},
      // Aggregates over the subquery's rows, the outer column a constant of
      // each outer row beside or inside them.
      {"SELECT o.k, (SELECT MAX(x.k) + o.k FROM b x) FROM a o"},
      {"SELECT o.k, (SELECT COUNT(*) + o.k FROM b x WHERE x.k < o.k) FROM a o"},
      {"SELECT o.k, (SELECT SUM(x.k * o.k) FROM b x) FROM a o"},
      {"SELECT o.k, (SELECT o.k FROM b x GROUP BY x.k HAVING x.k = o.k) FROM a o"},
      {"SELECT o.k, (SELECT MIN(x.k) - o.k FROM b x WHERE x.k > o.k) FROM a o"},
      // The outer query grouped: the subquery reads the group's value.
      {"SELECT o.k, (SELECT o.k + COUNT(*) FROM b x WHERE x.k <= o.k) FROM a o GROUP BY o.k"},
      {"SELECT o.k, COUNT(*), (SELECT o.k * MAX(x.k) FROM b x) FROM a o GROUP BY o.k"},
      // Texts keep their kind through the subquery.
      {"SELECT o.k, (SELECT o.t || x.t FROM s x WHERE x.k = o.k + 1) FROM s o"},
      {"SELECT o.k, (SELECT UPPER(o.t) FROM s x WHERE x.k = 1) FROM s o"},
      {"SELECT o.k FROM s o WHERE (SELECT o.t FROM b x WHERE x.k = 1) = 'bc'"},
  });
}

TEST_F(SQLCorrelatedSelectList, AConditionsSubqueryShowsTheOuterRow) {
  CompareWithSqlite({
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT o.k FROM b x)"},
      {"SELECT o.k FROM a o WHERE NOT EXISTS (SELECT o.k FROM b x WHERE x.k = o.k)"},
      {"SELECT o.k FROM a o WHERE 4 IN (SELECT o.k * x.k FROM b x)"},
      {"SELECT o.k FROM a o WHERE 3 NOT IN (SELECT o.k + x.k FROM b x)"},
      {"SELECT o.k FROM a o WHERE o.k IN (SELECT o.k FROM b x WHERE x.k = 3)"},
      {"SELECT o.k FROM a o WHERE o.k IN (SELECT o.k FROM b x WHERE x.k = 9 UNION SELECT y.k FROM c y WHERE y.k = 2)"},
      {"SELECT o.k FROM a o WHERE o.k < (SELECT o.k + MIN(x.k) FROM b x WHERE x.k > o.k)"},
      {"SELECT o.k FROM a o WHERE 5 = (SELECT o.k + x.k FROM b x WHERE x.k = 4)"},
      {"SELECT o.k, p.v FROM a o, c p WHERE o.k = p.k AND 40 < (SELECT p.v + x.k FROM b x WHERE x.k = 3)"},
      {"SELECT o.k FROM a o GROUP BY o.k HAVING (SELECT o.k * MAX(x.k) FROM b x WHERE x.k < o.k) > 3"},
      {"SELECT o.k, COUNT(*) FROM a o GROUP BY o.k HAVING 1 IN (SELECT x.k - o.k + 1 FROM b x)"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT d.k FROM (SELECT o.k FROM b x) d WHERE d.k = 2)"},
      // The subquery's HAVING aggregates its rows with the outer column.
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT x.k FROM b x GROUP BY x.k HAVING MAX(x.k + o.k) > 5)"},
  });
}

// A live result is the table read through its cursor, whose scan condition
// runs the subquery for each record it tests.
TEST_F(SQLCorrelatedSelectList, ALiveResultsConditionShowsTheScannedRow) {
  query.RequestLive = true;
  CompareWithSqlite({
      {"SELECT * FROM a WHERE 4 IN (SELECT a.k * x.k FROM b x)"},
      {"SELECT * FROM c o WHERE o.v + 1 = (SELECT o.v + MIN(x.k) FROM b x)"},
  });
  query.RequestLive = false;
}

TEST_F(SQLCorrelatedSelectList, ASubqueryTwoOrThreeLevelsInShowsEveryLevel) {
  CompareWithSqlite({
      {"SELECT o.k, (SELECT (SELECT o.k + x.k + y.k FROM b y WHERE y.k = x.k) FROM b x WHERE x.k = o.k) FROM a o"},
      {"SELECT o.k, (SELECT (SELECT o.k * 100 FROM b y WHERE y.k = 1) FROM b x WHERE x.k = 1) FROM a o"},
      {"SELECT o.k, (SELECT (SELECT (SELECT o.k * 100 + x.k * 10 + y.k FROM c z WHERE z.k = y.k) FROM b y WHERE "
       "y.k = x.k) FROM b x WHERE x.k = o.k) FROM a o"},
      {"SELECT o.k, (SELECT x.k + (SELECT MAX(y.k) + o.k FROM b y WHERE y.k <= x.k) FROM b x WHERE x.k = 3) FROM a o"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE x.k IN (SELECT o.k FROM c y))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT x.k FROM b x WHERE 5 IN (SELECT o.k + x.k FROM c y WHERE y.k = "
       "x.k))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE 12 IN (SELECT "
       "o.k * x.k * y.k FROM c z)))"},
      {"SELECT o.k, (SELECT COUNT(*) FROM b x WHERE x.k IN (SELECT o.k + y.k - 1 FROM c y)) FROM a o"},
      {"SELECT o.k FROM a o GROUP BY o.k HAVING EXISTS (SELECT 1 FROM b x WHERE 2 IN (SELECT o.k * y.k FROM b y "
       "WHERE y.k = x.k))"},
  });
}

TEST_F(SQLCorrelatedSelectList, UpdateAndDeleteShowTheChangedRow) {
  ExpectSameChanges({
      {"UPDATE c SET v = (SELECT c.v + x.k FROM b x WHERE x.k = c.k)"},
      {"UPDATE c SET v = (SELECT c.k FROM b x WHERE x.k = 3)"},
      {"UPDATE c o SET v = (SELECT o.v + MAX(x.k) FROM b x)", "UPDATE c AS o SET v = (SELECT o.v + MAX(x.k) FROM b x)"},
      {"UPDATE c SET v = (SELECT (SELECT c.v + x.k + y.k FROM b y WHERE y.k = x.k) FROM b x WHERE x.k = c.k)"},
      {"UPDATE s o SET t = (SELECT o.t || x.t FROM s x WHERE x.k = 1) WHERE o.k > 1",
       "UPDATE s AS o SET t = (SELECT o.t || x.t FROM s x WHERE x.k = 1) WHERE o.k > 1"},
      {"UPDATE c SET v = 0 WHERE 4 IN (SELECT c.k * x.k FROM b x)"},
      {"DELETE FROM a WHERE 4 IN (SELECT a.k * x.k FROM b x)"},
      {"DELETE FROM c WHERE c.v = (SELECT c.k * 10 + MIN(x.k) - 1 FROM b x)"},
      {"DELETE FROM c WHERE EXISTS (SELECT c.v FROM b x WHERE x.k = c.k)"},
      {"DELETE FROM a WHERE EXISTS (SELECT 1 FROM b x WHERE 8 IN (SELECT a.k * y.k FROM c y WHERE y.k = x.k))"},
  });
}

// A name that neither the subquery's FROM items nor any query around it
// holds is refused as before: a plain column as a reference to no table of
// the block, a name inside an expression as not found, and a subquery of a
// condition as a condition that cannot be placed (it would name a row).
// An aggregate whose argument names only the outer row is refused (30940).
TEST_F(SQLCorrelatedSelectList, ANameNoLevelHoldsIsRefused) {
  const struct {
    const char* sql;
    int code;
  } cases[] = {
      {"SELECT (SELECT q.k FROM b x) FROM a o", 30327},
      {"SELECT (SELECT o.nothere FROM b x) FROM a o", 30327},
      {"SELECT (SELECT nothere FROM b x) FROM a o", 10305},
      {"SELECT o.k, (SELECT (SELECT q.k FROM b y) FROM b x) FROM a o", 30327},
      {"SELECT (SELECT q.k + x.k FROM b x) FROM a o", 30197},
      {"SELECT (SELECT MAX(x.k) + q.k FROM b x) FROM a o", 30197},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT q.k FROM b x)", 30144},
      {"SELECT o.k FROM a o WHERE 1 IN (SELECT q.k + 1 FROM b x)", 30144},
      // An aggregate over nothing but the outer row would aggregate the
      // outer query's rows in standard SQL: refused, not computed per row.
      {"SELECT (SELECT MAX(o.k) FROM b x) FROM a o", 30940},
      {"SELECT (SELECT COUNT(o.k) + 1 FROM b x) FROM a o", 30940},
      {"SELECT o.k, (SELECT SUM(o.k + 1) FROM b x WHERE x.k = o.k) FROM a o", 30940},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT x.k FROM b x GROUP BY x.k HAVING MIN(o.k) > 1)", 30940},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf([&] { Rows(c.sql); }), c.code) << c.sql;
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
