// The random multi-process test (MultiProcessRandom.h): editors, SQL
// writers, a restructurer and a reader, each a real process on one
// multi-user file, killed at random and started again. The fixed seed below
// plays its rounds in CI, each a fixed count of operations; a long run on
// demand (KST_MPFUZZ_SECONDS: no round starts after that many seconds):
//   KST_MPFUZZ_SEED=<n> KST_MPFUZZ_ROUNDS=<count> [KST_MPFUZZ_FIRST_ROUND=<n>] [KST_MPFUZZ_SECONDS=<s>]
//   [KST_MPFUZZ_OPERATIONS=<n>] [KST_MPFUZZ_RECORDS=<n>] [KST_MPFUZZ_EDITORS=<n>]
//   [KST_MPFUZZ_SQL_WRITERS=<n>] [KST_MPFUZZ_SQL_TRANSACTIONS=0|1] [KST_MPFUZZ_READERS=<n>]
//   [KST_MPFUZZ_RESTRUCTURER=0|1] [KST_MPFUZZ_KILL_EVERY_OPS=<n>]
//   [KST_MPFUZZ_SLOW_WRITE_US=<us>] [KST_MPFUZZ_KNOWN_SHAPES=1|name,name] [KST_MPFUZZ_LEAVE_OUT=name,name]
//   [KST_MPFUZZ_REPORT=<file>] [KST_MPFUZZ_TRACE=<file>] [KST_MPFUZZ_SCRIPT=<file>]
//   test_engine_sql --gtest_filter='MultiProcessRandom.*'
// scripts/run-mpfuzz.sh runs it seed after seed and adds up the findings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/access/Engine.h"
#include "engine/sql/Query.h"
#include "tests/engine/sql/MultiProcessRandom.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

KST_CHILD_MAIN(MpActorChild);

TEST(MultiProcessRandom, ProcessesKilledAtRandomReadOnlyCommittedValuesAndLoseNoAcknowledgedOne) {
  const MpOptions options = MpOptions::FromEnvironment();
  InstallSQLEngine();
  TKSTEngine engine;
  PrivateTempDir dir;
  const MpResult result = RunMultiProcessRandom(options, dir.path());
  const std::string report = result.Report(options);
  const char* path = std::getenv("KST_MPFUZZ_REPORT");
  if (path != nullptr && *path != '\0') std::ofstream(path) << report;
  std::cout << report.substr(0, report.find("----")) << std::flush;
  EXPECT_EQ(result.Findings(), 0) << report;
  // The run did what it claims, whatever the machine's speed: writes
  // committed, values were read and checked, processes worked at once,
  // restructures went through while they did, and processes were killed
  // inside their operations.
  EXPECT_GT(result.commits, 0) << report;
  EXPECT_GT(result.values_checked, 0) << report;
  EXPECT_GT(result.overlaps, 0) << report;
  if (options.restructurer) {
    EXPECT_GT(result.restructures, 0) << report;
  }
  if (options.kill_every_ops > 0) {
    EXPECT_GT(result.kills_busy, 0) << report;
  }
}

// The checks find what they are for: a value written into another record
// and a transaction reported committed that never was, each planted by the
// writing processes (no kills, so that nothing else can explain it). The
// round ends with the planted write and a read of it, so that no later
// write can hide the fault.
TEST(MultiProcessRandom, TheChecksFindPlantedFaults) {
  InstallSQLEngine();
  TKSTEngine engine;
  PrivateTempDir dir;
  // A transaction rolled back shows in the file as the change it would have
  // made: the last one's INSERT is missing, and whatever earlier ones the
  // seed drew may show too (an UPDATE's value lost, a DELETE's record back).
  const struct {
    const char* plant;
    std::vector<std::string> classes;      // each is found
  } cases[] = {
      {"foreign-value", {"read: another record's Pic", "file: another record's Pic"}},
      {"unsaved-commit", {"file: acknowledged record missing", "read: record missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plant);
    MpOptions options;
    options.seed = 7;
    options.rounds = 1;
    options.operations = 40;
    options.editors = options.sql_writers = options.readers = 1;
    options.restructurer = false;
    options.kill_every_ops = 0;
    options.plant = c.plant;
    const std::string folder = dir.path() + "/" + c.plant;
    std::filesystem::create_directories(folder);
    const MpResult result = RunMultiProcessRandom(options, folder);
    for (const std::string& cls : c.classes) EXPECT_GT(result.findings.count(cls), 0u) << cls << "\n" << result.Report(options);
  }
}

}  // namespace
}  // namespace kst::test
