#include "engine/core/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "platform/sys/SystemMemory.h"

namespace kst {

// ---- Counting ----------------------------------------------------------------

constinit thread_local TKSTMemoryManager::Counter* TKSTMemoryManager::t_counter_ = nullptr;

namespace {

constinit thread_local bool t_counter_released = false;

// Gives this thread's counter up when the thread ends; its bytes stay
// counted in it, and the next new thread takes it over.
struct CounterRelease {
  TKSTMemoryManager::Counter* counter = nullptr;
  ~CounterRelease() {
    t_counter_released = true;  // from now on this thread counts in the shared counter
    if (counter != nullptr) counter->owned.store(false, std::memory_order_release);
  }
};

}  // namespace

void TKSTMemoryManager::CountSlowly(int64_t delta) {
  if (per_thread_ && !t_counter_released) {
    Counter* c = t_counter_ != nullptr ? t_counter_ : AttachThread();
    c->bytes.store(c->bytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    return;
  }
  shared_count_.fetch_add(delta, std::memory_order_relaxed);
}

// Finds this thread a counter: a released one if there is one, else a new
// one pushed onto the list. Lock-free, since readers walk the list while
// threads come and go.
TKSTMemoryManager::Counter* TKSTMemoryManager::AttachThread() {
  thread_local CounterRelease release;
  Counter* c = nullptr;
  for (Counter* it = counters_.load(std::memory_order_acquire); it != nullptr; it = it->next) {
    bool expected = false;
    if (!it->owned.load(std::memory_order_relaxed) &&
        it->owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      c = it;
      break;
    }
  }
  if (c == nullptr) {
    c = new Counter();  // lives for the process, reachable from counters_
    Counter* head = counters_.load(std::memory_order_relaxed);
    do {
      c->next = head;
    } while (!counters_.compare_exchange_weak(head, c, std::memory_order_release, std::memory_order_relaxed));
  }
  release.counter = c;
  t_counter_ = c;
  return c;
}

int64_t TKSTMemoryManager::AllocatedBytes() const {
  int64_t sum = shared_count_.load(std::memory_order_relaxed);
  for (Counter* c = counters_.load(std::memory_order_acquire); c != nullptr; c = c->next)
    sum += c->bytes.load(std::memory_order_relaxed);
  return sum;
}

// ---- Blocks ------------------------------------------------------------------

void TKSTMemoryManager::CheckRequest(int64_t size) {
  if (size == 0) throw EKSTException(kErrAllocateZeroBytes);
  // Written as a difference so that a huge request cannot overflow the sum.
  const int64_t limit = allocation_limit_.load(std::memory_order_relaxed);
  if (limit != 0 && size > 0 && size > limit - AllocatedBytes())
    throw EKSTException(kErrMemoryLimitExceeded, {limit});
  // The header keeps the size in 32 bits and the tail guard sits after it, so
  // a size that cannot be described there is refused instead of misplacing
  // the guard.
  if (size < 0 || size > kMaxUserSize)
    throw EKSTException(kErrGetMem, {std::string("Invalid block size ") + std::to_string(size)});
}

void* TKSTMemoryManager::GetMemChecked(int64_t size) {
  CheckRequest(size);
  uint8_t* run = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kHeaderSize + kTailSize));
  if (run == nullptr) throw EKSTException(kErrGetMem, {"Out of memory"});
  return MakeBlock(run, size);
}

void TKSTMemoryManager::RaiseFreeInvalidPointer() { throw EKSTException(kErrFreeInvalidPointer); }

void TKSTMemoryManager::RaiseOverrun() { throw EKSTException(kErrMemoryOverrun); }

void* TKSTMemoryManager::AllocMem(int64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TKSTMemoryManager::ReleasePages(uint8_t* run) noexcept {
  platform::GivePagesBack(run, RunBytes(run));
}

void TKSTMemoryManager::ReallocMem(void*& p, int64_t new_size, bool zero_tail) {
  try {
    if (p == nullptr || !HeadGuardMatches(p)) throw EKSTException(kErrReallocInvalidPointer);
    // An overrun block cannot be trusted: it is released and the overrun
    // reported, as a move into a fresh block would have done.
    if (!TailGuardMatches(p)) FreeAndNillMem(p);
    CheckRequest(new_size);
    const int64_t old_size = UserSizeOf(p);
    uint8_t* old_run = RunOf(p);
    const uint8_t old_method = old_run[kMethodOffset];
    const size_t old_bytes = RunBytes(old_run);
    const size_t new_bytes = static_cast<size_t>(new_size) + kHeaderSize + kTailSize;
    uint8_t* run = nullptr;
    uint8_t method = kMethodFixedGlobal;
    if (old_method == kMethodVirtual) {
      // Already pages of its own: the system moves the page tables, not the
      // bytes, and the pages touched so far stay touched.
      run = static_cast<uint8_t*>(platform::ResizePages(old_run, old_bytes, new_bytes));
      method = kMethodVirtual;
    } else if (old_method <= 2) {
      // A block growing this large (a memory stream filling with a BLOB)
      // would be copied, and its pages faulted in afresh, at every doubling;
      // it is copied once more, into pages of its own. Where the system
      // refuses them, the heap serves as before.
      if (new_size >= kPagesThreshold) {
        run = static_cast<uint8_t*>(platform::TakePages(new_bytes));
        if (run != nullptr) {
          std::memcpy(run, old_run, std::min(old_bytes, new_bytes) - kTailSize);
          std::free(old_run);
          method = kMethodVirtual;
        }
      }
      if (run == nullptr) run = static_cast<uint8_t*>(std::realloc(old_run, new_bytes));
    } else {
      // A run of an unknown method is not the heap's to resize or release.
      run = static_cast<uint8_t*>(std::malloc(new_bytes));
      if (run != nullptr) std::memcpy(run, old_run, std::min(old_bytes, new_bytes) - kTailSize);
    }
    if (run == nullptr) throw EKSTException(kErrGetMem, {"Out of memory"});
    Count(-old_size);
    p = MakeBlock(run, new_size, method);
    if (zero_tail && old_size < new_size)
      std::memset(static_cast<uint8_t*>(p) + old_size, 0, static_cast<size_t>(new_size - old_size));
  } catch (const platform::Exception& e) {
    throw EKSTException(kErrReallocMem, {e.Message()});
  }
}

int64_t TKSTMemoryManager::GetMemSize(const void* p) const {
  if (p == nullptr) return 0;
  if (!HeadGuardMatches(p)) throw EKSTException(kErrGetMemSizeInvalidPointer);
  return UserSizeOf(p);
}

int64_t TKSTMemoryManager::GetFreeMemorySize() {
  const int64_t available = platform::AvailablePhysicalMemory();
  available_physical_.store(available, std::memory_order_relaxed);
  const int64_t limit = allocation_limit_.load(std::memory_order_relaxed);
  if (limit != 0 && limit < available) return limit;
  return available;
}

void SafeMove(const void* source, void* destination, int32_t count) {
  if (count <= 0) return;
  std::memmove(destination, source, static_cast<size_t>(count));
}

}  // namespace kst
