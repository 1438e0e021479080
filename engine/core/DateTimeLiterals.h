// Strict date and time literal parsers.
//
// Used by the text-to-date conversions and the typed literals of the
// expression grammar. A literal is a fixed sequence of digit fields:
//   date      4-2-2        (year, month, day)
//   time      2-2-2        (hours, minutes, seconds)
//   datetime  4-2-2 2-2-2
// Any single non-digit character separates two fields (so "2008/01/02" and
// "2008-01-02" both read), each field must have exactly its digit count, and
// at most one character may follow the last digit. Malformed text answers
// false and stores nothing; well-formed text naming an impossible date or time
// (month 13) raises the date encoder's EConvertError.
#pragma once

#include <string_view>

#include "platform/rtl/DateTime.h"

namespace kst {

// Reads the run of digits starting at the 1-based `pos` and moves `pos` one
// past the character that ended it (or past the end of the text). True when
// the run had exactly `digits` digits; `value` is then their number.
bool ReadDigitField(std::string_view text, int& pos, int digits, int& value);

bool ParseDateLiteral(std::string_view text, platform::TDateTime& result);
bool ParseTimeLiteral(std::string_view text, platform::TDateTime& result);
bool ParseDateTimeLiteral(std::string_view text, platform::TDateTime& result);

}  // namespace kst
