#include "game/EngineGameDatabase.h"

#include "game/EngineGameTable.h"

namespace game {

TEngineGameDatabase::TEngineGameDatabase() : database_(std::make_unique<kst::TKSTDatabase>()) {
  database_->SetDatabaseName("BrumvestData");
  database_->SetSessionName("Default");
  database_->MultiUser = true;
  database_->Exclusive = false;
  database_->MaxConnections = 500;
}

TEngineGameDatabase::~TEngineGameDatabase() { database_->Close(); }

void TEngineGameDatabase::Open(const std::string& file_name, const std::string& password) {
  database_->Close();
  database_->SetDatabaseFileName(file_name);
  database_->Password = password;
  database_->Open();
}

void TEngineGameDatabase::Close() { database_->Close(); }

bool TEngineGameDatabase::Connected() const { return database_->Connected(); }

void TEngineGameDatabase::GetTableNames(std::vector<std::string>& names) { database_->GetTableNames(names); }

std::unique_ptr<TGameTable> TEngineGameDatabase::NewTable() { return NewEngineGameTable(*database_); }

}  // namespace game
