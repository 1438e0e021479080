// The game's tables on the engine: `NewEngineGameTable` makes a table
// component (TKSTTable) on the game's database component, closed and
// without a table name.
#pragma once

#include <memory>

#include "engine/access/Database.h"
#include "game/GameDatabase.h"

namespace game {

std::unique_ptr<TGameTable> NewEngineGameTable(kst::TKSTDatabase& database);

}  // namespace game
