/*
 * Puts the game's database interface onto the engine's components. One database component is set
 * up in the constructor and opened per file. Query and table components are made per call and
 * reach it by its session and database names rather than by pointer, so they act on whatever file
 * the component has open when they run. Each table maintenance call makes a short-lived table
 * component named for its table and runs one engine operation on it.
 */
#include "game/EngineGameDatabase.h"

#include <functional>

#include "engine/access/Table.h"
#include "engine/sql/Query.h"
#include "game/EngineGameTable.h"

namespace game {

namespace {

class EngineGameQuery : public TGameQuery {
 public:
  // The query finds its database only by these two names, so they must still name the open
  // component when ExecSQL runs.
  explicit EngineGameQuery(kst::TKSTDatabase& database) {
    query_.SetSessionName(database.GetSessionName());
    query_.SetDatabaseName(database.DatabaseName());
    query_.SetInMemory(false);
  }
  void SetSQL(std::vector<std::string> lines) override { query_.SetSQL(std::move(lines)); }
  platform::TParam& ParamByName(std::string_view name) override { return query_.ParamByName(name); }
  void ExecSQL() override { query_.ExecSQL(); }

 private:
  kst::TKSTQuery query_;
};

}  // namespace

// Only names and sharing settings are set here; no file is opened until Open.
TEngineGameDatabase::TEngineGameDatabase() : database_(std::make_unique<kst::TKSTDatabase>()) {
  database_->SetDatabaseName("BrumvestData");
  database_->SetSessionName("Default");
  database_->MultiUser = true;
  database_->Exclusive = false;
  database_->MaxConnections = 500;
}

TEngineGameDatabase::~TEngineGameDatabase() { database_->Close(); }

void TEngineGameDatabase::Open(const std::string& file_name, const std::string& password) {
  // Closing first lets Open switch files on a component that is already open; if the engine's Open
  // then raises, the component stays closed with the new file name and password kept.
  database_->Close();
  database_->SetDatabaseFileName(file_name);
  database_->Password = password;
  database_->Open();
}

void TEngineGameDatabase::Close() { database_->Close(); }

bool TEngineGameDatabase::Connected() const { return database_->Connected(); }

void TEngineGameDatabase::GetTableNames(std::vector<std::string>& names) { database_->GetTableNames(names); }

std::unique_ptr<TGameTable> TEngineGameDatabase::NewTable() { return NewEngineGameTable(*database_); }

std::unique_ptr<TGameQuery> TEngineGameDatabase::NewQuery() { return std::make_unique<EngineGameQuery>(*database_); }

namespace {
// A transient table component naming `name`, for the maintenance calls.
void WithTable(kst::TKSTDatabase& database, const std::string& name, const std::function<void(kst::TKSTTable&)>& f) {
  // The component lives only for the call of `f` and is destroyed on return, also when `f` raises.
  kst::TKSTTable table;
  table.SetSessionName(database.GetSessionName());
  table.SetDatabaseName(database.DatabaseName());
  table.SetTableName(name);
  f(table);
}
}  // namespace

void TEngineGameDatabase::CopyTable(const std::string& name, const std::string& new_name) {
  WithTable(*database_, name, [&](kst::TKSTTable& t) { t.CopyTable(new_name); });
}

void TEngineGameDatabase::DeleteTable(const std::string& name) {
  WithTable(*database_, name, [](kst::TKSTTable& t) { t.DeleteTable(); });
}

void TEngineGameDatabase::RenameTable(const std::string& name, const std::string& new_name) {
  WithTable(*database_, name, [&](kst::TKSTTable& t) { t.RenameTable(new_name); });
}

void TEngineGameDatabase::RepairDatabase(std::string& log) {
  // The repair runs on a closed file, and on success the component is opened again, so the caller
  // always gets back a connected database unless the reopening itself raises.
  database_->Close();
  try {
    database_->RepairDatabase(log);
  } catch (...) {
    database_->Open();  // the file is as it was: the game goes on with it
    throw;
  }
  database_->Open();
}

}  // namespace game
