#include "platform/ui/MessageBox.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace platform {

namespace {
TMessageHook& Hook() {
  static TMessageHook hook;
  return hook;
}

void Prepare(QMessageBox& box, const QString& caption, const QString& text, const QPixmap& image) {
  box.setWindowTitle(caption);
  box.setText(text);
  if (!image.isNull()) box.setIconPixmap(image);
}

void Run(QMessageBox& box) {
  if (Hook()) {
    // Posted before the loop starts, so it runs inside the box's own loop.
    QPointer<QMessageBox> guard(&box);
    QTimer::singleShot(0, &box, [guard] {
      if (guard && Hook()) Hook()(*guard);
    });
  }
  box.exec();
}
}  // namespace

TMessageHook SetMessageHook(TMessageHook hook) {
  TMessageHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

void ShowCustomMessage(QWidget* parent, const QString& caption, const QString& text, const QPixmap& image) {
  QMessageBox box(parent);
  Prepare(box, caption, text, image);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  Run(box);
}

int ShowCustomQuestion(QWidget* parent, const QString& caption, const QString& text, const QPixmap& image,
                       const QStringList& buttons) {
  QMessageBox box(parent);
  Prepare(box, caption, text, image);
  std::vector<QAbstractButton*> added;
  for (qsizetype i = 0; i < buttons.size(); ++i) {
    const bool last = i + 1 == buttons.size();
    QPushButton* button = box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    if (i == 0) box.setDefaultButton(button);
    if (last) box.setEscapeButton(button);
    added.push_back(button);
  }
  Run(box);
  for (size_t i = 0; i < added.size(); ++i) {
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  }
  return static_cast<int>(added.size()) - 1;  // closed without a button: as Esc
}

}  // namespace platform
