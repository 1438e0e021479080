#include "platform/rtl/Conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/Exception.h"

namespace platform {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <class T>
bool ParseInteger(std::string_view s, T& out) {
  using U = std::make_unsigned_t<T>;
  constexpr int kBits = std::numeric_limits<U>::digits;
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  U v = 0;
  if (hex) {
    for (; i < n; ++i) {
      int d = HexDigit(s[i]);
      if (d < 0 || (v >> (kBits - 4)) != 0) return false;
      v = static_cast<U>((v << 4) | static_cast<U>(d));
    }
  } else {
    // A negative decimal may reach the magnitude of the type's minimum.
    const U limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    for (; i < n; ++i) {
      if (!IsDigit(s[i])) return false;
      U d = static_cast<U>(s[i] - '0');
      if (v > (limit - d) / 10) return false;
      v = static_cast<U>(v * 10 + d);
    }
  }
  out = static_cast<T>(negative ? static_cast<U>(U(0) - v) : v);
  return true;
}

// The parts of a float text after the syntax check: sign, the mantissa's
// digits with the position of the decimal point among them, the exponent.
struct DecimalText {
  bool negative = false;
  std::string digits;     // mantissa digits, point removed
  int64_t point = 0;      // digits before the decimal point
  int64_t exponent = 0;   // saturated at +-10^12
};

bool ScanDecimal(std::string_view s, char separator, DecimalText& out) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  size_t i = b;
  if (i < e && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
  bool seen_point = false;
  for (; i < e; ++i) {
    if (IsDigit(s[i])) {
      out.digits.push_back(s[i]);
      if (!seen_point) ++out.point;
    } else if (s[i] == separator && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (out.digits.empty()) return false;
  if (i < e && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative_exp = false;
    if (i < e && (s[i] == '+' || s[i] == '-')) negative_exp = s[i++] == '-';
    if (i >= e || !IsDigit(s[i])) return false;
    int64_t x = 0;
    for (; i < e && IsDigit(s[i]); ++i) x = std::min<int64_t>(x * 10 + (s[i] - '0'), 1000000000000);
    out.exponent = negative_exp ? -x : x;
  }
  return i == e;
}

bool DecimalToFloat(const DecimalText& d, Extended& value) {
  std::string text;
  text.reserve(d.digits.size() + 32);
  if (d.negative) text.push_back('-');
  text.append(d.digits, 0, static_cast<size_t>(d.point));
  text.push_back('.');
  text.append(d.digits, static_cast<size_t>(d.point), std::string::npos);
  text.push_back('e');
  text += std::to_string(d.exponent);
  Extended v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large fails; too small is an underflow, which the library's FPU
    // setting masked: the value becomes zero.
    size_t first = d.digits.find_first_not_of('0');
    if (first == std::string::npos) first = d.digits.size();
    int64_t magnitude = d.point - static_cast<int64_t>(first) + d.exponent;
    if (magnitude > 0) return false;
    value = d.negative ? -0.0L : 0.0L;
    return true;
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  value = v;
  return true;
}

bool ParseFloat(std::string_view s, char separator, Extended& value) {
  DecimalText d;
  return ScanDecimal(s, separator, d) && DecimalToFloat(d, value);
}

[[noreturn]] void InvalidFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value) { return ParseInteger(text, value); }
bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInteger(text, value); }

int32_t StrToInt(std::string_view text) {
  int32_t v = 0;
  if (!ParseInteger(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v = 0;
  if (!ParseInteger(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToFloat(std::string_view text, Extended& value, const TFormatSettings& settings) {
  return ParseFloat(text, settings.DecimalSeparator, value);
}

Extended StrToFloat(std::string_view text, const TFormatSettings& settings) {
  Extended v = 0;
  if (!ParseFloat(text, settings.DecimalSeparator, v)) InvalidFloat(text);
  return v;
}

bool TryStrToFloatDot(std::string_view text, Extended& value) { return ParseFloat(text, '.', value); }

Extended StrToFloatDot(std::string_view text) {
  Extended v = 0;
  if (!ParseFloat(text, '.', v)) InvalidFloat(text);
  return v;
}

std::string FloatToStr(Extended value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // 15 significant digits, rounded by to_chars (locale-independent).
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  bool negative = sci.front() == '-';
  std::string digits;
  size_t epos = sci.find('e');
  for (size_t i = 0; i < epos; ++i)
    if (IsDigit(sci[i])) digits.push_back(sci[i]);
  int exp10 = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (negative) out.push_back('-');
  if (exp10 >= -5 && exp10 < 15) {
    if (exp10 >= 0) {
      size_t int_digits = static_cast<size_t>(exp10) + 1;
      if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
      } else {
        out.append(digits, 0, int_digits);
        out.push_back(settings.DecimalSeparator);
        out.append(digits, int_digits, std::string::npos);
      }
    } else {
      out.push_back('0');
      out.push_back(settings.DecimalSeparator);
      out.append(static_cast<size_t>(-exp10 - 1), '0');
      out += digits;
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back(settings.DecimalSeparator);
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('E');
    out += std::to_string(exp10);
  }
  return out;
}

Currency Currency::FromDouble(long double amount) {
  long double x = std::nearbyint(amount * kScale);  // round-to-nearest-even mode
  if (!(x >= -9223372036854775808.0L && x < 9223372036854775808.0L)) RaiseInvalidOp();
  return Currency{static_cast<int64_t>(x)};
}

bool TryStrToCurr(std::string_view text, Currency& value, const TFormatSettings& settings) {
  // Exact decimal arithmetic, so that "0,00005" rounds as written and not as
  // its nearest binary fraction.
  DecimalText d;
  if (!ScanDecimal(text, settings.DecimalSeparator, d)) return false;
  int64_t keep = d.point + d.exponent + 4;  // digits that form the scaled integer
  uint64_t v = 0;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (d.negative ? 1 : 0);
  int64_t n = static_cast<int64_t>(d.digits.size());
  if (keep > n + 40) {
    if (d.digits.find_first_not_of('0') != std::string::npos) return false;
    keep = n;
  }
  for (int64_t i = 0; i < keep; ++i) {
    uint64_t digit = i < n ? static_cast<uint64_t>(d.digits[static_cast<size_t>(i)] - '0') : 0;
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // Round the dropped digits, halves to even.
  int64_t first_dropped = std::max<int64_t>(keep, 0);
  if (first_dropped < n) {
    int64_t first_digit_pos = first_dropped;
    int dropped_first = keep < 0 ? 0 : d.digits[static_cast<size_t>(first_digit_pos)] - '0';
    bool rest_nonzero = false;
    for (int64_t i = first_digit_pos + (keep < 0 ? 0 : 1); i < n; ++i)
      if (d.digits[static_cast<size_t>(i)] != '0') rest_nonzero = true;
    bool up = dropped_first > 5 || (dropped_first == 5 && (rest_nonzero || (v & 1)));
    if (up) {
      if (v + 1 > limit) return false;
      ++v;
    }
  }
  value.scaled = static_cast<int64_t>(d.negative ? uint64_t(0) - v : v);
  return true;
}

Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  Currency c;
  if (!TryStrToCurr(text, c, settings)) InvalidFloat(text);
  return c;
}

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  bool negative = value.scaled < 0;
  uint64_t u = negative ? uint64_t(0) - static_cast<uint64_t>(value.scaled) : static_cast<uint64_t>(value.scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(u / Currency::kScale);
  uint64_t frac = u % Currency::kScale;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out.push_back(settings.DecimalSeparator);
    out += f;
  }
  return out;
}

}  // namespace platform
