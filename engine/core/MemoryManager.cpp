#include "engine/core/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/SystemMemory.h"

namespace kst {
namespace {

using platform::LoadUnaligned;
using platform::StoreUnaligned;

// Block header fields, at offsets from the start of the run.
constexpr int kSizeOffset = 0;
constexpr int kMethodOffset = 4;
constexpr int kHeadGuardOffset = 5;

// Every block is taken from the runtime heap. The method byte stays in the
// header because the release path dispatches on it; all three methods of the
// original map to the same heap here.
constexpr uint8_t kMethodFixedGlobal = 2;

uint8_t* RunOf(const void* user) {
  return static_cast<uint8_t*>(const_cast<void*>(user)) - TKSTMemoryManager::kHeaderSize;
}

bool HeadGuardMatches(const void* user) {
  return LoadUnaligned<uint32_t>(RunOf(user) + kHeadGuardOffset) == TKSTMemoryManager::kHeadGuard;
}

int32_t UserSizeOf(const void* user) { return LoadUnaligned<int32_t>(RunOf(user) + kSizeOffset); }

bool TailGuardMatches(const void* user) {
  const uint8_t* tail = static_cast<const uint8_t*>(user) + static_cast<uint32_t>(UserSizeOf(user));
  return LoadUnaligned<uint32_t>(tail) == TKSTMemoryManager::kTailGuard;
}

void ReleaseRun(uint8_t* run) {
  switch (run[kMethodOffset]) {
    case 0:
    case 1:
    case 2:
      std::free(run);
      break;
    default:  // an unknown method releases nothing, as the original did
      break;
  }
}

}  // namespace

TKSTMemoryManager& MemoryManager() {
  // Never destroyed: blocks may still be released by static destructors of
  // other units after this one would have finalised.
  static TKSTMemoryManager* manager = new TKSTMemoryManager();
  return *manager;
}

void* TKSTMemoryManager::GetMem(int64_t size) {
  if (size == 0) throw EKSTException(kErrAllocateZeroBytes);
  // Written as a difference so that a huge request cannot overflow the sum.
  const int64_t limit = allocation_limit_.load(std::memory_order_relaxed);
  if (limit != 0 && size > 0 && size > limit - allocated_bytes_.load(std::memory_order_relaxed))
    throw EKSTException(kErrMemoryLimitExceeded, {limit});
  // The header keeps the size in 32 bits and the tail guard sits after it, so
  // a size that cannot be described there is refused instead of misplacing
  // the guard.
  if (size < 0 || size > int64_t{2147483647} - kHeaderSize - kTailSize)
    throw EKSTException(kErrGetMem, {std::string("Invalid block size ") + std::to_string(size)});
  const size_t total = static_cast<size_t>(size) + kHeaderSize + kTailSize;
  uint8_t* run = static_cast<uint8_t*>(std::malloc(total));
  if (run == nullptr) throw EKSTException(kErrGetMem, {"Out of memory"});
  StoreUnaligned<int32_t>(run + kSizeOffset, static_cast<int32_t>(size));
  run[kMethodOffset] = kMethodFixedGlobal;
  StoreUnaligned<uint32_t>(run + kHeadGuardOffset, kHeadGuard);
  StoreUnaligned<uint32_t>(run + kHeaderSize + size, kTailGuard);
  {
    platform::CriticalSectionGuard guard(lock_);
    allocated_bytes_ += size;
  }
  return run + kHeaderSize;
}

void* TKSTMemoryManager::AllocMem(int64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TKSTMemoryManager::FreeAndNillMem(void*& p) {
  if (p == nullptr) return;
  if (!HeadGuardMatches(p)) throw EKSTException(kErrFreeInvalidPointer);
  const bool tail_ok = TailGuardMatches(p);
  {
    platform::CriticalSectionGuard guard(lock_);
    allocated_bytes_ -= UserSizeOf(p);
  }
  ReleaseRun(RunOf(p));
  p = nullptr;
  if (!tail_ok) throw EKSTException(kErrMemoryOverrun);
}

bool TKSTMemoryManager::FreeQuietly(void*& p) noexcept {
  if (p == nullptr) return true;
  if (!HeadGuardMatches(p)) return false;
  const bool tail_ok = TailGuardMatches(p);
  {
    platform::CriticalSectionGuard guard(lock_);
    allocated_bytes_ -= UserSizeOf(p);
  }
  ReleaseRun(RunOf(p));
  p = nullptr;
  return tail_ok;
}

void TKSTMemoryManager::ReallocMem(void*& p, int64_t new_size, bool zero_tail) {
  void* fresh = nullptr;
  try {
    if (p == nullptr || !HeadGuardMatches(p)) throw EKSTException(kErrReallocInvalidPointer);
    fresh = GetMem(new_size);
    const int64_t old_size = UserSizeOf(p);
    std::memcpy(fresh, p, static_cast<size_t>(old_size < new_size ? old_size : new_size));
    if (zero_tail && old_size < new_size)
      std::memset(static_cast<uint8_t*>(fresh) + old_size, 0,
                  static_cast<size_t>(new_size - old_size));
    try {
      FreeAndNillMem(p);
    } catch (const EKSTException&) {
      // The old block was overrun: its contents cannot be trusted, so the
      // copy is released too rather than leaked or handed out.
      FreeQuietly(fresh);
      throw;
    }
    p = fresh;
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

int64_t TKSTMemoryManager::AllocatedBytes() {
  platform::CriticalSectionGuard guard(lock_);
  return allocated_bytes_.load(std::memory_order_relaxed);
}

void SafeMove(const void* source, void* destination, int32_t count) {
  if (count <= 0) return;
  std::memmove(destination, source, static_cast<size_t>(count));
}

}  // namespace kst
