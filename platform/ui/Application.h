// `TApplication`: the parts of the application object that the engine's
// wait window relies on: the handler run when the user restores the
// minimised application, and minimising and restoring it.
//
// The application is "minimised" when Minimize put its visible top-level
// windows into the minimised state; Restore (or the user restoring one of
// those windows) shows them normally again and runs OnRestore. A handler may
// replace OnRestore while it runs. UI thread only; a QApplication must exist.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace platform {

class TApplication : public QObject {
 public:
  static TApplication& Instance();

  std::function<void()> OnRestore;

  void Minimize();
  // Does nothing unless the application is minimised.
  void Restore();
  bool IsMinimized() const { return minimized_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TApplication();

  bool minimized_ = false;
  bool filtering_ = false;
  // Held weakly: a window closed while minimised is not touched again.
  std::vector<QPointer<QWidget>> minimized_windows_;
};

}  // namespace platform
