// Disk tables' record and BLOB stores against SQLite 3 on a database file,
// the same work in the same run.
//
// DiskRecordInsertAndScan: 100,000 rows (INTEGER, STRING(50), INTEGER)
// inserted without an index into a new table and committed once, then a
// full scan in storage order that reads every field of every record.
// DiskBlobs/0 and DiskBlobs/1: 100 BLOBs of 1 MB written (one commit each)
// and read back whole, with algorithm 0 and with zlib mode 1 (SQLite stores
// the same data zlib-compressed at level 1 in blocks of the same size, and
// uncompresses it on reading). DiskSmallBlobs: 10,000 records with a
// 100-byte BLOB each, in one commit.
//
// The engine side drives the record and BLOB storage classes directly while
// SQLite takes its whole SQL path: storage-class figures, not table-level
// ones (the table benchmarks are the headline).
//
// SQLite runs on a file database with synchronous=OFF: the engine's commit
// does not flush the file either (the disk database flushes only when its
// caller asks). Counters: milliseconds per phase for both, and "ratio" =
// engine time over SQLite time (lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/disk/DiskBlobManager.h"
#include "engine/storage/disk/DiskRecordManager.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, synchronous=OFF, journal_mode=DELETE (a storage class against the whole SQL path)");

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

constexpr int kRows = 100000;
constexpr int kBigBlobs = 100;
constexpr int kBigBlobSize = 1 << 20;
constexpr int kSmallBlobs = 10000;
constexpr int kSmallBlobSize = 100;
constexpr int32_t kBlockSize = 102400;
constexpr TKSTSessionID kSession = 0;


std::string NameOf(int i) { return "Player number " + std::to_string(i * 7919 % 100000); }

std::string BlobBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 gen(seed);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + gen() % 11);
  return s;
}

// A new database file with one table's record (and BLOB) store on it.
class EngineTable {
 public:
  explicit EngineTable(const std::vector<std::pair<uint8_t, int32_t>>& fields) : path_(TempPath()), fields_(nullptr) {
    {
      TKSTDiskPageManager maker;
      maker.CreateDatabaseFile(path_, {}, 8, 4096);
      // The system pages a new database starts with (directory, sessions, table list).
      TKSTPageRef(maker.AddPage(kDatabaseSessionID, kPageTypeFileSystemDirectory));
      TKSTPageRef(maker.AddPage(kDatabaseSessionID, kPageTypeActiveSessionList));
      TKSTPageRef(maker.AddPage(kDatabaseSessionID, kPageTypeTableList));
      maker.ApplyChanges(kDatabaseSessionID);
    }
    bool multi_user = false, needs_repair = false, read_only = false;
    pages_.OpenDatabaseFile(path_, {}, multi_user, false, needs_repair, read_only);
    TKSTFieldDefs defs;
    for (size_t i = 0; i < fields.size(); ++i) {
      TKSTFieldDef* f = defs.AddFieldDef();
      char name[32];
      std::snprintf(name, sizeof name, "F%zu", i);
      f->SetName(name);
      f->SetDataType(fields[i].first, fields[i].second);
      f->FieldNo = static_cast<int32_t>(i);
      f->BlobBlockSize = kBlockSize;
    }
    fields_.AssignFieldDefs(defs);
    for (int32_t i = 0; i < Defs().GetCount(); ++i) fields_.FieldDefs().GetFieldDef(i)->FieldNo = i;
    records_ = std::make_unique<TKSTDiskRecordManager>(pages_, fields_, 1);
    records_->SetRecordLayout(Defs().GetRecordBufferSize(), Defs().GetStoredRecordSize(), Defs().GetCount());
    records_->CreateDirectory();
    if (fields_.CheckBlobFields()) {
      blobs_ = std::make_unique<TKSTDiskBlobManager>(pages_, fields_, *records_);
      blobs_->CreateBlobPageIndex();
    }
    pages_.ApplyChanges(kDatabaseSessionID);
  }
  ~EngineTable() {
    blobs_.reset();
    records_.reset();
    pages_.CloseDatabaseFile();
    ::unlink(path_.c_str());
  }

  const TKSTFieldDefs& Defs() const { return fields_.FieldDefs(); }
  TKSTFieldDef& Field(int32_t i) { return *fields_.FieldDefs().GetFieldDef(i); }
  TKSTDiskRecordManager& Records() { return *records_; }
  TKSTDiskBlobManager& Blobs() { return *blobs_; }
  TKSTDiskPageManager& Pages() { return pages_; }
  std::vector<uint8_t> NewRecord() const {
    return std::vector<uint8_t>(static_cast<size_t>(Defs().GetRecordBufferSize()), 0);
  }
  uint8_t* At(std::vector<uint8_t>& r, int32_t field) { return r.data() + Defs().GetFieldDef(field)->MemoryOffset; }

 private:
  std::string path_;
  TKSTDiskPageManager pages_;
  TKSTBaseFieldManager fields_;
  std::unique_ptr<TKSTDiskRecordManager> records_;
  std::unique_ptr<TKSTDiskBlobManager> blobs_;
};

// The peer's database file, made with `schema`.
class SqliteFile : public test::SqlitePeer {
 public:
  explicit SqliteFile(const char* schema) : SqlitePeer(TempPath()) {
    Exec("PRAGMA synchronous=OFF");
    Exec(schema);
  }
};

struct Phases {
  double write = 0, read = 0;
};

std::string Counter(const char* prefix, const char* phase, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%s%s", prefix, phase, suffix);
  return name;
}

void Report(benchmark::State& state, const Phases& kst_total, const Phases& sqlite_total, const char* write,
            const char* read) {
  const double n = static_cast<double>(state.iterations());
  state.counters[Counter("kst_", write, "_ms")] = kst_total.write * 1e3 / n;
  state.counters[Counter("kst_", read, "_ms")] = kst_total.read * 1e3 / n;
  state.counters[Counter("sqlite_", write, "_ms")] = sqlite_total.write * 1e3 / n;
  state.counters[Counter("sqlite_", read, "_ms")] = sqlite_total.read * 1e3 / n;
  state.counters[Counter("", write, "_ratio")] = kst_total.write / sqlite_total.write;
  state.counters[Counter("", read, "_ratio")] = kst_total.read / sqlite_total.read;
  state.counters["ratio"] = (kst_total.write + kst_total.read) / (sqlite_total.write + sqlite_total.read);
  state.SetLabel("storage classes vs sqlite SQL path (file, synchronous=OFF, journal_mode=DELETE)");
}

// ---- records ----------------------------------------------------------------

Phases EngineRecords(const std::vector<std::string>& names) {
  EngineTable t({{fkInteger, 0}, {fkString, 50}, {fkInteger, 0}});
  auto r = t.NewRecord();
  Phases p;
  auto t0 = Clock::now();
  for (int i = 0; i < kRows; ++i) {
    std::memset(r.data(), 0, r.size());
    platform::EncodeInt32(t.At(r, 0), i);
    const std::string& name = names[static_cast<size_t>(i)];
    std::memcpy(t.At(r, 1), name.data(), name.size());
    platform::EncodeInt32(t.At(r, 2), i * 7);
    TKSTRecordID id;
    if (!t.Records().InsertRecord(kSession, r.data(), id)) throw std::runtime_error("insert failed");
  }
  t.Pages().ApplyChanges(kSession);
  p.write = Seconds(t0);

  t0 = Clock::now();
  int64_t checksum = 0;
  TKSTRecordRequest q;
  q.Bof = true;
  q.Mode = grmNext;
  q.RecordBuffer = r.data();
  for (t.Records().GetRecord(kSession, q); q.Result == grRecordRead; t.Records().GetRecord(kSession, q))
    checksum += platform::DecodeInt32(t.At(r, 0)) + platform::DecodeInt32(t.At(r, 2)) + t.At(r, 1)[0];
  p.read = Seconds(t0);
  benchmark::DoNotOptimize(checksum);
  return p;
}

Phases SqliteRecords(const std::vector<std::string>& names) {
  SqliteFile db("CREATE TABLE Scores(ID INTEGER, Name VARCHAR(50), Points INTEGER)");
  Phases p;
  auto t0 = Clock::now();
  db.Exec("BEGIN");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO Scores VALUES(?, ?, ?)");
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, names[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, i * 7);
    db.Step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT");
  p.write = Seconds(t0);

  t0 = Clock::now();
  int64_t checksum = 0;
  sqlite3_stmt* select = db.Prepare("SELECT ID, Name, Points FROM Scores");
  while (sqlite3_step(select) == SQLITE_ROW)
    checksum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 2) + sqlite3_column_text(select, 1)[0];
  sqlite3_finalize(select);
  p.read = Seconds(t0);
  benchmark::DoNotOptimize(checksum);
  return p;
}

void BM_DiskRecordInsertAndScan(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < kRows; ++i) names.push_back(NameOf(i));
  Phases kst_total, sqlite_total;
  for (auto _ : state) {
    const Phases k = EngineRecords(names), s = SqliteRecords(names);
    kst_total.write += k.write;
    kst_total.read += k.read;
    sqlite_total.write += s.write;
    sqlite_total.read += s.read;
  }
  Report(state, kst_total, sqlite_total, "insert", "scan");
}
BENCHMARK(BM_DiskRecordInsertAndScan)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- BLOBs --------------------------------------------------------------------

// Writes `count` BLOBs (records with an integer and a BLOB field) and reads
// them back in storage order; `per_commit` records per commit.
Phases EngineBlobs(const std::vector<std::string>& values, uint8_t alg, uint8_t mode, int per_commit) {
  EngineTable t({{fkInteger, 0}, {fkBlob, 0}});
  t.Field(1).BlobCompressionAlgorithm = alg;
  t.Field(1).BlobCompressionMode = mode;
  auto r = t.NewRecord();
  Phases p;
  auto t0 = Clock::now();
  for (size_t i = 0; i < values.size(); ++i) {
    std::memset(r.data(), 0, r.size());
    platform::EncodeInt32(t.At(r, 0), static_cast<int32_t>(i));
    {
      std::unique_ptr<TKSTTableBlob> blob = t.Blobs().OpenBlob(kSession, r.data(), 0, 1, false);
      blob->Stream().WriteBuffer(values[i].data(), static_cast<int32_t>(values[i].size()));
      blob->Stream().SetModified(true);
      t.Blobs().SetBlobFromStream(r.data(), 1, *blob);
    }
    t.Blobs().StoreRecordBlobs(kSession, r.data());
    TKSTRecordID id;
    if (!t.Records().InsertRecord(kSession, r.data(), id)) throw std::runtime_error("insert failed");
    if ((i + 1) % static_cast<size_t>(per_commit) == 0) t.Pages().ApplyChanges(kSession);
  }
  t.Pages().ApplyChanges(kSession);
  p.write = Seconds(t0);

  t0 = Clock::now();
  std::string back;
  int64_t checksum = 0;
  TKSTRecordRequest q;
  q.Bof = true;
  q.Mode = grmNext;
  q.RecordBuffer = r.data();
  for (t.Records().GetRecord(kSession, q); q.Result == grRecordRead; t.Records().GetRecord(kSession, q)) {
    std::unique_ptr<TKSTTableBlob> blob = t.Blobs().OpenBlob(kSession, r.data(), 1, 1, false);
    back.resize(static_cast<size_t>(blob->Stream().GetSize()));
    blob->Stream().SetPosition(0);
    blob->Stream().ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
    blob.reset();
    t.Blobs().ReleaseFieldCache(r.data(), 1, false);
    checksum += back[back.size() / 2];
  }
  p.read = Seconds(t0);
  benchmark::DoNotOptimize(checksum);
  return p;
}

// zlib at level 1 in blocks of kBlockSize, each behind its compressed length.
std::string Deflate(const std::string& in) {
  std::string out;
  std::vector<Bytef> buf(compressBound(kBlockSize));
  for (size_t at = 0; at < in.size(); at += kBlockSize) {
    const uLong n = static_cast<uLong>(std::min<size_t>(kBlockSize, in.size() - at));
    uLongf len = static_cast<uLongf>(buf.size());
    if (compress2(buf.data(), &len, reinterpret_cast<const Bytef*>(in.data() + at), n, 1) != Z_OK)
      throw std::runtime_error("compress");
    uint8_t head[8];
    platform::EncodeInt32(head, static_cast<int32_t>(len));
    platform::EncodeInt32(head + 4, static_cast<int32_t>(n));
    out.append(reinterpret_cast<const char*>(head), 8);
    out.append(reinterpret_cast<const char*>(buf.data()), len);
  }
  return out;
}

void Inflate(const uint8_t* in, size_t size, std::string& out) {
  out.clear();
  for (size_t at = 0; at + 8 <= size;) {
    const auto len = static_cast<uLong>(platform::DecodeInt32(in + at));
    uLongf n = static_cast<uLongf>(platform::DecodeInt32(in + at + 4));
    const size_t old = out.size();
    out.resize(old + n);
    if (uncompress(reinterpret_cast<Bytef*>(out.data() + old), &n, in + at + 8, len) != Z_OK)
      throw std::runtime_error("uncompress");
    at += 8 + len;
  }
}

Phases SqliteBlobs(const std::vector<std::string>& values, bool zlib, int per_commit) {
  SqliteFile db("CREATE TABLE Pictures(ID INTEGER, Picture BLOB)");
  Phases p;
  auto t0 = Clock::now();
  sqlite3_stmt* insert = db.Prepare("INSERT INTO Pictures VALUES(?, ?)");
  db.Exec("BEGIN");
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string stored = zlib ? Deflate(values[i]) : values[i];
    sqlite3_bind_int(insert, 1, static_cast<int>(i));
    sqlite3_bind_blob(insert, 2, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
    db.Step(insert);
    sqlite3_reset(insert);
    if ((i + 1) % static_cast<size_t>(per_commit) == 0) {
      db.Exec("COMMIT");
      db.Exec("BEGIN");
    }
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT");
  p.write = Seconds(t0);

  t0 = Clock::now();
  std::string back;
  int64_t checksum = 0;
  sqlite3_stmt* select = db.Prepare("SELECT ID, Picture FROM Pictures");
  while (sqlite3_step(select) == SQLITE_ROW) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(select, 1));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(select, 1));
    if (zlib)
      Inflate(data, size, back);
    else
      back.assign(reinterpret_cast<const char*>(data), size);
    checksum += back[back.size() / 2];
  }
  sqlite3_finalize(select);
  p.read = Seconds(t0);
  benchmark::DoNotOptimize(checksum);
  return p;
}

void BM_DiskBlobs(benchmark::State& state) {
  const bool zlib = state.range(0) == 1;
  std::vector<std::string> values;
  for (int i = 0; i < kBigBlobs; ++i) values.push_back(BlobBytes(kBigBlobSize, static_cast<uint32_t>(i)));
  Phases kst_total, sqlite_total;
  for (auto _ : state) {
    const Phases k = EngineBlobs(values, zlib ? 1 : 0, zlib ? 1 : 0, 1);
    const Phases s = SqliteBlobs(values, zlib, 1);
    kst_total.write += k.write;
    kst_total.read += k.read;
    sqlite_total.write += s.write;
    sqlite_total.read += s.read;
  }
  Report(state, kst_total, sqlite_total, "write", "read");
}
BENCHMARK(BM_DiskBlobs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DiskSmallBlobs(benchmark::State& state) {
  std::vector<std::string> values;
  for (int i = 0; i < kSmallBlobs; ++i) values.push_back(BlobBytes(kSmallBlobSize, static_cast<uint32_t>(i)));
  Phases kst_total, sqlite_total;
  for (auto _ : state) {
    const Phases k = EngineBlobs(values, 0, 0, kSmallBlobs);
    const Phases s = SqliteBlobs(values, false, kSmallBlobs);
    kst_total.write += k.write;
    kst_total.read += k.read;
    sqlite_total.write += s.write;
    sqlite_total.read += s.read;
  }
  Report(state, kst_total, sqlite_total, "write", "read");
}
BENCHMARK(BM_DiskSmallBlobs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
