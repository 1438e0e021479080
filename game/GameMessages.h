// The game's message convention: every message of the game and the service
// panel is a custom message box captioned "Brumvest" with the game's message
// picture and the OK button only; each text begins with "Brumvest üzenet:"
// and a line break (the callers' texts carry it).
#pragma once

#include <QString>

class QWidget;

namespace game {

void ShowGameMessage(const QString& text, QWidget* parent = nullptr);

}  // namespace game
