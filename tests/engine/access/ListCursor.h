// A cursor over a list of records in memory, for tests of the dataset
// component without a table engine: navigation in list order over the
// records that pass the dataset's filter callback, record numbers, edits and
// posts that apply to the list, BLOBs kept per record and field, and result
// codes that a test scripts for the next edit, post, cancel or delete.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/streams/MemoryStream.h"
#include "tests/support/StubCursor.h"

namespace kst::test {

using ListColumn = TestColumn;

class ListCursor : public StubCursor {
 public:
  explicit ListCursor(const std::vector<ListColumn>& columns) : StubCursor(columns, "List") {}

  // Appends a record whose fields come from `set` (called with a record
  // image that starts all null).
  template <class Fill>
  void Add(Fill set) {
    std::vector<uint8_t> data(static_cast<size_t>(RecordBufferSize), 0);
    InitRecord(data.data(), false);
    uint8_t* saved = CurrentRecord;
    CurrentRecord = data.data();
    set(*this);
    CurrentRecord = saved;
    rows_.push_back({TKSTRecordID{1, next_slot_++}, std::vector<uint8_t>(data.begin(), data.begin() + RecordDataSize), false});
  }
  void SetInt(int32_t field_no, int32_t v) {
    TKSTVariant value;
    value.SetAsInteger(v);
    SetFieldValue(value, field_no, nullptr, true);
  }
  int32_t IntOf(size_t row, int32_t field_no) const {
    int32_t v;
    std::memcpy(&v, rows_[row].data.data() + PhysicalFieldDefs.GetFieldDef(field_no)->MemoryOffset, 4);
    return v;
  }
  size_t LiveCount() const {
    return static_cast<size_t>(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return !r.deleted; }));
  }
  // Deletes record `row` behind the dataset's back (another session).
  void DeleteBehind(size_t row) { rows_[row].deleted = true; }
  std::string& Blob(size_t row, int32_t field_no) { return blobs_[{rows_[row].id, field_no}]; }

  // Result codes of the next operation of each kind (then 0 again).
  int32_t next_edit = 0, next_post = 0, next_cancel = 0, next_delete = 0;
  std::string next_message;
  int edits = 0, posts = 0, cancels = 0, deletes = 0, init_field_defs = 0;

  // --- table structure ---
  void InitFieldDefs() override {
    ++init_field_defs;
    LayoutFields(TableFields);
  }

  // --- records ---
  void CopyFieldValue(int32_t field_no, bool physical, TKSTCursor& target, int32_t target_field_no) override {
    TKSTVariant v;
    GetFieldValue(v, field_no, physical);
    target.SetFieldValue(v, target_field_no, nullptr, false);
  }
  int64_t GetRecordCount() override { return static_cast<int64_t>(Visible().size()); }
  uint8_t GetRecord(uint8_t mode) override {
    const std::vector<size_t> view = Visible();
    if (view.empty()) return mode == 2 ? 1 : 2;
    long at = -1;  // place in view of the current record
    for (size_t i = 0; i < view.size(); ++i)
      if (rows_[view[i]].id == CurrentRecordID) at = static_cast<long>(i);
    long target;
    if (mode == 0) {
      if (Bof) return 1;
      if (Eof) return 2;
      if (at < 0) return 3;
      target = at;
    } else if (mode == 1) {
      if (Eof) return 2;
      target = Bof ? 0 : (at < 0 ? NextAfterDeleted(view) : at + 1);
      if (target >= static_cast<long>(view.size())) {
        Bof = false, Eof = true;
        return 2;
      }
    } else {
      if (Bof) return 1;
      target = Eof ? static_cast<long>(view.size()) - 1 : (at < 0 ? NextAfterDeleted(view) - 1 : at - 1);
      if (target < 0) {
        Bof = true, Eof = false;
        return 1;
      }
    }
    const Row& row = rows_[view[static_cast<size_t>(target)]];
    std::memcpy(CurrentRecord, row.data.data(), row.data.size());
    CurrentRecordID = row.id;
    Bof = false, Eof = false;
    return 0;
  }
  void SetRecNo(int64_t rec_no) override {
    const std::vector<size_t> view = Visible();
    if (view.empty()) return;
    const auto i = static_cast<size_t>(std::clamp<int64_t>(rec_no, 1, static_cast<int64_t>(view.size())) - 1);
    CurrentRecordID = rows_[view[i]].id;
    Bof = false, Eof = false;
  }
  int64_t GetRecNo() override {
    if (Bof || Eof) return -1;
    const std::vector<size_t> view = Visible();
    for (size_t i = 0; i < view.size(); ++i)
      if (rows_[view[i]].id == CurrentRecordID) return static_cast<int64_t>(i) + 1;
    return -1;
  }
  void EditRecord() override {
    ++edits;
    ResultCode = std::exchange(next_edit, 0);
  }
  void CancelRecord(bool) override {
    ++cancels;
    ResultCode = std::exchange(next_cancel, 0);
  }
  void PostRecord(bool is_insert) override {
    ++posts;
    ResultCode = std::exchange(next_post, 0);
    ResultMessage = ResultCode == rcConstraintViolated ? std::exchange(next_message, "") : "";
    if (ResultCode != 0) return;
    std::vector<uint8_t> data(CurrentRecord, CurrentRecord + RecordDataSize);
    if (is_insert) {
      rows_.push_back({TKSTRecordID{1, next_slot_++}, std::move(data), false});
      CurrentRecordID = rows_.back().id;
    } else {
      Find(CurrentRecordID)->data = std::move(data);
    }
    Bof = false, Eof = false;
  }
  void DeleteRecord() override {
    ++deletes;
    ResultCode = std::exchange(next_delete, 0);
    if (ResultCode == 0) Find(CurrentRecordID)->deleted = true;
  }
  void SetFilter(std::string_view text, bool, bool) override { filter_text = std::string(text); }
  void ClearFilter() override { filter_text.clear(); }

  // --- BLOBs: a memory stream per open field, stored back when modified ---
  TKSTStream* OpenBlob(bool, bool, int32_t field_no, uint8_t mode, bool) override {
    Row* row = Find(CurrentRecordID);
    if (row == nullptr || row->deleted) return nullptr;
    auto stream = std::make_unique<TKSTMemoryStream>();
    const std::string& content = blobs_[{row->id, field_no}];
    if (mode != 0 && !content.empty()) {
      stream->WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
      stream->SetPosition(0);
    }
    stream->SetModified(false);
    open_.push_back({row->id, field_no, std::move(stream)});
    return open_.back().stream.get();
  }
  void CloseBlob(int32_t field_no) override {
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->field_no != field_no) {
        ++it;
        continue;
      }
      if (it->stream->Modified()) {
        std::string content(static_cast<size_t>(it->stream->GetSize()), '\0');
        it->stream->SetPosition(0);
        if (!content.empty()) it->stream->ReadBuffer(content.data(), static_cast<int32_t>(content.size()));
        blobs_[{it->id, field_no}] = content;
        SetBufferBit(content.empty(), PhysicalFieldDefs.GetFieldDef(field_no)->FieldNo, CurrentRecord);
      }
      it = open_.erase(it);
    }
  }
  void CloseBlobs(bool) override { open_.clear(); }

  std::string filter_text;
  size_t open_blobs() const { return open_.size(); }

 private:
  struct Row {
    TKSTRecordID id;
    std::vector<uint8_t> data;
    bool deleted;
  };
  struct OpenBlobEntry {
    TKSTRecordID id;
    int32_t field_no;
    std::unique_ptr<TKSTMemoryStream> stream;
  };

  Row* Find(const TKSTRecordID& id) {
    for (Row& r : rows_)
      if (r.id == id) return &r;
    return nullptr;
  }
  // The visible rows in list order: not deleted, and accepted by the
  // dataset's filter callback (which reads CurrentRecord).
  std::vector<size_t> Visible() {
    std::vector<size_t> view;
    std::vector<uint8_t> scratch(static_cast<size_t>(RecordBufferSize), 0);
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].deleted) continue;
      if (OnFilterRecord) {
        uint8_t* saved = CurrentRecord;
        std::memcpy(scratch.data(), rows_[i].data.data(), rows_[i].data.size());
        CurrentRecord = scratch.data();
        const bool accepted = OnFilterRecord();
        CurrentRecord = saved;
        if (!accepted) continue;
      }
      view.push_back(i);
    }
    return view;
  }
  // The place in `view` of the first row after the current (deleted) one.
  long NextAfterDeleted(const std::vector<size_t>& view) const {
    for (size_t i = 0; i < view.size(); ++i)
      if (rows_[view[i]].id > CurrentRecordID) return static_cast<long>(i);
    return static_cast<long>(view.size());
  }

  std::vector<Row> rows_;
  std::map<std::pair<TKSTRecordID, int32_t>, std::string> blobs_;
  std::vector<OpenBlobEntry> open_;
  uint16_t next_slot_ = 0;
};

}  // namespace kst::test
