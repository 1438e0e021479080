// `TKSTVariant`: the engine's one value.
//
// A record field, an index key part, an SQL parameter, a constant, an
// expression result and a column default are all TKSTVariant. It holds one
// value of a `ValueKind` (DataTypes.h) in a byte buffer plus a null flag:
//
//   Kind      the value kind (0 = none yet); sticky: storing a value of
//             another kind converts it into this kind (ValueConvert.h), so
//             SetAsInteger(70000) on a SMALLINT stores 4464
//   DataSize  bytes in Data (0 without a buffer)
//   Data      the bytes in the kind's layout; an engine block of exactly
//             DataSize bytes when owned, or someone else's buffer (a record
//             buffer, another value) when Borrowed. A borrowed buffer is never
//             freed or written through; its owner keeps it alive and
//             re-points the value when it moves.
//   NullFlag  255 null, 0 a value. The value is null when the flag is set
//             or there is no buffer; a null value keeps its kind.
//
// Texts (kinds 1-4) always carry their terminator, so DataSize is
// characters + 1 (ANSI) or (characters + 1) * 2 (UTF-16); an empty text is
// never stored: storing one leaves the value null. A BLOB-kind value holds
// the BLOB's bytes without a terminator.
//
// Stream form (SaveToStream / LoadFromStream), little endian:
//   kind byte | null byte (255 null, 0 value) | [int32 DataSize | DataSize bytes]
// the last two only for a non-null value, so a null value takes 2 bytes.
// Loading checks every field against its kind before using it (see
// LoadFromStream).
//
// A value belongs to one owner and is used on one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/DataTypes.h"
#include "engine/core/ValueCompare.h"
#include "engine/core/ValueConvert.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"

namespace kst {

class TKSTVariant {
 public:
  static constexpr uint8_t kNullFlagSet = 255;

  explicit TKSTVariant(uint8_t kind = vkNone) : kind_(static_cast<ValueKind>(kind)) {}
  ~TKSTVariant();
  TKSTVariant(const TKSTVariant&) = delete;  // copy explicitly with Assign
  TKSTVariant& operator=(const TKSTVariant&) = delete;
  // Moves take the buffer (owned or borrowed) along; the source becomes a
  // null of kind 0 without a buffer.
  TKSTVariant(TKSTVariant&& other) noexcept;
  TKSTVariant& operator=(TKSTVariant&& other) noexcept;

  ValueKind Kind() const { return kind_; }
  int32_t DataSize() const { return data_size_; }
  const uint8_t* Data() const { return data_; }
  bool Borrowed() const { return borrowed_; }
  uint8_t NullFlag() const { return null_flag_; }

  // Frees an owned buffer; the value becomes a null of `kind` without a buffer.
  void Clear(uint8_t kind);
  // Marks the value null and keeps kind and buffer.
  void SetNull() { null_flag_ = kNullFlagSet; }
  bool IsNull() const { return null_flag_ != 0 || data_ == nullptr; }
  // 30016 "Value is Null" when null.
  void CheckNotNull() const;

  // A null value only changes its kind; a value is converted, and becomes a
  // null of the new kind when the conversion fails.
  void SetDataType(uint8_t kind);
  // Converts in place into `kind` (conversion errors propagate); a null value
  // becomes a null of that kind. MEMO to STRING appends the terminator.
  // `narrowing` says what becomes of a number an integer kind cannot hold.
  void ConvertTo(uint8_t kind, TKSTNarrowing narrowing = TKSTNarrowing::Wrap);

  // Takes the source's kind, size and null flag; with `copy` the bytes are
  // copied into an owned block, otherwise the source's buffer is borrowed.
  void Assign(const TKSTVariant& source, bool copy);
  // With `copy` copies `size` bytes (reusing an owned buffer of that size),
  // otherwise borrows `buffer`. The value is then not null. `size` must be
  // at least 0 and, for a borrowed buffer, the caller's buffer must hold it.
  void SetBuffer(const void* buffer, int32_t size, bool copy, uint8_t kind);
  // Copies DataSize bytes to `destination` and answers true; false for a null
  // value or an empty text. A `limit` other than -1 below DataSize raises
  // 20056 "Buffer size exceeded".
  bool ReadBuffer(void* destination, int32_t limit) const;
  // Characters of a text value; -1 for a null value or another kind.
  int32_t GetStringLength() const;

  bool IsNumeric() const { return IsNumericValueKind(kind_); }
  bool IsString() const { return IsStringKind(kind_); }
  bool IsWide() const { return IsWideValueKind(kind_); }
  bool IsBlob() const { return IsBlobValueKind(kind_); }
  bool IsDateTime() const { return IsDateTimeValueKind(kind_); }

  // CompareValueData with this value on the left. With `partial` the other
  // value's text length limits the compare; without `raw` the null results
  // are folded (3 -> 1, 4 -> 2, 5 -> 0).
  // Two non-null values of one fixed-size kind are ordered in place (rows
  // of a filter compare so), everything else through CompareValueData.
  CompareResult Compare(const TKSTVariant& other, bool raw, bool case_insensitive, bool partial) const {
    CompareResult same = crEqual;
    if (kind_ == other.kind_ && !IsNull() && !other.IsNull() &&
        CompareFixedSameKind(data_, data_size_, other.data_, other.data_size_, kind_, same))
      return same;
    return CompareConverting(other, raw, case_insensitive, partial);
  }

  // Typed access. A setter converts into the value's kind (a value of kind 0
  // takes the setter's kind); a non-text getter of a null value raises 30016,
  // a text getter answers the empty text.
  void SetAsString(std::string_view value);
  void SetAsWideString(std::u16string_view value);
  void SetAsShortInt(int8_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsInteger(int32_t value);
  void SetAsLargeint(int64_t value);
  void SetAsByte(uint8_t value);
  void SetAsWord(uint16_t value);
  void SetAsCardinal(uint32_t value);
  void SetAsSingle(float value);
  void SetAsDouble(double value);
  void SetAsExtended(platform::Extended value);
  void SetAsDate(int32_t stored_date);
  void SetAsTDate(platform::TDateTime value);
  void SetAsTime(int32_t stored_time);
  void SetAsTTime(platform::TDateTime value);
  void SetAsDateTime(const TStoredDateTime& value);
  void SetAsTDateTime(platform::TDateTime value);
  void SetAsBoolean(bool value);
  void SetAsCurrency(double value);

  std::string GetAsString() const;
  std::u16string GetAsWideString() const;
  int8_t GetAsShortInt() const;
  int16_t GetAsSmallInt() const;
  int32_t GetAsInteger() const;
  int64_t GetAsLargeint() const;
  uint8_t GetAsByte() const;
  uint16_t GetAsWord() const;
  uint32_t GetAsCardinal() const;
  float GetAsSingle() const;
  double GetAsDouble() const;
  platform::Extended GetAsExtended() const;
  int32_t GetAsDate() const;
  platform::TDateTime GetAsTDate() const;
  int32_t GetAsTime() const;
  platform::TDateTime GetAsTTime() const;
  TStoredDateTime GetAsDateTime() const;
  platform::TDateTime GetAsTDateTime() const;
  bool GetAsBoolean() const;
  double GetAsCurrency() const;

  // Platform variants: Empty and Null make the value null (kind unchanged);
  // other types go through the setter of their type; 30113 for a type the
  // engine does not take. GetAsVariant raises 30114 for MEMO, WIDEMEMO,
  // BYTES and VARBYTES.
  void SetAsVariant(const platform::Variant& value);
  platform::Variant GetAsVariant() const;

  // Short writes raise 10179-10182, short reads 10183-10186 by field. A
  // stream that does not hold a well-formed value (unknown kind, a size that
  // does not fit the kind, a text without its terminator) is rejected with
  // kErrValueKindInvalid, kErrValueSizeInvalid or kErrValueTextUnterminated,
  // and a size the stream cannot hold with the data's read code before
  // anything is reserved; the value is then a null of kind 0.
  void SaveToStream(platform::TStream& stream) const;
  void LoadFromStream(platform::TStream& stream);

  // Arithmetic in place (self := self op other) in CommonValueKind(self,
  // other, arithmetic). Integer kinds wrap at their width; a NULL operand
  // makes the result NULL, except that text + NULL and NULL + text give the
  // text. Divide turns a platform arithmetic error into 30128.
  void Negate();
  void Add(const TKSTVariant& other);
  void Multiply(const TKSTVariant& other);
  void Divide(const TKSTVariant& other);

 private:
  CompareResult CompareConverting(const TKSTVariant& other, bool raw, bool case_insensitive, bool partial) const;
  // Stores a non-text value of kind `kind` held at `value`.
  void SetValue(const void* value, uint8_t kind);
  void SetText(const void* text, int32_t size, uint8_t kind);
  // Reads the value as `kind` into `destination` of `size` bytes; never
  // writes more than `size` bytes.
  void GetValue(void* destination, int32_t size, uint8_t kind) const;
  template <class T>
  T Get(uint8_t kind) const {
    T v{};
    // A value of the asked kind and width is its bytes: no conversion.
    if (kind_ == kind && null_flag_ == 0 && data_ != nullptr && data_size_ == static_cast<int32_t>(sizeof(T))) {
      std::memcpy(&v, data_, sizeof(T));
      return v;
    }
    GetValue(&v, sizeof(T), kind);
    return v;
  }
  void ReleaseBuffer();
  void TakeBlock(void* block, int32_t size);

  ValueKind kind_ = vkNone;
  int32_t data_size_ = 0;
  uint8_t* data_ = nullptr;
  bool borrowed_ = false;
  uint8_t null_flag_ = kNullFlagSet;
};

// True when `value` converts into `kind` and back unchanged: INTEGER 2 is a
// FLOAT and 2.0 an INTEGER, but 2.5 is no INTEGER and 70000 no SMALLINT (its
// low bytes are another number). A null converts into every kind; a pair
// that does not convert, or a conversion that fails, answers false.
bool ConvertsExactly(const TKSTVariant& value, uint8_t kind);

}  // namespace kst
