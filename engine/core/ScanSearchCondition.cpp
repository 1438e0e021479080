#include "engine/core/ScanSearchCondition.h"

#include <algorithm>
#include <cstring>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"

namespace kst {

TKSTScanSearchCondition::~TKSTScanSearchCondition() {
  if (!BufferBorrowed) MemoryManager().FreeQuietly(key_buffer_);
  MemoryManager().FreeQuietly(kept_block_);
}

void TKSTScanSearchCondition::FreeKeyBuffer() {
  if (!BufferBorrowed) {
    MemoryManager().FreeAndNillMem(key_buffer_);
    owned_size_ = 0;
  }
}

void TKSTScanSearchCondition::SetOwnedKeyBuffer(void* block, int32_t size) {
  FreeKeyBuffer();
  key_buffer_ = block;
  KeySize = size;
  owned_size_ = size;
  BufferBorrowed = false;
}

void TKSTScanSearchCondition::NewOwnedKeyBuffer(int32_t size) {
  if (kept_block_ != nullptr && kept_size_ == size && size > 0) {
    void* block = kept_block_;
    kept_block_ = nullptr;
    std::memset(block, 0, static_cast<size_t>(size));
    SetOwnedKeyBuffer(block, size);
    return;
  }
  KSTBlock block(size, /*zeroed=*/true);
  SetOwnedKeyBuffer(block.release(), size);
}

void TKSTScanSearchCondition::SetBorrowedKeyBuffer(void* buffer, int32_t size) {
  FreeKeyBuffer();
  key_buffer_ = buffer;
  KeySize = size;
  owned_size_ = 0;
  BufferBorrowed = true;
}

void TKSTScanSearchCondition::Reset() {
  if (!BufferBorrowed && key_buffer_ != nullptr) {
    MemoryManager().FreeQuietly(kept_block_);
    kept_block_ = key_buffer_;
    kept_size_ = owned_size_;
  }
  key_buffer_ = nullptr;
  owned_size_ = 0;
  BufferBorrowed = false;
  Expression = nullptr;
  SearchOperator = sopNone;
  KeySize = 0;
  KeyColumnCount = 0;
  IndexID = -1;
  FromExpression = false;
  SourceExpressions.clear();
  ConsumedNodes.clear();
  PartialCompare = false;
  NullsInRange = false;
}

void TKSTScanSearchCondition::Assign(const TKSTScanSearchCondition& source) {
  if (&source == this) return;
  // The copy is made before the own buffer goes, so a failed allocation
  // leaves this condition as it was.
  KSTBlock copy;
  if (source.key_buffer_ != nullptr && source.KeySize > 0) {
    copy = KSTBlock(source.KeySize, /*zeroed=*/true);
    std::memcpy(copy.data(), source.key_buffer_, static_cast<size_t>(source.KeySize));
  }
  FreeKeyBuffer();
  key_buffer_ = copy.release();
  owned_size_ = key_buffer_ != nullptr ? source.KeySize : 0;
  BufferBorrowed = false;
  SearchOperator = source.SearchOperator;
  KeySize = source.KeySize;
  KeyColumnCount = source.KeyColumnCount;
  IndexID = source.IndexID;
  Expression = source.Expression;
  FromExpression = source.FromExpression;
  PartialCompare = source.PartialCompare;
  NullsInRange = source.NullsInRange;
  SourceExpressions = source.SourceExpressions;
  ConsumedNodes = source.ConsumedNodes;
}

namespace {

// A search collects a handful of conditions: room for them at once instead
// of growing the list one by one.
constexpr size_t kUsualConditions = 8;

// The conditions a list keeps for its next search.
constexpr size_t kSpareConditions = 8;

}  // namespace

std::unique_ptr<TKSTScanSearchCondition> TKSTScanSearchConditionArray::NewCondition() {
  if (spare_.empty()) return std::make_unique<TKSTScanSearchCondition>(false);
  std::unique_ptr<TKSTScanSearchCondition> condition = std::move(spare_.back());
  spare_.pop_back();
  return condition;
}

void TKSTScanSearchConditionArray::Recycle() {
  for (auto& item : items_) {
    if (!item || spare_.size() >= kSpareConditions) continue;
    item->Reset();
    spare_.push_back(std::move(item));
  }
  items_.clear();
}

void TKSTScanSearchConditionArray::AddExpression(TKSTExpression* expression) {
  auto entry = NewCondition();
  entry->Expression = expression;
  if (items_.capacity() == 0) items_.reserve(kUsualConditions);
  items_.push_back(std::move(entry));
}

void TKSTScanSearchConditionArray::AddCondition(const TKSTScanSearchCondition& condition) {
  if (condition.Expression == nullptr && condition.IndexID == -1)
    throw EKSTException(kErrScanConditionInvalid, {condition.IndexID, Count()});
  auto copy = NewCondition();
  copy->Assign(condition);
  if (items_.capacity() == 0) items_.reserve(kUsualConditions);
  items_.push_back(std::move(copy));
}

void TKSTScanSearchConditionArray::AddCondition(std::unique_ptr<TKSTScanSearchCondition> condition) {
  if (condition->Expression == nullptr && condition->IndexID == -1)
    throw EKSTException(kErrScanConditionInvalid, {condition->IndexID, Count()});
  if (items_.capacity() == 0) items_.reserve(kUsualConditions);
  items_.push_back(std::move(condition));
}

void TKSTScanSearchConditionArray::Delete(int32_t index) {
  if (index < 0 || index >= Count())
    throw EKSTException(kErrScanConditionItemNo, {index, Count()});
  if (items_[static_cast<size_t>(index)] == nullptr) throw EKSTException(kErrScanConditionItemNil);
  items_.erase(items_.begin() + index);
}

void TKSTScanSearchConditionArray::DeleteUnusedConditions(int32_t& chosen_a, int32_t& chosen_b) {
  int32_t i = 0;
  while (i < Count() - 1) {
    if (i == chosen_a || i == chosen_b || !items_[static_cast<size_t>(i)]->FromExpression) {
      ++i;
      continue;
    }
    Delete(i);
    if (chosen_a > i) --chosen_a;
    if (chosen_b > i) --chosen_b;
    i = 0;
  }
}

void TKSTScanSearchConditionArray::MoveToFront(int32_t index) {
  if (index < 0 || index >= Count()) throw EKSTException(kErrScanConditionItemNo, {index, Count()});
  std::rotate(items_.begin(), items_.begin() + index, items_.begin() + index + 1);
}

void TKSTScanSearchConditionArray::Rearrange(const std::vector<const TKSTScanSearchCondition*>& order,
                                             std::vector<std::unique_ptr<TKSTScanSearchCondition>>& spare) {
  std::vector<std::unique_ptr<TKSTScanSearchCondition>> kept;
  kept.reserve(order.size());
  const auto take_from = [](std::vector<std::unique_ptr<TKSTScanSearchCondition>>& owners,
                            const TKSTScanSearchCondition* wanted) {
    for (auto& owner : owners)
      if (owner.get() == wanted) return std::move(owner);
    return std::unique_ptr<TKSTScanSearchCondition>();
  };
  for (const TKSTScanSearchCondition* wanted : order) {
    std::unique_ptr<TKSTScanSearchCondition> owner = take_from(items_, wanted);
    if (!owner) owner = take_from(spare, wanted);
    if (!owner) {
      // Handed over already: the condition is still alive in `kept`.
      owner = std::make_unique<TKSTScanSearchCondition>(false);
      owner->Assign(*wanted);
    }
    kept.push_back(std::move(owner));
  }
  items_ = std::move(kept);
}

}  // namespace kst
