// The run-time library's conversions between numbers and text.
//
// Integer text (StrToInt, StrToInt64): leading blanks, an optional sign, then
// decimal digits or a hexadecimal number introduced by "$", "x", "X", "0x" or
// "0X"; nothing may follow, not even a blank. A decimal number must fit the
// signed type; a hexadecimal one may use all bits (so "$FFFFFFFF" is -1).
//
// Float text: blanks around the number are allowed; an optional sign, digits
// with at most one decimal separator (at least one digit in all) and an
// optional exponent "E"/"e" [sign] digits. No thousands separators. The
// locale forms read the settings' DecimalSeparator; the "Dot" forms always
// read "." and never consult any locale (the engine's own text-to-number
// rule). Parsing goes through std::from_chars, so the C locale plays no part.
//
// Currency is a 64-bit integer of ten-thousandths (four decimals).
//
// Failures raise EConvertError with the library's texts, e.g.
// "'abc' is not a valid integer value".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Extended.h"
#include "platform/rtl/FormatSettings.h"

namespace platform {

bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
std::string IntToStr(int64_t value);

// Locale decimal separator.
bool TryStrToFloat(std::string_view text, Extended& value,
                   const TFormatSettings& settings = FormatSettings());
Extended StrToFloat(std::string_view text, const TFormatSettings& settings = FormatSettings());
// "." decimal separator.
bool TryStrToFloatDot(std::string_view text, Extended& value);
Extended StrToFloatDot(std::string_view text);

// The general format with 15 significant digits: fixed notation when the
// value is at least 0.00001 and has at most 15 integer digits, else
// scientific with the shortest exponent ("1E20", "1,5E-10"); trailing zeros
// dropped; "NAN", "INF", "-INF" for the special values.
std::string FloatToStr(Extended value, const TFormatSettings& settings = FormatSettings());

struct Currency {
  int64_t scaled = 0;  // the amount times 10000

  static constexpr int64_t kScale = 10000;
  // Rounds to four decimals (halves to even); a value outside the range
  // raises EInvalidOp as the processor's integer store did.
  static Currency FromDouble(long double amount);
  long double ToDouble() const { return static_cast<long double>(scaled) / kScale; }
  friend bool operator==(Currency a, Currency b) { return a.scaled == b.scaled; }
};

// Locale decimal separator, at most four decimals kept (rounded halves to
// even); an exponent is accepted as for floats.
bool TryStrToCurr(std::string_view text, Currency& value,
                  const TFormatSettings& settings = FormatSettings());
Currency StrToCurr(std::string_view text, const TFormatSettings& settings = FormatSettings());
// Plain form: sign, integer digits, separator and up to four decimals without
// trailing zeros ("1234,5", "-0,0001", "7").
std::string CurrToStr(Currency value, const TFormatSettings& settings = FormatSettings());

}  // namespace platform
