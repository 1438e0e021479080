/*
 * Holds the table of SQL type names with their field kind, value kind and platform field type.
 * Every mapping between these values is a linear scan that takes the first matching row, so row
 * order decides which name, kind or platform type wins where rows share a value. It also gives
 * each value kind's stored byte size and copies a value into a block from the memory manager. It
 * converts platform date-times to and from the stored date and time integers, using the checked
 * integer helpers for the date arithmetic.
 */
#include "engine/core/DataTypes.h"

#include <cmath>
#include <cstring>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

// Row order matters: see the header.
const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes = {{
    {"CHAR", fkChar, vkChar, platform::ftFixedChar},  // 1
    {"FIXEDCHAR", fkChar, vkChar, platform::ftFixedChar},  // 2
    {"STRING", fkString, vkString, platform::ftString},  // 3
    {"VARCHAR", fkString, vkString, platform::ftString},  // 4
    {"VARCHAR2", fkString, vkString, platform::ftString},  // 5
    {"WIDECHAR", fkWideChar, vkWideChar, platform::ftWideString},  // 6
    {"FIXEDWIDECHAR", fkWideChar, vkWideChar, platform::ftWideString},  // 7
    {"WIDESTRING", fkWideString, vkWideString, platform::ftWideString},  // 8
    {"WIDEVARCHAR", fkWideString, vkWideString, platform::ftWideString},  // 9
    {"SMALLINT", fkSmallInt, vkSmallInt, platform::ftSmallint},  // 10
    {"SIGNEDINT16", fkSmallInt, vkSmallInt, platform::ftSmallint},  // 11
    {"SHORTINT", fkShortInt, vkShortInt, platform::ftSmallint},  // 12
    {"SIGNEDINT8", fkShortInt, vkShortInt, platform::ftSmallint},  // 13
    {"INTEGER", fkInteger, vkInteger, platform::ftInteger},  // 14
    {"SIGNEDINT32", fkInteger, vkInteger, platform::ftInteger},  // 15
    {"LARGEINT", fkLargeInt, vkLargeInt, platform::ftLargeint},  // 16
    {"INT64", fkLargeInt, vkLargeInt, platform::ftLargeint},  // 17
    {"SIGNEDINT64", fkLargeInt, vkLargeInt, platform::ftLargeint},  // 18
    {"WORD", fkWord, vkWord, platform::ftWord},  // 19
    {"UNSIGNEDINT16", fkWord, vkWord, platform::ftWord},  // 20
    {"BYTE", fkByte, vkByte, platform::ftWord},  // 21
    {"UNSIGNEDINT8", fkByte, vkByte, platform::ftWord},  // 22
    {"CARDINAL", fkCardinal, vkCardinal, platform::ftLargeint},  // 23
    {"UNSIGNEDINT32", fkCardinal, vkCardinal, platform::ftLargeint},  // 24
    {"AUTOINC", fkAutoInc, vkInteger, platform::ftAutoInc},  // 25
    {"AUTOINCSHORTINT", fkAutoIncShortInt, vkShortInt, platform::ftAutoInc},  // 26
    {"AUTOINCSMALLINT", fkAutoIncSmallInt, vkSmallInt, platform::ftAutoInc},  // 27
    {"AUTOINCINTEGER", fkAutoIncInteger, vkInteger, platform::ftAutoInc},  // 28
    {"AUTOINCLARGEINT", fkAutoIncLargeInt, vkLargeInt, platform::ftLargeint},  // 29
    {"AUTOINCBYTE", fkAutoIncByte, vkByte, platform::ftAutoInc},  // 30
    {"AUTOINCWORD", fkAutoIncWord, vkWord, platform::ftAutoInc},  // 31
    {"AUTOINCCARDINAL", fkAutoIncCardinal, vkCardinal, platform::ftAutoInc},  // 32
    {"FLOAT", fkFloat, vkFloat, platform::ftFloat},  // 33
    {"FLOAT", fkFloat, vkFloat, platform::ftBCD},  // 34
    {"SINGLE", fkSingle, vkSingle, platform::ftFloat},  // 35
    {"DOUBLE", fkFloat, vkFloat, platform::ftFloat},  // 36
    {"EXTENDED", fkExtended, vkExtended, platform::ftFloat},  // 37
    {"LOGICAL", fkLogical, vkLogical, platform::ftBoolean},  // 38
    {"BOOLEAN", fkLogical, vkLogical, platform::ftBoolean},  // 39
    {"BOOL", fkLogical, vkLogical, platform::ftBoolean},  // 40
    {"BIT", fkLogical, vkLogical, platform::ftBoolean},  // 41
    {"CURRENCY", fkCurrency, vkCurrency, platform::ftCurrency},  // 42
    {"MONEY", fkCurrency, vkCurrency, platform::ftCurrency},  // 43
    {"DATE", fkDate, vkDate, platform::ftDate},  // 44
    {"TIME", fkTime, vkTime, platform::ftTime},  // 45
    {"DATETIME", fkDateTime, vkDateTime, platform::ftDateTime},  // 46
    {"TIMESTAMP", fkTimeStamp, vkDateTime, platform::ftTimeStamp},  // 47
    {"BYTES", fkBytes, vkBytes, platform::ftBytes},  // 48
    {"VARBYTES", fkVarBytes, vkVarBytes, platform::ftVarBytes},  // 49
    {"BLOB", fkBlob, vkBlob, platform::ftBlob},  // 50
    {"BLOB", fkBlob, vkBlob, platform::ftParadoxOle},  // 51
    {"BLOB", fkBlob, vkBlob, platform::ftTypedBinary},  // 52
    {"BLOB", fkBlob, vkBlob, platform::ftDBaseOle},  // 53
    {"BLOB", fkBlob, vkBlob, platform::ftOraBlob},  // 54
    {"BLOB", fkBlob, vkBlob, platform::ftOraClob},  // 55
    {"GRAPHIC", fkGraphic, vkBlob, platform::ftGraphic},  // 56
    {"MEMO", fkMemo, vkMemo, platform::ftMemo},  // 57
    {"CLOB", fkMemo, vkMemo, platform::ftMemo},  // 58
    {"FORMATTEDMEMO", fkFormattedMemo, vkMemo, platform::ftFmtMemo},  // 59
    {"WIDEMEMO", fkWideMemo, vkWideMemo, platform::ftBlob},  // 60
    {"WIDECLOB", fkWideMemo, vkWideMemo, platform::ftMemo},  // 61
    {"GUID", fkGuid, vkChar, platform::ftGuid},  // 62
}};

const std::array<const char*, kPageTypeCount> PageTypeNames = {
    "Unknown Page",        "Empty Page",         "EAM Page",
    "PFS Page",            "FileSystemDirectory Page", "ActiveSessionList Page",
    "TableList Page",      "TableLocks Page",    "TableMetaData Page",
    "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
    "TableIndex Page",
};

namespace {

// Returned by the two name lookups when no row matches.
constexpr const char kUnknownName[] = "Unknown";

// Scans all 62 rows in order and returns nullptr when none matches; each caller turns that into
// its own empty answer.
template <class Pred>
const TSQLFieldType* FirstRow(Pred pred) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

}  // namespace

ValueKind FieldKindToValueKind(uint8_t field_kind) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.Kind == field_kind; });
  return row ? row->Value : vkNone;
}

// The first row with the value kind wins: vkInteger gives fkInteger from row 14, not AUTOINC from
// row 25, and vkBlob gives fkBlob rather than GRAPHIC.
FieldKind ValueKindToFieldKind(uint8_t value_kind) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.Value == value_kind; });
  return row ? row->Kind : fkNone;
}

// fkFloat always yields row 33's ftFloat and never row 34's ftBCD.
platform::TFieldType FieldKindToTFieldType(uint8_t field_kind) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.Kind == field_kind; });
  return row ? row->DataType : platform::ftUnknown;
}

// The first row's name is used: fkChar reads CHAR, fkLogical LOGICAL and fkLargeInt LARGEINT,
// never their other spellings.
std::string FieldKindToName(uint8_t field_kind) {
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.Kind == field_kind; });
  return row ? row->Name : kUnknownName;
}

FieldKind NameToFieldKind(std::string_view name) {
  // Only ASCII a to z are upper-cased, so "varchar2" finds row 5 and gives fkString; an unlisted
  // name gives fkNone.
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return upper == r.Name; });
  return row ? row->Kind : fkNone;
}

std::string ValueKindToName(uint8_t value_kind) {
  // vkChar is named CHAR even though the GUID row also carries it.
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.Value == value_kind; });
  return row ? row->Name : kUnknownName;
}

FieldKind TFieldTypeToFieldKind(platform::TFieldType data_type) {
  // ftSmallint gives fkSmallInt from row 10 although SHORTINT shares it; ftBCD gives fkFloat
  // through row 34. An unlisted type raises with its number as text.
  const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.DataType == data_type; });
  if (!row)
    throw EKSTException(kErrUnknownFieldDataType, {std::to_string(static_cast<int>(data_type))});
  return row->Kind;
}

int32_t GetBaseDataTypeSize(uint8_t value_kind, int32_t declared_size) {
  using platform::CheckedAdd;
  using platform::CheckedMul;
  switch (value_kind) {
    case vkChar:
    case vkString:
    case vkBytes:
    case vkVarBytes:
      // Text and byte kinds take the declared size plus one byte.
      return CheckedAdd<int32_t>(declared_size, 1);
    case vkWideChar:
    case vkWideString:
      // Wide text takes (declared + 1) * 2 bytes, so a WIDECHAR of 10 takes 22; both steps go
      // through the checked helpers instead of plain int arithmetic.
      return CheckedMul<int32_t>(CheckedAdd<int32_t>(declared_size, 1), 2);
    case vkShortInt:
    case vkByte:
      return 1;
    case vkSmallInt:
    case vkWord:
    case vkLogical:
      return 2;
    case vkInteger:
    case vkCardinal:
    case vkSingle:
    case vkDate:
    case vkTime:
      return 4;
    case vkLargeInt:
    case vkFloat:
    case vkDateTime:
    case vkCurrency:
      return 8;
    case vkExtended:
    case vkBlob:
    case vkMemo:
    case vkWideMemo:
      return 10;
    default:
      // A kind without a size here raises with its name, which is "Unknown" for a kind that no row
      // lists.
      throw EKSTException(kErrUnknownValueKindSize, {ValueKindToName(value_kind)});
  }
}

void CopyValueToNewMemory(uint8_t value_kind, const void* source, void*& destination,
                          int32_t& size) {
  if (source == nullptr) throw EKSTException(kErrCopyValueFromNil);
  int64_t bytes;
  // Narrow text is copied through its terminator, so "AB" takes 3 bytes.
  if (value_kind == vkChar || value_kind == vkString) {
    bytes = static_cast<int64_t>(std::strlen(static_cast<const char*>(source))) + 1;
  } else if (IsWideValueKind(value_kind)) {
    // Read unit by unit: the text need not be aligned.
    const auto* p = static_cast<const uint8_t*>(source);
    // The loop counts 16-bit units up to the zero unit: a 2-unit text takes (2 + 1) * 2 = 6 bytes.
    int64_t units = 0;
    while (platform::LoadUnaligned<char16_t>(p + 2 * units) != 0) ++units;
    bytes = (units + 1) * 2;
  } else {
    // Other kinds copy their base size with a declared size of 0, for example 8 bytes for vkFloat.
    // A kind without a size raises here, before any memory is taken.
    bytes = GetBaseDataTypeSize(value_kind, 0);
  }
  // destination and size are assigned only after the allocation and copy, so if either raises they
  // keep their old values.
  const int32_t checked = platform::CheckedCast<int32_t>(bytes);
  void* block = MemoryManager().GetMem(checked);
  std::memcpy(block, source, static_cast<size_t>(checked));
  destination = block;
  size = checked;
}

// Stores Date at offset 0 and Time at offset 4, 8 bytes in all.
void TStoredDateTime::EncodeTo(uint8_t* dst) const {
  platform::EncodeInt32(dst, Date);
  platform::EncodeInt32(dst + 4, Time);
}

TStoredDateTime TStoredDateTime::DecodeFrom(const uint8_t* src) {
  return TStoredDateTime{platform::DecodeInt32(src), platform::DecodeInt32(src + 4)};
}

int32_t DateTimeToStoredDate(platform::TDateTime value) {
  // Whole days toward zero, then shifted so that 0001-01-01 is day 1.
  const double days = std::trunc(value);
  // A NaN fails both comparisons and so raises too, as does any day count beyond int32.
  if (!(days >= INT32_MIN && days <= INT32_MAX)) platform::RaiseIntOverflow();
  return platform::CheckedAdd<int32_t>(static_cast<int32_t>(days), kStoredDateDelta);
}

platform::TDateTime StoredDateToDateTime(int32_t stored_date) {
  // The reverse shift also uses checked arithmetic, so it raises instead of wrapping.
  return platform::CheckedSub<int32_t>(stored_date, kStoredDateDelta);
}

platform::TDateTime StoredDatePartToDateTime(int32_t stored_date) {
  // A NullDate date part reads as 0 instead of being shifted.
  return stored_date == NullDate ? 0.0 : StoredDateToDateTime(stored_date);
}

int32_t DateTimeToStoredTime(platform::TDateTime value) {
  // nearbyint rounds halves to even in the default rounding mode. A fraction
  // that rounds up to a whole day is stored as 86400000 and reads back as
  // the start of the same day.
  // A NaN or an infinity has no time of day; converting it to an integer
  // would be undefined, so it is the invalid operation the FPU reported.
  if (!std::isfinite(value)) platform::RaiseInvalidOp();
  // fabs makes the fraction of a negative value count forward as well: -1.25 gives 0.25, and 0.25
  // * kMSecsPerDay gives 21600000.
  const double fraction = std::fabs(value - std::trunc(value));
  return static_cast<int32_t>(std::nearbyint(fraction * platform::kMSecsPerDay));
}

platform::TDateTime StoredTimeToDateTime(int32_t stored_time) {
  // 43200000 gives 0.5. A stored 86400000 gives 1.0, whose fraction is 0.
  const double days = static_cast<double>(stored_time) / platform::kMSecsPerDay;
  return days - std::trunc(days);
}

int32_t StoredTimeOfDay(int32_t stored_time) {
  // A negative stored time reads as its magnitude, so -5 reads as 5.
  if (stored_time >= 0) return stored_time;
  // No time of day is that far from midnight; a damaged field still reads
  // without overflowing.
  return stored_time == INT32_MIN ? INT32_MAX : -stored_time;
}

TStoredDateTime DateTimeToStoredDateTime(platform::TDateTime value) {
  // The two parts are taken from the same value independently: -1.25 gives date part -1 shifted by
  // kStoredDateDelta and time 21600000.
  return TStoredDateTime{DateTimeToStoredDate(value), DateTimeToStoredTime(value)};
}

platform::TDateTime StoredDateTimeToDateTime(const TStoredDateTime& stored) {
  // Reading back date -1 with time 21600000 gives day -1 and time 0.25, and so -1.25, the value
  // stored above.
  const platform::TDateTime day = StoredDatePartToDateTime(stored.Date);
  const platform::TDateTime time = StoredTimeToDateTime(StoredTimeOfDay(stored.Time));
  // Before 1899-12-30 the value is negative and its time still counts
  // forward from the day's midnight.
  return day < 0 ? day - time : day + time;
}

}  // namespace kst
