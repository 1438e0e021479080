// Text at the window toolkit's edge: the engine and the game keep cp1250
// bytes, Qt keeps UTF-16. Every conversion goes through the one cp1250 table.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

QString ToQString(std::string_view cp1250);
// Characters with no cp1250 byte become '?'.
std::string FromQString(const QString& text);
// For a name (a file chosen in a dialog): false, and *cp1250 unchanged, when
// a character has no cp1250 byte, where a '?' would name another file.
bool FromQStringExact(const QString& text, std::string* cp1250);

}  // namespace platform
