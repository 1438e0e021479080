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
class CriticalSectionUnguard {
 public:
  explicit CriticalSectionUnguard(TCriticalSection& cs) : cs_(cs) { cs_.Leave(); }
  ~CriticalSectionUnguard() { cs_.Enter(); }
  CriticalSectionUnguard(const CriticalSectionUnguard&) = delete;
  CriticalSectionUnguard& operator=(const CriticalSectionUnguard&) = delete;

 private:
  TCriticalSection& cs_;
};

}  // namespace platform
