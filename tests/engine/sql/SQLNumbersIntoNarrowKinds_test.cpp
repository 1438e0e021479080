// Numbers that a narrower kind cannot hold: a set operation's later block
// whose numbers the first block's column kind cannot hold gives the column a
// kind that holds both (compared with SQLite, which keeps every number as it
// is), while the column keeps the first block's kind where they fit; a
// number stored into a table column that cannot hold it is refused with the
// engine's error, and the table keeps its rows. Each of these once stored
// the number's low bytes as another number (100000 as -31072, -8 as 65528)
// or cut 1.5 to 1.
#include "tests/engine/sql/SQLFixture.h"

#include "platform/sys/Clock.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLNumbersIntoNarrowKinds : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t", {"a"}, {fkInteger});
    Create("s", {"id", "x", "w", "b", "c", "f"}, {fkInteger, fkSmallInt, fkWord, fkByte, fkCardinal, fkFloat});
    Both("INSERT INTO t (a) VALUES (1), (2), (3)");
    Both("INSERT INTO s (id, x, w, b, c, f) VALUES (1, -2, 2, 200, 7, 2.0), (2, 30000, 60000, 3, 4000000000, 1.5)");
  }

  // The engine error's code and message of a change; 0 and "" when it runs.
  std::pair<int32_t, std::string> Failure(const std::string& sql) {
    try {
      Exec(sql);
    } catch (const EKSTException& e) {
      return {e.NativeErrorCode(), e.what()};
    }
    return {0, ""};
  }
};

TEST_F(SQLNumbersIntoNarrowKinds, ASetOperationsColumnHoldsEveryBlocksNumbers) {
  CompareWithSqlite({
      {"SELECT t.a FROM t UNION SELECT 1.5 FROM t"},
      {"SELECT CAST(t.a AS SMALLINT) FROM t UNION SELECT 100000 FROM t"},
      {"SELECT EXTRACT(MONTH FROM DATE '2008-03-02') FROM t UNION SELECT t.a - 9 FROM t",
       "SELECT CAST(strftime('%m', '2008-03-02') AS INTEGER) FROM t UNION SELECT t.a - 9 FROM t"},
      {"SELECT EXTRACT(DAY FROM DATE '2008-03-02') FROM t UNION ALL SELECT -t.a FROM t",
       "SELECT CAST(strftime('%d', '2008-03-02') AS INTEGER) FROM t UNION ALL SELECT -t.a FROM t"},
      {"SELECT x FROM s UNION SELECT a * 40000 FROM t"},
      {"SELECT w FROM s UNION ALL SELECT -a FROM t"},
      {"SELECT b FROM s UNION SELECT a + 300 FROM t"},
      {"SELECT c FROM s UNION SELECT -a FROM t"},
      {"SELECT a FROM t UNION SELECT f FROM s"},
      {"SELECT a FROM t UNION SELECT 0.5 FROM t ORDER BY 1", "", true},
      {"SELECT x FROM s UNION SELECT a FROM t UNION SELECT 100000 FROM t"},
      {"SELECT id, x FROM s UNION SELECT a, 1.25 FROM t"},
      {"SELECT d.a + 1 FROM (SELECT a FROM t UNION SELECT 1.5 FROM t) d"},
      // Only the first block's rows come out of INTERSECT and EXCEPT; the
      // numbers compare as numbers.
      {"SELECT a FROM t INTERSECT SELECT f FROM s"},
      {"SELECT a FROM t EXCEPT SELECT f FROM s"},
  });
}

// Where every number of the later blocks is a number of the first block's
// kind, the column keeps that kind.
TEST_F(SQLNumbersIntoNarrowKinds, ASetOperationsColumnKeepsTheFirstBlocksKindWhereTheNumbersFit) {
  EXPECT_EQ(ResultKind("SELECT x FROM s UNION SELECT a FROM t"), vkSmallInt);
  EXPECT_EQ(ResultKind("SELECT a FROM t UNION SELECT f FROM s WHERE id = 1"), vkInteger);
  EXPECT_EQ(ResultKind("SELECT EXTRACT(MONTH FROM DATE '2008-03-02') FROM t UNION SELECT a + 9 FROM t"), vkWord);
  // An integer product is LARGEINT: the SMALLINT column cannot hold 40000.
  EXPECT_EQ(ResultKind("SELECT x FROM s UNION SELECT a * 40000 FROM t"), vkLargeInt);
  EXPECT_EQ(ResultKind("SELECT a FROM t UNION SELECT f FROM s"), vkFloat);
  EXPECT_EQ(ResultKind("SELECT w FROM s UNION SELECT -a FROM t"), vkInteger);
  EXPECT_EQ(ResultKind("SELECT c FROM s UNION SELECT -a FROM t"), vkLargeInt);
  EXPECT_EQ(ResultKind("SELECT a FROM t INTERSECT SELECT f FROM s"), vkInteger);
  EXPECT_EQ(TempTables(), 0);
}

// INSERT (VALUES and SELECT) and UPDATE refuse a number the column's
// integer kind cannot hold, and the statement changes nothing; a fraction is
// cut, as SQL's assignment to an integer column may do.
TEST_F(SQLNumbersIntoNarrowKinds, AColumnRefusesANumberItsKindCannotHold) {
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO s (id, x) VALUES (3, 100000)", "Value 100000 is out of the range of type 'SMALLINT'"},
      {"INSERT INTO s (id, w) VALUES (3, -7)", "Value -7 is out of the range of type 'WORD'"},
      {"INSERT INTO s (id, c) VALUES (3, -1)", "Value -1 is out of the range of type 'CARDINAL'"},
      {"INSERT INTO s (id, x) SELECT a + 10, a * 15000 FROM t", "Value 45000 is out of the range of type 'SMALLINT'"},
      {"INSERT INTO s (id, b) SELECT a + 10, a + 254 FROM t", "Value 256 is out of the range of type 'BYTE'"},
      {"INSERT INTO s (id, x) VALUES (3, '70000')", "Value 70000 is out of the range of type 'SMALLINT'"},
      {"INSERT INTO t (a) VALUES (3000000000.0)", "Value 3000000000 is out of the range of type 'INTEGER'"},
      {"UPDATE s SET x = x + 10000", "Value 40000 is out of the range of type 'SMALLINT'"},
      {"UPDATE s SET w = w - 3", "Value -1 is out of the range of type 'WORD'"},
  };
  const SqlRows before_s = Rows("SELECT * FROM s");
  const SqlRows before_t = Rows("SELECT * FROM t");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto [code, message] = Failure(c.sql);
    EXPECT_EQ(code, 10565) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(Rows("SELECT * FROM s"), before_s);
    EXPECT_EQ(Rows("SELECT * FROM t"), before_t);
  }
  // What fits is stored; a fraction loses its digits after the point.
  Exec("INSERT INTO s (id, x, w, c) VALUES (3, -32768, 65535, 4294967295)");
  Exec("INSERT INTO s (id, x) SELECT 4, f FROM s WHERE id = 2");
  EXPECT_EQ(Rows("SELECT id, x, w, c FROM s WHERE id >= 3"), (SqlRows{"3|-32768|65535|4294967295", "4|1|NULL|NULL"}));
}

// What a refused number leaves, as the README says: a VALUES list keeps the
// rows before the one refused (each row is its own change, where SQLite's
// statement keeps none); an UPDATE tries again 15 times, 100 ms apart, and
// then changes nothing; an INSERT ... SELECT changes nothing.
TEST_F(SQLNumbersIntoNarrowKinds, ARefusedNumberKeepsOnlyTheValuesRowsBeforeIt) {
  EXPECT_EQ(CodeOf([&] { Exec("INSERT INTO s (id, x) VALUES (3, 1), (4, 2), (5, 100000), (6, 3)"); }), 10565);
  EXPECT_EQ(Rows("SELECT id, x FROM s WHERE id >= 3"), (SqlRows{"3|1", "4|2"}));
  Exec("DELETE FROM s WHERE id >= 3");
  const SqlRows before = Rows("SELECT * FROM s");
  {
    platform::FakeClock clock;
    EXPECT_EQ(CodeOf([&] { Exec("UPDATE s SET x = x * 2"); }), 10565);  // 30000 * 2
    EXPECT_EQ(clock.sleep_calls(), 14u);  // fifteen attempts
    EXPECT_EQ(clock.slept_ms(), 1400u);
  }
  EXPECT_EQ(Rows("SELECT * FROM s"), before);
  EXPECT_EQ(CodeOf([&] { Exec("INSERT INTO s (id, x) SELECT a + 10, a * 20000 FROM t"); }), 10565);
  EXPECT_EQ(Rows("SELECT * FROM s"), before);
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
