// The mathematical functions of arithmetic nodes (operators 50-65): ABS,
// ACOS, ASIN, ATAN, CEIL, COS, EXP, FLOOR, LOG, POWER, RAND, ROUND, SIGN,
// SIN, SQR, SQRT.
//
// Operands are read as doubles (a null raises 30016) except where a function
// keeps its operand's kind (ABS, SQR; an integer exactly, as the operators
// compute one: IntegerArithmetic.h). No result is a NaN or an infinity: a
// function whose result would be one raises 30760 naming it, since such a
// value would break every order built on it. ROUND with one operand, CEIL
// and FLOOR answer INTEGER: a whole number beyond it raises 30761.
#pragma once

#include <cstdint>

#include "engine/expr/ExprNode.h"

namespace kst {

// Fills `node`'s result with the function of its operator; `node` is an
// arithmetic node with an operator from 50 to 65.
TKSTVariant& EvaluateMathFunction(TKSTExprNode& node);
// ABS its operand's kind; SQR its operand's kind, LARGEINT for an integer;
// CEIL, FLOOR, RAND, SIGN and ROUND with one operand INTEGER; the others
// FLOAT.
uint8_t MathFunctionDataType(TKSTExprNode& node);

}  // namespace kst
