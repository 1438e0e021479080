// The native errors of the function nodes: text, mathematical and date
// functions, CAST, the system functions, the aggregates and subqueries. One
// constant per raising place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Operators outside their node's range.
inline constexpr TKSTError kErrStringOperatorUnknown{30131, "Unknown operator: '%s'"};
inline constexpr TKSTError kErrDateOperatorUnknown{30130, "Unknown operator: '%s'"};
inline constexpr TKSTError kErrDateTypeOperatorUnknown{30287, "Unknown operator: '%s'"};
inline constexpr TKSTError kErrSystemOperatorUnknown{30338, "Unknown operator: '%s'"};
inline constexpr TKSTError kErrAggregateOperatorUnknown{30134, "Unknown operator: '%s'"};

// CAST to a text without a size, from a kind whose text width is unknown.
inline constexpr TKSTError kErrCastUnsupportedType{30466, "Unsupported data type '%s'"};

// LASTAUTOINC of a field the table does not have.
inline constexpr TKSTError kErrLastAutoincFieldNotFound{30337, "Field '%s' not found"};

// Aggregates over values that are no numbers.
inline constexpr TKSTError kErrSumNotNumeric{30132, "Not numeric argument in numeric operator '%s'"};
// A SUM of integers beyond LARGEINT, which has no integer kind to be given in.
inline constexpr TKSTError kErrSumRange{30767, "Result of function '%s' is out of the range of type 'LARGEINT'"};
inline constexpr TKSTError kErrAvgNotNumeric{30133, "Not numeric argument in numeric operator '%s'"};

// Subquery results that break the checks of their place.
inline constexpr TKSTError kErrSubqueryFieldCount{
    20246, "Subquery must have only one result field, but subquery's FieldCount=%d"};
inline constexpr TKSTError kErrSubqueryNoRow{20249, "Subquery must have one row, but it contains 0 rows"};
inline constexpr TKSTError kErrSubqueryManyRows{20247, "Subquery must have only one row"};

// ---- codes of this layer's own ----------------------------------------------------
// The layers above install the statement and table services at start-up.
inline constexpr TKSTError kErrSubqueryFactoryMissing{
    30641, "Subqueries need the SQL statement layer, which is not installed"};
inline constexpr TKSTError kErrLastAutoincFactoryMissing{
    30642, "LASTAUTOINC needs the table component, which is not installed"};
// A mathematical function whose result would be no number or an infinity
// (a NaN would break an index's order, so none may reach a value).
inline constexpr TKSTError kErrMathDomain{30760, "Invalid argument for function '%s'"};
// An integer result of ROUND, CEIL or FLOOR beyond 64 bits.
inline constexpr TKSTError kErrMathIntegerRange{30761, "Result of function '%s' is out of the integer range"};
// ROUND's third argument is a reserved word that names no rounding mode.
inline constexpr TKSTError kErrRoundModeUnknown{30762, "Unknown rounding mode '%s' for function 'ROUND'"};
// A date function's argument read as a date or time lies beyond the days
// the calendar counts.
inline constexpr TKSTError kErrDateOutOfRange{30764, "Value out of the date range for function '%s'"};
// ABS or SQR of an integer whose result its kind cannot hold (ABS of the
// kind's minimum; the value type refuses to negate it).
inline constexpr TKSTError kErrIntegerResultRange{30765, "Result of function '%s' is out of the range of its kind"};
// DecimalRound refused a value whose scaled form exceeds 64 bits.
inline constexpr TKSTError kErrRoundRange{30763, "Value out of range for function '%s'"};
// TODATE of a text that its format does not read as a day and time of day
// the calendar holds.
inline constexpr TKSTError kErrToDateText{
    30931, "Text '%s' is no date of the format for function 'TODATE' at line %d, column %d"};
// Date arithmetic whose result lies before 0001-01-01 or after 9999-12-31.
inline constexpr TKSTError kErrDateArithmeticRange{
    30932, "Date arithmetic result is out of the date range 0001-01-01 to 9999-12-31 at line %d, column %d"};

}  // namespace kst
