// `TQtWindowInterface`: the engine's window interface (WindowInterface.h) on
// Qt 6 Widgets. The game installs one at start-up, after its QApplication
// exists; creating it selects the Fusion style for the whole application.
#pragma once

#include "platform/rtl/WindowInterface.h"

namespace platform {

class TQtWindowInterface : public TWindowInterface {
 public:
  TQtWindowInterface();

  void ProcessMessages() override;
  // A critical message box captioned with the application's name.
  void ShowException(const std::exception& error) override;
  TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) override;
  // The password dialog (PasswordDialog.h).
  bool ExecutePassword(std::string_view name, std::string& password) override;
  // A TfrmWait (WaitForm.h).
  std::unique_ptr<TWaitWindow> CreateWaitWindow() override;
};

}  // namespace platform
