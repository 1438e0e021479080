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
// match on free means something wrote past the block. AllocatedBytes counts
// live user bytes under a lock.
//
// User blocks are therefore NOT aligned: reach multi-byte values inside them
// with platform::LoadUnaligned / StoreUnaligned or the little-endian codecs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sys/CriticalSection.h"

namespace kst {

class TKSTMemoryManager {
 public:
  TKSTMemoryManager() = default;
  TKSTMemoryManager(const TKSTMemoryManager&) = delete;
  TKSTMemoryManager& operator=(const TKSTMemoryManager&) = delete;

  // `size` uninitialised bytes. Raises 30286 for 0, 30004 over the limit,
  // 30015 for a negative size, a size the 32-bit header cannot describe, or a
  // failed allocation. Never returns nullptr.
  void* GetMem(int64_t size);
  // GetMem with the user bytes zeroed.
  void* AllocMem(int64_t size);

  // Frees the block and sets the variable to nullptr; nullptr does nothing.
  // 30001 for a foreign pointer (nothing freed), 30137 after freeing a block
  // whose tail guard was overwritten.
  void FreeAndNillMem(void*& p);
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

  // Moves the contents into a new block of `new_size` bytes and stores it in
  // the variable. Any failure raises 30014 carrying the inner message; when
  // the failure comes before the old block is released the variable keeps the
  // old block. When the old block turns out overrun, both blocks are released
  // and the variable is nullptr.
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
  bool FreeQuietly(void*& p) noexcept;

  // The block's user size; 0 for nullptr; 30005 for a foreign pointer.
  int64_t GetMemSize(const void* p) const;

  // Available physical memory, or the limit when it is set and smaller.
  int64_t GetFreeMemorySize();

  int64_t AllocationLimit() const { return allocation_limit_.load(std::memory_order_relaxed); }
  void SetAllocationLimit(int64_t limit) { allocation_limit_.store(limit, std::memory_order_relaxed); }
  int64_t AllocatedBytes();
  int64_t AvailablePhysical() const { return available_physical_.load(std::memory_order_relaxed); }

  // Block layout constants, for tests and for code that must know the overhead.
  static constexpr int kHeaderSize = 9;
  static constexpr int kTailSize = 4;
  static constexpr uint32_t kHeadGuard = 0x4B53E7A1u;
  static constexpr uint32_t kTailGuard = 0x7E1D5B3Cu;

 private:
  // Every thread allocates through the one manager. The counter changes
  // inside the critical section; the limit test and the memory status read
  // these without it, so they are atomic.
  std::atomic<int64_t> allocation_limit_{0};
  std::atomic<int64_t> allocated_bytes_{0};
  std::atomic<int64_t> available_physical_{0};
  platform::TCriticalSection lock_;
};

// The single process-wide instance.
TKSTMemoryManager& MemoryManager();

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

}  // namespace kst
