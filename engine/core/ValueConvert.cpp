/*
 * Converts one raw value buffer of one kind into a newly allocated buffer of another kind.
 * ConvertValueData first asks IsValueConvertible whether the pair is allowed. Convert then reads
 * the source by kind (texts to their terminator or size, fixed kinds from their layout) and hands
 * the value to a writer for the target kind, which allocates the Result block the caller finally
 * receives. Text targets are recoded between CP1250 and UTF-16 as their width needs, and text
 * sources reach other kinds through TextToKind's parsers. Every failure but a refused narrowing is
 * reported as a failed cast naming both kinds.
 */
#include "engine/core/ValueConvert.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/DateTimeLiterals.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/Cp1250.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

using platform::Extended;
using platform::LoadUnaligned;
using platform::StoreUnaligned;

constexpr int32_t kMSecsPerDay = platform::kMSecsPerDay;

// The result of one conversion: an owned block and its size.
struct Result {
  KSTBlock block;
  int32_t size = 0;
  // Refuse makes PutInteger raise kErrValueOutOfRange for an integer that does not fit its target;
  // Wrap keeps its low bytes.
  TKSTNarrowing narrowing = TKSTNarrowing::Wrap;

  // Each writer here calls Allocate once; the size is narrowed to the 32 bits ConvertValueData
  // reports.
  uint8_t* Allocate(int64_t n) {
    block = KSTBlock(n);
    size = static_cast<int32_t>(n);
    return block.data();
  }
};

// ---- writers by target kind -------------------------------------------------

void PutAnsi(Result& r, std::string_view text) {
  // The text and one zero byte: "abc" takes 4 bytes.
  uint8_t* p = r.Allocate(static_cast<int64_t>(text.size()) + 1);
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
}

void PutWide(Result& r, std::u16string_view text) {
  // Two bytes a character plus a 2-byte zero terminator: three characters take 8 bytes.
  uint8_t* p = r.Allocate((static_cast<int64_t>(text.size()) + 1) * 2);
  if (!text.empty()) std::memcpy(p, text.data(), text.size() * 2);
  p[text.size() * 2] = 0;
  p[text.size() * 2 + 1] = 0;
}

// ANSI text into a text kind or a BLOB (which keeps the text's own bytes and
// terminator).
void PutText(Result& r, std::string_view text, uint8_t target) {
  // Only wide targets are recoded, from CP1250 to UTF-16.
  if (IsWideValueKind(target)) PutWide(r, platform::Cp1250ToUtf16(text));
  else PutAnsi(r, text);
}

void PutWideText(Result& r, std::u16string_view text, uint8_t target) {
  // CHAR and STRING get the text recoded to CP1250; wide kinds and BLOB keep the UTF-16 units.
  if (target == vkChar || target == vkString) PutAnsi(r, platform::Utf16ToCp1250(text));
  else PutWide(r, text);
}

template <class T>
void PutFixed(Result& r, T v) {
  StoreUnaligned(r.Allocate(sizeof(T)), v);
}

// The range of an integer kind.
bool IntegerKindHolds(uint8_t kind, int64_t v) {
  // Kinds not listed, LARGEINT among them, hold every 64-bit value.
  switch (kind) {
    case vkShortInt: return v >= INT8_MIN && v <= INT8_MAX;
    case vkSmallInt: return v >= INT16_MIN && v <= INT16_MAX;
    case vkInteger: return v >= INT32_MIN && v <= INT32_MAX;
    case vkByte: return v >= 0 && v <= UINT8_MAX;
    case vkWord: return v >= 0 && v <= UINT16_MAX;
    case vkCardinal: return v >= 0 && v <= UINT32_MAX;
    default: return true;
  }
}

// An integer value into an integer kind: its low bytes, or, when the
// conversion refuses to wrap, the value itself or the range error.
void PutInteger(Result& r, int64_t v, uint8_t target) {
  // Wrap example: 300 into BYTE keeps its low byte, 44; with Refuse it raises instead.
  if (r.narrowing == TKSTNarrowing::Refuse && !IntegerKindHolds(target, v))
    throw EKSTException(kErrValueOutOfRange, {platform::IntToStr(v), ValueKindToName(target)});
  switch (target) {
    case vkShortInt: PutFixed(r, platform::WrapCast<int8_t>(v)); break;
    case vkSmallInt: PutFixed(r, platform::WrapCast<int16_t>(v)); break;
    case vkInteger: PutFixed(r, platform::WrapCast<int32_t>(v)); break;
    case vkLargeInt: PutFixed(r, v); break;
    case vkByte: PutFixed(r, platform::WrapCast<uint8_t>(v)); break;
    case vkWord: PutFixed(r, platform::WrapCast<uint16_t>(v)); break;
    case vkCardinal: PutFixed(r, platform::WrapCast<uint32_t>(v)); break;
  }
}

// A number into a floating kind (or CURRENCY), rounded to its precision.
void PutFloat(Result& r, Extended v, uint8_t target) {
  switch (target) {
    // CURRENCY is stored as a double, like FLOAT.
    case vkSingle: PutFixed(r, platform::NarrowFloat<float>(v)); break;
    case vkFloat:
    case vkCurrency: PutFixed(r, platform::NarrowFloat<double>(v)); break;
    case vkExtended: platform::StoreExtended(r.Allocate(platform::kExtendedSize), v); break;
  }
}

// True is stored as -1, all bits set; readers here treat any nonzero value as true.
void PutLogical(Result& r, bool v) { PutFixed<int16_t>(r, v ? -1 : 0); }

void PutStoredDateTime(Result& r, int32_t date, int32_t time) {
  TStoredDateTime{date, time}.EncodeTo(r.Allocate(TStoredDateTime::kEncodedLength));
}

// A number as a date-time: its whole part the day, its fraction the time of
// day, rounded to the millisecond as a stored time is (so a date-time read
// as a number and back is the same date-time). The day is the number's
// floor, so that the time is a time of day also below zero (-1.5 is day -2
// at noon).
void PutNumberAsDateTime(Result& r, Extended v) {
  // NaN and infinities have no day and raise an invalid operation.
  if (!std::isfinite(v)) platform::RaiseInvalidOp();
  Extended day = std::floor(v);
  Extended time = std::nearbyint((v - day) * kMSecsPerDay);
  // Rounding can reach a whole day: 0.9999999999 gives 86399999.99 ms, rounded to 86400000, so it
  // becomes day 1 at midnight.
  if (time >= kMSecsPerDay) {
    day += 1;
    time -= kMSecsPerDay;
  }
  // A day outside the 32-bit range raises an integer overflow.
  if (!(day >= INT32_MIN && day <= INT32_MAX)) platform::RaiseIntOverflow();
  PutStoredDateTime(r, static_cast<int32_t>(day), static_cast<int32_t>(time));
}

// The kinds numbered from vkShortInt to vkCardinal; the code here takes that span as the integer
// kinds.
bool IsIntegerKind(uint8_t k) { return k >= vkShortInt && k <= vkCardinal; }
bool IsFloatTarget(uint8_t k) { return (k >= vkSingle && k <= vkExtended) || k == vkCurrency; }

// ---- readers by source kind ---------------------------------------------

std::string_view ReadAnsi(const uint8_t* p, int32_t size) {
  // The view points into the source buffer; a size of 3 over "abc" with no terminator yields all 3
  // bytes.
  size_t limit = size >= 0 ? static_cast<size_t>(size) : SIZE_MAX;
  size_t n = 0;
  while (n < limit && p[n] != 0) ++n;
  return {reinterpret_cast<const char*>(p), n};
}

std::u16string ReadWide(const uint8_t* p, int32_t size) {
  // Copies unit by unit because the buffer may be unaligned; an odd size's last byte is ignored.
  size_t limit = size >= 0 ? static_cast<size_t>(size) / 2 : SIZE_MAX;
  std::u16string out;
  for (size_t i = 0; i < limit; ++i) {
    char16_t c = LoadUnaligned<char16_t>(p + 2 * i);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Text into every non-text kind. `literal_dates`: the strict date and time
// literals are tried before the locale parsers (ANSI text only);
// `int64_largeint`: LARGEINT reads a 64-bit integer (not from a MEMO).
void TextToKind(Result& r, std::string_view text, uint8_t target, bool literal_dates,
                bool int64_largeint) {
  if (IsIntegerKind(target)) {
    // Only with int64_largeint does LARGEINT get the 64-bit parser; otherwise it is parsed as the
    // smaller integer kinds are.
    if (target == vkLargeInt && int64_largeint) PutInteger(r, platform::StrToInt64(text), target);
    else PutInteger(r, platform::StrToInt(text), target);
    return;
  }
  platform::TDateTime dt = 0;
  switch (target) {
    case vkSingle:
    case vkFloat:
    case vkExtended:
      PutFloat(r, platform::StrToFloatDot(text), target);
      return;
    case vkDate:
      // A literal is tried as a date-time and then as a date; when literals are off or neither
      // parses, the locale parser decides.
      if (!(literal_dates && (ParseDateTimeLiteral(text, dt) || ParseDateLiteral(text, dt))))
        dt = platform::StrToDate(text);
      PutFixed(r, DateTimeToStoredDate(dt));
      return;
    case vkTime:
      if (!(literal_dates && ParseTimeLiteral(text, dt))) dt = platform::StrToTime(text);
      PutFixed(r, DateTimeToStoredTime(dt));
      return;
    case vkDateTime: {
      if (!(literal_dates && (ParseDateTimeLiteral(text, dt) || ParseDateLiteral(text, dt))))
        dt = platform::StrToDateTime(text);
      TStoredDateTime s = DateTimeToStoredDateTime(dt);
      PutStoredDateTime(r, s.Date, s.Time);
      return;
    }
    case vkLogical: {
      std::string upper = platform::AnsiUpperCase(text);
      // Only "1" and "TRUE" in any case are true; any other text, the empty one included, is false
      // without an error.
      PutLogical(r, upper == "1" || upper == "TRUE");
      return;
    }
    case vkCurrency:
      // The text is parsed as currency and kept as its double value.
      PutFixed(r, static_cast<double>(platform::StrToCurr(text).ToDouble()));
      return;
  }
}

void Convert(Result& r, const uint8_t* p, int32_t size, uint8_t source, uint8_t target) {
  switch (source) {
    case vkChar:
    case vkString: {
      std::string_view text = ReadAnsi(p, size);
      // CHAR and STRING sources get both the date literals and the 64-bit LARGEINT parser.
      if (IsStringKind(target) || target == vkBlob) PutText(r, text, target);
      else TextToKind(r, text, target, true, true);
      return;
    }
    case vkWideChar:
    case vkWideString:
    case vkWideMemo: {
      // A WIDEMEMO of known size is all of its characters; texts end at
      // their terminator.
      std::u16string text;
      // A sized WIDEMEMO keeps any zero characters inside it: 10 bytes always give 5 characters.
      if (source == vkWideMemo && size >= 0) {
        text.resize(static_cast<size_t>(size) / 2);
        if (!text.empty()) std::memcpy(text.data(), p, text.size() * 2);
      } else {
        text = ReadWide(p, size);
      }
      if (IsStringKind(target) || target == vkBlob) {
        PutWideText(r, text, target);
        return;
      }
      std::string narrow = platform::Utf16ToCp1250(text);
      // WIDEMEMO text gets neither literals nor the 64-bit parser; wide CHAR and STRING lose only
      // the literals, for the kinds IsDateTimeValueKind picks. The literal flag is read only for
      // DATE, TIME and date-time targets.
      if (source == vkWideMemo) TextToKind(r, narrow, target, false, false);
      else if (IsDateTimeValueKind(target)) TextToKind(r, narrow, target, false, true);
      else TextToKind(r, narrow, target, true, true);
      return;
    }
    case vkMemo: {
      // A sized MEMO is all its bytes, zeros included; an unsized one stops at its first zero
      // byte.
      std::string_view text = size >= 0 ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(size))
                                        : ReadAnsi(p, -1);
      if (IsStringKind(target) || target == vkBlob) PutText(r, text, target);
      else TextToKind(r, text, target, false, false);
      return;
    }
    default:
      break;
  }

  // Fixed-size sources.
  const int32_t base = GetBaseDataTypeSize(source, 0);
  // A known size below the kind's base size raises a range error, which ConvertValueData reports
  // as a failed cast.
  if (size >= 0 && size < base) platform::RaiseRangeError();
  // Same kind: a byte copy of the base size, with no narrowing check.
  if (source == target) {
    std::memcpy(r.Allocate(base), p, static_cast<size_t>(base));
    return;
  }
  switch (source) {
    case vkShortInt: case vkSmallInt: case vkInteger: case vkLargeInt:
    case vkByte: case vkWord: case vkCardinal: {
      int64_t v = 0;
      switch (source) {
        case vkShortInt: v = LoadUnaligned<int8_t>(p); break;
        case vkSmallInt: v = LoadUnaligned<int16_t>(p); break;
        case vkInteger: v = LoadUnaligned<int32_t>(p); break;
        case vkLargeInt: v = LoadUnaligned<int64_t>(p); break;
        case vkByte: v = LoadUnaligned<uint8_t>(p); break;
        case vkWord: v = LoadUnaligned<uint16_t>(p); break;
        case vkCardinal: v = LoadUnaligned<uint32_t>(p); break;
      }
      // To DATE and TIME the integer becomes the stored day or millisecond count itself, wrapped
      // to 32 bits; to a date-time it is that day at midnight.
      if (IsStringKind(target)) PutText(r, platform::IntToStr(v), target);
      else if (IsIntegerKind(target)) PutInteger(r, v, target);
      else if (IsFloatTarget(target)) PutFloat(r, static_cast<Extended>(v), target);
      else if (target == vkDate || target == vkTime) PutFixed(r, platform::WrapCast<int32_t>(v));
      else if (target == vkDateTime) PutStoredDateTime(r, platform::WrapCast<int32_t>(v), 0);
      else if (target == vkLogical) PutLogical(r, v != 0);
      return;
    }
    case vkSingle: case vkFloat: case vkExtended: {
      Extended v = source == vkSingle ? LoadUnaligned<float>(p)
                   : source == vkFloat ? LoadUnaligned<double>(p)
                                       : platform::LoadExtended(p);
      if (IsStringKind(target)) PutText(r, platform::FloatToStr(v), target);
      else if (IsIntegerKind(target)) PutInteger(r, platform::Trunc(v), target);
      else if (IsFloatTarget(target)) PutFloat(r, v, target);
      else if (target == vkDate) PutFixed(r, platform::CheckedCast<int32_t>(platform::Trunc(v)));
      else if (target == vkTime) PutFixed(r, platform::WrapCast<int32_t>(platform::Trunc(v) % kMSecsPerDay));
      else if (target == vkDateTime) PutNumberAsDateTime(r, v);
      else if (target == vkLogical) PutLogical(r, v != 0 && !std::isnan(v));
      return;
    }
    case vkDate: {
      int32_t d = LoadUnaligned<int32_t>(p);
      // NullDate becomes the empty text; to a date-time a date is its day at midnight, and to
      // logical only NullDate is false.
      if (IsStringKind(target)) PutText(r, d == NullDate ? "" : platform::DateToStr(StoredDateToDateTime(d)), target);
      else if (IsIntegerKind(target)) PutInteger(r, d, target);
      else if (IsFloatTarget(target)) PutFloat(r, d, target);
      else if (target == vkTime) PutFixed<int32_t>(r, 0);  // a date is at midnight
      else if (target == vkDateTime) PutStoredDateTime(r, d, 0);
      else if (target == vkLogical) PutLogical(r, d != NullDate);
      return;
    }
    case vkTime: {
      // To DATE a time gives NullDate and to a date-time NullDate with that time; to logical only
      // midnight, 0, is false.
      int32_t t = LoadUnaligned<int32_t>(p);
      // Midnight is a time like any other: "0:00:00", not the empty text
      // (which SQL reads as NULL).
      if (IsStringKind(target)) PutText(r, platform::TimeToStr(StoredTimeToDateTime(t)), target);
      else if (IsIntegerKind(target)) PutInteger(r, t, target);
      else if (IsFloatTarget(target)) PutFloat(r, t, target);
      else if (target == vkDate) PutFixed(r, NullDate);  // a time has no date
      else if (target == vkDateTime) PutStoredDateTime(r, NullDate, t);
      else if (target == vkLogical) PutLogical(r, t != 0);
      return;
    }
    case vkDateTime: {
      TStoredDateTime s = TStoredDateTime::DecodeFrom(p);
      // The time of day without the sign a stored time may carry. As a number, NullDate counts as
      // day 0 and the time as a fraction of a day: day 10 at 43200000 ms gives 10.5.
      const int32_t time = StoredTimeOfDay(s.Time);
      // Only NullDate at midnight is empty, which logical reads as false.
      bool empty = s.Date == NullDate && time == 0;
      // A date-time without a date (a TIME made a TIMESTAMP) shows the
      // platform's day 0, 1899.12.30, at midnight too: not the empty text,
      // which SQL reads as NULL.
      if (IsStringKind(target))
        PutText(r, platform::DateTimeToStr(StoredDateTimeToDateTime(s)), target);
      else if (IsIntegerKind(target)) PutInteger(r, s.Date, target);
      else if (IsFloatTarget(target))
        PutFloat(r, (s.Date == NullDate ? 0.0L : static_cast<Extended>(s.Date)) +
                        static_cast<Extended>(time % kMSecsPerDay) / kMSecsPerDay,
                 target);
      else if (target == vkDate) PutFixed(r, s.Date);
      else if (target == vkTime) PutFixed(r, time);
      else if (target == vkLogical) PutLogical(r, !empty);
      return;
    }
    case vkLogical: {
      bool b = LoadUnaligned<int16_t>(p) != 0;
      // Logical text is "True" or "False"; numbers get 1 or 0.
      if (IsStringKind(target)) PutText(r, b ? "True" : "False", target);
      else if (IsIntegerKind(target)) PutInteger(r, b ? 1 : 0, target);
      else if (IsFloatTarget(target)) PutFloat(r, b ? 1 : 0, target);
      return;
    }
    case vkCurrency: {
      double c = LoadUnaligned<double>(p);
      // CURRENCY's double goes to text through the platform Currency type; integers take its
      // truncated value.
      if (IsStringKind(target)) PutText(r, platform::CurrToStr(platform::Currency::FromDouble(c)), target);
      else if (IsIntegerKind(target)) PutInteger(r, platform::Trunc(c), target);
      else if (IsFloatTarget(target)) PutFloat(r, c, target);
      else if (target == vkLogical) PutLogical(r, c != 0);
      return;
    }
  }
}

// Names both kinds in the error's message.
[[noreturn]] void CannotCast(const TKSTError& error, uint8_t source, uint8_t target) {
  throw EKSTException(error, {ValueKindToName(source), ValueKindToName(target)});
}

}  // namespace

// The checks compare kind numbers, so they rely on the order of the kind numbering. Texts reach
// kinds up to vkBlob, and numbers and date kinds reach kinds up to vkDateTime; each also reaches
// logical and CURRENCY. MEMO, WIDEMEMO, BYTES and VARBYTES are never targets.
bool IsValueConvertible(uint8_t source, uint8_t target) {
  if (target == vkNone || target > kMaxValueKind || target == vkMemo || target == vkWideMemo ||
      target == vkBytes || target == vkVarBytes)
    return false;
  const bool common = target <= vkExtended || target == vkLogical;  // text, numbers, logical
  switch (source) {
    case vkChar: case vkWideChar: case vkString: case vkWideString:
    case vkMemo: case vkWideMemo:
      return target <= vkBlob || target == vkLogical || target == vkCurrency;
    case vkShortInt: case vkSmallInt: case vkInteger: case vkLargeInt: case vkByte:
    case vkWord: case vkCardinal: case vkSingle: case vkFloat: case vkExtended:
    case vkDate: case vkTime: case vkDateTime:
      return target <= vkDateTime || target == vkLogical || target == vkCurrency;
    case vkLogical:
      return common;
    case vkCurrency:
      return common || target == vkCurrency;
    default:
      return false;
  }
}

void* ConvertValueData(const void* source, int32_t source_size, uint8_t source_kind,
                       int32_t& result_size, uint8_t target_kind, TKSTNarrowing narrowing) {
  // A disallowed pair raises kErrCastNotConvertible before any memory is taken.
  if (!IsValueConvertible(source_kind, target_kind))
    CannotCast(kErrCastNotConvertible, source_kind, target_kind);
  Result r;
  r.narrowing = narrowing;
  try {
    // A null source raises here and so becomes the failed cast below.
    if (source == nullptr) platform::RaiseInvalidOp();
    Convert(r, static_cast<const uint8_t*>(source), source_size, source_kind, target_kind);
  } catch (const EKSTException& e) {
    // A number out of the target's range is named as such; every other
    // failure (the allocator's among them) is the failed cast.
    if (e.NativeErrorCode() == kErrValueOutOfRange.code) throw;
    CannotCast(kErrCastFailed, source_kind, target_kind);
  } catch (const platform::Exception&) {
    CannotCast(kErrCastFailed, source_kind, target_kind);
  } catch (const std::bad_alloc&) {
    CannotCast(kErrCastFailed, source_kind, target_kind);
  }
  // result_size is written only on success, so a caller that passes its source size in both places
  // keeps it when the conversion throws.
  result_size = r.size;
  // The caller takes ownership of the released block.
  return r.block.release();
}

// For callers that do not need the size; narrowing is ConvertValueData's default.
void* ConvertValueBuffer(const void* source, int32_t source_size, uint8_t source_kind,
                         uint8_t target_kind) {
  int32_t size = 0;
  return ConvertValueData(source, source_size, source_kind, size, target_kind);
}

}  // namespace kst
