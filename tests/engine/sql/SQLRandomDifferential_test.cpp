// Random schemas and statements, each run on this engine with and without
// indexes and on SQLite 3 (RandomSqlRun.h). The fixed seed below runs in CI
// in a few seconds; scripts/run-sqlfuzz.sh runs many seeds in several
// processes; one long run on demand:
//   KST_SQLFUZZ_SEED=<n> KST_SQLFUZZ_STATEMENTS=<count> [KST_SQLFUZZ_SECONDS=<s>]
//   [KST_SQLFUZZ_KNOWN_SHAPES=1] [KST_SQLFUZZ_README_ONLY=1]
//   [KST_SQLFUZZ_REPORT=<file>] [KST_SQLFUZZ_TRACE=<file>]
//   test_engine_sql --gtest_filter='SQLRandomDifferential.*'
// KNOWN_SHAPES=1 also generates the shapes of KnownShape (or name,name the
// named ones), README_ONLY=1
// models only the rules the README states, REPORT receives the findings by
// class and shape with the shortest examples of each, and TRACE holds the
// schema and the statement being run (what a crash was running).
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tests/engine/sql/RandomSqlRun.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLRandomDifferential : public RandomSqlRun {};

TEST_F(SQLRandomDifferential, RandomStatementsAgreeWithSqliteWithoutIndexesAndUnderPartitioning) {
  const auto seed = static_cast<uint32_t>(std::stoul(Env("KST_SQLFUZZ_SEED", "20261215")));
  const int64_t statements = std::stoll(Env("KST_SQLFUZZ_STATEMENTS", "150"));
  const double seconds = std::stod(Env("KST_SQLFUZZ_SECONDS", "0"));
  Run(seed, statements, seconds, KnownOpenShapes::FromEnvironment(), DialectRules::FromEnvironment());
  const std::string report = Report();
  const std::string path = Env("KST_SQLFUZZ_REPORT", "");
  if (!path.empty()) std::ofstream(path) << report;
  EXPECT_EQ(Findings(), 0) << report;
  // The generator must keep to what SQLite takes: a refusal there means a
  // statement the comparison never saw.
  EXPECT_EQ(lite_refused_, 0) << report;
  EXPECT_GT(checked_, statements / 2);
  EXPECT_EQ(TempTables(), 0);
  // The fixed seed writes every shape of subqueries nested in correlated
  // ones, subquery select items that read the levels around (beside and
  // inside aggregates, in EXISTS and IN, and chains through select items),
  // grouped lists that repeat a group column (GROUP BY naming either
  // showing's alias), and parameters.
  if (Env("KST_SQLFUZZ_SEED", "").empty() && Env("KST_SQLFUZZ_STATEMENTS", "").empty()) {
    for (const char* shape : {"nested-2-deep", "nested-3-deep", "reads-level-1", "reads-level-2", "reads-level-3",
                              "correlated-depth-2", "having-subquery", "grouped-repeat-own-name",
                              "grouped-repeat-renamed", "group-by-repeated-item-alias",
                              "group-by-renamed-item-alias", "derived-group-repeat", "set-block-grouped-repeat",
                              "param-int", "param-text", "param-date", "param-null-int", "param-null-text",
                              "extract", "subquery-item-reads-level-1", "subquery-item-reads-level-2",
                              "subquery-item-reads-every-level", "scalar-item-outer-beside-aggregate",
                              "scalar-item-outer-in-aggregate", "exists-item-reads-outer", "in-item-reads-outer",
                              "item-nested-2-deep", "item-nested-3-deep"})
      EXPECT_GT(generated_by_shape_[shape], 0) << shape;
  }
  std::cout << "statements " << run_ << ", checked " << checked_ << "\n";
}

// Each modelled rule on its own, in the form the generator writes the SQLite
// side: a rule the engine stops following fails here by name, before the
// random run reports it as noise.
TEST_F(SQLRandomDifferential, EachModelledRuleIsWhatTheEngineDoes) {
  Exec("CREATE TABLE r (a INTEGER, s VARCHAR(8))");
  Lite("CREATE TABLE r (a INTEGER, s TEXT)");
  Both("CREATE TABLE q (b INTEGER)");
  for (const char* row : {"(1, 'a')", "(NULL, NULL)", "(3, 'c')"}) Both(std::string("INSERT INTO r VALUES ") + row);
  Exec("INSERT INTO r VALUES (4, '')");
  Lite("INSERT INTO r VALUES (4, NULL)");  // empty text is NULL
  for (const char* row : {"(1)", "(NULL)"}) Both(std::string("INSERT INTO q VALUES ") + row);
  const struct {
    DialectRule rule;
    std::string engine;
    std::string lite;
  } cases[] = {
      {DialectRule::kComparisonWithNullIsFalse, "SELECT a FROM r WHERE NOT (a = 1)",
       "SELECT a FROM r WHERE NOT COALESCE(a = 1, 0)"},
      {DialectRule::kComparisonWithNullIsFalse, "SELECT a FROM r WHERE a NOT IN (SELECT b FROM q)",
       "SELECT a FROM r WHERE NOT COALESCE(a IN (SELECT b FROM q), 0)"},
      {DialectRule::kComparisonWithNullIsFalse, "SELECT a FROM r WHERE NOT (a IN (1, NULL))",
       "SELECT a FROM r WHERE CASE WHEN a IS NULL THEN NULL ELSE NOT COALESCE(a IN (1, NULL), 0) END"},
      {DialectRule::kSimpleCaseWhenNull, "SELECT a, CASE a WHEN 1 THEN 5 WHEN NULL THEN 6 ELSE 7 END FROM r",
       "SELECT a, CASE WHEN a = 1 THEN 5 WHEN a IS NULL THEN 6 ELSE 7 END FROM r"},
      {DialectRule::kEmptyTextIsNull, "SELECT a FROM r WHERE s IS NULL", ""},
      {DialectRule::kColumnAgainstConstantFoldsNull, "SELECT a FROM r WHERE s <> 'a'",
       "SELECT a FROM r WHERE CASE WHEN s IS NULL THEN 1 ELSE COALESCE(s <> 'a', 0) END"},
      {DialectRule::kColumnAgainstConstantFoldsNull, "SELECT a FROM r WHERE 'b' > s",
       "SELECT a FROM r WHERE CASE WHEN s IS NULL THEN 1 ELSE COALESCE('b' > s, 0) END"},
      {DialectRule::kColumnAgainstConstantFoldsNull, "SELECT a FROM r WHERE a <> NULL", "SELECT a FROM r WHERE a IS NOT NULL"},
      {DialectRule::kColumnAgainstConstantFoldsNull, "SELECT a FROM r WHERE NULL >= a", "SELECT a FROM r WHERE a IS NULL"},
      {DialectRule::kLikeMatchesNullAsEmpty, "SELECT a FROM r WHERE NOT (s LIKE 'a%')",
       "SELECT a FROM r WHERE NOT (COALESCE(s, '') LIKE 'a%')"},
      {DialectRule::kConcatAndLengthTakeNullAsEmpty, "SELECT a, s || 'x', LENGTH(s) FROM r",
       "SELECT a, NULLIF(COALESCE(s, '') || 'x', ''), COALESCE(LENGTH(s), 0) FROM r"},
      {DialectRule::kBetweenWithNullIsUnknown, "SELECT a FROM r WHERE NOT (4 BETWEEN a AND 0)",
       "SELECT a FROM r WHERE NOT (CASE WHEN a IS NULL THEN NULL ELSE 4 BETWEEN a AND 0 END)"},
      {DialectRule::kSearchedCaseUnknownRaises,
       "SELECT a, CASE WHEN (a IS NOT NULL AND a IN (1, 4)) THEN 1 WHEN (a IS NOT NULL AND a BETWEEN 2 AND 3) THEN "
       "2 ELSE 0 END FROM r",
       "SELECT a, CASE WHEN ((a IS NOT NULL) AND (CASE WHEN a IS NULL THEN NULL ELSE COALESCE(a IN (1, 4), 0) END)) "
       "THEN 1 WHEN ((a IS NOT NULL) AND (CASE WHEN a IS NULL THEN NULL ELSE a BETWEEN 2 AND 3 END)) THEN 2 ELSE 0 "
       "END FROM r"},
      {DialectRule::kNullOnlyAsWholeValue, "SELECT a, s || CAST(NULL AS VARCHAR(8)), LENGTH(CAST(NULL AS VARCHAR(8))) FROM r",
       "SELECT a, NULLIF(COALESCE(s, '') || COALESCE(CAST(NULL AS TEXT), ''), ''), COALESCE(LENGTH(CAST(NULL AS "
       "TEXT)), 0) FROM r"},
      {DialectRule::kBareNullIsInteger, "SELECT CAST(NULL AS VARCHAR(8)) FROM q UNION SELECT s FROM r",
       "SELECT CAST(NULL AS TEXT) FROM q UNION SELECT s FROM r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kDialectRules[static_cast<size_t>(c.rule)].name);
    EXPECT_EQ(Rows(c.engine), LiteRows(c.lite.empty() ? c.engine : c.lite)) << c.engine;
  }
  // Where the engine refuses: the ON of a join after a CROSS JOIN does not
  // see the items before it.
  EXPECT_EQ(CodeOf([&] { Rows("SELECT x.a FROM r x CROSS JOIN q y LEFT JOIN q z ON x.a = z.b"); }), 30197);
  // A WHEN that is unknown on some row; a NULL as an operand; a bare NULL
  // heading a set operation's text column.
  EXPECT_EQ(CodeOf([&] { Rows("SELECT CASE WHEN a IN (1, 4) THEN 1 ELSE 0 END FROM r"); }), 30016);
  EXPECT_EQ(CodeOf([&] { Rows("SELECT s || NULL FROM r"); }), 30184);
  EXPECT_EQ(CodeOf([&] { Rows("SELECT NULL FROM q UNION SELECT s FROM r"); }), 30051);
}

}  // namespace
}  // namespace kst::test
