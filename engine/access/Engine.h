// `TKSTEngine`: the engine's one start and stop. A program owns one object
// for as long as it uses the engine (the game: from its first window to the
// end of main); nothing of the engine works before it or after it.
//
// The start sets up, in this order: the database registry with "MEMORY" and
// "TEMP", a clear design-time flag, the session list with the default
// session "Default" (inactive until a database component opens through it),
// and the services of the layers below the components (the expression
// evaluator, the table scans), then runs every hook installed with
// InstallEngineStartHook (the SQL layer's factories). The stop frees the
// session list (each session closing or freeing its database components
// first), then every database object still registered. Components still
// alive after the stop have no session and do nothing.
//
// One engine at a time (kErrRegistryStartedTwice for a second); start and
// stop on the UI thread, with no engine work running on other threads.
#pragma once

#include <functional>
#include <memory>

#include "engine/local/DatabaseRegistry.h"

namespace kst {

class TKSTEngine {
 public:
  TKSTEngine();
  ~TKSTEngine();
  TKSTEngine(const TKSTEngine&) = delete;
  TKSTEngine& operator=(const TKSTEngine&) = delete;

  TKSTDatabaseRegistry& Registry() { return registry_->Registry(); }

 private:
  std::unique_ptr<TKSTDatabaseRegistryScope> registry_;
};

// A service of an upper layer that every engine start installs, after the
// engine's own; hooks run in the order they were added. Add them before the
// start (a program's main, or the upper layer's own set-up function).
void InstallEngineStartHook(std::function<void()> hook);

}  // namespace kst
