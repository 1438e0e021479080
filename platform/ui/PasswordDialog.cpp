#include "platform/ui/PasswordDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "platform/ui/FormLayout.h"
#include "platform/ui/QtText.h"

namespace platform {

TKSTPassDialog::TKSTPassDialog(std::string& password, QWidget* parent)
    : QDialog(parent), password_(password) {
  setWindowTitle(QStringLiteral("Database authentication"));
  // The form was laid out for a title bar that showed its title in 216
  // pixels; today's title bars take more, and a window manager cuts a title
  // that does not fit. The form takes the width its title needs: the
  // controls keep their places, the name and the edit stretch with it and
  // Cancel stays at its right edge.
  const int width = std::max(216, TitleBarWidth(*this, windowTitle()));
  const int more = width - 216;
  SetFormClientArea(*this, width, 118);

  Label1 = new QLabel(QStringLiteral("Password:"), this);
  // The form was laid out for a narrower font than the ones at hand: the
  // label takes the room up to the edit, so "Password:" shows whole.
  Label1->setGeometry(8, 36, 60, 13);

  lbName = new QLabel(this);
  lbName->setGeometry(8, 8, 193 + more, 13);
  lbName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  Pass = new QLineEdit(this);
  Pass->setGeometry(72, 32, 130 + more, 21);
  Pass->setEchoMode(QLineEdit::Password);
  Pass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'

  cbOk = new QPushButton(QStringLiteral("OK"), this);
  cbOk->setGeometry(8, 72, 75, 25);
  cbOk->setDefault(true);

  cbCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cbCancel->setGeometry(128 + more, 72, 75, 25);
  cbCancel->setAutoDefault(false);

  setTabOrder(Pass, cbOk);
  setTabOrder(cbOk, cbCancel);
  Pass->setFocus();

  connect(cbOk, &QPushButton::clicked, this, [this] { cbOkClick(); });
  connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TKSTPassDialog::cbOkClick() {
  password_ = FromQString(Pass->text());
  accept();
}

bool ExecutePassDialog(std::string& password, std::string_view name) {
  TKSTPassDialog dialog(password);
  dialog.Pass->clear();
  dialog.lbName->setText(ToQString(name));
  CenterOnDesktop(dialog);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace platform
