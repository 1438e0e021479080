// `TfrmWait`: the engine's wait window, a small progress window with Abort
// and Background Mode buttons shown while a database is repaired or a table
// is copied, imported or restructured.
//
// Life of a window (its owner creates it, keeps it and frees it):
//   Start(message)  the text is set, Aborted cleared, the application's
//                   restore handler remembered and the 500 ms show timer
//                   armed; nothing is shown yet.
//   ShowTimer       shows the window only when Finish has not run and the
//                   progress is at most 50, so short work never flashes it.
//   shown           every other visible, enabled top-level window is
//                   disabled (as for a modal window) until it is hidden.
//   Abort, Esc      set Aborted; the window stays until Finish.
//   Background Mode hides the window and minimises the application; when
//                   the user restores it, Start runs again with the same text.
//   Finish          stops the timer, gives the application its restore
//                   handler back, hides the window and restores the
//                   application.
// The window never closes itself and ignores the user's close requests, so
// its owner's reference stays valid until the owner frees it; freeing an
// unfinished window finishes it first. The windows it disabled and the one
// that was active are held weakly: one closed meanwhile is never touched.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace platform {

class TfrmWait : public QDialog {
 public:
  TfrmWait();
  ~TfrmWait() override;

  void Start(const QString& message);
  void Finish();
  // Run when the user restores the application after Background Mode.
  void ApplicationRestored();

  bool Aborted() const { return aborted_; }
  bool Finished() const { return finished_; }
  bool WindowsDisabled() const { return windows_disabled_; }

  // Controls, in tab order.
  QLabel* lMessage;
  QPushButton* btnCancel;
  QProgressBar* pb;
  QPushButton* btnBgMode;
  QTimer* ShowTimer;

  // The timer's and the buttons' handlers.
  void ShowFormOnTimer();
  void btnCancelClick();
  void btnBgModeClick();

 protected:
  void showEvent(QShowEvent* event) override;   // FormShow
  void hideEvent(QHideEvent* event) override;   // FormHide
  void closeEvent(QCloseEvent* event) override;
  // Esc presses Abort instead of hiding the window.
  void reject() override;

 private:
  void EnableWindowsAgain();
  void PutBackRestoreHandler();

  std::vector<QPointer<QWidget>> disabled_windows_;
  QPointer<QWidget> active_before_;
  std::function<void()> previous_restore_;
  bool restore_handler_installed_ = false;  // background mode's handler is in place
  bool windows_disabled_ = false;
  bool finished_ = false;
  bool aborted_ = false;
};

}  // namespace platform
