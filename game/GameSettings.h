// `TGameSettings`: the game's settings: the database password and the
// service panel's access name and code.
//
// Each has a built-in default and can be set, in order of precedence, by an
// environment variable or by a line in the optional file "BrumvestGame.ini"
// beside the program (section [Settings]):
//   BRUMVEST_DATABASE_PASSWORD  DatabasePassword
//   BRUMVEST_SERVICE_NAME       ServiceName
//   BRUMVEST_SERVICE_CODE       ServiceCode
//   BRUMVEST_CONFIRM_GROUP_DELETE  ConfirmGroupDelete (true/false; by default a
//                               picture group is deleted without a question)
// The demo-data maker reads the database password through this too, so the
// game opens the file it made.
// The values are secrets: nothing writes them to a log or shows them.
// Texts are kept in cp1250, as the engine and the typed texts are.
#pragma once

#include <string>

namespace game {

struct TGameSettings {
  std::string DatabasePassword;
  std::string ServiceName;
  std::string ServiceCode;
  bool ConfirmGroupDelete = false;

  // The defaults, then the settings file in `program_dir` (an ANSI name, as
  // the engine's), then the environment.
  static TGameSettings Load(const std::string& program_dir);
  static TGameSettings Defaults();
};

}  // namespace game
