// LASTAUTOINC of the expression grammar over the table component: the
// grammar asks for a table's field kinds and for the last autoinc value the
// session generated, through a table opened read-only for the purpose.
#include "engine/access/Table.h"
#include "engine/expr/AutoincTable.h"

namespace kst {

namespace {

class TTableAutoinc : public TKSTAutoincTable {
 public:
  TTableAutoinc(const std::string& database_name, const std::string& session_name, const std::string& table_name,
                bool in_memory) {
    table_.SetSessionName(session_name);
    if (in_memory) table_.SetInMemory(true);
    else table_.SetDatabaseName(database_name);
    table_.SetTableName(table_name);
    table_.SetReadOnly(true);
    table_.Open();
  }

  uint8_t FieldKind(const std::string& field_name) override {
    const TKSTFieldDef* def = table_.Cursor()->PhysicalFieldDefs.FindFieldDef(field_name);
    return def != nullptr ? def->AdvancedType : static_cast<uint8_t>(fkNone);
  }
  int64_t GetLastAutoincValue(const std::string& field_name) override {
    return table_.GetLastAutoincValue(field_name);
  }

 private:
  TKSTTable table_;
};

std::unique_ptr<TKSTAutoincTable> OpenAutoincTable(const std::string& database_name, const std::string& session_name,
                                                   const std::string& table_name, bool in_memory) {
  return std::make_unique<TTableAutoinc>(database_name, session_name, table_name, in_memory);
}

}  // namespace

void InstallTableServices() { InstallAutoincTableFactory(OpenAutoincTable); }

}  // namespace kst
