// `TKSTScanSearchCondition` and `TKSTScanSearchConditionArray`: the
// conditions through which a table scan is narrowed to index ranges.
//
// A scan collects one entry per condition it must check: an expression entry
// (a WHERE or filter expression still to be analysed; index id -1) or an
// index condition: the relation of the wanted records to a key, in the key
// order of one index, over the key's first KeyColumnCount columns. Index
// conditions derived from parts of an expression (FromExpression) name the
// comparison nodes they make redundant (ConsumedNodes, with the expressions
// those belong to in SourceExpressions, parallel): while the scan runs on the
// chosen conditions those nodes are lent out of their expressions, and put
// back afterwards.
//
// The key buffer is a record buffer holding the key values in the key
// columns' fields. It is an engine block owned by the condition, unless the
// condition was made to borrow a buffer (a cursor's range keys), which it then
// never frees. KeySize must not exceed the buffer's size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kst {

class TKSTExpression;
class TKSTExprNode;

// The relation of the wanted records to the key, in the index's key order.
enum TKSTSearchOperator : uint8_t {
  sopNone = 0,
  sopEqual = 1,
  sopLess = 2,
  sopGreater = 3,
  sopLessOrEqual = 4,
  sopGreaterOrEqual = 5,
};

class TKSTScanSearchCondition {
 public:
  // No expression, operator 0, no buffer, index -1, not derived, not partial.
  explicit TKSTScanSearchCondition(bool buffer_borrowed = false) : BufferBorrowed(buffer_borrowed) {}
  ~TKSTScanSearchCondition();
  TKSTScanSearchCondition(const TKSTScanSearchCondition&) = delete;
  TKSTScanSearchCondition& operator=(const TKSTScanSearchCondition&) = delete;

  // Frees the key buffer unless it is borrowed.
  void FreeKeyBuffer();
  // A deep copy: the key bytes go into a new block of the source's key size
  // owned by this condition (no buffer when the source has none); the lists
  // are copied (the same expressions and nodes).
  void Assign(const TKSTScanSearchCondition& source);

  // Takes over an engine block of `size` bytes as the key buffer (freed with
  // the condition); the previous own buffer is freed.
  void SetOwnedKeyBuffer(void* block, int32_t size);
  // An own zeroed key buffer of `size` bytes: the one the condition holds
  // when it was made for that size, else a new block.
  void NewOwnedKeyBuffer(int32_t size);
  // Points at a buffer of `size` bytes that someone else owns and frees.
  void SetBorrowedKeyBuffer(void* buffer, int32_t size);
  void* KeyBuffer() const { return key_buffer_; }

  TKSTExpression* Expression = nullptr;  // not owned
  uint8_t SearchOperator = sopNone;      // a TKSTSearchOperator
  int32_t KeySize = 0;
  int32_t KeyColumnCount = 0;
  int32_t IndexID = -1;
  bool FromExpression = false;
  std::vector<TKSTExpression*> SourceExpressions;  // not owned
  std::vector<TKSTExprNode*> ConsumedNodes;        // not owned, parallel
  bool BufferBorrowed;
  bool PartialCompare = false;
  // The range this condition opens reaches the null keys, which its source
  // rejects (f < 5 under SQL null semantics): its nodes may leave their
  // expressions only when another bound closes the range before the nulls.
  bool NullsInRange = false;

 private:
  friend class TKSTScanSearchConditionArray;
  // Back to a fresh condition; an own key buffer is put aside (not the key
  // buffer any more) for NewOwnedKeyBuffer.
  void Reset();

  void* key_buffer_ = nullptr;
  // The size the own key buffer was made with.
  int32_t owned_size_ = 0;
  // An own block put aside by Reset, of `kept_size_` bytes.
  void* kept_block_ = nullptr;
  int32_t kept_size_ = 0;
};

class TKSTScanSearchConditionArray {
 public:
  TKSTScanSearchConditionArray() = default;
  TKSTScanSearchConditionArray(const TKSTScanSearchConditionArray&) = delete;
  TKSTScanSearchConditionArray& operator=(const TKSTScanSearchConditionArray&) = delete;
  TKSTScanSearchConditionArray(TKSTScanSearchConditionArray&&) = default;
  TKSTScanSearchConditionArray& operator=(TKSTScanSearchConditionArray&&) = default;

  // Appends an expression entry for `expression`.
  void AddExpression(TKSTExpression* expression);
  // A fresh condition (no expression, operator 0, index -1, not derived,
  // not partial, empty lists) for AddCondition: one the array kept from
  // its last Recycle, with its key buffer and list room, or a new one.
  std::unique_ptr<TKSTScanSearchCondition> NewCondition();
  // Empties the array, keeping a few of its own conditions for NewCondition:
  // a cursor searches its view again and again with conditions alike.
  void Recycle();
  // Appends a deep copy of a ready condition; one with neither an expression
  // nor an index raises 10388.
  void AddCondition(const TKSTScanSearchCondition& condition);
  // Appends a ready condition, taken over as it stands (its buffer keeps
  // its owner); the same check as above.
  void AddCondition(std::unique_ptr<TKSTScanSearchCondition> condition);
  // Frees condition `index` and closes the gap; outside the array raises
  // 10413.
  void Delete(int32_t index);

  // Drops the conditions derived from expressions that were not chosen.
  // `chosen_a` and `chosen_b` are positions (-1: none) and follow the
  // conditions they name. The walk restarts at position 0 after each
  // deletion and stops at the last position, which it never examines: the
  // last condition always stays.
  void DeleteUnusedConditions(int32_t& chosen_a, int32_t& chosen_b);

  // Keeps the conditions `order` names, in its order, and frees the rest.
  // Each is one of this array's own or one of `spare`'s (which hands it
  // over); a condition named twice is kept the second time as a copy.
  void Rearrange(const std::vector<const TKSTScanSearchCondition*>& order,
                 std::vector<std::unique_ptr<TKSTScanSearchCondition>>& spare);

  // Moves condition `index` before all others, keeping the order of the
  // rest.
  void MoveToFront(int32_t index);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TKSTScanSearchCondition& operator[](int32_t index) { return *items_[static_cast<size_t>(index)]; }
  const TKSTScanSearchCondition& operator[](int32_t index) const {
    return *items_[static_cast<size_t>(index)];
  }

 private:
  std::vector<std::unique_ptr<TKSTScanSearchCondition>> items_;
  std::vector<std::unique_ptr<TKSTScanSearchCondition>> spare_;
};

}  // namespace kst
