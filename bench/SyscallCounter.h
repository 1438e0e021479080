// Counts the system calls the calling thread makes, for SQL benchmarks whose
// two sides differ less in their work than in how often they enter the
// kernel: SQLite in its normal locking mode takes and drops its file locks
// and looks for a hot journal around every statement, the engine's single
// user does not. How much a system call costs differs between machines by an
// order of magnitude (a virtual machine's against bare metal), so a ratio
// is read with both sides' counts and the cost of one call measured here.
//
// The count comes from the kernel's raw_syscalls:sys_enter tracepoint through
// perf_event_open; where the tracepoint or the permission is missing, the
// counter is unavailable and Count answers -1.
#pragma once

#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kst::bench {

class SyscallCounter {
 public:
  SyscallCounter() {
    const long id = TracepointId();
    if (id < 0) return;
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof(attr);
    attr.config = static_cast<uint64_t>(id);
    attr.sample_period = 0;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~SyscallCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;

  bool Available() const { return fd_ >= 0; }
  // Calls made so far by the thread that made the counter (the read itself
  // included), or -1.
  int64_t Count() const {
    uint64_t n = 0;
    if (fd_ < 0 || ::read(fd_, &n, sizeof(n)) != sizeof(n)) return -1;
    return static_cast<int64_t>(n);
  }

 private:
  static long TracepointId() {
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
      if (FILE* f = std::fopen(path, "r")) {
        long id = -1;
        if (std::fscanf(f, "%ld", &id) != 1) id = -1;
        std::fclose(f);
        if (id >= 0) return id;
      }
    }
    return -1;
  }

  int fd_ = -1;
};

// Microseconds of one system call on this machine: a shared lock taken and
// dropped on a byte of a scratch file, as SQLite does around a statement.
inline double SyscallMicros() {
  char name[] = "/tmp/KSTsyscallXXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  flock lock{};
  lock.l_whence = SEEK_SET;
  lock.l_start = 1 << 30;
  lock.l_len = 1;
  constexpr int kPairs = 20000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    lock.l_type = F_RDLCK;
    ::fcntl(fd, F_SETLK, &lock);
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &lock);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  return us / (2.0 * kPairs);
}

}  // namespace kst::bench
