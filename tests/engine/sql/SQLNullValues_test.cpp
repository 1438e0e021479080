// NULL in expressions, on this engine and on SQLite 3 over the same rows:
// a NULL written as a whole value, and conditions that are unknown on some
// rows in WHERE, HAVING, ON, NOT and CASE. Where the engine's rules differ
// (the README's list), the places it refuses are checked with their errors.
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLNullValues : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t", {"a", "b", "c"}, {fkInteger, fkInteger, fkInteger});
    Create("s", {"a", "s"}, {fkInteger, fkString});
    for (const char* row : {"(1, 2, 3)", "(2, NULL, 1)", "(3, 4, NULL)"}) Both(std::string("INSERT INTO t VALUES ") + row);
    for (const char* row : {"(1, 'a')", "(2, NULL)", "(3, 'c')"}) Both(std::string("INSERT INTO s VALUES ") + row);
  }

  struct Case {
    std::string engine;
    std::string lite;  // empty: the same text
  };
  void ExpectAgree(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.engine);
      try {
        EXPECT_EQ(Rows(c.engine), LiteRows(c.lite.empty() ? c.engine : c.lite));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(TempTables(), 0);
  }
};

// Wherever the grammar takes a whole value, NULL is one, with SQL's answer.
TEST_F(SQLNullValues, NullAsAWholeValueAgreesWithSqlite) {
  ExpectAgree({
      {"SELECT x.a, NULL FROM t x", ""},
      {"SELECT x.a, CASE WHEN x.a = 1 THEN NULL ELSE x.s END FROM s x", ""},
      {"SELECT x.a, CASE WHEN x.a = 1 THEN x.s ELSE NULL END FROM s x", ""},
      {"SELECT x.a, CASE x.a WHEN 3 THEN NULL ELSE 7 END FROM t x", ""},
      {"SELECT x.a, COALESCE(NULL, x.s, 'z'), COALESCE(y.b, NULL) FROM s x, t y WHERE x.a = y.a", ""},
      {"SELECT SUM(NULL), COUNT(NULL), MAX(NULL) FROM t x", ""},
      {"SELECT x.a FROM t x WHERE x.b IN (2, NULL)", ""},
      {"SELECT x.a FROM t x WHERE x.b IN (NULL)", ""},
      {"SELECT x.a FROM t x UNION SELECT NULL FROM t y", ""},
      {"SELECT x.s FROM s x UNION SELECT NULL FROM s y", ""},
      {"SELECT x.a, x.s FROM s x UNION ALL SELECT NULL, NULL FROM s y", ""},
      // CAST(NULL AS type) stands where a bare NULL may not.
      {"SELECT CAST(NULL AS VARCHAR(8)) FROM s x UNION SELECT y.s FROM s y", ""},
      {"SELECT x.a + CAST(NULL AS INTEGER), x.a * CAST(NULL AS INTEGER), ABS(CAST(NULL AS INTEGER)) FROM t x", ""},
      {"SELECT x.a, COALESCE(CAST(NULL AS INTEGER), x.b), CASE WHEN x.a > 1 THEN NULL ELSE x.a END + 1 FROM t x", ""},
      {"SELECT x.a FROM t x WHERE x.a + CAST(NULL AS INTEGER) > 1", ""},
      {"SELECT d.a FROM (SELECT NULL AS k, x.a FROM s x) d WHERE d.k IS NULL", ""},
      {"SELECT d.k, COUNT(*) FROM (SELECT NULL AS k FROM s x) d GROUP BY d.k", ""},
  });
}

// An unknown condition (an IN list or BETWEEN over a NULL) keeps a row
// out of WHERE, HAVING and ON, also under NOT, and AND and OR combine it
// three-valued; in CASE a condition guarded by IS NOT NULL takes the ELSE.
TEST_F(SQLNullValues, UnknownConditionsAgreeWithSqlite) {
  ExpectAgree({
      {"SELECT x.a FROM t x WHERE x.b IN (1, 2)", ""},
      {"SELECT x.a FROM t x WHERE NOT (x.b IN (1, 2))", ""},
      {"SELECT x.a FROM t x WHERE NOT (x.b BETWEEN 1 AND 3)", ""},
      {"SELECT x.a FROM t x WHERE x.b NOT BETWEEN 1 AND 3", ""},
      {"SELECT x.a FROM t x WHERE x.b NOT IN (1, 3)", ""},
      {"SELECT x.a FROM t x WHERE x.b IN (1, 2) OR x.a = 2", ""},
      {"SELECT x.a FROM t x WHERE NOT (x.b IN (1, 2) AND x.a = 2)", ""},
      {"SELECT x.a FROM t x WHERE NOT (x.b IN (1, 2) OR x.a = 2)", ""},
      {"SELECT x.a FROM t x WHERE NOT (NOT (x.c BETWEEN 0 AND 2))", ""},
      {"SELECT x.a, COUNT(*) FROM t x GROUP BY x.a HAVING NOT (MIN(x.b) BETWEEN 0 AND 5)", ""},
      {"SELECT x.a, COUNT(*) FROM t x GROUP BY x.a HAVING MAX(x.c) IN (1, 3)", ""},
      {"SELECT x.a, y.a FROM t x LEFT JOIN t y ON NOT (y.b IN (1, 2))", ""},
      {"SELECT x.a, y.a FROM t x LEFT JOIN t y ON y.b BETWEEN 1 AND 3 AND x.c IN (1, 3)", ""},
      {"SELECT x.a, CASE WHEN x.b IS NOT NULL AND x.b IN (1, 2) THEN 1 ELSE 0 END FROM t x", ""},
      {"SELECT x.a, CASE WHEN NOT (x.b IS NOT NULL AND x.b BETWEEN 1 AND 3) THEN 1 ELSE 0 END FROM t x", ""},
      // Decided without the unknown operand: OR over a true one, AND over a
      // false one.
      {"SELECT x.a, CASE WHEN x.b IN (1, 2) OR x.a = 2 THEN 1 ELSE 0 END FROM t x WHERE x.a < 3", ""},
      {"SELECT x.a, CASE WHEN x.a = 1 AND x.b IN (1, 2) THEN 1 ELSE 0 END FROM t x", ""},
      // A comparison with a NULL is false here, never unknown.
      {"SELECT x.a, CASE WHEN x.b = 2 THEN 1 WHEN x.c > 0 THEN 2 ELSE 0 END FROM t x", ""},
  });
}

// The places the README says the engine refuses, each with its error: a
// searched CASE over an unknown WHEN, NULL as an operand of an operator or
// a function, and a bare NULL (an INTEGER) heading a set operation's text
// column. A refused change leaves the table as it was.
TEST_F(SQLNullValues, RefusedNullFormsRaiseTheirErrors) {
  const struct {
    std::string sql;
    int code;
  } cases[] = {
      {"SELECT CASE WHEN x.b IN (1, 2) THEN 1 ELSE 0 END FROM t x", 30016},
      {"SELECT CASE WHEN x.b BETWEEN 1 AND 3 THEN 1 ELSE 0 END FROM t x", 30016},
      {"SELECT CASE WHEN NOT (x.c IN (1, 3)) THEN 1 ELSE 0 END FROM t x", 30016},
      {"SELECT CASE WHEN x.b IN (1, 2) AND x.a > 0 THEN 1 ELSE 0 END FROM t x", 30016},
      {"SELECT x.a FROM t x WHERE CASE WHEN x.b IN (1, 2) THEN 1 ELSE 0 END = 0", 30016},
      {"SELECT CASE WHEN NULL THEN 1 END FROM t x", 30016},
      {"SELECT 'a' || NULL FROM s x", 30184},
      {"SELECT NULL || x.s FROM s x", 30184},
      {"SELECT x.a + NULL FROM t x", 30184},
      {"SELECT x.a * NULL FROM t x", 30184},
      {"SELECT -NULL FROM t x", 30160},
      {"SELECT x.a FROM t x WHERE x.a + NULL > 1", 20260},
      {"SELECT UPPER(NULL) FROM s x", 30091},
      {"SELECT ABS(NULL) FROM t x", 20262},
      {"SELECT LENGTH(NULL) FROM s x", 30085},
      {"SELECT CASE WHEN x.a = 1 THEN x.s || NULL ELSE 'b' END FROM s x", 30478},
      {"UPDATE s SET s = 'a' || NULL", 30222},
      {"SELECT NULL FROM s x UNION SELECT y.s FROM s y", 30051},
      {"SELECT CASE WHEN x.a = 1 THEN NULL ELSE NULL END FROM s x UNION SELECT y.s FROM s y", 30051},
      {"UPDATE t SET b = CASE WHEN b IN (1, 2) THEN 5 ELSE 6 END", 30016},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(CodeOf([&] {
                if (c.sql.rfind("UPDATE", 0) == 0)
                  Exec(c.sql);
                else
                  Rows(c.sql);
              }),
              c.code);
  }
  EXPECT_EQ(Rows("SELECT * FROM t"), LiteRows("SELECT * FROM t"));
  EXPECT_EQ(Rows("SELECT * FROM s"), LiteRows("SELECT * FROM s"));
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
