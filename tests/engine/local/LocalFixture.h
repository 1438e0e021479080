// Fixtures of the local cursor's tests: a database of each engine (MEMORY,
// TEMP, a new database file), sessions connected to it, and cursors that
// keep their own record buffer with helpers to read and write fields by name.
//
// A second database object on the same file (SecondProcess) opens it with
// its own file handle, so its byte-range locks meet the first object's as
// another process's would.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/Expression.h"
#include "engine/expr/TableScans.h"
#include "engine/local/LocalCursor.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "engine/storage/memory/TemporaryDatabaseData.h"
#include "engine/storage/table/ConstraintManager.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"

namespace kst::test {

enum class Engine { Memory, Temp, Disk };

inline const char* EngineName(Engine e) {
  switch (e) {
    case Engine::Memory: return "Memory";
    case Engine::Temp: return "Temp";
    default: return "Disk";
  }
}

// The layers the cursor stands on, installed once as the engine's start does.
inline void InstallLayers() {
  static const bool installed = [] {
    InstallExpressionLayer();
    InstallTableScans();
    return true;
  }();
  (void)installed;
}

struct TestSession : TKSTSessionState {
  explicit TestSession(bool multi_user) { MultiUser = multi_user; }
};

// One database of an engine.
class TestDatabase {
 public:
  explicit TestDatabase(Engine engine) : engine_(engine) {
    InstallLayers();
    switch (engine) {
      case Engine::Memory: db_ = std::make_unique<TKSTMemoryDatabaseData>(); break;
      case Engine::Temp: db_ = std::make_unique<TKSTTemporaryDatabaseData>(); break;
      case Engine::Disk: {
        TKSTDiskDatabaseData maker;
        maker.DatabaseName = path_.str();
        maker.CreateDatabase();
        db_ = NewDiskObject();
        break;
      }
    }
  }
  // Another database object on the same file.
  std::unique_ptr<TKSTDiskDatabaseData> NewDiskObject() const {
    auto db = std::make_unique<TKSTDiskDatabaseData>();
    db->DatabaseName = path_.str();
    return db;
  }

  TKSTDatabaseData& db() { return *db_; }
  Engine engine() const { return engine_; }
  const std::string& path() const { return path_.str(); }

 private:
  Engine engine_;
  TempDatabasePath path_;
  std::unique_ptr<TKSTDatabaseData> db_;
};

// A cursor with its own record buffer.
class Cur : public TKSTLocalCursor {
 public:
  // Opens the table and points CurrentRecord at a buffer of its own.
  void Open() {
    OpenTable({}, {}, {});
    InitFieldDefs();
    record.assign(static_cast<size_t>(RecordBufferSize), 0);
    CurrentRecord = record.data();
  }

  int32_t No(const std::string& name) const {
    const int32_t n = PhysicalFieldDefs.IndexOfName(name);
    EXPECT_GE(n, 0) << name;
    return n;
  }
  void SetInt(const std::string& name, int32_t v) {
    TKSTVariant value(vkInteger);
    value.SetAsInteger(v);
    SetFieldValue(value, No(name), nullptr, true);
  }
  void SetStr(const std::string& name, const std::string& v) {
    TKSTVariant value(vkString);
    value.SetAsString(v);
    SetFieldValue(value, No(name), nullptr, true);
  }
  void SetNull(const std::string& name) { SetBufferBit(true, No(name), CurrentRecord); }
  bool IsNull(const std::string& name) const { return GetBufferBit(No(name), CurrentRecord); }
  int32_t Int(const std::string& name) const {
    TKSTVariant value;
    GetFieldValue(value, No(name), true);
    return value.IsNull() ? -999 : value.GetAsInteger();
  }
  std::string Str(const std::string& name) const {
    TKSTVariant value;
    GetFieldValue(value, No(name), true);
    return value.GetAsString();
  }

  // A new record: InitRecord, the fields, the post; the result code.
  int32_t Insert(int32_t id, const std::string& name) {
    InitRecord(CurrentRecord, true);
    if (id != 0) SetInt("ID", id);
    SetStr("NAME", name);
    PostRecord(true);
    return ResultCode;
  }
  // Edit, as the dataset layer does: keeps the record as read.
  int32_t Edit() {
    EditRecord();
    if (ResultCode == rcOK) {
      original = record;
      OriginalRecord = original.data();
    }
    return ResultCode;
  }
  int32_t Post() {
    PostRecord(false);
    if (ResultCode == rcOK) OriginalRecord = nullptr;
    return ResultCode;
  }
  int32_t Delete() {
    DeleteRecord();
    return ResultCode;
  }
  // Stands on record n (1-based) of the cursor's order and reads it.
  bool Goto(int64_t n) {
    SetRecNo(n);
    return GetRecord(grmCurrent) == grRecordRead;
  }
  // Every ID of the cursor's view, from the first.
  std::vector<int32_t> IDs() {
    std::vector<int32_t> ids;
    First();
    while (GetRecord(grmNext) == grRecordRead) {
      ids.push_back(Int("ID"));
      FreeRecordBlobs(CurrentRecord);
    }
    return ids;
  }
  // The same, backwards from the last.
  std::vector<int32_t> IDsBackwards() {
    std::vector<int32_t> ids;
    Last();
    while (GetRecord(grmPrior) == grRecordRead) {
      ids.push_back(Int("ID"));
      FreeRecordBlobs(CurrentRecord);
    }
    return ids;
  }
  // Stands on the record with that ID (a locate); false when there is none.
  bool Find(int32_t id) {
    if (!Locate("ID", platform::Variant::FromInteger(id), false, false)) return false;
    return GetRecord(grmCurrent) == grRecordRead;
  }

  std::vector<uint8_t> record;
  std::vector<uint8_t> original;
};

// A session connected to a database object, making cursors on it.
class Conn {
 public:
  Conn(TKSTDatabaseData& db, bool multi_user = false) : db_(db), session_(multi_user) {
    db_.ConnectSession(session_);
  }
  ~Conn() {
    cursors_.clear();
    db_.DisconnectSession(session_);
  }

  // A cursor on the table, not opened (the connection keeps it).
  Cur& NewCursor(const std::string& table) {
    cursors_.push_back(std::make_unique<Cur>());
    Cur& c = *cursors_.back();
    c.Session = &session_;
    c.DatabaseData = &db_;
    c.TableName = table;
    c.InMemory = db_.DatabaseName == "MEMORY";
    c.TemporaryTable = dynamic_cast<TKSTTemporaryDatabaseData*>(&db_) != nullptr;
    return c;
  }
  // A cursor on the table, open.
  Cur& Open(const std::string& table) {
    Cur& c = NewCursor(table);
    c.Open();
    return c;
  }
  // Closes every cursor of the connection (the session stays connected).
  void CloseAll() {
    for (auto& c : cursors_) c->CloseTable();
  }
  void Forget(Cur& c) {
    std::erase_if(cursors_, [&](const std::unique_ptr<Cur>& p) { return p.get() == &c; });
  }

  TKSTSessionState& session() { return session_; }
  TKSTDatabaseData& db() { return db_; }
  void StartTransaction() { session_.InTransaction = true; }
  void Commit() {
    db_.Commit(session_.SessionID, false);
    session_.InTransaction = false;
  }
  void Rollback() {
    db_.Rollback(session_.SessionID);
    session_.InTransaction = false;
  }

 private:
  TKSTDatabaseData& db_;
  TestSession session_;
  std::vector<std::unique_ptr<Cur>> cursors_;
};

// The table most tests use: ID INTEGER (AUTOINC when asked), NAME
// STRING(20), PIC BLOB; unique index ByID (with its constraint), index
// ByName.
inline void DefinePeople(TKSTFieldDefs& fields, TKSTIndexDefs& indexes, TKSTConstraintDefs& constraints,
                         bool autoinc = false) {
  auto add = [&](const char* name, uint8_t kind, int32_t size = 0) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, size);
    return f;
  };
  add("ID", autoinc ? fkAutoIncInteger : fkInteger);
  add("NAME", fkString, 20);
  add("PIC", fkBlob);
  TKSTIndexDef* by_id = indexes.AddIndexDef();
  by_id->SetName("ByID");
  by_id->SetColumns({"ID"}, {""}, {""});
  by_id->IsUnique = 1;
  CreateIndexConstraint(*by_id, constraints);
  TKSTIndexDef* by_name = indexes.AddIndexDef();
  by_name->SetName("ByName");
  by_name->SetColumns({"NAME"}, {""}, {""});
}

inline void CreatePeople(Conn& conn, const std::string& table = "PEOPLE", bool autoinc = false) {
  TKSTFieldDefs fields;
  TKSTIndexDefs indexes;
  TKSTConstraintDefs constraints;
  DefinePeople(fields, indexes, constraints, autoinc);
  Cur& c = conn.NewCursor(table);
  c.CreateTable(fields, indexes, constraints);
  conn.Forget(c);
}

}  // namespace kst::test
