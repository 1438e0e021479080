#include "engine/sql/StatementComponents.h"

#include "engine/access/Database.h"
#include "engine/access/DatabaseErrors.h"
#include "engine/access/Session.h"
#include "engine/core/UniqueName.h"
#include "engine/expr/QueryContext.h"
#include "platform/db/DatabaseError.h"
#include "platform/rtl/Format.h"

namespace kst {

namespace {

// The database component's refusal of a name its session already holds.
bool IsDuplicateName(const platform::EDatabaseError& error, const std::string& name) {
  const std::string duplicate = platform::Format(accesstext::kDuplicateDatabaseName, {name});
  const std::string_view text = error.what();
  return text.size() >= duplicate.size() && text.substr(text.size() - duplicate.size()) == duplicate;
}

}  // namespace

std::string AssignUniqueName(std::string_view prefix, const std::function<void(const std::string&)>& set_name) {
  for (int attempt = 1;; ++attempt) {
    const std::string name = MakeUniqueName(prefix);
    try {
      set_name(name);
      return name;
    } catch (const platform::EDatabaseError& e) {
      // Only a clash is worth another name; and only a few times, so that a
      // session that refuses every name cannot hold the statement forever.
      if (!IsDuplicateName(e, name) || attempt >= kUniqueNameTries) throw;
    }
  }
}

std::unique_ptr<TKSTDatabase> MakeStatementDatabase(const TKSTQueryContext& query, const std::string& file_name,
                                                    const std::string& password, std::string_view name_prefix) {
  auto database = std::make_unique<TKSTDatabase>(nullptr);
  TKSTSession* session = RequireSessions().GetSession(query.SessionName());
  if (const TKSTDatabase* own = session->FindDatabase(query.DatabaseName())) {
    database->MultiUser = own->MultiUser;
    database->DisableTempFiles = own->DisableTempFiles;
  }
  database->SetDatabaseFileName(file_name);
  database->SetSessionName(query.SessionName());
  TKSTDatabase* target = database.get();
  AssignUniqueName(name_prefix, [target](const std::string& name) { target->SetDatabaseName(name); });
  database->Password = password;
  database->SilentMode = true;
  return database;
}

}  // namespace kst
