#include "engine/access/Engine.h"

#include <vector>

#include "engine/access/Session.h"
#include "engine/access/Table.h"
#include "engine/expr/Expression.h"

namespace kst {

namespace {

std::vector<std::function<void()>>& StartHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

}  // namespace

void InstallEngineStartHook(std::function<void()> hook) { StartHooks().push_back(std::move(hook)); }

TKSTEngine::TKSTEngine() : registry_(std::make_unique<TKSTDatabaseRegistryScope>()) {
  SetDesignTime(false);
  internal::InstallSessionList(std::make_unique<TKSTSessionList>());
  try {
    auto* default_session = new TKSTSession(nullptr);  // owned by the session list
    internal::SetDefaultSession(default_session);
    default_session->SetSessionName("Default");
    InstallExpressionLayer();
    InstallTableServices();
    for (const auto& hook : StartHooks()) hook();
  } catch (...) {
    internal::FreeSessionList();
    throw;
  }
}

TKSTEngine::~TKSTEngine() {
  // Sessions first: they close their components, which disconnect from the
  // database objects that the registry then frees.
  internal::FreeSessionList();
  registry_.reset();
}

}  // namespace kst
