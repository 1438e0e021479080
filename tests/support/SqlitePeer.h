// SQLite 3 as the benchmarks' peer: an in-memory database, filled through
// one prepared INSERT in one transaction, and counted with a SELECT whose
// first column is the count. Every SQLite failure raises with its message.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kst::test {

class SqlitePeer {
 public:
  SqlitePeer() { Check(sqlite3_open(":memory:", &db_)); }
  ~SqlitePeer() { sqlite3_close(db_); }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  void Check(int rc) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

  // `bind`(statement, row) binds the values of row 0 .. rows - 1.
  template <class Bind>
  void Fill(const char* insert_sql, int32_t rows, Bind bind) {
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db_, insert_sql, -1, &insert, nullptr));
    for (int32_t r = 0; r < rows; ++r) {
      bind(insert, r);
      Check(sqlite3_step(insert));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  // The first column of the first row; `step_seconds` (optional) receives
  // the time of the step alone, without the statement's preparation.
  int64_t Count(const std::string& select_sql, double* step_seconds = nullptr) {
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db_, select_sql.c_str(), -1, &select, nullptr));
    const auto t0 = std::chrono::steady_clock::now();
    Check(sqlite3_step(select));
    const int64_t count = sqlite3_column_int64(select, 0);
    if (step_seconds != nullptr)
      *step_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sqlite3_finalize(select);
    return count;
  }

  // Steps `select_sql` through all its rows, handing the statement to `row`
  // at each; answers the number of rows. `step_seconds` (optional) receives
  // the time of the steps, without the statement's preparation.
  template <class Row>
  int64_t StepAll(const std::string& select_sql, Row row, double* step_seconds = nullptr) {
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db_, select_sql.c_str(), -1, &select, nullptr));
    int64_t rows = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      row(select);
      ++rows;
    }
    if (step_seconds != nullptr)
      *step_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sqlite3_finalize(select);
    Check(rc);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kst::test
