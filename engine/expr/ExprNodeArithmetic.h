// `TKSTExprNodeArithmetic`: + (any number of operands), negation, * and /
// (any number of operands, taken left to right: a / b / c is (a / b) / c).
// A chain that mixes "*" and "/" is one product whose divisors are marked.
// The result kind follows the value type's arithmetic: the common value
// kind of the operands, except that integer sums, differences, products,
// quotients and negations are exact and never wrap (IntegerArithmetic.h).
// Operators 50-65 are the mathematical functions (MathFunctions.h).
#pragma once

#include <vector>

#include "engine/expr/ExprNode.h"

namespace kst {

class TKSTExprNodeArithmetic : public TKSTExprNode {
 public:
  explicit TKSTExprNodeArithmetic(uint8_t op) : TKSTExprNode(op, true, false) {}

  TKSTVariant& GetValue() override;
  // The mathematical functions answer their own kinds (MathFunctions.h);
  // the operators the base rule.
  uint8_t GetDataType() override;

  // A product's operands that divide instead (by position; empty: none).
  std::vector<bool> Divisors;
  // Where the first operator of a sum stands in the statement, for a date
  // that the sum takes beyond the calendar; for a value's own sign, where
  // the sign stands.
  int32_t Line = 0;
  int32_t Column = 0;
  // A negation that is a value's own sign, not the subtracted term of a
  // sum: a date negated is no day of the calendar (a sum's terms may be,
  // since the sum brings them back).
  bool ValueSign = false;

 private:
  // Result := Result / divisor.
  void DivideBy(const TKSTVariant& divisor);
};

}  // namespace kst
