// `TKSTExprNodeArithmetic`: + (any number of operands), negation, * and /.
// The result kind follows the value type's arithmetic: the common value
// kind of the operands, integers wrapping at their width.
#pragma once

#include "engine/expr/ExprNode.h"

namespace kst {

class TKSTExprNodeArithmetic : public TKSTExprNode {
 public:
  explicit TKSTExprNodeArithmetic(uint8_t op) : TKSTExprNode(op, true, false) {}

  TKSTVariant& GetValue() override;
};

}  // namespace kst
