// The one QApplication of a Qt test executable, on Qt's offscreen platform
// unless the environment chose another, and a helper that lets the event
// loop run for a while (timers fire, posted events are delivered).
#pragma once

#include <QApplication>
#include <QElapsedTimer>

// fontconfig keeps caches it never frees; without this LeakSanitizer would
// fail every Qt test at exit for memory that is not ours.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace kst::test {

inline QApplication& TestApp() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "kst-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
  return *app;
}

inline void RunEventsFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace kst::test
