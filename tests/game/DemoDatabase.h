// The demo database for the game's tests, made once per test executable by
// the demo-data tool itself, and copied into a test's own folder when the
// test changes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/support/TempDir.h"

namespace game::test {

// The folder holding Data/BrumvestData.kst and Sound/ as the tool made them
// (in the system's temporary folder, removed at exit). Call it first from a
// suite's set-up: a test's private temporary folder must not hold it.
inline const std::string& DemoFolder() {
  static const std::string folder = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/kst-game-demo-" +
                            std::to_string(::getpid());
    const std::string command = std::string(KST_MAKE_DEMO_DATA) + " " + dir + " > /dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "make-demo-data failed";
    return dir;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return folder;
}

// A private copy of the demo folder for one test.
class DemoCopy {
 public:
  DemoCopy() { std::filesystem::copy(source_, dir_.path(), std::filesystem::copy_options::recursive); }
  const std::string& Folder() const { return dir_.path(); }
  std::string DatabaseFile() const { return dir_.path() + "/Data/BrumvestData.kst"; }

 private:
  std::string source_ = DemoFolder();  // before the private folder exists
  kst::test::PrivateTempDir dir_;
};

}  // namespace game::test
