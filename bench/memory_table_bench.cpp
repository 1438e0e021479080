// A memory table against SQLite's in-memory database on the same work.
//
// MemoryTableInsertAndScan: 100,000 rows (INTEGER, STRING(50), INTEGER)
// inserted one by one into a new memory table, then a full scan in storage
// order that reads every field of every record. SQLite does the same with
// one prepared INSERT inside one transaction into an in-memory table, then
// SELECT a, b, c reading every column. Counters: milliseconds per phase for
// both, and "ratio" = memory table time over SQLite time (lower is better).
//
// What bounds the engine's inserts (a profile of this run): each insert
// takes and leaves the table's lock (two mutex calls) and runs the commit
// bookkeeping of an autocommitted change; each new record chunk comes from
// malloc in fresh memory that is then zero-filled, so the allocator, the
// first-touch page faults and the fill show up beside the record copy.
// The name texts are formatted by snprintf on both sides.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/BufferBits.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database, one transaction, prepared INSERT");

constexpr int kRows = 100000;

using kst::bench::Clock;
using kst::bench::Seconds;

std::string NameOf(int i) {
  char text[51];
  std::snprintf(text, sizeof text, "Player name number %d of the score table", i);
  return text;
}

struct Times {
  double insert = 0, scan = 0;
};

Times RunMemoryTable(int64_t& checksum) {
  kst::TKSTMemoryDatabaseData db;
  kst::TKSTSessionState session;
  db.ConnectSession(session);
  kst::TKSTCursorState cursor;
  cursor.Session = &session;
  cursor.TableName = "Scores";
  kst::TKSTFieldDefs fields;
  const char* names[] = {"ID", "Name", "Points"};
  const uint8_t kinds[] = {kst::fkInteger, kst::fkString, kst::fkInteger};
  for (int i = 0; i < 3; ++i) {
    kst::TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(names[i]);
    f->SetDataType(kinds[i], i == 1 ? 50 : 0);
  }
  auto* table = static_cast<kst::TKSTMemoryTableData*>(db.GetTableData(cursor));
  table->CreateTable(cursor, fields, {}, {});
  table->OpenTable(cursor);
  const kst::TKSTFieldDefs& defs = table->FieldManager()->FieldDefs();
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize() + 7), 0);
  cursor.CurrentRecord = record.data();
  std::vector<std::string> texts;
  texts.reserve(kRows);
  for (int i = 0; i < kRows; ++i) texts.push_back(NameOf(i));

  Times t;
  auto t0 = Clock::now();
  uint8_t name[51];
  for (int i = 0; i < kRows; ++i) {
    uint8_t id[4], points[4];
    platform::EncodeInt32(id, i);
    platform::EncodeInt32(points, i * 7);
    std::memset(name, 0, sizeof name);
    std::memcpy(name, texts[static_cast<size_t>(i)].data(), texts[static_cast<size_t>(i)].size());
    kst::SetRecordFieldData(0, defs, id, record.data());
    kst::SetRecordFieldData(1, defs, name, record.data());
    kst::SetRecordFieldData(2, defs, points, record.data());
    if (!table->InsertRecord(cursor)) throw std::runtime_error("insert failed");
  }
  t.insert = Seconds(t0);

  t0 = Clock::now();
  cursor.Bof = true;
  cursor.Eof = false;
  int rows = 0;
  while (table->GetRecord(cursor, kst::grmNext) == kst::grRecordRead) {
    uint8_t id[4], points[4];
    kst::GetRecordFieldData(0, defs, id, record.data());
    kst::GetRecordFieldData(1, defs, name, record.data());
    kst::GetRecordFieldData(2, defs, points, record.data());
    checksum += platform::DecodeInt32(id) + platform::DecodeInt32(points) + name[0];
    ++rows;
  }
  t.scan = Seconds(t0);
  if (rows != kRows) throw std::runtime_error("scan lost rows");
  table->CloseTable(cursor);
  return t;
}

Times RunSqlite(int64_t& checksum) {
  kst::test::SqlitePeer db;
  db.Exec("CREATE TABLE Scores(ID INTEGER, Name VARCHAR(50), Points INTEGER)");
  std::vector<std::string> texts;
  texts.reserve(kRows);
  for (int i = 0; i < kRows; ++i) texts.push_back(NameOf(i));

  Times t;
  auto t0 = Clock::now();
  db.Exec("BEGIN");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO Scores VALUES(?, ?, ?)");
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, texts[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, i * 7);
    db.Step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT");
  t.insert = Seconds(t0);

  t0 = Clock::now();
  sqlite3_stmt* select = db.Prepare("SELECT ID, Name, Points FROM Scores");
  int rows = 0;
  uint8_t name[51];
  while (sqlite3_step(select) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(select, 1);
    std::strncpy(reinterpret_cast<char*>(name), reinterpret_cast<const char*>(text), sizeof name - 1);
    checksum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 2) + name[0];
    ++rows;
  }
  sqlite3_finalize(select);
  t.scan = Seconds(t0);
  if (rows != kRows) throw std::runtime_error("scan lost rows");
  return t;
}

void BM_MemoryTableInsertAndScan(benchmark::State& state) {
  Times kst_total, sqlite_total;
  int64_t kst_sum = 0, sqlite_sum = 0;
  for (auto _ : state) {
    const Times k = RunMemoryTable(kst_sum);
    const Times s = RunSqlite(sqlite_sum);
    kst_total.insert += k.insert;
    kst_total.scan += k.scan;
    sqlite_total.insert += s.insert;
    sqlite_total.scan += s.scan;
  }
  if (kst_sum != sqlite_sum) state.SkipWithError("the two engines read different data");
  const double n = static_cast<double>(state.iterations());
  state.counters["kst_insert_ms"] = kst_total.insert * 1e3 / n;
  state.counters["kst_scan_ms"] = kst_total.scan * 1e3 / n;
  state.counters["sqlite_insert_ms"] = sqlite_total.insert * 1e3 / n;
  state.counters["sqlite_scan_ms"] = sqlite_total.scan * 1e3 / n;
  state.counters["insert_ratio"] = kst_total.insert / sqlite_total.insert;
  state.counters["scan_ratio"] = kst_total.scan / sqlite_total.scan;
  state.counters["ratio"] = (kst_total.insert + kst_total.scan) / (sqlite_total.insert + sqlite_total.scan);
}
BENCHMARK(BM_MemoryTableInsertAndScan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
