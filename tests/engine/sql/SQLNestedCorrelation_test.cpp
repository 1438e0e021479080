// Subqueries nested in correlated subqueries that name the row of a query
// two or three levels out, in every place a subquery stands (WHERE through
// EXISTS, IN and a comparison, a select item, HAVING, UPDATE and DELETE),
// on this engine and on SQLite 3.
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLNestedCorrelation : public SQLFixture {
 protected:
  void SetUp() override {
    Create("a", {"k"}, {fkInteger});
    Create("b", {"k"}, {fkInteger});
    Create("c", {"k", "v"}, {fkInteger, fkInteger}, {"k"});
    Fill();
  }

  void Fill() {
    for (const char* table : {"a", "b", "c"}) Both(std::string("DELETE FROM ") + table);
    for (const char* row : {"(1)", "(2)", "(4)"}) Both(std::string("INSERT INTO a VALUES ") + row);
    for (const char* row : {"(1)", "(3)", "(4)"}) Both(std::string("INSERT INTO b VALUES ") + row);
    for (const char* row : {"(1, 10)", "(2, 20)", "(4, 40)", "(5, NULL)"})
      Both(std::string("INSERT INTO c VALUES ") + row);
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
        for (const char* table : {"a", "b", "c"}) {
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

// The shapes first, then the same reach through other predicates,
// over joins, grouping, derived tables and set operations at the middle
// level, and three levels deep.
TEST_F(SQLNestedCorrelation, ASubqueryTwoOrThreeLevelsInReadsTheOutermostRow) {
  CompareWithSqlite({
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = o.k))"},
      {"SELECT o.k FROM a o WHERE o.k IN (SELECT x.k FROM b x WHERE x.k IN (SELECT y.k FROM b y WHERE y.k = o.k))"},
      {"SELECT o.k FROM a o WHERE o.k = (SELECT MAX(x.k) FROM b x WHERE x.k = (SELECT MIN(y.k) FROM b y WHERE y.k = "
       "o.k))"},
      {"SELECT o.k FROM a o WHERE 1 = (SELECT COUNT(*) FROM b x WHERE x.k > (SELECT COUNT(*) FROM b y WHERE y.k < "
       "o.k))"},
      {"SELECT o.k FROM a o WHERE NOT EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM c y WHERE y.k = o.k AND "
       "y.k = x.k))"},
      {"SELECT o.k FROM a o WHERE o.k NOT IN (SELECT x.k FROM b x WHERE EXISTS (SELECT 1 FROM c y WHERE y.k = o.k))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE x.k = o.k AND EXISTS (SELECT 1 FROM c y WHERE "
       "y.k = o.k AND y.v > x.k))"},
      // Every level read from the innermost.
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE EXISTS (SELECT 1 "
       "FROM c z WHERE z.k = o.k AND z.k = x.k AND z.k = y.k)))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE EXISTS (SELECT 1 "
       "FROM c z WHERE z.k = o.k)))"},
      // The outer level a join, the middle one a join or a derived table, a
      // grouping or a set operation.
      {"SELECT o.k FROM a o, c p WHERE o.k = p.k AND EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y "
       "WHERE y.k = o.k AND p.v > 5))"},
      {"SELECT o.k FROM a o JOIN c p ON o.k = p.k WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y "
       "WHERE y.k = p.k))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x JOIN c w ON x.k = w.k WHERE EXISTS (SELECT 1 FROM b y "
       "WHERE y.k = o.k AND y.k = w.k))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM (SELECT x.k AS m FROM b x) d WHERE EXISTS (SELECT 1 FROM b "
       "y WHERE y.k = o.k AND y.k = d.m))"},
      {"SELECT d.m FROM (SELECT o.k AS m FROM a o) d WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b "
       "y WHERE y.k = d.m))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x GROUP BY x.k HAVING EXISTS (SELECT 1 FROM b y WHERE "
       "y.k = o.k))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT x.k FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = o.k) "
       "UNION SELECT w.k FROM c w WHERE w.k = 99)"},
      // The innermost level's ON or HAVING names the outermost row.
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y JOIN c z ON y.k = z.k "
       "AND z.k = o.k))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE x.k IN (SELECT y.k FROM b y LEFT JOIN c z ON y.k "
       "= z.k AND z.k = o.k WHERE z.v IS NOT NULL))"},
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y GROUP BY y.k HAVING "
       "y.k = o.k))"},
      // The middle level's select item.
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT (SELECT COUNT(*) FROM b y WHERE y.k = o.k) FROM b x)"},
      // A name the middle level holds is the middle level's, even where
      // the outer one has it too.
      {"SELECT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b o WHERE EXISTS (SELECT 1 FROM c y WHERE y.k = o.k))"},
      {"SELECT k FROM a WHERE EXISTS (SELECT 1 FROM c x WHERE EXISTS (SELECT 1 FROM c y WHERE y.v = x.v AND y.k = "
       "a.k))"},
      {"SELECT DISTINCT o.k FROM a o WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = "
       "o.k)) ORDER BY 1",
       "", true},
  });
}

// A live result is a table read through its cursor, whose scan condition
// runs the subqueries for each record it tests.
TEST_F(SQLNestedCorrelation, ALiveResultsConditionReadsTheScannedRowThroughTwoLevels) {
  query.RequestLive = true;
  CompareWithSqlite({
      {"SELECT k FROM a WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = a.k))"},
      {"SELECT * FROM a o WHERE o.k IN (SELECT x.k FROM b x WHERE x.k IN (SELECT y.k FROM c y WHERE y.k = o.k))"},
      {"SELECT * FROM c o WHERE NOT EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM a y WHERE y.k = o.k AND "
       "y.k < x.k))"},
  });
  query.RequestLive = false;
}

TEST_F(SQLNestedCorrelation, ASelectItemAndHavingReadTheOutermostRowThroughTwoLevels) {
  CompareWithSqlite({
      {"SELECT o.k, (SELECT COUNT(*) FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = o.k)) FROM a o"},
      {"SELECT o.k, (SELECT COUNT(*) FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = x.k AND EXISTS (SELECT 1 "
       "FROM c z WHERE z.k = o.k AND z.k = y.k))) FROM a o"},
      {"SELECT o.k, (SELECT SUM(x.k) FROM b x WHERE x.k <= (SELECT MAX(y.v) FROM c y WHERE y.k = o.k)) FROM a o"},
      {"SELECT o.k, (SELECT COUNT(*) FROM b x WHERE x.k IN (SELECT y.k FROM c y WHERE y.k = o.k)) + 1 FROM a o"},
      {"SELECT o.k FROM a o GROUP BY o.k HAVING EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE "
       "y.k = o.k))"},
      {"SELECT o.k, COUNT(*) FROM a o GROUP BY o.k HAVING 0 < (SELECT COUNT(*) FROM b x WHERE x.k IN (SELECT y.k "
       "FROM c y WHERE y.k = o.k))"},
      {"SELECT o.k FROM a o GROUP BY o.k HAVING o.k NOT IN (SELECT x.k FROM b x WHERE EXISTS (SELECT 1 FROM c y "
       "WHERE y.k = o.k AND y.k = x.k))"},
  });
}

TEST_F(SQLNestedCorrelation, UpdateAndDeleteReadTheChangedRowThroughTwoLevels) {
  ExpectSameChanges({
      {"DELETE FROM a WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = a.k))"},
      {"DELETE FROM a WHERE a.k IN (SELECT x.k FROM c x WHERE x.k IN (SELECT y.k FROM b y WHERE y.k = a.k))"},
      {"DELETE FROM c WHERE c.v = (SELECT COUNT(*) * 10 FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = c.k "
       "AND y.k <= x.k))"},
      {"DELETE FROM a o WHERE NOT EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM c y WHERE y.k = o.k))",
       "DELETE FROM a AS o WHERE NOT EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM c y WHERE y.k = o.k))"},
      {"UPDATE a SET k = k + 10 WHERE EXISTS (SELECT 1 FROM b x WHERE EXISTS (SELECT 1 FROM c y WHERE y.k = a.k))"},
      {"UPDATE c SET v = (SELECT COUNT(*) FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE y.k = c.k))"},
      {"UPDATE c SET v = (SELECT COUNT(*) FROM b x WHERE x.k IN (SELECT y.k FROM a y WHERE y.k > c.k - 2))"},
      {"UPDATE c o SET v = (SELECT COUNT(*) FROM b x WHERE x.k IN (SELECT y.k FROM b y WHERE y.k = o.k)) WHERE "
       "o.k < 5",
       "UPDATE c AS o SET v = (SELECT COUNT(*) FROM b x WHERE x.k IN (SELECT y.k FROM b y WHERE y.k = o.k)) WHERE "
       "o.k < 5"},
      {"UPDATE c SET v = (SELECT COUNT(*) FROM b x WHERE EXISTS (SELECT 1 FROM b y WHERE EXISTS (SELECT 1 FROM a z "
       "WHERE z.k = c.k AND z.k = y.k)))"},
  });
}

}  // namespace
}  // namespace kst::test
