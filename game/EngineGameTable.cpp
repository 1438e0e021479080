/*
 * Wraps one engine table component as a TGameTable: the constructor binds it to the game's
 * database by session and database name only, so it starts closed and nameless, and each method
 * passes straight to the component.
 */
#include "game/EngineGameTable.h"

#include "engine/access/Table.h"

namespace game {

namespace {

class EngineGameTable : public TGameTable {
 public:
  explicit EngineGameTable(kst::TKSTDatabase& database) {
    table_.SetSessionName(database.GetSessionName());
    table_.SetDatabaseName(database.DatabaseName());
  }
  platform::TDataSet& DataSet() override { return table_; }
  const std::string& TableName() const override { return table_.TableName(); }
  void SetTableName(const std::string& name) override { table_.SetTableName(name); }
  void SetIndexName(const std::string& name) override { table_.SetIndexName(name); }
  void SetReadOnly(bool read_only) override {
    // The closed-table precondition of SetReadOnly is checked before the flag changes.
    table_.CheckInactive();
    table_.SetReadOnly(read_only);
  }

 private:
  kst::TKSTTable table_;
};

}  // namespace

std::unique_ptr<TGameTable> NewEngineGameTable(kst::TKSTDatabase& database) {
  return std::make_unique<EngineGameTable>(database);
}

}  // namespace game
