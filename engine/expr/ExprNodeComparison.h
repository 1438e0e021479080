// `TKSTExprNodeComparison`: = <> > < >= <= between two operands, or a
// quantified comparison (ALL, ANY/SOME) of a value with a subquery.
//
// With SQL null semantics every comparison that meets a null is false
// (<> too); without them (Locate and compare-search trees, and a field
// against a text, date or NULL constant) two nulls are equal and a null is
// below every value. The result is always a boolean, never null.
#pragma once

#include "engine/expr/ExprNode.h"

namespace kst {

class TKSTExprNodeField;

enum TKSTQuantifier : uint8_t { qnNone = 0, qnAll = 1, qnAny = 2 };

class TKSTExprNodeComparison : public TKSTExprNode {
 public:
  TKSTExprNodeComparison(uint8_t op, bool case_insensitive, bool partial_compare, bool sql_null_semantics,
                         std::unique_ptr<TKSTExprNode> left, std::unique_ptr<TKSTExprNode> right,
                         uint8_t quantifier = qnNone);

  // Converts a wide constant compared with an ANSI text field (CHAR,
  // STRING, GUID) to ANSI once, instead of on every row. The operands are
  // not prepared.
  void Prepare() override;
  TKSTVariant& GetValue() override;

  // As an index condition (IndexConditions.cpp) and a join key
  // (ExpressionPlanning.cpp).
  bool CanUseIndex(int32_t column_position, uint8_t previous_search_operator, TKSTSessionID session,
                   const TKSTIndexDef& index) override;
  void CreateSearchCondition(TKSTScanSearchConditionArray& conditions, const TKSTIndexDef& index,
                             TKSTExpression* source) override;
  void AddToSearchCondition(TKSTScanSearchCondition& condition, const TKSTIndexDef& index,
                            TKSTExpression* source) override;
  bool IsJoinCondition(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op) override;

  // The comparison as key and value: the key field (the field itself or
  // under UPPER/LOWER) and the value side (a constant or an outer
  // reference), with the operator as seen from the key. No key without
  // both; a split over UPPER/LOWER makes the comparison case-insensitive.
  struct Split {
    TKSTExprNodeField* Key = nullptr;
    TKSTExprNode* Value = nullptr;
    bool KeyIsSecond = false;
    uint8_t Operator = 0;
  };
  Split SplitForIndex();

  bool SqlNullSemantics;
  uint8_t Quantifier;
};

// Whether a CompareResult satisfies a comparison operator (1-6); 30117 for
// any other code. With SQL null semantics every null result (3-5) is
// false; without them "<>" holds for everything but equality.
[[noreturn]] void RaiseUnknownComparison(uint8_t op);
inline bool ComparisonHolds(uint8_t op, CompareResult c, bool sql_null_semantics) {
  // Per operator, bit c is set when the comparison holds for result c.
  static constexpr uint8_t kHolds[7] = {0, 0b000001, 0b000110, 0b000100, 0b000010, 0b000101, 0b000011};
  if (op < eoEqual || op > eoLessOrEqual) RaiseUnknownComparison(op);
  if (op == eoNotEqual && !sql_null_semantics) return c != crEqual;
  return (kHolds[op] >> c) & 1;
}

}  // namespace kst
