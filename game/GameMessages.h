// The game's message convention: every message of the game and the service
// panel is a custom message box captioned "Brumvest" with the game's message
// picture and the OK button only; each text begins with "Brumvest üzenet:"
// and a line break (the callers' texts carry it).
//
// The service panel's questions (delete a row, replace a file, delete a
// group) keep the same look and speak the game's language: "Igen" / "Nem",
// or "OK" / "Mégse"; the second button, Esc and the close box say no.
#pragma once

#include <QString>

class QWidget;

namespace game {

void ShowGameMessage(const QString& text, QWidget* parent = nullptr);

enum class TGameQuestion { kYesNo, kOkCancel };
// True when the first button ("Igen" or "OK") was pressed.
bool AskGameQuestion(const QString& text, TGameQuestion buttons, QWidget* parent = nullptr);

// The message for a file chosen in a dialog whose name has a letter the
// program's code page (cp1250) cannot hold: the engine could only reach
// another file by it, so nothing is read or written.
QString UnnamableFileMessage(const QString& name);

}  // namespace game
