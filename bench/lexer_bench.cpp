// Tokenising a 10 MB SQL script: the lexer's throughput in MB/s
// (bytes_per_second), over a mix of the statements the engine runs.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchSupport.h"
#include "engine/core/SQLLexer.h"

namespace {

const kst::bench::Peer kPeer("none: the lexer's throughput alone (bench_sql_parse compares parsing with SQLite)");

std::string MakeScript(size_t bytes) {
  static const char* const kStatements[] = {
      "SELECT p.ID, p.Name, COUNT(*) AS Cnt FROM Pictures p INNER JOIN Groups g "
      "ON g.ID = p.GroupID WHERE p.Score >= 1.5e-3 AND g.Name <> 'Állatok' "
      "GROUP BY p.ID, p.Name ORDER BY Cnt DESC;\n",
      "INSERT INTO Scores (Player, Points, Played) VALUES ('Kovács ''Kovi'' Béla', 1250, "
      "CURRENT_TIMESTAMP);\n",
      "UPDATE [Score List] SET Points = Points + 10 -- bonus for a perfect round\n"
      "WHERE Player = \"Anna\" AND (Points < 100 OR Rounds > 12);\n",
      "/* clean-up of old rounds */ DELETE FROM Rounds WHERE Played < TODATE('2003-01-01', "
      "'YYYY-MM-DD') AND `Group` IN (1, 2, 3, 4, 5);\n",
      "CREATE TABLE History (ID AUTOINC, Player VARCHAR(40) NOCASE, Points INTEGER, "
      "PRIMARY KEY (ID));\n",
  };
  std::string script;
  script.reserve(bytes + 512);
  for (size_t i = 0; script.size() < bytes; ++i) script += kStatements[i % 5];
  return script;
}

void BM_TokenizeScript(benchmark::State& state) {
  const std::string script = MakeScript(10u << 20);
  for (auto _ : state) {
    kst::TKSTLexer lexer(script);
    benchmark::DoNotOptimize(lexer.CommandCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_TokenizeScript)->Unit(benchmark::kMillisecond);

}  // namespace
