// A re-entrant critical section, the lock every engine object takes.
//
// The same thread may enter it again; each Enter must be matched by a Leave.
// Prefer CriticalSectionGuard, which leaves on every exit path.
//
// Engine calls nest it several deep on every record read (the table
// operation, the base operation it extends, the record count it asks for),
// so a thread that already holds it only counts the entry: the mutex is
// taken by the outermost Enter and given back by the matching last Leave.
#pragma once

#include <atomic>
#include <mutex>

namespace platform {

class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() {
    if (HeldHere()) {
      ++depth_;
      return;
    }
    mutex_.lock();
    Take();
  }
  void Leave() {
    if (--depth_ == 0) {
      owner_.store(nullptr, std::memory_order_relaxed);
      mutex_.unlock();
    }
  }
  bool TryEnter() {
    if (HeldHere()) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    Take();
    return true;
  }
  // Leaves the section however deep the calling thread holds it and answers
  // that depth (0, leaving nothing, when the thread does not hold it), so
  // that a waiting loop can let other threads in and come back with
  // EnterAgain at the same depth.
  int LeaveAll() {
    if (!HeldHere()) return 0;
    const int depth = depth_;
    depth_ = 1;
    Leave();
    return depth;
  }
  void EnterAgain(int depth) {
    if (depth <= 0) return;
    Enter();
    depth_ = depth;
  }

 private:
  // A per-thread address names the thread. Only the owner stores its own
  // name here and clears it before unlocking, so a thread that reads its own
  // name holds the section; any other value means it does not.
  static const void* ThisThread() {
    static thread_local const char tag = 0;
    return &tag;
  }
  bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == ThisThread(); }
  void Take() {
    owner_.store(ThisThread(), std::memory_order_relaxed);
    depth_ = 1;
  }

  std::mutex mutex_;
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;  // entries of the owner; touched by the owner only
};

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(TCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionGuard() { cs_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  TCriticalSection& cs_;
};

// Leaves a critical section for the life of the object and enters it again
// afterwards: used where a waiting loop must let other users in while it sleeps.
// It gives back one entry; CriticalSectionFullUnguard gives back all of them.
class CriticalSectionUnguard {
 public:
  explicit CriticalSectionUnguard(TCriticalSection& cs) : cs_(cs) { cs_.Leave(); }
  ~CriticalSectionUnguard() { cs_.Enter(); }
  CriticalSectionUnguard(const CriticalSectionUnguard&) = delete;
  CriticalSectionUnguard& operator=(const CriticalSectionUnguard&) = delete;

 private:
  TCriticalSection& cs_;
};

// Leaves a critical section completely (every entry of the calling thread)
// for the life of the object and enters it again to the same depth.
class CriticalSectionFullUnguard {
 public:
  explicit CriticalSectionFullUnguard(TCriticalSection& cs) : cs_(cs), depth_(cs.LeaveAll()) {}
  ~CriticalSectionFullUnguard() { cs_.EnterAgain(depth_); }
  CriticalSectionFullUnguard(const CriticalSectionFullUnguard&) = delete;
  CriticalSectionFullUnguard& operator=(const CriticalSectionFullUnguard&) = delete;

 private:
  TCriticalSection& cs_;
  int depth_;
};

}  // namespace platform
