/*
 * Puts the engine's window calls on Qt. Messages and errors become QMessageBox dialogs, and the
 * password prompt goes to ExecutePassDialog. Each wait window is a TQtWaitWindow that forwards to
 * a TfrmWait it owns. MessageDlg builds its buttons from the kButtons table, picks the default and
 * Esc buttons, runs the box modally and maps the clicked button back to a modal result.
 */
#include "platform/ui/QtWindowInterface.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "platform/ui/PasswordDialog.h"
#include "platform/ui/QtText.h"
#include "platform/ui/WaitForm.h"

namespace platform {

namespace {

// Owns its form by value, so the form is freed with the wait window, and the form's destructor
// finishes it if the caller has not.
class TQtWaitWindow final : public TWaitWindow {
 public:
  void Start(std::string_view message) override { form_.Start(ToQString(message)); }
  // Out-of-range values are clamped: 150 shows as 100 and -5 as 0. Progress reads back the clamped
  // value.
  void SetProgress(int32_t percent) override { form_.pb->setValue(std::clamp(percent, 0, 100)); }
  int32_t Progress() const override { return form_.pb->value(); }
  void ShowNow() override { form_.show(); }
  bool Aborted() const override { return form_.Aborted(); }
  void Finish() override { form_.Finish(); }
  bool Finished() const override { return form_.Finished(); }

 private:
  TfrmWait form_;
};

struct ButtonText {
  TMsgDlgBtn button;
  const char* text;
  QMessageBox::ButtonRole role;
  TModalResult result;
};

// Keep this table in the order of the TMsgDlgBtn values, because the Esc search indexes it by a
// button's value. The order also decides the order in which buttons are added. Help answers
// mrNone.
constexpr ButtonText kButtons[] = {
    {mbYes, "&Yes", QMessageBox::YesRole, mrYes},
    {mbNo, "&No", QMessageBox::NoRole, mrNo},
    {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
    {mbCancel, "Cancel", QMessageBox::RejectRole, mrCancel},
    {mbAbort, "&Abort", QMessageBox::RejectRole, mrAbort},
    {mbRetry, "&Retry", QMessageBox::AcceptRole, mrRetry},
    {mbIgnore, "&Ignore", QMessageBox::AcceptRole, mrIgnore},
    {mbAll, "&All", QMessageBox::YesRole, mrAll},
    {mbNoToAll, "N&o to All", QMessageBox::NoRole, mrNoToAll},
    {mbYesToAll, "Yes to &All", QMessageBox::YesRole, mrYesToAll},
    {mbHelp, "&Help", QMessageBox::HelpRole, mrNone},
};

QString Caption(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
  }
  // mtCustom, and any value not listed above, captions the box with the application's name.
  return QApplication::applicationName();
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// The style applies to every widget of the application, including the message boxes built below.
TQtWindowInterface::TQtWindowInterface() { QApplication::setStyle(QStringLiteral("Fusion")); }

// Handles the events already pending and returns without waiting for new ones.
void TQtWindowInterface::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtWindowInterface::ShowException(const std::exception& error) {
  // The exception's text is read as cp1250, and the box blocks until the user closes it.
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                  ToQString(error.what()), QMessageBox::Ok);
  box.exec();
}

TModalResult TQtWindowInterface::MessageDlg(std::string_view text, TMsgDlgType type,
                                            TMsgDlgButtons buttons) {
  QMessageBox box(IconOf(type), Caption(type), ToQString(text));
  std::vector<std::pair<QAbstractButton*, TModalResult>> added;
  // Buttons are added in table order, so Yes precedes OK. Example: Yes, No and Cancel give Yes as
  // default and Cancel for Esc.
  for (const ButtonText& b : kButtons) {
    if (!HasButton(buttons, b.button)) continue;
    QPushButton* button = box.addButton(QString::fromLatin1(b.text), b.role);
    added.emplace_back(button, b.result);
    // The first of OK and Yes is the default; Cancel, else No, else OK
    // answers Esc.
    if ((b.button == mbOK || b.button == mbYes) && box.defaultButton() == nullptr) {
      box.setDefaultButton(button);
    }
  }
  for (TMsgDlgBtn escape : {mbCancel, mbNo, mbOK}) {
    auto it = std::find_if(added.begin(), added.end(), [&](const auto& entry) {
      // kButtons[escape] works only while each button's value equals its row in the table.
      return entry.second == kButtons[escape].result;
    });
    if (it != added.end()) {
      box.setEscapeButton(it->first);
      break;
    }
  }
  box.exec();
  // A box closed with no click and no escape button has no clickedButton, and so answers mrCancel.
  for (const auto& [button, result] : added) {
    if (box.clickedButton() == button) return result;
  }
  return mrCancel;
}

bool TQtWindowInterface::ExecutePassword(std::string_view name, std::string& password) {
  return ExecutePassDialog(password, name);
}

std::unique_ptr<TWaitWindow> TQtWindowInterface::CreateWaitWindow() {
  return std::make_unique<TQtWaitWindow>();
}

}  // namespace platform
