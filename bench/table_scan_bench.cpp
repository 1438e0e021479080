// Table scans of a filtered view over a 100,000-record memory table
// (K INTEGER with an index, J INTEGER without), its record count taken
// through the table (the scan fills the view's bitmap), against SQLite 3
// counting the same rows with the same WHERE over an in-memory table with the
// same index, in the same run:
//   - RangeCounts: 1,000 counts of "K >= a AND K < a + 1000" (an index range
//     of 1,000 keys each; each condition parsed for its query on both sides);
//   - UnindexedFilter: "J = 7" over every record.
// Counters: ms for both and "ratio" = ours over SQLite's (lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/expr/Expression.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "tests/support/SqlitePeer.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database, the same index, count(*) with the same WHERE");

using kst::bench::Clock;
using kst::bench::Seconds;
constexpr int32_t kRecords = 100000;
constexpr int32_t kQueries = 1000;
constexpr int32_t kRange = 1000;

int32_t KValue(int32_t i) { return static_cast<int32_t>((int64_t{i} * 7919) % kRecords); }
int32_t JValue(int32_t i) { return static_cast<int32_t>((int64_t{i} * 104729) % 97); }
int32_t RangeStart(int32_t q) { return static_cast<int32_t>((int64_t{q} * 9973) % (kRecords - kRange)); }

class KstTable {
 public:
  KstTable() : cursor_({{"K", fkInteger}, {"J", fkInteger}}) {
    InstallExpressionLayer();
    db_.ConnectSession(session_);
    cursor_.Session = &session_;
    cursor_.TableName = "Scan";
    TKSTIndexDefs indexes;
    TKSTIndexDef* byK = indexes.AddIndexDef();
    byK->SetName("ByK");
    byK->SetColumns({"K"}, {""}, {""});
    table_ = db_.GetTableData(cursor_);
    table_->CreateTable(cursor_, cursor_.PhysicalFieldDefs, indexes, TKSTConstraintDefs{});
    table_->OpenTable(cursor_);
    cursor_.RecordBitmap = std::make_unique<TKSTRecordBitmap>(table_);
    TKSTVariant v(vkInteger);
    for (int32_t r = 0; r < kRecords; ++r) {
      cursor_.InitRecord(cursor_.CurrentRecord, false);
      v.SetAsInteger(KValue(r));
      cursor_.Set(0, v);
      v.SetAsInteger(JValue(r));
      cursor_.Set(1, v);
      if (!table_->InsertRecord(cursor_)) throw std::runtime_error("insert failed");
    }
  }
  ~KstTable() { table_->CloseTable(cursor_); }

  int64_t Count(const std::string& condition) {
    auto* e = new TKSTExpression;
    cursor_.FilterExpression = TKSTExpressionPtr(e, TKSTExpressionDeleter{[](TKSTExpression* x) { delete x; }});
    e->ParseFilter(&cursor_, condition, false, false);
    cursor_.InvalidateRecordBitmap();
    return table_->GetRecordCount(cursor_);
  }

 private:
  TKSTMemoryDatabaseData db_;
  TKSTSessionState session_;
  test::TestCursor cursor_;
  TKSTTableData* table_ = nullptr;
};

class SqliteTable {
 public:
  SqliteTable() {
    peer_.Exec("CREATE TABLE Scan(K INTEGER, J INTEGER)");
    peer_.Exec("CREATE INDEX ByK ON Scan(K)");
    peer_.Fill("INSERT INTO Scan VALUES(?, ?)", kRecords, [](sqlite3_stmt* insert, int32_t r) {
      sqlite3_bind_int(insert, 1, KValue(r));
      sqlite3_bind_int(insert, 2, JValue(r));
    });
  }
  int64_t Count(const std::string& condition) { return peer_.Count("SELECT count(*) FROM Scan WHERE " + condition); }

 private:
  test::SqlitePeer peer_;
};

KstTable& Ours() {
  static KstTable table;
  return table;
}
SqliteTable& Theirs() {
  static SqliteTable table;
  return table;
}

// Runs `work` on both engines per iteration and reports the times and ratio.
template <class Work>
void Compare(benchmark::State& state, Work work) {
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const int64_t ours = work([](const std::string& c) { return Ours().Count(c); });
    ours_total += Seconds(t0);
    t0 = Clock::now();
    const int64_t theirs = work([](const std::string& c) { return Theirs().Count(c); });
    theirs_total += Seconds(t0);
    if (ours != theirs) {
      state.SkipWithError("the two engines counted different rows");
      return;
    }
    benchmark::DoNotOptimize(ours);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kst_ms"] = ours_total * 1e3 / n;
  state.counters["sqlite_ms"] = theirs_total * 1e3 / n;
  state.counters["ratio"] = ours_total / theirs_total;
}

void BM_RangeCounts(benchmark::State& state) {
  Ours();
  Theirs();
  Compare(state, [](auto count) {
    int64_t total = 0;
    for (int32_t q = 0; q < kQueries; ++q) {
      const int32_t a = RangeStart(q);
      total += count("K >= " + std::to_string(a) + " AND K < " + std::to_string(a + kRange));
    }
    return total;
  });
}
BENCHMARK(BM_RangeCounts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnindexedFilter(benchmark::State& state) {
  Ours();
  Theirs();
  Compare(state, [](auto count) { return count("J = 7"); });
}
BENCHMARK(BM_UnindexedFilter)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kst
