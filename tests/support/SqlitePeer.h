// SQLite 3 as the peer of the benchmarks and the differential tests: one
// connection, to an in-memory database or to a file of its own (removed when
// the peer closes). Fills through one prepared INSERT in one transaction,
// counts with a SELECT whose first column is the count, and steps a query's
// rows. Every SQLite failure raises with its message.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace kst::test {

class SqlitePeer {
 public:
  static constexpr const char* kInMemory = ":memory:";

  SqlitePeer() : SqlitePeer(kInMemory) {}
  // Opens, creating it if need be, the database `path`; a file (not
  // kInMemory) is removed when the peer closes, with any journal or WAL
  // beside it, unless `keep_file`.
  explicit SqlitePeer(std::string path, bool keep_file = false)
      : path_(std::move(path)), remove_file_(!keep_file && !path_.empty() && path_ != kInMemory) {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("sqlite open " + path_ + ": " + message);
    }
  }
  ~SqlitePeer() {
    sqlite3_close(db_);
    if (!remove_file_) return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path_ + suffix).c_str());
  }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  // Raises SQLite's message (and `sql`, where given) unless `rc` is a success.
  void Check(int rc, const std::string& sql = {}) const {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    throw std::runtime_error(sql.empty() ? std::string(sqlite3_errmsg(db_)) : sqlite3_errmsg(db_) + (": " + sql));
  }
  // Runs `sql` (one or more statements); a failure names the text.
  void Exec(const std::string& sql) { Check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql); }

  sqlite3* db() const { return db_; }
  const std::string& path() const { return path_; }

  // A prepared statement; the caller finalizes it.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), sql);
    return statement;
  }
  // One step that must succeed; answers SQLITE_ROW or SQLITE_DONE.
  int Step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    Check(rc);
    return rc;
  }

  // `bind`(statement, row) binds the values of row 0 .. rows - 1.
  template <class Bind>
  void Fill(const char* insert_sql, int32_t rows, Bind bind) {
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare(insert_sql);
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
    sqlite3_stmt* select = Prepare(select_sql);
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
    sqlite3_stmt* select = Prepare(select_sql);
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
  std::string path_;
  bool remove_file_;
  sqlite3* db_ = nullptr;
};

}  // namespace kst::test
