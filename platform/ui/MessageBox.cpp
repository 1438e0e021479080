#include "platform/ui/MessageBox.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace platform {

namespace {
TMessageHook& Hook() {
  static TMessageHook hook;
  return hook;
}
}  // namespace

TMessageHook SetMessageHook(TMessageHook hook) {
  TMessageHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

void ShowCustomMessage(QWidget* parent, const QString& caption, const QString& text, const QPixmap& image) {
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  if (!image.isNull()) box.setIconPixmap(image);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  if (Hook()) {
    // Posted before the loop starts, so it runs inside the box's own loop.
    QPointer<QMessageBox> guard(&box);
    QTimer::singleShot(0, &box, [guard] {
      if (guard && Hook()) Hook()(*guard);
    });
  }
  box.exec();
}

}  // namespace platform
