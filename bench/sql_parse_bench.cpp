// Parsing SQL statements: 100,000 statements of a mixed set (SELECTs with
// joins, grouping, TOP and subqueries, a set operation, INSERT with
// parameters, CREATE TABLE, UPDATE and DELETE), each read by the
// processor's lexer and parsed into its statement object (parse only,
// nothing runs), against SQLite 3 preparing the same texts written in its
// own dialect (sqlite3_prepare_v2 over a database that holds the tables),
// in the same run. Counters: statements per second for both and "ratio" =
// our time over SQLite's (lower is better).
//
// Subqueries are parsed by the parse-only subquery node of the SQL tests:
// it reads the nested query expression once, as the real node does when it
// is built.
//
// Planning: a SELECT parsed and planned into its operator tree over a
// database file (the real subquery node, which plans its nested queries),
// nothing executed, against SQLite preparing the same text (its prepare
// parses and plans). Nested scalar subqueries in the select list at depth
// 4, 8 and 16; WHERE chains of scalar and IN subqueries at depth 4 and 8
// (SQLite's parser stack refuses such chains much deeper; the engine alone
// at 16); a select list that repeats one column 2,000 times (SQLite's
// column limit) and 5,000 times (the engine alone); and chains of explicit
// joins over 20, 40 and 64 tables (SQLite joins at most 64) and 80 (the
// engine alone), each table joined to the one before it on its key. Planning
// time must grow at most with the square of the chain's length. Counters:
// kst_ms and sqlite_ms per statement and "ratio" = kst / sqlite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/sql/LocalSQLProcessor.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLSelect.h"
#include "engine/sql/SQLSubquery.h"
#include "engine/sql/SQLTables.h"
#include "engine/storage/table/RecordManager.h"
#include "tests/engine/sql/SQLShape.h"
#include "tests/support/SqlitePeer.h"

namespace kst {
namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", :memory: database holding the tables, sqlite3_prepare_v2 of the same texts in its dialect");

using kst::bench::Clock;
using kst::bench::Seconds;
constexpr int32_t kStatements = 100000;


// Each statement in the engine's dialect and in SQLite's.
std::vector<std::pair<std::string, std::string>> MakeStatements() {
  uint32_t seed = 4242;
  auto next = [&seed](uint32_t n) {
    seed = seed * 134775813u + 1;
    return static_cast<uint32_t>((uint64_t{n} * seed) >> 32);
  };
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(kStatements);
  for (int32_t i = 0; i < kStatements; ++i) {
    const std::string k = std::to_string(next(100000));
    std::string same;
    switch (i % 8) {
      case 0:
        same = "SELECT p.ID, p.Name, g.Name AS GroupName FROM Pictures p INNER JOIN Groups g ON g.ID = p.GroupID "
               "LEFT OUTER JOIN Scores s ON s.Player = p.Name WHERE p.Score >= " + k +
               " AND g.Name <> 'x" + k + "' ORDER BY p.Name DESC, 1";
        break;
      case 1:
        same = "SELECT GroupID, COUNT(*) AS Cnt, SUM(Score) AS Total, MAX(Name) FROM Pictures WHERE Score > " + k +
               " GROUP BY GroupID HAVING COUNT(*) > 2 ORDER BY 2 DESC";
        break;
      case 2:
        same = "SELECT Name, Score FROM Pictures WHERE GroupID IN (SELECT ID FROM Groups WHERE Name LIKE 'a" + k +
               "%') AND Score > (SELECT AVG(Score) FROM Pictures WHERE GroupID = " + k + ")";
        break;
      case 3:
        same = "INSERT INTO Scores (Player, Points, Played) VALUES (:Player, :Points, :Played)";
        break;
      case 4:
        same = "CREATE TABLE History" + k +
               " (ID INTEGER, Player VARCHAR(40) NOT NULL, Points INTEGER DEFAULT 0, Played TIMESTAMP, "
               "Picture BLOB, PRIMARY KEY (ID))";
        break;
      case 5:
        same = "SELECT Name FROM Groups WHERE ID < " + k + " UNION SELECT Player FROM Scores WHERE Points > " + k;
        break;
      case 6:
        same = "UPDATE Scores SET Points = Points + " + k + ", Played = :Played WHERE Player = :Player";
        break;
      default:
        same = "DELETE FROM Scores WHERE Points < " + k + " AND Player <> 'Anna'";
        break;
    }
    if (i % 16 == 1) {
      // TOP against LIMIT.
      const std::string rest = " Name, Score FROM Pictures WHERE GroupID = " + k + " ORDER BY Score DESC";
      out.emplace_back("SELECT TOP 10" + rest, "SELECT" + rest + " LIMIT 10");
    } else {
      out.emplace_back(same, same);
    }
  }
  return out;
}

void BM_ParseStatements(benchmark::State& state) {
  static const std::vector<std::pair<std::string, std::string>> statements = MakeStatements();
  test::InstallParseOnlySubqueries();
  test::TestQuery query;
  TKSTLocalSQLProcessor processor(&query);
  for (const char* name : {"Player", "Points", "Played"}) {
    TKSTSQLParam* p = processor.Params().AddParam();
    p->ParamName = name;
    p->Clear(vkString);
    p->SetAsString("x");
  }
  test::SqlitePeer peer;
  peer.Exec(
      "CREATE TABLE Pictures(ID INTEGER, Name VARCHAR(40), GroupID INTEGER, Score DOUBLE);"
      "CREATE TABLE Groups(ID INTEGER, Name VARCHAR(40));"
      "CREATE TABLE Scores(Player VARCHAR(40), Points INTEGER, Played TIMESTAMP);");
  double kst_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& statement : statements) {
      processor.SetSQLText(statement.first);
      processor.StartStatements();
      processor.PrepareNextStatement();
      benchmark::DoNotOptimize(processor.Statement());
    }
    processor.FreeStatements();
    kst_total += Seconds(t0);
    t0 = Clock::now();
    for (const auto& statement : statements) {
      sqlite3_stmt* prepared = nullptr;
      peer.Check(sqlite3_prepare_v2(peer.db(), statement.second.c_str(), static_cast<int>(statement.second.size()),
                                    &prepared, nullptr));
      sqlite3_finalize(prepared);
    }
    sqlite_total += Seconds(t0);
  }
  const double parsed = static_cast<double>(state.iterations()) * kStatements;
  state.counters["kst_statements_per_s"] = parsed / kst_total;
  state.counters["sqlite_statements_per_s"] = parsed / sqlite_total;
  state.counters["ratio"] = kst_total / sqlite_total;
}
BENCHMARK(BM_ParseStatements)->Unit(benchmark::kMillisecond)->Iterations(3);

enum PlanShape : int64_t {
  kSelectItemChain = 0,
  kScalarWhereChain = 1,
  kInWhereChain = 2,
  kRepeatedItems = 3,
  kJoinChain = 4
};

// The tables a join chain of `n` reads, j1 to jn.
std::vector<std::string> JoinChainTables(int64_t shape, int64_t n) {
  std::vector<std::string> ddl;
  if (shape != kJoinChain) return ddl;
  for (int64_t i = 1; i <= n; ++i) ddl.push_back("CREATE TABLE j" + std::to_string(i) + " (id INTEGER, v INTEGER)");
  return ddl;
}

std::string PlanStatement(int64_t shape, int64_t n) {
  std::string q;
  switch (shape) {
    case kSelectItemChain:
      q = "SELECT MAX(b) FROM t";
      for (int64_t i = 0; i < n; ++i) q = "SELECT (" + q + ") + 1 FROM t WHERE a = " + std::to_string(i);
      return "SELECT a, (" + q + ") FROM t";
    case kScalarWhereChain:
      q = "100";
      for (int64_t i = 0; i < n; ++i) q = "SELECT MAX(a) FROM t WHERE a < (" + q + ")";
      return "SELECT a FROM t WHERE a = (" + q + ")";
    case kInWhereChain:
      q = "SELECT b FROM t";
      for (int64_t i = 0; i < n; ++i) q = "SELECT a FROM t WHERE b > " + std::to_string(i) + " AND a IN (" + q + ")";
      return "SELECT a FROM t WHERE a IN (" + q + ")";
    case kJoinChain:
      q = "SELECT j1.id, j" + std::to_string(n) + ".v FROM j1";
      for (int64_t i = 2; i <= n; ++i)
        q += " JOIN j" + std::to_string(i) + " ON j" + std::to_string(i - 1) + ".id = j" + std::to_string(i) + ".id";
      return q;
    default:
      q = "SELECT a";
      for (int64_t i = 1; i < n; ++i) q += ", a";
      return q + " FROM t";
  }
}

// Parses and plans the statement `state.range(0)` shape at depth or count
// `state.range(1)`; with a third argument of 0 the engine runs alone.
void BM_PlanStatement(benchmark::State& state) {
  const std::string sql = PlanStatement(state.range(0), state.range(1));
  const bool with_sqlite = state.range(2) != 0;
  InstallSubqueryStatementFactory(&CreateSubqueryStatement);  // the real node, not the parse-only one
  const std::string path = kst::bench::TempPath(".kst");
  TKSTEngine engine;
  {
    TKSTDatabase db;
    db.SetDatabaseName("Plan");
    db.SetDatabaseFileName(path);
    db.CreateDatabase();
    db.Open();
    TKSTQuery query;
    query.SetDatabaseName("Plan");
    query.SetSQL({"CREATE TABLE t (a INTEGER, b INTEGER)"});
    query.ExecSQL();
    for (int i = 0; i < 20; ++i) {
      query.SetSQL({"INSERT INTO t (a, b) VALUES (" + std::to_string(i) + ", " + std::to_string(i * 7 % 20) + ")"});
      query.ExecSQL();
    }
    test::SqlitePeer peer;
    peer.Exec("CREATE TABLE t (a INTEGER, b INTEGER)");
    for (const std::string& ddl : JoinChainTables(state.range(0), state.range(1))) {
      query.SetSQL({ddl});
      query.ExecSQL();
      peer.Exec(ddl);
    }
    TKSTLocalSQLProcessor processor(&query);
    double kst_total = 0, sqlite_total = 0;
    for (auto _ : state) {
      auto t0 = Clock::now();
      processor.SetSQLText(sql);
      processor.StartStatements();
      processor.PrepareNextStatement();
      auto* select = dynamic_cast<TKSTSQLCursorCommand*>(processor.Statement());
      if (select == nullptr) throw std::runtime_error("not a query: " + sql.substr(0, 60));
      benchmark::DoNotOptimize(select->BuildOperatorTree(&query, false, nullptr, nullptr, false));
      processor.FreeStatements();
      kst_total += Seconds(t0);
      if (!with_sqlite) continue;
      t0 = Clock::now();
      sqlite3_stmt* prepared = nullptr;
      peer.Check(sqlite3_prepare_v2(peer.db(), sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr));
      sqlite3_finalize(prepared);
      sqlite_total += Seconds(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["kst_ms"] = kst_total / n * 1e3;
    if (with_sqlite) {
      state.counters["sqlite_ms"] = sqlite_total / n * 1e3;
      state.counters["ratio"] = kst_total / sqlite_total;
    }
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_PlanStatement)
    ->ArgNames({"shape", "n", "sqlite"})
    ->Args({kSelectItemChain, 4, 1})
    ->Args({kSelectItemChain, 8, 1})
    ->Args({kSelectItemChain, 16, 1})
    ->Args({kScalarWhereChain, 4, 1})
    ->Args({kScalarWhereChain, 8, 1})
    ->Args({kScalarWhereChain, 16, 0})
    ->Args({kInWhereChain, 4, 1})
    ->Args({kInWhereChain, 8, 1})
    ->Args({kInWhereChain, 16, 0})
    ->Args({kRepeatedItems, 2000, 1})
    ->Args({kRepeatedItems, 5000, 0})
    ->Args({kJoinChain, 20, 1})
    ->Args({kJoinChain, 40, 1})
    ->Args({kJoinChain, 64, 1})
    ->Args({kJoinChain, 80, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kst
