// The table component's maintenance against SQLite 3, both on database
// files, the same work in the same run.
//
// CopyTableTo100kTwoIndexes: CopyTableTo of 100,000 records with two indexes
// into the same database against INSERT INTO t2 SELECT * FROM t1 and two
// CREATE INDEX. Restructure100kAddColumn: RestructureTable adding a column to
// 100,000 records against SQLite's table rebuild (CREATE, INSERT SELECT,
// DROP, RENAME); SQLite's ALTER TABLE ADD COLUMN is printed beside it
// (alter_ms). AddIndex100k: AddIndex on 100,000 records against CREATE
// INDEX. SQLite runs with synchronous=OFF. Counters: kst_ms, sqlite_ms and
// ratio = kst / sqlite (goal at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, synchronous=OFF, journal_mode=DELETE (default); INSERT ... SELECT, CREATE INDEX, table rebuild");

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

constexpr int kRecords = 100000;


class Sqlite : public test::SqlitePeer {
 public:
  Sqlite() : SqlitePeer(TempPath()) {
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE t1 (id INTEGER, name TEXT, price REAL)");
    sqlite3_stmt* s = Prepare("INSERT INTO t1 VALUES (?, ?, ?)");
    Exec("BEGIN");
    for (int i = 1; i <= kRecords; ++i) {
      const std::string name = "item" + std::to_string(kRecords - i);
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(s, 3, i * 0.25);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
};

class Engine {
 public:
  explicit Engine(bool indexes) : path_(TempPath()) {
    db_ = std::make_unique<TKSTDatabase>(nullptr);
    db_->SetDatabaseName("Bench");
    db_->SetDatabaseFileName(path_);
    db_->SilentMode = true;
    db_->CreateDatabase();
    db_->Open();
    table_ = std::make_unique<TKSTTable>();
    table_->SetDatabaseName("Bench");
    table_->SetTableName("T1");
    table_->FieldDefs().Add("Id", platform::ftInteger);
    table_->FieldDefs().Add("Name", platform::ftString, 20);
    table_->FieldDefs().Add("Price", platform::ftFloat);
    if (indexes) {
      table_->IndexDefs().Add("ById", "Id", 0);
      table_->IndexDefs().Add("ByName", "Name", 0);
    }
    table_->CreateTable();
    table_->Open();
    db_->StartTransaction();
    for (int i = 1; i <= kRecords; ++i)
      table_->AppendRecord({platform::Variant::FromInteger(i),
                            platform::Variant::FromString("item" + std::to_string(kRecords - i)),
                            platform::Variant::FromDouble(i * 0.25)});
    db_->Commit();
    table_->Close();
  }
  ~Engine() {
    table_.reset();
    db_.reset();
    std::remove(path_.c_str());
  }
  TKSTTable& Table() { return *table_; }

 private:
  std::string path_;
  std::unique_ptr<TKSTDatabase> db_;
  std::unique_ptr<TKSTTable> table_;
};

void Report(benchmark::State& state, double kst, double sqlite) {
  state.counters["kst_ms"] = kst * 1e3;
  state.counters["sqlite_ms"] = sqlite * 1e3;
  state.counters["ratio"] = kst / sqlite;
}

void CopyTableTo100kTwoIndexes(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst(true);
  Sqlite peer;
  for (auto _ : state) {
    auto t0 = Clock::now();
    kst.Table().CopyTable("T2");
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    peer.Exec("CREATE TABLE t2 (id INTEGER, name TEXT, price REAL)");
    peer.Exec("INSERT INTO t2 SELECT * FROM t1");
    peer.Exec("CREATE INDEX t2_id ON t2(id)");
    peer.Exec("CREATE INDEX t2_name ON t2(name)");
    Report(state, kst_s, Seconds(t0));
  }
}

void Restructure100kAddColumn(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst(false);
  Sqlite peer;
  for (auto _ : state) {
    TKSTTable& t = kst.Table();
    t.FieldDefs().Update();
    t.IndexDefs().Update();
    TKSTAdvFieldDef& added = t.SavedAdvFieldDefs().Add();
    added.Name = "Stock";
    added.DataType = fkInteger;
    std::string log;
    auto t0 = Clock::now();
    if (!t.RestructureTable(log)) state.SkipWithError(log.c_str());
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    peer.Exec("BEGIN");
    peer.Exec("CREATE TABLE t1_new (id INTEGER, name TEXT, price REAL, stock INTEGER)");
    peer.Exec("INSERT INTO t1_new (id, name, price) SELECT id, name, price FROM t1");
    peer.Exec("DROP TABLE t1");
    peer.Exec("ALTER TABLE t1_new RENAME TO t1");
    peer.Exec("COMMIT");
    const double sqlite_s = Seconds(t0);
    t0 = Clock::now();
    peer.Exec("ALTER TABLE t1 ADD COLUMN extra INTEGER");
    state.counters["alter_ms"] = Seconds(t0) * 1e3;
    Report(state, kst_s, sqlite_s);
  }
}

void AddIndex100k(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst(false);
  Sqlite peer;
  for (auto _ : state) {
    auto t0 = Clock::now();
    kst.Table().AddIndex("ByName", "Name");
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    peer.Exec("CREATE INDEX t1_name ON t1(name)");
    Report(state, kst_s, Seconds(t0));
  }
}

}  // namespace

BENCHMARK(CopyTableTo100kTwoIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Restructure100kAddColumn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AddIndex100k)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
