// Bad statements through the query component: each raises the engine's own
// exception with its native code, and the message names the place in the
// text where the statement went wrong; nothing escapes as a platform error,
// and nothing crashes the process, however deep or hostile the text.
#include "tests/engine/sql/SQLFixture.h"

#include <algorithm>

namespace kst::test {
namespace {

class StatementErrors : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t", {"a", "b", "c"}, {fkInteger, fkInteger, fkInteger});
    Create("f", {"a", "b", "c", "d", "e"}, {fkInteger, fkInteger, fkInteger, fkInteger, fkInteger});
    for (const char* row : {"(1, 10, 1)", "(1, 20, 1)", "(2, 5, 2)"}) Both(std::string("INSERT INTO t VALUES ") + row);
  }

  // The engine exception `sql` raises (a query opened, anything else run),
  // as its code and message; 0 and "" when it runs.
  std::pair<int32_t, std::string> Failure(const std::string& sql) {
    try {
      if (sql.rfind("SELECT", 0) == 0)
        Rows(sql);
      else
        Exec(sql);
    } catch (const EKSTException& e) {
      return {e.NativeErrorCode(), e.what()};
    }
    return {0, ""};
  }
};

// `open` (holding one or more "(") `depth` times around `inner`, closed.
std::string Nested(const std::string& open, int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  const auto closes = static_cast<size_t>(depth) * static_cast<size_t>(std::count(open.begin(), open.end(), '('));
  return text + inner + std::string(closes, ')');
}

// Subqueries `levels` deep, each compared with its inner one wrapped in
// `depth` calls of ABS: every level's expression is parsed by a parser of its
// own, within the productions of the one around it.
std::string SubqueriesInDeepCalls(int levels, int depth) {
  std::string inner = "1";
  for (int i = 0; i < levels; ++i) inner = Nested("ABS(", depth, "(SELECT MAX(a) FROM t WHERE a = " + inner + ")");
  return inner;
}

TEST_F(StatementErrors, EachBadStatementRaisesItsCodeAtItsPlace) {
  const struct {
    std::string sql;
    int32_t code;
    std::string message;  // a part of the message
  } cases[] = {
      // Rows wider than the table, with and without a column list.
      {"INSERT INTO f VALUES (1, 2, 3, 4, 5, 6, 7)", 30933,
       "Table 'f' has 5 fields, but 7 values are given at line 1, column 22"},
      {"INSERT INTO f VALUES (1), (1, 2, 3, 4, 5, 6)", 30933, "6 values are given at line 1, column 27"},
      {"INSERT INTO f SELECT a, b, c, a, b, c, a FROM t", 30934,
       "Table 'f' has 5 fields, but the query gives 7 values at line 1, column 15"},
      {"INSERT INTO f (a, b) VALUES (1, 2, 3)", 20259, "2 <> 3. Found at line 1, column 29"},
      // Statements that end too early: the last token's place.
      {"SELECT a FROM t WHERE a = 1 AND", 30069, "but '' found at line 1, column 29"},
      {"SELECT a FROM t GROUP BY a HAVING COUNT", 30074, "but '' found at line 1, column 35"},
      {"UPDATE t SET a = 1 WHERE a = 1 AND", 30069, "but '' found at line 1, column 32"},
      {"DELETE FROM t WHERE a = 1 OR", 30070, "but '' found at line 1, column 27"},
      // Dates and times beyond the calendar or the clock.
      {"SELECT DATE '0000-01-01' FROM t", 20284,
       "Token 'YYYY-MM-DD' expected, but '0000-01-01' found at line 1, column 13"},
      {"SELECT DATE '2000-02-30' FROM t", 20284, "but '2000-02-30' found at line 1, column 13"},
      {"SELECT TIME '25:61:00' FROM t", 20286, "Token 'HH:MM:SS' expected, but '25:61:00' found at line 1, column 13"},
      {"SELECT TIMESTAMP '2000-13-01 10:00:00' FROM t", 20288, "found at line 1, column 18"},
      {"SELECT TODATE('99999-12-31', 'YYYY-MM-DD') FROM t", 30931,
       "Text '99999-12-31' is no date of the format for function 'TODATE' at line 1, column 8"},
      {"SELECT a FROM t WHERE TODATE('2000-13-01', 'YYYY-MM-DD') IS NULL", 30931, "at line 1, column 23"},
      {"SELECT DATE '9999-12-31' + 1 FROM t", 30932,
       "Date arithmetic result is out of the date range 0001-01-01 to 9999-12-31 at line 1, column 26"},
      {"SELECT DATE '0001-01-01' - 1 FROM t", 30932, "at line 1, column 26"},
      {"SELECT TIMESTAMP '9999-12-31 23:00:00' + a FROM t", 30932, "at line 1, column 40"},
      // A date negated is no day of the calendar: the sign's place.
      {"SELECT -CAST('2000-01-01' AS DATE) FROM t", 30932,
       "Date arithmetic result is out of the date range 0001-01-01 to 9999-12-31 at line 1, column 8"},
      {"SELECT a FROM t WHERE  -CAST('2000-01-01' AS DATE) IS NULL", 30932, "at line 1, column 24"},
      // ORDER BY positions outside the select list, however large.
      {"SELECT a FROM t ORDER BY 99999999999", 20243, "Invalid field number in ORDER BY clause: 99999999999"},
      {"SELECT a FROM t ORDER BY 0", 20243, "Invalid field number in ORDER BY clause: 0"},
      {"SELECT a, b FROM t ORDER BY 3", 20243, "Invalid field number in ORDER BY clause: 3"},
      // Names longer than a column name may be.
      {"SELECT a AS " + std::string(256, 'x') + " FROM t", 30935, "is longer than 255 characters at line 1, column 13"},
      // Literals out of range or malformed.
      {"SELECT 99999999999999999999 FROM t", 30930, "Invalid number '99999999999999999999' at line 1, column 8"},
      {"SELECT a FROM t WHERE a = 1.11.1", 30930, "Invalid number '1.11.1' at line 1, column 27"},
      {"SELECT 1e999 FROM t", 30930, "Invalid number '1e999' at line 1, column 8"},
      {"SELECT a FROM t WHERE a = 99999999999999999999", 30930, "at line 1, column 27"},
      {"SELECT a FROM t WHERE DATE '2000-02-30' > a", 20284, "but '2000-02-30' found at line 1, column 28"},
      {"SELECT a FROM t WHERE TIME '25:61:00' IS NULL", 20286, "but '25:61:00' found at line 1, column 28"},
      {"UPDATE t SET a = 1.1.1", 30930, "Invalid number '1.1.1' at line 1, column 18"},
      // Function calls nested beyond the parser's depth, in either clause.
      {"SELECT " + Nested("ABS(", 14000, "1") + " FROM t", 30645, "Expression is nested too deeply at line 1"},
      {"SELECT a FROM t WHERE " + Nested("ABS(", 14000, "a") + " > 0", 30645, "nested too deeply"},
      {"SELECT " + Nested("SIGN(ABS(", 6000, "a") + " FROM t", 30645, "nested too deeply"},
      {"SELECT " + Nested("UPPER(", 14000, "'a'") + " FROM t", 30645, "nested too deeply"},
      // ... and counted on through the subqueries they hold.
      {"SELECT " + SubqueriesInDeepCalls(40, 590) + " FROM t", 30645, "nested too deeply"},
      {"SELECT a FROM t WHERE a = " + SubqueriesInDeepCalls(40, 590), 30645, "nested too deeply"},
      // Grouping and aggregates.
      {"SELECT a FROM t GROUP BY a HAVING b > 1", 20244, "'Having' condition is not applicable"},
      {"SELECT COUNT DISTINCT (*) FROM t", 30102, "Argument expected for function 'COUNT' at line 1, column 24"},
      // A zero byte in the text is shown, and the code stays on the message.
      {std::string("SELECT a FROM t WHERE a = 1\0 AND", 32), 30062, "Invalid numeric symbol '#0' at line 1, column 28"},
      {std::string("SELECT a FROM t ORDER BY x\0y", 28), 30195, "Column 'x#0y' from ORDER BY clause not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 80));
    const auto [code, message] = Failure(c.sql);
    EXPECT_EQ(code, c.code) << message.substr(0, 300);
    EXPECT_NE(message.find(c.message), std::string::npos) << message.substr(0, 300);
    EXPECT_NE(message.find(" - Native error: " + std::to_string(c.code)), std::string::npos);
  }
  EXPECT_EQ(Rows("SELECT * FROM f"), SqlRows{});
  EXPECT_EQ(TempTables(), 0);
}

// A table name is kept cut to 255 characters: a longer one that cuts to an
// existing table's name is that table, which already exists.
TEST_F(StatementErrors, ALongTableNameThatCutsToAnExistingOneAlreadyExists) {
  const std::string name(300, 'z');
  Exec("CREATE TABLE " + name + " (a INTEGER)");
  const auto [code, message] = Failure("CREATE TABLE " + name + " (a INTEGER)");
  EXPECT_EQ(code, 30247) << message.substr(0, 300);
  EXPECT_EQ(Failure("CREATE TABLE " + name.substr(0, 255) + "y (a INTEGER)").first, 30247);
  EXPECT_EQ(Failure("CREATE TABLE IF NOT EXISTS " + name + "q (a INTEGER)").first, 0);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + name), SqlRows{"0"});
}

}  // namespace
}  // namespace kst::test
