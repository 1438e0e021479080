// The native errors the engine core raises, one constant per raising place,
// grouped by the unit that raises them. Each code belongs to one place; a
// check added beside a documented one has a code of its own (10540 upward).
#pragma once

#include <string_view>

#include "engine/core/EngineErrors.h"

namespace kst {

// ---- exact stream transfers (StreamHelpers.h) --------------------------------
// Every stored form raises these three messages under the code of the item it
// was transferring, so the item's constant carries one of them as its text.
inline constexpr std::string_view kStreamWriteFailedText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr std::string_view kStreamReadFailedText =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr std::string_view kStreamSeekFailedText =
    "Cannot set stream position to %d. Position = %d, Size = %d";

// ---- memory manager (MemoryManager.cpp) -------------------------------------
inline constexpr TKSTError kErrAllocateZeroBytes{30286, "Cannot allocate 0 bytes"};
inline constexpr TKSTError kErrMemoryLimitExceeded{
    30004, "Memory limit exceeded (Limit = %d bytes)"};
// Any failure while obtaining or preparing a block.
inline constexpr TKSTError kErrGetMem{30015, "GetMem error: %s"};
// A pointer whose head guard does not match, by the operation that found it.
inline constexpr TKSTError kErrFreeInvalidPointer{30001, "Invalid pointer"};
inline constexpr TKSTError kErrReallocInvalidPointer{30002, "Invalid pointer"};
inline constexpr TKSTError kErrGetMemSizeInvalidPointer{30005, "Invalid pointer"};
inline constexpr TKSTError kErrMemoryOverrun{30137, "Memory overrun detected"};
// Wraps every failure of ReallocMem, the inner message as its argument.
inline constexpr TKSTError kErrReallocMem{30014, "ReallocMem error: %s"};

// ---- data-type table (DataTypes.cpp) -----------------------------------------
inline constexpr TKSTError kErrUnknownFieldDataType{30289, "Unknown DataType: '%s'"};
inline constexpr TKSTError kErrUnknownValueKindSize{30050, "Unknown DataType: '%s'"};
inline constexpr TKSTError kErrCopyValueFromNil{30054, "Cannot copy data into new memory"};

// ---- value type (Variant.cpp) ------------------------------------------------
inline constexpr TKSTError kErrValueIsNull{30016, "Value is Null"};
inline constexpr TKSTError kErrValueBufferSizeExceeded{20056, "Buffer size exceeded"};
inline constexpr TKSTError kErrSetUnsupportedVariantType{30113, "Unsupported Variant Type %s"};
inline constexpr TKSTError kErrGetUnsupportedVariantType{30114, "Unsupported Variant Type %s"};
inline constexpr TKSTError kErrNegateNotNumeric{
    30123, "Cannot invert value with not numeric type '%s'"};
// One code per operator: add, multiply, divide.
inline constexpr TKSTError kErrAddNotNumeric{
    30124, "Not numeric argument in numeric operator '%s'"};
inline constexpr TKSTError kErrMultiplyNotNumeric{
    30126, "Not numeric argument in numeric operator '%s'"};
inline constexpr TKSTError kErrDivideNotNumeric{
    30127, "Not numeric argument in numeric operator '%s'"};
inline constexpr TKSTError kErrDivision{30128, "Division error: %s"};
// Stream form: kind byte, null byte, int32 size, data.
inline constexpr TKSTError kErrValueKindWrite{10179, kStreamWriteFailedText};
inline constexpr TKSTError kErrValueNullFlagWrite{10180, kStreamWriteFailedText};
inline constexpr TKSTError kErrValueSizeWrite{10181, kStreamWriteFailedText};
inline constexpr TKSTError kErrValueDataWrite{10182, kStreamWriteFailedText};
inline constexpr TKSTError kErrValueKindRead{10183, kStreamReadFailedText};
inline constexpr TKSTError kErrValueNullFlagRead{10184, kStreamReadFailedText};
inline constexpr TKSTError kErrValueSizeRead{10185, kStreamReadFailedText};
// Also raised before reading when the stream cannot hold the stored size.
inline constexpr TKSTError kErrValueDataRead{10186, kStreamReadFailedText};
// A damaged stream form: checks of what was read.
inline constexpr TKSTError kErrValueKindInvalid{10540, "Invalid value kind %d in stream"};
inline constexpr TKSTError kErrValueSizeInvalid{
    10541, "Invalid value size %d for kind '%s' in stream"};
inline constexpr TKSTError kErrValueTextUnterminated{
    10542, "Text value without terminator in stream"};

// ---- conversion and comparison (ValueConvert.cpp, ValueCompare.cpp) ----------
inline constexpr TKSTError kErrCastFailed{30051, "Cannot cast from '%s' to '%s'"};
inline constexpr TKSTError kErrCastNotConvertible{30052, "Cannot cast from '%s' to '%s'"};
// A value stored into an integer kind that cannot hold it (the conversion
// that refuses to wrap): the value and the kind's name.
inline constexpr TKSTError kErrValueOutOfRange{10565, "Value %s is out of the range of type '%s'"};
inline constexpr TKSTError kErrCompareIncompatible{
    30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'"};
inline constexpr TKSTError kErrCompareAnsiFailed{30045, "Unknown return code: %d"};
inline constexpr TKSTError kErrCompareWideFailed{
    30046,
    "Unicode is not supported by this version of Windows. Please put unicows.dll into the "
    "application folder"};
// A kind without an order (BLOB, VARBYTES).
inline constexpr TKSTError kErrCompareUnknownDataType{30047, "Unknown DataType: '%s'"};
inline constexpr TKSTError kErrCompareValueIsNull{30140, "Value is Null"};
// A fixed-size value whose given size is shorter than its kind's layout.
inline constexpr TKSTError kErrCompareValueTooShort{
    10546, "Value data shorter than the layout of type '%s'"};

// ---- bit array (BitsArray.cpp) -----------------------------------------------
// Bit numbers out of range, by operation: GetBit, SetBit, GetSetBitPosition,
// GetSetBitOrdinal.
inline constexpr TKSTError kErrGetBitOutOfRange{10394, "Invalid bit no = %d, number of bits = %d"};
inline constexpr TKSTError kErrSetBitOutOfRange{10395, "Invalid bit no = %d, number of bits = %d"};
inline constexpr TKSTError kErrSetBitPositionOutOfRange{
    10428, "Invalid bit no = %d, number of bits = %d"};
inline constexpr TKSTError kErrSetBitOrdinalOutOfRange{
    10429, "Invalid bit no = %d, number of bits = %d"};
inline constexpr TKSTError kErrBitsArraySaveNoBuffer{10399, "Nil pointer occured"};
// Stream form: int32 bit count, int32 set-bit count, the bytes.
inline constexpr TKSTError kErrBitCountWrite{10398, kStreamWriteFailedText};
inline constexpr TKSTError kErrSetBitCountWrite{10427, kStreamWriteFailedText};
inline constexpr TKSTError kErrBitsWrite{10400, kStreamWriteFailedText};
inline constexpr TKSTError kErrBitCountRead{10401, kStreamReadFailedText};
inline constexpr TKSTError kErrSetBitCountRead{10426, kStreamReadFailedText};
// Also raised before reading when the stream cannot hold the bytes.
inline constexpr TKSTError kErrBitsRead{10402, kStreamReadFailedText};
// A damaged stream form: counts out of range, or a set-bit count the bytes
// do not have.
inline constexpr TKSTError kErrBitCountInvalid{10543, "Invalid number of bits = %d"};
inline constexpr TKSTError kErrSetBitCountInvalid{
    10544, "Invalid number of set bits = %d, number of bits = %d"};
inline constexpr TKSTError kErrSetBitCountMismatch{
    10545, "Invalid number of set bits = %d, number of bits = %d"};

// ---- scan search conditions (ScanSearchCondition.cpp) ------------------------
inline constexpr TKSTError kErrScanConditionInvalid{
    10388, "Invalid scan condition - indexID = %d, count = %d"};
inline constexpr TKSTError kErrScanConditionItemNo{
    10413, "Invalid item number - ItemNo = %d, ItemCount = %d"};
inline constexpr TKSTError kErrScanConditionItemNil{10414, "Nil pointer occured"};

// ---- date formats (DateFormater.cpp) -----------------------------------------
inline constexpr TKSTError kErrAmPmExpected{30129, "AM/PM word expected, but '%s' found"};

// ---- SQL lexer (SQLLexer.cpp) ------------------------------------------------
inline constexpr TKSTError kErrMissingRightParenthesis{
    30059, "Missing symbol ')' at line %d, column %d"};
// More ")" than "(" in a command.
inline constexpr TKSTError kErrUnexpectedRightParenthesis{
    30060, "Unexpected symbol ')' found at line %d, column %d"};
// As many ")" as "(", but a ")" came before its "(" (as in ") (").
inline constexpr TKSTError kErrUnmatchedRightParenthesis{
    30540, "Unexpected symbol ')' found at line %d, column %d"};
inline constexpr TKSTError kErrUnterminatedString{
    30061, "Unterminated string at line %d, column %d"};
inline constexpr TKSTError kErrInvalidNumericSymbol{
    30062, "Invalid numeric symbol '%s' at line %d, column %d"};
inline constexpr TKSTError kErrParameterValueNotFound{30358, "Value for parameter '%s' not found"};

}  // namespace kst
