// Derived tables and set operations over small fixed tables, on this engine
// and on SQLite 3, results compared as multisets (as lists where ORDER BY
// fixes the order), changes by their counts and the tables afterwards.
//
// A name over a derived table means the column the derived table shows
// under that name, whatever that column is called below it; a WHERE over a
// derived table filters the rows the derived table shows, so it is not
// evaluated below a set operation, a TOP, grouping or a computed column. A
// set operation takes any query as its input, joins of every kind too.
//
// The statements keep to what both dialects mean alike (no comparison that
// meets a NULL under NOT); TOP is written as LIMIT for SQLite.
#include <random>

#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

using Case = SqlCase;

class SQLDerivedTables : public SQLFixture {
 protected:
  void SetUp() override {
    Create("p", {"a", "v"}, {fkInteger, fkString});
    Create("r", {"a", "v"}, {fkInteger, fkString});
    Create("q", {"a", "v"}, {fkInteger, fkString});
    Create("n", {"a"}, {fkInteger});
    Create("t", {"a", "b"}, {fkInteger, fkInteger});
    Create("tt", {"a", "b"}, {fkInteger, fkInteger});
    Create("u", {"a"}, {fkInteger});
    Create("t2", {"id", "s1"}, {fkInteger, fkInteger});
    Create("c", {"g"}, {fkInteger});
    Create("d", {"g"}, {fkInteger});
    Create("e", {"g"}, {fkInteger});
    Fill();
  }

  // The rows every case starts from, on both sides.
  void Fill() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"p", {"(1, 'x')", "(2, 'y')", "(3, NULL)"}},
        {"r", {"(10, 'x')", "(20, 'z')"}},
        {"q", {"(1, 'z')", "(2, 'x')", "(3, 'z')"}},
        {"n", {"(1)", "(2)", "(3)", "(4)", "(5)"}},
        {"t", {"(1, 10)", "(2, 20)", "(3, 30)"}},
        {"tt", {"(1, 30)", "(2, 10)", "(3, 20)", "(4, 20)"}},
        {"u", {"(1)", "(2)", "(3)"}},
        {"t2", {"(1, 2)", "(2, 3)", "(3, 3)", "(4, NULL)"}},
        {"c", {}},
        {"d", {"(8)", "(9)"}},
        {"e", {"(8)", "(10)"}},
    };
    for (const auto& [table, values] : rows) {
      Both("DELETE FROM " + table);
      for (const std::string& v : values) Both("INSERT INTO " + table + " VALUES " + v);
    }
  }

  void CompareQueries(const std::vector<Case>& cases) { CompareWithSqlite(cases); }
};

// A set operation whose input is an INNER or FULL join, written with JOIN
// or as a comma list, on either side, over empty and filled tables.
TEST_F(SQLDerivedTables, SetOperationsTakeJoinsAsInputs) {
  const std::vector<std::string> joins = {
      "SELECT d.g FROM d JOIN c ON c.g = d.g",       "SELECT d.g FROM d INNER JOIN e ON e.g = d.g",
      "SELECT d.g FROM d FULL JOIN c ON c.g = d.g",  "SELECT e.g FROM d FULL JOIN e ON d.g = e.g",
      "SELECT d.g FROM d, c WHERE c.g = d.g",        "SELECT d.g FROM d, e WHERE d.g = e.g",
      "SELECT e.g FROM e JOIN d ON e.g = d.g AND d.g > 7",
  };
  std::vector<Case> cases;
  for (const char* op : {"UNION ALL", "UNION", "INTERSECT", "EXCEPT"})
    for (const std::string& join : joins)
      for (const char* other : {"SELECT g FROM c", "SELECT g FROM e", "SELECT g FROM d"}) {
        cases.push_back({std::string(other) + " " + op + " " + join});
        cases.push_back({join + " " + op + " " + other});
      }
  cases.push_back({"SELECT d.g FROM d JOIN e ON d.g = e.g UNION SELECT c.g FROM c FULL JOIN d ON c.g = d.g"});
  cases.push_back({"SELECT g FROM (SELECT d.g FROM d JOIN e ON d.g = e.g UNION ALL SELECT g FROM d) x WHERE g < 9"});
  CompareQueries(cases);
}

// WHERE over a set operation filters every input's rows, by the names the
// set operation shows.
TEST_F(SQLDerivedTables, WhereOverASetOperationFiltersItsResult) {
  CompareQueries({
      {"SELECT a FROM (SELECT a, v FROM p UNION ALL SELECT a, v FROM r) u WHERE v = 'z'"},
      {"SELECT COUNT(*), MAX(a) FROM (SELECT a FROM p UNION ALL SELECT a FROM r) u WHERE a < 10"},
      {"SELECT a FROM (SELECT a FROM r UNION ALL SELECT a FROM p) u WHERE u.a = 1"},
      {"SELECT a FROM (SELECT a FROM p UNION SELECT a FROM r) u WHERE u.a > 2"},
      {"SELECT a FROM (SELECT a FROM p INTERSECT SELECT a FROM q) u WHERE a >= 2"},
      {"SELECT a FROM (SELECT a FROM p EXCEPT SELECT a FROM q WHERE a = 1) u WHERE a < 3"},
      {"SELECT k FROM (SELECT a AS k, v FROM p UNION ALL SELECT a, v FROM r) u WHERE k > 1 AND v IS NOT NULL"},
      {"SELECT u.v, COUNT(*) FROM (SELECT v FROM p UNION ALL SELECT v FROM q) u WHERE u.v >= 'x' GROUP BY u.v"},
  });
}

// Over a derived join a name is the column the join shows: a column of the
// same name in another input stays out of reach.
TEST_F(SQLDerivedTables, NamesOverADerivedJoinAreTheColumnsItShows) {
  CompareQueries({
      {"SELECT a, v FROM (SELECT p.a, q.v FROM p JOIN q ON p.a = q.a) x WHERE v = 'x'"},
      {"SELECT x.a, x.v FROM (SELECT p.a, q.v FROM p JOIN q ON p.a = q.a) x WHERE x.v = 'x'"},
      {"SELECT x.v FROM (SELECT p.a, q.v FROM p JOIN q ON p.a = q.a) x"},
      {"SELECT x.v FROM (SELECT p.a, q.v FROM p, q WHERE p.a = q.a) x WHERE x.a > 1"},
      {"SELECT x.a, x.v FROM (SELECT p.a, q.v FROM p LEFT JOIN q ON p.a = q.a AND q.v = 'z') x WHERE x.v IS NULL"},
      {"SELECT x.a FROM (SELECT p.a, q.v FROM p JOIN q ON p.a = q.a) x WHERE x.v = 'z' ORDER BY x.a DESC", "",
       true},
  });
}

// TOP, grouping and computed columns of a derived table come before a WHERE
// over it; a TOP over it comes after that WHERE.
TEST_F(SQLDerivedTables, WhereOverADerivedTableComesAfterItsTopGroupingAndExpressions) {
  CompareQueries({
      {"SELECT a FROM (SELECT TOP 2 a FROM n ORDER BY a DESC) d WHERE a < 5",
       "SELECT a FROM (SELECT a FROM n ORDER BY a DESC LIMIT 2) d WHERE a < 5"},
      {"SELECT d.a FROM (SELECT TOP 3 a FROM n ORDER BY a) d WHERE d.a > 1",
       "SELECT d.a FROM (SELECT a FROM n ORDER BY a LIMIT 3) d WHERE d.a > 1"},
      {"SELECT TOP 2 a FROM (SELECT a FROM n) d WHERE a > 2 ORDER BY a",
       "SELECT a FROM (SELECT a FROM n) d WHERE a > 2 ORDER BY a LIMIT 2", true},
      {"SELECT COUNT(*) FROM (SELECT TOP 2 a FROM (SELECT a FROM n) d WHERE a > 2) e",
       "SELECT COUNT(*) FROM (SELECT a FROM (SELECT a FROM n) d WHERE a > 2 LIMIT 2) e"},
      {"SELECT k, c FROM (SELECT v AS k, COUNT(*) AS c FROM q GROUP BY v) d WHERE c > 1"},
      {"SELECT z FROM (SELECT a + 1 AS z FROM p) d WHERE z > 2"},
      {"SELECT z FROM (SELECT a * 10 AS z, a FROM p) d WHERE d.a = 2"},
      {"SELECT g FROM (SELECT DISTINCT b AS g FROM tt) d WHERE g > 10"},
  });
}

// A derived table that shows a column under the name of another column of
// its table: the name means the column shown, everywhere.
TEST_F(SQLDerivedTables, ARenamedColumnIsTheColumnShown) {
  CompareQueries({
      {"SELECT x.b FROM (SELECT t.a AS b FROM t) x WHERE x.b > 1"},
      {"SELECT x.a, x.b FROM (SELECT t.a AS b, t.b AS a FROM t) x"},
      {"SELECT x.a, x.b FROM (SELECT t.a AS b, t.b AS a FROM t) x WHERE x.a > 10 AND x.b < 3"},
      {"SELECT * FROM (SELECT t.a AS b, t.b AS a FROM t) x WHERE b > 1"},
      {"SELECT x.b + 1 FROM (SELECT t.a AS b FROM t) x WHERE x.b <> 2"},
      {"SELECT a1.id, a3.id FROM t2 a1, (SELECT a2.s1 AS id FROM t2 a2) a3 WHERE a1.s1 = a3.id"},
      {"SELECT a1.id, a3.id FROM t2 a1 JOIN (SELECT a2.s1 AS id FROM t2 a2) a3 ON a1.s1 = a3.id"},
      {"SELECT a1.id, a3.id FROM (SELECT a2.s1 AS id FROM t2 a2) a3 JOIN t2 a1 ON a3.id = a1.s1 WHERE a3.id > 2"},
      {"SELECT x.a, COUNT(*) FROM (SELECT tt.a AS b, tt.b AS a FROM tt) x GROUP BY x.a"},
      {"SELECT x.b FROM (SELECT tt.a AS b, tt.b AS a FROM tt) x ORDER BY x.a DESC, x.b", "", true},
      {"SELECT a FROM u WHERE a IN (SELECT x.b FROM (SELECT t.a AS b FROM t) x WHERE x.b > 2)"},
      {"SELECT a FROM u WHERE EXISTS (SELECT 1 FROM (SELECT t.a AS b FROM t) x WHERE x.b = u.a + 1)"},
      {"SELECT y.c FROM (SELECT x.b AS c FROM (SELECT t.a AS b FROM t) x WHERE x.b > 1) y WHERE y.c < 3"},
      {"SELECT y.c, y.a FROM (SELECT x.b AS c, x.a FROM (SELECT tt.a AS b, tt.b AS a FROM tt) x) y WHERE y.a = 20"},
      {"SELECT a FROM (SELECT b AS a FROM t) WHERE a > 15"},
      {"SELECT * FROM (SELECT * FROM t) x WHERE x.a > 1"},
  });
}

// A derived table among the other parts of a query: DISTINCT, TOP and
// ORDER BY over it, subqueries, set operations, USING and NATURAL joins,
// HAVING, outer joins inside it, INSERT from it.
TEST_F(SQLDerivedTables, DerivedTablesMeetTheRestOfTheQuery) {
  CompareQueries({
      {"SELECT DISTINCT x.b FROM (SELECT b FROM tt) x WHERE x.b > 10"},
      {"SELECT TOP 1 x.a FROM (SELECT a FROM n) x WHERE x.a > 2 ORDER BY x.a DESC",
       "SELECT x.a FROM (SELECT a FROM n) x WHERE x.a > 2 ORDER BY x.a DESC LIMIT 1", true},
      {"SELECT x.a FROM (SELECT a FROM n) x WHERE EXISTS (SELECT 1 FROM u WHERE u.a = x.a)"},
      {"SELECT x.a FROM (SELECT a FROM n) x WHERE x.a > 3 UNION SELECT a FROM u"},
      {"SELECT u.a FROM u NATURAL JOIN (SELECT a FROM n WHERE a > 1) x"},
      {"SELECT u.a FROM u JOIN (SELECT a FROM n) x USING (a) WHERE x.a < 3"},
      {"SELECT x.v, COUNT(*) FROM (SELECT v FROM q) x GROUP BY x.v HAVING COUNT(*) > 1"},
      {"SELECT x.a, x.v FROM (SELECT p.a, q.v FROM p LEFT JOIN q ON p.a = q.a AND q.v = 'z') x WHERE x.a > 1"},
      {"SELECT x.a, x.g FROM (SELECT d.g AS a, e.g FROM d FULL JOIN e ON d.g = e.g) x WHERE x.g IS NULL OR x.a = 8"},
  });
  Fill();
  const std::string insert = "INSERT INTO u SELECT x.b FROM (SELECT t.a + 10 AS b, t.a FROM t) x WHERE x.a > 1";
  EXPECT_EQ(Exec(insert), 2);
  Lite(insert);
  EXPECT_EQ(Rows("SELECT a FROM u"), LiteRows("SELECT a FROM u"));
}

// UPDATE and DELETE whose WHERE holds a subquery over such shapes change
// the rows SQLite changes, and only those.
TEST_F(SQLDerivedTables, ChangesThroughSubqueriesOverDerivedTablesMeetTheRightRows) {
  struct Change {
    std::string sql;
    std::string table;  // compared afterwards
    std::string lite;   // empty: the same text
  };
  const std::vector<Change> changes = {
      {"DELETE FROM p WHERE a IN (SELECT a FROM (SELECT a FROM r UNION ALL SELECT a FROM p) u WHERE a = 1)", "p"},
      {"UPDATE p SET v = 'w' WHERE a IN (SELECT a FROM (SELECT a FROM r UNION ALL SELECT a FROM p) u WHERE a = 20)",
       "p"},
      {"UPDATE p SET v = 'w' WHERE a IN (SELECT a FROM (SELECT a FROM p UNION SELECT a FROM r) u WHERE a > 2)", "p"},
      {"UPDATE u SET a = a + 100 WHERE a IN (SELECT a FROM (SELECT p.a, q.v FROM p JOIN q ON p.a = q.a) x "
       "WHERE v = 'x')",
       "u"},
      {"DELETE FROM u WHERE a IN (SELECT a FROM (SELECT TOP 2 a FROM n ORDER BY a DESC) d WHERE a < 5)", "u",
       "DELETE FROM u WHERE a IN (SELECT a FROM (SELECT a FROM n ORDER BY a DESC LIMIT 2) d WHERE a < 5)"},
      {"DELETE FROM u WHERE u.a IN (SELECT x.b FROM (SELECT t.a AS b FROM t) x WHERE x.b > 2)", "u"},
      {"UPDATE u SET a = a + 100 WHERE a IN (SELECT x.b FROM (SELECT t.a AS b, t.b AS a FROM t) x WHERE x.a >= 20)",
       "u"},
      {"DELETE FROM u WHERE a IN (SELECT a1.id FROM t2 a1, (SELECT a2.s1 AS id FROM t2 a2) a3 WHERE a1.s1 = a3.id)",
       "u"},
      {"DELETE FROM u WHERE a IN (SELECT g - 7 FROM c UNION ALL SELECT d.g - 7 FROM d JOIN e ON e.g = d.g)", "u"},
      {"UPDATE u SET a = 0 WHERE a IN (SELECT d.g - 7 FROM d FULL JOIN c ON c.g = d.g EXCEPT SELECT g FROM c)", "u"},
  };
  for (const Change& c : changes) CompareChangesWithSqlite({{c.sql, c.lite}}, [this] { Fill(); }, {c.table});
}

// The same shapes over generated rows with NULLs and repeats, with the
// conditions over the derived tables varied.
class SQLDerivedTablesGenerated : public SQLFixture {
 protected:
  void SetUp() override {
    Create("a", {"id", "g", "x", "s"}, {fkInteger, fkInteger, fkInteger, fkString}, {"g"});
    Create("b", {"id", "g", "y", "s"}, {fkInteger, fkInteger, fkInteger, fkString});
    Fill();
  }
  void Fill() {
    std::mt19937 random(29);
    auto cell = [&](int range) {
      return random() % 7 == 0 ? std::string("NULL") : std::to_string(static_cast<int>(random() % range));
    };
    auto text = [&] {
      return random() % 6 == 0 ? std::string("NULL") : "'k" + std::to_string(static_cast<int>(random() % 9)) + "'";
    };
    Both("DELETE FROM a");
    Both("DELETE FROM b");
    for (int i = 1; i <= 40; ++i)
      Both("INSERT INTO a VALUES (" + std::to_string(i) + ", " + cell(5) + ", " + cell(12) + ", " + text() + ")");
    for (int i = 1; i <= 30; ++i)
      Both("INSERT INTO b VALUES (" + std::to_string(i) + ", " + cell(6) + ", " + cell(12) + ", " + text() + ")");
  }
};

TEST_F(SQLDerivedTablesGenerated, ConditionsOverDerivedTablesAgreeWithSqlite) {
  std::vector<std::string> queries, changes;
  for (int c : {0, 3, 7, 11}) {
    const std::string n = std::to_string(c), g = std::to_string(c % 5);
    queries.push_back("SELECT d.id FROM (SELECT id, x AS g, g AS x FROM a) d WHERE d.g > " + n + " AND d.x = " + g);
    queries.push_back("SELECT d.k, COUNT(*) FROM (SELECT g AS k FROM a UNION ALL SELECT g FROM b) d WHERE d.k >= " +
                      g + " GROUP BY d.k");
    queries.push_back("SELECT k FROM (SELECT x AS k FROM a UNION SELECT y FROM b) d WHERE k < " + n);
    queries.push_back("SELECT k FROM (SELECT x AS k FROM a INTERSECT SELECT y FROM b) d WHERE k > " + n);
    queries.push_back("SELECT k FROM (SELECT x AS k FROM a EXCEPT SELECT y FROM b WHERE g = " + g + ") d WHERE k > " +
                      n);
    queries.push_back("SELECT d.id, d.y FROM (SELECT a.id, b.y FROM a JOIN b ON a.g = b.g) d WHERE d.y < " + n);
    queries.push_back("SELECT d.id, d.s FROM (SELECT a.id, b.s FROM a, b WHERE a.x = b.y) d WHERE d.id > " + n);
    queries.push_back("SELECT d.id FROM (SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.id) d WHERE d.y IS NULL "
                      "OR d.y > " + n);
    queries.push_back("SELECT e.id, d.x FROM a e JOIN (SELECT id AS x, y AS id FROM b) d ON e.id = d.id WHERE d.x > " +
                      n);
    queries.push_back("SELECT e.id, d.x FROM a e, (SELECT id AS x, y AS id FROM b) d WHERE e.id = d.id AND e.x < " +
                      n);
    queries.push_back("SELECT id FROM a WHERE x IN (SELECT d.v FROM (SELECT y AS v FROM b WHERE g = " + g +
                      ") d WHERE d.v > 3)");
    queries.push_back("SELECT d.g, d.m FROM (SELECT g, MAX(x) AS m FROM a GROUP BY g) d WHERE d.m > " + n);
    queries.push_back("SELECT d.z FROM (SELECT x * 2 AS z, id FROM a) d WHERE d.z > " + n + " AND d.id < 30");
    changes.push_back("UPDATE a SET x = 100 WHERE id IN (SELECT d.i FROM (SELECT id AS i, y AS id FROM b) d "
                      "WHERE d.id > " + n + ")");
    changes.push_back("DELETE FROM a WHERE g IN (SELECT k FROM (SELECT y AS k FROM b UNION ALL SELECT x FROM a) u "
                      "WHERE k = " + g + ")");
    changes.push_back("DELETE FROM b WHERE id IN (SELECT d.id FROM (SELECT a.id, b.y FROM a JOIN b ON a.g = b.g) d "
                      "WHERE d.y < " + n + ")");
  }
  for (const std::string& sql : queries) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Rows(sql), LiteRows(sql));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  for (const std::string& sql : changes) {
    SCOPED_TRACE(sql);
    Fill();
    try {
      const int64_t count = Exec(sql);
      Lite(sql);
      EXPECT_EQ(count, LiteChanges());
      EXPECT_EQ(Rows("SELECT * FROM a"), LiteRows("SELECT * FROM a"));
      EXPECT_EQ(Rows("SELECT * FROM b"), LiteRows("SELECT * FROM b"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

// An outer join over a join whose ON tests columns of the inner join's
// items, beside a key equality or alone: those columns must still be read
// once the inner join has stored its rows and let go of its inputs. Inner
// and LEFT inner joins, NULL keys and NULL tested values.
TEST_F(SQLDerivedTables, OuterJoinOverJoinTestsColumnsOfTheInnerJoin) {
  Create("t0", {"a", "b"}, {fkInteger, fkInteger});
  Create("t1", {"a", "b", "c"}, {fkInteger, fkInteger, fkInteger});
  for (const char* v : {"(NULL, 1)", "(2, 3)"}) Both(std::string("INSERT INTO t0 VALUES ") + v);
  for (const char* v : {"(2, 1, NULL)", "(3, 1, 3)"}) Both(std::string("INSERT INTO t1 VALUES ") + v);
  std::vector<Case> cases;
  for (const std::string inner : {"JOIN", "LEFT JOIN"})
    for (const std::string on : {"x.b > 2", "x.a = z.a AND y.b > 0", "y.a > 2", "x.b = z.b AND y.c IS NULL",
                                 "z.a = y.a AND x.b > z.b", "x.a = z.a AND y.b > 0 AND x.b = 3"}) {
      const std::string from = "FROM t0 x " + inner + " t1 y ON x.a = y.a LEFT JOIN t0 z ON " + on;
      cases.push_back({"SELECT 1 " + from, ""});
      cases.push_back({"SELECT x.a, y.b, z.a, z.b " + from, ""});
    }
  cases.push_back({"SELECT x.b, z.b FROM t0 x LEFT JOIN t1 y ON x.b = y.b LEFT JOIN t0 z ON y.a > 2", ""});
  cases.push_back({"SELECT x.b, y.a, z.b FROM t0 x JOIN t1 y ON x.a = y.a JOIN t0 z ON x.b = z.b AND y.c IS NULL", ""});
  cases.push_back({"SELECT x.b, y.c, z.a FROM t1 y RIGHT JOIN t0 x ON x.a = y.a LEFT JOIN t0 z ON y.c > 0", ""});
  cases.push_back({"SELECT COUNT(*) FROM t0 x, t1 y LEFT JOIN t0 z ON y.b = z.b AND y.c IS NULL", ""});
  CompareQueries(cases);
}

}  // namespace
}  // namespace kst::test
