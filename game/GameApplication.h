// `TGameApplication`: the game's application object. An exception that
// leaves an event handler is shown by the application's exception display
// and the message loop goes on, as it did on the original platform.
#pragma once

#include <QApplication>

namespace game {

class TGameApplication : public QApplication {
 public:
  TGameApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The program's version, as the build stamped it in.
QString ProgramVersion();

// The one style sheet that stands in for the skin of the game's windows.
QString GameStyleSheet();

}  // namespace game
