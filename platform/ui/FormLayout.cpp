#include "platform/ui/FormLayout.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {

void SetFormClientArea(QWidget& form, int width, int height) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  form.setFont(font);
  form.setFixedSize(width, height);
}

void CenterOnDesktop(QWidget& form) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    form.move(desktop.center() - form.rect().center());
  }
}

}  // namespace platform
