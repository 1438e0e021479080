// make-demo-data: writes the game's demo database and sound files.
//
//   make-demo-data <folder> [--seed N]
//
// makes <folder>/Data/BrumvestData.kst and <folder>/Sound/*.wav. The same
// seed gives the same bytes. <folder> is the game's program folder, and the
// database password is the game's own setting, read as the game reads it:
// BRUMVEST_DATABASE_PASSWORD from the environment, else DatabasePassword
// from <folder>/BrumvestGame.ini, else the game's default. So the game
// opens the file it was given without asking.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "game/GameSettings.h"
#include "platform/sys/CodePage.h"
#include "tools/DemoData.h"

int main(int argc, char** argv) {
  std::string folder;
  uint32_t seed = 20240601;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (folder.empty() && !arg.empty() && arg[0] != '-') {
      folder = arg;
    } else {
      folder.clear();
      break;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: make-demo-data <folder> [--seed N]\n");
    return 2;
  }
  // The argument is the file system's form of the folder's name; the
  // engine and the game take names in the code page.
  std::string ansi_folder;
  if (!platform::Utf8ToCp1250Exact(folder, &ansi_folder)) {
    std::fprintf(stderr, "make-demo-data: the folder's name has a character the code page cannot hold: %s\n",
                 folder.c_str());
    return 1;
  }
  try {
    demo::MakeDemoData(ansi_folder, game::TGameSettings::Load(ansi_folder).DatabasePassword, seed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-demo-data: %s\n", platform::Cp1250ToUtf8(e.what()).c_str());
    return 1;
  }
  std::printf("make-demo-data: wrote %s/Data/BrumvestData.kst and %s/Sound\n", folder.c_str(), folder.c_str());
  return 0;
}
