// One multi-user read frame of a table, as every record read does it: take
// the read lock (type 1) in the table's lock file, reread the table's
// most-updated counters, give the lock back; in a database of 500
// connection slots, with another process's session holding an open lock.
//
// ReadFrame/PerSlot tests the other sessions' write bytes one slot at a
// time with trial locks (a lock and an unlock per slot, about 1000 system
// calls); ReadFrame/RangeQuery asks the two ranges beside the session's own
// byte with one query each (the lock manager's way). Both report
// "us_per_frame".
//
// SQLite answers an autocommit "SELECT count(*)" on a 100-row table in a
// file in the same run; "ratio" is our frame time over SQLite's statement
// time (lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/storage/disk/DatabaseTableLockManager.h"
#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/disk/TableFiles.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, default settings, an autocommit SELECT count(*) (its own file lock per statement)");

using Clock = std::chrono::steady_clock;
constexpr int32_t kSlots = 500;
constexpr kst::TKSTSessionID kSession = 250;
constexpr int32_t kTableID = 1;

// A database of 500 slots with one table whose files are committed; a
// second handle (another process) holds an open lock on the table.
struct LockDatabase {
  std::string path;
  kst::TKSTDiskPageManager pages;
  kst::TKSTDiskPageManager other;
  kst::TKSTTableFiles files{pages};
  kst::TKSTTableLocksFile other_locks{other};
  kst::TKSTDatabaseTableLockManager locks{pages, kSlots};

  LockDatabase() {
    platform::MakeTemporaryFile(&path);
    {
      kst::TKSTDiskPageManager maker;
      maker.CreateDatabaseFile(path, {}, 8, 4096);
      kst::CreateDatabaseSystemFiles(maker, kSlots);
      maker.CloseDatabaseFile();
    }
    Open(pages);
    Open(other);
    const auto starts = files.CreateTableFiles(kSlots);
    pages.ApplyChanges(kst::kDatabaseSessionID);
    files.OpenTableFiles(starts);
    kst::MostUpdatedFile counters;
    counters.AutoIncCounters = {1, 0, 0};
    counters.ChangeCounter = 5;
    counters.RecordCount = 100;
    files.SaveMostUpdated(kSession, counters);
    pages.ApplyChanges(kSession);
    other_locks.OpenLocksFile(starts.lock_file);
    other_locks.LockTypeByte(17, kst::kLockOpen);
  }
  ~LockDatabase() { ::unlink(path.c_str()); }

  void Open(kst::TKSTDiskPageManager& pm) {
    bool multi_user = true, needs_repair = false, read_only = false;
    pm.OpenDatabaseFile(path, {}, multi_user, false, needs_repair, read_only);
  }

  void Reload() {
    auto& cache = pages.CacheBookkeeping();
    cache.AddReadLock(kSession, kTableID);
    benchmark::DoNotOptimize(files.LoadMostUpdated(kSession, kTableID, cache));
    cache.RemoveReadLock(kSession, kTableID);
  }
};

LockDatabase& Database() {
  static LockDatabase db;
  return db;
}

// The read lock as the lock manager took it before the range query: every
// other session's write byte tried one at a time.
void PerSlotFrame(LockDatabase& db) {
  kst::TKSTTableLocksFile& file = db.files.Locks();
  kst::TKSTInternalDBDirectAccessFile& direct = file.File();
  const kst::LockFileLayout layout{file.Slots()};
  if (!file.LockFile()) throw std::runtime_error("lock file busy");
  bool free = true;
  for (int32_t i = 0; i < file.Slots() && free; ++i) {
    if (i == kSession) continue;
    const auto at = direct.Seek(static_cast<int32_t>(layout.LockTypeByte(kst::kLockWrite, i)));
    free = !db.pages.IsPageByteLocked(at.page_no, at.offset);
  }
  file.LockTypeByte(kSession, kst::kLockRead);
  file.UnlockFile();
  db.Reload();
  file.LockFile();
  file.UnlockTypeByte(kSession, kst::kLockRead);
  file.UnlockFile();
}

void RangeQueryFrame(LockDatabase& db) {
  kst::TKSTTableLocksFile& file = db.files.Locks();
  if (!db.locks.LockTable(kSession, kst::kLockRead, false, false, 40, 2250, file))
    throw std::runtime_error("table locked");
  db.Reload();
  db.locks.UnlockTable(kSession, kst::kLockRead, false, false, file);
}

// A 100-row table in a file, and the prepared count.
struct SqliteTable : kst::test::SqlitePeer {
  sqlite3_stmt* count = nullptr;
  SqliteTable() : SqlitePeer(kst::bench::TempPath()) {
    Exec("CREATE TABLE Scores(ID INTEGER, Name VARCHAR(50), Points INTEGER);BEGIN");
    for (int i = 0; i < 100; ++i)
      Exec("INSERT INTO Scores VALUES(" + std::to_string(i) + ", 'Player', " + std::to_string(i * 10) + ")");
    Exec("COMMIT");
    count = Prepare("SELECT count(*) FROM Scores");
  }
  ~SqliteTable() { sqlite3_finalize(count); }
  int64_t Count() {
    Step(count);
    const int64_t n = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    return n;
  }
};

template <void (*Frame)(LockDatabase&)>
void BM_ReadFrame(benchmark::State& state) {
  LockDatabase& db = Database();
  SqliteTable sqlite;
  constexpr int kRounds = 50;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) Frame(db);
    const auto t1 = Clock::now();
    for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(sqlite.Count());
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double frames = static_cast<double>(state.iterations()) * kRounds;
  state.counters["us_per_frame"] = std::chrono::duration<double, std::micro>(ours).count() / frames;
  state.counters["us_per_sqlite_count"] = std::chrono::duration<double, std::micro>(theirs).count() / frames;
  state.counters["ratio"] = theirs.count() > 0 ? double(ours.count()) / double(theirs.count()) : 0.0;
}
BENCHMARK_TEMPLATE(BM_ReadFrame, PerSlotFrame)->Name("ReadFrame/PerSlot");
BENCHMARK_TEMPLATE(BM_ReadFrame, RangeQueryFrame)->Name("ReadFrame/RangeQuery");

}  // namespace
