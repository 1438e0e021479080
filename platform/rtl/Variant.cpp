/*
 * Builds and converts Variant values. A value lives in the field its type code selects: integers,
 * booleans and scaled currency in int_; Single, Double and Date in float_; text in str_ or wstr_;
 * array elements in elements_, indexed from low_. Each As* conversion switches on type_ and leans
 * on a wider conversion where it can: AsInteger checks AsInt64 and AsDouble checks AsExtended.
 * Text goes through the library's Try* parsers. Anything that fits nowhere reaches CannotConvert,
 * which throws EVariantError naming both types.
 */
#include "platform/rtl/Variant.h"

#include <cmath>
#include <limits>

#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/Cp1250.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Exception.h"

namespace platform {
namespace {

Variant Make(uint16_t type) {
  Variant v = Variant::OfUnknownType(type);
  return v;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Sets only the type code; the From* factories and the array builders start from it and fill the
// field their type uses.
Variant Variant::OfUnknownType(uint16_t type) {
  Variant v;
  v.type_ = type;
  return v;
}

Variant Variant::Null() { return Make(varNull); }

// Each integer kind keeps its value in int_ and differs only in its type code.
#define PLATFORM_VARIANT_INT(Name, code, T) \
  Variant Variant::From##Name(T value) {    \
    Variant v = Make(code);                 \
    v.int_ = value;                         \
    return v;                               \
  }
PLATFORM_VARIANT_INT(Smallint, varSmallint, int16_t)
PLATFORM_VARIANT_INT(Integer, varInteger, int32_t)
PLATFORM_VARIANT_INT(ShortInt, varShortInt, int8_t)
PLATFORM_VARIANT_INT(Byte, varByte, uint8_t)
PLATFORM_VARIANT_INT(Word, varWord, uint16_t)
PLATFORM_VARIANT_INT(LongWord, varLongWord, uint32_t)
PLATFORM_VARIANT_INT(Int64, varInt64, int64_t)
#undef PLATFORM_VARIANT_INT

Variant Variant::FromBoolean(bool value) {
  Variant v = Make(varBoolean);
  // Stored as 1 or 0; AsInt64 reads a nonzero flag as -1.
  v.int_ = value ? 1 : 0;
  return v;
}

Variant Variant::FromCurrency(Currency value) {
  Variant v = Make(varCurrency);
  v.int_ = value.scaled;
  return v;
}

Variant Variant::FromSingle(float value) {
  Variant v = Make(varSingle);
  v.float_ = value;
  return v;
}

Variant Variant::FromDouble(double value) {
  Variant v = Make(varDouble);
  v.float_ = value;
  return v;
}

Variant Variant::FromDate(TDateTime value) {
  Variant v = Make(varDate);
  v.float_ = value;
  return v;
}

Variant Variant::FromString(std::string value) {
  Variant v = Make(varString);
  v.str_ = std::move(value);
  return v;
}

Variant Variant::FromOleStr(std::u16string value) {
  Variant v = Make(varOleStr);
  v.wstr_ = std::move(value);
  return v;
}

Variant Variant::ArrayCreate(int32_t low, int32_t high) {
  // Compared in 64 bits so that extreme bounds cannot overflow. High may be low - 1 for an empty
  // array: (1, 0) gives no elements and (1, -1) raises.
  if (static_cast<int64_t>(high) < static_cast<int64_t>(low) - 1) throw EVariantError("Invalid variant array bounds");
  Variant v = Make(varArray | varVariant);
  v.low_ = low;
  v.elements_.resize(static_cast<size_t>(static_cast<int64_t>(high) - low + 1));
  return v;
}

Variant Variant::ArrayOf(std::vector<Variant> elements) {
  Variant v = Make(varArray | varVariant);
  v.elements_ = std::move(elements);
  return v;
}

std::string Variant::TypeName(uint16_t type) {
  // The array flag is stripped and named first: varArray | varVariant reads "Array Variant".
  if (type & varArray) return "Array " + TypeName(static_cast<uint16_t>(type & ~varArray));
  switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return "Unknown";
  }
}

void Variant::CannotConvert(uint16_t to) const {
  throw EVariantError("Could not convert variant of type (" + TypeName(type_) + ") into type (" +
                      TypeName(to) + ")");
}

bool Variant::IsNumberType() const {
  switch (type_) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varDate: case varBoolean: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

int64_t Variant::AsInt64() const {
  // Round reports an out-of-range value with EInvalidOp, which becomes the variant overflow error.
  auto from_float = [&](long double f) -> int64_t {
    try {
      return Round(f);  // halves to even
    } catch (const EInvalidOp&) {
      throw EVariantError("Overflow while converting variant of type (" + TypeName(type_) +
                          ") into type (Int64)");
    }
  };
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return int_;
    case varBoolean: return int_ ? -1 : 0;  // the platform's true is all bits set
    case varCurrency: return from_float(static_cast<long double>(int_) / Currency::kScale);
    case varSingle: case varDouble: case varDate: return from_float(float_);
    case varString: case varOleStr: {
      // Text is tried as an exact integer first, so "12" gives 12; only then is it read as a float
      // and rounded.
      std::string text = AsString();
      int64_t i;
      if (TryStrToInt64(text, i)) return i;
      Extended f;
      if (TryStrToFloat(text, f)) return from_float(f);
      break;
    }
    default: break;
  }
  CannotConvert(varInt64);
}

int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  // The range is checked on the full 64-bit value: a Double 3e9 rounds to 3000000000 and raises
  // instead of wrapping.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EVariantError("Overflow while converting variant of type (" + TypeName(type_) +
                        ") into type (Integer)");
  return static_cast<int32_t>(v);
}

long double Variant::AsExtended() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean:
      return static_cast<long double>(AsInt64());
    case varCurrency: return static_cast<long double>(int_) / Currency::kScale;
    case varSingle: case varDouble: case varDate: return float_;
    case varString: case varOleStr: {
      Extended f;
      if (TryStrToFloat(AsString(), f)) return f;
      break;
    }
    default: break;
  }
  CannotConvert(varDouble);
}

double Variant::AsDouble() const {
  long double v = AsExtended();
  // Only a finite value beyond double's range raises; infinities and NaN convert as they are.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<double>::max())
    throw EVariantError("Overflow while converting variant of type (" + TypeName(type_) +
                        ") into type (Double)");
  return static_cast<double>(v);
}

Currency Variant::AsCurrency() const {
  if (type_ == varCurrency) return Currency{int_};
  // Text is parsed as currency directly; text that TryStrToCurr rejects raises, even if it would
  // read as a float.
  if (IsTextType()) {
    Currency c;
    if (TryStrToCurr(AsString(), c)) return c;
    CannotConvert(varCurrency);
  }
  long double v = AsExtended();
  // Written as a negated less-than, so NaN, for which the comparison is false, also raises, as do
  // infinities.
  if (!(std::fabs(v) * Currency::kScale < 9223372036854775807.0L))
    throw EVariantError("Overflow while converting variant of type (" + TypeName(type_) +
                        ") into type (Currency)");
  return Currency::FromDouble(v);
}

TDateTime Variant::AsDate() const {
  // Text must parse as a date and time under the process-wide settings; other types go through
  // AsDouble, so Integer 1 gives 1.0.
  if (IsTextType()) {
    TDateTime d;
    if (TryStrToDateTime(AsString(), d)) return d;
    CannotConvert(varDate);
  }
  return AsDouble();
}

bool Variant::AsBoolean() const {
  if (IsTextType()) {
    std::string text = AsString();
    // Matching ignores ASCII case only, so "TRUE" and "false" both work; other text is true when
    // it parses as a nonzero number.
    if (EqualsNoCase(text, "True")) return true;
    if (EqualsNoCase(text, "False")) return false;
    Extended f;
    if (TryStrToFloat(text, f)) return f != 0;
    CannotConvert(varBoolean);
  }
  // For non-text types, a Boolean reads its flag and the rest compare AsExtended with zero. Empty
  // gives false, and Null raises a conversion error naming Double.
  if (type_ == varBoolean) return int_ != 0;
  return AsExtended() != 0;
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty: return "";
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return IntToStr(int_);
    case varBoolean: return int_ ? "True" : "False";
    case varCurrency: return CurrToStr(Currency{int_});
    case varSingle: case varDouble: return FloatToStr(float_);
    case varDate: return DateTimeToStr(float_);
    case varString: return str_;
    case varOleStr: return Utf16ToCp1250(wstr_);
    default: break;
  }
  CannotConvert(varString);
}

std::u16string Variant::AsWideString() const {
  // Other types are converted through AsString; an EVariantError there is raised again with OleStr
  // as the target.
  if (type_ == varOleStr) return wstr_;
  try {
    return Cp1250ToUtf16(AsString());
  } catch (const EVariantError&) {
    CannotConvert(varOleStr);
  }
}

int32_t Variant::ArrayLowBound() const {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  return low_;
}

int32_t Variant::ArrayHighBound() const {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  return static_cast<int32_t>(low_ + static_cast<int64_t>(elements_.size()) - 1);
}

const Variant& Variant::operator[](int32_t index) const {
  // The index is offset by low_ in 64 bits: with low_ 1, index 1 is element 0 and index 0 raises.
  int64_t i = static_cast<int64_t>(index) - low_;
  if (!IsArray() || i < 0 || i >= static_cast<int64_t>(elements_.size()))
    throw EVariantError("Variant or safe array index out of bounds");
  return elements_[static_cast<size_t>(i)];
}

Variant& Variant::operator[](int32_t index) {
  return const_cast<Variant&>(static_cast<const Variant&>(*this)[index]);
}

bool operator==(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) {
    // An array equals only another array with the same low bound and pairwise equal elements, each
    // pair compared by this same operator.
    return a.IsArray() && b.IsArray() && a.low_ == b.low_ && a.elements_ == b.elements_;
  }
  // Empty and Null equal only their own kind: Null == Null holds, while Empty == Null and Empty ==
  // 0 do not.
  if (a.type_ == varEmpty || a.type_ == varNull || b.type_ == varEmpty || b.type_ == varNull)
    return a.type_ == b.type_;
  if (a.IsTextType() && b.IsTextType()) {
    if (a.type_ == varString && b.type_ == varString) return a.str_ == b.str_;
    // Two String values compare bytes; a pair involving OleStr compares after widening to UTF-16.
    return a.AsWideString() == b.AsWideString();
  }
  if (a.IsNumberType() && b.IsNumberType()) {
    // With a Boolean on either side, both are reduced to truth values, so True equals 5.
    if (a.type_ == varBoolean || b.type_ == varBoolean) return a.AsBoolean() == b.AsBoolean();
    // Other numbers compare as long double, so Integer 1, Double 1.0 and Currency 1 are equal.
    return a.AsExtended() == b.AsExtended();
  }
  // Text and numbers end here unequal: "1" and Integer 1 differ.
  return false;
}

}  // namespace platform
