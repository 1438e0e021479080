// A private, empty temporary folder for one test, named by TMPDIR while the
// object lives, so a test can see every file the engine leaves in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"

namespace kst::test {

// The folder for temporary files as the engine names it
// (platform::TemporaryDirectory); a test fails where it cannot be named.
inline std::string TemporaryFolder() {
  std::string folder;
  EXPECT_EQ(platform::TemporaryDirectory(&folder), platform::kErrorSuccess);
  return folder;
}

class PrivateTempDir {
 public:
  PrivateTempDir() {
    const char* old = getenv("TMPDIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kst-streams-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTempDir() {
    if (had_old_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::string& path() const { return path_; }

  // The names in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace kst::test
