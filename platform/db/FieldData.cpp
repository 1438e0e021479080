/*
 * Converts date and time values between TDateTime and the native byte forms that fields exchange
 * with their dataset, and gives each field type's native size. NativeToDateTime and
 * DateTimeToNative copy through memcpy, so the native buffer needs no alignment. They accept only
 * the four date and time types and raise EConvertError for any other. SQL timestamps travel as
 * calendar parts, with milliseconds held in Fractions.
 */
#include "platform/db/FieldData.h"

#include <cmath>
#include <cstring>

#include "platform/rtl/Exception.h"

namespace platform {

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(value, year, month, day, hour, min, sec, msec);
  TSQLTimeStamp s;
  s.Year = static_cast<int16_t>(year);
  s.Month = static_cast<uint16_t>(month);
  s.Day = static_cast<uint16_t>(day);
  s.Hour = static_cast<uint16_t>(hour);
  s.Minute = static_cast<uint16_t>(min);
  s.Second = static_cast<uint16_t>(sec);
  s.Fractions = static_cast<uint32_t>(msec);
  return s;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& s) {
  // Fractions count milliseconds, so any value above 999 is refused before encoding.
  if (s.Fractions > 999) throw EConvertError("Invalid argument to time encode");
  return EncodeDateTime(s.Year, s.Month, s.Day, s.Hour, s.Minute, s.Second,
                        static_cast<int>(s.Fractions));
}

int32_t NativeFieldDataSize(TFieldType type, int32_t size) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      // Text types add one byte for the terminator, and ftWideString doubles that for UTF-16
      // units: Size 10 gives 11 and 22 bytes.
      return size + 1;
    case ftWideString:
      return (size + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftTimeStamp:
      return static_cast<int32_t>(sizeof(TSQLTimeStamp));
    case ftBytes:
      return size;
    case ftVarBytes:
      return size + 2;
    default:
      return 0;
  }
}

TDateTime NativeToDateTime(TFieldType type, const void* native) {
  int32_t i32;
  double d;
  switch (type) {
    case ftDate:
      std::memcpy(&i32, native, 4);
      // ftDate pairs the day number with time 0, and ftTime pairs the milliseconds with the fixed
      // day kDateDelta.
      return TimeStampToDateTime({0, i32});
    case ftTime:
      std::memcpy(&i32, native, 4);
      return TimeStampToDateTime({i32, kDateDelta});
    case ftDateTime: {
      std::memcpy(&d, native, 8);
      // Splits the double into whole days and the remaining milliseconds. For example, 867600000
      // gives floor(867600000 / 86400000) = 10 days and 3600000 ms. A day count below 1 or beyond
      // int32 raises, and the negated test also sends NaN to the error.
      double days = std::floor(d / kMSecsPerDay);
      double ms = d - days * kMSecsPerDay;
      if (!(days >= 1 && days <= INT32_MAX)) throw EConvertError("Invalid date-time field value");
      return TimeStampToDateTime({static_cast<int32_t>(ms), static_cast<int32_t>(days)});
    }
    case ftTimeStamp: {
      TSQLTimeStamp s;
      std::memcpy(&s, native, sizeof s);
      return SQLTimeStampToDateTime(s);
    }
    default:
      throw EConvertError("Field type holds no date or time");
  }
}

void DateTimeToNative(TFieldType type, TDateTime value, void* native) {
  switch (type) {
    case ftDate: {
      int32_t v = DateTimeToTimeStamp(value).Date;
      std::memcpy(native, &v, 4);
      return;
    }
    case ftTime: {
      int32_t v = DateTimeToTimeStamp(value).Time;
      std::memcpy(native, &v, 4);
      return;
    }
    case ftDateTime: {
      TTimeStamp s = DateTimeToTimeStamp(value);
      // This is the inverse: the day number times kMSecsPerDay plus the milliseconds, as one
      // double.
      double v = static_cast<double>(s.Date) * kMSecsPerDay + s.Time;
      std::memcpy(native, &v, 8);
      return;
    }
    case ftTimeStamp: {
      TSQLTimeStamp s = DateTimeToSQLTimeStamp(value);
      std::memcpy(native, &s, sizeof s);
      return;
    }
    default:
      throw EConvertError("Field type holds no date or time");
  }
}

}  // namespace platform
