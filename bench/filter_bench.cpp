// Evaluating a filter over record buffers: the tree of
//   I >= 100 AND I < 200000 AND F > 0.5
// bound to a cursor and evaluated against each of 1,000,000 record buffers
// (the table scan's inner step), against SQLite 3 counting the same rows with
// the same WHERE over an in-memory table in the same run. The two sides do
// not do the same work: the engine is handed ready record buffers in an
// array, while SQLite also walks its table B-tree and decodes each record, so
// the ratio flatters the engine; the table scan benchmarks compare whole
// scans. Counters: ns per record for both and "ratio" = ours over SQLite's
// (lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/expr/Expression.h"
#include "tests/support/ExprTrees.h"
#include "tests/support/SqlitePeer.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database, SELECT count(*) scanning the table");

using kst::bench::Clock;
using kst::bench::Seconds;
constexpr int32_t kRecords = 1000000;

// The same pseudo-random columns for both engines.
int32_t IValue(int32_t i) { return static_cast<int32_t>((int64_t{i} * 7919) % kRecords); }
double FValue(int32_t i) { return static_cast<double>((int64_t{i} * 104729) % 1000) / 1000.0; }


struct Records {
  test::TestCursor cursor{{{"I", fkInteger}, {"F", fkFloat}}};
  std::vector<uint8_t> data;

  Records() {
    const auto size = static_cast<size_t>(cursor.RecordBufferSize);
    data.assign(size * kRecords, 0);
    TKSTVariant i{vkInteger}, f{vkFloat};
    for (int32_t r = 0; r < kRecords; ++r) {
      uint8_t* buffer = data.data() + size * static_cast<size_t>(r);
      cursor.InitRecord(buffer, false);
      i.SetAsInteger(IValue(r));
      f.SetAsDouble(FValue(r));
      cursor.SetFieldValue(i, 0, buffer, true);
      cursor.SetFieldValue(f, 1, buffer, true);
    }
  }
};

int64_t CountWithFilter(Records& records, double& seconds) {
  using namespace test;
  TestCursor& c = records.cursor;
  TKSTExpression filter(Logic(eoAnd, Compare(eoGreaterOrEqual, Field(&c, "I"), Int(100)),
                              Compare(eoLess, Field(&c, "I"), Int(200000)),
                              Compare(eoGreater, Field(&c, "F"), Float(0.5))));
  filter.Prepare();
  const auto size = static_cast<size_t>(c.RecordBufferSize);
  int64_t count = 0;
  const auto t0 = Clock::now();
  for (int32_t r = 0; r < kRecords; ++r) {
    filter.SetRecordBuffer(records.data.data() + size * static_cast<size_t>(r), false);
    if (filter.GetBoolean()) ++count;
  }
  seconds = Seconds(t0);
  return count;
}

class SqliteTable {
 public:
  SqliteTable() {
    peer_.Exec("CREATE TABLE T(I INTEGER, F DOUBLE)");
    peer_.Fill("INSERT INTO T VALUES(?, ?)", kRecords, [](sqlite3_stmt* insert, int32_t r) {
      sqlite3_bind_int(insert, 1, IValue(r));
      sqlite3_bind_double(insert, 2, FValue(r));
    });
  }

  int64_t Count(double& seconds) {
    return peer_.Count("SELECT count(*) FROM T WHERE I >= 100 AND I < 200000 AND F > 0.5", &seconds);
  }

 private:
  test::SqlitePeer peer_;
};

void BM_FilterOverRecordBuffers(benchmark::State& state) {
  static Records records;
  static SqliteTable sqlite;
  double kst_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    double kst_s = 0, sqlite_s = 0;
    const int64_t ours = CountWithFilter(records, kst_s);
    const int64_t theirs = sqlite.Count(sqlite_s);
    if (ours != theirs) {
      state.SkipWithError("the two engines counted different rows");
      return;
    }
    benchmark::DoNotOptimize(ours);
    kst_total += kst_s;
    sqlite_total += sqlite_s;
  }
  const double records_run = static_cast<double>(state.iterations()) * kRecords;
  state.counters["kst_ns_per_record"] = kst_total * 1e9 / records_run;
  state.counters["sqlite_ns_per_record"] = sqlite_total * 1e9 / records_run;
  state.counters["ratio"] = kst_total / sqlite_total;
  state.SetLabel("engine: filter over ready record buffers; sqlite: SELECT count(*) scanning a :memory: table");
}
BENCHMARK(BM_FilterOverRecordBuffers)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kst
