#include "engine/streams/CodecWorkMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kst {
namespace {

// Large tables given back by this thread's streams, for its next ones.
struct TKeptTables {
  std::vector<platform::TZeroedPages> tables;
  size_t bytes = 0;
};

TKeptTables& Kept() {
  thread_local TKeptTables kept;
  return kept;
}

// A kept table of exactly `bytes`, cleared; an empty object when none is kept.
platform::TZeroedPages TakeKept(size_t bytes) {
  TKeptTables& kept = Kept();
  auto it = std::find_if(kept.tables.begin(), kept.tables.end(),
                         [bytes](const platform::TZeroedPages& p) { return p.size() == bytes; });
  if (it == kept.tables.end()) return {};
  platform::TZeroedPages pages = std::move(*it);
  kept.tables.erase(it);
  kept.bytes -= bytes;
  // The libraries take their tables as zero-filled; a kept one holds what
  // the last stream left in it.
  std::memset(pages.data(), 0, pages.size());
  return pages;
}

}  // namespace

TKSTCodecWorkMemory::~TKSTCodecWorkMemory() {
  for (void* p : small_) std::free(p);
  for (platform::TZeroedPages& pages : large_) GiveBack(std::move(pages));
}

void TKSTCodecWorkMemory::GiveBack(platform::TZeroedPages pages) noexcept {
  TKeptTables& kept = Kept();
  const size_t bytes = pages.size();
  if (bytes > kKeptTableBytes || kept.bytes + bytes > kKeptBytes) return;  // unmapped here
  try {
    kept.tables.push_back(std::move(pages));
    kept.bytes += bytes;
  } catch (const std::bad_alloc&) {
    // Not kept: the pages go back to the system with `pages`.
  }
}

void* TKSTCodecWorkMemory::Allocate(size_t items, size_t size) {
  if (size != 0 && items > SIZE_MAX / size) return nullptr;
  const size_t bytes = items * size;
  try {
    if (bytes >= kLargeBytes) {
      large_.reserve(large_.size() + 1);  // so that the push below cannot fail
      platform::TZeroedPages pages = TakeKept(bytes);
      if (pages.data() == nullptr && !pages.Reserve(bytes)) return nullptr;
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
    platform::TZeroedPages pages = std::move(*large);
    large_.erase(large);
    GiveBack(std::move(pages));
    return;
  }
  auto small = std::find(small_.begin(), small_.end(), block);
  if (small != small_.end()) {
    std::free(block);
    small_.erase(small);
  }
}

}  // namespace kst
