#include "engine/expr/ExprNodeArithmetic.h"

#include "engine/expr/ExprErrors.h"
#include "engine/expr/FunctionErrors.h"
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

// SQL's minus of an unsigned value (EXTRACT gives a WORD) is a signed
// number: the value moves to a signed kind that holds its negation before it
// is negated, since a value's own negation wraps within its kind (a WORD's 2
// becomes 65534).
void WidenedForMinus(TKSTVariant& value) {
  const uint8_t kind = value.Kind();
  if (kind != vkByte && kind != vkWord && kind != vkCardinal) return;
  const uint8_t wide = kind == vkByte ? vkSmallInt : kind == vkWord ? vkInteger : vkLargeInt;
  if (value.IsNull()) {
    value.Clear(wide);
    return;
  }
  const int64_t v = kind == vkByte ? value.GetAsByte() : kind == vkWord ? value.GetAsWord() : value.GetAsCardinal();
  value.Clear(wide);
  if (wide == vkSmallInt)
    value.SetAsSmallInt(static_cast<int16_t>(v));
  else if (wide == vkInteger)
    value.SetAsInteger(static_cast<int32_t>(v));
  else
    value.SetAsLargeint(v);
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
      WidenedForMinus(Result);
      Result.Negate();
      if (ValueSign && Result.Kind() == vkDate && !Result.IsNull() && !DayInCalendar(Result.GetAsDate()))
        throw EKSTException(kErrDateArithmeticRange, {Line, Column});
      break;
    case eoDivide:
      for (int32_t i = 1; i < OperandCount(); ++i) Result.Divide(Operand(i)->GetValue());
      break;
    case eoAdd: {
      // A date moved by a number of days must stay a day of the calendar;
      // the difference of two dates is a count of days, whatever its sign.
      int32_t dates = IsDateKind(Result.Kind()) ? 1 : 0;
      for (int32_t i = 1; i < OperandCount(); ++i) {
        const TKSTVariant& term = Operand(i)->GetValue();
        if (IsDateKind(term.Kind())) ++dates;
        Result.Add(term);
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
  const uint8_t kind = TKSTExprNode::GetDataType();
  if (Operator != eoNegate) return kind;
  // A negated unsigned value is a signed number (WidenedForMinus): a
  // column declared unsigned would show -2 as 65534.
  switch (FieldKindToValueKind(kind)) {
    case vkByte: return fkSmallInt;
    case vkWord: return fkInteger;
    case vkCardinal: return fkLargeInt;
    default: return kind;
  }
}

}  // namespace kst
