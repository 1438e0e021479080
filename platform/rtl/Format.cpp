/*
 * Interprets the directive language of Format.h. FormatArray copies literal characters; for each
 * directive it reads an optional index, the left-justify flag, the width and the precision through
 * ReadNumber, then takes the next argument, converts it by its type letter and pads it with Pad.
 * One cursor, `next`, serves the index, the "*" fields and the values, so "*" uses up arguments in
 * the order it appears. Integers go through Digits and floats through FormatFloat. Every mismatch
 * ends in Invalid.
 */
#include "platform/rtl/Format.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <locale.h>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

[[noreturn]] void Invalid(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Reads a decimal number or "*" (taking the next argument); -1 when absent.
int ReadNumber(std::string_view format, size_t& i, const FormatArg* args, size_t count,
               size_t& next) {
  // A "*" takes the next argument, which must be of Integer kind; an Unsigned-kind argument
  // raises.
  if (i < format.size() && format[i] == '*') {
    ++i;
    if (next >= count || args[next].kind() != FormatArg::Kind::Integer) Invalid(format);
    return static_cast<int>(args[next++].AsInt());
  }
  if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
  long long n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    n = n * 10 + (format[i] - '0');
    // Caps the value so the cast to int cannot overflow; a width such as 9999999 raises.
    if (n > 1000000) Invalid(format);
    ++i;
  }
  return static_cast<int>(n);
}

std::string Pad(std::string text, int width, bool left) {
  // Only widens, never cuts: "42" at width 5 gives "   42", or "42   " when left-justified.
  if (width > 0 && static_cast<int>(text.size()) < width) {
    std::string fill(static_cast<size_t>(width) - text.size(), ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

std::string Digits(uint64_t v, int base) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    unsigned d = static_cast<unsigned>(v % static_cast<unsigned>(base));
    // Digits are prepended, least significant first, with upper-case letters above 9: 255 in base
    // 16 gives "FF".
    out.insert(out.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    v /= static_cast<unsigned>(base);
  }
  return out;
}

// printf's float conversions take their decimal point from LC_NUMERIC, which
// a GUI toolkit sets from LANG at start-up. Format's text must not depend on
// the machine, so they run under the C locale, for this thread only.
class CNumericLocale {
 public:
  // uselocale switches only the calling thread and returns its previous locale, which the
  // destructor puts back; the C locale object is created once and shared.
  CNumericLocale() : previous_(uselocale(CLocale())) {}
  ~CNumericLocale() { uselocale(previous_); }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  static locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
  }
  locale_t previous_;
};

std::string FormatFloat(char type, long double value, int precision) {
  // Set before any snprintf, so the decimal point is "." whatever LC_NUMERIC holds.
  const CNumericLocale c_locale;
  char buf[512];
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  switch (type) {
    case 'f':
    case 'n': {
      // Fixed notation defaults to two decimals and allows at most 18; "%.f" arrives here as 0 and
      // prints no point.
      if (precision < 0) precision = 2;
      if (precision > 18) precision = 18;
      std::snprintf(buf, sizeof buf, "%.*Lf", precision, value);
      std::string s = buf;
      if (type != 'n') return s;
      // Group the integer digits in threes.
      const size_t start = (s[0] == '-') ? 1 : 0;
      const size_t dot = s.find('.');
      const size_t int_end = dot == std::string::npos ? s.size() : dot;
      std::string grouped = s.substr(0, start);
      for (size_t k = start; k < int_end; ++k) {
        // A comma goes before each digit whose remaining integer length is a multiple of three:
        // -1234567.5 at precision 2 becomes "-1,234,567.50". The separator is a fixed comma, not
        // the settings' ThousandSeparator.
        if (k > start && (int_end - k) % 3 == 0) grouped.push_back(',');
        grouped.push_back(s[k]);
      }
      grouped.append(s, int_end, std::string::npos);
      return grouped;
    }
    case 'e': {
      if (precision < 0 || precision > 18) precision = 15;
      if (precision < 1) precision = 1;
      // Here precision counts significant digits, so printf gets one fewer: 1234.5 at precision 3
      // prints "1.23E+03", which the padding below turns into "1.23E+003".
      std::snprintf(buf, sizeof buf, "%.*LE", precision - 1, value);
      // The run-time library writes the exponent with at least three digits.
      std::string s = buf;
      size_t e = s.find('E');
      std::string mant = s.substr(0, e);
      char sign = s[e + 1];
      std::string exp = s.substr(e + 2);
      while (exp.size() < 3) exp.insert(exp.begin(), '0');
      return mant + "E" + sign + exp;
    }
    default: {  // 'g'
      // %LG drops trailing zeros; the exponent then loses its leading zeros and keeps an explicit
      // sign, so 0.00001 at precision 15 gives "1E-5".
      if (precision < 0 || precision > 18) precision = 15;
      if (precision < 1) precision = 1;
      std::snprintf(buf, sizeof buf, "%.*LG", precision, value);
      std::string s = buf;
      size_t e = s.find('E');
      if (e != std::string::npos) {
        // "1.5E+020" style: sign always, no leading zeros beyond what printf gives.
        std::string mant = s.substr(0, e);
        char sign = s[e + 1];
        std::string exp = s.substr(e + 2);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(exp.begin());
        return mant + "E" + (sign == '-' ? "-" : "+") + exp;
      }
      return s;
    }
  }
}

}  // namespace

std::string FormatArray(std::string_view format, const FormatArg* args, size_t count) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) Invalid(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional argument index "n:".
    size_t save = i;
    // Digits followed by ":" move the argument cursor; otherwise i is rewound and the same digits
    // are read again as the width. "%1:s" takes args[1] and later directives go on from args[2];
    // in "%5s" the 5 is the width.
    int index = (i < format.size() && format[i] == '*') ? -1 : ReadNumber(format, i, args, count, next);
    if (index >= 0 && i < format.size() && format[i] == ':') {
      next = static_cast<size_t>(index);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    // Width is read before precision, so "%*.*f" takes the width, then the precision, then the
    // value.
    int width = ReadNumber(format, i, args, count, next);
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = ReadNumber(format, i, args, count, next);
      // A "." without digits means precision 0.
      if (precision < 0) precision = 0;
    }
    if (i >= format.size()) Invalid(format);
    // Setting bit 0x20 folds upper-case letters to lower case, so "%D" acts as "%d".
    char type = static_cast<char>(format[i] | 0x20);  // directives are case-insensitive
    ++i;
    if (next >= count) Invalid(format);
    const FormatArg& arg = args[next++];
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (arg.kind() != FormatArg::Kind::Integer && arg.kind() != FormatArg::Kind::Unsigned)
          Invalid(format);
        bool negative = false;
        uint64_t magnitude;
        if (type == 'd' && arg.kind() == FormatArg::Kind::Integer && arg.AsInt() < 0) {
          negative = true;
          // Negated in unsigned arithmetic so that INT64_MIN has a magnitude; the sign goes on
          // after zero-padding, so -5 with "%.3d" gives "-005".
          magnitude = 0 - static_cast<uint64_t>(arg.AsInt());
        } else if (type == 'u' && arg.kind() == FormatArg::Kind::Integer) {
          // An Integer -1 gives 4294967295; Unsigned-kind arguments keep all 64 bits.
          magnitude = static_cast<uint32_t>(arg.AsInt());  // %u shows the 32-bit pattern
        } else {
          magnitude = arg.AsUnsigned();
        }
        // Negative Integers from INT32_MIN to -1 print their 32-bit pattern, -1 as "FFFFFFFF";
        // smaller ones keep the 64-bit pattern from AsUnsigned.
        if (type == 'x' && arg.kind() == FormatArg::Kind::Integer && arg.AsInt() < 0 &&
            arg.AsInt() >= INT32_MIN)
          magnitude = static_cast<uint32_t>(arg.AsInt());
        text = Digits(magnitude, type == 'x' ? 16 : 10);
        if (precision > 0 && static_cast<int>(text.size()) < precision)
          text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
        if (negative) text.insert(text.begin(), '-');
        break;
      }
      case 's':
        if (arg.kind() != FormatArg::Kind::String) Invalid(format);
        text = std::string(arg.AsString());
        // Precision truncates the string; -1 leaves it whole, and "%.s" gives an empty text.
        if (precision >= 0 && static_cast<int>(text.size()) > precision)
          text.resize(static_cast<size_t>(precision));
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n':
      case 'm':
        if (arg.kind() != FormatArg::Kind::Float) Invalid(format);
        // "m" prints exactly like "f", with no currency symbol.
        text = FormatFloat(type == 'm' ? 'f' : type, arg.AsFloat(), precision);
        break;
      case 'p':
        if (arg.kind() != FormatArg::Kind::Pointer) Invalid(format);
        text = Digits(arg.AsUnsigned(), 16);
        if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
        break;
      case 'c':
        if (arg.kind() != FormatArg::Kind::Integer) Invalid(format);
        text = std::string(1, static_cast<char>(arg.AsInt()));
        break;
      default:
        Invalid(format);
    }
    // Width pads every type but never truncates.
    out += Pad(std::move(text), width, left);
  }
  return out;
}

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  return FormatArray(format, args.begin(), args.size());
}

}  // namespace platform
