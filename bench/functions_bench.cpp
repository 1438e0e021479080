// Functions evaluated per row and aggregates accumulated, against SQLite 3
// doing the same over an in-memory table in the same run.
//
// Per row: UPPER(S), SUBSTRING(S, 2, 5), ROUND(F, 2) and
// CAST(I AS VARCHAR(20)), each parsed into an expression tree bound to a
// cursor and evaluated against each of 1,000,000 record buffers, against
// stepping `SELECT upper(s) FROM T` (and so on) and reading each row's value.
// Aggregates: SUM, AVG, MIN, MAX and COUNT of I accumulated over the same
// record buffers through their group protocol, against stepping
// `SELECT sum(i), avg(i), min(i), max(i), count(i) FROM T`. Counters: ns per
// row for both and "ratio" = ours over SQLite's (lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/expr/Expression.h"
#include "tests/support/SqlitePeer.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database, default settings, prepared SELECTs stepped row by row");

using kst::bench::Clock;
using kst::bench::Seconds;
constexpr int32_t kRecords = 1000000;

// The same pseudo-random columns for both engines.
std::string SValue(int32_t i) {
  static const char* const kNames[] = {"Kovacs", "nagy Anna", "Szabo", "toth", "Horvath Bela", "Kiss", "Molnar"};
  return std::string(kNames[i % 7]) + std::to_string((int64_t{i} * 7919) % 1000);
}
double FValue(int32_t i) { return static_cast<double>((int64_t{i} * 104729) % 100000) / 997.0; }
int32_t IValue(int32_t i) { return static_cast<int32_t>((int64_t{i} * 2654435761u) % 2000000001) - 1000000000; }


struct Records {
  test::TestCursor cursor{{{"S", fkString, 20}, {"F", fkFloat}, {"I", fkInteger}}};
  std::vector<uint8_t> data;

  Records() {
    const auto size = static_cast<size_t>(cursor.RecordBufferSize);
    data.assign(size * kRecords, 0);
    TKSTVariant s{vkString}, f{vkFloat}, i{vkInteger};
    for (int32_t r = 0; r < kRecords; ++r) {
      uint8_t* buffer = Buffer(r);
      cursor.InitRecord(buffer, false);
      s.SetAsString(SValue(r));
      f.SetAsDouble(FValue(r));
      i.SetAsInteger(IValue(r));
      cursor.SetFieldValue(s, 0, buffer, true);
      cursor.SetFieldValue(f, 1, buffer, true);
      cursor.SetFieldValue(i, 2, buffer, true);
    }
  }
  uint8_t* Buffer(int32_t r) { return data.data() + static_cast<size_t>(cursor.RecordBufferSize) * static_cast<size_t>(r); }

  std::unique_ptr<TKSTExpression> Parse(const std::string& text) {
    auto e = std::make_unique<TKSTExpression>();
    e->Cursor = &cursor;
    e->OwnLexer = std::make_unique<TKSTLexer>(text);
    e->OwnLexer->NextCommand();
    e->ParseValue(nullptr, e->OwnLexer.get());
    e->Prepare();
    return e;
  }
};

class SqliteTable {
 public:
  SqliteTable() {
    peer.Exec("CREATE TABLE T(S VARCHAR(20), F DOUBLE, I INTEGER)");
    peer.Fill("INSERT INTO T VALUES(?, ?, ?)", kRecords, [](sqlite3_stmt* insert, int32_t r) {
      const std::string s = SValue(r);
      sqlite3_bind_text(insert, 1, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 2, FValue(r));
      sqlite3_bind_int(insert, 3, IValue(r));
    });
  }
  test::SqlitePeer peer;
};

Records& TheRecords() {
  static Records records;
  return records;
}
SqliteTable& TheTable() {
  static SqliteTable table;
  return table;
}

// What a row's value adds to the check both engines must agree on: a text's
// length, a number's value.
double Weight(const TKSTVariant& v) {
  if (v.IsNull()) return 0;
  if (v.IsString()) return static_cast<double>(std::strlen(reinterpret_cast<const char*>(v.Data())));
  return v.GetAsDouble();
}

void PerRow(benchmark::State& state, const char* ours_text, const char* sqlite_sql, bool text) {
  Records& records = TheRecords();
  SqliteTable& table = TheTable();
  auto e = records.Parse(ours_text);
  double kst_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    const auto t0 = Clock::now();
    for (int32_t r = 0; r < kRecords; ++r) {
      e->SetRecordBuffer(records.Buffer(r), false);
      ours += Weight(*e->GetValue(true));
    }
    kst_total += Seconds(t0);
    double s = 0;
    const int64_t rows = table.peer.StepAll(
        sqlite_sql,
        [&](sqlite3_stmt* st) {
          if (text) {
            sqlite3_column_text(st, 0);
            theirs += sqlite3_column_bytes(st, 0);
          } else {
            theirs += sqlite3_column_double(st, 0);
          }
        },
        &s);
    sqlite_total += s;
    if (rows != kRecords || (text ? ours != theirs : std::abs(ours - theirs) > 1e-6 * std::abs(theirs))) {
      state.SkipWithError("the two engines answered differently");
      return;
    }
  }
  const double rows_run = static_cast<double>(state.iterations()) * kRecords;
  state.counters["kst_ns_per_row"] = kst_total * 1e9 / rows_run;
  state.counters["sqlite_ns_per_row"] = sqlite_total * 1e9 / rows_run;
  state.counters["ratio"] = kst_total / sqlite_total;
}

void BM_Upper(benchmark::State& state) { PerRow(state, "UPPER(S)", "SELECT upper(S) FROM T", true); }
void BM_Substring(benchmark::State& state) {
  PerRow(state, "SUBSTRING(S, 2, 5)", "SELECT substr(S, 2, 5) FROM T", true);
}
void BM_Round(benchmark::State& state) { PerRow(state, "ROUND(F, 2)", "SELECT round(F, 2) FROM T", false); }
void BM_CastToVarchar(benchmark::State& state) {
  PerRow(state, "CAST(I AS VARCHAR(20))", "SELECT CAST(I AS VARCHAR(20)) FROM T", true);
}
BENCHMARK(BM_Upper)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Substring)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Round)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CastToVarchar)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Aggregates(benchmark::State& state) {
  Records& records = TheRecords();
  SqliteTable& table = TheTable();
  std::vector<std::unique_ptr<TKSTExpression>> aggregates;
  for (const char* text : {"SUM(I)", "AVG(I)", "MIN(I)", "MAX(I)", "COUNT(I)"}) aggregates.push_back(records.Parse(text));
  double kst_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (auto& a : aggregates) a->ResetAggregate();
    for (int32_t r = 0; r < kRecords; ++r) {
      uint8_t* buffer = records.Buffer(r);
      for (auto& a : aggregates) {
        a->SetRecordBuffer(buffer, false);
        a->Accumulate();
      }
    }
    const int64_t sum = aggregates[0]->GetValue(true)->GetAsLargeint();
    const double avg = aggregates[1]->GetValue(true)->GetAsDouble();
    const int32_t min = aggregates[2]->GetValue(true)->GetAsInteger();
    const int32_t max = aggregates[3]->GetValue(true)->GetAsInteger();
    const int32_t count = aggregates[4]->GetValue(true)->GetAsInteger();
    kst_total += Seconds(t0);
    int64_t their_sum = 0, their_min = 0, their_max = 0, their_count = 0;
    double their_avg = 0, s = 0;
    table.peer.StepAll(
        "SELECT sum(I), avg(I), min(I), max(I), count(I) FROM T",
        [&](sqlite3_stmt* st) {
          their_sum = sqlite3_column_int64(st, 0);
          their_avg = sqlite3_column_double(st, 1);
          their_min = sqlite3_column_int64(st, 2);
          their_max = sqlite3_column_int64(st, 3);
          their_count = sqlite3_column_int64(st, 4);
        },
        &s);
    sqlite_total += s;
    if (sum != their_sum || min != their_min || max != their_max || count != their_count ||
        std::abs(avg - their_avg) > 1e-9 * std::abs(their_avg) + 1e-9) {
      state.SkipWithError("the two engines answered differently");
      return;
    }
  }
  const double rows_run = static_cast<double>(state.iterations()) * kRecords;
  state.counters["kst_ns_per_row"] = kst_total * 1e9 / rows_run;
  state.counters["sqlite_ns_per_row"] = sqlite_total * 1e9 / rows_run;
  state.counters["ratio"] = kst_total / sqlite_total;
}
BENCHMARK(BM_Aggregates)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kst
