// A CROSS JOIN of two derived tables, the left one a set operation, under
// DISTINCT, whose select list shows a column of the right one twice, once
// under the name of another of its columns. The join fills its result table
// from both inputs and DISTINCT reads it again; the random-query test once
// met a read of freed memory there (the join's result filled from an input
// already released), so the test build's AddressSanitizer watches this road,
// with the random test's own statement beside the shortest one.
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLCrossJoinOverDerived : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t0", {"a", "b", "c"}, {fkString, fkInteger, fkString});
    Create("t1", {"a", "b", "c", "d"}, {fkString, fkInteger, fkInteger, fkInteger});
    for (const char* row : {"('ab', 0, 'a')", "('bc', 0, 'ba')", "(NULL, 3, 'c')", "(NULL, 4, 'ba')", "(NULL, 4, NULL)"})
      Both(std::string("INSERT INTO t0 VALUES ") + row);
    for (const char* row : {"('ab', 0, NULL, 3)", "('b', 2, 3, 4)", "('b', 3, 3, 4)"})
      Both(std::string("INSERT INTO t1 VALUES ") + row);
  }
};

TEST_F(SQLCrossJoinOverDerived, DistinctOverTheJoinAgreesWithSqlite) {
  const std::string set = "(SELECT x.b FROM t0 x UNION ALL SELECT z.d FROM t1 z) w";
  const std::string right = "(SELECT v.b AS k0, v.b AS c FROM t0 v) y";
  // The random test's statement: the right item computes a column and a
  // NOT IN over a subquery correlated with it filters the join.
  const std::string found =
      " FROM (SELECT x3163.b FROM t0 x3163 WHERE x3163.b = LENGTH(x3163.a) UNION ALL SELECT x3164.d FROM t1 x3164) "
      "x3165 CROSS JOIN (SELECT x3166.b AS k0, x3166.b AS c, (x3166.a || 'a') AS k2 FROM t0 x3166) x3167 WHERE "
      "x3167.k2 NOT IN (SELECT x3169.c FROM t0 x3168, t0 x3169 WHERE (x3168.b IS NULL AND x3167.k0 IS NOT NULL))";
  // || takes a NULL text as one of no characters here (the README's rule).
  std::string found_lite = found;
  found_lite.replace(found_lite.find("(x3166.a || 'a')"), 16, "NULLIF(COALESCE(x3166.a, '') || 'a', '')");
  const struct {
    std::string engine;
    std::string lite;
  } cases[] = {
      {"SELECT DISTINCT y.k0, y.k0 AS c FROM " + set + " CROSS JOIN " + right, ""},
      {"SELECT DISTINCT y.k0, y.k0 AS v FROM " + set + " CROSS JOIN " + right, ""},
      {"SELECT y.k0, y.c FROM " + set + " CROSS JOIN " + right, ""},
      {"SELECT DISTINCT x3167.k0, x3167.k0 AS c" + found, "SELECT DISTINCT x3167.k0, x3167.k0 AS c" + found_lite},
      {"SELECT DISTINCT x3167.k0, x3167.k0 AS v" + found, "SELECT DISTINCT x3167.k0, x3167.k0 AS v" + found_lite},
      {"SELECT x3167.k0, x3167.k2" + found, "SELECT x3167.k0, x3167.k2" + found_lite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    SqlRows ours;
    const int code = CodeOf([&] { ours = Rows(c.engine); });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(ours, LiteRows(c.lite.empty() ? c.engine : c.lite));
  }
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
