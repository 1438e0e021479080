/*
 * Builds the game's message boxes and questions on the platform's custom box, each captioned
 * "Brumvest" and showing one sign picture that is drawn anew at each call.
 */
#include "game/GameMessages.h"

#include <QPainter>
#include <QPixmap>

#include "platform/ui/MessageBox.h"

namespace game {

namespace {

// The message picture: a round blue sign with a white "i".
QPixmap MessagePicture() {
  // A transparent 32 by 32 pixmap with the circle 1 pixel in from each edge, so only the sign
  // shows.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(40, 110, 200));
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, 30, 30);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(20);
  p.setFont(font);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("i"));
  return pixmap;
}

}  // namespace

void ShowGameMessage(const QString& text, QWidget* parent) {
  platform::ShowCustomMessage(parent, QStringLiteral("Brumvest"), text, MessagePicture());
}

QString UnnamableFileMessage(const QString& name) {
  // Unlike the callers' texts, this one builds the "Brumvest üzenet:" prefix and its line break
  // in.
  return QString::fromUtf8("Brumvest üzenet:\nA fájl nevében olyan betű van, amelyet a program nem tud kezelni: ") +
         name;
}

bool AskGameQuestion(const QString& text, TGameQuestion buttons, QWidget* parent) {
  // Index 0 is always the yes button ("Igen" or "OK"), so only an answer of 0 gives true; the
  // second button, Esc or the close box give false.
  const QStringList texts = buttons == TGameQuestion::kYesNo
                                ? QStringList{QStringLiteral("Igen"), QStringLiteral("Nem")}
                                : QStringList{QStringLiteral("OK"), QString::fromUtf8("Mégse")};
  return platform::ShowCustomQuestion(parent, QStringLiteral("Brumvest"), text, MessagePicture(), texts) == 0;
}

}  // namespace game
