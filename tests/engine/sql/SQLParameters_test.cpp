// Parameters wherever a value stands, on this engine and on SQLite 3 (which
// is given the values written out): a DATE parameter under EXTRACT in a
// select item, WHERE, HAVING, SET and a DELETE's WHERE, and integer, text
// and NULL parameters of both kinds.
#include "engine/core/DateTimeLiterals.h"
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

class SQLParameters : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t", {"a", "b", "s"}, {fkInteger, fkInteger, fkString});
    Fill();
  }
  void Fill() {
    Both("DELETE FROM t");
    for (const char* row : {"(1, 10, 'a')", "(3, 30, 'ab')", "(3, 31, NULL)", "(15, 2, 'b')"})
      Both(std::string("INSERT INTO t VALUES ") + row);
  }

  // The parameters :d (DATE 2008-03-15), :n (a NULL DATE), :i (2), :s
  // ('ab'), :zi (a NULL INTEGER) and :zs (a NULL VARCHAR), those the text
  // names.
  void Bind() {
    auto param = [&](const char* name) { return query.Params().FindParam(name); };
    if (auto* p = param("d")) {
      platform::TDateTime d = 0;
      ParseDateLiteral("2008-03-15", d);
      p->SetAsDate(d);
    }
    if (auto* p = param("n")) {
      p->SetAsDate(0);
      p->Clear();
    }
    if (auto* p = param("i")) p->SetAsInteger(2);
    if (auto* p = param("s")) p->SetAsString("ab");
    if (auto* p = param("zi")) {
      p->SetAsInteger(0);
      p->Clear();
    }
    if (auto* p = param("zs")) {
      p->SetAsString("x");
      p->Clear();
    }
  }
  SqlRows ParamRows(const std::string& sql) {
    query.Close();
    query.SetSQL({sql});
    Bind();
    query.Open();
    SqlRows out = CursorRows(*query.Cursor());
    query.Close();
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t ParamExec(const std::string& sql) {
    query.SetSQL({sql});
    Bind();
    query.ExecSQL();
    return query.RowsAffected();
  }
};

// SQLite's text for the month, day and year of the date parameter.
const std::string kMonth = "CAST(strftime('%m', '2008-03-15') AS INTEGER)";
const std::string kDay = "CAST(strftime('%d', '2008-03-15') AS INTEGER)";
const std::string kYear = "CAST(strftime('%Y', '2008-03-15') AS INTEGER)";

TEST_F(SQLParameters, ExtractReadsADateParameterWhereverItStands) {
  const std::vector<SqlCase> cases = {
      {"SELECT EXTRACT(MONTH FROM :d) FROM t", "SELECT " + kMonth + " FROM t"},
      {"SELECT x.a, EXTRACT(YEAR FROM :d) + x.a, EXTRACT(DAY FROM :d) FROM t x",
       "SELECT x.a, " + kYear + " + x.a, " + kDay + " FROM t x"},
      {"SELECT x.a FROM t x WHERE x.a = EXTRACT(MONTH FROM :d)", "SELECT x.a FROM t x WHERE x.a = " + kMonth},
      {"SELECT x.a FROM t x WHERE EXTRACT(DAY FROM :d) = x.a", "SELECT x.a FROM t x WHERE " + kDay + " = x.a"},
      {"SELECT x.a FROM t x WHERE x.a IN (EXTRACT(MONTH FROM :d), 1)",
       "SELECT x.a FROM t x WHERE x.a IN (" + kMonth + ", 1)"},
      {"SELECT x.a, COUNT(*) FROM t x GROUP BY x.a HAVING COUNT(*) < EXTRACT(MONTH FROM :d) - 1",
       "SELECT x.a, COUNT(*) FROM t x GROUP BY x.a HAVING COUNT(*) < " + kMonth + " - 1"},
      {"SELECT x.a FROM t x WHERE EXISTS (SELECT 1 FROM t y WHERE y.a = EXTRACT(MONTH FROM :d) AND y.b > x.b)",
       "SELECT x.a FROM t x WHERE EXISTS (SELECT 1 FROM t y WHERE y.a = " + kMonth + " AND y.b > x.b)"},
      {"SELECT (SELECT COUNT(*) FROM t y WHERE y.a < EXTRACT(DAY FROM :d)) FROM t x",
       "SELECT (SELECT COUNT(*) FROM t y WHERE y.a < " + kDay + ") FROM t x"},
      {"SELECT EXTRACT(MONTH FROM :n), COALESCE(EXTRACT(DAY FROM :n), 7) FROM t", "SELECT NULL, 7 FROM t"},
      // A negated month is a negative number, not a large WORD.
      {"SELECT 1 - EXTRACT(DAY FROM :d), -EXTRACT(MONTH FROM :d), x.a - EXTRACT(MONTH FROM :d) FROM t x",
       "SELECT 1 - " + kDay + ", -" + kMonth + ", x.a - " + kMonth + " FROM t x"},
  };
  for (const SqlCase& c : cases) {
    SCOPED_TRACE(c.engine);
    try {
      EXPECT_EQ(ParamRows(c.engine), LiteRows(c.lite));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  const std::vector<SqlCase> changes = {
      {"UPDATE t SET b = EXTRACT(DAY FROM :d) WHERE a = EXTRACT(MONTH FROM :d)",
       "UPDATE t SET b = " + kDay + " WHERE a = " + kMonth},
      {"UPDATE t SET b = b + EXTRACT(MONTH FROM :d)", "UPDATE t SET b = b + " + kMonth},
      {"DELETE FROM t WHERE a = EXTRACT(DAY FROM :d)", "DELETE FROM t WHERE a = " + kDay},
      {"DELETE FROM t WHERE a < (SELECT MAX(y.a) FROM t y WHERE y.a < EXTRACT(MONTH FROM :d))",
       "DELETE FROM t WHERE a < (SELECT MAX(y.a) FROM t y WHERE y.a < " + kMonth + ")"},
  };
  for (const SqlCase& c : changes) {
    SCOPED_TRACE(c.engine);
    Fill();
    try {
      EXPECT_EQ(ParamExec(c.engine), (Lite(c.lite), LiteChanges()));
      EXPECT_EQ(Rows("SELECT * FROM t"), LiteRows("SELECT * FROM t"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

// Integer, text and NULL parameters where a literal stands: operands,
// IN lists, BETWEEN bounds, LIKE, CASE, COALESCE, TOP, HAVING, subqueries
// and SET. A NULL parameter keeps its kind, so it stands as an operand
// where a bare NULL does not.
TEST_F(SQLParameters, ValueParametersStandWhereLiteralsDo) {
  const std::vector<SqlCase> cases = {
      {"SELECT x.a + :i, :s, :i FROM t x", "SELECT x.a + 2, 'ab', 2 FROM t x"},
      {"SELECT x.a FROM t x WHERE x.a IN (:i, 3)", "SELECT x.a FROM t x WHERE x.a IN (2, 3)"},
      {"SELECT x.a FROM t x WHERE x.b BETWEEN :i AND 30", "SELECT x.a FROM t x WHERE x.b BETWEEN 2 AND 30"},
      {"SELECT x.a FROM t x WHERE x.s LIKE :s", "SELECT x.a FROM t x WHERE x.s LIKE 'ab'"},
      {"SELECT CASE WHEN x.a > :i THEN :s ELSE 'n' END FROM t x",
       "SELECT CASE WHEN x.a > 2 THEN 'ab' ELSE 'n' END FROM t x"},
      {"SELECT CASE x.a WHEN :i THEN 1 ELSE 0 END, COALESCE(:zi, x.a) FROM t x",
       "SELECT CASE x.a WHEN 2 THEN 1 ELSE 0 END, COALESCE(NULL, x.a) FROM t x"},
      {"SELECT TOP :i x.a FROM t x ORDER BY 1", "SELECT x.a FROM t x ORDER BY 1 LIMIT 2", true},
      {"SELECT x.a, COUNT(*) FROM t x GROUP BY x.a HAVING COUNT(*) >= :i",
       "SELECT x.a, COUNT(*) FROM t x GROUP BY x.a HAVING COUNT(*) >= 2"},
      {"SELECT x.a FROM t x WHERE x.b > (SELECT MIN(y.b) * :i FROM t y WHERE y.s = :s)",
       "SELECT x.a FROM t x WHERE x.b > (SELECT MIN(y.b) * 2 FROM t y WHERE y.s = 'ab')"},
      {"SELECT x.a * :zi, LENGTH(:zs), x.s || :zs FROM t x",
       "SELECT NULL, 0, NULLIF(COALESCE(x.s, '') || '', '') FROM t x"},
      {"SELECT x.a FROM t x WHERE x.s = :zs", "SELECT x.a FROM t x WHERE x.s IS NULL"},
  };
  for (const SqlCase& c : cases) {
    SCOPED_TRACE(c.engine);
    try {
      SqlRows ours = ParamRows(c.engine);
      SqlRows theirs = LiteRows(c.lite, c.ordered);
      if (c.ordered) std::sort(theirs.begin(), theirs.end());
      EXPECT_EQ(ours, theirs);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  Fill();
  EXPECT_EQ(ParamExec("UPDATE t SET b = :i * 10, s = :zs WHERE a = :i + 1"), 2);
  Lite("UPDATE t SET b = 2 * 10, s = NULL WHERE a = 2 + 1");
  EXPECT_EQ(Rows("SELECT * FROM t"), LiteRows("SELECT * FROM t"));
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
