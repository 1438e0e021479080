#include "game/GameSettings.h"

#include <QSettings>

#include "platform/sys/File.h"
#include "platform/ui/QtText.h"

namespace game {

namespace {

struct Entry {
  std::string TGameSettings::*field;
  const char* key;
  const char* variable;
};

constexpr Entry kEntries[] = {
    {&TGameSettings::DatabasePassword, "Settings/DatabasePassword", "BRUMVEST_DATABASE_PASSWORD"},
    {&TGameSettings::ServiceName, "Settings/ServiceName", "BRUMVEST_SERVICE_NAME"},
    {&TGameSettings::ServiceCode, "Settings/ServiceCode", "BRUMVEST_SERVICE_CODE"},
};

}  // namespace

TGameSettings TGameSettings::Defaults() {
  // The delivered database is encrypted with this password, and the service
  // staff were given this name and code.
  TGameSettings s;
  s.DatabasePassword = "kobalto";
  s.ServiceName = "kobalto";
  s.ServiceCode = "kobalto";
  return s;
}

TGameSettings TGameSettings::Load(const std::string& program_dir) {
  TGameSettings s = Defaults();
  const std::string file = program_dir + "/BrumvestGame.ini";
  if (platform::FileExists(file)) {
    // Qt reads the file itself; its name goes to Qt converted with the code
    // page's table, and Qt gives the system the UTF-8 form, as the seam does.
    QSettings ini(platform::ToQString(file), QSettings::IniFormat);
    for (const Entry& e : kEntries) {
      if (ini.contains(QLatin1String(e.key))) s.*e.field = platform::FromQString(ini.value(QLatin1String(e.key)).toString());
    }
    s.ConfirmGroupDelete = ini.value(QStringLiteral("Settings/ConfirmGroupDelete"), s.ConfirmGroupDelete).toBool();
  }
  if (qEnvironmentVariableIsSet("BRUMVEST_CONFIRM_GROUP_DELETE")) {
    const QString value = qEnvironmentVariable("BRUMVEST_CONFIRM_GROUP_DELETE").trimmed().toLower();
    s.ConfirmGroupDelete = value == QStringLiteral("true") || value == QStringLiteral("1");
  }
  for (const Entry& e : kEntries) {
    if (qEnvironmentVariableIsSet(e.variable)) s.*e.field = platform::FromQString(qEnvironmentVariable(e.variable));
  }
  return s;
}

}  // namespace game
