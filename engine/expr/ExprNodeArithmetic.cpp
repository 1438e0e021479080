#include "engine/expr/ExprNodeArithmetic.h"

#include "engine/expr/ExprErrors.h"
#include "engine/expr/MathFunctions.h"

namespace kst {

TKSTVariant& TKSTExprNodeArithmetic::GetValue() {
  if (Operator >= eoAbs && Operator <= eoSqrt) return EvaluateMathFunction(*this);
  if (Operator != eoAdd && Operator != eoNegate && Operator != eoMultiply && Operator != eoDivide)
    throw EKSTException(kErrArithmeticOperatorUnknown, {OperatorText(Operator)});
  // The first operand's kind decides afresh on every row: the kind of an
  // earlier row's result never converts this one.
  Result.Assign(Operand(0)->GetValue(), true);
  switch (Operator) {
    case eoNegate: Result.Negate(); break;
    case eoDivide:
      for (int32_t i = 1; i < OperandCount(); ++i) Result.Divide(Operand(i)->GetValue());
      break;
    case eoAdd:
      for (int32_t i = 1; i < OperandCount(); ++i) Result.Add(Operand(i)->GetValue());
      break;
    default:
      for (int32_t i = 1; i < OperandCount(); ++i) {
        const TKSTVariant& factor = Operand(i)->GetValue();
        if (static_cast<size_t>(i) < Divisors.size() && Divisors[static_cast<size_t>(i)])
          Result.Divide(factor);
        else
          Result.Multiply(factor);
      }
      break;
  }
  return Result;
}

uint8_t TKSTExprNodeArithmetic::GetDataType() {
  if (Operator >= eoAbs && Operator <= eoSqrt) return MathFunctionDataType(*this);
  return TKSTExprNode::GetDataType();
}

}  // namespace kst
