/*
 * Builds a two-operand comparison with a boolean result, lets Prepare convert a wide constant for
 * an ANSI text field once, and evaluates each row through GetValue. GetValue reads the left
 * operand first. A quantified comparison then hands that value to the right operand, which must be
 * a subquery. A plain one compares it with the right operand's value and maps the compare result
 * through ComparisonHolds.
 */
#include "engine/expr/ExprNodeComparison.h"

#include "engine/expr/ExprErrors.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/ExprNodeField.h"

namespace kst {

TKSTExprNodeComparison::TKSTExprNodeComparison(uint8_t op, bool case_insensitive, bool partial_compare,
                                               bool sql_null_semantics, std::unique_ptr<TKSTExprNode> left,
                                               std::unique_ptr<TKSTExprNode> right, uint8_t quantifier)
    : TKSTExprNode(op, case_insensitive, partial_compare),
      SqlNullSemantics(sql_null_semantics),
      Quantifier(quantifier) {
  // The result is a boolean from construction on, before any row is evaluated.
  Result.Clear(vkLogical);
  AddOperand(std::move(left));
  AddOperand(std::move(right));
}

void RaiseUnknownComparison(uint8_t op) {
  throw EKSTException(kErrComparisonOperatorUnknown, {OperatorText(op)});
}

// Only the first field and the first constant among the operands are paired. For example, a STRING
// field against the constant N'abc' turns that constant's Result into an ANSI string, so every
// row's comparison skips the wide conversion.
void TKSTExprNodeComparison::Prepare() {
  TKSTExprNodeField* field = nullptr;
  TKSTExprNodeConst* constant = nullptr;
  for (int32_t i = 0; i < OperandCount(); ++i) {
    TKSTExprNode* o = Operand(i);
    if (o == nullptr) continue;
    if (field == nullptr && o->IsFieldNode()) field = static_cast<TKSTExprNodeField*>(o);
    if (constant == nullptr && o->IsConstNode()) constant = static_cast<TKSTExprNodeConst*>(o);
  }
  if (field == nullptr || constant == nullptr) return;
  const uint8_t fk = field->FieldKind;
  if (fk != fkChar && fk != fkString && fk != fkGuid) return;
  const uint8_t ck = constant->GetDataType();
  if (ck == fkWideChar || ck == fkWideString) constant->Result.ConvertTo(vkString);
}

TKSTVariant& TKSTExprNodeComparison::GetValue() {
  const TKSTVariant& l = Operand(0)->GetValue();
  bool holds;
  // A quantified comparison needs a subquery on the right; any other node raises
  // kErrSubqueryExpected, naming the operator.
  if (Quantifier != qnNone) {
    auto* subquery = dynamic_cast<TKSTSubqueryTests*>(Operand(1));
    if (subquery == nullptr) throw EKSTException(kErrSubqueryExpected, {OperatorText(Operator)});
    holds = subquery->SubqueryQuantifiedTest(Operator, Quantifier, l);
  } else {
    const TKSTVariant& r = Operand(1)->GetValue();
    holds = ComparisonHolds(Operator, l.Compare(r, SqlNullSemantics, CaseInsensitive, PartialCompare),
                            SqlNullSemantics);
  }
  // SetLogical keeps the result boolean whatever the comparison met.
  SetLogical(Result, holds);
  return Result;
}

}  // namespace kst
