/*
 * Parses INSERT, UPDATE and DELETE text and checks each parsed statement by rendering its fields
 * into a compact shape string compared with expected text. The fixture installs parse-only
 * subquery handling for each test and restores it afterwards, so nested SELECTs render as
 * (SUBQUERY) and are never run. InsertShape builds an insert's shape itself, while UPDATE and
 * DELETE are checked through the SELECT * row source each carries. The last test prepares
 * statements through a local processor twice over one text to show a second run reads the same
 * statements.
 */
#include "engine/sql/SQLDataChange.h"

#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "tests/engine/sql/SQLShape.h"

namespace kst {
namespace {

using test::Parse;
using test::ShapeOf;
using test::Tree;

class DataChangeParse : public ::testing::Test {
 protected:
  // SetUp and TearDown pair up so the parse-only subqueries last exactly one test.
  void SetUp() override { test::InstallParseOnlySubqueries(); }
  void TearDown() override { test::RestoreSubqueries(); }
};

// Order is MEMORY, optional database prefix, table, password, column list, value rows, then
// source; e.g. "insert into MEMORY d.t PASSWORD 'pw' (a, [b c], 'd') values (1, 2, 3)" gives
// "MEMORY d.t PASSWORD pw (a,b c,d) [1 2 3]", with quotes and brackets gone from names.
std::string InsertShape(const TKSTSQLInsert& s) {
  std::string out;
  if (s.InMemoryTarget) out += "MEMORY ";
  if (!s.DatabaseName.empty()) out += s.DatabaseName + ".";
  out += s.TableName;
  if (!s.Password.empty()) out += " PASSWORD " + s.Password;
  if (!s.ColumnNames.empty()) out += " (" + test::Join(s.ColumnNames) + ")";
  for (const auto& row : s.ValueRows) {
    out += " [";
    // A space goes only between items, so (1, 'a', NULL) renders as [1 'a' NULL].
    for (size_t i = 0; i < row.size(); ++i) out += (i ? " " : "") + Tree(row[i]);
    out += "]";
  }
  // Set only for INSERT ... SELECT; a parenthesized SELECT yields the same shape as a bare one.
  if (s.Source) out += " " + ShapeOf(*s.Source);
  return out;
}

struct InsertCase {
  const char* sql;
  const char* shape;
};

TEST_F(DataChangeParse, InsertFormsParseIntoTheirShapes) {
  const InsertCase cases[] = {
      {"INSERT INTO t VALUES (1, 'a', NULL)", "t [1 'a' NULL]"},
      {"INSERT INTO t VALUES (1), (2 + 3), (-4)", "t [1] [(+ 2 3)] [(- 4)]"},
      {"insert into MEMORY d.t PASSWORD 'pw' (a, [b c], 'd') values (1, 2, 3)", "MEMORY d.t PASSWORD pw (a,b c,d) [1 2 3]"},
      {"INSERT INTO t SELECT * FROM u WHERE k > 1", "t SELECT * FROM u WHERE (> k 1)"},
      {"INSERT INTO t (SELECT a, b FROM u)", "t SELECT a, b FROM u"},
      {"INSERT INTO t (a, b) SELECT x, y FROM u", "t (a,b) SELECT x, y FROM u"},
      {"INSERT INTO t (a, b) (SELECT x, y FROM u)", "t (a,b) SELECT x, y FROM u"},
      {"INSERT INTO t (a) SELECT * FROM u", "t (a) SELECT * FROM u"},
      {"INSERT INTO t VALUES ((SELECT MAX(a) FROM u))", "t [(SUBQUERY)]"},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.sql);
    auto p = Parse(c.sql);
    EXPECT_EQ(InsertShape(p->As<TKSTSQLInsert>()), c.shape);
  }
}

// The game's score row: TIME is a reserved word written as a column name.
TEST_F(DataChangeParse, TheScoreRowInsert) {
  TKSTSQLParams params;
  // Each parameter holds its own name as a string value, so Tree renders :Time as 'Time'.
  for (const char* name : {"LogInName", "Pont", "Time"}) {
    TKSTSQLParam* p = params.AddParam();
    p->ParamName = name;
    p->Clear(vkString);
    p->SetAsString(name);
  }
  auto p = Parse("INSERT INTO LogInNames (LogInName, Pont, Time)\nVALUES (:LogInName, :Pont, :Time)", &params);
  const auto& s = p->As<TKSTSQLInsert>();
  EXPECT_EQ(s.TableName, "LogInNames");
  EXPECT_EQ(s.ColumnNames, (std::vector<std::string>{"LogInName", "Pont", "Time"}));
  ASSERT_EQ(s.ValueRows.size(), 1u);
  EXPECT_EQ(s.ValueRows[0].size(), 3u);
  EXPECT_EQ(Tree(s.ValueRows[0][2]), "'Time'");
}

// A select list with a star is counted where it runs: execution asks
// before any row is copied.
TEST_F(DataChangeParse, InsertSelectWithAStarIsCountedWhenItRuns) {
  auto p = Parse("INSERT INTO t (a, b) SELECT * FROM u");
  const auto& s = p->As<TKSTSQLInsert>();
  // With two target columns the expected count is 2; 3 must throw error 20259, and with no column
  // list the test expects 5 to be accepted.
  EXPECT_NO_THROW(s.CheckSourceFieldCount(2));
  try {
    s.CheckSourceFieldCount(3);
    FAIL() << "accepted";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 20259);
  }
  EXPECT_NO_THROW(Parse("INSERT INTO t SELECT * FROM u")->As<TKSTSQLInsert>().CheckSourceFieldCount(5));
}

struct UpdateCase {
  const char* sql;
  const char* sets;
  const char* rows;  // the row source block
};

TEST_F(DataChangeParse, UpdateFormsAndTheirRowSources) {
  const UpdateCase cases[] = {
      {"UPDATE t SET a = 1", "a=1", "SELECT * FROM t"},
      {"UPDATE t SET a = a + 1, t.b = 'x' WHERE a > 0 AND b IS NULL", "a=(+ a 1) b='x'",
       "SELECT * FROM t WHERE (AND (> a 0) (IS NULL b))"},
      {"update MEMORY d.t x PASSWORD 'pw' set Time = :v where x.k = 1", "Time=:v?",
       "SELECT * FROM MEMORY d.t x PASSWORD pw WHERE (= x.k 1)"},
      {"UPDATE t SET (a, t.b) = (SELECT c, d FROM u) WHERE k = 2", "(a,b)=(SUBQUERY)",
       "SELECT * FROM t WHERE (= k 2)"},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // Parameter v gets no value, so the third case renders it as ":v?".
    TKSTSQLParams params;
    TKSTSQLParam* v = params.AddParam();
    v->ParamName = "v";
    auto p = Parse(c.sql, &params);
    const auto& s = p->As<TKSTSQLUpdate>();
    std::string sets;
    // SET (a, t.b) = (SELECT ...) keeps the names, without the t. qualifier, and one subquery
    // instead of per-column expressions.
    if (s.RowSubqueryForm) {
      sets = "(" + test::Join(s.ColumnNames) + ")=" + Tree(s.RowSubquery);
    } else {
      // In the plain form names and expressions pair by index, so their counts must match.
      ASSERT_EQ(s.ColumnNames.size(), s.SetExpressions.size());
      for (size_t i = 0; i < s.ColumnNames.size(); ++i)
        sets += (i ? " " : "") + s.ColumnNames[i] + "=" + Tree(s.SetExpressions[i]);
    }
    EXPECT_EQ(sets, c.sets);
    // The row source is a SELECT * over the target, keeping MEMORY, database, alias, password and
    // WHERE.
    ASSERT_NE(s.RowSource, nullptr);
    EXPECT_EQ(ShapeOf(*s.RowSource), c.rows);
  }
}

TEST_F(DataChangeParse, DeleteReadsAsASelectOfAllColumns) {
  const std::pair<const char*, const char*> cases[] = {
      {"DELETE FROM t", "SELECT * FROM t"},
      {"delete from MEMORY d.t x where x.a = 1 or b < 2", "SELECT * FROM MEMORY d.t x WHERE (OR (= x.a 1) (< b 2))"},
  };
  for (const auto& [sql, rows] : cases) {
    SCOPED_TRACE(sql);
    auto p = Parse(sql);
    const auto& s = p->As<TKSTSQLDelete>();
    ASSERT_NE(s.RowSource, nullptr);
    EXPECT_EQ(ShapeOf(*s.RowSource), rows);
  }
}

// The processor's command is not rewritten: a DELETE leaves the text's
// tokens as they were, so the next statement and a re-run read the same.
TEST_F(DataChangeParse, DeleteLeavesTheProcessorsTokensAlone) {
  test::TestQuery query;
  TKSTLocalSQLProcessor processor(&query);
  processor.SetSQLText("DELETE FROM t WHERE a = 1; DELETE FROM u");
  // StartStatements goes back to the first statement; the second pass must parse the same two
  // DELETEs from the unchanged tokens.
  for (int run = 0; run < 2; ++run) {
    processor.StartStatements();
    ASSERT_TRUE(processor.PrepareNextStatement());
    EXPECT_EQ(ShapeOf(*dynamic_cast<TKSTSQLDelete&>(*processor.Statement()).RowSource),
              "SELECT * FROM t WHERE (= a 1)");
    ASSERT_TRUE(processor.PrepareNextStatement());
    EXPECT_EQ(ShapeOf(*dynamic_cast<TKSTSQLDelete&>(*processor.Statement()).RowSource), "SELECT * FROM u");
  }
}

}  // namespace
}  // namespace kst
