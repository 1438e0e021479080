// `TKSTPassDialog`: the prompt shown when a database cannot be opened
// because its password is wrong, and `ExecutePassDialog`, which runs it.
//
// OK (or Enter) stores the typed text, an empty one too, in the password the
// dialog was given and answers true; Cancel or the close box leave that
// password as it was and answer false. The typed text is shown as "*" only.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {

class TKSTPassDialog : public QDialog {
 public:
  // `password`: where OK stores the typed text (cp1250); it must outlive
  // the dialog.
  TKSTPassDialog(std::string& password, QWidget* parent = nullptr);

  // Controls, in tab order (the edit first).
  QLabel* Label1;
  QLabel* lbName;
  QLineEdit* Pass;
  QPushButton* cbOk;
  QPushButton* cbCancel;

  void cbOkClick();

 private:
  std::string& password_;
};

// Shows the dialog modally with `name` (cp1250) above the edit and an empty
// edit; true exactly when it was closed with OK.
bool ExecutePassDialog(std::string& password, std::string_view name);

}  // namespace platform
