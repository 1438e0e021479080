// `TKSTPpmSubAllocator`: the memory of one PPMd model, carved into 12-byte
// units exactly as PPMd variant G carves it.
//
// The coded bytes depend on where the model runs out of memory (it restarts
// from scratch then), so block sizes, free lists and the order in which the
// heap is used must match the published allocator. What differs is only the
// representation: every block is named by a 32-bit offset from the start of
// the heap instead of a pointer, and 0 means "none" (the first unit of the
// heap is never handed out). Free blocks keep the offset of the next free
// block of their size in their first 4 bytes.
//
// Heap layout after Init():
//
//   [unused unit][LastBreath reserve: 128*128 units][units from LoUnit up ...
//                                    ... free ... contexts from HiUnit down]
//
// Multi-unit blocks grow from LoUnit upwards, single-unit contexts from
// HiUnit downwards; the reserve is released into the largest free list the
// first time the two meet.
#pragma once

#include <cstdint>

#include "platform/sys/ZeroedPages.h"

namespace kst {

class TKSTPpmSubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kIndexCount = 38;

  TKSTPpmSubAllocator();

  // Obtains `size_mb` MB of zero-filled memory; false when it cannot be had.
  // The memory is reserved whole but costs only the pages the model touches,
  // which for a short block is a small part of it.
  bool Start(uint32_t size_mb);
  // Forgets every block: the model starts again on the whole heap.
  void Init();

  uint8_t* Base() const { return heap_.data(); }
  // One past the last usable byte offset.
  uint32_t Limit() const { return limit_; }

  // Each returns 0 when no memory is left.
  uint32_t AllocContext();
  uint32_t AllocUnitsRare(int units);
  uint32_t ExpandUnits(uint32_t old_block, int old_units);
  uint32_t ShrinkUnits(uint32_t old_block, int old_units, int new_units);
  void FreeUnits(uint32_t block, int units);

 private:
  uint32_t IndexBytes(int index) const { return kUnitSize * index_to_units_[index]; }
  void InsertNode(uint32_t block, int index);
  uint32_t RemoveNode(int index);
  void SplitBlock(uint32_t block, int old_index, int new_index);

  platform::TZeroedPages heap_;
  uint32_t size_ = 0;   // bytes the model may use
  uint32_t limit_ = 0;  // heap start + size_
  uint32_t lo_unit_ = 0, hi_unit_ = 0, last_breath_ = 0;
  uint32_t free_list_[kIndexCount] = {};
  uint8_t index_to_units_[kIndexCount] = {};
  uint8_t units_to_index_[128] = {};
};

}  // namespace kst
