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

// Field values of the memory tables: an integer and a zero-ended text.
inline kst::test::MemDataSet::Value Int(int32_t v) { return kst::test::MemDataSet::Bytes(&v, 4); }
inline kst::test::MemDataSet::Value Text(const std::string& s) {
  return kst::test::MemDataSet::Bytes(s.c_str(), s.size() + 1);
}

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

  // The score row's INSERT is the one statement the game sends: a query
  // runs it by appending a row to LogInNames (the next ID first).
  bool FailExec = false;  // ExecSQL raises, as a full disk or a lock would
  std::vector<std::string> Statements;
  class MemQuery : public TGameQuery {
   public:
    explicit MemQuery(MemGameDatabase& db) : db_(db) {}
    void SetSQL(std::vector<std::string> lines) override {
      sql_.clear();
      for (const std::string& line : lines) sql_ += (sql_.empty() ? "" : "\n") + line;
      params_.Clear();
      params_.ParseSQL(sql_, true);
    }
    platform::TParam& ParamByName(std::string_view name) override { return params_.ParamByName(name); }
    void ExecSQL() override {
      if (db_.FailExec) throw platform::EDatabaseError("Disk full");
      db_.Statements.push_back(sql_);
      auto& scores = db_.Tables.at("LogInNames");
      const auto text = [](const std::string& s) { return kst::test::MemDataSet::Bytes(s.c_str(), s.size() + 1); };
      const int32_t id = static_cast<int32_t>(scores.rows.size()) + 1;
      const int32_t pont = params_.ParamByName("Pont").AsInteger();
      scores.rows.push_back({kst::test::MemDataSet::Bytes(&id, 4), text(params_.ParamByName("LogInName").AsString()),
                             kst::test::MemDataSet::Bytes(&pont, 4), text(params_.ParamByName("Time").AsString())});
    }

   private:
    MemGameDatabase& db_;
    std::string sql_;
    platform::TParams params_;
  };
  std::unique_ptr<TGameQuery> NewQuery() override { return std::make_unique<MemQuery>(*this); }

  void CopyTable(const std::string& name, const std::string& new_name) override {
    if (Tables.count(new_name) != 0) throw platform::EDatabaseError("Table '" + new_name + "' already exists");
    Tables[new_name] = Tables.at(name);
  }
  void DeleteTable(const std::string& name) override { Tables.erase(name); }
  void RenameTable(const std::string& name, const std::string& new_name) override {
    CopyTable(name, new_name);
    Tables.erase(name);
  }
  void RepairDatabase(std::string& log) override { log.clear(); }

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
    // Kept for the windows' tests to read; the dataset in memory edits anyway.
    void SetReadOnly(bool read_only) override {
      ds_.CheckInactive();
      read_only_ = read_only;
    }
    bool ReadOnly() const { return read_only_; }
    const std::string& IndexName() const { return index_; }

   private:
    MemGameDatabase& db_;
    kst::test::MemDataSet ds_;
    std::string name_;
    std::string index_;
    bool read_only_ = false;
  };

 private:
  bool connected_ = false;
};

}  // namespace game::test
