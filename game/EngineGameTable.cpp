#include "game/EngineGameTable.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/table/TableData.h"
#include "platform/db/DatabaseError.h"
#include "platform/sys/ByteOrder.h"

namespace game {

namespace {

// A record buffer: the row it shows and its bookmark flag.
struct Rec {
  int32_t row;
  int32_t flag;
};
Rec* AsRec(platform::TRecordBuffer b) { return reinterpret_cast<Rec*>(b); }

// A BLOB value read into memory, read through the platform's stream.
class SnapshotBlobStream : public platform::TStream {
 public:
  explicit SnapshotBlobStream(const std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  int64_t GetSize() override { return bytes_ != nullptr ? static_cast<int64_t>(bytes_->size()) : 0; }
  void SetSize(int64_t) override { throw platform::EWriteError("The table is read-only"); }
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::clamp<int64_t>(GetSize() - position_, 0, count);
    if (n > 0) std::memcpy(buffer, bytes_->data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { throw platform::EWriteError("The table is read-only"); }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    const int64_t base = origin == platform::soFromBeginning ? 0 : origin == platform::soFromCurrent ? position_ : GetSize();
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }

 private:
  const std::vector<uint8_t>* bytes_;
  int64_t position_ = 0;
};

platform::TFieldType PlatformType(uint8_t kind) {
  using namespace kst;
  if (IsBlobFieldKind(kind)) return platform::ftBlob;
  switch (kind) {
    case fkAutoIncInteger: case fkAutoInc: return platform::ftAutoInc;
    case fkInteger: case fkSmallInt: case fkShortInt: case fkByte: case fkWord: return platform::ftInteger;
    case fkString: case fkChar: return platform::ftString;
    default: return platform::ftUnknown;
  }
}

class EngineGameTable : public TGameTable {
 public:
  explicit EngineGameTable(kst::TKSTDatabase& database) : snapshot_(database) {}
  platform::TDataSet& DataSet() override { return snapshot_; }
  const std::string& TableName() const override { return snapshot_.TableName(); }
  void SetTableName(const std::string& name) override { snapshot_.SetTableName(name); }
  void SetIndexName(const std::string& name) override { snapshot_.SetIndexName(name); }

 private:
  TTableSnapshot snapshot_;
};

}  // namespace

std::unique_ptr<TGameTable> NewEngineGameTable(kst::TKSTDatabase& database) {
  return std::make_unique<EngineGameTable>(database);
}

TTableSnapshot::TTableSnapshot(kst::TKSTDatabase& database) : database_(database) {}

TTableSnapshot::~TTableSnapshot() {
  Destroying();
  Close();
}

void TTableSnapshot::SetTableName(const std::string& name) {
  CheckInactive();
  table_name_ = name;
}

void TTableSnapshot::SetIndexName(const std::string& name) {
  index_name_ = name;
  if (Active()) {
    Close();
    Open();
  }
}

void TTableSnapshot::ReadTable() {
  using namespace kst;
  if (!database_.Connected()) database_.Open();
  TKSTLocalSession* session = database_.EngineSession();
  TKSTCursorState cursor;
  cursor.Session = session;
  cursor.TableName = table_name_;
  TKSTTableData* table = session->DatabaseData->GetTableData(cursor);
  table->OpenTable(cursor);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize() + 7), 0);
  cursor.CurrentRecord = record.data();
  struct Closer {
    TKSTTableData* table;
    TKSTCursorState& cursor;
    ~Closer() { table->CloseTable(cursor); }
  } closer{table, cursor};

  const TKSTFieldDefs& defs = table->FieldManager()->FieldDefs();
  columns_.clear();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKSTFieldDef& f = *defs.GetFieldDef(i);
    columns_.push_back({f.Name(), PlatformType(f.AdvancedType), f.DeclaredSize});
  }
  cursor.IndexID = -1;
  if (!index_name_.empty()) {
    const TKSTIndexDefs& indexes = table->IndexManager()->IndexDefs();
    for (int32_t i = 0; i < indexes.GetCount(); ++i)
      if (indexes.GetItem(i)->Name() == index_name_) cursor.IndexID = indexes.GetItem(i)->ObjectID;
  }
  rows_.clear();
  cursor.Bof = true;
  cursor.Eof = false;
  while (table->GetRecord(cursor, grmNext) == grRecordRead) {
    std::vector<Value> row(columns_.size());
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TKSTFieldDef& f = *defs.GetFieldDef(i);
      if (GetBufferBit(i, record.data()) && !IsBlobFieldKind(f.AdvancedType)) continue;  // null
      const uint8_t* at = record.data() + f.MemoryOffset;
      switch (columns_[static_cast<size_t>(i)].type) {
        case platform::ftString: {
          const size_t n = strnlen(reinterpret_cast<const char*>(at), static_cast<size_t>(f.DeclaredSize));
          std::vector<uint8_t> text(at, at + n);
          text.push_back(0);
          row[static_cast<size_t>(i)] = std::move(text);
          break;
        }
        case platform::ftInteger:
        case platform::ftAutoInc: {
          int32_t v = 0;
          if (f.AdvancedType == fkSmallInt) v = static_cast<int16_t>(platform::DecodeFixed16(at));
          else if (f.AdvancedType == fkShortInt) v = static_cast<int8_t>(at[0]);
          else if (f.AdvancedType == fkByte) v = at[0];
          else if (f.AdvancedType == fkWord) v = platform::DecodeFixed16(at);
          else v = platform::DecodeInt32(at);
          row[static_cast<size_t>(i)] = std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
          break;
        }
        case platform::ftBlob: {
          if (GetBufferBit(i, record.data())) break;
          std::unique_ptr<TKSTTableBlob> blob = table->OpenBlob(cursor, false, 1, i);
          std::vector<uint8_t> bytes(static_cast<size_t>(blob->Stream().GetSize()));
          blob->Stream().SetPosition(0);
          if (!bytes.empty()) blob->Stream().ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
          row[static_cast<size_t>(i)] = std::move(bytes);
          break;
        }
        default:
          break;
      }
    }
    table->FreeAllBlobs(record.data());
    rows_.push_back(std::move(row));
  }
}

void TTableSnapshot::InternalOpen() {
  ReadTable();
  open_ = true;
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(4);
  position_ = -1;
}

void TTableSnapshot::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
  rows_.clear();
}

void TTableSnapshot::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (const Column& c : columns_) {
    if (c.type == platform::ftUnknown) continue;
    FieldDefs().Add(c.name, c.type, c.type == platform::ftString ? c.size : 0, false);
  }
}

platform::TRecordBuffer TTableSnapshot::AllocRecordBuffer() {
  return reinterpret_cast<platform::TRecordBuffer>(new Rec{-1, platform::bfCurrent});
}

void TTableSnapshot::FreeRecordBuffer(platform::TRecordBuffer& buffer) {
  delete AsRec(buffer);
  buffer = nullptr;
}

void TTableSnapshot::InternalInitRecord(platform::TRecordBuffer buffer) { AsRec(buffer)->row = -1; }

platform::TGetResult TTableSnapshot::GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool) {
  const int32_t n = static_cast<int32_t>(rows_.size());
  position_ = std::clamp(position_, -1, n);
  switch (mode) {
    case platform::gmCurrent:
      if (position_ < 0) return platform::grBOF;
      if (position_ >= n) return platform::grEOF;
      break;
    case platform::gmNext:
      if (position_ >= n - 1) {
        position_ = n;
        return platform::grEOF;
      }
      ++position_;
      break;
    case platform::gmPrior:
      if (position_ <= 0) {
        position_ = -1;
        return platform::grBOF;
      }
      --position_;
      break;
  }
  AsRec(buffer)->row = position_;
  AsRec(buffer)->flag = platform::bfCurrent;
  GetCalcFields(buffer);
  return platform::grOK;
}

void TTableSnapshot::InternalSetToRecord(platform::TRecordBuffer buffer) { position_ = AsRec(buffer)->row; }

void TTableSnapshot::InternalGotoBookmark(const uint8_t* bookmark) { std::memcpy(&position_, bookmark, 4); }

void TTableSnapshot::GetBookmarkData(platform::TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, &AsRec(buffer)->row, 4);
}

void TTableSnapshot::SetBookmarkData(platform::TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(&AsRec(buffer)->row, data, 4);
}

platform::TBookmarkFlag TTableSnapshot::GetBookmarkFlag(platform::TRecordBuffer buffer) {
  return static_cast<platform::TBookmarkFlag>(AsRec(buffer)->flag);
}

void TTableSnapshot::SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) {
  AsRec(buffer)->flag = flag;
}

int32_t TTableSnapshot::GetRecNo() {
  if (IsEmpty()) return -1;
  return AsRec(ActiveBuffer())->row + 1;
}

void TTableSnapshot::DoSetRecNo(int32_t value) {
  CheckBrowseMode();
  if (rows_.empty()) return;
  DoBeforeScroll();
  position_ = std::clamp(value - 1, 0, static_cast<int32_t>(rows_.size()) - 1);
  Resync(platform::rmCenter);
  DoAfterScroll();
}

void TTableSnapshot::InternalDelete() { throw platform::EDatabaseError("The table is read-only"); }

void TTableSnapshot::InternalAddRecord(platform::TRecordBuffer, bool) {
  throw platform::EDatabaseError("The table is read-only");
}

bool TTableSnapshot::GetFieldData(platform::TField& field, void* buffer) {
  if (IsEmpty() || field.FieldNo() < 1) return false;
  const int32_t row = AsRec(ActiveBuffer())->row;
  if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return false;
  const Value& v = rows_[static_cast<size_t>(row)].at(static_cast<size_t>(field.FieldNo() - 1));
  if (!v) return false;
  const size_t size = static_cast<size_t>(field.DataSize());
  if (buffer != nullptr && size > 0) std::memcpy(buffer, v->data(), std::min(size, v->size()));
  return true;
}

void TTableSnapshot::SetFieldData(platform::TField&, const void*) {
  throw platform::EDatabaseError("The table is read-only");
}

std::unique_ptr<platform::TStream> TTableSnapshot::CreateBlobStream(platform::TField& field,
                                                                   platform::TBlobStreamMode mode) {
  if (mode != platform::bmRead) throw platform::EDatabaseError("The table is read-only");
  const std::vector<uint8_t>* bytes = nullptr;
  if (!IsEmpty() && field.FieldNo() >= 1) {
    const int32_t row = AsRec(ActiveBuffer())->row;
    if (row >= 0 && row < static_cast<int32_t>(rows_.size())) {
      const Value& v = rows_[static_cast<size_t>(row)].at(static_cast<size_t>(field.FieldNo() - 1));
      if (v) bytes = &*v;
    }
  }
  return std::make_unique<SnapshotBlobStream>(bytes);
}

}  // namespace game
