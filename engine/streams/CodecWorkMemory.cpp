#include "engine/streams/CodecWorkMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kst {

TKSTCodecWorkMemory::~TKSTCodecWorkMemory() {
  for (void* p : small_) std::free(p);
}

void* TKSTCodecWorkMemory::Allocate(size_t items, size_t size) {
  if (size != 0 && items > SIZE_MAX / size) return nullptr;
  const size_t bytes = items * size;
  try {
    if (bytes >= kLargeBytes) {
      large_.reserve(large_.size() + 1);  // so that the push below cannot fail
      platform::TZeroedPages pages;
      if (!pages.Reserve(bytes)) return nullptr;
      large_.push_back(std::move(pages));
      return large_.back().data();
    }
    small_.reserve(small_.size() + 1);  // so that the push below cannot fail
    void* p = std::calloc(items, size);
    if (p != nullptr) small_.push_back(p);
    return p;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void TKSTCodecWorkMemory::Free(void* block) {
  if (block == nullptr) return;
  auto large = std::find_if(large_.begin(), large_.end(),
                            [block](const platform::TZeroedPages& p) { return p.data() == block; });
  if (large != large_.end()) {
    large_.erase(large);  // the pages go back to the thread's keep
    return;
  }
  auto small = std::find(small_.begin(), small_.end(), block);
  if (small != small_.end()) {
    std::free(block);
    small_.erase(small);
  }
}

}  // namespace kst
