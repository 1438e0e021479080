// A re-entrant critical section, the lock every engine object takes.
//
// The same thread may enter it again; each Enter must be matched by a Leave.
// Prefer CriticalSectionGuard, which leaves on every exit path.
#pragma once

#include <mutex>

namespace platform {

class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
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
