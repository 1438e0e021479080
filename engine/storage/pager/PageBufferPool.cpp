#include "engine/storage/pager/PageBufferPool.h"

#include <algorithm>
#include <cstring>

#include "engine/core/MemoryManager.h"

namespace kst {

TKSTPageBufferPool::TKSTPageBufferPool(int32_t buffer_size) { SetBufferSize(buffer_size); }

TKSTPageBufferPool::~TKSTPageBufferPool() { Clear(); }

void TKSTPageBufferPool::SetBufferSize(int32_t buffer_size) {
  if (buffer_size == buffer_size_) return;
  Clear();
  buffer_size_ = buffer_size;
  capacity_ = buffer_size > 0 ? static_cast<int32_t>(std::min<int64_t>(kMaxBuffers, kMaxBytes / buffer_size)) : 0;
}

uint8_t* TKSTPageBufferPool::Take(bool zeroed) {
  if (spare_.empty()) {
    // The room for the blocks to come back is made with the first block
    // handed out, not with the pool: a manager made for a statement's
    // temporary table often never reads or makes a page.
    if (spare_.capacity() < static_cast<size_t>(capacity_)) spare_.reserve(static_cast<size_t>(capacity_));
    return static_cast<uint8_t*>(zeroed ? MemoryManager().AllocMem(buffer_size_) : MemoryManager().GetMem(buffer_size_));
  }
  uint8_t* block = spare_.back();
  spare_.pop_back();
  if (zeroed) std::memset(block, 0, static_cast<size_t>(buffer_size_));
  return block;
}

void TKSTPageBufferPool::Give(uint8_t* block, int32_t size) noexcept {
  if (block == nullptr) return;
  if (size == buffer_size_ && spare_.size() < spare_.capacity() && static_cast<int32_t>(spare_.size()) < capacity_) {
    spare_.push_back(block);  // within the reserved capacity: no allocation
    return;
  }
  void* p = block;
  MemoryManager().FreeQuietly(p);
}

void TKSTPageBufferPool::Clear() noexcept {
  for (uint8_t* block : spare_) {
    void* p = block;
    MemoryManager().FreeQuietly(p);
  }
  spare_.clear();
}

}  // namespace kst
