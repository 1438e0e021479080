// A game database in memory for tests of the game's windows: named tables of
// MemDataSet rows, opened through table objects as the windows open the
// engine's tables. Open fails, as the engine's does, for a missing file
// (`FileExists` false) and for a wrong password.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/GameDatabase.h"
#include "platform/db/DatabaseError.h"
#include "tests/support/MemDataSet.h"

namespace game::test {

class MemGameDatabase : public TGameDatabase {
 public:
  struct Table {
    std::vector<std::pair<std::string, platform::TFieldType>> columns;
    std::vector<std::vector<kst::test::MemDataSet::Value>> rows;
  };

  std::map<std::string, Table> Tables;
  bool FileExists = true;
  std::string Password = "kobalto";
  std::vector<std::string> Opens;  // the files opened

  void Open(const std::string& file_name, const std::string& password) override {
    Close();
    if (!FileExists) throw platform::EDatabaseError("Database file '" + file_name + "' does not exist");
    if (password != Password) throw platform::EDatabaseError("Wrong password");
    Opens.push_back(file_name);
    connected_ = true;
  }
  void Close() override { connected_ = false; }
  bool Connected() const override { return connected_; }
  void GetTableNames(std::vector<std::string>& names) override {
    if (!connected_) return;
    for (const auto& [name, table] : Tables) names.push_back(name);
  }
  std::unique_ptr<TGameTable> NewTable() override { return std::make_unique<MemTable>(*this); }

  class MemTable : public TGameTable {
   public:
    explicit MemTable(MemGameDatabase& db) : db_(db) {
      ds_.BeforeOpen = [this](platform::TDataSet&) {
        auto it = db_.Tables.find(name_);
        if (!db_.connected_ || it == db_.Tables.end())
          throw platform::EDatabaseError("Table '" + name_ + "' does not exist");
        ds_.Reset();
        for (const auto& [column, type] : it->second.columns) ds_.AddColumn(column, type, type == platform::ftString ? 20 : 0);
        for (const auto& row : it->second.rows) ds_.AddRow(row);
      };
    }
    platform::TDataSet& DataSet() override { return ds_; }
    const std::string& TableName() const override { return name_; }
    void SetTableName(const std::string& name) override {
      ds_.CheckInactive();
      name_ = name;
    }
    void SetIndexName(const std::string& name) override { index_ = name; }
    const std::string& IndexName() const { return index_; }

   private:
    MemGameDatabase& db_;
    kst::test::MemDataSet ds_;
    std::string name_;
    std::string index_;
  };

 private:
  bool connected_ = false;
};

}  // namespace game::test
