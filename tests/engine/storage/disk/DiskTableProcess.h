// A "process" of the disk table tests: a disk database object on a file,
// a session and a cursor on one table, with the record helpers the tests
// share (a table of ID INTEGER, Name STRING(20), Picture BLOB, indexed on
// ID). Two such objects on one file stand for two processes; a child process
// (ChildProcess.h) is a third.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/disk/LockRetryWaits.h"
#include "engine/storage/table/ConstraintManager.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/Clock.h"
#include "tests/engine/storage/disk/DiskFixture.h"

namespace kst::test {

constexpr int32_t kID = 0;
constexpr int32_t kName = 1;
constexpr int32_t kPicture = 2;

// One "process": a database object on the file, a session and a cursor.
class Process {
 public:
  Process(const std::string& path, bool multi_user, const std::string& table = "PEOPLE")
      : session_(multi_user) {
    db.DatabaseName = path;
    db.ConnectSession(session_);
    cursor.Session = &session_;
    cursor.TableName = table;
  }
  ~Process() {
    if (table_ != nullptr && !cursor.TableName.empty() && IsListed()) table_->CloseTable(cursor);
    db.DisconnectSession(session_);
  }

  TKSTDiskTableData& Table() {
    if (table_ == nullptr) table_ = static_cast<TKSTDiskTableData*>(db.GetTableData(cursor));
    return *table_;
  }
  // With `autoinc` the ID is an AUTOINC field and the index carries a UNIQUE
  // constraint; with `name_index` a second index orders the records by Name.
  void Create(bool unique_index = true, bool autoinc = false, bool name_index = false) {
    TKSTFieldDefs fields;
    Add(fields, "ID", autoinc ? fkAutoIncInteger : fkInteger);
    Add(fields, "Name", fkString, 20);
    Add(fields, "Picture", fkBlob);
    TKSTIndexDefs indexes;
    TKSTIndexDef* index = indexes.AddIndexDef();
    index->SetName("ByID");
    index->SetColumns({"ID"}, {""}, {""});
    index->IsUnique = unique_index ? 1 : 0;
    TKSTConstraintDefs constraints;
    if (autoinc) CreateIndexConstraint(*index, constraints);
    if (name_index) {
      TKSTIndexDef* by_name = indexes.AddIndexDef();
      by_name->SetName("ByName");
      by_name->SetColumns({"Name"}, {""}, {""});
    }
    Table().CreateTable(cursor, fields, indexes, constraints);
  }
  void Open() {
    Table().OpenTable(cursor);
    record.assign(static_cast<size_t>(table_->GetRecordSize() + 7), 0);
    cursor.CurrentRecord = record.data();
  }
  void Close() { table_->CloseTable(cursor); }
  bool IsListed() const {
    for (TKSTCursorState* c : table_->Cursors())
      if (c == &cursor) return true;
    return false;
  }

  const TKSTFieldDef& Field(int32_t i) { return *table_->FieldManager()->FieldDefs().GetFieldDef(i); }
  void NewRecord(int32_t id, const std::string& name) {
    std::memset(record.data(), 0, record.size());
    platform::EncodeInt32(record.data() + Field(kID).MemoryOffset, id);
    SetBufferBit(false, kID, record.data());
    std::memcpy(record.data() + Field(kName).MemoryOffset, name.data(), name.size());
    SetBufferBit(false, kName, record.data());
    SetBufferBit(true, kPicture, record.data());
  }
  // The cursor layer keeps the record as read while it is edited.
  void BeginEdit() {
    original = record;
    cursor.OriginalRecord = original.data();
  }
  int32_t ID() { return platform::DecodeInt32(record.data() + Field(kID).MemoryOffset); }
  // Sets the key fields of the record the cursor stands on (before an update).
  void SetKeys(int32_t id, const std::string& name) {
    platform::EncodeInt32(record.data() + Field(kID).MemoryOffset, id);
    std::memset(record.data() + Field(kName).MemoryOffset, 0, 20);
    std::memcpy(record.data() + Field(kName).MemoryOffset, name.data(), name.size());
  }
  std::string Name() { return reinterpret_cast<const char*>(record.data() + Field(kName).MemoryOffset); }
  void SetPicture(const std::string& bytes) {
    std::unique_ptr<TKSTTableBlob> blob = table_->OpenBlob(cursor, true, 0, kPicture);
    blob->Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    blob->Stream().SetModified(true);
    table_->SetBlobFromStream(cursor, kPicture, *blob);
  }
  std::string Picture() {
    std::unique_ptr<TKSTTableBlob> blob = table_->OpenBlob(cursor, false, 1, kPicture);
    std::string bytes(static_cast<size_t>(blob->Stream().GetSize()), '\0');
    blob->Stream().SetPosition(0);
    if (!bytes.empty()) blob->Stream().ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    blob.reset();
    table_->ClearBlobCache(record.data());
    return bytes;
  }
  bool Insert(int32_t id, const std::string& name, const std::string& picture = {}) {
    NewRecord(id, name);
    if (!picture.empty()) SetPicture(picture);
    return table_->InsertRecord(cursor);
  }
  // What the cursor layer's post of a new record does in a multi-user
  // session: the write lock (one try per pass, up to 2250 passes 40 ms
  // apart after the short first waits), the counters reread, autoinc values,
  // the constraints, the insert, the lock given back. `id` 0 leaves the ID
  // to its autoinc counter.
  bool Post(int32_t id, const std::string& name) {
    NewRecord(id, name);
    if (id == 0) SetBufferBit(true, kID, record.data());
    const TKSTSessionID s = cursor.SessionID();
    TKSTLockRetryWaits waits(2250, 40);
    while (!table_->LockTable(s, kLockWrite, true, 0, 1)) {
      if (!waits.Next()) return false;
    }
    struct Unlock {
      TKSTDiskTableData* t;
      TKSTSessionID s;
      ~Unlock() { t->UnlockTable(s, kLockWrite); }
    } unlock{table_, s};
    table_->LoadMostUpdated(s);
    table_->FieldManager()->ApplyAutoincs(cursor.Session, record.data());
    table_->ConstraintManager()->CheckConstraints(s, record.data(), true, cursor.CurrentRecordID, true, nullptr);
    return table_->InsertRecord(cursor);
  }
  // Every ID in storage order.
  std::vector<int32_t> ScanIDs() { return ScanIn(-1); }
  // Every ID in the order of the table's n-th index (the cursor goes back to
  // storage order).
  std::vector<int32_t> ScanIDsByIndex(int32_t n) {
    std::vector<int32_t> ids = ScanIn(table_->IndexManager()->IndexDefs().GetItem(n)->ObjectID);
    cursor.IndexID = -1;
    return ids;
  }
  // Stands on the record with that ID (storage order); false when none.
  bool Find(int32_t id) {
    cursor.Bof = true;
    cursor.Eof = false;
    while (table_->GetRecord(cursor, grmNext) == grRecordRead) {
      if (ID() == id) return true;
      table_->ClearBlobCache(record.data());
    }
    return false;
  }
  int64_t Count() { return table_->GetTableRecordCount(&cursor); }
  void StartTransaction() { session_.InTransaction = true; }
  void Commit() {
    db.Commit(session_.SessionID, false);
    session_.InTransaction = false;
  }
  void Rollback() {
    db.Rollback(session_.SessionID);
    session_.InTransaction = false;
  }

  // The open found the last commit unfinished.
  bool NeedsRepair() const { return session_.NeedsRepair; }

  TKSTDiskDatabaseData db;
  TKSTCursorState cursor;
  std::vector<uint8_t> record;
  std::vector<uint8_t> original;

 private:
  std::vector<int32_t> ScanIn(int32_t index_id) {
    std::vector<int32_t> ids;
    cursor.Bof = true;
    cursor.Eof = false;
    cursor.IndexID = index_id;
    while (table_->GetRecord(cursor, grmNext) == grRecordRead) {
      ids.push_back(ID());
      table_->ClearBlobCache(record.data());
    }
    return ids;
  }
  static void Add(TKSTFieldDefs& defs, const std::string& name, uint8_t kind, int32_t size = 0) {
    TKSTFieldDef* f = defs.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, size);
  }

  Session session_;
  TKSTDiskTableData* table_ = nullptr;
};

// What an engine error carried.
struct Caught {
  int code = 0;
  std::string message;
};
inline Caught CaptureEngineError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKSTException& e) {
    // The text without the code the message ends with.
    std::string text = e.what();
    const size_t at = text.rfind(" - Native error: ");
    if (at != std::string::npos) text.resize(at);
    return {e.NativeErrorCode(), text};
  }
  return {};
}

}  // namespace kst::test
