// The native errors of the expression grammar (ExprGrammar.cpp) and of its
// entry points on TKSTExpression. Parse messages end with the line and
// column of the token where the problem was found; "found" texts are that
// token's text (empty at the end of the command). One constant per raising
// place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// ---- entry points ----------------------------------------------------------
inline constexpr TKSTError kErrConditionAtEnd{30118, "Unexpected end of SQL command found at line %d, column %d"};
// Same message as kErrConditionAtEnd; only the code separates a value expression meeting the end
// of the command from a condition doing so. Line and column are its only arguments.
inline constexpr TKSTError kErrValueAtEnd{30136, "Unexpected end of SQL command found at line %d, column %d"};
// ParseSubquery raises this only at the end of the command; when some other token stands where
// SELECT should, the tree stays empty instead.
inline constexpr TKSTError kErrSubqueryAtEnd{30497, "Unexpected end of SQL command found at line %d, column %d"};
// Takes no format arguments: a text without commands has no token whose line and column could be
// given.
inline constexpr TKSTError kErrBlankFilter{30119, "Blank SQL command"};
// The single text argument is the token where a condition was expected to begin, followed by its
// line and column.
inline constexpr TKSTError kErrConditionExpected{
    30066, "Boolean expression expected, but '%s' found at line %d, column %d"};

// ---- token steps -----------------------------------------------------------
// A filter that goes on after its complete condition.
inline constexpr TKSTError kErrUnexpectedToken{30064, "Unexpected token '%s' found at line %d, column %d"};

// ---- conditions ------------------------------------------------------------
inline constexpr TKSTError kErrIsSuffixExpected{30067, "Token '%s' expected, but '%s' found at line %d, column %d"};
// This constant, kErrConditionExpected and kErrTermAfterOr share the same message text, so a
// caller telling them apart must use the codes, not the text.
inline constexpr TKSTError kErrFactorAfterAnd{
    30069, "Boolean expression expected, but '%s' found at line %d, column %d"};
// As in every "expected, but found" message here, the found text comes first, then line, then
// column.
inline constexpr TKSTError kErrTermAfterOr{
    30070, "Boolean expression expected, but '%s' found at line %d, column %d"};
// No text argument: only the position is reported, and the message itself states the one-character
// rule.
inline constexpr TKSTError kErrEscapeLength{
    20294, "Invalid escape character length (should be a single character) at line %d, column %d"};
// EXISTS and subqueries: a "(" before the query without its ")".
inline constexpr TKSTError kErrSubqueryRightParenthesis{30492, "Missing symbol ')' at line %d, column %d"};

// ---- literals --------------------------------------------------------------
inline constexpr TKSTError kErrDateLiteralExpected{
    20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d"};
// Two text arguments, first the token that was expected, then the one found; the date-expected
// message before it takes only the found text.
inline constexpr TKSTError kErrDateLiteralInvalid{20284, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The required time form is fixed in the message text as HH:MM:SS rather than passed as an
// argument.
inline constexpr TKSTError kErrTimeLiteralExpected{
    20285, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d"};
inline constexpr TKSTError kErrTimeLiteralInvalid{20286, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Its message text is identical to the time literal's; only the code shows that a timestamp
// literal was being read.
inline constexpr TKSTError kErrTimestampLiteralExpected{
    20287, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d"};
// Paired with the code above as expected and invalid, in the same way as the date and time literal
// pairs.
inline constexpr TKSTError kErrTimestampLiteralInvalid{
    20288, "Token '%s' expected, but '%s' found at line %d, column %d"};

// ---- aggregates ------------------------------------------------------------
inline constexpr TKSTError kErrCountStarRightParenthesis{
    30073, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The count-star form and the other aggregates each have their own parenthesis codes, so the two
// forms can be told apart by code.
inline constexpr TKSTError kErrAggregateLeftParenthesis{
    30074, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Here '%s' is the function's name, not a token's text; the message carries no found text.
inline constexpr TKSTError kErrAggregateArgument{30102, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrAggregateRightParenthesis{
    30075, "Token '%s' expected, but '%s' found at line %d, column %d"};

// ---- CAST ------------------------------------------------------------------
inline constexpr TKSTError kErrCastType{30077, "Cannot convert an expression to specified type: '%s'"};
// The plain CAST's closing ")" has this code; a CAST with a size reports both of its closing
// parentheses under the size code instead.
inline constexpr TKSTError kErrCastRightParenthesis{30076, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The ")" of the size and the CAST's own ")" after a size.
inline constexpr TKSTError kErrCastSizeRightParenthesis{
    30465, "Token '%s' expected, but '%s' found at line %d, column %d"};

// ---- COALESCE and CASE -----------------------------------------------------
inline constexpr TKSTError kErrCoalesceLeftParenthesis{
    20275, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Takes no text argument, only the position.
inline constexpr TKSTError kErrCoalesceArgumentsMissing{20276, "COALESCE arguments are missing at line %d, column %d"};
// An argument that is no value expression, also the end of the command
// before the closing ")" (a code of this layer's own).
inline constexpr TKSTError kErrCoalesceArgument{
    30643, "Value expression for COALESCE expected, but '%s' found at line %d, column %d"};
// The simple CASE, whose input expression this is, and the searched CASE further on each have
// their own full set of codes, from the input or condition through END.
inline constexpr TKSTError kErrCaseInput{
    30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d"};
// The two text arguments are the expected keyword and the token found in its place.
inline constexpr TKSTError kErrCaseWhen{30468, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrCaseWhenValue{
    30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d"};
// Each keyword of the simple CASE has its own code, so which clause broke shows in the code alone.
inline constexpr TKSTError kErrCaseThen{30470, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrCaseElse{
    30471, "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrCaseEnd{30472, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSearchedCaseCondition{
    30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d"};
// A missing THEN in the searched form reports this code, never the simple form's 30470.
inline constexpr TKSTError kErrSearchedCaseThen{30475, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSearchedCaseThenValue{
    30476, "When Expression for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSearchedCaseElse{
    30477, "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d"};
// The searched form's codes run from 30474 to 30478; 30473 belongs to no constant here.
inline constexpr TKSTError kErrSearchedCaseEnd{30478, "Token '%s' expected, but '%s' found at line %d, column %d"};

// ---- functions -------------------------------------------------------------
inline constexpr TKSTError kErrPositionLeftParenthesis{
    30078, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The function name is the only text argument; the message carries no found text.
inline constexpr TKSTError kErrPositionFirstArgument{
    30079, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrPositionSeparator{30080, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrPositionSecondArgument{
    30081, "Argument expected for function '%s' at line %d, column %d"};
// POSITION's five codes run 30078 to 30082 in the order their tokens are read.
inline constexpr TKSTError kErrPositionRightParenthesis{
    30082, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrExtractLeftParenthesis{
    20277, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrExtractPartNotWord{20278, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrExtractPartUnknown{20279, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrExtractFrom{20280, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrExtractArgument{20281, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrExtractRightParenthesis{
    20282, "Token '%s' expected, but '%s' found at line %d, column %d"};
// LENGTH's codes follow no reading order: the left parenthesis is 30083, the closing one 30084 and
// the argument 30085.
inline constexpr TKSTError kErrLengthLeftParenthesis{
    30083, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrLengthArgument{30085, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrLengthRightParenthesis{
    30084, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrLastAutoincLeftParenthesis{
    30086, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The comma of LASTAUTOINC has a code far from its parenthesis codes 30086 and 30089.
inline constexpr TKSTError kErrLastAutoincComma{30334, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrLastAutoincRightParenthesis{
    30089, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrMathLeftParenthesis{20261, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrMathArgument{20262, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrMathRightParenthesis{
    20263, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrPowerLeftParenthesis{
    20264, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrPowerBase{20265, "Argument expected for function '%s' at line %d, column %d"};
// Takes no text argument, unlike the other token errors of POWER, and its message states the comma
// directly.
inline constexpr TKSTError kErrPowerComma{20267, "comma (\",\") expected but not found at line %d, column %d"};
inline constexpr TKSTError kErrPowerExponent{20268, "Argument expected for function '%s' at line %d, column %d"};
// The closing parenthesis code is lower than those of the comma and the exponent, so these codes
// cannot be matched by range in parse order.
inline constexpr TKSTError kErrPowerRightParenthesis{
    20266, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrRoundLeftParenthesis{
    30502, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrRoundValue{30503, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrRoundDigits{30504, "Argument expected for function '%s' at line %d, column %d"};
// Missing the third argument itself raises this; a word that is present but names no rounding mode
// is checked later, under the function errors' own code.
inline constexpr TKSTError kErrRoundMode{30505, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrRoundRightParenthesis{
    30506, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrTextFunctionLeftParenthesis{
    30090, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrTextFunctionRightParenthesis{
    30091, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The first text argument is the function's name, the second the token found where the text
// argument should be.
inline constexpr TKSTError kErrTextFunctionArgument{
    30092, "String argument expected for function '%s', but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrToStringLeftParenthesis{
    30093, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrToStringArgument{30094, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrToStringSeparator{30095, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The message asks for a constant format text; the single text argument is the token found
// instead.
inline constexpr TKSTError kErrToStringFormat{
    30096, "Const DateFormat string expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrToStringRightParenthesis{
    30097, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSubstringLeftParenthesis{
    30098, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSubstringText{30099, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrSubstringSeparator{30100, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSubstringStart{30101, "Argument expected for function '%s' at line %d, column %d"};
// The token after SUBSTRING's start has 30103, while 30102 belongs to the aggregate argument error
// above.
inline constexpr TKSTError kErrSubstringAfterStart{
    30103, "Token '%s' expected, but '%s' found at line %d, column %d"};
// A "," or FOR without the length after it (a code of this layer's own).
inline constexpr TKSTError kErrSubstringLength{30644, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrSubstringRightParenthesis{
    30104, "Token '%s' expected, but '%s' found at line %d, column %d"};
// TODATE's codes also break reading order: 30105 opening, 30106 closing, 30107 argument, 30108
// comma, 30109 format.
inline constexpr TKSTError kErrToDateLeftParenthesis{
    30105, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrToDateArgument{30107, "Argument expected for function '%s' at line %d, column %d"};
inline constexpr TKSTError kErrToDateComma{30108, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrToDateFormat{
    30109, "Const DateFormat string expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrToDateRightParenthesis{
    30106, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrMimeToBinLeftParenthesis{
    30479, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Like the text functions' argument error, it takes the function's name and then the token found.
inline constexpr TKSTError kErrMimeToBinArgument{
    30480, "String argument expected for function '%s', but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrMimeToBinRightParenthesis{
    30481, "Token '%s' expected, but '%s' found at line %d, column %d"};
// The closing parenthesis of date arithmetic has its own code, apart from every function's.
inline constexpr TKSTError kErrDateArithmeticRightParenthesis{
    30501, "Token '%s' expected, but '%s' found at line %d, column %d"};

// ---- nesting (a code of this layer's own) ---------------------------------------
// Nesting deeper than the parser's recursion may go on the stack.
inline constexpr TKSTError kErrExpressionTooDeep{30645, "Expression is nested too deeply at line %d, column %d"};

// ---- literals out of range (codes of this layer's own) ---------------------------
// An integer beyond 64 bits, or a number token that reads as no finite
// number (1.11.1, 1e999).
inline constexpr TKSTError kErrNumberLiteral{30930, "Invalid number '%s' at line %d, column %d"};

}  // namespace kst
