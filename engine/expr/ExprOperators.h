// The operator codes of expression nodes (TKSTExprNode::Operator) and their
// names in messages.
//
//   1-6   comparison   = <> > < >= <=
//   7-18  logical      NOT AND OR IN, NOT IN, EXISTS, BETWEEN, NOT BETWEEN,
//                      LIKE, NOT LIKE, IS NULL, IS NOT NULL
//   19,20 not used
//   21-24 arithmetic   + (n operands), - (negation), *, /
//   25-33 text         || UPPER LOWER TRIM LTRIM RTRIM LENGTH POSITION SUBSTRING
//   34-39 aggregates   SUM AVG MIN MAX COUNT(expr) COUNT(*)
//   40-45 dates        now, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING, EXTRACT
//   46 CAST, 47 LASTAUTOINC, 48 MIMETOBIN, 49 ROWNUM
//   50-65 arithmetic   ABS ACOS ASIN ATAN CEIL COS EXP FLOOR LOG POWER RAND
//                      ROUND SIGN SIN SQR SQRT
// Constants, fields, CASE and subqueries carry 0.
#pragma once

#include <cstdint>

namespace kst {

enum TKSTExprOperator : uint8_t {
  eoNone = 0,
  eoEqual = 1,
  eoNotEqual = 2,
  eoGreater = 3,
  eoLess = 4,
  eoGreaterOrEqual = 5,
  eoLessOrEqual = 6,
  eoNot = 7,
  eoAnd = 8,
  eoOr = 9,
  eoIn = 10,
  eoNotIn = 11,
  eoExists = 12,
  eoBetween = 13,
  eoNotBetween = 14,
  eoLike = 15,
  eoNotLike = 16,
  eoIsNull = 17,
  eoIsNotNull = 18,
  eoAdd = 21,
  eoNegate = 22,
  eoMultiply = 23,
  eoDivide = 24,
  eoConcat = 25,
  eoUpper = 26,
  eoLower = 27,
  eoTrim = 28,
  eoLTrim = 29,
  eoRTrim = 30,
  eoLength = 31,
  eoPosition = 32,
  eoSubstring = 33,
  eoSum = 34,
  eoAvg = 35,
  eoMin = 36,
  eoMax = 37,
  eoCount = 38,
  eoCountStar = 39,
  eoNow = 40,
  eoCurrentDate = 41,
  eoCurrentTime = 42,
  eoToDate = 43,
  eoToString = 44,
  eoExtract = 45,
  eoCast = 46,
  eoLastAutoinc = 47,
  eoMimeToBin = 48,
  eoRowNum = 49,
  eoAbs = 50,
  eoAcos = 51,
  eoAsin = 52,
  eoAtan = 53,
  eoCeil = 54,
  eoCos = 55,
  eoExp = 56,
  eoFloor = 57,
  eoLog = 58,
  eoPower = 59,
  eoRand = 60,
  eoRound = 61,
  eoSign = 62,
  eoSin = 63,
  eoSqr = 64,
  eoSqrt = 65,
};

// The operator's text in messages; "unknown" for a code without one.
const char* OperatorText(uint8_t op);

}  // namespace kst
