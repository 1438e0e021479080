#include "engine/expr/ExprNodeArithmetic.h"

#include "engine/expr/ExprErrors.h"
#include "engine/expr/FunctionErrors.h"
#include "engine/expr/IntegerArithmetic.h"
#include "engine/expr/MathFunctions.h"

namespace kst {

namespace {

// The stored day numbers of the calendar: 0001-01-01 is day 1, 9999-12-31
// day 3652059. A sum beyond them would be stored as a day that no reader
// can name.
constexpr int32_t kFirstStoredDay = 1;
constexpr int32_t kLastStoredDay = 3652059;

bool DayInCalendar(int32_t day) { return day >= kFirstStoredDay && day <= kLastStoredDay; }

bool IsDateKind(uint8_t kind) { return kind == vkDate || kind == vkDateTime; }

// A term of a sum that its text subtracts (a - b is a + (-b)).
bool IsSubtracted(TKSTExprNode* term) {
  const auto* negation = dynamic_cast<TKSTExprNodeArithmetic*>(term);
  return negation != nullptr && negation->Operator == eoNegate && !negation->ValueSign;
}

}  // namespace

TKSTVariant& TKSTExprNodeArithmetic::GetValue() {
  if (Operator >= eoAbs && Operator <= eoSqrt) return EvaluateMathFunction(*this);
  if (Operator != eoAdd && Operator != eoNegate && Operator != eoMultiply && Operator != eoDivide)
    throw EKSTException(kErrArithmeticOperatorUnknown, {OperatorText(Operator)});
  // The first operand's kind decides afresh on every row: the kind of an
  // earlier row's result never converts this one.
  Result.Assign(Operand(0)->GetValue(), true);
  switch (Operator) {
    case eoNegate:
      // SQL's minus of an integer is the number's negation, also where the
      // kind cannot hold it (an unsigned value, a signed minimum).
      if (IsIntegerOperand(Result)) {
        if (!NegateInteger(Result)) throw EKSTException(kErrIntegerOperatorRange, {"-"});
      } else {
        Result.Negate();
      }
      if (ValueSign && Result.Kind() == vkDate && !Result.IsNull() && !DayInCalendar(Result.GetAsDate()))
        throw EKSTException(kErrDateArithmeticRange, {Line, Column});
      break;
    case eoDivide:
      for (int32_t i = 1; i < OperandCount(); ++i) DivideBy(Operand(i)->GetValue());
      break;
    case eoAdd: {
      // A date moved by a number of days must stay a day of the calendar;
      // the difference of two dates is a count of days, whatever its sign.
      int32_t dates = IsDateKind(Result.Kind()) ? 1 : 0;
      for (int32_t i = 1; i < OperandCount(); ++i) {
        const TKSTVariant& term = Operand(i)->GetValue();
        if (IsDateKind(term.Kind())) ++dates;
        if (!IsIntegerOperand(Result) || !IsIntegerOperand(term))
          Result.Add(term);
        else if (!CombineIntegers(Result, term, TKSTIntegerOp::Add))
          throw EKSTException(kErrIntegerOperatorRange, {IsSubtracted(Operand(i)) ? "-" : "+"});
      }
      if (dates == 1 && !Result.IsNull() &&
          ((Result.Kind() == vkDate && !DayInCalendar(Result.GetAsDate())) ||
           (Result.Kind() == vkDateTime && Result.GetAsDateTime().Date != NullDate &&
            !DayInCalendar(Result.GetAsDateTime().Date))))
        throw EKSTException(kErrDateArithmeticRange, {Line, Column});
      break;
    }
    default:
      for (int32_t i = 1; i < OperandCount(); ++i) {
        const TKSTVariant& factor = Operand(i)->GetValue();
        if (static_cast<size_t>(i) < Divisors.size() && Divisors[static_cast<size_t>(i)])
          DivideBy(factor);
        else if (!IsIntegerOperand(Result) || !IsIntegerOperand(factor))
          Result.Multiply(factor);
        else if (!CombineIntegers(Result, factor, TKSTIntegerOp::Multiply))
          throw EKSTException(kErrIntegerOperatorRange, {"*"});
      }
      break;
  }
  return Result;
}

void TKSTExprNodeArithmetic::DivideBy(const TKSTVariant& divisor) {
  // An integer quotient is exact (SMALLINT -32768 / -1 is 32768); a zero
  // divisor is the value type's division error.
  int64_t d = 0;
  if (!IsIntegerOperand(Result) || !IsIntegerOperand(divisor) || (IntegerValueOf(divisor, d) && d == 0))
    Result.Divide(divisor);
  else if (!CombineIntegers(Result, divisor, TKSTIntegerOp::Divide))
    throw EKSTException(kErrIntegerOperatorRange, {"/"});
}

uint8_t TKSTExprNodeArithmetic::GetDataType() {
  if (Operator >= eoAbs && Operator <= eoSqrt) return MathFunctionDataType(*this);
  const uint8_t kind = TKSTExprNode::GetDataType();
  // An integer sum or product is LARGEINT and a negated unsigned value a
  // signed number (IntegerArithmetic.h): a column of the operands' own kind
  // would refuse 32767 + 32767, and an unsigned one -2.
  if (Operator == eoDivide) return kind;
  return Operator == eoNegate ? IntegerNegationFieldKind(kind) : IntegerSumFieldKind(kind);
}

}  // namespace kst
