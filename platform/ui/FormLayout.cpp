#include "platform/ui/FormLayout.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>
#include <algorithm>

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
  const int height = style->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &form);
  bar.rect = QRect(0, 0, kProbe, height);
  const QRect label = style->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, &form);
  // A window manager draws the bar itself, with buttons and gaps of its own
  // (openbox's take about 110 pixels beside the label) and often a larger
  // font: at least an icon and three buttons as squares of the bar's height
  // with their gaps, and a fifth more for the title.
  const int beside_label = std::max(kProbe - label.width(), 4 * (height + 4) + 16);
  QFont font = QApplication::font();
  font.setBold(true);
  const int text = QFontMetrics(font).horizontalAdvance(title);
  return text + (text + 4) / 5 + beside_label;
}

void CenterOnDesktop(QWidget& form) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    form.move(desktop.center() - form.rect().center());
  }
}

}  // namespace platform
