// A CROSS JOIN of two derived tables (one a UNION ALL, one with computed
// columns) filtered by NOT IN over a subquery correlated with the join's
// right item, under DISTINCT and without: the join's result table is
// filled from both inputs while the subquery runs once per row. Kept
// because the random-query test once met a read of freed memory there
// (the join filling its result from an input already released), so the
// test build's AddressSanitizer watches this road.
#include "tests/engine/sql/SQLFixture.h"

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

TEST_F(SQLCrossJoinOverDerived, NotInOverCorrelatedSubqueryAgreesWithSqlite) {
  const std::string from =
      " FROM (SELECT x3163.b FROM t0 x3163 WHERE x3163.b = LENGTH(x3163.a) UNION ALL SELECT x3164.d FROM t1 x3164) "
      "x3165 CROSS JOIN (SELECT x3166.b AS k0, x3166.b AS c, (x3166.a || 'a') AS k2 FROM t0 x3166) x3167 WHERE "
      "x3167.k2 NOT IN (SELECT x3169.c FROM t0 x3168, t0 x3169 WHERE (x3168.b IS NULL AND x3167.k0 IS NOT NULL))";
  // || takes a NULL text as one of no characters here (the README's rule).
  std::string lite = from;
  lite.replace(lite.find("(x3166.a || 'a')"), 16, "NULLIF(COALESCE(x3166.a, '') || 'a', '')");
  for (const std::string head : {"SELECT DISTINCT x3167.k0, x3167.k0 AS v", "SELECT DISTINCT x3167.k0",
                                 "SELECT x3167.k0, x3167.k2", "SELECT COUNT(*)"}) {
    SCOPED_TRACE(head);
    EXPECT_EQ(Rows(head + from), LiteRows(head + lite));
  }
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
