// A cursor without a table engine behind it, the base of the tests' own
// cursors: it lays a record out for the columns it is given, as a table
// would, and answers every table, record and BLOB operation as an empty
// table that changes nothing would. A test cursor overrides what its tests
// look at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/cursor/Cursor.h"

namespace kst::test {

struct TestColumn {
  std::string Name;
  uint8_t Kind;       // FieldKind
  int32_t Size = 0;   // declared size (texts, bytes)
};

class StubCursor : public TKSTCursor {
 public:
  StubCursor(const std::vector<TestColumn>& columns, const std::string& table_name) {
    for (const TestColumn& c : columns) {
      TKSTFieldDef* f = TableFields.AddFieldDef();
      f->SetName(c.Name);
      f->SetDataType(c.Kind, c.Size);
    }
    LayoutFields(TableFields);
    TableName = table_name;
    TableOpened = true;
  }

  // Every field null, no defaults.
  void InitRecord(uint8_t* buffer, bool) override {
    std::fill(buffer, buffer + RecordDataSize, 0);
    for (int32_t i = 0; i < PhysicalFieldDefs.GetCount(); ++i) SetBufferBit(true, i, buffer);
  }

  // --- table structure ---
  void CreateTable(const TKSTFieldDefs&, const TKSTIndexDefs&, const TKSTConstraintDefs&) override {}
  void DeleteTable() override {}
  void EmptyTable() override {}
  void RenameTable(std::string_view) override {}
  void InitFieldDefs() override {}
  void OpenTable(const TKSTFieldDefs&, const TKSTIndexDefs&, const TKSTConstraintDefs&) override {}
  void CloseTable() override {}
  void Lock() override {}
  void Unlock() override {}
  bool LockTable(uint8_t, int32_t, int32_t, bool) override { return true; }
  bool UnlockTable(uint8_t, bool) override { return true; }
  void AddIndex(const TKSTIndexDef&) override {}
  void DeleteIndex(std::string_view) override {}
  void DeleteAllIndexes() override {}
  void CreateTemporaryIndex(const TKSTStringList&, const TKSTStringList&, const TKSTStringList&, bool& created,
                            std::string& index_name) override {
    created = false;
    index_name.clear();
  }
  bool FindTemporaryIndex(const TKSTStringList&, const TKSTStringList&, const TKSTStringList&) override {
    return false;
  }

  // --- records: an empty table ---
  void CopyFieldValue(int32_t, bool, TKSTCursor&, int32_t) override {}
  int64_t GetRecordCount() override { return 0; }
  uint8_t GetRecord(uint8_t) override { return 2; }
  void SetRecNo(int64_t) override {}
  int64_t GetRecNo() override { return -1; }
  void First() override { Bof = true, Eof = false; }
  void Last() override { Bof = false, Eof = true; }
  void InsertRecord() override {}
  void EditRecord() override {}
  void CancelRecord(bool) override {}
  void PostRecord(bool) override {}
  void DeleteRecord() override {}
  void SetSortOrder(const TKSTStringList&, const TKSTStringList&, const TKSTStringList&) override {}
  void SetFilter(std::string_view, bool, bool) override {}
  void ClearFilter() override {}
  bool Locate(std::string_view, const platform::Variant&, bool, bool) override { return false; }
  bool FindKey(uint8_t) override { return false; }
  bool LocateByCompare(std::string_view, uint8_t, const TKSTVariant&) override { return false; }

  // --- BLOBs: none ---
  TKSTStream* OpenBlob(bool, bool, int32_t, uint8_t, bool) override { return nullptr; }
  void CloseBlob(int32_t) override {}
  void CloseBlobs(bool) override {}
  std::string ReadMemoText(uint8_t*, int32_t) override { return {}; }
  void FreeRecordBlobs(uint8_t*) override {}

  // --- the rest ---
  int64_t GetLastAutoincValue(int32_t) override { return 0; }
  void StartImplicitTransaction() override {}
  void CommitImplicitTransaction() override {}
  void RollbackImplicitTransaction() override {}
  bool CheckConstraints(bool) override { return true; }

 protected:
  // The table's columns as given.
  TKSTFieldDefs TableFields;
};

}  // namespace kst::test
