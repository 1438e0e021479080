// `TKSTExprNodeConst`: a constant; its value lives in the node's Result, set
// by the parser or the expression's build operations.
#pragma once

#include <string>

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

// `TKSTExprNodeUnsetParam`: a parameter that was given no value at all (not
// even a typed null; a caller's parameter of unknown type arrives so). It is
// never read as a null: using it stops the statement with 30356. A statement
// that stores the expression into a field reports that field
// (RaiseUndefined); evaluated anywhere else, the node names the parameter.
class TKSTExprNodeUnsetParam : public TKSTExprNode {
 public:
  explicit TKSTExprNodeUnsetParam(std::string param_name)
      : TKSTExprNode(eoNone, true, false), ParamName(std::move(param_name)) {}

  // All three raise 30356: a condition is placed (ResolveFields) while its
  // statement is planned, so one that holds the parameter stops the
  // statement before any row is read, also over an empty table.
  TKSTVariant& GetValue() override;
  uint8_t GetDataType() override;
  bool ResolveFields(TKSTRelationalOperator*, TKSTRelationalOperator*, bool, TKSTCursor*) override;

  // 30356 for the field `field_name` whose SQL type is `type_name`.
  [[noreturn]] static void RaiseUndefined(const std::string& field_name, const std::string& type_name);

  const std::string ParamName;
};

}  // namespace kst
