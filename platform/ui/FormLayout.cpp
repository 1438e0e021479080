#include "platform/ui/FormLayout.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>

namespace platform {

void SetFormClientArea(QWidget& form, int width, int height) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  form.setFont(font);
  form.setFixedSize(width, height);
}

int TitleBarWidth(const QWidget& form, const QString& title) {
  QStyleOptionTitleBar bar;
  bar.initFrom(&form);
  bar.text = title;
  bar.titleBarFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                      Qt::WindowCloseButtonHint;
  bar.subControls = QStyle::SC_All;
  // What the bar takes besides its label does not depend on its width.
  constexpr int kProbe = 1000;
  QStyle* style = form.style();
  bar.rect = QRect(0, 0, kProbe, style->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &form));
  const QRect label = style->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, &form);
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + (kProbe - label.width());
}

void CenterOnDesktop(QWidget& form) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    form.move(desktop.center() - form.rect().center());
  }
}

}  // namespace platform
