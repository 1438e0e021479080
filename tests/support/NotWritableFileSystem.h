// A file system in which one file can be read but not written by this
// process, as a file owned by another user or on a read-only mount is: every
// open of it for writing fails with EACCES, while its attributes still say
// it is writable. Everything else goes to the target unchanged.
#pragma once

#include <cerrno>
#include <string>

#include "platform/sys/FileSystem.h"

namespace kst::test {

class NotWritableFileSystem final : public platform::TFileSystem {
 public:
  explicit NotWritableFileSystem(std::string path, platform::TFileSystem& target = platform::RealFileSystem())
      : path_(std::move(path)), target_(target) {}

  int Open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY && path_ == path) {
      errno = EACCES;
      return -1;
    }
    return target_.Open(path, flags, mode);
  }
  int Close(int fd) override { return target_.Close(fd); }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t position) override {
    return target_.PRead(fd, buffer, count, position);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override {
    return target_.PWrite(fd, buffer, count, position);
  }
  int Truncate(int fd, off_t size) override { return target_.Truncate(fd, size); }
  int Sync(int fd) override { return target_.Sync(fd); }
  int Lock(int fd, int command, struct flock* lock) override { return target_.Lock(fd, command, lock); }
  int FileStat(int fd, struct stat* st) override { return target_.FileStat(fd, st); }
  int Stat(const char* path, struct stat* st) override { return target_.Stat(path, st); }
  int LinkStat(const char* path, struct stat* st) override { return target_.LinkStat(path, st); }
  int Unlink(const char* path) override { return target_.Unlink(path); }
  int Rename(const char* from, const char* to) override { return target_.Rename(from, to); }
  int MakeTemporary(char* path_template) override { return target_.MakeTemporary(path_template); }

 private:
  std::string path_;
  platform::TFileSystem& target_;
};

}  // namespace kst::test
