/*
 * Evaluates the math function that a node's operator names and writes the answer into the node's
 * own Result, which each call overwrites. Operands are read as doubles except where ABS and SQR
 * take integer or numeric values as they are. The helpers change the result's kind only when it
 * differs. They also refuse a NaN, an infinity or a whole number beyond INTEGER before anything is
 * stored. MathFunctionDataType must name the kind each case here produces.
 */
#include "engine/expr/MathFunctions.h"

#include <cmath>

#include "engine/core/DecimalRound.h"
#include "engine/core/SQLReservedWords.h"
#include "engine/expr/ExprNodeFunctions.h"
#include "engine/expr/FunctionErrors.h"
#include "engine/expr/IntegerArithmetic.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Random.h"

namespace kst {

namespace {

// Example: LOG of 0 gives minus infinity, and SQRT of -1 gives NaN, so both raise the domain error
// naming the function.
double Finite(uint8_t op, double value) {
  if (!std::isfinite(value)) throw EKSTException(kErrMathDomain, {FunctionName(op)});
  return value;
}

// A whole number as INTEGER, the kind these functions answer. One that
// INTEGER cannot hold (and a NaN) is refused: its low 32 bits would be
// another number.
int32_t WholeToInteger(uint8_t op, long double whole) {
  // Written as a negated range test so that a NaN, for which every comparison is false, is refused
  // too. For example, CEIL of 2147483647.5 gives 2147483648, which fails the upper bound.
  if (!(whole >= -2147483648.0L && whole <= 2147483647.0L))
    throw EKSTException(kErrMathIntegerRange, {FunctionName(op)});
  return static_cast<int32_t>(whole);
}

void SetInteger(TKSTVariant& r, int32_t value) {
  // Only a result of another kind is cleared, so a result already INTEGER is simply overwritten.
  if (r.Kind() != vkInteger) r.Clear(vkInteger);
  r.SetAsInteger(value);
}

void SetDouble(TKSTVariant& r, uint8_t op, double value) {
  // Checked before the result is touched, so a refused value leaves the previous result in place.
  const double v = Finite(op, value);
  if (r.Kind() != vkFloat) r.Clear(vkFloat);
  r.SetAsDouble(v);
}

// The rounding mode a reserved word names (HALFEVEN 1 ... RNDUP 9).
uint8_t RoundingModeOf(int32_t word) {
  // The words from HALFEVEN to RNDUP are consecutive: HALFEVEN maps to 1 and the word two after it
  // maps to 3.
  if (word >= rwHALFEVEN && word <= rwRNDUP) return static_cast<uint8_t>(word - rwHALFEVEN + 1);
  const std::string name =
      word >= 0 && word < kSQLReservedWordCount ? std::string(SQLReservedWords[static_cast<size_t>(word)]) : std::to_string(word);
  throw EKSTException(kErrRoundModeUnknown, {name});
}

long double Rounded(uint8_t op, double value, int32_t digits, uint8_t mode) {
  try {
    return DecimalRoundValue(value, digits, mode);
  } catch (const platform::EInvalidOp&) {
    // Only the invalid-operation error of the decimal rounding is turned into the range error;
    // other exceptions pass through unchanged.
    throw EKSTException(kErrRoundRange, {FunctionName(op)});
  }
}

}  // namespace

TKSTVariant& EvaluateMathFunction(TKSTExprNode& node) {
  TKSTVariant& r = node.Result;
  const uint8_t op = node.Operator;
  // Reads operand i again on every call; nothing is cached between operands.
  auto x = [&node](int32_t i) { return node.Operand(i)->GetValue().GetAsDouble(); };
  switch (op) {
    case eoAbs: {
      const TKSTVariant& v = node.Operand(0)->GetValue();
      if (v.IsNull()) {
        // The absolute value of nothing is nothing, of the operand's kind.
        r.Clear(v.Kind());
        return r;
      }
      if (IsIntegerOperand(v)) {
        // Exactly, as the minus operator negates (ABS of SMALLINT -32768
        // is 32768).
        r.Assign(v, true);
        int64_t n = 0;
        // When IntegerValueOf fails or the value is not negative, the copy stands as the answer.
        if (IntegerValueOf(v, n) && n < 0 && !NegateInteger(r))
          throw EKSTException(kErrIntegerResultRange, {FunctionName(op)});
        return r;
      }
      if (v.IsNumeric()) {
        r.Assign(v, true);
        // Zero and positive values keep the copied value and kind untouched.
        if (r.GetAsDouble() < 0) r.Negate();
        return r;
      }
      SetDouble(r, op, std::fabs(v.GetAsDouble()));
      return r;
    }
    // An argument outside -1..1 gives NaN and so raises through SetDouble.
    case eoAcos: SetDouble(r, op, std::acos(x(0))); return r;
    case eoAsin: SetDouble(r, op, std::asin(x(0))); return r;
    case eoAtan: SetDouble(r, op, std::atan(x(0))); return r;
    case eoCos: SetDouble(r, op, std::cos(x(0))); return r;
    case eoExp: SetDouble(r, op, std::exp(x(0))); return r;
    case eoLog: SetDouble(r, op, std::log(x(0))); return r;
    case eoSin: SetDouble(r, op, std::sin(x(0))); return r;
    case eoSqrt: SetDouble(r, op, std::sqrt(x(0))); return r;
    case eoPower: {
      const double base = x(0);
      // POWER(-8, 1/3.0) is NaN and POWER(10, 400) overflows to infinity; both raise.
      SetDouble(r, op, std::pow(base, x(1)));
      return r;
    }
    // FLOOR(-2.5) is -3 and CEIL(-2.5) is -2, both range-checked before being stored.
    case eoCeil: SetInteger(r, WholeToInteger(op, std::ceil(static_cast<long double>(x(0))))); return r;
    case eoFloor: SetInteger(r, WholeToInteger(op, std::floor(static_cast<long double>(x(0))))); return r;
    case eoSign: {
      const double v = x(0);
      // A NaN fails both comparisons and yields 0.
      SetInteger(r, v < 0 ? -1 : (v > 0 ? 1 : 0));
      return r;
    }
    case eoRand: SetInteger(r, platform::Random(node.Operand(0)->GetValue().GetAsInteger())); return r;
    case eoRound: {
      // An infinite or NaN operand raises here, before any rounding is attempted.
      const double v = Finite(op, x(0));
      if (node.OperandCount() == 1) {
        // Half to even on whole numbers: the rounded value is whole already.
        SetInteger(r, WholeToInteger(op, Rounded(op, v, 0, rmHalfEven)));
        return r;
      }
      const int32_t digits = node.Operand(1)->GetValue().GetAsInteger();
      const uint8_t mode =
          node.OperandCount() > 2 ? RoundingModeOf(node.Operand(2)->GetValue().GetAsInteger()) : static_cast<uint8_t>(rmHalfEven);
      SetDouble(r, op, static_cast<double>(Rounded(op, v, digits, mode)));
      return r;
    }
    case eoSqr: {
      const TKSTVariant& v = node.Operand(0)->GetValue();
      // The result starts as a copy of the operand, which is then multiplied by the operand once.
      r.Assign(v, true);
      // An integer's square is exact, as the product operator's is.
      if (IsIntegerOperand(v)) {
        if (!CombineIntegers(r, v, TKSTIntegerOp::Multiply))
          throw EKSTException(kErrIntegerResultRange, {FunctionName(op)});
        return r;
      }
      try {
        // A floating square that overflows raises the platform's error,
        // which is this function's.
        r.Multiply(v);
      } catch (const platform::EMathError&) {
        throw EKSTException(kErrMathDomain, {FunctionName(op)});
      }
      return r;
    }
    // An operator outside these cases raises the domain error naming it.
    default: throw EKSTException(kErrMathDomain, {FunctionName(op)});
  }
}

uint8_t MathFunctionDataType(TKSTExprNode& node) {
  switch (node.Operator) {
    case eoAbs: return node.Operand(0)->GetDataType();
    case eoSqr: return IntegerSumFieldKind(node.Operand(0)->GetDataType());
    case eoCeil:
    case eoFloor:
    case eoRand:
    case eoSign: return fkInteger;
    // This matches the evaluator: one operand goes through SetInteger, and more operands go
    // through SetDouble.
    case eoRound: return node.OperandCount() == 1 ? fkInteger : fkFloat;
    default: return fkFloat;
  }
}

}  // namespace kst
