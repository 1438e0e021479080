// Conversions between DATE, TIME and TIMESTAMP through SQL: a date is at
// midnight, a time has no date, a timestamp's time is its time of day (also
// before 1899-12-30, where its platform value is negative). Each case is
// compared with SQLite's date functions on the same values where SQLite has
// the operation (date, time, datetime, strftime, julianday); where it has
// none (a time read as a date), the SQLite side states what the conversion
// means.
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

// A timestamp as text on both sides.
constexpr const char* kEngineStamp = "'YYYY-MM-DD HH24:NN:SS'";
constexpr const char* kLiteStamp = "'%Y-%m-%d %H:%M:%S'";

// The engine's text of a time ('0:12:13': the hour without a leading zero),
// made by SQLite from a time or date-time text.
std::string LiteTimeText(const std::string& value) {
  return "CAST(strftime('%H', " + value + ") AS INTEGER) || strftime(':%M:%S', " + value + ")";
}

class SQLDateConversions : public SQLFixture {
 protected:
  void SetUp() override {
    Create("x", {"id", "d", "t", "ts"}, {fkInteger, fkDate, fkTime, fkDateTime});
    Create("y", {"id", "dd", "tm", "st"}, {fkInteger, fkDate, fkTime, fkDateTime});
    // Day 0 of the platform's values is 1899-12-30: the rows lie on both
    // sides of it, and on it.
    const struct {
      const char* id;
      const char* d;
      const char* t;
      const char* ts;
    } rows[] = {
        {"1", "2008-03-15", "12:13:14", "2008-03-15 12:13:14"},
        {"2", "1800-01-01", "00:00:00", "1800-01-01 06:00:00"},
        {"3", "1800-01-01", "07:00:00", "1800-01-01 07:00:00"},
        {"4", "1899-12-29", "23:59:59", "1899-12-29 23:59:59"},
        {"5", "1899-12-30", "06:30:00", "1899-12-30 06:30:00"},
    };
    for (const auto& r : rows) {
      Exec(std::string("INSERT INTO x (id, d, t, ts) VALUES (") + r.id + ", DATE '" + r.d + "', TIME '" + r.t +
           "', TIMESTAMP '" + r.ts + "')");
      Lite(std::string("INSERT INTO x (id, d, t, ts) VALUES (") + r.id + ", '" + r.d + "', '" + r.t + "', '" + r.ts +
           "')");
    }
    Both("INSERT INTO x (id) VALUES (6)");  // no values
  }
};

// A date read as a time is midnight: EXTRACT of its hour, minute or second
// is 0 (it was the day number read as milliseconds: minute 12, second 13 for
// 2008-03-15), and its text is "0:00:00".
TEST_F(SQLDateConversions, ADateReadAsATimeIsMidnight) {
  CompareWithSqlite({
      {"SELECT id, EXTRACT(HOUR FROM d), EXTRACT(MINUTE FROM d), EXTRACT(SECOND FROM d) FROM x",
       "SELECT id, CAST(strftime('%H', d) AS INTEGER), CAST(strftime('%M', d) AS INTEGER), "
       "CAST(strftime('%S', d) AS INTEGER) FROM x"},
      {"SELECT id, EXTRACT(MINUTE FROM DATE '2008-03-15'), CAST(CAST(DATE '2008-03-15' AS TIME) AS VARCHAR(20)) "
       "FROM x",
       "SELECT id, 0, '0:00:00' FROM x"},
      {"SELECT id, TOSTRING(CAST(d AS TIME), 'HH24:NN:SS') FROM x", "SELECT id, time(d) FROM x"},
      {"SELECT id, CAST(CAST(d AS TIME) AS VARCHAR(10)) FROM x", "SELECT id, " + LiteTimeText("d") + " FROM x"},
      {std::string("SELECT id, TOSTRING(CAST(d AS TIMESTAMP), ") + kEngineStamp + ") FROM x",
       "SELECT id, datetime(d) FROM x"},
      // A midnight TIME is a time, not an empty text (NULL).
      {"SELECT id, CAST(t AS VARCHAR(10)) FROM x", "SELECT id, " + LiteTimeText("t") + " FROM x"},
  });
}

// A timestamp's parts are its own day and its own time of day, also before
// 1899-12-30 (06:00 of 1800-01-01 read as a TIME was -6 hours, moved by an
// hour it became 05:00, and it sorted after 07:00 of its day).
TEST_F(SQLDateConversions, ATimestampsDateAndTimeAreItsOwnOnBothSidesOfDayZero) {
  CompareWithSqlite({
      {std::string("SELECT id, TOSTRING(ts, ") + kEngineStamp + ") FROM x",
       std::string("SELECT id, strftime(") + kLiteStamp + ", ts) FROM x"},
      {std::string("SELECT id, TOSTRING(CAST(ts AS DATE), ") + kEngineStamp + ") FROM x",
       "SELECT id, datetime(date(ts)) FROM x"},
      {"SELECT id, TOSTRING(CAST(ts AS TIME), 'HH24:NN:SS'), CAST(CAST(ts AS TIME) AS VARCHAR(10)) FROM x",
       "SELECT id, time(ts), " + LiteTimeText("ts") + " FROM x"},
      {"SELECT id, EXTRACT(HOUR FROM CAST(ts AS TIME)), EXTRACT(DAY FROM CAST(ts AS DATE)), EXTRACT(HOUR FROM ts) "
       "FROM x",
       "SELECT id, CAST(strftime('%H', ts) AS INTEGER), CAST(strftime('%d', ts) AS INTEGER), "
       "CAST(strftime('%H', ts) AS INTEGER) FROM x"},
      {std::string("SELECT id, TOSTRING(d + t, ") + kEngineStamp + ") FROM x",
       "SELECT id, datetime(d || ' ' || t) FROM x"},
      {std::string("SELECT id, TOSTRING(TIME '01:00:00' + ts, ") + kEngineStamp + ") FROM x",
       "SELECT id, datetime(ts, '+1 hour') FROM x"},
      // A timestamp read as a number and back is the same to the second.
      {std::string("SELECT id, TOSTRING(CAST(CAST(ts AS FLOAT) AS TIMESTAMP), ") + kEngineStamp + ") FROM x",
       "SELECT id, datetime(julianday(ts)) FROM x"},
      {"SELECT id FROM x WHERE CAST(ts AS TIME) >= TIME '06:30:00'", "SELECT id FROM x WHERE time(ts) >= '06:30:00'"},
      {"SELECT id FROM x WHERE CAST(ts AS TIME) = TIME '06:00:00'", "SELECT id FROM x WHERE time(ts) = '06:00:00'"},
      {"SELECT a.id, b.id FROM x a, x b WHERE a.id < 6 AND b.id < 6 AND a.ts < b.ts",
       "SELECT a.id, b.id FROM x a, x b WHERE a.id < 6 AND b.id < 6 AND a.ts < b.ts"},
      {"SELECT id FROM x ORDER BY ts, id", "SELECT id FROM x ORDER BY ts, id", true},
  });
}

// A DATE, TIME or TIMESTAMP literal is a value of its kind on either side
// of + and -: the later operand gives what the earlier one does (it was
// read as a text and refused, 30051). Rows whose time plus six hours passes
// midnight are left out, where SQLite's time wraps to the next day.
TEST_F(SQLDateConversions, ADateOrTimeLiteralStandsOnEitherSideOfASum) {
  const std::string six = "TOSTRING(t + TIME '06:00:00', 'HH24:NN:SS')";
  const std::string six_first = "TOSTRING(TIME '06:00:00' + t, 'HH24:NN:SS')";
  CompareWithSqlite({
      {"SELECT id, " + six + ", " + six_first + " FROM x WHERE id <> 4",
       "SELECT id, time(t, '+6 hours'), time(t, '+6 hours') FROM x WHERE id <> 4"},
      {"SELECT id FROM x WHERE t + TIME '06:00:00' > TIME '12:00:00' AND id <> 4",
       "SELECT id FROM x WHERE time(t, '+6 hours') > '12:00:00' AND id <> 4"},
      {"SELECT id FROM x WHERE TIME '06:00:00' + t > TIME '12:00:00' AND id <> 4",
       "SELECT id FROM x WHERE time(t, '+6 hours') > '12:00:00' AND id <> 4"},
      {"SELECT id, TOSTRING(1 + DATE '2000-02-28', 'YYYY-MM-DD'), TOSTRING(DATE '2000-02-28' + 1, 'YYYY-MM-DD'), "
       "TOSTRING(id + DATE '2000-02-28', 'YYYY-MM-DD') FROM x",
       "SELECT id, date('2000-02-28', '+1 day'), date('2000-02-28', '+1 day'), date('2000-02-28', '+' || id || "
       "' day') FROM x"},
      {"SELECT id FROM x WHERE d < 40 + DATE '1799-12-01'", "SELECT id FROM x WHERE d < date('1799-12-01', '+40 day')"},
      {"SELECT id FROM x WHERE d > DATE '1899-12-01' - 40", "SELECT id FROM x WHERE d > date('1899-12-01', '-40 day')"},
      {std::string("SELECT id, TOSTRING(ts + TIME '01:00:00', ") + kEngineStamp + "), TOSTRING(TIME '01:00:00' + ts, " +
           kEngineStamp + ") FROM x",
       "SELECT id, datetime(ts, '+1 hour'), datetime(ts, '+1 hour') FROM x"},
      {"SELECT id FROM x WHERE ts + TIME '01:00:00' >= TIMESTAMP '1800-01-01 08:00:00'",
       "SELECT id FROM x WHERE datetime(ts, '+1 hour') >= '1800-01-01 08:00:00'"},
      {"SELECT id, CAST(d - DATE '2000-01-01' AS INTEGER), CAST(DATE '2000-01-01' - d AS INTEGER) FROM x",
       "SELECT id, CAST(julianday(d) - julianday('2000-01-01') AS INTEGER), CAST(julianday('2000-01-01') - "
       "julianday(d) AS INTEGER) FROM x"},
  });
}

// A TIME made a TIMESTAMP shows the day 1899.12.30 as text, at midnight
// too (that was no text, NULL).
TEST_F(SQLDateConversions, ATimeMadeATimestampShowsDayZeroAlsoAtMidnight) {
  CompareWithSqlite({
      {"SELECT id, CAST(CAST(t AS TIMESTAMP) AS VARCHAR(30)) FROM x",
       "SELECT id, '1899.12.30.' || CASE WHEN t = '00:00:00' THEN '' ELSE ' ' || " + LiteTimeText("t") +
           " END FROM x"},
      {"SELECT id, CAST(CAST(TIME '00:00:00' AS TIMESTAMP) AS VARCHAR(30)), CAST(CAST(TIME '00:00:01' AS "
       "TIMESTAMP) AS VARCHAR(30)) FROM x WHERE id = 1",
       "SELECT 1, '1899.12.30.', '1899.12.30. 0:00:01'"},
      {std::string("SELECT id, TOSTRING(CAST(t AS TIMESTAMP), ") + kEngineStamp + ") FROM x",
       "SELECT id, '1899-12-30 ' || t FROM x"},
  });
}

// Values stored into a column of another of the three kinds keep what they
// mean: a date in a TIME column is midnight, a timestamp in a DATE column its
// day, in a TIME column its time of day.
TEST_F(SQLDateConversions, AValueStoredIntoAnotherOfTheKindsKeepsItsMeaning) {
  Exec("INSERT INTO y (id, dd, tm, st) SELECT id, ts, d, d FROM x");
  Lite("INSERT INTO y (id, dd, tm, st) SELECT id, date(ts), time(d), datetime(d) FROM x");
  Exec("INSERT INTO y (id, tm) SELECT id + 10, ts FROM x");
  Lite("INSERT INTO y (id, tm) SELECT id + 10, time(ts) FROM x");
  CompareWithSqlite({
      {std::string("SELECT id, TOSTRING(dd, 'YYYY-MM-DD'), TOSTRING(tm, 'HH24:NN:SS'), TOSTRING(st, ") +
           kEngineStamp + ") FROM y",
       std::string("SELECT id, dd, tm, strftime(") + kLiteStamp + ", st) FROM y"},
  });
}

// A time has no date, and neither has a timestamp made from a time: SQLite
// reads '12:13:14' as a time of 2000-01-01, this system as no date at all,
// so the year, month and day of such a value are unknown (NULL); its hour is
// its own.
TEST_F(SQLDateConversions, ATimeReadAsADateHasNoDate) {
  CompareWithSqlite({
      {"SELECT id, EXTRACT(YEAR FROM t), EXTRACT(DAY FROM CAST(t AS DATE)), CAST(CAST(t AS DATE) AS VARCHAR(12)), "
       "EXTRACT(MONTH FROM CAST(t AS TIMESTAMP)), EXTRACT(HOUR FROM CAST(t AS TIMESTAMP)) FROM x",
       "SELECT id, NULL, NULL, NULL, NULL, CAST(strftime('%H', t) AS INTEGER) FROM x"},
      // Day 0 at midnight read by a date format is that date, not a time.
      {"SELECT TOSTRING(TODATE('1899-12-30', 'YYYY-MM-DD'), 'YYYY-MM-DD'), "
       "CAST(TODATE('00:00', 'HH24:NN') AS VARCHAR(10)) FROM x WHERE id = 1",
       "SELECT date('1899-12-30'), '0:00:00'"},
  });
}

}  // namespace
}  // namespace kst::test
