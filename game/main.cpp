// BrumvestGame: starts the engine, creates the game's five windows with the
// login window as the main window and runs the message loop until the login
// window closes. Whatever leaves that, of any type, is shown before the
// program ends.
#include <QCoreApplication>

#include "engine/access/Engine.h"
#include "game/EngineGameDatabase.h"
#include "game/EventGuard.h"
#include "game/GameApplication.h"
#include "game/GameSettings.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "platform/rtl/Random.h"
#include "platform/ui/QtWindowInterface.h"

int main(int argc, char** argv) {
  game::TGameApplication app(argc, argv);
  platform::TQtWindowInterface windows;  // selects the Fusion style
  platform::SetWindowInterface(&windows);
  app.setStyleSheet(game::GameStyleSheet());
  platform::Randomize();
  game::RunHandler([] {
    kst::TKSTEngine engine;
    // The windows go before the database component, and it before the engine.
    game::TEngineGameDatabase database;
    std::string program_dir;
    if (!game::GameProgramFolder(&program_dir)) return;
    game::TGameWindows forms(database, game::TGameSettings::Load(program_dir), program_dir);
    game::frmLogIn->show();
    QApplication::exec();
  });
  platform::SetWindowInterface(nullptr);
  return 0;
}
