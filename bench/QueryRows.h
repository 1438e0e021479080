// Reading a statement's whole answer the same way on both sides of an SQL
// benchmark: every row, every column, so that neither side is timed on work
// the other skips.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>

#include "engine/sql/Query.h"
#include "engine/storage/table/RecordManager.h"

namespace kst::bench {

// Opens the query, reads every visible field of every row, closes it; returns
// the number of rows.
inline int64_t ReadQueryRows(TKSTQuery& q) {
  q.Open();
  TKSTCursor& c = *q.Cursor();
  int64_t n = 0;
  TKSTVariant v;
  c.First();
  while (c.GetRecord(grmNext) == grRecordRead) {
    for (int32_t i = 0; i < c.VisibleFieldDefs.GetCount(); ++i) c.GetFieldValue(v, i, false);
    ++n;
  }
  q.Close();
  return n;
}

// Steps a prepared SQLite statement through its rows reading every column;
// returns the number of rows. The caller resets or finalizes it.
inline int64_t StepSqliteRows(sqlite3_stmt* st) {
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
    ++n;
  }
  return n;
}

}  // namespace kst::bench
