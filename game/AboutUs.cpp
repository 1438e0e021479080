#include "game/AboutUs.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include "game/EventGuard.h"
#include "game/GameApplication.h"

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
  // Clicks on the plain labels reach the box, which hides itself.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

QLabel* NewLink(QWidget* parent, const QString& url, const QString& text, int y) {
  auto* label = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#FFCC33\">%2</a>").arg(url, text), parent);
  label->setOpenExternalLinks(true);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  label->setGeometry(10, y, 280, 18);
  return label;
}
}  // namespace

TFAboutUs::TFAboutUs() {
  setObjectName(QStringLiteral("FAboutUs"));
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setWindowOpacity(245.0 / 255.0);
  setFixedSize(300, 160);
  Label1 = NewLabel(this, QStringLiteral("Csilingo"), 4, 32, true);
  Label2 = NewLabel(this, QStringLiteral("Kestrel Engine"), 46, 13, false);
  Label5 = NewLabel(this, QString::fromUtf8("Megrendelő: Brumvest"), 66, 13, false);
  Label6 = NewLabel(this, QStringLiteral("Version:"), 86, 13, false);
  Label7 = NewLabel(this, QString(), 86, 13, false);
  Label7->setGeometry(80, 86, 200, 21);
  Label3 = NewLink(this, QStringLiteral("https://www.vandrix.hu"), QStringLiteral("www.vandrix.hu"), 110);
  Label4 = NewLink(this, QStringLiteral("mailto:info@vandrix.hu"), QStringLiteral("info@vandrix.hu"), 130);
}

void TFAboutUs::FormActivate() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move((area.width() - width()) / 2, (area.height() - height()) / 3);
  }
  Label7->setText(ProgramVersion());
}

void TFAboutUs::AboutClick() { hide(); }

void TFAboutUs::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  RunHandler([this] { FormActivate(); });
}

void TFAboutUs::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  RunHandler([this] { AboutClick(); });
}

void TFAboutUs::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The box's outline: a rounded card.
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), 18, 18);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

}  // namespace game
