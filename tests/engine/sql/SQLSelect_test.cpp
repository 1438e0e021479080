/*
 * Parser tests for SELECT statements. Each test turns text into a statement through test::Parse, a
 * processor over a TestQuery, or through a processor built directly. It then checks the resulting
 * TKSTSQLUnion, either against the one-line string ShapeOf prints or through fields of its root
 * block and table references. Refused inputs are caught as EKSTException and judged by their
 * native error code, and for parameters by the position named in the message.
 */
#include "engine/sql/SQLSelect.h"

#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "tests/engine/sql/SQLShape.h"

namespace kst {
namespace {

using test::Parse;
using test::ShapeOf;

// SetUp swaps in the parse-only subquery factory so that subqueries inside WHERE parse without
// running; TearDown puts the engine's own factory back, which gtest calls even after a failing
// test, so later tests in the same program still run subqueries.
class SQLSelectParse : public ::testing::Test {
 protected:
  void SetUp() override { test::InstallParseOnlySubqueries(); }
  void TearDown() override { test::RestoreSubqueries(); }
};

// One row of the case table: the input text and the whole string ShapeOf must print for its union,
// compared for exact equality.
struct ShapeCase {
  const char* sql;
  const char* shape;
};

// Kinds, sizes and flags of a parse, the nesting of joins, the precedence
// of set operations and the numbering of repeated columns, each as the
// shape printer writes it (SQLShape.h).
TEST_F(SQLSelectParse, StatementsParseIntoTheirShapes) {
  // Inputs vary spelling where the shape prints one normalized form: lowercase keywords, AS
  // omitted, and quoted or bracketed aliases, so c 'z' and d [w] print as AS z and AS w.
  const ShapeCase cases[] = {
      {"SELECT * FROM t", "{SELECT * FROM t}"},
      {"select a, t.b, t.* from t", "{SELECT a, t.b, t.* FROM t}"},
      {"SELECT DISTINCT a AS x, b y, c 'z', d [w] FROM t", "{SELECT DISTINCT a AS x, b AS y, c AS z, d AS w FROM t}"},
      {"SELECT ALL a FROM t", "{SELECT a FROM t}"},
      {"SELECT a + 1 AS s, COUNT(*) FROM t", "{SELECT (+ a 1) AS s, (COUNT(*)) FROM t}"},
      // Repeated columns become expressions under the first free name_n.
      {"SELECT a, a FROM t", "{SELECT a, a=dup AS a_1 FROM t}"},
      {"SELECT a, a, a FROM t", "{SELECT a, a=dup AS a_1, a=dup AS a_2 FROM t}"},
      {"SELECT a, a_1, a FROM t", "{SELECT a, a_1, a=dup AS a_2 FROM t}"},
      {"SELECT t.a, t.a, t.a FROM t", "{SELECT t.a, t.a=dup AS a_1, t.a=dup AS a_2 FROM t}"},
      {"SELECT t.a, u.a FROM t, u", "{SELECT t.a, u.a FROM t, u}"},
      {"SELECT a, a AS b FROM t", "{SELECT a, a=dup AS b FROM t}"},
      {"SELECT TOP 5 a FROM t", "{SELECT TOP 5 a FROM t}"},
      {"SELECT TOP 5, 2 a FROM t", "{SELECT TOP 5,2 a FROM t}"},
      {"SELECT a INTO r FROM t", "{SELECT a INTO r FROM t}"},
      {"SELECT a INTO MEMORY IMMEDIATE d.r FROM t", "{SELECT a INTO MEMORY IMMEDIATE d.r FROM t}"},
      {"SELECT * FROM MEMORY t x PASSWORD 'pw'", "{SELECT * FROM MEMORY t x PASSWORD pw}"},
      {"SELECT * FROM d.t AS x, [u v] w", "{SELECT * FROM d.t x, u v w}"},
      // An unparenthesized chain without conditions nests to the right.
      {"SELECT * FROM a JOIN b ON x = 1 JOIN c ON y = 2",
       "{SELECT * FROM ((a INNER b ON (= x 1)) INNER c ON (= y 2))}"},
      {"SELECT * FROM a JOIN b JOIN c ON y = 2 ON x = 1",
       "{SELECT * FROM (a INNER (b INNER c ON (= y 2)) ON (= x 1))}"},
      {"SELECT * FROM a LEFT OUTER JOIN b USING (k, l) RIGHT JOIN c ON a.k = c.k FULL OUTER JOIN d ON 1 = 1",
       "{SELECT * FROM (((a LEFT b USING(k,l)) RIGHT c ON (= a.k c.k)) FULL d ON (= 1 1))}"},
      {"SELECT * FROM a CROSS JOIN b NATURAL JOIN c NATURAL LEFT JOIN d INNER JOIN e ON 1 = 1",
       "{SELECT * FROM (a CROSS (b INNER NATURAL (c LEFT NATURAL (d INNER e ON (= 1 1)))))}"},
      {"SELECT * FROM (a JOIN b ON a.k = b.k) j, c", "{SELECT * FROM (a INNER b ON (= a.k b.k)) j, c}"},
      {"SELECT * FROM (SELECT a FROM t ORDER BY a) d WHERE d.a > 1",
       "{SELECT * FROM ({SELECT a FROM t ORDER BY a}) d WHERE (> d.a 1)}"},
      // WHERE and HAVING see the select list's aliases, except under "*".
      {"SELECT a AS x FROM t WHERE x = 1", "{SELECT a AS x FROM t WHERE (= a 1)}"},
      {"SELECT * FROM t WHERE x = 1", "{SELECT * FROM t WHERE (= x 1)}"},
      {"SELECT k, SUM(v) AS s FROM t GROUP BY k, t.j HAVING SUM(v) > 2 ORDER BY 2 DESC, t.k",
       "{SELECT k, (SUM v) AS s FROM t GROUP BY k,t.j HAVING (> (SUM v) 2) ORDER BY 2 DESC,t.k}"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE u.c = t.c)",
       "{SELECT a FROM t WHERE (IN a (SUBQUERY))}"},
      // INTERSECT binds tighter than UNION and EXCEPT, which lean left.
      {"SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT a FROM v",
       "(UNION {SELECT a FROM t} (INTERSECT {SELECT a FROM u} {SELECT a FROM v}))"},
      {"SELECT a FROM t EXCEPT SELECT a FROM u UNION ALL SELECT a FROM v",
       "(UNION ALL (EXCEPT {SELECT a FROM t} {SELECT a FROM u}) {SELECT a FROM v})"},
      {"SELECT a FROM t MINUS SELECT a FROM u", "(EXCEPT {SELECT a FROM t} {SELECT a FROM u})"},
      {"SELECT a FROM t UNION (SELECT a FROM u UNION SELECT a FROM v)",
       "(UNION {SELECT a FROM t} (UNION {SELECT a FROM u} {SELECT a FROM v}))"},
      {"(SELECT a FROM t) INTERSECT ALL CORRESPONDING SELECT a FROM u",
       "(INTERSECT ALL CORR {SELECT a FROM t} {SELECT a FROM u})"},
      {"SELECT a, b FROM t UNION CORRESPONDING BY (a, b) SELECT b, a FROM u",
       "(UNION CORR(a,b) {SELECT a, b FROM t} {SELECT b, a FROM u})"},
      // An ORDER BY after the last block orders the whole result.
      {"SELECT * FROM t1 UNION SELECT * FROM t2 ORDER BY 1", "(UNION {SELECT * FROM t1} {SELECT * FROM t2}) ORDER BY 1"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // As throws std::bad_cast when the statement is not a union; gtest then reports the exception
    // and ends the whole test, not just this case.
    auto p = Parse(c.sql);
    EXPECT_EQ(ShapeOf(p->As<TKSTSQLUnion>()), c.shape);
  }
}

TEST_F(SQLSelectParse, ItemFlagsAndExpressionOwnership) {
  // Four items, one per kind: a plain column, a qualified star, a repeat of the first column, and
  // a computed expression that repeats nothing.
  auto p = Parse("SELECT a, t.*, a, a + 1 FROM t");
  const TKSTSQLSelect& b = *p->As<TKSTSQLUnion>().Root->Select;
  // ASSERT stops the test here, so the index reads below never run past a shorter list.
  ASSERT_EQ(b.SelectItems.size(), 4u);
  // A plain item holds no expression; only expression items own one.
  EXPECT_FALSE(b.SelectItems[0].IsExpression);
  EXPECT_EQ(b.SelectItems[0].Expression, nullptr);
  EXPECT_TRUE(b.SelectItems[1].Star);
  EXPECT_EQ(b.SelectItems[1].Qualifier, "t");
  EXPECT_TRUE(b.SelectItems[2].IsExpression);
  // The repeated a is turned into an expression item marked DuplicateName, while a + 1 is an
  // expression without that mark.
  EXPECT_TRUE(b.SelectItems[2].DuplicateName);
  EXPECT_NE(b.SelectItems[2].Expression, nullptr);
  EXPECT_TRUE(b.SelectItems[3].IsExpression);
  EXPECT_FALSE(b.SelectItems[3].DuplicateName);
  // Both TOP fields hold -1 when the text has no TOP.
  EXPECT_EQ(b.TopCount, -1);
  EXPECT_EQ(b.TopStart, -1);
}

TEST_F(SQLSelectParse, TopAndTableNamesTakeParameterValues) {
  TKSTSQLParams params;
  TKSTSQLParam* n = params.AddParam();
  n->ParamName = "n";
  n->Clear(vkInteger);
  n->SetAsInteger(7);
  TKSTSQLParam* tab = params.AddParam();
  tab->ParamName = "tab";
  tab->Clear(vkString);
  tab->SetAsString("\"other.kst\".Scores");
  // The one parameter n fills both the TOP count and the start; tab supplies the table, and its
  // quoted part keeps the inner dot, so other.kst becomes the database and Scores the table.
  auto p = Parse("SELECT TOP :n, :n a FROM :tab s", &params);
  const TKSTSQLSelect& b = *p->As<TKSTSQLUnion>().Root->Select;
  EXPECT_EQ(b.TopCount, 7);
  EXPECT_EQ(b.TopStart, 7);
  EXPECT_EQ(ShapeOf(b), "SELECT TOP 7,7 a FROM other.kst.Scores s");
  EXPECT_EQ(b.TableReferences[0]->DatabaseName, "other.kst");
  EXPECT_EQ(b.TableReferences[0]->TableName, "Scores");
}

TEST_F(SQLSelectParse, AQuotedTableParameterWithoutItsCloseOrTableIsRefused) {
  // Each once read past the parameter's text.
  for (const char* value : {"\"other.kst", "\"", "\"other.kst\"", "\"other.kst\"."}) {
    SCOPED_TRACE(value);
    TKSTSQLParams params;
    TKSTSQLParam* tab = params.AddParam();
    tab->ParamName = "tab";
    tab->Clear(vkString);
    tab->SetAsString(value);
    try {
      Parse("SELECT * FROM :tab", &params);
      FAIL() << "parsed";
    } catch (const EKSTException& e) {
      EXPECT_EQ(e.NativeErrorCode(), 30230);
      // Column 15 is where :tab begins in the statement, since "SELECT * FROM " is 14 characters,
      // so the error points into the statement text rather than into the value.
      EXPECT_NE(std::string(e.what()).find("at line 1, column 15"), std::string::npos) << e.what();
    }
  }
}

// The query context alone asks for memory tables here: neither table is written with MEMORY, yet
// both references are marked InMemory.
TEST_F(SQLSelectParse, InMemoryQueriesMarkEveryTable) {
  test::TestQuery query;
  query.in_memory = true;
  TKSTLocalSQLProcessor processor(&query);
  processor.SetSQLText("SELECT * FROM t, u");
  processor.StartStatements();
  ASSERT_TRUE(processor.PrepareNextStatement());
  // A reference dynamic_cast throws std::bad_cast if the prepared statement is not a union.
  const auto& u = dynamic_cast<TKSTSQLUnion&>(*processor.Statement());
  EXPECT_TRUE(u.Root->Select->TableReferences[0]->InMemory);
  EXPECT_TRUE(u.Root->Select->TableReferences[1]->InMemory);
}

TEST_F(SQLSelectParse, IntoOfASingleBlockIsTheStatementsAndRefusedInASetOperation) {
  // With a single block, INTO is read onto the union itself, including the MEMORY flag; in a set
  // operation it is refused with 20272.
  auto p = Parse("SELECT a INTO MEMORY r FROM t");
  const auto& u = p->As<TKSTSQLUnion>();
  EXPECT_EQ(u.IntoTableName, "r");
  EXPECT_TRUE(u.InMemoryTarget);
  try {
    Parse("SELECT * INTO t3 FROM t1 UNION SELECT * FROM t2");
    FAIL() << "parsed";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 20272);
  }
}

TEST_F(SQLSelectParse, ConditionsAppliedIsFalseWhileAConditionIsLeft) {
  // The WHERE belongs only to the second block, Root->Right, so clearing that one condition is
  // enough to make AreConditionsApplied true.
  auto p = Parse("SELECT a FROM t UNION SELECT a FROM u WHERE a = 1");
  auto& u = p->As<TKSTSQLUnion>();
  EXPECT_FALSE(u.AreConditionsApplied());
  u.Root->Right->Select->Where.reset();
  EXPECT_TRUE(u.AreConditionsApplied());
}

// Parsing recurses as the text nests; a hostile text gets a clear error
// instead of exhausting the stack, and a statement within the bound parses.
TEST_F(SQLSelectParse, DeepNestingIsRefusedBeforeTheStackRunsOut) {
  // Builds n copies of s, for example repeat("(", 3) gives "(((".
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string chain = "SELECT * FROM t0";
  // 399 joins with no ON, from t0 to t399, to deepen the right-nesting join parse.
  for (int i = 1; i < 400; ++i) chain += " JOIN t" + std::to_string(i);
  // Each input nests past the bound by a different route: 400 parentheses around a table, the join
  // chain, 260 nested IN subqueries, 400 parentheses around a block, and 100 nested derived
  // tables; each must be refused with 30794.
  const std::string deep[] = {
      "SELECT * FROM " + repeat("(", 400) + "t" + repeat(")", 400),
      chain,
      "SELECT a FROM t WHERE a IN " + repeat("(SELECT a FROM t WHERE a IN ", 260) + "(1)" + repeat(")", 260),
      repeat("(", 400) + "SELECT a FROM t" + repeat(")", 400),
      "SELECT * FROM " + repeat("(SELECT * FROM ", 100) + "t" + repeat(")", 100),
  };
  for (const std::string& sql : deep) {
    // Only the first 60 characters go into the trace, so a failure message stays readable.
    SCOPED_TRACE(sql.substr(0, 60));
    try {
      Parse(sql);
      ADD_FAILURE() << "parsed";
    } catch (const EKSTException& e) {
      EXPECT_EQ(e.NativeErrorCode(), 30794) << e.what();
    }
  }
  // Smaller depths, 20 derived tables and 40 parentheses, must still parse, so the bound cannot
  // simply refuse all nesting.
  EXPECT_NO_THROW(Parse("SELECT * FROM " + repeat("(SELECT * FROM ", 20) + "t" + repeat(")", 20)));
  EXPECT_NO_THROW(Parse(repeat("(", 40) + "SELECT a FROM t" + repeat(")", 40)));
}

}  // namespace
}  // namespace kst
