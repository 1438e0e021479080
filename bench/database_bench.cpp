// The database component on a 10 MB database file against SQLite 3 on an
// equal file, the same work in the same run.
//
// ColdOpenFirstRecord: a new database component opens the file, a local
// cursor opens the table and reads its first record, and both close again
// (SQLite: sqlite3_open_v2, prepare, the first step, finalize, close); the
// mean of kOpens opens. Repair10MB: RepairDatabase rebuilds the whole file
// (a new file, every table copied record by record with its BLOBs, flushed
// and put in the file's place) against VACUUM INTO a new file. Both sides
// hold 8,000 records of an INTEGER key, a 40-character name and a 1 KB
// BLOB. SQLite runs with synchronous=OFF for the fill. Counters: kst_ms,
// sqlite_ms and ratio = kst / sqlite (goal at most 1.0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/Variant.h"
#include "engine/local/LocalCursor.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, synchronous=OFF for the fill, journal_mode=DELETE (default); VACUUM INTO for repair");

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

constexpr int kRecords = 8000;
constexpr int kBlobBytes = 1024;
constexpr int kOpens = 100;
// Rounds of each side, alternating; the fastest round counts (the machine is
// shared, so the slower rounds measure other work).
constexpr int kRounds = 5;


std::string Name(int i) { return "player number " + std::to_string(i) + " of the picture game"; }
std::string Blob(int i) { return std::string(kBlobBytes, static_cast<char>('a' + i % 26)); }

void Fill(TKSTDatabase& db) {
  TKSTLocalCursor c;
  c.Session = db.EngineSession();
  c.DatabaseData = db.EngineSession()->DatabaseData;
  c.TableName = "Pictures";
  TKSTFieldDefs fields;
  TKSTFieldDef* id = fields.AddFieldDef();
  id->SetName("ID");
  id->SetDataType(fkInteger, 0);
  TKSTFieldDef* name = fields.AddFieldDef();
  name->SetName("Name");
  name->SetDataType(fkString, 40);
  TKSTFieldDef* picture = fields.AddFieldDef();
  picture->SetName("Picture");
  picture->SetDataType(fkBlob, 0);
  TKSTIndexDefs indexes;
  TKSTIndexDef* by_id = indexes.AddIndexDef();
  by_id->SetName("ByID");
  by_id->SetColumns({"ID"}, {""}, {""});
  c.CreateTable(fields, indexes, TKSTConstraintDefs{});
  c.OpenTable(TKSTFieldDefs{}, TKSTIndexDefs{}, TKSTConstraintDefs{});
  c.InitFieldDefs();
  uint8_t* record = c.AllocRecordBuffer();
  c.CurrentRecord = record;
  c.StartImplicitTransaction();
  for (int i = 1; i <= kRecords; ++i) {
    c.InitRecord(record, false);
    TKSTVariant id;
    id.SetAsInteger(i);
    c.SetFieldValue(id, 0, nullptr, true);
    TKSTVariant name;
    name.SetAsString(Name(i));
    c.SetFieldValue(name, 1, nullptr, true);
    TKSTStream* blob = c.OpenBlob(true, false, 2, 0, false);
    const std::string bytes = Blob(i);
    blob->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    c.CloseBlobs(true);
    c.PostRecord(true);
    if (c.ResultCode != 0) throw std::runtime_error("insert failed");
    if (i % 1000 == 0) {
      c.CommitImplicitTransaction();
      c.StartImplicitTransaction();
    }
  }
  c.CommitImplicitTransaction();
  c.CurrentRecord = nullptr;
  c.FreeRecordBuffer(record);
}

class Files {
 public:
  Files() : kst_(TempPath(".kst")), sqlite_(TempPath(".db")) {
    TKSTDatabase db(nullptr);
    db.SetDatabaseName("Bench");
    db.SetDatabaseFileName(kst_);
    db.SilentMode = true;
    db.CreateDatabase();
    db.Open();
    Fill(db);
    db.Close();

    test::SqlitePeer s(sqlite_, /*keep_file=*/true);
    s.Exec("PRAGMA synchronous=OFF");
    s.Exec("CREATE TABLE pictures (id INTEGER, name TEXT, picture BLOB)");
    s.Exec("CREATE INDEX by_id ON pictures(id)");
    s.Exec("BEGIN");
    sqlite3_stmt* insert = s.Prepare("INSERT INTO pictures VALUES (?, ?, ?)");
    for (int i = 1; i <= kRecords; ++i) {
      const std::string name = Name(i);
      const std::string blob = Blob(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    s.Exec("COMMIT");
  }
  ~Files() {
    std::remove(kst_.c_str());
    std::remove(sqlite_.c_str());
  }
  const std::string& Kst() const { return kst_; }
  const std::string& Sqlite() const { return sqlite_; }

 private:
  std::string kst_;
  std::string sqlite_;
};

int32_t KstOpenFirst(const std::string& path) {
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Cold");
  db.SetDatabaseFileName(path);
  db.SilentMode = true;
  db.Open();
  TKSTLocalCursor c;
  c.Session = db.EngineSession();
  c.DatabaseData = db.EngineSession()->DatabaseData;
  c.TableName = "Pictures";
  c.OpenTable(TKSTFieldDefs{}, TKSTIndexDefs{}, TKSTConstraintDefs{});
  c.InitFieldDefs();
  uint8_t* record = c.AllocRecordBuffer();
  c.CurrentRecord = record;
  c.First();
  if (c.GetRecord(1) != 0) throw std::runtime_error("no first record");
  TKSTVariant id;
  c.GetFieldValue(id, 0, true);
  const int32_t result = id.GetAsInteger();
  c.CurrentRecord = nullptr;
  c.FreeRecordBuffer(record);
  c.CloseTable();
  db.Close();
  return result;
}

int32_t SqliteOpenFirst(const std::string& path) {
  sqlite3* s = nullptr;
  if (sqlite3_open_v2(path.c_str(), &s, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("sqlite open");
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s, "SELECT id, name FROM pictures", -1, &select, nullptr);
  if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("no first row");
  const int32_t result = sqlite3_column_int(select, 0);
  sqlite3_finalize(select);
  sqlite3_close(s);
  return result;
}

void Report(benchmark::State& state, double kst, double sqlite) {
  state.counters["kst_ms"] = kst * 1e3;
  state.counters["sqlite_ms"] = sqlite * 1e3;
  state.counters["ratio"] = kst / sqlite;
}

void ColdOpenFirstRecord(benchmark::State& state) {
  TKSTEngine engine;
  Files files;
  state.counters["kst_file_mb"] = static_cast<double>(std::filesystem::file_size(files.Kst())) / 1e6;
  state.counters["sqlite_file_mb"] = static_cast<double>(std::filesystem::file_size(files.Sqlite())) / 1e6;
  for (auto _ : state) {
    double kst = 1e9;
    double sqlite = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      for (int i = 0; i < kOpens; ++i)
        if (KstOpenFirst(files.Kst()) != 1) state.SkipWithError("the engine read another first record");
      kst = std::min(kst, Seconds(t0) / kOpens);
      t0 = Clock::now();
      for (int i = 0; i < kOpens; ++i)
        if (SqliteOpenFirst(files.Sqlite()) != 1) state.SkipWithError("SQLite read another first row");
      sqlite = std::min(sqlite, Seconds(t0) / kOpens);
    }
    Report(state, kst, sqlite);
  }
}

void Repair10MB(benchmark::State& state) {
  TKSTEngine engine;
  Files files;
  for (auto _ : state) {
    double kst = 1e9;
    double sqlite = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      TKSTDatabase db(nullptr);
      db.SetDatabaseName("Repair");
      db.SetDatabaseFileName(files.Kst());
      db.SilentMode = true;
      std::string log;
      auto t0 = Clock::now();
      db.RepairDatabase(log);
      kst = std::min(kst, Seconds(t0));
      if (!log.empty()) state.SkipWithError(log.c_str());

      const std::string vacuumed = TempPath(".db");
      {
        test::SqlitePeer s(files.Sqlite(), /*keep_file=*/true);
        const std::string sql = "VACUUM INTO '" + vacuumed + "'";
        t0 = Clock::now();
        s.Exec(sql);
        sqlite = std::min(sqlite, Seconds(t0));
      }
      std::remove(vacuumed.c_str());
    }
    Report(state, kst, sqlite);
  }
}

}  // namespace

BENCHMARK(ColdOpenFirstRecord)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Repair10MB)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
