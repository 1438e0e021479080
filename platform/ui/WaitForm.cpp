/*
 * Drives the wait window through Start, the show timer and Finish. Start arms a 500 ms timer whose
 * first tick shows the window unless the work is finished or past half way. Showing the window
 * disables the other top-level windows, and hiding it enables them again. Background mode swaps
 * the application's restore handler for one that restarts the window. Finish, or the restore
 * itself, puts the remembered handler back.
 */
#include "platform/ui/WaitForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

#include "platform/ui/Application.h"
#include "platform/ui/FormLayout.h"

namespace platform {

// No parent, a title bar without close buttons, and kept above other windows.
TfrmWait::TfrmWait()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Please Wait..."));
  setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
  SetFormClientArea(*this, 312, 118);
  setCursor(Qt::WaitCursor);

  lMessage = new QLabel(QStringLiteral("Wait..."), this);
  lMessage->setGeometry(0, 0, 312, 49);
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);

  btnCancel = new QPushButton(QStringLiteral("Abort"), this);
  btnCancel->setGeometry(104, 89, 75, 25);
  // Abort is the default button, so Enter aborts. Background Mode must not become default when it
  // takes focus.
  btnCancel->setDefault(true);

  pb = new QProgressBar(this);
  pb->setGeometry(16, 64, 281, 16);
  pb->setRange(0, 100);
  pb->setValue(0);
  pb->setTextVisible(false);

  btnBgMode = new QPushButton(QStringLiteral("Background Mode"), this);
  btnBgMode->setGeometry(192, 88, 105, 25);
  btnBgMode->setAutoDefault(false);

  // The timer repeats by itself, but ShowFormOnTimer stops it at its first tick, so it fires once
  // per Start.
  ShowTimer = new QTimer(this);
  ShowTimer->setInterval(500);
  ShowTimer->setSingleShot(false);

  setTabOrder(btnCancel, btnBgMode);
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnBgMode, &QPushButton::clicked, this, [this] { btnBgModeClick(); });
  connect(ShowTimer, &QTimer::timeout, this, [this] { ShowFormOnTimer(); });
}

TfrmWait::~TfrmWait() {
  // The application must not keep a restore handler into a freed window,
  // nor the other windows stay disabled.
  if (!finished_) Finish();
}

void TfrmWait::Start(const QString& message) {
  lMessage->setText(message);
  aborted_ = false;
  btnCancel->setFocus();
  // While background mode has its own handler installed, the application's
  // is the one remembered then; remembering again would keep ours.
  if (!restore_handler_installed_) previous_restore_ = TApplication::Instance().OnRestore;
  finished_ = false;
  ShowTimer->start();
}

void TfrmWait::Finish() {
  // Stopped first, so that a pending tick cannot show the window after Finish.
  ShowTimer->stop();
  PutBackRestoreHandler();
  hide();
  EnableWindowsAgain();  // also when the window was never shown through Qt
  TApplication::Instance().Restore();
  finished_ = true;
}

void TfrmWait::ApplicationRestored() {
  // Putting the handler back first clears the installed flag, so Start remembers the application's
  // own handler again. The timer is rearmed, so a restore at progress 70 leaves the window hidden.
  PutBackRestoreHandler();
  Start(lMessage->text());
  QCoreApplication::processEvents();
}

void TfrmWait::ShowFormOnTimer() {
  ShowTimer->stop();
  // At progress 60 on the tick, the window is never shown. processEvents lets a shown window paint
  // at once.
  if (!finished_ && pb->value() <= 50) show();
  QCoreApplication::processEvents();
}

void TfrmWait::btnCancelClick() { aborted_ = true; }

void TfrmWait::PutBackRestoreHandler() {
  TApplication::Instance().OnRestore = previous_restore_;
  restore_handler_installed_ = false;
}

void TfrmWait::btnBgModeClick() {
  // The handler captures this; Finish, including the one the destructor runs, replaces it with the
  // remembered handler.
  TApplication::Instance().OnRestore = [this] { ApplicationRestored(); };
  restore_handler_installed_ = true;
  hide();
  TApplication::Instance().Minimize();
  QCoreApplication::processEvents();
}

void TfrmWait::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;  // the window system re-showing it
  ShowTimer->stop();
  CenterOnDesktop(*this);
  // A second show while the windows are still disabled keeps the first list and the first active
  // window.
  if (windows_disabled_) return;
  active_before_ = QApplication::activeWindow();
  disabled_windows_.clear();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Only windows that are enabled now are recorded, so a window already disabled elsewhere stays
    // disabled afterwards.
    if (w != this && w->isVisible() && w->isEnabled()) {
      w->setEnabled(false);
      disabled_windows_.emplace_back(w);
    }
  }
  windows_disabled_ = true;
}

void TfrmWait::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous()) return;  // minimised with the application
  ShowTimer->stop();
  EnableWindowsAgain();
}

void TfrmWait::EnableWindowsAgain() {
  // Makes the second of two calls (hideEvent, then Finish) do nothing.
  if (!windows_disabled_) return;
  for (const QPointer<QWidget>& w : disabled_windows_) {
    // A window destroyed meanwhile reads as null through its QPointer and is skipped.
    if (w) w->setEnabled(true);
  }
  disabled_windows_.clear();
  if (active_before_) active_before_->activateWindow();
  active_before_.clear();
  windows_disabled_ = false;
}

void TfrmWait::closeEvent(QCloseEvent* event) {
  // Only Finish ends the window; its owner still holds it.
  event->ignore();
}

// The click runs btnCancelClick through the signal, so Esc only sets Aborted and the window stays
// open.
void TfrmWait::reject() { btnCancel->click(); }

}  // namespace platform
