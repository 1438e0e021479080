#include "platform/sys/FileSystem.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

class TRealFileSystem final : public TFileSystem {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int Close(int fd) override { return ::close(fd); }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t position) override {
    return ::pread(fd, buffer, count, position);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override {
    return ::pwrite(fd, buffer, count, position);
  }
  int Truncate(int fd, off_t size) override { return ::ftruncate(fd, size); }
  int Sync(int fd) override { return ::fsync(fd); }
  int Lock(int fd, int command, struct flock* lock) override { return ::fcntl(fd, command, lock); }
  int FileStat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int Stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int LinkStat(const char* path, struct stat* st) override { return ::lstat(path, st); }
  int Unlink(const char* path) override { return ::unlink(path); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int MakeTemporary(char* path_template) override { return ::mkostemp(path_template, O_CLOEXEC); }
};

// Never destroyed: calls may still arrive from static destructors.
TRealFileSystem& Real() {
  static TRealFileSystem* real = new TRealFileSystem;
  return *real;
}

std::atomic<TFileSystem*>& Installed() {
  static std::atomic<TFileSystem*> installed{&Real()};
  return installed;
}

}  // namespace

TFileSystem& RealFileSystem() { return Real(); }

TFileSystem& FileSystem() { return *Installed().load(std::memory_order_acquire); }

TScopedFileSystem::TScopedFileSystem(TFileSystem& fs)
    : previous_(Installed().exchange(&fs, std::memory_order_acq_rel)) {}

TScopedFileSystem::~TScopedFileSystem() { Installed().store(previous_, std::memory_order_release); }

}  // namespace platform
