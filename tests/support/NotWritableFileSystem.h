// A file system in which one file can be read but not written by this
// process, as a file owned by another user or on a read-only mount is: every
// open of it for writing fails with EACCES, while its attributes still say
// it is writable. Everything else goes to the target unchanged.
#pragma once

#include <cerrno>
#include <string>

#include "platform/sys/FileSystem.h"

namespace kst::test {

class NotWritableFileSystem final : public platform::TForwardingFileSystem {
 public:
  explicit NotWritableFileSystem(std::string path, platform::TFileSystem& target = platform::RealFileSystem())
      : TForwardingFileSystem(target), path_(std::move(path)) {}

  int Open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY && path_ == path) {
      errno = EACCES;
      return -1;
    }
    return TForwardingFileSystem::Open(path, flags, mode);
  }

 private:
  std::string path_;
};

}  // namespace kst::test
