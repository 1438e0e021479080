// The game's tables on the engine: `NewEngineGameTable` makes a table of the
// game's database component.
//
// `TTableSnapshot` serves until the engine's table component is in place: a
// read-only dataset that, when it opens, reads the named table of the
// component's database through the engine's table object (in the order of
// the chosen index, or the stored order) and then shows those records; each
// open reads the table anew. Pictures are read as BLOB streams of the
// engine's. It is all the login window, the game window and the score list
// need (record count, record number, fields, BLOB streams).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "game/GameDatabase.h"
#include "platform/db/DataSet.h"

namespace game {

std::unique_ptr<TGameTable> NewEngineGameTable(kst::TKSTDatabase& database);

class TTableSnapshot : public platform::TDataSet {
 public:
  using Value = std::optional<std::vector<uint8_t>>;

  explicit TTableSnapshot(kst::TKSTDatabase& database);
  ~TTableSnapshot() override;

  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  // Reorders an open table (it is read again).
  void SetIndexName(const std::string& name);
  const std::string& IndexName() const { return index_name_; }

  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;
  bool GetFieldData(platform::TField& field, void* buffer) override;
  void SetFieldData(platform::TField& field, const void* buffer) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                      platform::TBlobStreamMode mode) override;

 protected:
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool check) override;
  int32_t GetRecordSize() override { return static_cast<int32_t>(sizeof(int32_t) * 2); }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override { position_ = -1; }
  void InternalLast() override { position_ = static_cast<int32_t>(rows_.size()); }
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(platform::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const uint8_t* data) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
  int32_t GetRecordCount() override { return Active() ? static_cast<int32_t>(rows_.size()) : 0; }
  int32_t GetRecNo() override;
  void DoSetRecNo(int32_t value) override;
  void InternalDelete() override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  bool GetCanModify() override { return false; }

 private:
  struct Column {
    std::string name;
    platform::TFieldType type;
    int32_t size;
  };
  // Reads the table's definitions and records.
  void ReadTable();

  kst::TKSTDatabase& database_;
  std::string table_name_;
  std::string index_name_;
  bool open_ = false;
  int32_t position_ = -1;
  std::vector<Column> columns_;
  std::vector<std::vector<Value>> rows_;
};

}  // namespace game
