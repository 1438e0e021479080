// The game's five windows and the global pointers through which they reach
// each other. `TGameWindows` creates them in the program's order (login
// window, game window, service panel, score list, About box), running each
// creation handler (the login window opens the database, the service panel
// fills the group lists), sets the globals and clears them when it goes.
// An exception from a creation handler is shown by the application's
// exception display and the start goes on, as the program's start always
// did: a missing database leaves the group list empty.
#pragma once

#include <memory>
#include <string>

#include "game/GameDatabase.h"
#include "game/GameSettings.h"

namespace game {

class TfrmLogIn;
class TfrmGame;
class TfrmService;
class TfrmTop10;
class TFAboutUs;

extern TfrmLogIn* frmLogIn;
extern TfrmGame* frmGame;
extern TfrmService* frmService;
extern TfrmTop10* frmTop10;
extern TFAboutUs* FAboutUs;

// The folder of the program file as the engine names it (an ANSI name,
// platform::ProgramFolder), in *folder. Where the code page cannot hold the
// folder's name (or the system does not tell it), shows the game's message
// saying so and answers false: the game cannot find its data and does not
// start.
bool GameProgramFolder(std::string* folder);

class TGameWindows {
 public:
  // `database` must outlive the windows.
  TGameWindows(TGameDatabase& database, const TGameSettings& settings, const std::string& program_dir);
  ~TGameWindows();
  TGameWindows(const TGameWindows&) = delete;
  TGameWindows& operator=(const TGameWindows&) = delete;

 private:
  std::unique_ptr<TfrmLogIn> login_;
  std::unique_ptr<TfrmGame> game_;
  std::unique_ptr<TfrmService> service_;
  std::unique_ptr<TfrmTop10> top10_;
  std::unique_ptr<TFAboutUs> about_;
};

}  // namespace game
