// The engine's data types: the two kind codes, the one table that names
// every column type, and the helpers derived from it.
//
// `FieldKind` is what a column was declared as (1-36); `ValueKind` is how a
// value is held and computed with (1-24, 0 = no kind yet). The kind byte of
// every TKSTVariant, stored default value and index key part is a ValueKind.
// `SQLFieldTypes` maps SQL type names, field kinds, value kinds and the
// dataset model's field types onto each other. Several rows repeat a name or
// a kind so that every dataset field type the engine accepts has a column
// kind; every lookup takes the FIRST matching row, so the repeats only decide
// the reverse directions. Row order is therefore part of the contract.
//
// Storage size of a value kind for a declared size n (GetBaseDataTypeSize):
//   CHAR, STRING, BYTES, VARBYTES        n + 1   (text zero-terminated)
//   WIDECHAR, WIDESTRING                 (n + 1) * 2
//   SHORTINT, BYTE 1; SMALLINT, WORD, LOGICAL 2; INTEGER, CARDINAL, SINGLE,
//   DATE, TIME 4; LARGEINT, FLOAT, DATETIME, CURRENCY 8; EXTENDED 10;
//   BLOB, MEMO, WIDEMEMO 10 (the size of their slot in a record).
//
// Stored date and time forms (records, keys, values, the file):
//   stored date      int32 day number, 0001-01-01 = 1, 1899-12-30 = 693594
//   stored time      int32 milliseconds since midnight
//   stored datetime  {stored date, stored time}, 8 bytes, date first
//   NullDate         INT32_MIN as a stored date means "no date"
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/FieldType.h"
#include "platform/rtl/DateTime.h"

namespace kst {

enum ValueKind : uint8_t {
  vkNone = 0,
  vkChar = 1,
  vkWideChar = 2,
  vkString = 3,
  vkWideString = 4,
  vkShortInt = 5,
  vkSmallInt = 6,
  vkInteger = 7,
  vkLargeInt = 8,
  vkByte = 9,
  vkWord = 10,
  vkCardinal = 11,
  vkSingle = 12,
  vkFloat = 13,
  vkExtended = 14,
  vkDate = 15,
  vkTime = 16,
  vkDateTime = 17,
  vkBlob = 18,
  vkMemo = 19,
  vkWideMemo = 20,
  vkLogical = 21,
  vkCurrency = 22,
  vkBytes = 23,
  vkVarBytes = 24,
};
constexpr int kMaxValueKind = 24;

enum FieldKind : uint8_t {
  fkNone = 0,
  fkChar = 1,
  fkString = 2,
  fkWideChar = 3,
  fkWideString = 4,
  fkShortInt = 5,
  fkSmallInt = 6,
  fkInteger = 7,
  fkLargeInt = 8,
  fkByte = 9,
  fkWord = 10,
  fkCardinal = 11,
  fkAutoInc = 12,
  fkAutoIncShortInt = 13,
  fkAutoIncSmallInt = 14,
  fkAutoIncInteger = 15,
  fkAutoIncLargeInt = 16,
  fkAutoIncByte = 17,
  fkAutoIncWord = 18,
  fkAutoIncCardinal = 19,
  fkSingle = 20,
  fkFloat = 21,
  fkExtended = 22,
  fkLogical = 23,
  fkCurrency = 24,
  fkDate = 25,
  fkTime = 26,
  fkDateTime = 27,
  fkTimeStamp = 28,
  fkBytes = 29,
  fkVarBytes = 30,
  fkBlob = 31,
  fkGraphic = 32,
  fkMemo = 33,
  fkFormattedMemo = 34,
  fkWideMemo = 35,
  fkGuid = 36,
};
constexpr int kMaxFieldKind = 36;

struct TSQLFieldType {
  const char* Name;
  FieldKind Kind;
  ValueKind Value;
  platform::TFieldType DataType;
};

constexpr int kSQLFieldTypeCount = 62;
extern const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes;

// Lookups by code: first matching row; they never raise.
ValueKind FieldKindToValueKind(uint8_t field_kind);          // vkNone when none
FieldKind ValueKindToFieldKind(uint8_t value_kind);          // fkNone when none
platform::TFieldType FieldKindToTFieldType(uint8_t field_kind);  // ftUnknown when none
std::string FieldKindToName(uint8_t field_kind);             // "Unknown" when none
std::string ValueKindToName(uint8_t value_kind);             // "Unknown" when none
// The SQL type name (any case; "VARCHAR" is STRING, "FIXEDCHAR" CHAR) as a
// FieldKind: the first row of that name, fkNone when none.
FieldKind NameToFieldKind(std::string_view name);
// Raises 30289 "Unknown DataType: '%s'" (the type's ordinal) for a type no
// row holds.
FieldKind TFieldTypeToFieldKind(platform::TFieldType data_type);

// Storage size by the rule above. Raises 30050 for a kind outside 1-24 and
// EIntOverflow when the size does not fit in 32 bits.
int32_t GetBaseDataTypeSize(uint8_t value_kind, int32_t declared_size);

// Copies a value into a new engine block. ANSI text kinds (1, 3) read a
// zero-terminated cp1250 text and copy length + 1 bytes; wide kinds (2, 4) a
// zero-terminated UTF-16 text, (length + 1) * 2 bytes; every other kind
// GetBaseDataTypeSize(kind, 0) bytes. The caller owns the block. Raises 30054
// for a nil source.
void CopyValueToNewMemory(uint8_t value_kind, const void* source, void*& destination,
                          int32_t& size);

// Stored date and time conversions. The day arithmetic raises EIntOverflow
// when it leaves the int32 range.
//
// A stored time is a time of day, 0 to 86399999 milliseconds after midnight.
// Before 1899-12-30 a platform value is negative and its fraction counts
// forward from midnight (-1.25 is 1899-12-29 06:00): the stored time is the
// fraction's magnitude. Files written before also hold such a time with the
// fraction's sign ({day, -21600000} for 06:00); every reader takes a stored
// time through StoredTimeOfDay, so both forms mean the same moment.
constexpr int32_t NullDate = INT32_MIN;
constexpr int32_t kStoredDateDelta = 693594;

struct TStoredDateTime {
  int32_t Date = 0;
  int32_t Time = 0;

  static constexpr int kEncodedLength = 8;
  void EncodeTo(uint8_t* dst) const;
  static TStoredDateTime DecodeFrom(const uint8_t* src);
  friend bool operator==(const TStoredDateTime&, const TStoredDateTime&) = default;
};

int32_t DateTimeToStoredDate(platform::TDateTime value);
platform::TDateTime StoredDateToDateTime(int32_t stored_date);
// A stored date as the platform value of its midnight; NullDate (no date) as
// day 0, the way the platform counts a time that has no date.
platform::TDateTime StoredDatePartToDateTime(int32_t stored_date);
// The magnitude of the value's fraction, in milliseconds (see above).
int32_t DateTimeToStoredTime(platform::TDateTime value);
platform::TDateTime StoredTimeToDateTime(int32_t stored_time);
// The time of day of a date-time's stored time, in either stored form.
int32_t StoredTimeOfDay(int32_t stored_time);
TStoredDateTime DateTimeToStoredDateTime(platform::TDateTime value);
// The platform value of a stored date-time: its date's midnight
// (StoredDatePartToDateTime) with the time of day counted forward from it.
platform::TDateTime StoredDateTimeToDateTime(const TStoredDateTime& stored);

// Kind predicates (one kind byte each).
constexpr bool IsStringKind(uint8_t k) { return k >= 1 && k <= 4; }
constexpr bool IsWideValueKind(uint8_t k) { return k == vkWideChar || k == vkWideString; }
constexpr bool IsBlobValueKind(uint8_t k) { return k >= vkBlob && k <= vkWideMemo; }
constexpr bool IsNumericValueKind(uint8_t k) {
  return (k >= vkShortInt && k <= vkExtended) || k == vkCurrency;
}
constexpr bool IsDateTimeValueKind(uint8_t k) { return k >= vkDate && k <= vkDateTime; }
constexpr bool IsStringFieldKind(uint8_t k) { return (k >= 1 && k <= 4) || k == fkGuid; }
constexpr bool IsWideStringFieldKind(uint8_t k) { return k == fkWideChar || k == fkWideString; }
constexpr bool IsBlobFieldKind(uint8_t k) { return k >= fkBlob && k <= fkWideMemo; }
constexpr bool IsBytesFieldKind(uint8_t k) { return k == fkBytes || k == fkVarBytes; }
constexpr bool IsAutoincFieldKind(uint8_t k) { return k >= fkAutoInc && k <= fkAutoIncCardinal; }
// A declared size is required (GUID has a fixed one).
constexpr bool IsSizedFieldKind(uint8_t k) { return (k >= 1 && k <= 4) || k == fkBytes || k == fkVarBytes; }
// Everything but BYTES, VARBYTES, BLOB, GRAPHIC and GUID: the CAST targets and
// the kinds a set operation accepts as columns.
constexpr bool IsConvertibleFieldKind(uint8_t k) {
  return (k >= 1 && k <= fkTimeStamp) || (k >= fkMemo && k <= fkWideMemo);
}

// Names of the page types stored in every page header, for messages.
constexpr int kPageTypeCount = 13;
extern const std::array<const char*, kPageTypeCount> PageTypeNames;

}  // namespace kst
