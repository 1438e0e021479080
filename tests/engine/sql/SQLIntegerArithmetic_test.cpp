// Integer +, - and * never wrap: a sum, difference or product of integers
// of any type is LARGEINT, as SUM is, and gives SQLite's number; one beyond
// 64 bits is refused (30766), as a SUM beyond them is (30767; SQLite raises
// there too). A negation or quotient keeps its operands' type, and the one
// number a signed type cannot hold negated (or divided by -1) is refused
// (10565) where it would be stored in that type. Each of these once showed the number's low bytes:
// SMALLINT 32767 + 32767 as -2, INTEGER 100000 * 30000 as -1294967296.
#include "tests/engine/sql/SQLFixture.h"

#include "platform/sys/Clock.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLIntegerArithmetic : public SQLFixture {
 protected:
  void SetUp() override {
    Create("n", {"id", "h", "s", "i", "l", "b", "w", "c"},
           {fkInteger, fkShortInt, fkSmallInt, fkInteger, fkLargeInt, fkByte, fkWord, fkCardinal});
    Both("INSERT INTO n (id, h, s, i, l, b, w, c) VALUES "
         "(1, 127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295), "
         "(2, -128, -32768, -2147483648, -9223372036854775807, 0, 0, 0), "
         "(3, 100, 300, 100000, 3000000000, 200, 300, 3000000000), "
         "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  }
};

// Sums, differences and products at each type's extremes are SQLite's
// numbers, in select lists, WHERE, ORDER BY, grouping, aggregates, set
// operations, derived tables and INSERT ... SELECT.
TEST_F(SQLIntegerArithmetic, SumsDifferencesAndProductsAreWholeNumbers) {
  CompareWithSqlite({
      {"SELECT id, s + s, s - (s + 1), s * s, s - 1, 1 - s, s * s * s FROM n"},
      {"SELECT id, h + h, h - 127 - h, h * h, h * s FROM n"},
      {"SELECT id, b + b, b - 255, b * b, b * h FROM n"},
      {"SELECT id, w + w, w - 65535, w * w, w * s, s * w, w - s FROM n"},
      {"SELECT id, i + i, i - 1, 1 - i, i * i, i * 30000, i - i FROM n"},
      {"SELECT id, c + c, c - 4294967296, c * 2, c * i, i - c FROM n"},
      {"SELECT id, l - 1, l + 0, l * 1, l - l, (l - 1) / 2 FROM n"},
      {"SELECT 100000 * 30000, 32767 + 32767, 2147483647 + 1, -2147483647 - 2 FROM n WHERE id = 1"},
      {"SELECT id, SQR(s), SQR(i), SQR(w) FROM n", "SELECT id, s * s, i * i, w * w FROM n"},
      {"SELECT id FROM n WHERE s + s = 65534"},
      {"SELECT id FROM n WHERE i + i > 4000000000"},
      {"SELECT id FROM n WHERE i * 30000 = 3000000000"},
      {"SELECT id FROM n WHERE i - 1 < -2147483648"},
      {"SELECT id FROM n WHERE c + c = 8589934590"},
      {"SELECT id FROM n WHERE l - 1 < l"},
      {"SELECT id, i + i AS z FROM n ORDER BY z DESC, id", "", true},
      {"SELECT i + i, COUNT(*) FROM n GROUP BY i"},
      {"SELECT SUM(i * 3), MAX(i + i), MIN(c * 4), SUM(s * s) FROM n"},
      {"SELECT s + s FROM n UNION SELECT i * 2 FROM n"},
      {"SELECT d.z + 1 FROM (SELECT i * i AS z FROM n) d"},
      {"SELECT id, CAST(i * 3 AS FLOAT) FROM n", "SELECT id, CAST(i * 3 AS REAL) FROM n"},
  });
  CompareChangesWithSqlite({{"UPDATE n SET l = i * 30000 WHERE id = 3"},
                            {"UPDATE n SET l = i + i"},
                            {"UPDATE n SET l = c * c WHERE id = 3"},
                            {"UPDATE n SET i = s * s WHERE id = 1"},
                            {"INSERT INTO n (id, l) SELECT id + 10, i * 3 FROM n"}},
                           [&] {
                             Both("DELETE FROM n WHERE id > 10");
                             Both("UPDATE n SET i = 2147483647, l = 9223372036854775807 WHERE id = 1");
                             Both("UPDATE n SET i = 100000, l = 3000000000 WHERE id = 3");
                           },
                           {"n"});
  // The expressions are LARGEINT, whatever the rows hold.
  for (const char* sql : {"SELECT s + s FROM n", "SELECT h * b FROM n", "SELECT w - w FROM n",
                          "SELECT i + 1 FROM n", "SELECT SQR(b) FROM n"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ResultKind(sql), vkLargeInt);
  }
}

// A negation (also ABS) or a quotient keeps its operands' type and is the
// whole number where it is compared or computed with; an unsigned value
// negated is of a signed type.
TEST_F(SQLIntegerArithmetic, NegationsAndQuotientsAreWholeNumbers) {
  CompareWithSqlite({
      {"SELECT id, -h, -s, -b, -w, -c, -l FROM n WHERE id <> 2"},
      {"SELECT id, ABS(h), ABS(s), ABS(i), ABS(l) FROM n WHERE id <> 2"},
      {"SELECT id FROM n WHERE -s = 32768"},
      {"SELECT id FROM n WHERE -i = 2147483648"},
      {"SELECT id FROM n WHERE ABS(h) = 128"},
      {"SELECT id, -s + 1, -i - 1 FROM n"},
      {"SELECT id, 0 - s, 0 - i, 0 - h FROM n"},
      {"SELECT id, s / -1, i / -1, h / -1, i / 7, (0 - s) / 2 FROM n WHERE id <> 2"},
      {"SELECT id FROM n WHERE s / -1 = 32768 OR i / -1 = 2147483648"},
  });
  EXPECT_EQ(ResultKind("SELECT -s FROM n WHERE id <> 2"), vkSmallInt);
  EXPECT_EQ(ResultKind("SELECT -w FROM n"), vkInteger);
  EXPECT_EQ(ResultKind("SELECT -c FROM n"), vkLargeInt);
}

// Where no type holds the number the statement is refused with an error
// that names it, and nothing is stored: a negation shown in its operand's
// type, a number stored into an INTEGER or SMALLINT column, a result beyond
// 64 bits, a SUM beyond them.
TEST_F(SQLIntegerArithmetic, ANumberNoTypeHoldsIsRefusedNeverWrapped) {
  const struct {
    const char* sql;
    int32_t code;
    const char* text;
  } cases[] = {
      {"SELECT -s FROM n WHERE id = 2", 10565, "Value 32768 is out of the range of type 'SMALLINT'"},
      {"SELECT -i FROM n WHERE id = 2", 10565, "Value 2147483648 is out of the range of type 'INTEGER'"},
      {"SELECT s / CAST(-1 AS SMALLINT) FROM n WHERE id = 2", 10565,
       "Value 32768 is out of the range of type 'SMALLINT'"},
      {"SELECT ABS(h) FROM n WHERE id = 2", 10565, "Value 128 is out of the range of type 'SHORTINT'"},
      {"UPDATE n SET i = i + 1 WHERE id = 1", 10565, "Value 2147483648 is out of the range of type 'INTEGER'"},
      {"UPDATE n SET s = s * 200 WHERE id = 3", 10565, "Value 60000 is out of the range of type 'SMALLINT'"},
      {"INSERT INTO n (id, s) SELECT 10, s + s FROM n WHERE id = 1", 10565,
       "Value 65534 is out of the range of type 'SMALLINT'"},
      {"SELECT l + 1 FROM n WHERE id = 1", 30766,
       "Result of numeric operator '+' is out of the range of type 'LARGEINT'"},
      {"SELECT l - 2 FROM n WHERE id = 2", 30766,
       "Result of numeric operator '-' is out of the range of type 'LARGEINT'"},
      {"SELECT l * 4 FROM n WHERE id = 3 OR id = 1", 30766,
       "Result of numeric operator '*' is out of the range of type 'LARGEINT'"},
      {"SELECT -(l - 1) FROM n WHERE id = 2", 30766,
       "Result of numeric operator '-' is out of the range of type 'LARGEINT'"},
      {"SELECT id FROM n WHERE l * l > 0", 30766,
       "Result of numeric operator '*' is out of the range of type 'LARGEINT'"},
      {"SELECT c * c * c FROM n", 30766, "Result of numeric operator '*' is out of the range of type 'LARGEINT'"},
      {"SELECT (l - 1) / -1 FROM n WHERE id = 2", 30766,
       "Result of numeric operator '/' is out of the range of type 'LARGEINT'"},
      {"SELECT s / 0 FROM n WHERE id = 1", 30128, "Division error"},
      {"UPDATE n SET l = l + l", 30766, "Result of numeric operator '+' is out of the range of type 'LARGEINT'"},
      {"SELECT ABS(l - 1) FROM n WHERE id = 2", 30765, "Result of function 'ABS' is out of the range of its kind"},
      {"SELECT SQR(l) FROM n WHERE id = 1", 30765, "Result of function 'SQR' is out of the range of its kind"},
      {"SELECT SUM(l) FROM n WHERE id <> 2", 30767, "Result of function 'SUM' is out of the range of type 'LARGEINT'"},
  };
  platform::FakeClock clock;  // a failed UPDATE tries again after a pause
  const SqlRows before = Rows("SELECT * FROM n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string message = MessageOf([&] { Exec(c.sql); }, c.code);
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_EQ(Rows("SELECT * FROM n"), before);
  }
  // SQLite refuses the SUM as well (its + and * turn to REAL instead).
  EXPECT_THROW(Lite("SELECT SUM(l) FROM n WHERE id <> 2"), std::runtime_error);
  EXPECT_EQ(TempTables(), 0);
}

// CAST keeps its documented low bytes: it is a conversion, not arithmetic.
TEST_F(SQLIntegerArithmetic, CastStillKeepsTheLowBytes) {
  CompareWithSqlite({
      {"SELECT CAST(100000 AS SMALLINT), CAST(s + s AS SMALLINT), CAST(i * 2 AS INTEGER) FROM n WHERE id = 1",
       "SELECT -31072, -2, -2 FROM n WHERE id = 1"},
  });
}

}  // namespace
}  // namespace kst::test
