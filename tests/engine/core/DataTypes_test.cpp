/*
 * Checks the type tables and conversions of DataTypes: the SQLFieldTypes rows that tie each field
 * kind to a value kind, the lookups between TFieldType codes, field kinds, value kinds and names,
 * stored sizes, copies of values into MemoryManager memory, the stored date and time forms, the
 * kind predicates and the page type names. Errors are matched by code, and some also by message
 * text, through MessageOf. Each test stands alone and shares no state with the others.
 */
#include "engine/core/DataTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "platform/rtl/Exception.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace platform;  // ft* and the date encoders

using test::MessageOf;

TEST(DataTypes, TableShape) {
  // Every field kind and every value kind appears, and each field kind's rows
  // all carry the same value kind.
  std::set<int> field_kinds, value_kinds;
  // FieldKindToValueKind must agree with every row, so no field kind maps to two value kinds;
  // field kinds take 36 distinct codes from 1, value kinds 24 ending at 24.
  for (const auto& row : SQLFieldTypes) {
    field_kinds.insert(row.Kind);
    value_kinds.insert(row.Value);
    EXPECT_EQ(FieldKindToValueKind(row.Kind), row.Value) << row.Name;
  }
  EXPECT_EQ(field_kinds.size(), 36u);
  EXPECT_EQ(value_kinds.size(), 24u);
  EXPECT_EQ(*field_kinds.begin(), 1);
  EXPECT_EQ(*value_kinds.rbegin(), 24);
}

TEST(DataTypes, LookupsTakeTheFirstRow) {
  struct Case {
    const char* what;
    int actual;
    int expected;
  } cases[] = {
      {"ftWideString -> WIDECHAR", TFieldTypeToFieldKind(ftWideString), fkWideChar},
      {"ftBCD -> FLOAT", TFieldTypeToFieldKind(ftBCD), fkFloat},
      {"ftSmallint -> SMALLINT", TFieldTypeToFieldKind(ftSmallint), fkSmallInt},
      {"ftWord -> WORD", TFieldTypeToFieldKind(ftWord), fkWord},
      {"ftAutoInc -> AUTOINC", TFieldTypeToFieldKind(ftAutoInc), fkAutoInc},
      {"ftLargeint -> LARGEINT", TFieldTypeToFieldKind(ftLargeint), fkLargeInt},
      {"ftMemo -> MEMO", TFieldTypeToFieldKind(ftMemo), fkMemo},
      {"ftBlob -> BLOB", TFieldTypeToFieldKind(ftBlob), fkBlob},
      {"ftOraClob -> BLOB", TFieldTypeToFieldKind(ftOraClob), fkBlob},
      {"ftGuid -> GUID", TFieldTypeToFieldKind(ftGuid), fkGuid},
      {"vk 7 -> INTEGER", ValueKindToFieldKind(vkInteger), fkInteger},
      {"vk 1 -> CHAR", ValueKindToFieldKind(vkChar), fkChar},
      {"vk 13 -> FLOAT", ValueKindToFieldKind(vkFloat), fkFloat},
      {"vk 18 -> BLOB", ValueKindToFieldKind(vkBlob), fkBlob},
      {"vk 17 -> DATETIME", ValueKindToFieldKind(vkDateTime), fkDateTime},
      {"vk 0 -> none", ValueKindToFieldKind(0), fkNone},
      {"fk AUTOINCLARGEINT -> LARGEINT", FieldKindToValueKind(fkAutoIncLargeInt), vkLargeInt},
      {"fk TIMESTAMP -> DATETIME", FieldKindToValueKind(fkTimeStamp), vkDateTime},
      {"fk GUID -> CHAR", FieldKindToValueKind(fkGuid), vkChar},
      {"fk 37 -> none", FieldKindToValueKind(37), vkNone},
      {"fk 35 -> ftBlob", FieldKindToTFieldType(fkWideMemo), ftBlob},
      {"fk CARDINAL -> ftLargeint", FieldKindToTFieldType(fkCardinal), ftLargeint},
      {"fk BYTE -> ftWord", FieldKindToTFieldType(fkByte), ftWord},
      {"fk AUTOINCLARGEINT -> ftLargeint", FieldKindToTFieldType(fkAutoIncLargeInt), ftLargeint},
      {"fk TIMESTAMP -> ftTimeStamp", FieldKindToTFieldType(fkTimeStamp), ftTimeStamp},
      {"fk 0 -> ftUnknown", FieldKindToTFieldType(0), ftUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

  struct NameCase {
    std::string actual;
    const char* expected;
  } names[] = {
      {ValueKindToName(vkDateTime), "DATETIME"}, {FieldKindToName(fkTimeStamp), "TIMESTAMP"},
      {ValueKindToName(vkCurrency), "CURRENCY"}, {ValueKindToName(vkWideMemo), "WIDEMEMO"},
      {ValueKindToName(vkFloat), "FLOAT"},       {FieldKindToName(fkFloat), "FLOAT"},
      {FieldKindToName(fkGuid), "GUID"},         {FieldKindToName(fkChar), "CHAR"},
      {ValueKindToName(0), "Unknown"},           {FieldKindToName(99), "Unknown"},
  };
  // Names of codes outside the table, 0 or 99, come back as "Unknown".
  for (const auto& n : names) EXPECT_EQ(n.actual, n.expected);

  const char* all_value_names[] = {"CHAR",     "WIDECHAR", "STRING",   "WIDESTRING", "SHORTINT",
                                   "SMALLINT", "INTEGER",  "LARGEINT", "BYTE",       "WORD",
                                   "CARDINAL", "SINGLE",   "FLOAT",    "EXTENDED",   "DATE",
                                   "TIME",     "DATETIME", "BLOB",     "MEMO",       "WIDEMEMO",
                                   "LOGICAL",  "CURRENCY", "BYTES",    "VARBYTES"};
  // Value kinds are numbered from 1, so kind k's name sits at index k - 1: kind 7 reads INTEGER
  // and kind 22 CURRENCY.
  for (int k = 1; k <= kMaxValueKind; ++k) EXPECT_EQ(ValueKindToName(k), all_value_names[k - 1]);
}

TEST(DataTypes, UnmappedFieldTypeRaises) {
  // TFieldType values without a row raise kErrUnknownFieldDataType, the message quoting the type's
  // number: ftADT appears as '26' and ftUnknown as '0'.
  EXPECT_EQ(MessageOf([] { TFieldTypeToFieldKind(ftADT); }, kErrUnknownFieldDataType.code),
            "Unknown DataType: '26' - Native error: 30289");
  EXPECT_EQ(MessageOf([] { TFieldTypeToFieldKind(ftUnknown); }, kErrUnknownFieldDataType.code),
            "Unknown DataType: '0' - Native error: 30289");
}

TEST(DataTypes, BaseDataTypeSize) {
  struct Case {
    uint8_t kind;
    int32_t declared;
    int32_t expected;
  } cases[] = {
      {vkString, 20, 21},  {vkWideString, 20, 42}, {vkBlob, 0, 10},     {vkLogical, 0, 2},
      {vkVarBytes, 100, 101}, {vkChar, 0, 1},      {vkWideChar, 0, 2},  {vkExtended, 0, 10},
      {vkDateTime, 0, 8},  {vkCurrency, 0, 8},      {vkCardinal, 0, 4},  {vkShortInt, 0, 1},
  };
  // Sized kinds add to the declared size: a string of 20 needs 21 bytes and a wide string of 20
  // needs 42, (20 + 1) * 2; fixed kinds ignore the declared size.
  for (const auto& c : cases)
    EXPECT_EQ(GetBaseDataTypeSize(c.kind, c.declared), c.expected) << int(c.kind);
  // Kind 0 and kind 25, one past the 24 value kinds, raise kErrUnknownValueKindSize with 'Unknown'
  // as the name.
  EXPECT_EQ(MessageOf([] { GetBaseDataTypeSize(0, 0); }, kErrUnknownValueKindSize.code),
            "Unknown DataType: 'Unknown' - Native error: 30050");
  EXPECT_EQ(MessageOf([] { GetBaseDataTypeSize(25, 0); }, kErrUnknownValueKindSize.code),
            "Unknown DataType: 'Unknown' - Native error: 30050");
  // The size arithmetic raises EIntOverflow rather than wrapping: (1073741823 + 1) * 2 is 2^31,
  // one past INT32_MAX, while a declared 1073741822 gives 2147483646, INT32_MAX - 1.
  EXPECT_THROW(GetBaseDataTypeSize(vkString, INT32_MAX), EIntOverflow);
  EXPECT_THROW(GetBaseDataTypeSize(vkWideString, INT32_MAX / 2), EIntOverflow);
  EXPECT_EQ(GetBaseDataTypeSize(vkWideString, INT32_MAX / 2 - 1), INT32_MAX - 1);
}

TEST(DataTypes, CopyValueToNewMemory) {
  const int64_t before = MemoryManager().AllocatedBytes();
  void* p = nullptr;
  int32_t size = 0;
  // The copy includes the terminator: "abc" takes 4 bytes, and the two UTF-16 units of the wide
  // string plus their terminator take 6.
  CopyValueToNewMemory(vkString, "abc", p, size);
  EXPECT_EQ(size, 4);
  EXPECT_STREQ(static_cast<char*>(p), "abc");
  MemoryManager().FreeAndNillMem(p);

  CopyValueToNewMemory(vkWideChar, u"\u0151z", p, size);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::memcmp(p, u"\u0151z", 6), 0);
  MemoryManager().FreeAndNillMem(p);

  // A date-time value is copied as its 8 raw bytes.
  const uint8_t stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CopyValueToNewMemory(vkDateTime, stamp, p, size);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::memcmp(p, stamp, 8), 0);
  MemoryManager().FreeAndNillMem(p);

  // A null source and value kind 0 each raise, leave p null and allocate nothing, so the allocated
  // byte count ends where it began.
  MessageOf([&] { CopyValueToNewMemory(vkInteger, nullptr, p, size); }, kErrCopyValueFromNil.code);
  MessageOf([&] { CopyValueToNewMemory(0, stamp, p, size); }, kErrUnknownValueKindSize.code);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(DataTypes, StoredDatesAndTimes) {
  // Stored dates count days so that 0001-01-01 is day 1; TDateTime 0, 1899-12-30, is day 693594.
  EXPECT_EQ(DateTimeToStoredDate(EncodeDate(1, 1, 1)), 1);
  EXPECT_EQ(DateTimeToStoredDate(EncodeDate(1899, 12, 30)), 693594);
  EXPECT_EQ(DateTimeToStoredDate(EncodeDate(9999, 12, 31)), DaysFromCivil(9999, 12, 31));
  // Round trips of whole date-times, both sides of day 0.
  const TDateTime values[] = {
      EncodeDateTime(2008, 1, 2, 13, 14, 15, 167), EncodeDateTime(1899, 12, 30, 0, 0, 0, 1),
      EncodeDateTime(1800, 6, 1, 12, 0, 0, 0),    EncodeDateTime(1, 1, 1, 23, 59, 59, 999),
      EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), EncodeDate(2024, 2, 29)};
  for (TDateTime v : values) {
    const TStoredDateTime s = DateTimeToStoredDateTime(v);
    // A round trip may be off by half a millisecond at most, and the 8-byte encoding decodes to
    // the same stored value.
    EXPECT_NEAR(StoredDateTimeToDateTime(s), v, 0.5 / kMSecsPerDay) << v;
    uint8_t bytes[8];
    s.EncodeTo(bytes);
    EXPECT_EQ(TStoredDateTime::DecodeFrom(bytes), s);
    EXPECT_EQ(StoredDateToDateTime(DateTimeToStoredDate(v)), std::trunc(v));
  }
  // 13:14:15.167 is 13 * 3600000 + 14 * 60000 + 15 * 1000 + 167 = 47655167 milliseconds.
  EXPECT_EQ(DateTimeToStoredTime(EncodeTime(13, 14, 15, 167)), 47655167);
  // Before 1899-12-30 the stored time is the time of day; the form that
  // holds it with the value's sign (as older files do) is the same moment.
  const TDateTime six_am = EncodeDateTime(1800, 1, 1, 6, 0, 0, 0);
  EXPECT_EQ(DateTimeToStoredDateTime(six_am), (TStoredDateTime{657072, 21600000}));
  EXPECT_EQ(StoredDateTimeToDateTime({657072, -21600000}), six_am);
  EXPECT_EQ(StoredTimeOfDay(-21600000), 21600000);
  EXPECT_EQ(StoredTimeOfDay(INT32_MIN), INT32_MAX);  // a damaged field reads without overflow
  // A date-time without a date (a TIME made one) is that time of day 0.
  EXPECT_EQ(StoredDateTimeToDateTime({NullDate, 43200000}), 0.5);
  EXPECT_EQ(StoredTimeToDateTime(43200000), 0.5);
  // A fraction that rounds up to a whole day is stored as 86400000 and reads
  // back as the start of that same day.
  const TDateTime almost = 100.0 + (kMSecsPerDay - 0.4) / kMSecsPerDay;
  // The fraction is 86399999.6 milliseconds, which rounds to 86400000; the date part stays day 100
  // + 693594 rather than moving to the next day.
  EXPECT_EQ(DateTimeToStoredTime(almost), 86400000);
  EXPECT_EQ(DateTimeToStoredDate(almost), 100 + 693594);
  EXPECT_EQ(StoredDateTimeToDateTime(DateTimeToStoredDateTime(almost)), 100.0);
  // Halves round to even milliseconds.
  EXPECT_EQ(DateTimeToStoredTime(2.5 / kMSecsPerDay), 2);
  // The day arithmetic raises instead of wrapping.
  EXPECT_THROW(StoredDateToDateTime(NullDate), EIntOverflow);
  // 2147483647 days plus the 693594-day offset exceeds int32, and NaN has no day number, so both
  // raise EIntOverflow.
  EXPECT_THROW(DateTimeToStoredDate(2147483647.0), EIntOverflow);
  EXPECT_THROW(DateTimeToStoredDate(NAN), EIntOverflow);
  // A value without a time of day is refused, not turned into a garbage time.
  EXPECT_THROW(DateTimeToStoredTime(NAN), EInvalidOp);
  EXPECT_THROW(DateTimeToStoredTime(INFINITY), EInvalidOp);
  EXPECT_THROW(DateTimeToStoredTime(-INFINITY), EInvalidOp);
}

TEST(DataTypes, KindPredicates) {
  // Each predicate as the set of codes 0..40 for which it holds.
  auto set_of = [](bool (*pred)(uint8_t)) {
    std::set<int> s;
    for (int k = 0; k <= 40; ++k)
      if (pred(static_cast<uint8_t>(k))) s.insert(k);
    return s;
  };
  auto range = [](int a, int b) {
    std::set<int> s;
    for (int k = a; k <= b; ++k) s.insert(k);
    return s;
  };
  auto join = [](std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(set_of(IsStringKind), range(1, 4));
  EXPECT_EQ(set_of(IsWideValueKind), (std::set<int>{2, 4}));
  EXPECT_EQ(set_of(IsBlobValueKind), range(18, 20));
  // Numeric value kinds are 5 to 14 plus 22, CURRENCY in the name list; the field-kind predicates
  // below use the field-kind numbering instead.
  EXPECT_EQ(set_of(IsNumericValueKind), join(range(5, 14), {22}));
  EXPECT_EQ(set_of(IsDateTimeValueKind), range(15, 17));
  EXPECT_EQ(set_of(IsStringFieldKind), join(range(1, 4), {36}));
  EXPECT_EQ(set_of(IsWideStringFieldKind), (std::set<int>{3, 4}));
  EXPECT_EQ(set_of(IsBlobFieldKind), range(31, 35));
  EXPECT_EQ(set_of(IsBytesFieldKind), (std::set<int>{29, 30}));
  EXPECT_EQ(set_of(IsAutoincFieldKind), range(12, 19));
  EXPECT_EQ(set_of(IsSizedFieldKind), join(range(1, 4), {29, 30}));
  EXPECT_EQ(set_of(IsConvertibleFieldKind), join(range(1, 28), range(33, 35)));
}

TEST(DataTypes, PageTypeNames) {
  // PageTypeNames is indexed by page type code, with entry 0 for an unknown page.
  EXPECT_STREQ(PageTypeNames[0], "Unknown Page");
  EXPECT_STREQ(PageTypeNames[4], "FileSystemDirectory Page");
  EXPECT_STREQ(PageTypeNames[12], "TableIndex Page");
}

}  // namespace
}  // namespace kst
