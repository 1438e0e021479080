#include "engine/streams/MemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/MemoryManager.h"
#include "platform/rtl/Arithmetic.h"

namespace kst {

namespace {

// A growth to this size or more would need a capacity of 2^31 or more, which
// the 32-bit capacity cannot hold.
constexpr int64_t kGrowthLimit = int64_t{1} << 30;

}  // namespace

TKSTMemoryStream::TKSTMemoryStream(void* buffer, int32_t initial_capacity) {
  if (buffer != nullptr) {
    const int64_t size = MemoryManager().GetMemSize(buffer);
    memory_ = static_cast<uint8_t*>(buffer);
    size_ = capacity_ = static_cast<int32_t>(size);
  } else if (initial_capacity > 0) {
    memory_ = static_cast<uint8_t*>(MemoryManager().GetMem(initial_capacity));
    capacity_ = initial_capacity;
  }
}

TKSTMemoryStream::~TKSTMemoryStream() {
  void* block = memory_;
  MemoryManager().FreeQuietly(block);
}

void TKSTMemoryStream::SetSize(int64_t new_size) {
  if (new_size > 0 && capacity_ > 0) {
    if (capacity_ < new_size) {
      if (new_size >= kGrowthLimit) platform::RaiseIntOverflow();
      // Size and capacity change only once the block has grown, so a failed
      // growth leaves the stream as it was.
      const int32_t new_capacity = static_cast<int32_t>(new_size * 2);
      MemoryManager().ReallocMem(memory_, new_capacity);
      capacity_ = new_capacity;
    }
    size_ = static_cast<int32_t>(new_size);
  } else if (new_size > 0) {
    // GetMem refuses what a 32-bit size cannot describe.
    memory_ = static_cast<uint8_t*>(MemoryManager().GetMem(new_size));
    size_ = capacity_ = static_cast<int32_t>(new_size);
  } else {
    MemoryManager().FreeAndNillMem(memory_);
    size_ = capacity_ = 0;
  }
  position_ = std::min<int64_t>(position_, size_);
}

void* TKSTMemoryStream::ReleaseBlock() {
  if (size_ == 0) {
    SetSize(0);
    return nullptr;
  }
  // The growth left room behind the data; the caller's block must measure
  // the data alone, which only a new block can (a cut never moves one).
  if (capacity_ != size_) {
    MemoryManager().ReallocMem(memory_, size_);
    capacity_ = size_;
  }
  void* block = memory_;
  memory_ = nullptr;
  size_ = capacity_ = 0;
  position_ = 0;
  return block;
}

int32_t TKSTMemoryStream::Read(void* buffer, int32_t count) {
  if (count < 1 || position_ < 0 || position_ >= size_) return 0;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TKSTMemoryStream::Write(const void* buffer, int32_t count) {
  if (count < 1 || position_ < 0) return 0;
  const int64_t end = position_ > INT64_MAX - count ? INT64_MAX : position_ + count;
  const auto* source = static_cast<const uint8_t*>(buffer);
  if (end > size_) {
    // A caller may write from this stream's own block, which a growth may
    // move: the bytes are then taken from where the block went.
    const auto at = reinterpret_cast<uintptr_t>(source);
    const auto base = reinterpret_cast<uintptr_t>(memory_);
    const bool own = memory_ != nullptr && at >= base && at - base < static_cast<uintptr_t>(capacity_);
    SetSize(end);
    if (own) source = memory_ + (at - base);
  }
  // memmove: the source may overlap the destination within the block.
  std::memmove(memory_ + position_, source, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TKSTMemoryStream::Seek(int64_t offset, uint16_t origin) {
  // Positions are kept in 64 bits, so a far seek cannot wrap onto the data;
  // the 32-bit size still bounds what a read or write can reach.
  if (const auto target = SeekTarget(offset, origin, position_, size_)) position_ = *target;
  return position_;
}

}  // namespace kst
