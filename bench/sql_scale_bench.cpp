// SQL where the cost must not grow with the table, through the query
// component on a database file against SQLite 3 on a file, the same
// statements over the same rows in the same run. Counters kst_ms, sqlite_ms
// and ratio = kst / sqlite in wall time; kst_cpu_ms, sqlite_cpu_ms and
// ratio_cpu in the thread's CPU time (system time included), which a busy
// machine disturbs less; kst_syscalls and sqlite_syscalls, each side's system
// calls per statement, where the kernel lets them be counted. The head of the
// output names both sides' settings and what one system call costs here:
// SQLite's side makes about nine per statement (its file locks and its look
// for a hot journal), so its time, and every ratio, moves with that cost
// from machine to machine.
//
//   point/<rows>   1,000 `SELECT * FROM s WHERE id = :id` by an indexed key
//   range/<rows>   100 `SELECT * FROM s WHERE id >= :lo AND id <= :hi`, 100
//                  rows each
//   like/<shape>   100 `SELECT id FROM w WHERE c LIKE :p` over 25,000 rows,
//                  one row in 250 matching: an infix ('%...%'), a suffix
//                  ('%...') and a pattern with '_' inside
//   update_in_transaction  25,000 `UPDATE u SET b = b + 1 WHERE a = :a` by an
//                  indexed key in one transaction
//
// Rows of point and range: 100,000 by default; KST_SQL_SCALE_ROWS lists
// others ("100000,1000000,5000000" for the growth per 10x rows). Each size is
// filled once per run (through the table component and a prepared INSERT,
// 100,000 rows per transaction) and shared by its point and range rows.
//
// SQLite runs with journal_mode=OFF and synchronous=OFF: a statement's work is
// then kept to its commit as ours is, with no rollback journal ours does not
// write either. LIKE on the SQLite side is case-sensitive
// (case_sensitive_like=ON), as ours is without the case-insensitive flag.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/QueryRows.h"
#include "bench/SqlSettings.h"
#include "bench/SyscallCounter.h"
#include "bench/ThreadCpuClock.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/sql/Query.h"
#include "tests/support/SqlitePeer.h"

namespace {

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

constexpr int kFillBatch = 100000;

class Lite : public test::SqlitePeer {
 public:
  explicit Lite(const std::string& path) : SqlitePeer(path) {
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA case_sensitive_like=ON");
  }
  // Steps a prepared statement through its rows reading every column, then
  // resets it.
  int64_t Rows(sqlite3_stmt* st) {
    const int64_t n = kst::bench::StepSqliteRows(st);
    sqlite3_reset(st);
    return n;
  }
};

// The engine's side of one database: its file, the database component and a
// query on it; the engine itself lives as long as the program's run.
class Kst {
 public:
  Kst() : path_(TempPath(".kst")) {
    db_.SetDatabaseName(Name());
    db_.SetDatabaseFileName(path_);
    db_.SilentMode = true;
    db_.CreateDatabase();
    db_.Open();
  }
  ~Kst() {
    db_.Close();
    std::filesystem::remove(path_);
  }
  const std::string& Name() const { return name_; }
  TKSTDatabase& Db() { return db_; }

  // A table (id or a INTEGER, k INTEGER, c VARCHAR(40)) indexed on its first
  // column and filled with `rows` rows from `row`(i, first, second, text).
  template <class Row>
  void Fill(const std::string& table, const std::string& key, int rows, Row row) {
    TKSTTable t;
    t.SetDatabaseName(Name());
    t.SetTableName(table);
    t.FieldDefs().Add(key, platform::ftInteger);
    t.FieldDefs().Add("k", platform::ftInteger);
    t.FieldDefs().Add("c", platform::ftString, 40);
    t.IndexDefs().Add("by_" + key, key, 0);
    t.CreateTable();
    t.Open();
    for (int from = 0; from < rows; from += kFillBatch) {
      db_.StartTransaction();
      for (int i = from; i < rows && i < from + kFillBatch; ++i) {
        int first = 0, second = 0;
        std::string text;
        row(i, first, second, text);
        t.AppendRecord({platform::Variant::FromInteger(first), platform::Variant::FromInteger(second),
                        platform::Variant::FromString(text)});
      }
      db_.Commit();
    }
    t.Close();
  }

 private:
  static std::string NextName() {
    static int n = 0;
    return "Scale" + std::to_string(++n);
  }
  std::string name_ = NextName();
  std::string path_;
  TKSTDatabase db_;
};

template <class Row>
void LiteFill(Lite& lite, const std::string& table, const std::string& key, int rows, Row row) {
  lite.Exec("CREATE TABLE " + table + " (" + key + " INTEGER, k INTEGER, c VARCHAR(40))");
  sqlite3_stmt* st = lite.Prepare("INSERT INTO " + table + " VALUES (?, ?, ?)");
  for (int from = 0; from < rows; from += kFillBatch) {
    lite.Exec("BEGIN");
    for (int i = from; i < rows && i < from + kFillBatch; ++i) {
      int first = 0, second = 0;
      std::string text;
      row(i, first, second, text);
      sqlite3_bind_int(st, 1, first);
      sqlite3_bind_int(st, 2, second);
      sqlite3_bind_text(st, 3, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    lite.Exec("COMMIT");
  }
  sqlite3_finalize(st);
  lite.Exec("CREATE INDEX by_" + key + " ON " + table + " (" + key + ")");
}

// Both sides of one fixture, made on first use and kept for the run.
struct Pair {
  Kst kst;
  Lite lite{TempPath(".db")};
};

// Every fixture of the run; the engine stops after they are gone.
struct Fixtures {
  TKSTEngine engine;
  std::map<int, std::unique_ptr<Pair>> sized;
  std::unique_ptr<Pair> words;
  std::unique_ptr<Pair> updates;
};

Fixtures& All() {
  static Fixtures fixtures;
  return fixtures;
}

// `s` of `rows` rows, id 0 .. rows - 1 in storage order.
Pair& Sized(int rows) {
  std::unique_ptr<Pair>& p = All().sized[rows];
  if (!p) {
    p = std::make_unique<Pair>();
    const auto row = [](int i, int& id, int& k, std::string& c) {
      id = i;
      k = i % 1000;
      c = "name " + std::to_string(i % 5000);
    };
    p->kst.Fill("s", "id", rows, row);
    LiteFill(p->lite, "s", "id", rows, row);
  }
  return *p;
}

// Wall and thread CPU time of one side's loop, and the system calls it made
// (-1 where they cannot be counted).
struct Timed {
  double wall_ms = 0;
  double cpu_ms = 0;
  double syscalls = -1;
};

template <class Work>
Timed Time(Work work) {
  static const kst::bench::SyscallCounter calls;
  const int64_t n0 = calls.Count();
  const auto t0 = Clock::now();
  const double c0 = kst::bench::ThreadCpuNanos();
  work();
  Timed t{Seconds(t0) * 1e3, (kst::bench::ThreadCpuNanos() - c0) / 1e6};
  if (n0 >= 0) t.syscalls = static_cast<double>(calls.Count() - n0 - 1);
  return t;
}

// `statements`: how many statements each side ran, for the system calls
// per statement.
void Report(benchmark::State& state, Timed kst, Timed sqlite, int64_t kst_rows, int64_t sqlite_rows,
            int statements) {
  if (kst_rows != sqlite_rows) {
    state.SkipWithError(("the two sides found different rows: " + std::to_string(kst_rows) + " against " +
                         std::to_string(sqlite_rows))
                            .c_str());
    return;
  }
  state.counters["kst_ms"] = kst.wall_ms;
  state.counters["sqlite_ms"] = sqlite.wall_ms;
  state.counters["ratio"] = kst.wall_ms / sqlite.wall_ms;
  state.counters["kst_cpu_ms"] = kst.cpu_ms;
  state.counters["sqlite_cpu_ms"] = sqlite.cpu_ms;
  state.counters["ratio_cpu"] = kst.cpu_ms / sqlite.cpu_ms;
  if (kst.syscalls >= 0 && sqlite.syscalls >= 0) {
    state.counters["kst_syscalls"] = kst.syscalls / statements;
    state.counters["sqlite_syscalls"] = sqlite.syscalls / statements;
  }
}

// The keys looked up: spread over the table, the same on both sides.
int Key(int i, int rows) { return static_cast<int>((int64_t{i} * 7919 + 13) % rows); }

void BM_Point(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Pair& p = Sized(rows);
  TKSTQuery q;
  q.SetDatabaseName(p.kst.Name());
  q.SetSQL({"SELECT * FROM s WHERE id = :id"});
  sqlite3_stmt* st = p.lite.Prepare("SELECT * FROM s WHERE id = ?");
  for (auto _ : state) {
    int64_t ours = 0, theirs = 0;
    const Timed kst = Time([&] {
      for (int i = 0; i < 1000; ++i) {
        q.ParamByName("id").SetAsInteger(Key(i, rows));
        ours += kst::bench::ReadQueryRows(q);
      }
    });
    const Timed lite = Time([&] {
      for (int i = 0; i < 1000; ++i) {
        sqlite3_bind_int(st, 1, Key(i, rows));
        theirs += p.lite.Rows(st);
      }
    });
    Report(state, kst, lite, ours, theirs, 1000);
  }
  sqlite3_finalize(st);
}

void BM_Range(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Pair& p = Sized(rows);
  TKSTQuery q;
  q.SetDatabaseName(p.kst.Name());
  q.SetSQL({"SELECT * FROM s WHERE id >= :lo AND id <= :hi"});
  sqlite3_stmt* st = p.lite.Prepare("SELECT * FROM s WHERE id >= ? AND id <= ?");
  const auto low = [rows](int i) { return Key(i, rows - 100); };
  for (auto _ : state) {
    int64_t ours = 0, theirs = 0;
    const Timed kst = Time([&] {
      for (int i = 0; i < 100; ++i) {
        q.ParamByName("lo").SetAsInteger(low(i));
        q.ParamByName("hi").SetAsInteger(low(i) + 99);
        ours += kst::bench::ReadQueryRows(q);
      }
    });
    const Timed lite = Time([&] {
      for (int i = 0; i < 100; ++i) {
        sqlite3_bind_int(st, 1, low(i));
        sqlite3_bind_int(st, 2, low(i) + 99);
        theirs += p.lite.Rows(st);
      }
    });
    Report(state, kst, lite, ours, theirs, 100);
  }
  sqlite3_finalize(st);
}

// `w`: 25,000 rows whose texts are made of pseudo-random words; the word
// "m<j>" (j from 0 to 99) stands in rows i with i % 250 == j only.
constexpr int kLikeRows = 25000;

std::string Word(uint32_t& seed) {
  static const char* const kSyllables[] = {"ka", "re", "mo", "ti", "lu", "se", "no", "vi", "da", "pe"};
  seed = seed * 134775813u + 1u;
  std::string w;
  for (uint32_t s = seed >> 8, n = 2 + (seed >> 28) % 3; n > 0; --n, s /= 10) w += kSyllables[s % 10];
  return w;
}

Pair& Words() {
  std::unique_ptr<Pair>& p = All().words;
  if (!p) {
    p = std::make_unique<Pair>();
    const auto row = [](int i, int& id, int& k, std::string& c) {
      uint32_t seed = static_cast<uint32_t>(i) * 2654435761u;
      id = i;
      k = i % 250;
      c = Word(seed) + " " + Word(seed);
      if (i % 250 < 100) c += " m" + std::to_string(i % 250) + "x";
      c += " " + Word(seed) + " " + Word(seed);
    };
    p->kst.Fill("w", "id", kLikeRows, row);
    LiteFill(p->lite, "w", "id", kLikeRows, row);
  }
  return *p;
}

void BM_Like(benchmark::State& state, std::string (*pattern)(int)) {
  Pair& p = Words();
  TKSTQuery q;
  q.SetDatabaseName(p.kst.Name());
  q.SetSQL({"SELECT id FROM w WHERE c LIKE :p"});
  sqlite3_stmt* st = p.lite.Prepare("SELECT id FROM w WHERE c LIKE ?");
  for (auto _ : state) {
    int64_t ours = 0, theirs = 0;
    const Timed kst = Time([&] {
      for (int i = 0; i < 100; ++i) {
        q.ParamByName("p").SetAsString(pattern(i));
        ours += kst::bench::ReadQueryRows(q);
      }
    });
    const Timed lite = Time([&] {
      for (int i = 0; i < 100; ++i) {
        const std::string text = pattern(i);
        sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        theirs += p.lite.Rows(st);
      }
    });
    Report(state, kst, lite, ours, theirs, 100);
  }
  sqlite3_finalize(st);
}

std::string Infix(int i) { return "% m" + std::to_string(i) + "x %"; }
std::string Suffix(int i) { return "%m" + std::to_string(i) + "x %"; }
std::string Underscore(int i) { return "%m" + std::to_string(i) + "_ %"; }

void BM_UpdateInTransaction(benchmark::State& state) {
  constexpr int kRows = 25000;
  std::unique_ptr<Pair>& p = All().updates;
  if (!p) {
    p = std::make_unique<Pair>();
    const auto row = [](int i, int& a, int& b, std::string& c) {
      a = i;
      b = 0;
      c = "row " + std::to_string(i);
    };
    p->kst.Fill("u", "a", kRows, row);
    LiteFill(p->lite, "u", "a", kRows, row);
  }
  TKSTQuery q;
  q.SetDatabaseName(p->kst.Name());
  q.SetSQL({"UPDATE u SET k = k + 1 WHERE a = :a"});
  sqlite3_stmt* st = p->lite.Prepare("UPDATE u SET k = k + 1 WHERE a = ?");
  for (auto _ : state) {
    int64_t ours = 0, theirs = 0;
    const Timed kst = Time([&] {
      p->kst.Db().StartTransaction();
      for (int i = 0; i < kRows; ++i) {
        q.ParamByName("a").SetAsInteger(Key(i, kRows));
        q.ExecSQL();
        ours += q.RowsAffected();
      }
      p->kst.Db().Commit();
    });
    const Timed lite = Time([&] {
      p->lite.Exec("BEGIN");
      for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int(st, 1, Key(i, kRows));
        sqlite3_step(st);
        theirs += sqlite3_changes(p->lite.db());
        sqlite3_reset(st);
      }
      p->lite.Exec("COMMIT");
    });
    Report(state, kst, lite, ours, theirs, kRows);
  }
  sqlite3_finalize(st);
}

std::vector<int> Sizes() {
  std::vector<int> sizes;
  const char* list = std::getenv("KST_SQL_SCALE_ROWS");
  std::stringstream in(list != nullptr && *list != '\0' ? list : "100000");
  for (std::string item; std::getline(in, item, ',');)
    if (std::atoi(item.c_str()) > 0) sizes.push_back(std::atoi(item.c_str()));
  return sizes;
}

const bool kRegistered = [] {
  for (const int rows : Sizes()) {
    benchmark::RegisterBenchmark("point", BM_Point)->Arg(rows)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("range", BM_Range)->Arg(rows)->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("like/infix", BM_Like, Infix)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("like/suffix", BM_Like, Suffix)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("like/underscore", BM_Like, Underscore)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("update_in_transaction", BM_UpdateInTransaction)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  return kst::bench::RunWithSettings(argc, argv, [] {
    All();
    Pair probe;
    benchmark::AddCustomContext("peer", kst::bench::SqliteSettings(probe.lite.db()) +
                                            ", case_sensitive_like=ON; statements prepared once, bound and reset");
    char syscall[64];
    std::snprintf(syscall, sizeof syscall, "%.2f us a call (a shared file lock taken or dropped)",
                  kst::bench::SyscallMicros());
    benchmark::AddCustomContext("syscall", syscall);
    benchmark::AddCustomContext("engine", kst::bench::EngineSettings(probe.kst.Db()) +
                                              "; statements through the query component with parameters, "
                                              "the query opened and closed for each");
  });
}
