// `Variant`: the run-time library's tagged value.
//
// The type codes are the platform's own and are what callers see and store:
// Empty 0, Null 1, Smallint 2, Integer 3, Single 4, Double 5, Currency 6,
// Date 7, OleStr 8 (a UTF-16 string), Boolean 11, Variant 12 (only as an
// array element type), ShortInt 16, Byte 17, Word 18, LongWord 19, Int64 20,
// String 256 (an ANSI string, Windows-1250 bytes). A one-dimensional array of
// variants has the code varArray | varVariant and its own bounds.
//
// The As* readers convert as the library did: numbers between each other
// (a float becomes an integer by rounding halves to even), numbers and dates
// to and from text by the locale conversions of Conversions.h and
// DateTimeText.h, Boolean text "True"/"False"; Empty reads as 0, "" or
// false. Reading Null, an array, or a value that does not convert raises
// EVariantError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Conversions.h"
#include "platform/rtl/DateTime.h"

namespace platform {

enum TVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varBoolean = 11,
  varVariant = 12,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varString = 256,
  varArray = 0x2000,
};

class Variant {
 public:
  Variant() = default;  // Empty

  static Variant Null();
  static Variant FromSmallint(int16_t v);
  static Variant FromInteger(int32_t v);
  static Variant FromSingle(float v);
  static Variant FromDouble(double v);
  static Variant FromCurrency(Currency v);
  static Variant FromDate(TDateTime v);
  static Variant FromOleStr(std::u16string v);
  static Variant FromBoolean(bool v);
  static Variant FromShortInt(int8_t v);
  static Variant FromByte(uint8_t v);
  static Variant FromWord(uint16_t v);
  static Variant FromLongWord(uint32_t v);
  static Variant FromInt64(int64_t v);
  static Variant FromString(std::string v);
  // A one-dimensional array [low, high] of Empty elements; high < low - 1 raises.
  static Variant ArrayCreate(int32_t low, int32_t high);
  // An array indexed from 0 holding the given elements.
  static Variant ArrayOf(std::vector<Variant> elements);
  // A value with an arbitrary type code and no payload, for code paths that
  // must reject types they do not know.
  static Variant OfUnknownType(uint16_t type);

  uint16_t VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }

  // The type's name as the library's messages print it ("Integer", "String").
  static std::string TypeName(uint16_t type);

  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  long double AsExtended() const;
  Currency AsCurrency() const;
  TDateTime AsDate() const;
  bool AsBoolean() const;
  std::string AsString() const;         // ANSI
  std::u16string AsWideString() const;  // UTF-16 (Windows-1250 widened)

  // Arrays.
  int32_t ArrayLowBound() const;
  int32_t ArrayHighBound() const;
  const Variant& operator[](int32_t index) const;
  Variant& operator[](int32_t index);

  // Equal types and payloads, or numbers of equal value, or texts (ANSI and
  // wide) with equal characters. Empty equals only Empty, Null only Null.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  [[noreturn]] void CannotConvert(uint16_t to) const;
  bool IsNumberType() const;
  bool IsTextType() const { return type_ == varString || type_ == varOleStr; }

  uint16_t type_ = varEmpty;
  int64_t int_ = 0;      // Smallint .. Int64, Boolean (0/1), Currency (scaled)
  double float_ = 0;     // Single, Double, Date
  std::string str_;      // String
  std::u16string wstr_;  // OleStr
  int32_t low_ = 0;      // arrays
  std::vector<Variant> elements_;
};

}  // namespace platform
