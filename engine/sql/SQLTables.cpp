#include "engine/sql/SQLTables.h"

#include <exception>
#include <map>
#include <mutex>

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

// The tables a session's INSERTs write inside its transaction, by name,
// open until the session releases them.
class KeptInsertTargets : public TKSTKeptCursors {
 public:
  TKSTCursorTable* Find(const std::string& table_name) {
    const auto it = tables_.find(table_name);
    return it == tables_.end() ? nullptr : it->second.get();
  }
  TKSTCursorTable& Keep(const std::string& table_name, std::unique_ptr<TKSTCursorTable> table) {
    auto& slot = tables_[table_name];
    slot = std::move(table);
    return *slot;
  }
  void Release() override {
    std::map<std::string, std::unique_ptr<TKSTCursorTable>> tables;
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
  std::map<std::string, std::unique_ptr<TKSTCursorTable>> tables_;
};

KeptInsertTargets& KeptTargetsOf(TKSTLocalSession& session) {
  auto* kept = dynamic_cast<KeptInsertTargets*>(session.KeptCursors.get());
  if (kept == nullptr) {
    session.ReleaseKeptCursors();
    auto fresh = std::make_unique<KeptInsertTargets>();
    kept = fresh.get();
    session.KeptCursors = std::move(fresh);
  }
  return *kept;
}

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

TKSTCursorTable& OpenInsertTarget(const TKSTQueryContext* query, const std::string& database_name,
                                  const std::string& table_name, bool in_memory,
                                  std::unique_ptr<TKSTCursorTable>& owned) {
  const bool engine_database = in_memory || database_name == "MEMORY" || database_name == "TEMP";
  TKSTLocalSession* session = engine_database ? nullptr : &EngineSessionOf(query, database_name);
  if (session == nullptr || !session->InTransaction) {
    owned = StatementTable(query, database_name, table_name, in_memory);
    owned->Open();
    return *owned;
  }
  KeptInsertTargets& kept = KeptTargetsOf(*session);
  if (TKSTCursorTable* table = kept.Find(table_name); table != nullptr && table->Active()) return *table;
  std::unique_ptr<TKSTCursorTable> table = StatementTable(query, database_name, table_name, in_memory);
  table->Open();
  return kept.Keep(table_name, std::move(table));
}

void ReleaseKeptInsertTargets(const TKSTQueryContext* query, const std::string& database_name) {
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
