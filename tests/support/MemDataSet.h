// A small in-memory dataset for tests of the dataset model and of code that
// drives datasets: a table of rows held in memory, a cursor over it, and a
// log of the Internal* steps the dataset model calls, so that tests can check
// the order of events around them.
//
// Columns are declared with AddColumn before Open; rows can be filled before
// Open with AddRow (values given by column as native byte forms, see
// platform/db/FieldData.h, or as BLOB content) or through the dataset's own
// editing. Each row has a fixed id, which is its bookmark (4 bytes).
// FailPost / FailEdit / FailDelete make the next such step raise
// EDatabaseError("<step> refused") before it changes anything.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"

namespace kst::test {

class MemDataSet : public platform::TDataSet {
 public:
  using Value = std::optional<std::vector<uint8_t>>;
  struct Row {
    int32_t id;
    std::vector<Value> values;
  };

  explicit MemDataSet(platform::TComponent* owner = nullptr) : TDataSet(owner) {}
  ~MemDataSet() override {
    Destroying();
    Close();
  }

  void AddColumn(const std::string& name, platform::TFieldType type, int32_t size = 0,
                 bool required = false) {
    columns_.push_back({name, type, size, required});
  }
  // One row of values in column order (nullopt = null).
  void AddRow(std::vector<Value> values) {
    values.resize(columns_.size());
    rows_.push_back({next_id_++, std::move(values)});
  }
  // A row of int32 values, for integer-only tables.
  void AddIntRow(std::initializer_list<int32_t> ints) {
    std::vector<Value> values;
    for (int32_t v : ints) values.push_back(Bytes(&v, 4));
    AddRow(std::move(values));
  }
  static std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  }

  const std::vector<Row>& Rows() const { return rows_; }
  // Forgets every column and row (the dataset must be closed), so that one
  // object can stand for several tables in turn.
  void Reset() {
    CheckInactive();
    columns_.clear();
    rows_.clear();
  }
  std::vector<std::string>& Log() { return log_; }
  void FailPost() { fail_post_ = true; }
  void FailEdit() { fail_edit_ = true; }
  void FailDelete() { fail_delete_ = true; }

  // Exposes the window for tests of the buffer logic.
  int WindowRecordCount() const { return BufferedRecordCount(); }
  int WindowActiveIndex() const { return ActiveRecordIndex(); }
  int32_t WindowRowId(int index) const { return AsRec(Buffer(index))->id; }
  // The data link of a test asks for this many buffers.
  using TDataSet::SetBufferCount;

 protected:
  struct Rec {
    int32_t id = -1;
    platform::TBookmarkFlag flag = platform::bfCurrent;
    std::vector<Value> values;
    std::vector<uint8_t> calc;
  };
  static Rec* AsRec(platform::TRecordBuffer b) { return reinterpret_cast<Rec*>(b); }

  platform::TRecordBuffer AllocRecordBuffer() override {
    auto* rec = new Rec;
    rec->values.resize(columns_.size());
    rec->calc.resize(static_cast<size_t>(CalcFieldsSize()));
    return reinterpret_cast<platform::TRecordBuffer>(rec);
  }
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override {
    delete AsRec(buffer);
    buffer = nullptr;
  }
  void InternalInitRecord(platform::TRecordBuffer buffer) override {
    Rec* rec = AsRec(buffer);
    rec->id = -1;
    std::fill(rec->values.begin(), rec->values.end(), std::nullopt);
  }
  void ClearCalcFields(platform::TRecordBuffer buffer) override {
    std::fill(AsRec(buffer)->calc.begin(), AsRec(buffer)->calc.end(), 0);
  }
  int32_t GetRecordSize() override { return static_cast<int32_t>(sizeof(Rec)); }

  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool) override {
    int n = static_cast<int>(rows_.size());
    pos_ = std::clamp(pos_, -1, n);
    switch (mode) {
      case platform::gmCurrent:
        if (pos_ < 0) return platform::grBOF;
        if (pos_ >= n) return platform::grEOF;
        break;
      case platform::gmNext:
        if (pos_ >= n - 1) {
          pos_ = n;
          return platform::grEOF;
        }
        ++pos_;
        break;
      case platform::gmPrior:
        if (pos_ <= 0) {
          pos_ = -1;
          return platform::grBOF;
        }
        --pos_;
        break;
    }
    Rec* rec = AsRec(buffer);
    rec->id = rows_[static_cast<size_t>(pos_)].id;
    rec->values = rows_[static_cast<size_t>(pos_)].values;
    rec->flag = platform::bfCurrent;
    GetCalcFields(buffer);
    return platform::grOK;
  }

  void InternalOpen() override {
    cursor_open_ = true;
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    log_.push_back("[InternalOpen]");
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    cursor_open_ = false;
    log_.push_back("[InternalClose]");
  }
  bool IsCursorOpen() const override { return cursor_open_; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const Column& c : columns_) FieldDefs().Add(c.name, c.type, c.size, c.required);
  }

  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = static_cast<int>(rows_.size()); }
  void InternalSetToRecord(platform::TRecordBuffer buffer) override { pos_ = IndexOfId(AsRec(buffer)->id); }
  void InternalGotoBookmark(const uint8_t* bookmark) override {
    int32_t id;
    std::memcpy(&id, bookmark, 4);
    pos_ = IndexOfId(id);
  }
  void GetBookmarkData(platform::TRecordBuffer buffer, uint8_t* data) override {
    std::memcpy(data, &AsRec(buffer)->id, 4);
  }
  void SetBookmarkData(platform::TRecordBuffer buffer, const uint8_t* data) override {
    std::memcpy(&AsRec(buffer)->id, data, 4);
  }
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override { return AsRec(buffer)->flag; }
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override {
    AsRec(buffer)->flag = flag;
  }
  int32_t GetRecordCount() override { return Active() ? static_cast<int32_t>(rows_.size()) : 0; }
  int32_t GetRecNo() override {
    if (State() == platform::dsInsert || IsEmpty()) return -1;
    return IndexOfId(AsRec(ActiveBuffer())->id) + 1;
  }
  void DoSetRecNo(int32_t value) override {
    CheckBrowseMode();
    if (rows_.empty()) return;
    DoBeforeScroll();
    pos_ = std::clamp(value - 1, 0, static_cast<int>(rows_.size()) - 1);
    Resync(platform::rmCenter);
    DoAfterScroll();
  }

 public:
  bool BookmarkValid(const platform::TBookmark& bookmark) override {
    if (bookmark.size() != 4) return false;
    int32_t id;
    std::memcpy(&id, bookmark.data(), 4);
    return IndexOfId(id) < static_cast<int>(rows_.size());
  }
  int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    int32_t ia, ib;
    std::memcpy(&ia, a.data(), 4);
    std::memcpy(&ib, b.data(), 4);
    int pa = IndexOfId(ia), pb = IndexOfId(ib);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
  }

  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;

  bool GetFieldData(platform::TField& field, void* buffer) override {
    Rec* rec = StateRec();
    if (rec == nullptr) return false;
    size_t size = static_cast<size_t>(field.DataSize());
    if (field.FieldNo() < 0) {
      const uint8_t* area = rec->calc.data() + field.Offset();
      if (area[0] == 0) return false;
      if (buffer != nullptr) std::memcpy(buffer, area + 1, size);
      return true;
    }
    const Value& v = rec->values.at(static_cast<size_t>(field.FieldNo() - 1));
    if (!v) return false;
    if (buffer != nullptr && size > 0) std::memcpy(buffer, v->data(), std::min(size, v->size()));
    return true;
  }

  void SetFieldData(platform::TField& field, const void* buffer) override {
    using namespace platform;
    TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsCalcFields) DatabaseError(dbtext::kNotEditing, this);
    Rec* rec = StateRec();
    size_t size = static_cast<size_t>(field.DataSize());
    if (field.FieldNo() < 0) {
      uint8_t* area = rec->calc.data() + field.Offset();
      area[0] = buffer != nullptr ? 1 : 0;
      if (buffer != nullptr) std::memcpy(area + 1, buffer, size);
    } else {
      field.Validate(buffer);
      Value& v = rec->values.at(static_cast<size_t>(field.FieldNo() - 1));
      if (buffer == nullptr) v.reset();
      else v = Bytes(buffer, size);
    }
    if (s != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
  }

  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                      platform::TBlobStreamMode mode) override {
    using namespace platform;
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(dbtext::kNotEditing, this);
    Rec* rec = StateRec();
    static Value none;
    Value& slot = rec != nullptr ? rec->values.at(static_cast<size_t>(field.FieldNo() - 1)) : none;
    return std::make_unique<BlobStream>(*this, field, slot, mode);
  }

 protected:
  void InternalEdit() override {
    log_.push_back("[InternalEdit]");
    if (fail_edit_) {
      fail_edit_ = false;
      throw platform::EDatabaseError("edit refused");
    }
  }
  void InternalInsert() override { log_.push_back("[InternalInsert]"); }
  void InternalPost() override {
    TDataSet::InternalPost();
    log_.push_back("[InternalPost]");
    if (fail_post_) {
      fail_post_ = false;
      throw platform::EDatabaseError("post refused");
    }
    Rec* rec = AsRec(ActiveBuffer());
    if (State() == platform::dsEdit) {
      rows_.at(static_cast<size_t>(IndexOfId(rec->id))).values = rec->values;
    } else {
      int at = std::clamp(pos_, 0, static_cast<int>(rows_.size()));
      rows_.insert(rows_.begin() + at, Row{next_id_++, rec->values});
      pos_ = at;
    }
  }
  void InternalCancel() override { log_.push_back("[InternalCancel]"); }
  void InternalDelete() override {
    log_.push_back("[InternalDelete]");
    if (fail_delete_) {
      fail_delete_ = false;
      throw platform::EDatabaseError("delete refused");
    }
    rows_.erase(rows_.begin() + pos_);
  }
  void InternalRefresh() override { log_.push_back("[InternalRefresh]"); }
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override {
    int at = append ? static_cast<int>(rows_.size()) : std::clamp(pos_, 0, static_cast<int>(rows_.size()));
    rows_.insert(rows_.begin() + at, Row{next_id_++, AsRec(buffer)->values});
  }

 private:
  struct Column {
    std::string name;
    platform::TFieldType type;
    int32_t size;
    bool required;
  };

  // A BLOB's content in a record buffer, read or written in place.
  class BlobStream : public platform::TStream {
   public:
    BlobStream(MemDataSet& ds, platform::TField& field, Value& slot, platform::TBlobStreamMode mode)
        : ds_(ds), field_(field), slot_(slot) {
      if (mode == platform::bmWrite) {
        slot_ = std::vector<uint8_t>();
        modified_ = true;
      }
    }
    ~BlobStream() override {
      if (modified_) {
        field_.SetModified(true);
        ds_.DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(&field_));
      }
    }
    void SetSize(int64_t size) override {
      Data().resize(static_cast<size_t>(size));
      modified_ = true;
    }
    int32_t Read(void* buffer, int32_t count) override {
      if (!slot_) return 0;
      int64_t n = std::clamp<int64_t>(static_cast<int64_t>(slot_->size()) - pos_, 0, count);
      std::memcpy(buffer, slot_->data() + pos_, static_cast<size_t>(n));
      pos_ += n;
      return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override {
      std::vector<uint8_t>& d = Data();
      if (d.size() < static_cast<size_t>(pos_ + count)) d.resize(static_cast<size_t>(pos_ + count));
      std::memcpy(d.data() + pos_, buffer, static_cast<size_t>(count));
      pos_ += count;
      modified_ = true;
      return count;
    }
    int64_t Seek(int64_t offset, uint16_t origin) override {
      int64_t size = slot_ ? static_cast<int64_t>(slot_->size()) : 0;
      pos_ = origin == platform::soFromBeginning ? offset : origin == platform::soFromCurrent ? pos_ + offset
                                                                                            : size + offset;
      return pos_;
    }

   private:
    std::vector<uint8_t>& Data() {
      if (!slot_) slot_ = std::vector<uint8_t>();
      return *slot_;
    }
    MemDataSet& ds_;
    platform::TField& field_;
    Value& slot_;
    int64_t pos_ = 0;
    bool modified_ = false;
  };

  // The buffer that field access reads in the current state.
  Rec* StateRec() const {
    switch (State()) {
      case platform::dsBrowse:
        return IsEmpty() ? nullptr : AsRec(ActiveBuffer());
      case platform::dsEdit:
      case platform::dsInsert:
        return AsRec(ActiveBuffer());
      case platform::dsCalcFields:
        return AsRec(CalcBuffer());
      default:
        return nullptr;
    }
  }
  int IndexOfId(int32_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].id == id) return static_cast<int>(i);
    return static_cast<int>(rows_.size());
  }

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::vector<std::string> log_;
  int32_t next_id_ = 1;
  int pos_ = -1;
  bool cursor_open_ = false;
  bool fail_post_ = false;
  bool fail_edit_ = false;
  bool fail_delete_ = false;
};

}  // namespace kst::test
