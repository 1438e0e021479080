// `TKSTIntegerArray`: the engine's growable array of int32 items.
//
// Record numbers, field numbers and page lists are collected in these. The
// array keeps its own capacity and grows by a delta that doubles on every
// growth up to a maximum, so an array that has grown often grows by the
// maximum delta from then on (deltas never shrink back). A cut releases the
// spare storage only when it exceeds the shrink delta, which doubles in the
// same way. The engine creates arrays with (0, 10, 100) or (0, 1, 100).
//
// Items are read and written directly by index; callers keep indexes below
// Count().
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst {

class TKSTIntegerArray {
 public:
  // Both deltas start at `initial_delta`; the array then takes
  // `initial_count` zero items.
  TKSTIntegerArray(int32_t initial_count, int32_t initial_delta, int32_t max_delta);

  // Grows (new items are 0) or cuts the array; 0 releases the storage. A
  // negative count raises platform::ERangeError.
  void SetCount(int32_t count);
  // Grows the count by one and stores `value` last.
  void Append(int32_t value);
  // Moves the later items down one and shrinks the count by one; an index
  // outside the array raises platform::EListError.
  void Delete(int32_t index);
  bool Contains(int32_t value) const;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t GrowDelta() const { return grow_delta_; }
  int32_t ShrinkDelta() const { return shrink_delta_; }

  int32_t& operator[](int32_t index) {
    assert(index >= 0 && index < count_);
    return items_[static_cast<std::size_t>(index)];
  }
  int32_t operator[](int32_t index) const {
    assert(index >= 0 && index < count_);
    return items_[static_cast<std::size_t>(index)];
  }
  int32_t* Items() { return items_.data(); }
  const int32_t* Items() const { return items_.data(); }

 private:
  std::vector<int32_t> items_;  // sized to capacity_
  int32_t count_ = 0;
  int32_t grow_delta_;
  int32_t shrink_delta_;
  int32_t max_delta_;
  int32_t capacity_ = 0;
};

// The growth rule shared by the engine's growable arrays, on 64-bit values:
// given the capacity and the deltas, the capacity needed for `count` items.
// Returns the new capacity and updates the deltas as the rule says; the
// caller resizes its storage when the answer differs from `capacity`.
//   count = 0                      -> 0
//   count above capacity           -> grow delta doubles (up to the maximum),
//                                     capacity + grow delta, or count itself
//                                     when that is not enough
//   count below the current count  -> when the capacity exceeds count by more
//   and capacity - count > shrink     than the shrink delta, that delta
//                                     doubles and the capacity becomes count
int64_t GrowArrayCapacity(int64_t count, int64_t current_count, int64_t capacity,
                          int64_t& grow_delta, int64_t& shrink_delta, int64_t max_delta);

}  // namespace kst
