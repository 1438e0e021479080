// The native forms of field data: how a value of each field type lies in the
// buffer that a field hands to its dataset (`SetFieldData`) and gets back
// (`GetFieldData`). This is the contract between the field classes and the
// engine's dataset, which copies these forms in and out of its record
// buffers; the engine converts its stored forms at that border.
//
// | field type                     | bytes        | form                                              |
// |--------------------------------|--------------|---------------------------------------------------|
// | ftString, ftFixedChar, ftGuid  | Size + 1     | cp1250 text, zero terminator (a GUID: Size 38)    |
// | ftWideString                   | (Size+1) * 2 | UTF-16 code units, zero terminator                |
// | ftSmallint                     | 2            | int16                                             |
// | ftWord                         | 2            | uint16                                            |
// | ftInteger, ftAutoInc           | 4            | int32                                             |
// | ftLargeint                     | 8            | int64                                             |
// | ftFloat, ftCurrency            | 8            | double (a currency field holds the amount)        |
// | ftBoolean                      | 2            | int16: 0 false, -1 true (any non-zero reads true) |
// | ftDate                         | 4            | int32 day number: whole days since 1899-12-30 + 693594 (0001-01-01 is 1) |
// | ftTime                         | 4            | int32 milliseconds since midnight                 |
// | ftDateTime                     | 8            | double: day number * 86400000 + milliseconds      |
// | ftTimeStamp                    | 16           | TSQLTimeStamp (below)                             |
// | ftBytes                        | Size         | the bytes                                         |
// | ftVarBytes                     | Size + 2     | uint16 length, then the bytes                     |
// | ftBlob, ftMemo, ftFmtMemo, ftGraphic | 0      | nothing: only the null test; content through the dataset's BLOB stream |
//
// Numbers are in the machine's byte order (these buffers never reach a
// file). A nil buffer in GetFieldData asks only whether the value is not null.
//
// Date and time fields read and write TDateTime values through the dataset's
// `DataConvert` (non-native access), which turns the forms above into a
// TDateTime and back with `NativeToDateTime` / `DateTimeToNative`. A dataset
// whose record buffers keep another form for ftTimeStamp converts it in its
// own `DataConvert`.
#pragma once

#include <cstdint>

#include "platform/db/FieldType.h"
#include "platform/rtl/DateTime.h"

namespace platform {

struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16);

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// Raises EConvertError for a record that is no valid date and time.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& stamp);

// Bytes of the native form for a field of that type and size; 0 for BLOB
// types and for types without a field class.
int32_t NativeFieldDataSize(TFieldType type, int32_t size);

// ftDate, ftTime, ftDateTime and ftTimeStamp only; a day number below 1 (as a
// zero-filled buffer holds) raises EConvertError.
TDateTime NativeToDateTime(TFieldType type, const void* native);
void DateTimeToNative(TFieldType type, TDateTime value, void* native);

}  // namespace platform
