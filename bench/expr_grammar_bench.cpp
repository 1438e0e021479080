// Parsing filters: 100,000 filter texts of 5 to 20 terms (comparisons,
// LIKE, BETWEEN, IN, IS NULL, arithmetic, NOT and parentheses joined by AND
// and OR), each parsed into a tree bound to a cursor's fields
// (TKSTExpression::ParseFilter), against SQLite 3 preparing "SELECT * FROM T
// WHERE" with the same text over a table of the same columns
// (sqlite3_prepare_v2), in the same run. The sides differ in what they do:
// the engine parses and binds the field names; SQLite's prepare also
// resolves the names against its schema, plans the query and builds its
// program, so the ratio flatters the engine. Counters: filters per second
// for both and "ratio" = our time over SQLite's (lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/expr/Expression.h"
#include "tests/support/SqlitePeer.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database, sqlite3_prepare_v2 (parse, resolve, plan, code)");

using kst::bench::Clock;
using kst::bench::Seconds;
constexpr int32_t kFilters = 100000;


// The same pseudo-random filters on every run.
std::vector<std::string> MakeFilters() {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 134775813u + 1;
    return static_cast<uint32_t>((uint64_t{n} * seed) >> 32);
  };
  auto term = [&]() -> std::string {
    const std::string k = std::to_string(next(1000));
    switch (next(10)) {
      case 0: return "I > " + k;
      case 1: return "S LIKE 'a" + k + "%'";
      case 2: return "F <= " + k + ".5";
      case 3: return "D = '2008-03-15'";
      case 4: return "N IS NULL";
      case 5: return "I BETWEEN " + k + " AND " + k + "0";
      case 6: return "L IN (1, 2, " + k + ")";
      case 7: return "(I + 2) * 3 > F - " + k;
      case 8: return "NOT (S = 'x" + k + "')";
      default: return "S || 'y' <> 'z'";
    }
  };
  std::vector<std::string> filters;
  filters.reserve(kFilters);
  for (int32_t f = 0; f < kFilters; ++f) {
    const uint32_t terms = 5 + next(16);
    std::string text = term();
    for (uint32_t t = 1; t < terms; ++t) text += (next(3) == 0 ? " OR " : " AND ") + term();
    filters.push_back(std::move(text));
  }
  return filters;
}

void BM_ParseFilters(benchmark::State& state) {
  static const std::vector<std::string> filters = MakeFilters();
  test::TestCursor cursor({{"I", fkInteger},
                           {"L", fkLargeInt},
                           {"F", fkFloat},
                           {"S", fkString, 20},
                           {"D", fkDate},
                           {"N", fkInteger}});
  test::SqlitePeer peer;
  peer.Exec("CREATE TABLE T(I INTEGER, L INTEGER, F DOUBLE, S VARCHAR(20), D DATE, N INTEGER)");
  double kst_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const std::string& text : filters) {
      TKSTExpression e;
      e.ParseFilter(&cursor, text, false, false);
      benchmark::DoNotOptimize(e.Root.get());
    }
    kst_total += Seconds(t0);
    t0 = Clock::now();
    for (const std::string& text : filters) {
      const std::string sql = "SELECT * FROM T WHERE " + text;
      sqlite3_stmt* statement = nullptr;
      peer.Check(sqlite3_prepare_v2(peer.db(), sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr));
      sqlite3_finalize(statement);
    }
    sqlite_total += Seconds(t0);
  }
  const double parsed = static_cast<double>(state.iterations()) * kFilters;
  state.counters["kst_filters_per_s"] = parsed / kst_total;
  state.counters["sqlite_filters_per_s"] = parsed / sqlite_total;
  state.counters["ratio"] = kst_total / sqlite_total;
  state.SetLabel("engine: parse + bind fields; sqlite: sqlite3_prepare_v2 (parse, resolve, plan, code)");
}
BENCHMARK(BM_ParseFilters)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kst
