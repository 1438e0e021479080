// Random schemas and statements, each run on this engine with and without
// indexes and on SQLite 3 (RandomSqlRun.h). The fixed seed below runs in CI
// in a few seconds; a long run on demand:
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

namespace kst::test {
namespace {

class SQLRandomDifferential : public RandomSqlRun {};

TEST_F(SQLRandomDifferential, RandomStatementsAgreeWithSqliteWithoutIndexesAndUnderPartitioning) {
  const auto seed = static_cast<uint32_t>(std::stoul(Env("KST_SQLFUZZ_SEED", "20261214")));
  const int64_t statements = std::stoll(Env("KST_SQLFUZZ_STATEMENTS", "200"));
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
  std::cout << "statements " << run_ << ", checked " << checked_ << "\n";
}

}  // namespace
}  // namespace kst::test
