// `TKSTAutoincTable`: what LASTAUTOINC needs of a table: its fields' kinds
// and the last autoincrement value a session generated for a field.
//
// The table component sits above the expression layer; it installs a
// factory at start-up (InstallAutoincTableFactory). Until then a LASTAUTOINC
// node raises 30642 when it is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kst {

class TKSTAutoincTable {
 public:
  virtual ~TKSTAutoincTable() = default;
  // The field kind of `field_name`; fkNone when the table has no such field.
  virtual uint8_t FieldKind(const std::string& field_name) = 0;
  // The last autoincrement value the table's session generated for the
  // field (0 before the first).
  virtual int64_t GetLastAutoincValue(const std::string& field_name) = 0;
};

// Opens `table_name` read-only in the database and session named (the
// in-memory database's table when `in_memory`); raises the table's errors.
using TKSTAutoincTableFactory = std::unique_ptr<TKSTAutoincTable> (*)(const std::string& database_name,
                                                                      const std::string& session_name,
                                                                      const std::string& table_name, bool in_memory);
// nullptr uninstalls.
void InstallAutoincTableFactory(TKSTAutoincTableFactory factory);

}  // namespace kst
