// `TKSTExprNodeConst`: a constant; its value lives in the node's Result, set
// by the parser or the expression's build operations.
#pragma once

#include "engine/expr/ExprNode.h"

namespace kst {

class TKSTExprNodeConst : public TKSTExprNode {
 public:
  TKSTExprNodeConst() : TKSTExprNode(eoNone, true, false, ncConst) {}

  TKSTVariant& GetValue() override { return Result; }
  // No operands: nothing to prepare or to hand a buffer to (these run for
  // every record a table tests).
  void Prepare() override {}
  void SetRecordBuffer(uint8_t*, bool) override {}
  // The first data-type row of the value's kind.
  uint8_t GetDataType() override;
  // Characters of a non-null ANSI text, twice the characters of a wide one;
  // else 0.
  int32_t GetDataSize() override;
  bool ResolveFields(TKSTRelationalOperator*, TKSTRelationalOperator*, bool, TKSTCursor*) override { return true; }
};

}  // namespace kst
