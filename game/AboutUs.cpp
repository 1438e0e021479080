#include "game/AboutUs.h"

#include <QLabel>
#include <QMouseEvent>

namespace game {

namespace {
QLabel* NewLabel(QWidget* parent, const QString& text, int y, int pixel_size, bool underline) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixel_size);
  font.setBold(true);
  font.setUnderline(underline);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: grey;"));
  label->setGeometry(10, y, 280, pixel_size + 8);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}
}  // namespace

TFAboutUs::TFAboutUs() {
  setObjectName(QStringLiteral("FAboutUs"));
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setWindowOpacity(245.0 / 255.0);
  setFixedSize(300, 160);
  Label1 = NewLabel(this, QStringLiteral("Csilingo"), 8, 32, true);
  Label2 = NewLabel(this, QStringLiteral("Kestrel Engine"), 56, 13, false);
  Label5 = NewLabel(this, QString::fromUtf8("Megrendelő: Brumvest"), 80, 13, false);
  Label6 = NewLabel(this, QStringLiteral("Version:"), 104, 13, false);
  Label7 = NewLabel(this, QStringLiteral("1.0.0.0"), 104, 13, false);
  Label7->move(80, 104);
}

void TFAboutUs::AboutClick() { hide(); }

void TFAboutUs::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  AboutClick();
}

}  // namespace game
