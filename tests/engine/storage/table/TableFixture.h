// A database and a table with no storage behind them: enough for the
// managers, the record bitmap and the database object's bookkeeping.
// Record numbers are the record ids' page numbers.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/storage/table/DatabaseData.h"
#include "engine/storage/table/TableData.h"
#include "tests/support/FakeIndex.h"

namespace kst::test {

class FakeDatabase : public TKSTDatabaseData {
 public:
  ~FakeDatabase() override { FreeAllTables(); }
  TKSTTableData* CreateTableData(TKSTCursorState& cursor) override;
  int32_t GetNextObjectID() override { return ++last_id; }
  int32_t last_id = 0;
};

// Holds at most one record (slot 0) of `size` bytes; the writers succeed
// while `writes_succeed` is set.
class FakeRecords : public TKSTBaseRecordManager {
 public:
  void EmptyTable(TKSTSessionID) override { stored.clear(); }
  bool InsertRecord(TKSTSessionID, const uint8_t* r, TKSTRecordID& id) override {
    if (!writes_succeed) return false;
    stored.assign(r, r + size);
    id = TKSTRecordID{};
    ++RecordCount;
    return true;
  }
  bool UpdateRecord(TKSTSessionID, const uint8_t* r, const TKSTRecordID&) override {
    if (!writes_succeed) return false;
    stored.assign(r, r + size);
    return true;
  }
  bool DeleteRecord(TKSTSessionID, const TKSTRecordID&) override {
    if (stored.empty()) return false;
    stored.clear();
    --RecordCount;
    return true;
  }
  void GetRecord(TKSTSessionID, TKSTRecordRequest& r) override {
    if (stored.empty() || r.Mode != grmCurrent) {
      r.Result = grNotFound;
      return;
    }
    std::copy(stored.begin(), stored.end(), r.RecordBuffer);
    r.Result = grRecordRead;
  }
  int CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) override {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  int64_t EstimateRecNo(TKSTSessionID, const TKSTRecordID&) override { return -1; }

  std::vector<uint8_t> stored;
  size_t size = 8;
  bool writes_succeed = true;
};

class FakeTable : public TKSTTableData {
 public:
  explicit FakeTable(TKSTDatabaseData* database, FakeIndexLog* log = nullptr) : TKSTTableData(database) {
    field_manager_ = std::make_unique<TKSTBaseFieldManager>(this);
    constraint_manager_ = std::make_unique<TKSTBaseConstraintManager>(this);
    index_manager_ = std::make_unique<TKSTBaseIndexManager>(
        this, nullptr, nullptr, log != nullptr ? FakeIndexFactory(*log) : TKSTIndexFactory{});
    record_manager_ = std::make_unique<FakeRecords>();
  }
  void CreateRecordManager() override {}
  void CreateTable(TKSTCursorState&, const TKSTFieldDefs&, const TKSTIndexDefs&, const TKSTConstraintDefs&) override {}
  int64_t GetRecordNoLimit(TKSTSessionID) override { return 0; }
  int64_t RecordIDToNo(const TKSTRecordID& id) override { return id.PageNo; }
  void NoToRecordID(TKSTRecordID& id, int64_t n) override { id = TKSTRecordID{static_cast<int32_t>(n), 0}; }
  std::unique_ptr<TKSTTableBlob> OpenBlob(TKSTCursorState&, bool, uint8_t, int32_t) override { return nullptr; }
  void SetBlobFromStream(TKSTCursorState&, int32_t, TKSTTableBlob&) override {}
  TKSTBlobInfo ReadBlobData(int32_t, const uint8_t*, KSTBlock&) override { return {}; }
  void WriteBlobData(int32_t, const uint8_t*, const TKSTBlobInfo&, uint8_t*) override {}
  bool InsertRecord(TKSTCursorState& cursor) override { return InsertRecordFrame(cursor); }
  bool DeleteRecord(TKSTCursorState&) override { return false; }
  bool UpdateRecord(TKSTCursorState& cursor) override { return UpdateRecordFrame(cursor); }
  void SetPhysicalRecNo(TKSTCursorState&, int64_t) override {}
  int64_t GetPhysicalRecNo(TKSTCursorState&) override { return -1; }
  int64_t GetTableRecordCount(TKSTCursorState*) override { return record_manager_->RecordCount; }
  void AfterSessionRollback(TKSTSessionID session) override {
    rollbacks.push_back(session);
    TKSTTableData::AfterSessionRollback(session);
  }

  FakeRecords& Records() { return static_cast<FakeRecords&>(*record_manager_); }
  std::vector<TKSTSessionID> rollbacks;
};

inline TKSTTableData* FakeDatabase::CreateTableData(TKSTCursorState& cursor) {
  auto* t = new FakeTable(this);
  t->SetTableName(cursor.TableName);
  return t;
}

inline TKSTFieldDef* AddField(TKSTFieldDefs& defs, const std::string& name, uint8_t field_kind, int32_t size = 0) {
  TKSTFieldDef* f = defs.AddFieldDef();
  f->SetName(name);
  f->SetDataType(field_kind, size);
  return f;
}

}  // namespace kst::test
