// A table's record and BLOB stores on a new database file in a private
// temporary folder: the field definitions, the field manager, the record
// manager with its directory and (when asked) the BLOB manager, committed
// as a created table would be. The file's bytes can be read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/disk/DiskBlobManager.h"
#include "engine/storage/disk/DiskRecordManager.h"
#include "engine/storage/table/FieldManager.h"
#include "platform/sys/ByteOrder.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/TempDir.h"

namespace kst::test {

inline constexpr int32_t kTableID = 77;
inline constexpr TKSTSessionID kSession = 0;

// Field kinds with declared sizes.
struct FieldSpec {
  uint8_t kind;
  int32_t size = 0;
};

class DiskTable {
 public:
  explicit DiskTable(const std::vector<FieldSpec>& specs, uint16_t page_size = 4096)
      : path_(dir_.path() + "/table.kdb"), fields_(nullptr) {
    CreateTestDatabase(path_, {}, 500, page_size);
    OpenTestDatabase(pages_, path_);
    TKSTFieldDefs defs;
    for (size_t i = 0; i < specs.size(); ++i) {
      TKSTFieldDef* f = defs.AddFieldDef();
      f->SetName("F" + std::to_string(i));
      f->SetDataType(specs[i].kind, specs[i].size);
    }
    fields_.AssignFieldDefs(defs);
    for (int32_t i = 0; i < fields_.FieldDefs().GetCount(); ++i) fields_.FieldDefs().GetFieldDef(i)->FieldNo = i;
    records_ = std::make_unique<TKSTDiskRecordManager>(pages_, fields_, kTableID);
    records_->SetRecordLayout(Defs().GetRecordBufferSize(), Defs().GetStoredRecordSize(), Defs().GetCount());
    records_->CreateDirectory();
    if (fields_.CheckBlobFields()) {
      blobs_ = std::make_unique<TKSTDiskBlobManager>(pages_, fields_, *records_);
      blobs_->CreateBlobPageIndex();
    }
    pages_.ApplyChanges(kDatabaseSessionID);
  }
  ~DiskTable() {
    blobs_.reset();
    records_.reset();
    pages_.CancelChanges(kSession);
  }

  const TKSTFieldDefs& Defs() const { return fields_.FieldDefs(); }
  TKSTFieldDef& Field(int32_t i) { return *fields_.FieldDefs().GetFieldDef(i); }
  TKSTDiskPageManager& Pages() { return pages_; }
  TKSTDiskRecordManager& Records() { return *records_; }
  TKSTDiskBlobManager& Blobs() { return *blobs_; }
  const std::string& Path() const { return path_; }
  // As the table's commit does: what the records kept back first.
  void Commit() {
    records_->WriteDeferredRemovals(kSession);
    pages_.ApplyChanges(kSession);
  }

  // A zeroed memory record with every field null.
  std::vector<uint8_t> NewRecord() const {
    std::vector<uint8_t> r(static_cast<size_t>(Defs().GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < Defs().GetCount(); ++i) SetBufferBit(true, i, r.data());
    return r;
  }
  // Sets an integer field.
  void SetInt(std::vector<uint8_t>& r, int32_t field, int32_t v) const {
    platform::EncodeInt32(r.data() + Defs().GetFieldDef(field)->MemoryOffset, v);
    SetBufferBit(false, field, r.data());
  }
  int32_t GetInt(const std::vector<uint8_t>& r, int32_t field) const {
    return platform::DecodeInt32(r.data() + Defs().GetFieldDef(field)->MemoryOffset);
  }

  // The file's bytes of page p.
  std::vector<uint8_t> StoredPage(int32_t p) const {
    const auto bytes = ReadWholeFile(path_);
    const int64_t at = DatabaseOffsets{}.PageOffset(p, pages_.PageSize());
    if (at + pages_.PageSize() > static_cast<int64_t>(bytes.size())) return {};
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + pages_.PageSize());
  }
  static int32_t StoredVersion(const std::vector<uint8_t>& page) { return platform::DecodeInt32(&page[4]); }
  static uint16_t StoredType(const std::vector<uint8_t>& page) { return platform::DecodeFixed16(&page[8]); }
  static int32_t StoredOwner(const std::vector<uint8_t>& page) { return platform::DecodeInt32(&page[22]); }
  static int32_t StoredNext(const std::vector<uint8_t>& page) { return platform::DecodeInt32(&page[10]); }

 private:
  PrivateTempDir dir_;
  std::string path_;
  TKSTDiskPageManager pages_;
  TKSTBaseFieldManager fields_;
  std::unique_ptr<TKSTDiskRecordManager> records_;
  std::unique_ptr<TKSTDiskBlobManager> blobs_;
};

}  // namespace kst::test
