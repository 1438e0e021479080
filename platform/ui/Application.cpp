#include "platform/ui/Application.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace platform {

TApplication::TApplication() = default;

TApplication& TApplication::Instance() {
  static TApplication* instance = new TApplication();  // lives as long as the process
  return *instance;
}

void TApplication::Minimize() {
  if (!filtering_) {
    // Watches for the user restoring a minimised window from the desktop.
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  minimized_windows_.clear();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) minimized_windows_.emplace_back(w);
  }
  minimized_ = true;
  for (const QPointer<QWidget>& w : minimized_windows_) {
    if (w) w->showMinimized();
  }
}

void TApplication::Restore() {
  if (!minimized_) return;
  minimized_ = false;
  for (const QPointer<QWidget>& w : minimized_windows_) {
    if (w && w->isMinimized()) w->showNormal();
  }
  minimized_windows_.clear();
  // A copy: the handler may put another one in its place while it runs.
  const std::function<void()> handler = OnRestore;
  if (handler) handler();
}

bool TApplication::eventFilter(QObject* watched, QEvent* event) {
  if (minimized_ && event->type() == QEvent::WindowStateChange && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->isWindow() && !w->isMinimized() && w->isVisible()) {
      // Run after the window manager's event has been delivered.
      QTimer::singleShot(0, this, [this] { Restore(); });
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace platform
