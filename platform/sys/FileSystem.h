// `TFileSystem`: the one seam through which every file-system call of the
// engine goes.
//
// The engine's files (the database file, file streams, temporary files) reach
// the operating system only through TFileHandle and the free functions of
// File.h, and those only through the TFileSystem installed here. By default
// that is the real system (RealFileSystem); a test installs another one for a
// scope (TScopedFileSystem), typically TFaultyFileSystem, to make a read,
// write or lock fail, write half a buffer, or kill the process in the middle
// of a commit, without touching the code under test.
//
// The operations are the POSIX calls themselves, one method each, with their
// exact contracts: a result of -1 (or a short count) and errno set, as the
// system would. Keeping them this thin means the real implementation is a
// one-line forward per call and a stand-in can imitate any failure the system
// can produce; every translation into the engine's error codes stays above,
// in TFileHandle.
//
// Names. Every path given to these calls, and every name they give back,
// is an ANSI name: cp1250 bytes, as the engine and the game keep all their
// texts. The system the engine was made for converted the names of its
// byte-string calls from the code page to the file system's own; the real
// implementation here does the same at this edge (CodePage.h): a name goes
// out as its UTF-8 form, and a name that comes back (a link's target, the
// current folder) is turned back exactly, or the call fails with EILSEQ when
// the code page cannot hold it (a letter of another script, bytes that are
// not UTF-8), instead of handing over a name that would reach another file.
// So every name the code page can hold works, and two names never become
// one. A stand-in sees the names as the engine passes them.
//
// What callers must guarantee: FileSystem() is read on every call, so the
// installed implementation must outlive every call made while it is
// installed; installing and removing are not synchronised with calls on
// other threads, so tests install before they start the work and remove after
// it ends. Descriptors opened through one implementation are real
// descriptors and stay usable after another one is installed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // open(2); flags as for open, mode for O_CREAT.
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  // close(2).
  virtual int Close(int fd) = 0;
  // pread(2) / pwrite(2): a count of bytes moved (possibly short), or -1.
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t position) = 0;
  virtual ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) = 0;
  // ftruncate(2), fsync(2).
  virtual int Truncate(int fd, off_t size) = 0;
  virtual int Sync(int fd) = 0;
  // fcntl(2) with F_OFD_SETLK (lock or, with F_UNLCK, unlock) or F_OFD_GETLK.
  virtual int Lock(int fd, int command, struct flock* lock) = 0;
  // fstat(2), stat(2), lstat(2).
  virtual int FileStat(int fd, struct stat* st) = 0;
  virtual int Stat(const char* path, struct stat* st) = 0;
  virtual int LinkStat(const char* path, struct stat* st) = 0;
  // unlink(2), rename(2).
  virtual int Unlink(const char* path) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  // mkostemp(3) with O_CLOEXEC: fills in the template's XXXXXX (its last six
  // characters), creates the file and returns its descriptor.
  virtual int MakeTemporary(char* path_template) = 0;
  // mkdir(2).
  virtual int MakeDirectory(const char* path, mode_t mode) = 0;
  // readlink(2) into *target (the whole target, whatever its length): 0, or
  // -1 with errno.
  virtual int ReadLink(const char* path, std::string* target) = 0;
  // getcwd(3) into *path: 0, or -1 with errno.
  virtual int CurrentDirectory(std::string* path) = 0;
};

// The operating system itself.
TFileSystem& RealFileSystem();

// Passes every call to another file system. A stand-in that changes a few
// calls (injected faults, a file refused for writing) derives from this and
// overrides only those.
class TForwardingFileSystem : public TFileSystem {
 public:
  explicit TForwardingFileSystem(TFileSystem& target) : target_(target) {}

  int Open(const char* path, int flags, mode_t mode) override { return target_.Open(path, flags, mode); }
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
  int MakeDirectory(const char* path, mode_t mode) override { return target_.MakeDirectory(path, mode); }
  int ReadLink(const char* path, std::string* target) override { return target_.ReadLink(path, target); }
  int CurrentDirectory(std::string* path) override { return target_.CurrentDirectory(path); }

 protected:
  TFileSystem& target() const { return target_; }

 private:
  TFileSystem& target_;
};

// The implementation every call goes through now: RealFileSystem() unless a
// TScopedFileSystem is alive.
TFileSystem& FileSystem();

// Installs `fs` for its lifetime and puts the previous implementation back
// on destruction. Scopes nest (the innermost wins) and must end in reverse
// order of their start.
class TScopedFileSystem {
 public:
  explicit TScopedFileSystem(TFileSystem& fs);
  ~TScopedFileSystem();
  TScopedFileSystem(const TScopedFileSystem&) = delete;
  TScopedFileSystem& operator=(const TScopedFileSystem&) = delete;

 private:
  TFileSystem* previous_;
};

}  // namespace platform
