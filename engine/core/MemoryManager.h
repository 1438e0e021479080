// `TKSTMemoryManager`: the engine's one allocator.
//
// Page buffers, record and key buffers, value buffers and temporary blocks all
// come from here. Every block is one run of bytes laid out as
//
//   [UserSize int32][AllocMethod byte][HeadGuard u32][user bytes...][TailGuard u32]
//    offset 0        4                 5              9
//
// so n user bytes cost n + 13. The caller gets the address 9 bytes past the
// start; the size sits 9 bytes and the head guard 4 bytes before it. A pointer
// whose head guard does not match is not ours; a tail guard that does not
// match on free means something wrote past the block.
//
// AllocatedBytes counts live user bytes without a lock. Every block passes
// through here, so a locked (or even a single shared atomic) counter would
// cost as much as the heap call itself. The process-wide manager therefore
// keeps one counter per thread, written only by its thread with plain atomic
// stores, and AllocatedBytes sums them; a block freed on another thread than
// the one that took it leaves one counter low and the other high, and the sum
// is right. Counters are never freed: the counter of a thread that ended is
// taken over by the next new thread, so a sum never loses bytes. A thread
// that allocates while it is being torn down, and every other instance of
// the class, counts in one shared atomic. The limit test and the sum read
// the counters without a lock, as the limit test always did; a sum taken
// while other threads allocate is only as current as their last store.
//
// User blocks are therefore NOT aligned: reach multi-byte values inside them
// with platform::LoadUnaligned / StoreUnaligned or the little-endian codecs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace kst {

class TKSTMemoryManager {
 public:
  // An instance of its own (tests); the engine uses MemoryManager().
  constexpr TKSTMemoryManager() = default;
  TKSTMemoryManager(const TKSTMemoryManager&) = delete;
  TKSTMemoryManager& operator=(const TKSTMemoryManager&) = delete;

  // `size` uninitialised bytes. Raises 30286 for 0, 30004 over the limit,
  // 30015 for a negative size, a size the 32-bit header cannot describe, or a
  // failed allocation. Never returns nullptr.
  inline void* GetMem(int64_t size);
  // GetMem with the user bytes zeroed.
  void* AllocMem(int64_t size);

  // Frees the block and sets the variable to nullptr; nullptr does nothing.
  // 30001 for a foreign pointer (nothing freed), 30137 after freeing a block
  // whose tail guard was overwritten.
  inline void FreeAndNillMem(void*& p);
  template <class T>
  void FreeAndNillMem(T*& p) {
    void* v = p;
    try {
      FreeAndNillMem(v);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = static_cast<T*>(v);
  }

  // Resizes the block to `new_size` bytes, keeping its contents, and stores
  // its (possibly new) address in the variable. Any failure raises 30014
  // carrying the inner message; a refused size or a failed allocation leaves
  // the variable holding the old block. When the old block turns out overrun,
  // it is released and the variable is nullptr.
  void ReallocMem(void*& p, int64_t new_size, bool zero_tail = false);
  void ReallocMemZeroed(void*& p, int64_t new_size) { ReallocMem(p, new_size, true); }
  template <class T>
  void ReallocMem(T*& p, int64_t new_size, bool zero_tail = false) {
    void* v = p;
    try {
      ReallocMem(v, new_size, zero_tail);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = static_cast<T*>(v);
  }

  // For destructors: releases a block of ours without raising and returns
  // false when a guard did not match (a foreign pointer is left alone).
  inline bool FreeQuietly(void*& p) noexcept;

  // The block's user size; 0 for nullptr; 30005 for a foreign pointer.
  int64_t GetMemSize(const void* p) const;

  // Available physical memory, or the limit when it is set and smaller.
  int64_t GetFreeMemorySize();

  int64_t AllocationLimit() const { return allocation_limit_.load(std::memory_order_relaxed); }
  void SetAllocationLimit(int64_t limit) { allocation_limit_.store(limit, std::memory_order_relaxed); }
  int64_t AllocatedBytes() const;
  int64_t AvailablePhysical() const { return available_physical_.load(std::memory_order_relaxed); }

  // Block layout constants, for tests and for code that must know the overhead.
  static constexpr int kHeaderSize = 9;
  static constexpr int kTailSize = 4;
  static constexpr uint32_t kHeadGuard = 0x4B53E7A1u;
  static constexpr uint32_t kTailGuard = 0x7E1D5B3Cu;
  // The largest user size whose block the 32-bit header can describe.
  static constexpr int64_t kMaxUserSize = int64_t{2147483647} - kHeaderSize - kTailSize;

  // One thread's count of bytes taken minus bytes given back. Only its owner
  // writes `bytes`, with a load and a store (no locked instruction); anyone
  // may read it. Counters sit on cache lines of their own so that threads do
  // not slow each other down.
  struct alignas(64) Counter {
    std::atomic<int64_t> bytes{0};
    std::atomic<bool> owned{true};
    Counter* next = nullptr;  // fixed once published
  };

 private:
  struct PerThread {};
  // The process-wide instance: counts per thread.
  explicit constexpr TKSTMemoryManager(PerThread) : per_thread_(true) {}
  friend TKSTMemoryManager& MemoryManager();

  // Block header fields, at offsets from the start of the run.
  static constexpr int kSizeOffset = 0;
  static constexpr int kMethodOffset = 4;
  static constexpr int kHeadGuardOffset = 5;
  // A block is taken from the runtime heap (method 2; methods 0 and 1 of the
  // original's other allocators release to the heap too) unless ReallocMem
  // grows it to kPagesThreshold bytes or more: then it moves to pages of its
  // own (method 1, "committed virtual memory"), which later resizes remap
  // instead of copying. The release path dispatches on the method byte.
  static constexpr uint8_t kMethodVirtual = 1;
  static constexpr uint8_t kMethodFixedGlobal = 2;
  static constexpr int64_t kPagesThreshold = 1048576;

  static uint8_t* RunOf(const void* user) {
    return static_cast<uint8_t*>(const_cast<void*>(user)) - kHeaderSize;
  }
  static bool HeadGuardMatches(const void* user) {
    return platform::LoadUnaligned<uint32_t>(RunOf(user) + kHeadGuardOffset) == kHeadGuard;
  }
  static int32_t UserSizeOf(const void* user) {
    return platform::LoadUnaligned<int32_t>(RunOf(user) + kSizeOffset);
  }
  static bool TailGuardMatches(const void* user) {
    const uint8_t* tail = static_cast<const uint8_t*>(user) + static_cast<uint32_t>(UserSizeOf(user));
    return platform::LoadUnaligned<uint32_t>(tail) == kTailGuard;
  }
  // The whole run of a block: user bytes and the 13 bytes around them.
  static size_t RunBytes(const uint8_t* run) {
    return static_cast<size_t>(static_cast<uint32_t>(platform::LoadUnaligned<int32_t>(run + kSizeOffset))) +
           kHeaderSize + kTailSize;
  }
  static void ReleaseRun(uint8_t* run) {
    // An unknown method releases nothing, as the original did.
    if (run[kMethodOffset] == kMethodVirtual) [[unlikely]]
      ReleasePages(run);
    else if (run[kMethodOffset] <= 2)
      std::free(run);
  }
  static void ReleasePages(uint8_t* run) noexcept;

  // Raises what GetMem raises for a request of `size` bytes that it may not
  // take (0, out of range, over the limit).
  void CheckRequest(int64_t size);
  // Everything GetMem does not do inline: sizes out of range, the limit,
  // a failed allocation.
  void* GetMemChecked(int64_t size);
  // Lays out a fresh run of `size` + 13 bytes as a block, counts it, and
  // answers its user pointer.
  void* MakeBlock(uint8_t* run, int64_t size, uint8_t method = kMethodFixedGlobal) {
    platform::StoreUnaligned<int32_t>(run + kSizeOffset, static_cast<int32_t>(size));
    run[kMethodOffset] = method;
    platform::StoreUnaligned<uint32_t>(run + kHeadGuardOffset, kHeadGuard);
    platform::StoreUnaligned<uint32_t>(run + kHeaderSize + size, kTailGuard);
    Count(size);
    return run + kHeaderSize;
  }
  [[noreturn]] static void RaiseFreeInvalidPointer();
  [[noreturn]] static void RaiseOverrun();

  // This thread's counter in the process-wide manager. Trivially
  // initialised, so the hot path reads it without an initialisation check.
  static constinit thread_local Counter* t_counter_;
  void Count(int64_t delta) {
    Counter* c = t_counter_;
    if (per_thread_ && c != nullptr) [[likely]] {
      c->bytes.store(c->bytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
      return;
    }
    CountSlowly(delta);
  }
  void CountSlowly(int64_t delta);
  Counter* AttachThread();

  // Every thread allocates through the one manager, and the limit, the
  // counters and the memory status are read by any of them: all atomic.
  std::atomic<int64_t> allocation_limit_{0};
  std::atomic<int64_t> available_physical_{0};
  std::atomic<int64_t> shared_count_{0};      // see the header comment
  std::atomic<Counter*> counters_{nullptr};  // per-thread counters, never freed
  const bool per_thread_ = false;
};


// ---- The common paths, inline: every engine buffer passes through them ----

inline void* TKSTMemoryManager::GetMem(int64_t size) {
  if (size <= 0 || size > kMaxUserSize || allocation_limit_.load(std::memory_order_relaxed) != 0)
      [[unlikely]]
    return GetMemChecked(size);
  uint8_t* run = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kHeaderSize + kTailSize));
  if (run == nullptr) [[unlikely]]
    return GetMemChecked(size);  // tries once more, and raises when that fails too
  return MakeBlock(run, size);
}

inline void TKSTMemoryManager::FreeAndNillMem(void*& p) {
  if (p == nullptr) return;
  void* user = p;
  if (!HeadGuardMatches(user)) [[unlikely]]
    RaiseFreeInvalidPointer();
  const bool tail_ok = TailGuardMatches(user);  // before the memory goes
  Count(-int64_t{UserSizeOf(user)});
  ReleaseRun(RunOf(user));
  p = nullptr;
  if (!tail_ok) [[unlikely]]
    RaiseOverrun();
}

inline bool TKSTMemoryManager::FreeQuietly(void*& p) noexcept {
  if (p == nullptr) return true;
  void* user = p;
  if (!HeadGuardMatches(user)) return false;
  const bool tail_ok = TailGuardMatches(user);
  Count(-int64_t{UserSizeOf(user)});
  ReleaseRun(RunOf(user));
  p = nullptr;
  return tail_ok;
}

// The single process-wide instance.
inline TKSTMemoryManager& MemoryManager() {
  // Constant-initialised and trivially destructible: usable from any static
  // constructor or destructor, and reached without a guard.
  static constinit TKSTMemoryManager manager{TKSTMemoryManager::PerThread{}};
  return manager;
}

// A byte move that is safe for any overlap (in-page entry shifts rely on it).
// A count of 0 or less moves nothing.
void SafeMove(const void* source, void* destination, int32_t count);

// Owns one engine block and frees it when it goes out of scope.
class KSTBlock {
 public:
  KSTBlock() = default;
  explicit KSTBlock(int64_t size, bool zeroed = false)
      : p_(zeroed ? MemoryManager().AllocMem(size) : MemoryManager().GetMem(size)) {}
  // A destructor cannot raise: an overrun found here is released quietly
  // (Reset() is the path that reports it).
  ~KSTBlock() { MemoryManager().FreeQuietly(p_); }
  KSTBlock(KSTBlock&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Not noexcept: the block given up is freed with Reset(), which reports an
  // overrun (30137) instead of ending the process.
  KSTBlock& operator=(KSTBlock&& o) {
    if (this != &o) {
      Reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  KSTBlock(const KSTBlock&) = delete;
  KSTBlock& operator=(const KSTBlock&) = delete;

  uint8_t* data() const { return static_cast<uint8_t*>(p_); }
  void*& ref() { return p_; }
  int64_t size() const { return MemoryManager().GetMemSize(p_); }
  void* release() {
    void* p = p_;
    p_ = nullptr;
    return p;
  }
  // Frees the block now; an overrun raises here.
  void Reset() {
    if (p_) MemoryManager().FreeAndNillMem(p_);
  }

 private:
  void* p_ = nullptr;
};

// A zero-filled scratch buffer for the length of a scope: inside the object
// for sizes up to `InlineSize` (the short records and keys that every insert,
// update and delete builds, where an engine block each is a visible part of
// their cost), an engine block for longer ones. Sizes above the inline area
// raise as KSTBlock does.
template <int32_t InlineSize>
class KSTScratchBuffer {
 public:
  explicit KSTScratchBuffer(int64_t size) {
    if (size <= InlineSize) {
      if (size > 0) std::memset(inline_, 0, static_cast<size_t>(size));
      data_ = inline_;
    } else {
      block_ = KSTBlock(size, true);
      data_ = block_.data();
    }
  }
  KSTScratchBuffer(const KSTScratchBuffer&) = delete;
  KSTScratchBuffer& operator=(const KSTScratchBuffer&) = delete;
  uint8_t* data() const { return data_; }

 private:
  alignas(8) uint8_t inline_[InlineSize];
  KSTBlock block_;
  uint8_t* data_;
};

}  // namespace kst
