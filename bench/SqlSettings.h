// What each side of an SQL benchmark really runs with, read back from the
// open connection and the open database rather than restated from the set-up
// code, so that a figure is never quoted without the settings it was taken
// under: SQLite's version, journal mode, synchronous level, cache and page
// size; the engine's file, page size, page cache, locking mode and cipher.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "engine/access/Database.h"
#include "engine/local/LocalSession.h"

namespace kst::bench {

// The first column of the first row of `sql` as text ("" when none).
inline std::string SqliteAnswer(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string answer;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    if (text != nullptr) answer = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(st);
  return answer;
}

// "SQLite 3.x.y, journal_mode=off, synchronous=0, cache_size=-2000, ...".
// synchronous reads 0 for OFF, 1 NORMAL, 2 FULL; a negative cache_size is
// in KiB, a positive one in pages.
inline std::string SqliteSettings(sqlite3* db) {
  std::string s = std::string("SQLite ") + sqlite3_libversion() + ", file";
  for (const char* pragma : {"journal_mode", "synchronous", "cache_size", "page_size", "locking_mode", "temp_store",
                             "mmap_size"})
    s += std::string(", ") + pragma + "=" + SqliteAnswer(db, (std::string("PRAGMA ") + pragma).c_str());
  return s;
}

// The engine's side: the open database's file and cache as the storage
// layer set them up.
inline std::string EngineSettings(TKSTDatabase& db) {
  std::string s = "file, page size " + std::to_string(db.PageSize) + ", " + std::to_string(db.PagesPerExtent) +
                  " pages per extent, cipher " + std::to_string(db.CipherID) + (db.MultiUser ? ", multi-user" : ", single-user");
  const TKSTLocalSession* session = db.EngineSession();
  if (session != nullptr && session->DatabaseData != nullptr && session->DatabaseData->PageManager() != nullptr)
    s += ", page cache " + std::to_string(session->DatabaseData->PageManager()->CacheCapacity()) + " pages";
  return s;
}

// Names both sides' settings at the head of the output and in the JSON
// context, then runs the benchmarks: `add_context` reads them back from
// sides opened as the benchmarks open theirs.
template <class AddContext>
int RunWithSettings(int argc, char** argv, AddContext add_context) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  add_context();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kst::bench
