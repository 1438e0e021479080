// `TFaultyFileSystem`: a file system for tests that fails on demand.
//
// Storage code must survive what disks and processes do to it: a write that
// fails half-way through a commit, a disk that fills up after part of a
// buffer went out, a lock call that answers with an unexpected error, a
// process killed between two page writes. This stand-in forwards every call
// to a target (the real system by default) except the ones a test armed a
// fault for. Install it with TScopedFileSystem around the operation under
// test:
//
//   TFaultyFileSystem faulty;
//   faulty.Add({.call = TFileCall::kWrite, .nth = 2, .times = kEveryCall, .error = ENOSPC});
//   TScopedFileSystem install(faulty);
//   ... the second write from now on, and every later one, fails with ENOSPC
//
// Counting. A fault counts the calls of its kind (and, when it names one, at
// its file position) from the moment it is added, over every file of the
// process: arm it right before the operation whose calls it counts. Calls()
// tells how many calls of a kind passed, which is how a test finds the
// number to arm. A call is affected by the first fault that is due; every
// armed fault counts it.
//
// What each action does when a fault is due:
//   kFail       the call does nothing and fails with `error` (errno).
//   kShortWrite a write transfers only the first `keep` bytes and reports
//               that count, as a write that was interrupted or ran into a full
//               disk does; the caller's loop then writes the rest (arm a
//               kFail on the next write to make the disk stay full).
//   kKill       the first `keep` bytes of a write reach the file (a torn
//               write), then the process kills itself with SIGKILL: no
//               destructor, no flush, no clean-up runs. Use it in a child
//               process (tests/support/ChildProcess.h).
// Lock queries (F_OFD_GETLK) are never counted or failed: opening a file
// uses them to emulate sharing modes.
//
// The object must outlive its installation; it is safe to call from several
// threads, and faults may be added while it is installed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sys/FileSystem.h"

namespace platform {

enum class TFileCall : uint8_t {
  kRead,      // pread
  kWrite,     // pwrite
  kTruncate,  // ftruncate
  kSync,      // fsync
  kLock,      // fcntl F_OFD_SETLK taking a range
  kUnlock,    // fcntl F_OFD_SETLK with F_UNLCK
};

// `times` value: the fault stays due for every call from the nth on.
inline constexpr int64_t kEveryCall = -1;

struct TFileFault {
  enum TAction : uint8_t { kFail, kShortWrite, kKill };

  TFileCall call = TFileCall::kWrite;
  int64_t nth = 1;          // the first affected call: 1 is the next one
  int64_t times = 1;        // calls affected in a row, or kEveryCall
  int error = EIO;          // kFail: the errno reported
  TAction action = kFail;
  size_t keep = 0;          // kShortWrite, kKill: bytes of the buffer written first
  // Only calls at this position count (-1: any): the file offset of a read or
  // write, the start of a lock range, the new size of a truncate. Lets a test
  // pick one structure out of a file, such as a header at offset 0.
  int64_t position = -1;
};

class TFaultyFileSystem final : public TForwardingFileSystem {
 public:
  explicit TFaultyFileSystem(TFileSystem& target = RealFileSystem()) : TForwardingFileSystem(target) {}

  void Add(const TFileFault& fault);
  // Disarms every fault; calls go straight to the target again.
  void Clear();
  // Calls of this kind seen since construction.
  int64_t Calls(TFileCall call) const;

  ssize_t PRead(int fd, void* buffer, size_t count, off_t position) override;
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override;
  int Truncate(int fd, off_t size) override;
  int Sync(int fd) override;
  int Lock(int fd, int command, struct flock* lock) override;

 private:
  struct Armed {
    TFileFault fault;
    int64_t seen = 0;
  };
  // Counts the call and returns the fault due for it (a copy), if any.
  bool Due(TFileCall call, int64_t position, TFileFault* due);
  // Applies a due fault to a call that is not a write: fails or kills.
  int FailOrKill(const TFileFault& fault);

  mutable std::mutex mutex_;
  std::vector<Armed> armed_;
  int64_t calls_[6] = {};
};

}  // namespace platform
