// How readable the game's message boxes are as they are drawn: the game's
// style sheet is applied as the program applies it, and every custom message
// box or question shown while a MessageContrast lives is rendered, its text
// area measured and the box closed with OK (a question as Esc closes it).
//
// The measure is the contrast ratio of the text's colour against its
// background, both taken from the rendered pixels: the background is the
// colour most of the text area shows, the text the pixel farthest from it in
// luminance. Readable text needs a ratio of at least 4.5.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/GameApplication.h"
#include "platform/ui/MessageBox.h"

namespace game::test {

// The relative luminance of a colour as the accessibility guidelines define it.
inline double Luminance(QRgb rgb) {
  auto channel = [](int c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline double ContrastRatio(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in `area` of `image` against its background;
// 1 when nothing but the background is there.
inline double TextContrast(const QImage& image, const QRect& area) {
  QHash<QRgb, int> counts;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  QRgb background = 0;
  int most = -1;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > most) most = it.value(), background = it.key();
  double best = 1.0;
  for (auto it = counts.begin(); it != counts.end(); ++it) best = std::max(best, ContrastRatio(it.key(), background));
  return best;
}

class MessageContrast {
 public:
  struct Measured {
    std::string text;  // UTF-8
    double contrast = 0;
  };

  MessageContrast() {
    QApplication::setStyle(QStringLiteral("Fusion"));
    qApp->setStyleSheet(GameStyleSheet());
    previous_ = platform::SetMessageHook([this](QMessageBox& box) {
      const QImage image = box.grab().toImage();
      const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      Measured m;
      m.text = box.text().toStdString();
      if (label != nullptr) m.contrast = TextContrast(image, QRect(label->mapTo(&box, QPoint(0, 0)), label->size()));
      shown.push_back(std::move(m));
      QAbstractButton* end = box.button(QMessageBox::Ok) != nullptr ? box.button(QMessageBox::Ok) : box.escapeButton();
      end->click();
    });
  }
  ~MessageContrast() {
    platform::SetMessageHook(std::move(previous_));
    qApp->setStyleSheet(QString());
  }
  MessageContrast(const MessageContrast&) = delete;
  MessageContrast& operator=(const MessageContrast&) = delete;

  std::vector<Measured> shown;

 private:
  platform::TMessageHook previous_;
};

}  // namespace game::test
