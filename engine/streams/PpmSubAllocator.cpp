/*
 * Serves the model's blocks from one zero-filled heap in 12-byte units. Multi-unit blocks come
 * from a free list of their size or from lo_unit_ upward, single-unit contexts from hi_unit_
 * downward, and when the two ends meet the reserve is released and a larger free block is split.
 * Each free list is singly linked through offsets stored in the first 4 bytes of its blocks. Start
 * must precede Init, which reads size_, and Init must precede any allocation.
 */
#include "engine/streams/PpmSubAllocator.h"

#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

// Block sizes in units: 1-4 by one, 6-12 by two, 15-24 by three, 28-128 by
// four. A request is served from the smallest size that holds it.
constexpr int kN1 = 4, kN2 = 4, kN3 = 4;
// (128 + 3 - 4 - 8 - 12) / 4 = 26 sizes, 28 to 128 units by four.
constexpr int kN4 = (128 + 3 - 1 * kN1 - 2 * kN2 - 3 * kN3) / 4;
static_assert(kN1 + kN2 + kN3 + kN4 == TKSTPpmSubAllocator::kIndexCount);

// The heap starts one unit in, so that offset 0 never names a block.
constexpr uint32_t kHeapStart = TKSTPpmSubAllocator::kUnitSize;
// 128 blocks of 128 units, handed to the largest free list in AllocUnitsRare.
constexpr uint32_t kReserveBytes = 128 * 128 * TKSTPpmSubAllocator::kUnitSize;

}  // namespace

TKSTPpmSubAllocator::TKSTPpmSubAllocator() {
  int i = 0, k = 1;
  for (; i < kN1; ++i, k += 1) index_to_units_[i] = static_cast<uint8_t>(k);
  // Each ++k skips the gap between groups: k leaves the first loop at 5, so the second group
  // starts at 6.
  for (++k; i < kN1 + kN2; ++i, k += 2) index_to_units_[i] = static_cast<uint8_t>(k);
  for (++k; i < kN1 + kN2 + kN3; ++i, k += 3) index_to_units_[i] = static_cast<uint8_t>(k);
  for (++k; i < kIndexCount; ++i, k += 4) index_to_units_[i] = static_cast<uint8_t>(k);
  // Maps units - 1 to the smallest index that holds them: for 5 units, index 3 holds only 4, so i
  // moves to index 4 (6 units).
  for (k = 0, i = 0; k < 128; ++k) {
    if (index_to_units_[i] < k + 1) ++i;
    units_to_index_[k] = static_cast<uint8_t>(i);
  }
}

bool TKSTPpmSubAllocator::Start(uint32_t size_mb) {
  if (size_mb == 0 || size_mb > 256) return false;
  size_ = size_mb << 20;
  if (!heap_.Reserve(size_t{kHeapStart} + size_)) return false;
  limit_ = kHeapStart + size_;
  return true;
}

void TKSTPpmSubAllocator::Init() {
  std::memset(free_list_, 0, sizeof free_list_);
  lo_unit_ = kHeapStart;
  // Rounds size_ down to whole units, so hi_unit_ - kUnitSize is always a whole unit inside
  // limit_.
  hi_unit_ = kHeapStart + kUnitSize * (size_ / kUnitSize);
  last_breath_ = lo_unit_;
  lo_unit_ += kReserveBytes;
}

void TKSTPpmSubAllocator::InsertNode(uint32_t block, int index) {
  platform::StoreUnaligned<uint32_t>(heap_.data() + block, free_list_[index]);
  free_list_[index] = block;
}

uint32_t TKSTPpmSubAllocator::RemoveNode(int index) {
  uint32_t block = free_list_[index];
  free_list_[index] = platform::LoadUnaligned<uint32_t>(heap_.data() + block);
  return block;
}

// Gives the tail of a block beyond `new_index`'s size back to the free lists.
void TKSTPpmSubAllocator::SplitBlock(uint32_t block, int old_index, int new_index) {
  int diff = index_to_units_[old_index] - index_to_units_[new_index];
  uint32_t p = block + IndexBytes(new_index);
  // When the tail has no exact size it is freed in two pieces: a 15-unit block cut to 8 leaves 7,
  // so 6 units go to index 4 and the last unit to index 0.
  int i = units_to_index_[diff - 1];
  if (index_to_units_[i] != diff) {
    InsertNode(p, --i);
    p += IndexBytes(i);
    diff -= index_to_units_[i];
  }
  InsertNode(p, units_to_index_[diff - 1]);
}

uint32_t TKSTPpmSubAllocator::AllocUnitsRare(int units) {
  const int index = units_to_index_[units - 1];
  if (free_list_[index] != 0) return RemoveNode(index);
  const uint32_t block = lo_unit_;
  lo_unit_ += IndexBytes(index);
  if (lo_unit_ <= hi_unit_) return block;
  // The two ends met: release the reserve once, then fall back to splitting
  // a larger free block.
  if (last_breath_ != 0) {
    for (int i = 0; i < 128; ++i) {
      InsertNode(last_breath_, kIndexCount - 1);
      last_breath_ += 128 * kUnitSize;
    }
    last_breath_ = 0;
  }
  // Undoes the advance so lo_unit_ never passes hi_unit_.
  lo_unit_ -= IndexBytes(index);
  int i = index;
  do {
    if (++i == kIndexCount) return 0;
  } while (free_list_[i] == 0);
  const uint32_t found = RemoveNode(i);
  SplitBlock(found, i, index);
  return found;
}

uint32_t TKSTPpmSubAllocator::AllocContext() {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  return AllocUnitsRare(1);
}

uint32_t TKSTPpmSubAllocator::ExpandUnits(uint32_t old_block, int old_units) {
  const int i0 = units_to_index_[old_units - 1];
  const int i1 = units_to_index_[old_units];
  // Both sizes fall in one index, so the block already has room for the extra unit.
  if (i0 == i1) return old_block;
  const uint32_t block = AllocUnitsRare(old_units + 1);
  if (block != 0) {
    std::memcpy(heap_.data() + block, heap_.data() + old_block, IndexBytes(i0));
    InsertNode(old_block, i0);
  }
  return block;
}

uint32_t TKSTPpmSubAllocator::ShrinkUnits(uint32_t old_block, int old_units, int new_units) {
  const int i0 = units_to_index_[old_units - 1];
  const int i1 = units_to_index_[new_units - 1];
  if (i0 == i1) return old_block;
  // An exact-size free block is preferred; the old block is copied out and freed, otherwise its
  // tail is split off in place.
  if (free_list_[i1] != 0) {
    const uint32_t block = RemoveNode(i1);
    std::memcpy(heap_.data() + block, heap_.data() + old_block, IndexBytes(i1));
    InsertNode(old_block, i0);
    return block;
  }
  SplitBlock(old_block, i0, i1);
  return old_block;
}

void TKSTPpmSubAllocator::FreeUnits(uint32_t block, int units) {
  InsertNode(block, units_to_index_[units - 1]);
}

}  // namespace kst
