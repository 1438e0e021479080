// `TGameApplication`: the game's application object. An exception that
// leaves an event handler is shown by the application's exception display
// and the message loop goes on, as it did on the original platform.
#pragma once

#include <QApplication>

class QTranslator;

namespace game {

// Loads Qt's own Hungarian texts (the standard buttons, the file dialogs,
// the text fields' menus) from Qt's translations folder and installs them in
// `app`; the translator belongs to `app`. Without the translation file Qt's
// texts stay English and nullptr is answered.
QTranslator* InstallQtTranslation(QCoreApplication& app);

// Gives Qt a private runtime folder when the process has none, before Qt
// starts (platform/ui/RuntimeDir.h), and installs Qt's Hungarian texts at
// its start.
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
