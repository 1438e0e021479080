// A file system in which the running program seems to lie elsewhere: the
// link the system keeps to the program file ("/proc/self/exe") is read from
// another link, which a test points at a folder of its choice (a name on
// disk with Hungarian letters, or one the code page cannot hold). The real
// system then reads and converts that link as it would the program's own.
// Everything else goes to the target unchanged.
#pragma once

#include <cstring>
#include <string>

#include "platform/sys/FileSystem.h"

namespace kst::test {

class MovedProgramFileSystem final : public platform::TForwardingFileSystem {
 public:
  // `link` is the ANSI name of a symbolic link whose target is the program
  // file as the test wants it seen.
  explicit MovedProgramFileSystem(std::string link, platform::TFileSystem& target = platform::RealFileSystem())
      : TForwardingFileSystem(target), link_(std::move(link)) {}

  int ReadLink(const char* path, std::string* result) override {
    return TForwardingFileSystem::ReadLink(std::strcmp(path, "/proc/self/exe") == 0 ? link_.c_str() : path, result);
  }

 private:
  std::string link_;
};

}  // namespace kst::test
