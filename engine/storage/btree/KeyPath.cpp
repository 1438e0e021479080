#include "engine/storage/btree/KeyPath.h"

#include <cmath>
#include <limits>

#include "engine/storage/btree/BTreeErrors.h"

namespace kst {

void TKSTKeyPath::Push(int32_t page_no, int32_t entry_no, int32_t entry_count) {
  if (level_index_ < 0 || level_index_ >= kMaxDepth) throw EKSTException(kErrKeyPathTooDeep);
  levels_[static_cast<size_t>(level_index_)] = {page_no, entry_no, entry_count};
  ++level_index_;
  ++depth_;
}

int32_t TKSTKeyPath::CurrentPage() const {
  if (level_index_ < 0 || level_index_ >= depth_) return -1;
  return levels_[static_cast<size_t>(level_index_)].PageNo;
}

bool TKSTKeyPath::ContainsPage(int32_t page_no) const {
  for (int32_t i = 0; i < depth_; ++i)
    if (levels_[static_cast<size_t>(i)].PageNo == page_no) return true;
  return false;
}

int TKSTKeyPath::Compare(const TKSTKeyPath& other) const {
  if (depth_ != other.depth_) throw EKSTException(kErrKeyPathDepthsDiffer);
  // Level by level from the root: once the entries differ, the levels below
  // lie in different subtrees and their pages differ as a matter of course.
  for (int32_t i = 0; i < depth_; ++i) {
    if (Level(i).PageNo != other.Level(i).PageNo) throw EKSTException(kErrKeyPathPagesDiffer);
    if (Level(i).EntryNo < other.Level(i).EntryNo) return -1;
    if (Level(i).EntryNo > other.Level(i).EntryNo) return 1;
  }
  return 0;
}

double TKSTKeyPath::PositionFraction() const {
  // Sum of e[k] / (c[0] * ... * c[k]) as one fraction of 64-bit integers; a
  // path too deep for them (or a page of no entries) is summed in floating
  // point instead.
  int64_t numerator = 0, denominator = 1;
  bool exact = true;
  for (int32_t k = 0; k < depth_ && exact; ++k) {
    const int64_t c = Level(k).EntryCount;
    if (c <= 0 || __builtin_mul_overflow(numerator, c, &numerator) ||
        __builtin_add_overflow(numerator, int64_t{Level(k).EntryNo}, &numerator) ||
        __builtin_mul_overflow(denominator, c, &denominator))
      exact = false;
  }
  if (exact) return static_cast<double>(numerator) / static_cast<double>(denominator);
  double fraction = 0, scale = 1;
  for (int32_t k = 0; k < depth_; ++k) {
    if (Level(k).EntryCount <= 0) break;
    scale *= Level(k).EntryCount;
    fraction += Level(k).EntryNo / scale;
  }
  return fraction;
}

int64_t TKSTKeyPath::GetCoordinate(int32_t entries_per_node) const {
  long double sum = 0;
  for (int32_t k = 0; k < depth_; ++k) {
    long double power = std::pow(static_cast<long double>(entries_per_node) + 1, depth_ - 1 - k);
    if (power < 9e18L) power = static_cast<long double>(std::llround(power));
    sum += (Level(k).EntryNo + 1.0L) * power;
  }
  // Beyond 64 bits no coordinate can be told apart; the largest stands for all.
  if (sum >= static_cast<long double>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(sum);
}

void TKSTKeyPath::SetCoordinate(int64_t coordinate, int32_t entries_per_node) {
  const int64_t base = int64_t{entries_per_node} + 1;
  std::array<int32_t, kMaxDepth> digits{};
  int32_t n = 0;
  for (int64_t x = coordinate; x > 0 && base > 1; x /= base) {
    if (n == kMaxDepth) throw EKSTException(kErrKeyPathTooDeep);
    digits[static_cast<size_t>(n++)] = static_cast<int32_t>(x % base);
  }
  Clear();
  for (int32_t k = n - 1; k >= 0; --k) Push(-1, digits[static_cast<size_t>(k)] - 1, 0);
}

}  // namespace kst
