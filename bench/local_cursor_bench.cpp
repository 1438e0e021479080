// The local cursor on a database file against SQLite 3 on a file, the same
// work in the same run.
//
// FullScan100k: every record of 100,000 (ID INTEGER, NAME STRING(30),
// SCORE INTEGER), three fields read per record in the dataset layer's form
// (GetFieldData); SQLite sqlite3_step and three column reads.
// RandomRecNo10k: 10,000 record numbers drawn at random, each moved to and
// read (three fields); SQLite a prepared SELECT by rowid.
// Locate10k: 10,000 Locate calls on the indexed ID, the record read;
// SQLite a prepared SELECT ... WHERE id = ? over an index.
// Insert10kAutocommit: 10,000 records posted each on its own (each its own
// commit); SQLite a prepared INSERT in autocommit mode.
// Insert100kOneTransaction: 100,000 records posted in one transaction;
// SQLite a prepared INSERT between BEGIN and COMMIT.
// Blob100B / Blob1MB: 10,000 BLOBs of 100 bytes / 100 BLOBs of 1 MB written
// through the cursor's BLOB streams into new records (one transaction) and
// read back whole; SQLite inserts zeroblob rows and fills and reads them with
// sqlite3_blob_write / sqlite3_blob_read.
//
// Single-user session; SQLite with synchronous=OFF (the engine's commit
// does not flush either). Counters: kst_ms, sqlite_ms and ratio = kst /
// sqlite (goal at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/Expression.h"
#include "engine/expr/TableScans.h"
#include "engine/local/LocalCursor.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, synchronous=OFF, journal_mode=DELETE (default), prepared statements, sqlite3_blob_write/read");

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

constexpr int kRows = 100000;
constexpr int kLookups = 10000;
constexpr int kAutocommitRows = 10000;


std::string NameOf(int i) { return "Player " + std::to_string(i * 7919 % 100003); }

std::vector<int> RandomKeys(int count, int high) {
  std::mt19937 gen(4711);
  std::vector<int> keys(static_cast<size_t>(count));
  for (int& k : keys) k = 1 + static_cast<int>(gen() % static_cast<uint32_t>(high));
  return keys;
}

std::string BlobBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 gen(seed);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + gen() % 11);
  return s;
}

void Report(benchmark::State& state, double kst, double sqlite) {
  state.counters["kst_ms"] = kst * 1e3;
  state.counters["sqlite_ms"] = sqlite * 1e3;
  state.counters["ratio"] = kst / sqlite;
}

// ---------------------------------------------------------------- engine

struct BenchSession : TKSTSessionState {};

class Engine {
 public:
  Engine() : path_(TempPath()) {
    static const bool installed = [] {
      InstallExpressionLayer();
      InstallTableScans();
      return true;
    }();
    (void)installed;
    {
      TKSTDiskDatabaseData maker;
      maker.DatabaseName = path_;
      maker.CreateDatabase();
    }
    db_.DatabaseName = path_;
    db_.ConnectSession(session_);
    c_.Session = &session_;
    c_.DatabaseData = &db_;
    c_.TableName = "PEOPLE";
    TKSTFieldDefs fields;
    auto add = [&](const char* name, uint8_t kind, int32_t size) {
      TKSTFieldDef* f = fields.AddFieldDef();
      f->SetName(name);
      f->SetDataType(kind, size);
    };
    add("ID", fkInteger, 0);
    add("NAME", fkString, 30);
    add("SCORE", fkInteger, 0);
    add("PIC", fkBlob, 0);
    TKSTIndexDefs indexes;
    TKSTIndexDef* by_id = indexes.AddIndexDef();
    by_id->SetName("ByID");
    by_id->SetColumns({"ID"}, {""}, {""});
    c_.CreateTable(fields, indexes, {});
    c_.OpenTable({}, {}, {});
    c_.InitFieldDefs();
    record_.assign(static_cast<size_t>(c_.RecordBufferSize), 0);
    c_.CurrentRecord = record_.data();
  }
  ~Engine() {
    c_.CloseTable();
    db_.DisconnectSession(session_);
    std::remove(path_.c_str());
  }

  void Insert(int from, int to, bool one_transaction) {
    if (one_transaction) session_.InTransaction = true;
    for (int i = from; i <= to; ++i) {
      c_.InitRecord(c_.CurrentRecord, false);
      const int32_t score = i % 1000;
      const std::string name = NameOf(i);
      c_.SetFieldData(0, c_.CurrentRecord, &i);
      c_.SetFieldData(1, c_.CurrentRecord, name.c_str());
      c_.SetFieldData(2, c_.CurrentRecord, &score);
      c_.PostRecord(true);
      if (c_.ResultCode != rcOK) throw std::runtime_error("post failed");
    }
    if (one_transaction) {
      db_.Commit(session_.SessionID, false);
      session_.InTransaction = false;
    }
  }
  // The three fields of the current record.
  int64_t ReadFields() {
    int32_t id = 0, score = 0;
    char name[31];
    c_.GetFieldData(0, c_.CurrentRecord, &id);
    c_.GetFieldData(1, c_.CurrentRecord, name);
    c_.GetFieldData(2, c_.CurrentRecord, &score);
    return id + score + static_cast<int64_t>(std::strlen(name));
  }
  int64_t Scan() {
    int64_t sum = 0;
    c_.First();
    while (c_.GetRecord(grmNext) == grRecordRead) sum += ReadFields();
    return sum;
  }
  int64_t RecNos(const std::vector<int>& numbers) {
    int64_t sum = 0;
    for (int n : numbers) {
      c_.SetRecNo(n);
      if (c_.GetRecord(grmCurrent) != grRecordRead) throw std::runtime_error("recno missed");
      sum += ReadFields();
    }
    return sum;
  }
  int64_t Locates(const std::vector<int>& keys) {
    c_.SetIndexByName("ByID");
    int64_t sum = 0;
    for (int k : keys) {
      if (!c_.Locate("ID", platform::Variant::FromInteger(k), false, false)) throw std::runtime_error("locate missed");
      sum += ReadFields();
    }
    c_.SetIndexByName("");
    return sum;
  }
  // New records, each with a BLOB written through a stream, in one transaction.
  void WriteBlobs(int count, const std::string& bytes) {
    session_.InTransaction = true;
    for (int i = 1; i <= count; ++i) {
      c_.InitRecord(c_.CurrentRecord, false);
      c_.SetFieldData(0, c_.CurrentRecord, &i);
      TKSTStream* s = c_.OpenBlob(true, false, 3, 0, false);
      s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      c_.PostRecord(true);
      if (c_.ResultCode != rcOK) throw std::runtime_error("blob post failed");
    }
    db_.Commit(session_.SessionID, false);
    session_.InTransaction = false;
  }
  int64_t ReadBlobs(std::string& into) {
    int64_t sum = 0;
    c_.First();
    while (c_.GetRecord(grmNext) == grRecordRead) {
      TKSTStream* s = c_.OpenBlob(false, false, 3, 1, true);
      into.resize(static_cast<size_t>(s->GetSize()));
      s->ReadBuffer(into.data(), static_cast<int32_t>(into.size()));
      sum += static_cast<int64_t>(into.size()) + into[into.size() / 2];
      c_.CloseBlobs(false);
    }
    return sum;
  }

 private:
  std::string path_;
  TKSTDiskDatabaseData db_;
  BenchSession session_;
  TKSTLocalCursor c_;
  std::vector<uint8_t> record_;
};

// ---------------------------------------------------------------- SQLite

class Sqlite : public test::SqlitePeer {
 public:
  Sqlite() : SqlitePeer(TempPath()) {
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE people (id INTEGER, name TEXT, score INTEGER, pic BLOB)");
    Exec("CREATE INDEX by_id ON people(id)");
  }
  void Insert(int from, int to, bool one_transaction) {
    sqlite3_stmt* s = Prepare("INSERT INTO people (id, name, score) VALUES (?, ?, ?)");
    if (one_transaction) Exec("BEGIN");
    for (int i = from; i <= to; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 3, i % 1000);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    if (one_transaction) Exec("COMMIT");
    sqlite3_finalize(s);
  }
  int64_t Row(sqlite3_stmt* s) {
    return sqlite3_column_int(s, 0) + sqlite3_column_int(s, 2) +
           static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
  }
  int64_t Scan() {
    sqlite3_stmt* s = Prepare("SELECT id, name, score FROM people");
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += Row(s);
    sqlite3_finalize(s);
    return sum;
  }
  int64_t Lookups(const char* sql, const std::vector<int>& keys) {
    sqlite3_stmt* s = Prepare(sql);
    int64_t sum = 0;
    for (int k : keys) {
      sqlite3_bind_int(s, 1, k);
      if (sqlite3_step(s) != SQLITE_ROW) throw std::runtime_error("sqlite lookup missed");
      sum += Row(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return sum;
  }
  void WriteBlobs(int count, const std::string& bytes) {
    sqlite3_stmt* s = Prepare("INSERT INTO people (id, pic) VALUES (?, zeroblob(?))");
    Exec("BEGIN");
    for (int i = 1; i <= count; ++i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_int(s, 2, static_cast<int>(bytes.size()));
      sqlite3_step(s);
      sqlite3_reset(s);
      sqlite3_blob* blob = nullptr;
      if (sqlite3_blob_open(db(), "main", "people", "pic", sqlite3_last_insert_rowid(db()), 1, &blob) != SQLITE_OK)
        throw std::runtime_error("sqlite blob open");
      sqlite3_blob_write(blob, bytes.data(), static_cast<int>(bytes.size()), 0);
      sqlite3_blob_close(blob);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  int64_t ReadBlobs(int count, std::string& into) {
    int64_t sum = 0;
    sqlite3_blob* blob = nullptr;
    for (int row = 1; row <= count; ++row) {
      if (blob == nullptr) {
        if (sqlite3_blob_open(db(), "main", "people", "pic", row, 0, &blob) != SQLITE_OK)
          throw std::runtime_error("sqlite blob open");
      } else {
        sqlite3_blob_reopen(blob, row);
      }
      into.resize(static_cast<size_t>(sqlite3_blob_bytes(blob)));
      sqlite3_blob_read(blob, into.data(), static_cast<int>(into.size()), 0);
      sum += static_cast<int64_t>(into.size()) + into[into.size() / 2];
    }
    if (blob != nullptr) sqlite3_blob_close(blob);
    return sum;
  }
};

// ---------------------------------------------------------------- benchmarks

void FullScan100k(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite q;
    e.Insert(1, kRows, true);
    q.Insert(1, kRows, true);
    auto t0 = Clock::now();
    const int64_t a = e.Scan();
    const double kst = Seconds(t0);
    t0 = Clock::now();
    const int64_t b = q.Scan();
    const double sqlite = Seconds(t0);
    if (a != b) state.SkipWithError("different sums");
    Report(state, kst, sqlite);
  }
}

void RandomRecNo10k(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite q;
    e.Insert(1, kRows, true);
    q.Insert(1, kRows, true);
    const std::vector<int> numbers = RandomKeys(kLookups, kRows);
    auto t0 = Clock::now();
    const int64_t a = e.RecNos(numbers);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    const int64_t b = q.Lookups("SELECT id, name, score FROM people WHERE rowid = ?", numbers);
    const double sqlite = Seconds(t0);
    if (a != b) state.SkipWithError("different sums");
    Report(state, kst, sqlite);
  }
}

void Locate10k(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite q;
    e.Insert(1, kRows, true);
    q.Insert(1, kRows, true);
    const std::vector<int> keys = RandomKeys(kLookups, kRows);
    auto t0 = Clock::now();
    const int64_t a = e.Locates(keys);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    const int64_t b = q.Lookups("SELECT id, name, score FROM people WHERE id = ?", keys);
    const double sqlite = Seconds(t0);
    if (a != b) state.SkipWithError("different sums");
    Report(state, kst, sqlite);
  }
}

void Insert10kAutocommit(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite q;
    auto t0 = Clock::now();
    e.Insert(1, kAutocommitRows, false);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    q.Insert(1, kAutocommitRows, false);
    Report(state, kst, Seconds(t0));
  }
}

void Insert100kOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    Sqlite q;
    auto t0 = Clock::now();
    e.Insert(1, kRows, true);
    const double kst = Seconds(t0);
    t0 = Clock::now();
    q.Insert(1, kRows, true);
    Report(state, kst, Seconds(t0));
  }
}

// state.range(0): BLOB size; state.range(1): count.
void BlobWriteRead(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto count = static_cast<int>(state.range(1));
  const std::string bytes = BlobBytes(size, 99);
  for (auto _ : state) {
    Engine e;
    Sqlite q;
    std::string buffer;
    auto t0 = Clock::now();
    e.WriteBlobs(count, bytes);
    const double kst_write = Seconds(t0);
    t0 = Clock::now();
    const int64_t a = e.ReadBlobs(buffer);
    const double kst_read = Seconds(t0);
    t0 = Clock::now();
    q.WriteBlobs(count, bytes);
    const double sqlite_write = Seconds(t0);
    t0 = Clock::now();
    const int64_t b = q.ReadBlobs(count, buffer);
    const double sqlite_read = Seconds(t0);
    if (a != b) state.SkipWithError("different sums");
    state.counters["write_ratio"] = kst_write / sqlite_write;
    state.counters["read_ratio"] = kst_read / sqlite_read;
    Report(state, kst_write + kst_read, sqlite_write + sqlite_read);
  }
}

BENCHMARK(FullScan100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomRecNo10k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Locate10k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert10kAutocommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert100kOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BlobWriteRead)->Args({100, 10000})->Args({1 << 20, 100})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
