// `TKSTExprNode`: one node of an expression tree, the base of every node
// class.
//
// A node owns its operands (in the order the grammar gives them) and one
// result value that GetValue refills on every call and answers by
// reference; callers read it in place and never keep it past the next
// evaluation. Operand slots may be empty while a node is lent to an index
// search (the walks below skip empty slots).
//
// The virtual operations are those of every node family: evaluation,
// aggregation, binding to cursors and relational operators, typing, and
// the planner's hooks (index use, join keys, alias resolution). The base
// gives each its default; the node classes override what their family
// needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Variant.h"
#include "engine/expr/ExprOperators.h"
#include "engine/expr/SelectListItem.h"
#include "engine/storage/pager/SessionID.h"

namespace kst {

class TKSTRelationalOperator;
class TKSTCursor;
class TKSTExpression;
class TKSTIndexDef;
class TKSTScanSearchCondition;
class TKSTScanSearchConditionArray;

class TKSTExprNode {
 public:
  TKSTExprNode(uint8_t op, bool case_insensitive, bool partial_compare);
  virtual ~TKSTExprNode();
  TKSTExprNode(const TKSTExprNode&) = delete;
  TKSTExprNode& operator=(const TKSTExprNode&) = delete;

  // Appends an operand (ownership passes; nullptr leaves an empty slot).
  TKSTExprNode* AddOperand(std::unique_ptr<TKSTExprNode> operand);
  int32_t OperandCount() const { return static_cast<int32_t>(operands_.size()); }
  TKSTExprNode* Operand(int32_t i) const { return operands_[static_cast<size_t>(i)].get(); }
  // Takes an operand out of its slot, leaving the slot empty.
  std::unique_ptr<TKSTExprNode> ReleaseOperand(int32_t i);
  void SetOperand(int32_t i, std::unique_ptr<TKSTExprNode> operand);
  void RemoveOperand(int32_t i);

  virtual void Prepare();
  virtual TKSTVariant& GetValue() = 0;
  virtual void LoadValueList() {}
  virtual int32_t ValueListCount() { return 0; }
  virtual TKSTVariant* GetValueListItem(int32_t /*index*/) { return nullptr; }
  virtual bool IsAggregated();
  virtual bool IsCountStar() { return false; }
  virtual void ResetAggregate();
  virtual void Accumulate();
  virtual void SetRowCount(int64_t /*count*/) {}
  virtual void BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, TKSTCursor* outer_cursor);
  virtual void BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator* op, TKSTCursor* outer_cursor);
  virtual void SetRecordBuffer(uint8_t* buffer, bool is_outer);
  // True for every class whose SetRecordBuffer does more than pass the
  // buffer on to its operands (fields, subqueries): an expression hands a
  // record's buffer straight to these nodes instead of walking the tree.
  virtual bool TakesRecordBuffer() const { return false; }
  // The operands' field kinds combined (CommonFieldKind, arithmetic); 30283
  // when that gives none.
  virtual uint8_t GetDataType();
  // For text results of +, || and CAST the sum of the operands' sizes, else 0.
  virtual int32_t GetDataSize();
  virtual int32_t GetReservedValue() { return 0; }
  virtual bool ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag,
                             TKSTCursor* outer_cursor);
  virtual bool CanUseIndex(int32_t /*column_position*/, uint8_t /*previous_search_operator*/,
                           TKSTSessionID /*session*/, const TKSTIndexDef& /*index*/) {
    return false;
  }
  virtual void CreateSearchCondition(TKSTScanSearchConditionArray& /*conditions*/, const TKSTIndexDef& /*index*/,
                                     TKSTExpression* /*source*/) {}
  virtual void AddToSearchCondition(TKSTScanSearchCondition& /*condition*/, const TKSTIndexDef& /*index*/,
                                    TKSTExpression* /*source*/) {}
  virtual bool IsJoinCondition(TKSTRelationalOperator* /*op*/, TKSTRelationalOperator* /*other_op*/) { return false; }
  virtual void ResolveAliases(const TKSTSelectList& items, int32_t high_index);
  virtual bool UsesOnlyFields(const std::vector<std::string>& fields);

  // Changes whenever any tree gains, loses or replaces a node (or a node is
  // freed), so that what an expression remembers of its tree's shape can
  // be checked cheaply.
  static uint64_t ShapeVersion() { return shape_version_.load(std::memory_order_relaxed); }

  // Constants and fields are told apart on every row (comparison Prepare),
  // so they say what they are without a cast.
  bool IsConstNode() const { return class_ == ncConst; }
  bool IsFieldNode() const { return class_ == ncField; }

  uint8_t Operator;
  TKSTVariant Result{vkNone};
  bool CaseInsensitive;
  bool PartialCompare;

 protected:
  enum NodeClass : uint8_t { ncOther, ncConst, ncField };
  TKSTExprNode(uint8_t op, bool case_insensitive, bool partial_compare, NodeClass node_class)
      : TKSTExprNode(op, case_insensitive, partial_compare) {
    class_ = node_class;
  }

  std::vector<std::unique_ptr<TKSTExprNode>> operands_;

 private:
  static void Reshaped() { shape_version_.fetch_add(1, std::memory_order_relaxed); }
  static inline std::atomic<uint64_t> shape_version_{0};
  NodeClass class_ = ncOther;
};

using TKSTExprNodePtr = std::unique_ptr<TKSTExprNode>;

// The truth of a logical value (not null): read in place when it is a
// LOGICAL, else through the value's conversion.
inline bool IsTrue(const TKSTVariant& v) {
  if (v.Kind() == vkLogical && v.DataSize() == 2) return (v.Data()[0] | v.Data()[1]) != 0;
  return v.GetAsBoolean();
}

// Makes `result` the logical `value`. Rows often repeat the last answer, so
// an equal non-null LOGICAL is left as it is.
inline void SetLogical(TKSTVariant& result, bool value) {
  if (!result.IsNull() && result.Kind() == vkLogical && result.DataSize() == 2 && IsTrue(result) == value) return;
  result.SetAsBoolean(value);
}
using TKSTExprNodeArray = std::vector<TKSTExprNode*>;

// What the logical and comparison nodes ask of a subquery operand (IN,
// EXISTS, quantified comparisons). The subquery node implements it.
class TKSTSubqueryTests {
 public:
  virtual ~TKSTSubqueryTests() = default;
  // Whether a row's first column equals `value`.
  virtual bool SubqueryContains(const TKSTVariant& value) = 0;
  // Whether the subquery has at least one row.
  virtual bool SubqueryHasRows() = 0;
  // `left` against the rows with a comparison (1-6) and a quantifier (1 ALL,
  // 2 ANY or SOME).
  virtual bool SubqueryQuantifiedTest(uint8_t comparison, uint8_t quantifier, const TKSTVariant& left) = 0;
};

}  // namespace kst
