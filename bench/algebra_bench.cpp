// The relational operators on their own, against SQLite 3 on the same data
// in the same run (in-memory tables on both sides):
//   Join      100,000 x 100,000 rows, INNER JOIN on a key indexed in SQLite
//   GroupBy   1,000,000 rows into 1,000 groups with SUM and COUNT(*)
//   Distinct  SELECT DISTINCT over 1,000,000 rows (500,000 distinct)
//   OrderBy   1,000,000 rows ordered by one column
//   Union     UNION of two 500,000-row inputs
// Our inputs are MEMORY tables read through the local cursor (the join's
// keys indexed), our results TEMP tables, as a query makes them; SQLite's
// result is counted by an outer COUNT(*), which lets it skip making the
// result that our operators store. Counters: seconds for both and "ratio" =
// ours over SQLite's (lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/sql/algebra/AOGroupBy.h"
#include "engine/sql/algebra/AOJoin.h"
#include "engine/sql/algebra/AOTable.h"
#include "engine/sql/algebra/AOTableExpr.h"
#include "engine/sql/algebra/AOUnion.h"
#include "engine/expr/TableScans.h"
#include "engine/sql/algebra/CursorTable.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "engine/storage/memory/TemporaryDatabaseData.h"
#include "tests/engine/sql/algebra/TestAggregates.h"
#include "tests/support/SqlitePeer.h"

namespace kst {
namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database, default settings, the same rows in tables, results counted by an outer COUNT(*)");

using kst::bench::Clock;
using kst::bench::Seconds;

struct Session : TKSTSessionState {};

// Integer tables in both engines: `columns` values per row from `value`.
struct Tables {
  TKSTTemporaryDatabaseData temp;
  TKSTMemoryDatabaseData memory;
  Session session;
  TKSTCursorTableFactory factory{temp, memory, session};
  test::SqlitePeer sqlite;

  Tables() {
    InstallExpressionLayer();
    InstallTableScans();
    temp.ConnectSession(session);
    memory.ConnectSession(session);
  }

  void Add(const std::string& name, const std::vector<std::string>& columns, int32_t rows,
           const std::function<int64_t(int32_t row, size_t column)>& value, const std::string& indexed = "") {
    TKSTFieldDefs fields;
    TKSTIndexDefs indexes;
    std::string create = "CREATE TABLE " + name + " (";
    std::string insert = "INSERT INTO " + name + " VALUES (";
    for (size_t c = 0; c < columns.size(); ++c) {
      TKSTFieldDef* f = fields.AddFieldDef();
      f->SetName(columns[c]);
      f->SetDataType(fkInteger, 0);
      create += (c ? ", " : "") + columns[c] + " INTEGER";
      insert += c ? ", ?" : "?";
    }
    if (!indexed.empty()) {
      TKSTIndexDef* i = indexes.AddIndexDef();
      i->SetName(name + "_" + indexed);
      i->SetColumns({indexed}, {"ASC"}, {"CASE"});
    }
    auto table = factory.TableOf(memory, name);
    table->Cursor().CreateTable(fields, indexes, {});
    table->Open();
    TKSTVariant v(vkInteger);
    for (int32_t r = 0; r < rows; ++r) {
      table->Append();
      for (size_t c = 0; c < columns.size(); ++c) {
        v.SetAsInteger(static_cast<int32_t>(value(r, c)));
        table->SetField(static_cast<int32_t>(c), v);
      }
      table->Post();
    }
    sqlite.Exec((create + ")").c_str());
    sqlite.Fill((insert + ")").c_str(), rows, [&](sqlite3_stmt* st, int32_t r) {
      for (size_t c = 0; c < columns.size(); ++c)
        sqlite3_bind_int64(st, static_cast<int>(c + 1), value(r, c));
    });
    if (!indexed.empty())
      sqlite.Exec(("CREATE INDEX " + name + "_" + indexed + " ON " + name + " (" + indexed + ")").c_str());
  }
  std::unique_ptr<TKSTAO> Table(const std::string& name, const std::string& alias = "") {
    return std::make_unique<TKSTAOTable>(name, alias, factory.TableOf(memory, name));
  }
};

// Each benchmark builds only its own tables, once.
Tables& JoinData() {
  static Tables* t = [] {
    auto* d = new Tables;
    d->Add("ja", {"id", "k"}, 100000, [](int32_t r, size_t c) { return c ? (int64_t{r} * 7919) % 100000 : r; }, "k");
    d->Add("jb", {"id2", "k"}, 100000, [](int32_t r, size_t c) { return c ? (int64_t{r} * 104729) % 100000 : r; },
           "k");
    return d;
  }();
  return *t;
}
Tables& GroupData() {
  static Tables* t = [] {
    auto* d = new Tables;
    d->Add("g", {"grp", "v"}, 1000000, [](int32_t r, size_t c) { return c ? r % 97 : (int64_t{r} * 7919) % 1000; });
    return d;
  }();
  return *t;
}
Tables& DistinctData() {
  static Tables* t = [] {
    auto* d = new Tables;
    d->Add("d", {"a", "b"}, 1000000,
           [](int32_t r, size_t c) { return c ? (r / 2) % 500 : ((int64_t{r} / 2) * 7919 / 500) % 1000; });
    return d;
  }();
  return *t;
}
Tables& OrderData() {
  static Tables* t = [] {
    auto* d = new Tables;
    d->Add("o", {"x", "y"}, 1000000, [](int32_t r, size_t c) { return c ? r : (int64_t{r} * 104729) % 1000003; });
    return d;
  }();
  return *t;
}
Tables& UnionData() {
  static Tables* t = [] {
    auto* d = new Tables;
    d->Add("u1", {"x"}, 500000, [](int32_t r, size_t) { return (int64_t{r} * 3) % 700000; });
    d->Add("u2", {"x"}, 500000, [](int32_t r, size_t) { return (int64_t{r} * 7) % 700000; });
    return d;
  }();
  return *t;
}

TKSTSelectList Items(const std::vector<std::pair<std::string, std::string>>& refs) {
  TKSTSelectList items;
  for (const auto& [q, f] : refs) items.emplace_back(q, f);
  return items;
}

int64_t Join(Tables& t) {
  TKSTFields l, r;
  l.emplace_back("a", "k");
  r.emplace_back("b", "k");
  TKSTAOJoin join(t.Table("ja", "a"), t.Table("jb", "b"), jtInner, false, &l, &r, nullptr);
  TKSTSelectList items = Items({{"a", "id"}, {"b", "id2"}});
  join.SetSelectList(items, 1, false);
  join.Execute(true, nullptr, nullptr);
  return join.RecordCount();
}

int64_t GroupBy(Tables& t) {
  test::Feed feed;
  TKSTFields groups;
  groups.emplace_back("", "grp");
  TKSTSelectList items = Items({{"", "grp"}});
  items.emplace_back("", "", true, "s");
  items.back().Expression = std::make_unique<TKSTExpression>(std::make_unique<test::Sum>("v"));
  items.emplace_back("", "", true, "n");
  items.back().Expression = std::make_unique<TKSTExpression>(std::make_unique<test::CountStar>(&feed));
  TKSTAOGroupBy group(t.Table("g"), &groups, items, 2);
  group.SetSelectList(items, 2, false);
  group.Execute(true, nullptr, nullptr);
  return group.RecordCount();
}

int64_t Distinct(Tables& t) {
  TKSTAOTableExpr layer(t.Table("d"));
  TKSTSelectList items = Items({{"", "a"}, {"", "b"}});
  layer.SetSelectList(items, 1, true);
  layer.Execute(true, nullptr, nullptr);
  return layer.RecordCount();
}

int64_t OrderBy(Tables& t) {
  TKSTAOTableExpr layer(t.Table("o"));
  TKSTSelectList items = Items({{"", "x"}, {"", "y"}});
  layer.SetSelectList(items, 1, false);
  layer.SetOrderBy("x", "", "");
  layer.Execute(true, nullptr, nullptr);
  layer.First();  // the first row in order
  return layer.RecordCount();
}

int64_t Union(Tables& t) {
  TKSTAOUnion u(t.Table("u1"), t.Table("u2"), skUnion, nullptr, nullptr, false, true, nullptr);
  u.Execute(true, nullptr, nullptr);
  return u.RecordCount();
}

void Run(benchmark::State& state, Tables& t, int64_t (*ours)(Tables&), const char* sql) {
  InstallOperatorTableFactory(&t.factory);
  double kst_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int64_t n = ours(t);
    kst_total += Seconds(t0);
    double sqlite_s = 0;
    const int64_t m = t.sqlite.Count(sql, &sqlite_s);
    sqlite_total += sqlite_s;
    if (n != m) {
      state.SkipWithError("the two engines gave different row counts");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["kst_s"] = kst_total / runs;
  state.counters["sqlite_s"] = sqlite_total / runs;
  state.counters["ratio"] = kst_total / sqlite_total;
}

void BM_Join100kX100k(benchmark::State& s) {
  Run(s, JoinData(), Join, "SELECT COUNT(*) FROM (SELECT a.id, b.id2 FROM ja a JOIN jb b ON a.k = b.k)");
}
void BM_GroupBy1MInto1000(benchmark::State& s) {
  Run(s, GroupData(), GroupBy, "SELECT COUNT(*) FROM (SELECT grp, SUM(v), COUNT(*) FROM g GROUP BY grp)");
}
void BM_Distinct1M(benchmark::State& s) {
  Run(s, DistinctData(), Distinct, "SELECT COUNT(*) FROM (SELECT DISTINCT a, b FROM d)");
}
void BM_OrderBy1M(benchmark::State& s) {
  Run(s, OrderData(), OrderBy, "SELECT COUNT(*) FROM (SELECT x, y FROM o ORDER BY x LIMIT -1 OFFSET 0)");
}
void BM_Union2x500k(benchmark::State& s) {
  Run(s, UnionData(), Union, "SELECT COUNT(*) FROM (SELECT x FROM u1 UNION SELECT x FROM u2)");
}
BENCHMARK(BM_Join100kX100k)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GroupBy1MInto1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Distinct1M)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OrderBy1M)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Union2x500k)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace kst
