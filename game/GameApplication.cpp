/*
 * Sets up the game's Qt application: a runtime folder ensured before QApplication's constructor
 * runs, the Hungarian locale and translators installed at start, and every delivered event run
 * through RunHandler so a handler's exception is shown and the loop continues. It also supplies
 * the version text and the one style sheet the windows share.
 */
#include "game/GameApplication.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <utility>

#include "game/EventGuard.h"
#include "platform/ui/RuntimeDir.h"

namespace game {

namespace {

// Runs before the QApplication is made: Qt looks for its runtime folder
// while it starts.
int& BeforeQtStarts(int& argc) {
  // Called as the base-class argument, so this runs before QApplication's constructor starts Qt.
  platform::EnsureRuntimeDir();
  return argc;
}

// The texts Qt's Hungarian translation lacks: the types the file dialogs
// give folders, drives and links.
class MissingQtTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // Reports itself non-empty although it loads no file, since its texts come from the table below.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    // An empty QString means no translation, so Qt keeps the source text; for example
    // ("QAbstractFileIconProvider", "Drive") gives "Meghajtó", while "Drive" in any other context
    // gives nothing here.
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return QString();
    static const std::pair<const char*, const char*> kTexts[] = {
        {"Folder", "Mappa"}, {"File Folder", "Fájlmappa"}, {"Drive", "Meghajtó"},
        {"Alias", "Hivatkozás"}, {"Shortcut", "Parancsikon"}};
    for (const auto& [english, hungarian] : kTexts)
      if (qstrcmp(source, english) == 0) return QString::fromUtf8(hungarian);
    return QString();
  }
};

}  // namespace

TGameApplication::TGameApplication(int& argc, char** argv) : QApplication(BeforeQtStarts(argc), argv) {
  setApplicationName(QStringLiteral("BrumvestGame"));
  setApplicationVersion(ProgramVersion());
  InstallQtTranslation(*this);
}

QTranslator* InstallQtTranslation(QCoreApplication& app) {
  // The locale is set before any translator loads, so dates and sizes are Hungarian even when the
  // translation file is missing.
  QLocale::setDefault(QLocale(QLocale::Hungarian, QLocale::Hungary));
  // Qt searches translators in reverse order of installation, so qtbase_hu, installed later, is
  // asked first and this table answers only what it leaves out.
  QCoreApplication::installTranslator(new MissingQtTexts(&app));
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_hu"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // On a failed load only this translator goes; the locale and the table of missing texts stay
    // installed.
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

QString ProgramVersion() { return QStringLiteral(KST_PROGRAM_VERSION); }

bool TGameApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  // When a handler raises, `handled` keeps false, so the event counts as unhandled.
  RunHandler([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

QString GameStyleSheet() {
  // The selectors go by object name, so each window and frame must carry these exact names for its
  // style to apply.
  return QStringLiteral(R"(
QWidget#frmLogIn, QWidget#frmGame, QWidget#frmService, QWidget#frmTop10 {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2f4f6f, stop:1 #1b2c3d);
}
QWidget#frmLogIn QLabel, QWidget#frmGame QLabel { color: #f2e6c9; font-weight: bold; }
/* A message box or dialog opened over a window is its child and would take
   the cream label colour above onto its own light background: its labels keep
   dark text. The extra type in the selector makes this rule the stronger. */
QWidget#frmLogIn QDialog QLabel, QWidget#frmGame QDialog QLabel { color: #1b2c3d; font-weight: normal; }
QStackedWidget, QWidget#LogIn, QWidget#Select { background: transparent; }
QFrame#bsspKepek { background: #223a52; border: 2px solid #c9a55a; border-radius: 8px; }
QFrame#bsspFelso, QFrame#bsspKepAlso { background: #1c3147; border: 1px solid #5a7898; border-radius: 6px; }
QFrame#StatusBar { background: #15222f; }
QPushButton {
  color: #1b2c3d; font-weight: bold;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7e3a8, stop:1 #d8b35c);
  border: 1px solid #8c6b25; border-radius: 6px; padding: 4px 10px;
}
QPushButton:hover { background: #fbe9b8; }
QPushButton:disabled { color: #6b6b6b; background: #b8b0a0; }
QLineEdit, QComboBox {
  background: #fdf8ea; color: #1b2c3d; border: 1px solid #8c6b25; border-radius: 4px; padding: 2px 6px;
}
QWidget#FAboutUs { background: #fdf8ea; border: 2px solid #c9a55a; }
)");
}

}  // namespace game
