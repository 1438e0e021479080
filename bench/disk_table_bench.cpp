// Disk tables through the table object (records, an INTEGER index, commits)
// against SQLite 3 on a database file, the same work in the same run.
//
// Insert100kOneTransaction: 100,000 records with an INTEGER index in one
// transaction. Insert10kAutocommit: 10,000 records, each committed on its
// own. FullScan100k: every record of 100,000 in storage order.
// DeleteHalfOneTransaction: every second of 100,000 records deleted in one
// transaction. SQLite runs with synchronous=OFF (the engine's commit does
// not flush either). Counters: kst_ms, sqlite_ms and ratio = kst / sqlite
// (goal at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/sys/File.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"

namespace {

using namespace kst;
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string TempPath() {
  std::string path;
  platform::MakeTemporaryFile(&path);
  ::unlink(path.c_str());
  return path;
}

class Sqlite {
 public:
  Sqlite() : path_(TempPath()) {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE people (id INTEGER, name TEXT, picture BLOB)");
    Exec("CREATE INDEX by_id ON people(id)");
  }
  ~Sqlite() {
    sqlite3_close(db_);
    std::remove(path_.c_str());
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  void Insert(int from, int to, bool one_transaction) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO people (id, name) VALUES (?, ?)", -1, &s, nullptr);
    if (one_transaction) Exec("BEGIN");
    for (int i = from; i <= to; ++i) {
      const std::string name = "n" + std::to_string(i);
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    if (one_transaction) Exec("COMMIT");
    sqlite3_finalize(s);
  }
  int64_t Scan() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT id, name FROM people", -1, &s, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0) + sqlite3_column_bytes(s, 1);
    sqlite3_finalize(s);
    return sum;
  }
  void DeleteOdd() { Exec("BEGIN; DELETE FROM people WHERE id % 2 = 1; COMMIT"); }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

class Engine {
 public:
  Engine() : path_(TempPath()) {
    {
      TKSTDiskDatabaseData maker;
      maker.DatabaseName = path_;
      maker.CreateDatabase();
    }
    p_ = std::make_unique<test::Process>(path_, false);
    p_->Create(false);
    p_->Open();
  }
  ~Engine() {
    p_.reset();
    std::remove(path_.c_str());
  }
  void Insert(int from, int to, bool one_transaction) {
    if (one_transaction) p_->StartTransaction();
    for (int i = from; i <= to; ++i) p_->Insert(i, "n" + std::to_string(i));
    if (one_transaction) p_->Commit();
  }
  int64_t Scan() {
    int64_t sum = 0;
    p_->cursor.Bof = true;
    p_->cursor.Eof = false;
    while (p_->Table().GetRecord(p_->cursor, grmNext) == grRecordRead)
      sum += p_->ID() + static_cast<int64_t>(p_->Name().size());
    return sum;
  }
  void DeleteOdd() {
    p_->StartTransaction();
    p_->cursor.Bof = true;
    p_->cursor.Eof = false;
    while (p_->Table().GetRecord(p_->cursor, grmNext) == grRecordRead) {
      if (p_->ID() % 2 == 1) p_->Table().DeleteRecord(p_->cursor);
    }
    p_->Commit();
  }

 private:
  std::string path_;
  std::unique_ptr<test::Process> p_;
};

void Report(benchmark::State& state, double kst, double sqlite) {
  state.counters["kst_ms"] = kst * 1e3;
  state.counters["sqlite_ms"] = sqlite * 1e3;
  state.counters["ratio"] = kst / sqlite;
}

void Insert100kOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite s;
    auto t0 = Clock::now();
    e.Insert(1, 100000, true);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    s.Insert(1, 100000, true);
    Report(state, kst, Seconds(t0));
  }
}

void Insert10kAutocommit(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite s;
    auto t0 = Clock::now();
    e.Insert(1, 10000, false);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    s.Insert(1, 10000, false);
    Report(state, kst, Seconds(t0));
  }
}

void FullScan100k(benchmark::State& state) {
  Engine e;
  Sqlite s;
  e.Insert(1, 100000, true);
  s.Insert(1, 100000, true);
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(e.Scan());
    const double kst = Seconds(t0);
    t0 = Clock::now();
    benchmark::DoNotOptimize(s.Scan());
    Report(state, kst, Seconds(t0));
  }
}

void DeleteHalfOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Engine e;
    Sqlite s;
    e.Insert(1, 100000, true);
    s.Insert(1, 100000, true);
    state.ResumeTiming();
    auto t0 = Clock::now();
    e.DeleteOdd();
    const double kst = Seconds(t0);
    t0 = Clock::now();
    s.DeleteOdd();
    Report(state, kst, Seconds(t0));
  }
}

BENCHMARK(Insert100kOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert10kAutocommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FullScan100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteHalfOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
