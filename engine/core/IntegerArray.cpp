#include "engine/core/IntegerArray.h"

#include <algorithm>
#include <string>

#include "platform/rtl/Exception.h"

namespace kst {

int64_t GrowArrayCapacity(int64_t count, int64_t current_count, int64_t capacity,
                          int64_t& grow_delta, int64_t& shrink_delta, int64_t max_delta) {
  if (count == 0) return 0;
  if (count > capacity) {
    // A delta already above the maximum is left alone: deltas never shrink.
    if (grow_delta < max_delta) grow_delta = std::min(grow_delta * 2, max_delta);
    return std::max(capacity + grow_delta, count);
  }
  if (count < current_count && capacity - count > shrink_delta) {
    if (shrink_delta < max_delta) shrink_delta = std::min(shrink_delta * 2, max_delta);
    return count;
  }
  return capacity;
}

TKSTIntegerArray::TKSTIntegerArray(int32_t initial_count, int32_t initial_delta,
                                   int32_t max_delta)
    : grow_delta_(initial_delta), shrink_delta_(initial_delta), max_delta_(max_delta) {
  SetCount(initial_count);
}

void TKSTIntegerArray::SetCount(int32_t count) {
  if (count < 0) throw platform::ERangeError("Range check error");
  int64_t grow = grow_delta_, shrink = shrink_delta_;
  int64_t capacity = GrowArrayCapacity(count, count_, capacity_, grow, shrink, max_delta_);
  // The int32 capacity cannot pass the int32 range, whatever the delta says.
  capacity = std::min<int64_t>(capacity, INT32_MAX);
  grow_delta_ = static_cast<int32_t>(grow);
  shrink_delta_ = static_cast<int32_t>(shrink);
  if (capacity != capacity_) {
    if (capacity == 0) {
      std::vector<int32_t>().swap(items_);
    } else if (capacity > capacity_) {
      items_.reserve(static_cast<size_t>(capacity));
      items_.resize(static_cast<size_t>(capacity), 0);
    } else {
      items_.resize(static_cast<size_t>(capacity));
      items_.shrink_to_fit();
    }
    capacity_ = static_cast<int32_t>(capacity);
  }
  // Items past the old count read as 0, also where a cut left stale values.
  if (count > count_)
    std::fill(items_.begin() + count_, items_.begin() + count, 0);
  count_ = count;
}

void TKSTIntegerArray::Append(int32_t value) {
  if (count_ == INT32_MAX) throw platform::ERangeError("Range check error");
  SetCount(count_ + 1);
  items_[static_cast<size_t>(count_ - 1)] = value;
}

void TKSTIntegerArray::Delete(int32_t index) {
  if (index < 0 || index >= count_)
    throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
  std::copy(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
  SetCount(count_ - 1);
}

bool TKSTIntegerArray::Contains(int32_t value) const {
  return std::find(items_.begin(), items_.begin() + count_, value) != items_.begin() + count_;
}

}  // namespace kst
