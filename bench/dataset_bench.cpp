// The dataset component (a table component on a database file) against
// SQLite 3 on a database file, the same work in the same run.
//
// ScanThreeFields100k: First to Eof over 100,000 records reading three
// fields (found once before the loop) against sqlite3_step with three
// column reads. RandomRecNo10k: 10,000 moves to random record numbers, each
// reading one field, against rowid lookups through a prepared statement.
// BlobRead1000x100KB: 1,000 reads of a whole 100 KB picture (records drawn
// at random among 100) through CreateBlobStream against sqlite3_blob_open /
// sqlite3_blob_read. SQLite runs with synchronous=OFF. Counters: kst_ms,
// sqlite_ms and ratio = kst / sqlite (goal at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, synchronous=OFF, journal_mode=DELETE (default), prepared statements, sqlite3_blob_read");

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

constexpr int kRecords = 100000;
constexpr int kPictures = 100;
constexpr int kPictureSize = 100 * 1024;


std::string Picture(int i) {
  std::string bytes(kPictureSize, '\0');
  std::mt19937 gen(static_cast<unsigned>(i));
  for (char& c : bytes) c = static_cast<char>(gen() & 0x3F);  // compressible, as a JPEG is not, but sized alike
  return bytes;
}

class Sqlite : public test::SqlitePeer {
 public:
  Sqlite() : SqlitePeer(TempPath()) { Exec("PRAGMA synchronous=OFF"); }
  void FillRecords() {
    Exec("CREATE TABLE items (id INTEGER, name TEXT, price REAL)");
    sqlite3_stmt* s = Prepare("INSERT INTO items VALUES (?, ?, ?)");
    Exec("BEGIN");
    for (int i = 1; i <= kRecords; ++i) {
      const std::string name = "item" + std::to_string(i);
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(s, 3, i * 0.25);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  void FillPictures() {
    Exec("CREATE TABLE pictures (id INTEGER, picture BLOB)");
    sqlite3_stmt* s = Prepare("INSERT INTO pictures VALUES (?, ?)");
    Exec("BEGIN");
    for (int i = 1; i <= kPictures; ++i) {
      const std::string bytes = Picture(i);
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  int64_t Scan() {
    sqlite3_stmt* s = Prepare("SELECT id, name, price FROM items");
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
      sum += sqlite3_column_int(s, 0) + sqlite3_column_bytes(s, 1) + static_cast<int64_t>(sqlite3_column_double(s, 2));
    sqlite3_finalize(s);
    return sum;
  }
  int64_t Moves(const std::vector<int>& numbers) {
    sqlite3_stmt* s = Prepare("SELECT id FROM items WHERE rowid = ?");
    int64_t sum = 0;
    for (int n : numbers) {
      sqlite3_bind_int(s, 1, n);
      if (sqlite3_step(s) != SQLITE_ROW) throw std::runtime_error("sqlite lookup missed");
      sum += sqlite3_column_int(s, 0);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return sum;
  }
  int64_t BlobReads(const std::vector<int>& numbers) {
    std::string buffer(kPictureSize, '\0');
    int64_t sum = 0;
    for (int n : numbers) {
      sqlite3_blob* blob = nullptr;
      if (sqlite3_blob_open(db(), "main", "pictures", "picture", n, 0, &blob) != SQLITE_OK)
        throw std::runtime_error("sqlite blob open");
      const int size = sqlite3_blob_bytes(blob);
      sqlite3_blob_read(blob, buffer.data(), size, 0);
      sqlite3_blob_close(blob);
      sum += size + buffer[static_cast<size_t>(size / 2)];
    }
    return sum;
  }
};

class Engine {
 public:
  Engine() : path_(TempPath()) {
    db_ = std::make_unique<TKSTDatabase>(nullptr);
    db_->SetDatabaseName("Bench");
    db_->SetDatabaseFileName(path_);
    db_->SilentMode = true;
    db_->CreateDatabase();
    db_->Open();
  }
  ~Engine() {
    table_.reset();
    db_.reset();
    std::remove(path_.c_str());
  }
  TKSTTable& FillRecords() {
    table_ = std::make_unique<TKSTTable>();
    table_->SetDatabaseName("Bench");
    table_->SetTableName("Items");
    table_->FieldDefs().Add("Id", platform::ftInteger);
    table_->FieldDefs().Add("Name", platform::ftString, 20);
    table_->FieldDefs().Add("Price", platform::ftFloat);
    table_->CreateTable();
    table_->Open();
    db_->StartTransaction();
    for (int i = 1; i <= kRecords; ++i)
      table_->AppendRecord({platform::Variant::FromInteger(i), platform::Variant::FromString("item" + std::to_string(i)),
                            platform::Variant::FromDouble(i * 0.25)});
    db_->Commit();
    return *table_;
  }
  TKSTTable& FillPictures() {
    table_ = std::make_unique<TKSTTable>();
    table_->SetDatabaseName("Bench");
    table_->SetTableName("Pictures");
    table_->FieldDefs().Add("Id", platform::ftInteger);
    table_->FieldDefs().Add("Picture", platform::ftGraphic);
    table_->CreateTable();
    table_->Open();
    for (int i = 1; i <= kPictures; ++i) {
      table_->Append();
      table_->FieldByName("Id").SetAsInteger(i);
      {
        const std::string bytes = Picture(i);
        auto out = table_->CreateBlobStream(table_->FieldByName("Picture"), platform::bmWrite);
        out->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      }
      table_->Post();
    }
    return *table_;
  }

 private:
  std::string path_;
  std::unique_ptr<TKSTDatabase> db_;
  std::unique_ptr<TKSTTable> table_;
};

std::vector<int> RandomNumbers(int count, int below, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(1, below);
  std::vector<int> v(static_cast<size_t>(count));
  for (int& n : v) n = pick(gen);
  return v;
}

void Report(benchmark::State& state, double kst, double sqlite) {
  state.counters["kst_ms"] = kst * 1e3;
  state.counters["sqlite_ms"] = sqlite * 1e3;
  state.counters["ratio"] = kst / sqlite;
}

void ScanThreeFields100k(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst;
  Sqlite peer;
  TKSTTable& t = kst.FillRecords();
  peer.FillRecords();
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::TField& id = t.FieldByName("Id");
    platform::TField& name = t.FieldByName("Name");
    platform::TField& price = t.FieldByName("Price");
    int64_t sum = 0;
    for (t.First(); !t.Eof(); t.Next())
      sum += id.AsInteger() + static_cast<int64_t>(name.AsString().size()) + static_cast<int64_t>(price.AsFloat());
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    const int64_t peer_sum = peer.Scan();
    const double sqlite_s = Seconds(t0);
    if (sum != peer_sum) state.SkipWithError("the two scans read different data");
    Report(state, kst_s, sqlite_s);
  }
}

void RandomRecNo10k(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst;
  Sqlite peer;
  TKSTTable& t = kst.FillRecords();
  peer.FillRecords();
  const std::vector<int> numbers = RandomNumbers(10000, kRecords, 777);
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::TField& id = t.FieldByName("Id");
    int64_t sum = 0;
    for (int n : numbers) {
      t.SetRecNo(n);
      sum += id.AsInteger();
    }
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    const int64_t peer_sum = peer.Moves(numbers);
    const double sqlite_s = Seconds(t0);
    if (sum != peer_sum) state.SkipWithError("the two sides read different records");
    Report(state, kst_s, sqlite_s);
  }
}

void BlobRead1000x100KB(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst;
  Sqlite peer;
  TKSTTable& t = kst.FillPictures();
  peer.FillPictures();
  const std::vector<int> numbers = RandomNumbers(1000, kPictures, 4242);
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::TField& picture = t.FieldByName("Picture");
    std::string buffer(kPictureSize, '\0');
    int64_t sum = 0;
    for (int n : numbers) {
      t.SetRecNo(n);
      auto in = t.CreateBlobStream(picture, platform::bmRead);
      const auto size = static_cast<int32_t>(in->GetSize());
      in->ReadBuffer(buffer.data(), size);
      sum += size + buffer[static_cast<size_t>(size / 2)];
    }
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    const int64_t peer_sum = peer.BlobReads(numbers);
    const double sqlite_s = Seconds(t0);
    if (sum != peer_sum) state.SkipWithError("the two sides read different pictures");
    Report(state, kst_s, sqlite_s);
  }
}

}  // namespace

BENCHMARK(ScanThreeFields100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomRecNo10k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BlobRead1000x100KB)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
