// Disk tables through the table object (records, an INTEGER index, commits)
// against SQLite 3 on a database file, the same work in the same run.
//
// Insert100kOneTransaction: 100,000 records with an INTEGER index in one
// transaction. Insert10kAutocommit: 10,000 records, each committed on its
// own. FullScan100k: every record of 100,000 in storage order.
// DeleteHalfOneTransaction: every second of 100,000 records deleted in one
// transaction. What bounds it: counted in instructions (callgrind) the
// engine's scan and deletes take some 155 million and its commit some 5
// million, against some 175 million for SQLite's whole statement without
// its journal; the time goes to memory and the file more than to
// instructions. Each deleted record costs about three page fetches, each a
// lookup in the session's and the cache's page lists where SQLite's cursor
// keeps its page: the record's page for the scan, once more for the stored
// copy whose keys go (which also finds the neighbour the cursor moves on to
// and is kept for the removal), and the index leaf (a run of key deletes
// goes to the leaf the last one ended in without the root); the leaf of the
// record-page directory is written once per record page a run of deletes
// leaves, with the count the run carried from one delete to the next. The
// index's share is about a third of the instructions; a quarter of its time
// is the shift of the rest of the leaf down over the removed entry (one
// memmove of half a leaf on average, which the instruction count hardly
// sees) and another quarter reading back leaves that left the cache during
// the inserts. The commit's time is its system calls: it writes each run of
// neighbouring changed pages with one write (some 370 writes for some 980
// pages; the runs break mostly at the pages the index merges gave up), and
// the freed marker into each of those with one 4-byte write of its own
// (some 360): the bytes around a marker are the page's old image, which
// memory no longer holds, so no marker can join a run.
// RandomLookup100k: 100,000 keys drawn at random from 100,000 indexed
// records, each found through the index and its record read (the engine's
// key search in a single-user table, which takes no lock; SQLite a prepared
// SELECT ... WHERE id = ?, all inside one read transaction so that it too
// keeps its lock; "ratio_autocommit" is against SQLite taking and dropping
// its lock and re-checking the file for every lookup).
// FourProcessesAutocommit: 4 processes (this executable started again) each
// insert 2,500 records, each committed on its own, into one file at the same
// time; the engine with an AUTOINC key and a UNIQUE index in a multi-user
// session, SQLite with an AUTOINCREMENT key and a UNIQUE index on it in WAL
// mode with a busy timeout. The time runs from the first start to the last
// exit.
//
// SQLite runs with synchronous=OFF (the engine's commit does not flush
// either). Its default rollback journal makes each commit atomic, while the
// engine writes in place and repairs a cut commit on the next open: the
// benches that commit therefore also run SQLite with journal_mode=OFF, the
// same guarantee as the engine's, and print "ratio_journal_off" beside
// "ratio" (against the default journal). Counters: kst_ms, sqlite_ms and
// ratio = kst / sqlite (goal at most 1.0 against the peer with the same
// guarantee); the label names each peer's settings.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/ScanSearchCondition.h"
#include "engine/expr/Expression.h"
#include "platform/sys/File.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, synchronous=OFF; journal_mode=DELETE and OFF side by side (see each label)");

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;


class Sqlite : public test::SqlitePeer {
 public:
  // `journal_off`: no rollback journal (commits are then not atomic).
  explicit Sqlite(bool journal_off = false) : SqlitePeer(TempPath()) {
    Exec("PRAGMA synchronous=OFF");
    if (journal_off) Exec("PRAGMA journal_mode=OFF");
    Exec("CREATE TABLE people (id INTEGER, name TEXT, picture BLOB)");
    Exec("CREATE INDEX by_id ON people(id)");
  }
  void Insert(int from, int to, bool one_transaction) {
    sqlite3_stmt* s = Prepare("INSERT INTO people (id, name) VALUES (?, ?)");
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
    sqlite3_stmt* s = Prepare("SELECT id, name FROM people");
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0) + sqlite3_column_bytes(s, 1);
    sqlite3_finalize(s);
    return sum;
  }
  void DeleteOdd() { Exec("BEGIN; DELETE FROM people WHERE id % 2 = 1; COMMIT"); }
  // `one_transaction`: all lookups in one read transaction.
  int64_t Lookup(const std::vector<int>& keys, bool one_transaction) {
    sqlite3_stmt* s = Prepare("SELECT id, name FROM people WHERE id = ?");
    if (one_transaction) Exec("BEGIN");
    int64_t sum = 0;
    for (int k : keys) {
      sqlite3_bind_int(s, 1, k);
      if (sqlite3_step(s) != SQLITE_ROW) throw std::runtime_error("sqlite lookup missed");
      sum += sqlite3_column_int(s, 0) + sqlite3_column_bytes(s, 1);
      sqlite3_reset(s);
    }
    if (one_transaction) Exec("COMMIT");
    sqlite3_finalize(s);
    return sum;
  }
};

// Keys 1..n in a fixed random order (the same for both sides).
std::vector<int> ShuffledKeys(int n) {
  std::vector<int> keys(static_cast<size_t>(n));
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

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
  // The fields are found once, as SQLite's side reads its columns by number;
  // the name's length is taken in place, as sqlite3_column_bytes does.
  int64_t Scan() {
    int64_t sum = 0;
    const uint8_t* record = p_->record.data();
    const int32_t id_at = p_->Field(test::kID).MemoryOffset;
    const TKSTFieldDef& name = p_->Field(test::kName);
    p_->cursor.Bof = true;
    p_->cursor.Eof = false;
    while (p_->Table().GetRecord(p_->cursor, grmNext) == grRecordRead)
      sum += platform::DecodeInt32(record + id_at) +
             static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(record + name.MemoryOffset),
                                          static_cast<size_t>(name.MemoryFieldSize)));
    return sum;
  }
  // The ID field is found once, as for Scan.
  void DeleteOdd() {
    TKSTDiskTableData& table = p_->Table();
    const uint8_t* id = p_->record.data() + p_->Field(test::kID).MemoryOffset;
    p_->StartTransaction();
    p_->cursor.Bof = true;
    p_->cursor.Eof = false;
    while (table.GetRecord(p_->cursor, grmNext) == grRecordRead) {
      if (platform::DecodeInt32(id) % 2 == 1) table.DeleteRecord(p_->cursor);
    }
    p_->Commit();
  }
  // Each key found through the ID index (an equal search on a key buffer of
  // the record's layout) and its record read.
  int64_t Lookup(const std::vector<int>& keys) {
    TKSTDiskTableData& table = p_->Table();
    TKSTCursorState& c = p_->cursor;
    std::vector<uint8_t> key(p_->record.size(), 0);
    const int32_t at = p_->Field(test::kID).MemoryOffset;
    SetBufferBit(false, test::kID, key.data());
    c.IndexID = table.IndexManager()->IndexDefs().GetItem(0)->ObjectID;
    c.KeyBufferSize = static_cast<int32_t>(key.size());
    c.SearchKey = key.data();
    c.SearchKeyFieldCount = 1;
    int64_t sum = 0;
    for (int k : keys) {
      platform::EncodeInt32(key.data() + at, k);
      if (!table.GotoKey(c, sopEqual) || table.GetRecord(c, grmCurrent) != grRecordRead)
        throw std::runtime_error("engine lookup missed");
      sum += p_->ID() + static_cast<int64_t>(p_->Name().size());
    }
    c.SearchKey = nullptr;
    c.SearchKeyFieldCount = 0;
    c.IndexID = -1;
    return sum;
  }

 private:
  std::string path_;
  std::unique_ptr<test::Process> p_;
};

// ------------------------------------------------------ several processes

constexpr int kProcesses = 4;
constexpr int kEachProcess = 2500;

// A child: inserts kEachProcess records into the engine file, each posted
// as the cursor layer posts it in a multi-user session. 0 when all went in.
int EngineInsertChild() {
  test::Process p(test::ChildVar("KST_CHILD_PATH"), true);
  p.Open();
  const std::string me = "p" + test::ChildVar("KST_CHILD_NAME");
  for (int i = 0; i < kEachProcess; ++i)
    if (!p.Post(0, me)) return 2;
  return 0;
}

// A child: the same inserts into the SQLite file, each its own transaction;
// a busy answer past the timeout is retried. 0 when all went in.
int SqliteInsertChild() {
  sqlite3* db = nullptr;
  if (sqlite3_open(test::ChildVar("KST_CHILD_PATH").c_str(), &db) != SQLITE_OK) return 2;
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO people (name) VALUES (?)", -1, &s, nullptr) != SQLITE_OK) return 3;
  const std::string me = "p" + test::ChildVar("KST_CHILD_NAME");
  int result = 0;
  for (int i = 0; i < kEachProcess && result == 0; ++i) {
    sqlite3_bind_text(s, 1, me.c_str(), -1, SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_BUSY) sqlite3_reset(s);
    if (rc != SQLITE_DONE) result = 4;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return result;
}

int BenchChildMain() {
  const std::string op = test::ChildVar("KST_CHILD_OP");
  if (op == "engine-insert") return EngineInsertChild();
  if (op == "sqlite-insert") return SqliteInsertChild();
  return 1;
}

KST_CHILD_MAIN(BenchChildMain);

// Starts kProcesses children of `op` on `path` and waits for all; the
// seconds from the first start to the last exit. Throws when one failed.
double RunInsertChildren(const std::string& op, const std::string& path) {
  const auto t0 = Clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = -1;
    if (!test::SpawnSelf({{"KST_CHILD_OP", op}, {"KST_CHILD_PATH", path}, {"KST_CHILD_NAME", std::to_string(i)}},
                         nullptr, &pid))
      throw std::runtime_error("cannot start a child");
    pids.push_back(pid);
  }
  bool failed = false;
  for (pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  const double seconds = Seconds(t0);
  if (failed) throw std::runtime_error(op + ": a child failed");
  return seconds;
}

constexpr const char* kSqliteSettings = "sqlite: synchronous=OFF, journal_mode=DELETE";
constexpr const char* kSqliteBothJournals =
    "sqlite: synchronous=OFF; ratio vs journal_mode=DELETE, ratio_journal_off vs journal_mode=OFF";

void Report(benchmark::State& state, double kst, double sqlite) {
  state.counters["kst_ms"] = kst * 1e3;
  state.counters["sqlite_ms"] = sqlite * 1e3;
  state.counters["ratio"] = kst / sqlite;
}

// Report, and the same work against SQLite without its rollback journal.
void ReportBothJournals(benchmark::State& state, double kst, double sqlite, double sqlite_off) {
  Report(state, kst, sqlite);
  state.counters["sqlite_journal_off_ms"] = sqlite_off * 1e3;
  state.counters["ratio_journal_off"] = kst / sqlite_off;
  state.SetLabel(kSqliteBothJournals);
}

void Insert100kOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite s;
    Sqlite off(true);
    auto t0 = Clock::now();
    e.Insert(1, 100000, true);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    s.Insert(1, 100000, true);
    const double sqlite = Seconds(t0);
    t0 = Clock::now();
    off.Insert(1, 100000, true);
    ReportBothJournals(state, kst, sqlite, Seconds(t0));
  }
}

void Insert10kAutocommit(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite s;
    Sqlite off(true);
    auto t0 = Clock::now();
    e.Insert(1, 10000, false);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    s.Insert(1, 10000, false);
    const double sqlite = Seconds(t0);
    t0 = Clock::now();
    off.Insert(1, 10000, false);
    ReportBothJournals(state, kst, sqlite, Seconds(t0));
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
    state.SetLabel(kSqliteSettings);
  }
}

void DeleteHalfOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Engine e;
    Sqlite s;
    Sqlite off(true);
    e.Insert(1, 100000, true);
    s.Insert(1, 100000, true);
    off.Insert(1, 100000, true);
    state.ResumeTiming();
    auto t0 = Clock::now();
    e.DeleteOdd();
    const double kst = Seconds(t0);
    t0 = Clock::now();
    s.DeleteOdd();
    const double sqlite = Seconds(t0);
    t0 = Clock::now();
    off.DeleteOdd();
    ReportBothJournals(state, kst, sqlite, Seconds(t0));
  }
}

void RandomLookup100k(benchmark::State& state) {
  InstallExpressionLayer();
  Engine e;
  Sqlite s;
  e.Insert(1, 100000, true);
  s.Insert(1, 100000, true);
  const std::vector<int> keys = ShuffledKeys(100000);
  for (auto _ : state) {
    auto t0 = Clock::now();
    const int64_t kst_sum = e.Lookup(keys);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    const int64_t sqlite_sum = s.Lookup(keys, true);
    Report(state, kst, Seconds(t0));
    t0 = Clock::now();
    const int64_t autocommit_sum = s.Lookup(keys, false);
    const double autocommit = Seconds(t0);
    state.counters["sqlite_autocommit_ms"] = autocommit * 1e3;
    state.counters["ratio_autocommit"] = kst / autocommit;
    state.SetLabel("sqlite: synchronous=OFF; ratio vs one read transaction, ratio_autocommit vs a lock per lookup");
    if (kst_sum != sqlite_sum || kst_sum != autocommit_sum)
      state.SkipWithError("the two sides found different records");
  }
}

void FourProcessesAutocommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string kst_path = TempPath(), sqlite_path = TempPath();
    {
      TKSTDiskDatabaseData maker;
      maker.DatabaseName = kst_path;
      maker.CreateDatabase();
      test::Process creator(kst_path, true);
      creator.Create(true, true);
    }
    test::SqlitePeer(sqlite_path, /*keep_file=*/true)
        .Exec("PRAGMA journal_mode=WAL; CREATE TABLE people (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
              "picture BLOB); CREATE UNIQUE INDEX by_id ON people(id)");
    state.ResumeTiming();
    const double kst = RunInsertChildren("engine-insert", kst_path);
    const double sqlite = RunInsertChildren("sqlite-insert", sqlite_path);
    Report(state, kst, sqlite);
    state.SetLabel("sqlite: synchronous=OFF, journal_mode=WAL, busy_timeout=10000, UNIQUE index on id");
    state.PauseTiming();
    {
      test::Process check(kst_path, true);
      check.Open();
      if (check.Count() != kProcesses * kEachProcess) state.SkipWithError("the engine table lost records");
    }
    if (test::SqlitePeer(sqlite_path).Count("SELECT count(*) FROM people") != kProcesses * kEachProcess)
      state.SkipWithError("the SQLite table lost records");
    std::remove(kst_path.c_str());
    state.ResumeTiming();
  }
}

BENCHMARK(Insert100kOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert10kAutocommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FullScan100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteHalfOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomLookup100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FourProcessesAutocommit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
