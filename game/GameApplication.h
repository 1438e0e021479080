// `TGameApplication`: the game's application object. An exception that
// leaves an event handler is shown by the application's exception display
// and the message loop goes on, as it did on the original platform.
#pragma once

#include <QApplication>

class QTranslator;

namespace game {

// Makes Hungarian the program's language in what Qt shows: loads Qt's own
// Hungarian texts (the standard buttons, the file dialogs, the text fields'
// menus) from Qt's translations folder and installs them in `app`, with the
// few texts that translation lacks (the type the file dialogs give a
// folder), and makes Hungarian the default locale, by which the file
// dialogs write types, sizes and dates. The translators belong to `app`.
// Without the translation file Qt's own texts stay English and nullptr is
// answered.
QTranslator* InstallQtTranslation(QCoreApplication& app);

// Gives Qt a private runtime folder when the process has none, before Qt
// starts (platform/ui/RuntimeDir.h), and installs Qt's Hungarian texts and
// locale at its start.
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
