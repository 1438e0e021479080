// `TGameDatabase` and `TGameTable`: what the game's windows use of their one
// database: the database component (open with a password, close, the table
// names, repair) and table components by name and index.
//
// The windows hold these instead of the engine's components themselves so
// that each window can be driven by a test on a database of its choosing;
// EngineGameDatabase.h gives the engine's components behind them, which is
// what the program runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Params.h"

namespace game {

class TGameTable {
 public:
  virtual ~TGameTable() = default;
  // The table component as a dataset: open, close, record count, record
  // number, fields, BLOB streams.
  virtual platform::TDataSet& DataSet() = 0;
  virtual const std::string& TableName() const = 0;
  // The table must be closed.
  virtual void SetTableName(const std::string& name) = 0;
  // Reorders an open table.
  virtual void SetIndexName(const std::string& name) = 0;
  // A read-only table refuses edits, inserts and deletes. The table must be
  // closed.
  virtual void SetReadOnly(bool read_only) = 0;
};

// A query component on the database: SQL text with parameters, run
// without a result (the game sends one INSERT of a score row).
class TGameQuery {
 public:
  virtual ~TGameQuery() = default;
  // Sets the text; the parameters are taken from it.
  virtual void SetSQL(std::vector<std::string> lines) = 0;
  virtual platform::TParam& ParamByName(std::string_view name) = 0;
  virtual void ExecSQL() = 0;
};

class TGameDatabase {
 public:
  virtual ~TGameDatabase() = default;
  // Closes the database first (and every table on it), then opens the file
  // with the password; the engine's repair and password prompts may come.
  virtual void Open(const std::string& file_name, const std::string& password) = 0;
  virtual void Close() = 0;
  virtual bool Connected() const = 0;
  // Never raises: a closed database has no tables.
  virtual void GetTableNames(std::vector<std::string>& names) = 0;
  // A new table component on the database, closed, without a table name.
  virtual std::unique_ptr<TGameTable> NewTable() = 0;
  // A new query component on the database, without text.
  virtual std::unique_ptr<TGameQuery> NewQuery() = 0;
  // Table maintenance of the service panel, on the closed table `name`:
  // a copy under a new name in the same database, deletion, renaming.
  // Engine errors (a name taken, a table open elsewhere) raise.
  virtual void CopyTable(const std::string& name, const std::string& new_name) = 0;
  virtual void DeleteTable(const std::string& name) = 0;
  virtual void RenameTable(const std::string& name, const std::string& new_name) = 0;
  // Closes the database, repairs its file (the log goes to `log`) and opens
  // it again with the password it was opened with.
  virtual void RepairDatabase(std::string& log) = 0;
};

}  // namespace game
