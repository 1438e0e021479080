// The names of a SELECT's result columns, on this engine and on SQLite 3,
// results compared as multisets (as lists where ORDER BY fixes the order).
//
// A select item may show any value under any name: a column under its own
// name twice, under the name of another column of its table, a computed
// value under the name of a column it reads or that another item shows. The
// engine gives every result column a field of its own (a repeated column is
// named name_1, name_2, ...), so no such list is refused, and every name
// used inside the statement still means the column it names there: the
// value shown is always the value the item wrote.
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

class SQLResultNames : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t", {"a", "b", "c"}, {fkInteger, fkInteger, fkInteger});
    Create("u", {"a", "b"}, {fkInteger, fkInteger});
    for (const char* row : {"(1, 2, 3)", "(2, NULL, 1)", "(3, 5, 1)"}) Both(std::string("INSERT INTO t VALUES ") + row);
    for (const char* row : {"(1, 1)", "(2, 2)"}) Both(std::string("INSERT INTO u VALUES ") + row);
  }
};

// A computed item (an expression or an aggregate) named after a column of
// its FROM items, shown or read beside it.
TEST_F(SQLResultNames, AComputedItemMayTakeTheNameOfAColumn) {
  CompareWithSqlite({
      {"SELECT (x.a + 1) AS b, x.b FROM t x"},
      {"SELECT x.b, (x.a + 1) AS b FROM t x"},
      {"SELECT (x.a + 1) AS a, x.a FROM t x"},
      {"SELECT (x.a + 1) AS b, x.b, x.a FROM t x WHERE x.b > 1"},
      {"SELECT DISTINCT (x.c * 0) AS a, x.a FROM t x"},
      {"SELECT TOP 2 (x.a + 1) AS b, x.b FROM t x ORDER BY 1", "SELECT (x.a + 1) AS b, x.b FROM t x ORDER BY 1 LIMIT 2",
       true},
      {"SELECT COUNT(*) AS c FROM t x GROUP BY x.c"},
      {"SELECT COUNT(*) AS c FROM t GROUP BY t.c"},
      {"SELECT x.c, COUNT(*) AS c FROM t x GROUP BY x.c"},
      {"SELECT x.c, SUM(x.a) AS a FROM t x GROUP BY x.c"},
      {"SELECT MAX(x.b) AS a, MIN(x.a) AS b FROM t x"},
      {"SELECT (y.k + 1) AS k FROM (SELECT x.a AS k FROM t x) y"},
      {"SELECT (y.k + 1) AS k, y.k FROM (SELECT x.a AS k FROM t x) y"},
      {"SELECT COUNT(*) AS k FROM (SELECT x.a AS k FROM t x) y GROUP BY y.k"},
      {"SELECT (x.a + y.a) AS a, y.a FROM t x, u y"},
      {"SELECT (x.a * 10) AS b, y.b FROM t x JOIN u y ON x.a = y.a"},
      {"SELECT d.b FROM (SELECT (x.a + 1) AS b, x.b AS e FROM t x) d"},
  });
}

// An item that shows a column under the name of another column of its
// table shows the column it wrote; that other column keeps its own values.
TEST_F(SQLResultNames, AColumnShownUnderASiblingsNameKeepsItsValues) {
  CompareWithSqlite({
      {"SELECT x.b AS a, x.a AS b FROM t x"},
      {"SELECT x.b AS a FROM t x"},
      {"SELECT x.c AS a, x.a AS c, x.b FROM t x"},
      {"SELECT x.b AS a, x.a FROM t x"},
      {"SELECT DISTINCT x.c AS a, x.a AS c FROM t x"},
      {"SELECT x.b AS a, x.a AS b FROM t x ORDER BY 1", "", true},
      {"SELECT TOP 2 x.b AS a, x.a AS b FROM t x ORDER BY 2",
       "SELECT x.b AS a, x.a AS b FROM t x ORDER BY 2 LIMIT 2", true},
      {"SELECT x.b AS a, y.a AS b FROM t x, u y"},
      {"SELECT y.b AS a, y.a AS b FROM t x JOIN u y ON x.a = y.a"},
      {"SELECT b FROM (SELECT x.a AS b, x.b AS a FROM t x) d"},
  });
}

// A derived table that shows a column under the name of another column of
// its FROM items; the block that reads it means the column shown.
TEST_F(SQLResultNames, ADerivedTableShowsColumnsUnderSiblingNames) {
  CompareWithSqlite({
      {"SELECT d.a, d.k0, d.k1 FROM (SELECT x.a AS k0, x.b AS k1, x.b AS a FROM t x) d"},
      {"SELECT d.a FROM (SELECT x.a AS k0, x.b AS k1, x.b AS a FROM t x) d"},
      {"SELECT * FROM (SELECT x.a AS k0, x.c AS a FROM t x) d"},
      {"SELECT d.a, d.b FROM (SELECT x.b AS a, x.a AS b FROM t x) d WHERE d.b > 1"},
      {"SELECT d.c FROM (SELECT x.a AS c, x.c AS k FROM t x) d WHERE d.k = 1"},
      {"SELECT d.a, e.a FROM (SELECT x.c AS a FROM t x) d, (SELECT y.b AS a FROM u y) e"},
      {"SELECT d.a, COUNT(*) FROM (SELECT x.c AS a, x.a AS c FROM t x) d GROUP BY d.a"},
  });
}

// The same column shown twice, over a join, under TOP, or aliased to its
// own name: both items show it.
TEST_F(SQLResultNames, AColumnShownTwiceNeverClashesWithItself) {
  CompareWithSqlite({
      {"SELECT y.b, y.b FROM t x, u y"},
      {"SELECT y.b, y.b FROM t x JOIN u y ON x.a = y.a"},
      {"SELECT x.b, y.b, y.b FROM t x, u y"},
      {"SELECT y.a, x.a, y.a FROM t x LEFT JOIN u y ON x.a = y.a"},
      {"SELECT TOP 4 x.a, y.a FROM t x, u y ORDER BY 1, 2", "SELECT x.a, y.a FROM t x, u y ORDER BY 1, 2 LIMIT 4",
       true},
      {"SELECT TOP 3 x.c, y.b FROM t x, u y ORDER BY 1, 2", "SELECT x.c, y.b FROM t x, u y ORDER BY 1, 2 LIMIT 3",
       true},
      {"SELECT TOP 10 x.a, y.a, x.b, y.b FROM t x, u y", "SELECT x.a, y.a, x.b, y.b FROM t x, u y LIMIT 10"},
      {"SELECT x.b AS k, x.b AS b FROM t x"},
      {"SELECT x.b AS k, x.b AS b, x.b FROM t x"},
      {"SELECT x.a AS b, x.b AS b FROM t x"},
      {"SELECT d.k FROM (SELECT x.b AS k, x.b AS b FROM t x) d"},
  });
}

// A grouped select list that shows a group column a second time, under the
// column's own name or another, beside aggregates, over a join, a derived
// column or as a block of a derived set operation; and a computed item
// named after a column that GROUP BY names, which groups by the column.
TEST_F(SQLResultNames, AGroupedListShowsAGroupColumnTwiceUnderAnyName) {
  CompareWithSqlite({
      {"SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c"},
      {"SELECT x.c, x.c AS c FROM t x GROUP BY x.c"},
      {"SELECT x.c, x.c FROM t x GROUP BY x.c"},
      {"SELECT x.c AS c, x.c AS k FROM t x GROUP BY x.c"},
      {"SELECT x.c AS k, x.c AS c FROM t x GROUP BY c"},
      {"SELECT x.c AS a, x.c AS c, x.c FROM t x GROUP BY x.c"},
      {"SELECT x.c AS k, x.c AS c, COUNT(*) FROM t x GROUP BY x.c"},
      {"SELECT COUNT(*), x.c AS k, x.c AS c FROM t x GROUP BY x.c"},
      {"SELECT SUM(x.a) AS a, x.c, x.c AS c, MAX(x.b) FROM t x GROUP BY x.c"},
      {"SELECT x.c AS k, x.b AS b, x.c AS c, x.b AS m FROM t x GROUP BY x.c, x.b"},
      {"SELECT x.a AS k, x.a AS a FROM t x, u y WHERE x.a = y.a GROUP BY x.a"},
      {"SELECT y.a AS k, y.a AS a, MAX(x.c) FROM t x JOIN u y ON x.a = y.a GROUP BY y.a"},
      {"SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c HAVING COUNT(*) > 1"},
      {"SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c HAVING x.c < 3"},
      {"SELECT x.c AS k, x.c AS c FROM t x WHERE x.a > 1 GROUP BY x.c"},
      {"SELECT DISTINCT x.c AS k, x.c AS c FROM t x GROUP BY x.c"},
      {"SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c ORDER BY 2 DESC", "", true},
      {"SELECT TOP 1 x.c AS k, x.c AS c FROM t x GROUP BY x.c ORDER BY 1",
       "SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c ORDER BY 1 LIMIT 1", true},
      {"SELECT d.k AS m, d.k AS k FROM (SELECT x.c AS k FROM t x) d GROUP BY d.k"},
      {"SELECT d.k, d.k AS k FROM (SELECT x.c AS k FROM t x) d GROUP BY d.k"},
      {"SELECT e.k, e.c FROM (SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c UNION SELECT y.a, y.b FROM u y) e"},
      {"SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c EXCEPT SELECT y.a, y.b FROM u y"},
      {"SELECT o.a FROM u o WHERE o.a IN (SELECT x.c AS c FROM t x GROUP BY x.c)"},
      {"SELECT (x.c + 1) AS c FROM t x GROUP BY c"},
      {"SELECT (x.c + 1) AS c, COUNT(*) FROM t x GROUP BY x.c"},
      {"SELECT (x.b + 1) AS k, x.c, x.c AS c FROM t x GROUP BY k, x.c",
       "SELECT (x.b + 1) AS k, x.c, x.c AS c FROM t x GROUP BY 1, x.c"},
      {"SELECT (x.b + 1) AS k, x.c AS m, x.c AS c FROM t x GROUP BY k, c",
       "SELECT (x.b + 1) AS k, x.c AS m, x.c AS c FROM t x GROUP BY 1, x.c"},
  });
  // In a change's subquery.
  for (const std::string sql : {
           "UPDATE u SET b = (SELECT MAX(d.c) FROM (SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c) d WHERE d.k >= "
           "u.a)",
           "DELETE FROM u WHERE EXISTS (SELECT x.c AS k, x.c AS c FROM t x GROUP BY x.c HAVING x.c = u.a)",
       }) {
    SCOPED_TRACE(sql);
    try {
      const int64_t count = Exec(sql);
      Lite(sql);
      EXPECT_EQ(count, LiteChanges());
      EXPECT_EQ(Rows("SELECT * FROM u"), LiteRows("SELECT * FROM u"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

// GROUP BY may name a group column by the alias of any of its showings,
// also of a showing that repeats an earlier one (kept as an expression of
// that column alone), alone or beside the column; both showings show the
// group's value.
TEST_F(SQLResultNames, GroupByNamesAColumnByTheAliasOfARepeatedShowing) {
  Both("CREATE TABLE r (a INTEGER)");
  Both("INSERT INTO r VALUES (1), (2), (2)");
  CompareWithSqlite({
      {"SELECT x.a AS k, x.a AS j FROM r x GROUP BY j"},
      {"SELECT x.a AS k, x.a AS j FROM r x GROUP BY x.a, j"},
      {"SELECT x.a AS k, x.a AS j FROM r x GROUP BY k"},
      {"SELECT x.a AS k, x.a AS j FROM r x GROUP BY j, k"},
      {"SELECT x.a, x.a AS j FROM r x GROUP BY j"},
      {"SELECT x.a AS j, x.a FROM r x GROUP BY j"},
      {"SELECT x.a AS k, x.a AS j, COUNT(*) FROM r x GROUP BY j"},
      {"SELECT COUNT(*), x.c AS k, x.c AS j, SUM(x.a) FROM t x GROUP BY j"},
      {"SELECT x.c AS k, x.b, x.c AS j FROM t x GROUP BY x.b, j"},
      {"SELECT x.c AS k, x.c AS j, x.c AS m FROM t x GROUP BY m"},
      {"SELECT x.c AS k, x.c AS j FROM t x GROUP BY j HAVING COUNT(*) > 1"},
      {"SELECT x.c AS k, x.c AS j FROM t x WHERE x.a > 1 GROUP BY j"},
      {"SELECT x.c AS k, x.c AS j FROM t x GROUP BY j ORDER BY j DESC", "", true},
      {"SELECT DISTINCT x.c AS k, x.c AS j FROM t x GROUP BY x.c, j"},
      {"SELECT y.a AS k, y.a AS j, MAX(x.c) FROM t x JOIN u y ON x.a = y.a GROUP BY j"},
      {"SELECT d.j FROM (SELECT x.c AS k, x.c AS j FROM t x GROUP BY j) d"},
      {"SELECT x.c AS k, x.c AS j FROM t x GROUP BY j UNION SELECT y.a, y.b FROM u y"},
  });
}

// WHERE and ON may name a select-list alias; a qualified name is still the
// column of its FROM item, also where an item shows another column under
// that name, and an alias stands for its own item's column.
TEST_F(SQLResultNames, ConditionsMeanTheColumnsTheyName) {
  CompareWithSqlite({
      {"SELECT x.b AS a FROM t x JOIN u y ON x.a = y.a"},
      {"SELECT x.b AS a, y.a FROM t x LEFT JOIN u y ON x.a = y.a"},
      {"SELECT x.a AS b, y.b FROM t x LEFT JOIN u y ON x.b = y.b"},
      {"SELECT x.b AS a FROM t x, u y WHERE x.a = y.a"},
      {"SELECT x.b AS a FROM t x WHERE x.a > 1"},
      {"SELECT x.b AS a, x.a AS b FROM t x WHERE x.a = 2 OR x.b = 5"},
      {"SELECT x.c AS a, COUNT(*) FROM t x WHERE x.a > 1 GROUP BY x.c"},
      {"SELECT d.k FROM (SELECT x.b AS a, x.a AS k FROM t x JOIN u y ON x.a = y.a) d"},
      {"SELECT x.b AS k FROM t x WHERE k > 1"},
      {"SELECT x.a AS k, x.b AS a FROM t x WHERE k = 2"},
  });
}

// ORDER BY a name orders by the column the select list shows under it,
// also where an input has a column of that name; a qualified name is the
// input's column.
TEST_F(SQLResultNames, OrderByANameShownOrdersByTheColumnShown) {
  CompareWithSqlite({
      {"SELECT x.b AS a FROM t x ORDER BY a", "", true},
      {"SELECT x.b AS a, x.c FROM t x ORDER BY a DESC", "", true},
      {"SELECT x.b AS a, x.a AS b FROM t x ORDER BY a", "", true},
      {"SELECT x.b AS a, x.a AS b FROM t x ORDER BY b DESC", "", true},
      {"SELECT (x.a * -1) AS b, x.b FROM t x ORDER BY b", "", true},
      {"SELECT x.b AS a FROM t x ORDER BY x.a DESC", "", true},
      {"SELECT TOP 2 x.b AS a FROM t x WHERE x.b IS NOT NULL ORDER BY a",
       "SELECT x.b AS a FROM t x WHERE x.b IS NOT NULL ORDER BY a LIMIT 2", true},
      {"SELECT y.b AS a, x.a FROM t x JOIN u y ON x.a = y.a ORDER BY a DESC", "", true},
      {"SELECT x.c AS a, COUNT(*) AS c FROM t x GROUP BY x.c ORDER BY a", "", true},
  });
}

}  // namespace
}  // namespace kst::test
