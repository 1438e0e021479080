#include "platform/sys/FileSystem.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sys/CodePage.h"

namespace platform {
namespace {

// A name on its way out: the file system's form of an ANSI name.
std::string Out(const char* ansi) { return Cp1250ToUtf8(ansi); }

// A name on its way in: 0, or -1 with EILSEQ when the code page cannot hold
// it (see the header).
int In(std::string_view system_name, std::string* ansi) {
  if (Utf8ToCp1250Exact(system_name, ansi)) return 0;
  errno = EILSEQ;
  return -1;
}

class TRealFileSystem final : public TFileSystem {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ::open(Out(path).c_str(), flags, mode); }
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
  int Stat(const char* path, struct stat* st) override { return ::stat(Out(path).c_str(), st); }
  int LinkStat(const char* path, struct stat* st) override { return ::lstat(Out(path).c_str(), st); }
  int Unlink(const char* path) override { return ::unlink(Out(path).c_str()); }
  int Rename(const char* from, const char* to) override { return ::rename(Out(from).c_str(), Out(to).c_str()); }
  int MakeTemporary(char* path_template) override {
    // The six characters the system fills in are ASCII in both forms, and
    // the last six of each.
    std::string name = Out(path_template);
    const size_t length = std::strlen(path_template);
    if (length < 6 || name.size() < 6) {
      errno = EINVAL;
      return -1;
    }
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) std::memcpy(path_template + length - 6, name.data() + name.size() - 6, 6);
    return fd;
  }
  int MakeDirectory(const char* path, mode_t mode) override { return ::mkdir(Out(path).c_str(), mode); }
  int ReadLink(const char* path, std::string* target) override {
    const std::string name = Out(path);
    std::vector<char> buffer(256);
    for (;;) {
      const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size());
      if (n < 0) return -1;
      // A target that fills the buffer may have been cut: ask again with more.
      if (static_cast<size_t>(n) < buffer.size()) return In({buffer.data(), static_cast<size_t>(n)}, target);
      buffer.resize(buffer.size() * 2);
    }
  }
  int CurrentDirectory(std::string* path) override {
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (cwd == nullptr) return -1;
    return In(cwd.get(), path);
  }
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
