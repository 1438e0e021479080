// `TEngineGameDatabase`: the game's database on the engine's components:
// the database component `dbBrumvestData` (database name "BrumvestData" in
// the default session, multi-user, not exclusive, up to 500 connections)
// with the engine's repair and password prompts, and table components on it.
//
// The engine must be started (TKSTEngine) before this object is made and
// stopped after it goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "game/GameDatabase.h"

namespace game {

class TEngineGameDatabase : public TGameDatabase {
 public:
  TEngineGameDatabase();
  ~TEngineGameDatabase() override;

  void Open(const std::string& file_name, const std::string& password) override;
  void Close() override;
  bool Connected() const override;
  void GetTableNames(std::vector<std::string>& names) override;
  std::unique_ptr<TGameTable> NewTable() override;
  std::unique_ptr<TGameQuery> NewQuery() override;
  void CopyTable(const std::string& name, const std::string& new_name) override;
  void DeleteTable(const std::string& name) override;
  void RenameTable(const std::string& name, const std::string& new_name) override;
  void RepairDatabase(std::string& log) override;

  kst::TKSTDatabase& Component() { return *database_; }

 private:
  std::unique_ptr<kst::TKSTDatabase> database_;
};

}  // namespace game
