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
#include <vector>

#include "platform/db/DataSet.h"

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
};

}  // namespace game
