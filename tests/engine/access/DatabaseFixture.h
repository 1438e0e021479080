// Fixtures of the database component's tests: database files with a table,
// their header bytes, the error texts the component raises, and table
// components on a database.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/table/TableData.h"
#include "platform/db/DatabaseError.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/ScriptedWindows.h"
#include "tests/support/TempDir.h"

namespace kst::test {

inline std::string DatabaseErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::EDatabaseError& e) {
    return e.what();
  }
  return "(none)";
}

// Names `db` and points it at `path` for use by several processes, with the
// engine's error dialogs silenced.
inline void SetUpMultiUser(TKSTDatabase& db, const std::string& name, const std::string& path) {
  db.SetDatabaseName(name);
  db.SetDatabaseFileName(path);
  db.MultiUser = true;
  db.SilentMode = true;
}

// A table component on `database` named `name`.
inline std::unique_ptr<TKSTTable> TableOn(const std::string& database, const std::string& name) {
  auto t = std::make_unique<TKSTTable>();
  t->SetDatabaseName(database);
  t->SetTableName(name);
  return t;
}

// A table component whose active record buffer a test may look into (the
// references and record ids it holds).
class PeekTable : public TKSTTable {
 public:
  using platform::TDataSet::ActiveBuffer;
};

inline std::unique_ptr<PeekTable> PeekTableOn(const std::string& database, const std::string& name) {
  auto t = std::make_unique<PeekTable>();
  t->SetDatabaseName(database);
  t->SetTableName(name);
  return t;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the format version and the commit state in a file's main header.
inline void PatchHeader(const std::string& path, double version, uint8_t commit_state) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t bytes[8];
  uint64_t bits;
  std::memcpy(&bits, &version, 8);
  platform::EncodeFixed64(bytes, bits);
  f.seekp(18);
  f.write(reinterpret_cast<const char*>(bytes), 8);
  f.seekp(42);
  f.put(static_cast<char>(commit_state));
}

inline double HeaderVersion(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const uint64_t bits = platform::DecodeFixed64(reinterpret_cast<const uint8_t*>(bytes.data()) + 18);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// A table with one INTEGER field "ID" in an open component's database.
inline void CreateTable(TKSTDatabase& db, const std::string& name) {
  TKSTCursorState cursor;
  cursor.Session = db.EngineSession();
  cursor.TableName = name;
  TKSTFieldDefs fields;
  TKSTFieldDef* f = fields.AddFieldDef();
  f->SetName("ID");
  f->SetDataType(fkInteger, 0);
  db.EngineSession()->DatabaseData->GetTableData(cursor)->CreateTable(cursor, fields, TKSTIndexDefs{},
                                                                       TKSTConstraintDefs{});
}

// A started engine, a private folder and scripted windows.
class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() : install_(windows_) {}

  // A component on `file` of the test folder, not open.
  std::unique_ptr<TKSTDatabase> Component(const std::string& name, const std::string& file,
                                          const std::string& password = "") {
    auto db = std::make_unique<TKSTDatabase>(nullptr);
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(Path(file));
    db->Password = password;
    return db;
  }
  std::string Path(const std::string& file) const { return dir_.path() + "/" + file; }
  // A new database file with the tables named.
  void MakeFile(const std::string& file, const std::string& password = "",
                const std::vector<std::string>& tables = {"People"}) {
    auto db = Component("Maker" + file, file, password);
    db->CreateDatabase();
    db->Open();
    for (const std::string& t : tables) CreateTable(*db, t);
    db->Close();
  }

  PrivateTempDir dir_;
  TKSTEngine engine_;
  ScriptedWindows windows_;
  ScopedWindows install_;
};

}  // namespace kst::test
