// Conversion of a value's bytes from one value kind into another.
//
// Values are raw buffers in the layouts of DataTypes.h, so record fields and
// key parts convert without building a TKSTVariant. The conversion matrix
// (ValueConvert.cpp) follows the system's rules: text to a number reads "."
// as the decimal separator whatever the locale, while numbers, dates and
// currency become text in the user's locale (platform FormatSettings); a
// narrowing into an integer kind keeps the low bytes without a range check
// (CAST, a value's own setters), unless the caller asks to refuse a value the
// kind cannot hold (a value stored into a column).
//
// Errors: a pair of kinds that does not convert raises 30052, any failure
// while converting (bad text, impossible date, overflow, allocation) 30051;
// both read "Cannot cast from '%s' to '%s'" with the two kinds' names. A
// refused narrowing raises 10565 "Value %s is out of the range of type '%s'".
// A failed conversion leaves no block behind.
#pragma once

#include <cstdint>

#include "engine/core/DataTypes.h"

namespace kst {

// What a conversion into an integer kind does with a value outside the
// kind's range: keep its low bytes (two's complement), or refuse it.
enum class TKSTNarrowing : uint8_t { Wrap, Refuse };

// True when the matrix converts `source` into `target` (same-kind copies
// included; BLOB, BYTES and VARBYTES convert to nothing, and nothing
// converts to MEMO, WIDEMEMO, BYTES or VARBYTES).
bool IsValueConvertible(uint8_t source_kind, uint8_t target_kind);

// Converts the value at `source` into a new engine block in the target's
// layout; the caller owns the block (free it with the memory manager or hold
// it in a KSTBlock). `source_size` is the number of bytes at `source`, or -1
// when unknown: texts are then read to their terminator and MEMO values to
// their first zero byte. When it is given, no byte beyond it is read.
void* ConvertValueData(const void* source, int32_t source_size, uint8_t source_kind,
                       int32_t& result_size, uint8_t target_kind,
                       TKSTNarrowing narrowing = TKSTNarrowing::Wrap);

// The same, for callers that need only the block.
void* ConvertValueBuffer(const void* source, int32_t source_size, uint8_t source_kind,
                         uint8_t target_kind);

}  // namespace kst
