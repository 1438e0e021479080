// B-tree inserts and finds against SQLite 3.
//
// 1,000,000 random INTEGER keys (each with its own RecordID, so that equal
// keys stay distinct entries) are inserted into a table index's B-tree on the
// memory page manager, one session, committed once at the end; then every
// entry is found again in another random order. SQLite does the same work in
// the same run: an in-memory WITHOUT ROWID table whose primary key is
// (key, id), the inserts in one transaction through one prepared statement,
// the finds through one prepared SELECT. The counters give both times and
// "ratio" = our time / SQLite's (below 1: faster than SQLite), also for each
// half. This drives a storage class directly against SQLite's whole SQL path
// (statement stepping, record encoding, its B-tree): a storage-class figure,
// not a table-level one; the table benchmarks are the headline.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/btree/BTreePage.h"
#include "engine/storage/btree/RecordKeyRef.h"
#include "engine/storage/pager/MemoryPageManager.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database, WITHOUT ROWID table, prepared statements (a storage class against the whole SQL path)");

constexpr int kKeys = 1000000;
constexpr kst::TKSTSessionID kSession = 0;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Work {
  std::vector<int32_t> keys;        // key of entry i; entry i has RecordID {i, 0}
  std::vector<int32_t> find_order;  // entries in the order they are found
};

const Work& TheWork() {
  static const Work work = [] {
    Work w;
    std::mt19937 rng(2024);
    w.keys.resize(kKeys);
    for (int32_t& k : w.keys) k = static_cast<int32_t>(rng());
    w.find_order.resize(kKeys);
    std::iota(w.find_order.begin(), w.find_order.end(), 0);
    std::shuffle(w.find_order.begin(), w.find_order.end(), rng);
    return w;
  }();
  return work;
}

// A table of one INTEGER field whose records the index never has to read
// (an INTEGER key is never truncated).
class IntegerTable : public kst::TKSTKeyTable {
 public:
  IntegerTable() {
    kst::TKSTFieldDef* f = fields_.AddFieldDef();
    f->SetName("K");
    f->SetDataType(kst::fkInteger, 0);
    fields_.CalculateOffsets();
  }
  bool HasFieldManager() const override { return true; }
  const kst::TKSTFieldDefs* KeyFieldDefs() const override { return &fields_; }
  bool ReadKeyRecord(kst::TKSTSessionID, const kst::TKSTRecordID&, uint8_t*) override { return false; }

 private:
  kst::TKSTFieldDefs fields_;
};

struct Times {
  double insert = 0, find = 0;
};

Times RunOurs(const Work& w) {
  IntegerTable table;
  kst::TKSTIndexDef index;
  index.SetColumnCount(1);
  index.GetColumn(0).SetColumnFieldName("K");
  index.GetColumn(0).MaxIndexedLength = 20;
  kst::TKSTRecordKeyRef ref;
  ref.Setup(index, &table);
  ref.SetValueSize(6);
  kst::TKSTMemoryPageManager pages;
  int32_t root_no;
  {
    kst::TKSTBTreePage root(&pages, &ref);
    root.New(kSession, 0);
    root.InitRoot();
    root.SetDirty(true);
    root_no = root.PageNo();
  }
  uint8_t record[5] = {}, key[5], value[6];
  kst::TKSTKeyPath path;
  kst::TKSTBTreePage root(&pages, &ref);
  Times t;

  auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kKeys; ++i) {
    platform::EncodeInt32(record + 1, w.keys[static_cast<size_t>(i)]);
    ref.KeyFromRecord(record, key);
    kst::TKSTRecordID{i, 0}.EncodeTo(value);
    path.Clear();
    root.Load(kSession, root_no, 0);
    root.InsertKey(kSession, key, path, value);
  }
  root.Release();
  pages.ApplyChanges(kSession);
  t.insert = Seconds(start);

  start = std::chrono::steady_clock::now();
  int found = 0;
  for (int32_t i : w.find_order) {
    platform::EncodeInt32(record + 1, w.keys[static_cast<size_t>(i)]);
    ref.KeyFromRecord(record, key);
    kst::TKSTRecordID{i, 0}.EncodeTo(value);
    path.Clear();
    root.Load(kSession, root_no, 0);
    found += root.FindKey(kSession, key, path, value);
  }
  root.Release();
  t.find = Seconds(start);
  if (found != kKeys) std::abort();
  return t;
}

Times RunSQLite(const Work& w) {
  kst::test::SqlitePeer db;
  db.Exec("CREATE TABLE t(k INTEGER NOT NULL, id INTEGER NOT NULL, PRIMARY KEY(k, id)) WITHOUT ROWID");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t(k, id) VALUES(?, ?)");
  sqlite3_stmt* find = db.Prepare("SELECT 1 FROM t WHERE k = ? AND id = ?");
  Times t;

  auto start = std::chrono::steady_clock::now();
  db.Exec("BEGIN");
  for (int32_t i = 0; i < kKeys; ++i) {
    sqlite3_bind_int(insert, 1, w.keys[static_cast<size_t>(i)]);
    sqlite3_bind_int(insert, 2, i);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  db.Exec("COMMIT");
  t.insert = Seconds(start);

  start = std::chrono::steady_clock::now();
  int found = 0;
  for (int32_t i : w.find_order) {
    sqlite3_bind_int(find, 1, w.keys[static_cast<size_t>(i)]);
    sqlite3_bind_int(find, 2, i);
    found += sqlite3_step(find) == SQLITE_ROW;
    sqlite3_reset(find);
  }
  t.find = Seconds(start);
  if (found != kKeys) std::abort();
  sqlite3_finalize(insert);
  sqlite3_finalize(find);
  return t;
}

void BM_BTreeInsertFindVsSQLite(benchmark::State& state) {
  const Work& w = TheWork();
  Times ours, theirs;
  for (auto _ : state) {
    // Both in turn each iteration, so drifting machine conditions hit both.
    const Times o = RunOurs(w), s = RunSQLite(w);
    ours.insert += o.insert;
    ours.find += o.find;
    theirs.insert += s.insert;
    theirs.find += s.find;
    state.SetIterationTime(o.insert + o.find);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kKeys);
  state.counters["ours_insert_s"] = ours.insert / static_cast<double>(state.iterations());
  state.counters["ours_find_s"] = ours.find / static_cast<double>(state.iterations());
  state.counters["sqlite_insert_s"] = theirs.insert / static_cast<double>(state.iterations());
  state.counters["sqlite_find_s"] = theirs.find / static_cast<double>(state.iterations());
  state.counters["ratio_insert"] = ours.insert / theirs.insert;
  state.counters["ratio_find"] = ours.find / theirs.find;
  state.counters["ratio"] = (ours.insert + ours.find) / (theirs.insert + theirs.find);
  state.SetLabel("storage class (B-tree on memory pages) vs sqlite SQL path (:memory:, WITHOUT ROWID)");
}
BENCHMARK(BM_BTreeInsertFindVsSQLite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
