// Indexes and TEMP tables against SQLite 3 on the same work in the same run.
//
// IndexBuildStrings: 100,000 rows (INTEGER, STRING(50)) in a memory table,
//   then an index over the STRING(50) column is added (built from the
//   records in storage order). SQLite: the same rows in an in-memory table,
//   then CREATE INDEX. Only the build is timed.
// CreateIndexStatementOnFile: the statement CREATE INDEX run through the
//   query component on a database file whose table holds 100,000 rows
//   (INTEGER, STRING(50)); SQLite: the same statement on a database file
//   (synchronous=OFF) over the same rows, with its byte order and with the
//   engine's collation. Only the statements are timed.
// TemporaryIndexOrderedWalk: 100,000 rows in a TEMP table; a temporary index
//   on the STRING(50) column is made (as a sort order asks for one) and every
//   record read in its order. SQLite: SELECT ... ORDER BY the unindexed
//   column over the same rows. Timed: index build plus walk, against prepare
//   plus the stepping of the sorted query. The engine orders text by the
//   Hungarian collation, SQLite by bytes, so only the rows read are compared.
// TemporaryAppendSpill: 800,000 rows appended to a TEMP table whose memory
//   budget is 4 MB, so that most rows spill to its temporary file. SQLite:
//   the same rows into a table of a private on-disk temporary database with
//   a 1,000-page cache, in one transaction. What bounds the engine here (a
//   profile of this run): some two fifths of its time are the spill writes,
//   a pwrite of each filled write buffer (the kernel's copy into the page
//   cache), and some three tenths the commit bookkeeping each insert runs,
//   as every append to a TEMP table is committed on its own.
//
// Counters: milliseconds of both engines and "ratio" = engine time over
// SQLite time (lower is better). The engine compares text with the Hungarian
// collation, SQLite's default with bytes; the two text benchmarks also run
// SQLite with the engine's own collation installed ("sqlite_hu_ms",
// "ratio_hu"), which shows how much of the gap is the collation itself.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/core/BufferBits.h"
#include "engine/sql/Query.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "engine/storage/memory/TemporaryDatabaseData.h"
#include "platform/rtl/Collation.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: for in-memory builds, files with synchronous=OFF, a private temporary database with cache_size=1000 for the spill; byte order and the engine's collation (ratio_hu) side by side");

using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

// Names of 12 to 40 letters in no particular order.
std::vector<std::string> Names(int rows) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(rows));
  uint32_t seed = 12345;
  for (int i = 0; i < rows; ++i) {
    std::string s;
    seed = seed * 134775813u + 1;
    const int length = 12 + static_cast<int>((uint64_t{29} * seed) >> 32);
    for (int k = 0; k < length; ++k) {
      seed = seed * 134775813u + 1;
      s += static_cast<char>('a' + static_cast<int>((uint64_t{26} * seed) >> 32));
    }
    names.push_back(s);
  }
  return names;
}

// An engine table (ID INTEGER, Name STRING(50)) and its cursor.
struct EngineTable {
  EngineTable(kst::TKSTDatabaseData& db, const char* name) {
    db.ConnectSession(session);
    cursor.Session = &session;
    cursor.TableName = name;
    kst::TKSTFieldDefs fields;
    kst::TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName("ID");
    f->SetDataType(kst::fkInteger, 0);
    f = fields.AddFieldDef();
    f->SetName("Name");
    f->SetDataType(kst::fkString, 50);
    table = db.GetTableData(cursor);
    table->CreateTable(cursor, fields, {}, {});
    table->OpenTable(cursor);
    record.assign(static_cast<size_t>(table->GetRecordSize() + 7), 0);
    cursor.CurrentRecord = record.data();
  }
  ~EngineTable() { table->CloseTable(cursor); }
  void Insert(int32_t id, const std::string& name) {
    const kst::TKSTFieldDefs& defs = table->FieldManager()->FieldDefs();
    uint8_t text[51] = {};
    std::memcpy(text, name.data(), name.size());
    uint8_t key[4];
    platform::EncodeInt32(key, id);
    kst::SetRecordFieldData(0, defs, key, record.data());
    kst::SetRecordFieldData(1, defs, text, record.data());
    if (!table->InsertRecord(cursor)) throw std::runtime_error("insert failed");
  }
  int32_t ID() const {
    return platform::DecodeInt32(record.data() + table->FieldManager()->FieldDefs().GetFieldDef(0)->MemoryOffset);
  }

  kst::TKSTSessionState session;
  kst::TKSTCursorState cursor;
  kst::TKSTTableData* table = nullptr;
  std::vector<uint8_t> record;
};

// The engine's text order as an SQLite collation.
int HungarianCollation(void*, int a_length, const void* a, int b_length, const void* b) {
  return platform::CompareStringA(platform::kSortStringSort,
                                  std::string_view(static_cast<const char*>(a), static_cast<size_t>(a_length)),
                                  std::string_view(static_cast<const char*>(b), static_cast<size_t>(b_length))) -
         2;
}

// An SQLite database (a file, "" for a temporary one, or ":memory:") that
// knows the engine's text order as the collation HU.
struct Sqlite : kst::test::SqlitePeer {
  explicit Sqlite(const std::string& file) : SqlitePeer(file) {
    Check(sqlite3_create_collation(db(), "HU", SQLITE_UTF8, nullptr, HungarianCollation));
  }
  void FillNames(const std::vector<std::string>& names) {
    Exec("CREATE TABLE T(ID INTEGER, Name VARCHAR(50))");
    Fill("INSERT INTO T VALUES(?, ?)", static_cast<int32_t>(names.size()), [&](sqlite3_stmt* insert, int32_t i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, names[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    });
  }
};

void Report(benchmark::State& state, double engine, double sqlite, double sqlite_hu = 0) {
  const double n = static_cast<double>(state.iterations());
  state.counters["kst_ms"] = engine * 1e3 / n;
  state.counters["sqlite_ms"] = sqlite * 1e3 / n;
  state.counters["ratio"] = engine / sqlite;
  if (sqlite_hu > 0) {
    state.counters["sqlite_hu_ms"] = sqlite_hu * 1e3 / n;
    state.counters["ratio_hu"] = engine / sqlite_hu;
  }
}

void BM_IndexBuildStrings(benchmark::State& state) {
  constexpr int kRows = 100000;
  const std::vector<std::string> names = Names(kRows);
  double engine = 0, sqlite = 0, sqlite_hu = 0;
  for (auto _ : state) {
    {
      kst::TKSTMemoryDatabaseData db;
      EngineTable t(db, "T");
      for (int i = 0; i < kRows; ++i) t.Insert(i, names[static_cast<size_t>(i)]);
      kst::TKSTIndexDef def;
      def.SetName("ByName");
      def.SetColumns({"Name"}, {""}, {""});
      const auto t0 = Clock::now();
      t.table->AddIndex(def, t.cursor);
      engine += Seconds(t0);
    }
    {
      Sqlite s(":memory:");
      s.FillNames(names);
      const auto t0 = Clock::now();
      s.Exec("CREATE INDEX ByName ON T(Name)");
      sqlite += Seconds(t0);
    }
    {
      Sqlite s(":memory:");
      s.FillNames(names);
      const auto t0 = Clock::now();
      s.Exec("CREATE INDEX ByName ON T(Name COLLATE HU)");
      sqlite_hu += Seconds(t0);
    }
  }
  Report(state, engine, sqlite, sqlite_hu);
}
BENCHMARK(BM_IndexBuildStrings)->Unit(benchmark::kMillisecond)->Iterations(3);


void BM_CreateIndexStatementOnFile(benchmark::State& state) {
  constexpr int kRows = 100000;
  const std::vector<std::string> names = Names(kRows);
  double engine = 0, sqlite = 0, sqlite_hu = 0;
  kst::TKSTEngine started;
  for (auto _ : state) {
    {
      const std::string path = TempPath();
      {
        kst::TKSTDatabase db(nullptr);
        db.SetDatabaseName("IndexBench");
        db.SetDatabaseFileName(path);
        db.SilentMode = true;
        db.CreateDatabase();
        db.Open();
        kst::TKSTTable t;
        t.SetDatabaseName("IndexBench");
        t.SetTableName("T");
        t.FieldDefs().Add("ID", platform::ftInteger);
        t.FieldDefs().Add("Name", platform::ftString, 50);
        t.CreateTable();
        t.Open();
        db.StartTransaction();
        for (int i = 0; i < kRows; ++i)
          t.AppendRecord({platform::Variant::FromInteger(i), platform::Variant::FromString(names[static_cast<size_t>(i)])});
        db.Commit();
        t.Close();
        kst::TKSTQuery query;
        query.SetDatabaseName("IndexBench");
        query.SetSQL({"CREATE INDEX ByName ON T (Name)"});
        const auto t0 = Clock::now();
        query.ExecSQL();
        engine += Seconds(t0);
      }
      std::remove(path.c_str());
    }
    for (const char* sql : {"CREATE INDEX ByName ON T(Name)", "CREATE INDEX ByName ON T(Name COLLATE HU)"}) {
      Sqlite s(TempPath());
      s.Exec("PRAGMA synchronous=OFF");
      s.FillNames(names);
      const auto t0 = Clock::now();
      s.Exec(sql);
      (std::strstr(sql, "HU") != nullptr ? sqlite_hu : sqlite) += Seconds(t0);
    }
  }
  Report(state, engine, sqlite, sqlite_hu);
}
BENCHMARK(BM_CreateIndexStatementOnFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TemporaryIndexOrderedWalk(benchmark::State& state) {
  constexpr int kRows = 100000;
  const std::vector<std::string> names = Names(kRows);
  double engine = 0, sqlite = 0, sqlite_hu = 0;
  int64_t engine_sum = 0, sqlite_sum = 0;
  for (auto _ : state) {
    {
      kst::TKSTTemporaryDatabaseData db;
      EngineTable t(db, "TEMPORARY_TABLE_1");
      for (int i = 0; i < kRows; ++i) t.Insert(i, names[static_cast<size_t>(i)]);
      const auto t0 = Clock::now();
      bool created = false;
      const std::string index = t.table->FindOrCreateIndex(t.cursor, {"Name"}, {""}, {""}, created);
      t.cursor.IndexID = t.table->IndexManager()->IndexDefs().FindIndexDef(index)->ObjectID;
      t.cursor.Bof = true;
      int64_t position = 0;
      while (t.table->GetRecord(t.cursor, kst::grmNext) == kst::grRecordRead) {
        engine_sum += t.ID();
        ++position;
      }
      if (position != kRows) state.SkipWithError("the index walk lost rows");
      engine += Seconds(t0);
    }
    for (const char* sql : {"SELECT ID, Name FROM T ORDER BY Name", "SELECT ID, Name FROM T ORDER BY Name COLLATE HU"}) {
      Sqlite s(":memory:");
      s.FillNames(names);
      const auto t0 = Clock::now();
      sqlite3_stmt* select = s.Prepare(sql);
      int64_t sum = 0;
      while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0);
      sqlite3_finalize(select);
      (std::strstr(sql, "HU") != nullptr ? sqlite_hu : sqlite) += Seconds(t0);
      sqlite_sum = sum;
    }
  }
  if (engine_sum != sqlite_sum * state.iterations()) state.SkipWithError("the two engines read different rows");
  Report(state, engine, sqlite, sqlite_hu);
}
BENCHMARK(BM_TemporaryIndexOrderedWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TemporaryAppendSpill(benchmark::State& state) {
  constexpr int kRows = 800000;
  const std::vector<std::string> names = Names(1000);
  double engine = 0, sqlite = 0;
  for (auto _ : state) {
    {
      kst::SetTemporaryMemoryBudget(4 << 20);
      kst::TKSTTemporaryDatabaseData db;
      EngineTable t(db, "TEMPORARY_TABLE_1");
      const auto t0 = Clock::now();
      for (int i = 0; i < kRows; ++i) t.Insert(i, names[static_cast<size_t>(i % 1000)]);
      engine += Seconds(t0);
      kst::SetTemporaryMemoryBudget(-1);
      if (!static_cast<kst::TKSTTemporaryTableData*>(t.table)->TemporaryRecords()->Spilled())
        state.SkipWithError("the table did not spill");
    }
    {
      Sqlite s("");
      s.Exec("PRAGMA cache_size=1000");
      s.Exec("CREATE TABLE T(ID INTEGER, Name VARCHAR(50))");
      const auto t0 = Clock::now();
      s.Exec("BEGIN");
      sqlite3_stmt* insert = s.Prepare("INSERT INTO T VALUES(?, ?)");
      for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, names[static_cast<size_t>(i % 1000)].c_str(), -1, SQLITE_STATIC);
        s.Step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      s.Exec("COMMIT");
      sqlite += Seconds(t0);
    }
  }
  Report(state, engine, sqlite);
}
BENCHMARK(BM_TemporaryAppendSpill)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
