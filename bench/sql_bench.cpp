// SQL through the query component on a database file against SQLite 3 on a
// file (synchronous=OFF), the same statements over the same rows in the same
// run. Every step is timed on both sides; counters <step>_kst_ms,
// <step>_sqlite_ms and <step>_ratio = kst / sqlite (goal at most 1.0).
//
// Steps: two tables; 100,000 parameterised INSERTs into one in a
// transaction and 200,000 into the other; an index on both; 1,000 indexed
// point SELECTs; 100 unindexed range SELECTs; a join with GROUP BY and SUM;
// GROUP BY with COUNT and AVG ordered by the count; SELECT DISTINCT; ORDER
// BY with TOP 100 (LIMIT 100); UPDATE and DELETE of 10 % by an indexed and
// by an unindexed condition; INSERT ... SELECT; UNION and UNION ALL; 10,000
// parameterised ExecSQL INSERTs each committed on its own (the game's score
// row). KST_SQL_BENCH_DIVIDE divides every row count (a quick look).
//
// The engine's tables and indexes are made through its cursor (the SQL
// statements CREATE TABLE and CREATE INDEX run elsewhere).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/QueryRows.h"
#include "bench/SqlSettings.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/core/DataTypes.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLTables.h"
#include "engine/storage/table/RecordManager.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

using namespace kst;
using Clock = std::chrono::steady_clock;
using kst::bench::TempPath;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int Divide() {
  const char* d = std::getenv("KST_SQL_BENCH_DIVIDE");
  return d != nullptr && std::atoi(d) > 0 ? std::atoi(d) : 1;
}


class Lite : public test::SqlitePeer {
 public:
  explicit Lite(const std::string& path) : SqlitePeer(path) { Exec("PRAGMA synchronous=OFF"); }
  // Steps the statement through all its rows, reading every column.
  int64_t Rows(const std::string& sql) {
    sqlite3_stmt* st = Prepare(sql);
    const int64_t n = kst::bench::StepSqliteRows(st);
    sqlite3_finalize(st);
    return n;
  }
  void Insert(const std::string& sql, int from, int count, bool each_commits) {
    sqlite3_stmt* st = Prepare(sql);
    if (!each_commits) Exec("BEGIN");
    for (int i = from; i < from + count; ++i) {
      sqlite3_bind_int(st, 1, i);
      sqlite3_bind_int(st, 2, i % 1000);
      const std::string s = "name " + std::to_string(i % 5000);
      sqlite3_bind_text(st, 3, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    if (!each_commits) Exec("COMMIT");
    sqlite3_finalize(st);
  }
};

int64_t KstRows(TKSTQuery& q, const std::string& sql) {
  q.SetSQL({sql});
  return kst::bench::ReadQueryRows(q);
}

void KstInsert(TKSTDatabase& db, TKSTQuery& q, const std::string& table, int from, int count, bool each_commits) {
  q.SetSQL({"INSERT INTO " + table + " (id, k, s) VALUES (:id, :k, :s)"});
  if (!each_commits) db.StartTransaction();
  for (int i = from; i < from + count; ++i) {
    q.ParamByName("id").SetAsInteger(i);
    q.ParamByName("k").SetAsInteger(i % 1000);
    q.ParamByName("s").SetAsString("name " + std::to_string(i % 5000));
    q.ExecSQL();
  }
  if (!each_commits) db.Commit();
}

void KstCreate(TKSTQuery& q, const std::string& table) {
  TKSTFieldDefs fields;
  const std::pair<const char*, uint8_t> columns[] = {{"id", fkInteger}, {"k", fkInteger}, {"s", fkString}};
  for (const auto& [name, kind] : columns) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, kind == fkString ? 20 : 0);
  }
  StatementTable(&q, "", table, false)->Cursor().CreateTable(fields, {}, {});
}

void KstIndex(TKSTQuery& q, const std::string& table, const std::string& column) {
  auto t = StatementTable(&q, "", table, false);
  t->Open();
  TKSTIndexDef def;
  def.SetName("ix_" + table + "_" + column);
  def.SetColumns({column}, {""}, {""});
  t->Cursor().AddIndex(def);
  t->Close();
}

void BM_SqlSteps(benchmark::State& state) {
  const int n1 = 100000 / Divide(), n2 = 200000 / Divide(), scores = 10000 / Divide();
  for (auto _ : state) {
    const std::string kst_path = TempPath(".kst"), lite_path = TempPath(".db");
    {
      TKSTEngine engine;
      TKSTDatabase db;
      db.SetDatabaseName("Bench");
      db.SetDatabaseFileName(kst_path);
      db.CreateDatabase();
      db.Open();
      TKSTQuery q;
      q.SetDatabaseName("Bench");
      Lite lite(lite_path);
      auto step = [&](const std::string& name, const std::function<void()>& ours,
                      const std::function<void()>& theirs) {
        auto t0 = Clock::now();
        ours();
        const double kst = Ms(t0);
        t0 = Clock::now();
        theirs();
        const double sqlite = Ms(t0);
        state.counters[name + "_kst_ms"] = kst;
        state.counters[name + "_sqlite_ms"] = sqlite;
        state.counters[name + "_ratio"] = sqlite > 0 ? kst / sqlite : 0;
      };
      auto both_rows = [&](const std::string& name, const std::string& ours, const std::string& theirs, int times) {
        step(name, [&] { for (int i = 0; i < times; ++i) KstRows(q, ours); },
             [&] { for (int i = 0; i < times; ++i) lite.Rows(theirs); });
      };
      auto both_exec = [&](const std::string& name, const std::string& sql) {
        step(name, [&] { q.SetSQL({sql}); q.ExecSQL(); }, [&] { lite.Exec(sql); });
      };
      step("create", [&] { KstCreate(q, "t1"); KstCreate(q, "t2"); },
           [&] {
             lite.Exec("CREATE TABLE t1 (id INTEGER, k INTEGER, s VARCHAR(20))");
             lite.Exec("CREATE TABLE t2 (id INTEGER, k INTEGER, s VARCHAR(20))");
           });
      const std::string lite_insert1 = "INSERT INTO t1 (id, k, s) VALUES (?, ?, ?)";
      const std::string lite_insert2 = "INSERT INTO t2 (id, k, s) VALUES (?, ?, ?)";
      step("insert_t1", [&] { KstInsert(db, q, "t1", 0, n1, false); }, [&] { lite.Insert(lite_insert1, 0, n1, false); });
      step("insert_t2", [&] { KstInsert(db, q, "t2", 0, n2, false); }, [&] { lite.Insert(lite_insert2, 0, n2, false); });
      step("create_index", [&] { KstIndex(q, "t1", "id"); KstIndex(q, "t2", "k"); },
           [&] {
             lite.Exec("CREATE INDEX ix_t1_id ON t1 (id)");
             lite.Exec("CREATE INDEX ix_t2_k ON t2 (k)");
           });
      step("point_selects",
           [&] { for (int i = 0; i < 1000; ++i) KstRows(q, "SELECT * FROM t1 WHERE id = " + std::to_string(i * 37 % n1)); },
           [&] { for (int i = 0; i < 1000; ++i) lite.Rows("SELECT * FROM t1 WHERE id = " + std::to_string(i * 37 % n1)); });
      step("range_selects",
           [&] {
             for (int i = 0; i < 100; ++i)
               KstRows(q, "SELECT * FROM t2 WHERE id BETWEEN " + std::to_string(i * 100) + " AND " + std::to_string(i * 100 + 50));
           },
           [&] {
             for (int i = 0; i < 100; ++i)
               lite.Rows("SELECT * FROM t2 WHERE id BETWEEN " + std::to_string(i * 100) + " AND " + std::to_string(i * 100 + 50));
           });
      both_rows("join_group_sum", "SELECT t1.k, SUM(t2.id) FROM t1 JOIN t2 ON t1.id = t2.id GROUP BY t1.k",
                "SELECT t1.k, SUM(t2.id) FROM t1 JOIN t2 ON t1.id = t2.id GROUP BY t1.k", 1);
      both_rows("group_count_avg", "SELECT k, COUNT(*) AS c, AVG(id) FROM t2 GROUP BY k ORDER BY c DESC",
                "SELECT k, COUNT(*) AS c, AVG(id) FROM t2 GROUP BY k ORDER BY c DESC", 1);
      both_rows("distinct", "SELECT DISTINCT s FROM t2", "SELECT DISTINCT s FROM t2", 1);
      both_rows("order_top_100", "SELECT TOP 100 * FROM t2 ORDER BY s DESC", "SELECT * FROM t2 ORDER BY s DESC LIMIT 100", 1);
      both_exec("update_indexed", "UPDATE t2 SET s = 'changed' WHERE k < 100");
      both_exec("update_unindexed", "UPDATE t1 SET s = 'changed' WHERE id - 0 < " + std::to_string(n1 / 10));
      both_exec("delete_indexed", "DELETE FROM t2 WHERE k >= 900");
      both_exec("delete_unindexed", "DELETE FROM t1 WHERE id - 0 >= " + std::to_string(n1 - n1 / 10));
      both_exec("insert_select", "INSERT INTO t1 (id, k, s) SELECT id + 1000000, k, s FROM t2 WHERE k < 100");
      both_rows("union", "SELECT k FROM t1 UNION SELECT k FROM t2", "SELECT k FROM t1 UNION SELECT k FROM t2", 1);
      both_rows("union_all", "SELECT k FROM t1 UNION ALL SELECT k FROM t2", "SELECT k FROM t1 UNION ALL SELECT k FROM t2", 1);
      step("score_rows", [&] { KstInsert(db, q, "t1", 2000000, scores, true); },
           [&] { lite.Insert(lite_insert1, 2000000, scores, true); });
    }
    std::filesystem::remove(kst_path);
  }
}

}  // namespace

BENCHMARK(BM_SqlSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return kst::bench::RunWithSettings(argc, argv, [] {
    const std::string kst_path = TempPath(".kst");
    {
      TKSTEngine engine;
      TKSTDatabase db;
      db.SetDatabaseName("Probe");
      db.SetDatabaseFileName(kst_path);
      db.CreateDatabase();
      db.Open();
      Lite lite(TempPath(".db"));
      benchmark::AddCustomContext("peer", kst::bench::SqliteSettings(lite.db()) +
                                              "; the statements of a step prepared once and reset, every "
                                              "SELECT and UPDATE text prepared anew");
      benchmark::AddCustomContext("engine", kst::bench::EngineSettings(db) +
                                                "; statements through the query component, every SELECT opened "
                                                "from its text");
      db.Close();
    }
    std::filesystem::remove(kst_path);
  });
}
