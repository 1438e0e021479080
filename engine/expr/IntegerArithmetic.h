// Integer arithmetic as SQL shows it: exact, never wrapped.
//
// The value type adds and multiplies integers within their kind's width
// and keeps the low bytes of a result that does not fit (two SMALLINT
// 32767 make -2); a query must not show such a number. Here a sum,
// difference, product or negation of integers is computed exactly:
// - a sum, difference or product of integers of any kinds is a LARGEINT
//   expression, as a SUM is: its column holds every such number. Its value
//   keeps a narrower kind where that holds it (INTEGER for the kinds
//   narrower than 32 bits and for INTEGER, CARDINAL for CARDINAL), so that
//   comparisons and further arithmetic work as before, and is LARGEINT
//   where it does not;
// - a quotient, and a negation, keep their operands' kind as their
//   expression's (a negated
//   unsigned value is of the signed kind that holds it); the one number a
//   signed kind cannot hold negated (-(-32768)) is given in the next kind
//   that does, and a column of the expression's kind refuses it (10565)
//   where it is stored;
// - a result beyond LARGEINT has no integer kind: the caller raises its
//   error.
#pragma once

#include <cstdint>

#include "engine/core/Variant.h"

namespace kst {

// The integer's value read from its bytes; false for other kinds and nulls.
bool IntegerValueOf(const TKSTVariant& v, int64_t& out);

// Whether the value is of an integer kind (null or not): the values
// CombineIntegers and NegateInteger take.
bool IsIntegerOperand(const TKSTVariant& v);

// The declared kind of a sum, difference or product whose operands have
// the common field kind `field_kind`: LARGEINT for an integer kind, else
// `field_kind`.
uint8_t IntegerSumFieldKind(uint8_t field_kind);
// The declared kind of a negation of a value of `field_kind`: the signed
// kind that holds the negations of an unsigned kind, else `field_kind`.
uint8_t IntegerNegationFieldKind(uint8_t field_kind);

enum class TKSTIntegerOp : uint8_t { Add, Multiply, Divide };

// self := self op other for two values of integer kinds, exactly: a null
// operand makes self a null of the result kind. A quotient (truncated
// toward zero; the caller leaves a zero divisor to the value type's
// division error) keeps the operands' common kind where that holds it, as
// the declared kind of a division does. False, with self unchanged, when
// the result is beyond LARGEINT.
bool CombineIntegers(TKSTVariant& self, const TKSTVariant& other, TKSTIntegerOp op);

// value := -value for a value of an integer kind, exactly. False, with
// value unchanged, for the LARGEINT minimum.
bool NegateInteger(TKSTVariant& value);

}  // namespace kst
