// A cursor over records kept in memory, for tests of what sits on the
// abstract cursor (field helpers, expressions) without a table engine.
//
// Construct it with its columns; it lays the record out as a table would
// and points CurrentRecord at its own buffer. Records are added with
// AddRecord (a copy of the current buffer) and visited with Select. Memo
// fields read their text from SetMemo; reads and BLOB releases are counted,
// and a memo read can be told to fail. The table operations that no test
// here needs do nothing.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/cursor/Cursor.h"

namespace kst::test {

struct TestColumn {
  std::string Name;
  uint8_t Kind;       // FieldKind
  int32_t Size = 0;   // declared size (texts, bytes)
};

class TestCursor : public TKSTCursor {
 public:
  explicit TestCursor(const std::vector<TestColumn>& columns) {
    TKSTFieldDefs defs;
    for (const TestColumn& c : columns) {
      TKSTFieldDef* f = defs.AddFieldDef();
      f->SetName(c.Name);
      f->SetDataType(c.Kind, c.Size);
    }
    LayoutFields(defs);
    TableName = std::string(1, 'T');  // (a literal assignment trips a false -Wrestrict of g++ 12 at -O3)
    TableOpened = true;
    record_.assign(static_cast<size_t>(RecordBufferSize), 0);
    CurrentRecord = record_.data();
    InitRecord(CurrentRecord, false);
  }

  // The current buffer's fields (by physical number) from values.
  void Set(int32_t field_no, const TKSTVariant& value) { SetFieldValue(value, field_no, nullptr, true); }
  void SetNull(int32_t field_no) { SetBufferBit(true, field_no, CurrentRecord); }

  // Stores a copy of the current buffer as the next record.
  void AddRecord() { records_.emplace_back(CurrentRecord, CurrentRecord + RecordBufferSize); }
  int32_t RecordCount() const { return static_cast<int32_t>(records_.size()); }
  uint8_t* RecordBuffer(int32_t i) { return records_[static_cast<size_t>(i)].data(); }
  // Makes record i the current buffer.
  void Select(int32_t i) { CurrentRecord = RecordBuffer(i); }

  void SetMemo(const uint8_t* buffer, int32_t field_no, std::string text) {
    memos_[{buffer, field_no}] = std::move(text);
  }

  // --- what the evaluator uses ---
  std::string ReadMemoText(uint8_t* buffer, int32_t field_no) override {
    ++memo_reads;
    if (fail_memo_read) throw std::runtime_error("memo read failed");
    auto it = memos_.find({buffer, field_no});
    return it == memos_.end() ? std::string() : it->second;
  }
  void FreeRecordBlobs(uint8_t*) override { ++blob_releases; }
  void InitRecord(uint8_t* buffer, bool) override {
    std::fill(buffer, buffer + RecordDataSize, 0);
    for (int32_t i = 0; i < PhysicalFieldDefs.GetCount(); ++i) SetBufferBit(true, i, buffer);
  }

  // --- the rest of the interface, unused here ---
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
  void CopyFieldValue(int32_t, bool, TKSTCursor&, int32_t) override {}
  int64_t GetRecordCount() override { return RecordCount(); }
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
  TKSTStream* OpenBlob(bool, bool, int32_t, uint8_t, bool) override { return nullptr; }
  void CloseBlob(int32_t) override {}
  void CloseBlobs(bool) override {}
  int64_t GetLastAutoincValue(int32_t) override { return 0; }
  void StartImplicitTransaction() override {}
  void CommitImplicitTransaction() override {}
  void RollbackImplicitTransaction() override {}
  bool CheckConstraints(bool) override { return true; }

  int memo_reads = 0;
  int blob_releases = 0;
  bool fail_memo_read = false;

 private:
  std::vector<uint8_t> record_;
  std::vector<std::vector<uint8_t>> records_;
  std::map<std::pair<const uint8_t*, int32_t>, std::string> memos_;
};

}  // namespace kst::test
