// make-demo-data: writes the game's demo database and sound files.
//
//   make-demo-data <folder> [--seed N]
//
// makes <folder>/Data/BrumvestData.kst and <folder>/Sound/*.wav. The same
// seed gives the same bytes. The database password is the game's setting
// BRUMVEST_DATABASE_PASSWORD when it is set in the environment, else the
// game's default.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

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
  const char* password = std::getenv("BRUMVEST_DATABASE_PASSWORD");
  try {
    demo::MakeDemoData(folder, password != nullptr ? password : "kobalto", seed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-demo-data: %s\n", e.what());
    return 1;
  }
  std::printf("make-demo-data: wrote %s/Data/BrumvestData.kst and %s/Sound\n", folder.c_str(), folder.c_str());
  return 0;
}
