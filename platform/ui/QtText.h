// Text at the window toolkit's edge: the engine and the game keep cp1250
// bytes, Qt keeps UTF-16. Every conversion goes through the one cp1250 table.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

QString ToQString(std::string_view cp1250);
std::string FromQString(const QString& text);

}  // namespace platform
