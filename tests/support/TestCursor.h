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
#include "tests/support/StubCursor.h"

namespace kst::test {

class TestCursor : public StubCursor {
 public:
  explicit TestCursor(const std::vector<TestColumn>& columns) : StubCursor(columns, "T") {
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
  int64_t GetRecordCount() override { return RecordCount(); }

  int memo_reads = 0;
  int blob_releases = 0;
  bool fail_memo_read = false;

 private:
  std::vector<uint8_t> record_;
  std::vector<std::vector<uint8_t>> records_;
  std::map<std::pair<const uint8_t*, int32_t>, std::string> memos_;
};

}  // namespace kst::test
