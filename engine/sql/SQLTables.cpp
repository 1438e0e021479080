#include "engine/sql/SQLTables.h"

#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Session.h"
#include "engine/expr/QueryContext.h"
#include "engine/local/DatabaseRegistry.h"
#include "engine/local/LocalSession.h"
#include "engine/sql/SQLExecErrors.h"

namespace kst {

namespace {

// A session object of the SQL layer on "MEMORY" or "TEMP". It is connected
// to the database object once and never disconnected: the object lives as
// long as the engine runs, and a stopped engine's objects are gone.
struct LayerSession : TKSTSessionState {};

std::mutex g_sessions_mutex;
// Keyed by the database object; an object of a stopped engine is never
// looked up again because every start clears the map.
// Never destroyed: a database registry that ends at the process's exit
// (an engine kept in a static) still looks at its sessions then.
std::map<TKSTDatabaseData*, std::unique_ptr<LayerSession>>& LayerSessions() {
  static auto* sessions = new std::map<TKSTDatabaseData*, std::unique_ptr<LayerSession>>;
  return *sessions;
}

TKSTSessionState& LayerSessionOf(TKSTDatabaseData& database) {
  const std::lock_guard<std::mutex> guard(g_sessions_mutex);
  auto& slot = LayerSessions()[&database];
  if (!slot) {
    slot = std::make_unique<LayerSession>();
    database.ConnectSession(*slot);
  }
  return *slot;
}

std::unique_ptr<TKSTCursorTable> CursorTableOn(TKSTDatabaseData& database, TKSTSessionState& session,
                                               const std::string& table_name) {
  auto cursor = std::make_unique<TKSTLocalCursor>();
  cursor->Session = &session;
  cursor->DatabaseData = &database;
  cursor->TableName = table_name;
  cursor->InMemory = database.DatabaseName == "MEMORY";
  cursor->TemporaryTable = dynamic_cast<TKSTTemporaryDatabaseData*>(&database) != nullptr;
  return std::make_unique<TKSTCursorTable>(std::move(cursor));
}

TKSTLocalSession& EngineSessionOf(const TKSTQueryContext* query, const std::string& database_name) {
  const std::string name = database_name.empty() && query != nullptr ? query->DatabaseName() : database_name;
  TKSTSession* session = RequireSessions().GetSession(query != nullptr ? query->SessionName() : std::string());
  TKSTDatabase* database = session->FindDatabase(name);
  // A component that is not connected yet opens as a table component's
  // open would open it; the session keeps it until it ends.
  if (database == nullptr || !database->Connected()) database = session->OpenDatabase(name);
  if (database == nullptr || database->EngineSession() == nullptr) throw EKSTException(kErrSQLNoDatabase, {name});
  return *database->EngineSession();
}

// The tables a session's data-changing statements work through inside its
// transaction, by role and name, open until the session releases them.
class KeptStatementTables : public TKSTKeptCursors {
 public:
  using Key = std::pair<TKSTKeptTableRole, std::string>;
  TKSTCursorTable* Find(const Key& key) {
    const auto it = tables_.find(key);
    return it == tables_.end() ? nullptr : it->second.get();
  }
  TKSTCursorTable& Keep(const Key& key, std::unique_ptr<TKSTCursorTable> table) {
    auto& slot = tables_[key];
    slot = std::move(table);
    return *slot;
  }
  void Release() override {
    std::map<Key, std::unique_ptr<TKSTCursorTable>> tables;
    tables.swap(tables_);
    std::exception_ptr first;
    for (auto& entry : tables) {
      try {
        entry.second->Close();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }

 private:
  std::map<Key, std::unique_ptr<TKSTCursorTable>> tables_;
};

KeptStatementTables& KeptTablesOf(TKSTLocalSession& session) {
  auto* kept = dynamic_cast<KeptStatementTables*>(session.KeptCursors.get());
  if (kept == nullptr) {
    session.ReleaseKeptCursors();
    auto fresh = std::make_unique<KeptStatementTables>();
    kept = fresh.get();
    session.KeptCursors = std::move(fresh);
  }
  return *kept;
}

// The session of a table a transaction's statement may keep: the engine
// session of a database component, when it is inside its transaction.
TKSTLocalSession* KeepingSession(const TKSTQueryContext* query, const std::string& database_name, bool in_memory) {
  if (in_memory || database_name == "MEMORY" || database_name == "TEMP") return nullptr;
  TKSTLocalSession* session = &EngineSessionOf(query, database_name);
  return session->InTransaction ? session : nullptr;
}

// The opened kept table of `role`, opened and kept when it is not.
TKSTCursorTable& KeptTable(TKSTLocalSession& session, const TKSTQueryContext* query,
                           const std::string& database_name, const std::string& table_name, bool in_memory,
                           TKSTKeptTableRole role) {
  KeptStatementTables& kept = KeptTablesOf(session);
  const KeptStatementTables::Key key{role, table_name};
  if (TKSTCursorTable* table = kept.Find(key); table != nullptr && table->Active()) return *table;
  std::unique_ptr<TKSTCursorTable> table = StatementTable(query, database_name, table_name, in_memory);
  table->Open();
  return kept.Keep(key, std::move(table));
}

// A kept row source lent to one statement's table operator. Everything goes
// through to the kept table; what the statement set on it goes when the
// statement ends: its scan condition (an expression of the statement), and
// when the statement ordered, indexed or narrowed the table, the table
// itself, closed so that the next statement opens it afresh.
class LentTable : public TKSTOperatorTable {
 public:
  explicit LentTable(TKSTCursorTable& table) : table_(table) {}
  ~LentTable() override {
    try {
      if (reshaped_)
        table_.Close();
      else
        table_.SetScanCondition(nullptr, nullptr, nullptr);
    } catch (const std::exception&) {
      // A table that cannot be set back is closed; the next statement
      // opens it again.
      try {
        table_.Close();
      } catch (const std::exception&) {
      }
    }
  }
  LentTable(const LentTable&) = delete;
  LentTable& operator=(const LentTable&) = delete;

  std::string TableName() override { return table_.TableName(); }
  std::string SessionName() override { return table_.SessionName(); }
  bool InMemory() override { return table_.InMemory(); }
  bool Temporary() override { return table_.Temporary(); }
  bool DisableTempFiles() override { return table_.DisableTempFiles(); }
  bool Active() override { return table_.Active(); }
  void Open() override { table_.Open(); }
  // The table stays open for the transaction's next statements.
  void Close() override {}
  int32_t FieldCount() override { return table_.FieldCount(); }
  TKSTOperatorFieldDef FieldDef(int32_t field) override { return table_.FieldDef(field); }
  void First() override { table_.First(); }
  void Next() override { table_.Next(); }
  bool Eof() override { return table_.Eof(); }
  bool IsEmpty() override { return table_.IsEmpty(); }
  int64_t RecordCount() override { return table_.RecordCount(); }
  void ReadField(int32_t field, TKSTVariant& value) override { table_.ReadField(field, value); }
  std::string GetBookmark() override { return table_.GetBookmark(); }
  void GotoBookmark(const std::string& bookmark) override { table_.GotoBookmark(bookmark); }
  bool HasIndexSelected() override { return table_.HasIndexSelected(); }
  bool HasIndexFor(const TKSTOperatorOrder& order) override { return table_.HasIndexFor(order); }
  void SetOrder(const TKSTOperatorOrder& order) override {
    reshaped_ = true;
    table_.SetOrder(order);
  }
  bool SelectFirstInOrder(const TKSTOperatorOrder& order, int64_t count, std::vector<std::string>& bookmarks) override {
    return table_.SelectFirstInOrder(order, count, bookmarks);
  }
  void AddIndex(const TKSTOperatorIndexDef& index) override {
    reshaped_ = true;
    table_.AddIndex(index);
  }
  void SelectIndex(const std::string& name) override {
    reshaped_ = true;
    table_.SelectIndex(name);
  }
  void SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator,
                        TKSTCursor* outer_cursor) override {
    table_.SetScanCondition(condition, relational_operator, outer_cursor);
  }
  void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& display_names) override {
    reshaped_ = true;
    table_.SetProjection(names, display_names);
  }
  void Append() override { table_.Append(); }
  void SetField(int32_t field, const TKSTVariant& value) override { table_.SetField(field, value); }
  void CopyField(int32_t field, TKSTOperatorTable& source, int32_t source_field) override {
    table_.CopyField(field, source, source_field);
  }
  bool CheckConstraints() override { return table_.CheckConstraints(); }
  void Post() override { table_.Post(); }
  void Cancel() override { table_.Cancel(); }
  bool LockTable(uint8_t lock_type, int32_t tries, int32_t sleep_ms) override {
    return table_.LockTable(lock_type, tries, sleep_ms);
  }
  bool UnlockTable(uint8_t lock_type) override { return table_.UnlockTable(lock_type); }
  void DeleteTemporary() override {}
  TKSTCursorTable* CursorTable() override { return &table_; }

 private:
  TKSTCursorTable& table_;
  bool reshaped_ = false;
};

// The operators' result tables: TEMP for temporary ones, "MEMORY" or the
// named database component for INTO tables.
class SQLResultTables : public TKSTOperatorTableFactory {
 public:
  std::unique_ptr<TKSTOperatorTable> CreateResultTable(const TKSTResultTableSpec& spec) override {
    TKSTDatabaseRegistry& registry = RequireDatabaseRegistry();
    if (spec.Temporary || spec.DatabaseName == "TEMP") {
      TKSTCursorTableFactory factory(registry.Temporary(), registry.Temporary(),
                                     LayerSessionOf(registry.Temporary()));
      return factory.CreateResultTable(spec);
    }
    if (spec.InMemory || spec.DatabaseName == "MEMORY") {
      TKSTCursorTableFactory factory(registry.Temporary(), registry.Memory(), LayerSessionOf(registry.Memory()));
      return factory.CreateResultTable(spec);
    }
    TKSTLocalSession& session = EngineSessionOf(nullptr, spec.DatabaseName);
    TKSTCursorTableFactory factory(registry.Temporary(), *session.DatabaseData, session);
    return factory.CreateResultTable(spec);
  }

  bool TableExists(const std::string& database_name, const std::string& table_name) override {
    TKSTDatabaseRegistry& registry = RequireDatabaseRegistry();
    if (database_name == "TEMP") return registry.Temporary().TableExists(table_name);
    if (database_name == "MEMORY") return registry.Memory().TableExists(table_name);
    return EngineSessionOf(nullptr, database_name).TableExists(table_name);
  }
};

}  // namespace

TKSTLocalSession* QueryEngineSession(const TKSTQueryContext* query) {
  if (query != nullptr && query->InMemory()) return nullptr;
  return &EngineSessionOf(query, std::string());
}

bool QueryInTransaction(const TKSTQueryContext* query, bool in_memory) {
  if (in_memory) return false;
  return EngineSessionOf(query, std::string()).InTransaction;
}

std::unique_ptr<TKSTCursorTable> StatementTable(const TKSTQueryContext* query, const std::string& database_name,
                                                const std::string& table_name, bool in_memory) {
  if (in_memory || database_name == "MEMORY") {
    TKSTDatabaseData& memory = RequireDatabaseRegistry().Memory();
    return CursorTableOn(memory, LayerSessionOf(memory), table_name);
  }
  if (database_name == "TEMP") {
    TKSTDatabaseData& temporary = RequireDatabaseRegistry().Temporary();
    return CursorTableOn(temporary, LayerSessionOf(temporary), table_name);
  }
  TKSTLocalSession& session = EngineSessionOf(query, database_name);
  auto cursor = std::make_unique<TKSTLocalCursor>();
  cursor->Session = &session;
  cursor->DatabaseData = session.DatabaseData;
  cursor->TableName = table_name;
  return std::make_unique<TKSTCursorTable>(std::move(cursor));
}

TKSTCursorTable& OpenStatementTable(const TKSTQueryContext* query, const std::string& database_name,
                                    const std::string& table_name, bool in_memory, TKSTKeptTableRole role,
                                    std::unique_ptr<TKSTCursorTable>& owned) {
  if (TKSTLocalSession* session = KeepingSession(query, database_name, in_memory); session != nullptr)
    return KeptTable(*session, query, database_name, table_name, in_memory, role);
  owned = StatementTable(query, database_name, table_name, in_memory);
  owned->Open();
  return *owned;
}

std::unique_ptr<TKSTOperatorTable> KeptRowSourceTable(const TKSTQueryContext* query,
                                                      const std::string& database_name,
                                                      const std::string& table_name, bool in_memory) {
  TKSTLocalSession* session = KeepingSession(query, database_name, in_memory);
  if (session == nullptr) return nullptr;
  return std::make_unique<LentTable>(
      KeptTable(*session, query, database_name, table_name, in_memory, TKSTKeptTableRole::kRowSource));
}

void ReleaseKeptTables(const TKSTQueryContext* query, const std::string& database_name) {
  if (database_name == "MEMORY" || database_name == "TEMP") return;
  if (query != nullptr && query->InMemory()) return;
  EngineSessionOf(query, database_name).ReleaseKeptCursors();
}

bool StatementTableExists(const TKSTQueryContext* query, const std::string& database_name,
                          const std::string& table_name, bool in_memory) {
  if (in_memory || database_name == "MEMORY") return RequireDatabaseRegistry().Memory().TableExists(table_name);
  return EngineSessionOf(query, database_name).TableExists(table_name);
}

void InstallSQLResultTables() {
  static SQLResultTables factory;
  InstallOperatorTableFactory(&factory);
}

void ForgetSQLLayerSessions() {
  const std::lock_guard<std::mutex> guard(g_sessions_mutex);
  LayerSessions().clear();
}

}  // namespace kst
