/*
 * Orders two non-null value buffers. Two ANSI texts of one kind go straight to the locale
 * collation, and two other values of one kind are checked for length and compared by kind. Values
 * of different kinds, and MEMO and WIDEMEMO, are first converted to their common kind, in blocks
 * freed when the compare ends. A collation answer other than less, equal or greater raises the
 * wide or ANSI compare error, and CompareValueDataOrder folds CompareValueData's six answers into
 * -1, 0 and +1.
 */
#include "engine/core/ValueCompare.h"

#include <cstring>
#include <string_view>

#include "engine/core/CommonKind.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/ValueConvert.h"
#include "engine/core/WideText.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

using platform::LoadUnaligned;

template <class T>
CompareResult Order(T a, T b) {
  if (a < b) return crLess;
  if (a > b) return crGreater;
  return crEqual;  // equal, or unordered (NaN)
}

// A known size bounds the scan: 5 bytes "ab\0xy" give 2, and 5 bytes with no zero give 5; a size
// of -1 needs a terminator.
size_t AnsiLength(const uint8_t* p, int32_t size) {
  if (size < 0) return std::strlen(reinterpret_cast<const char*>(p));
  const void* zero = std::memchr(p, 0, static_cast<size_t>(size));
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : static_cast<size_t>(size);
}

size_t WideLength(const uint8_t* p, int32_t size) {
  // Counts 16-bit units read unaligned; an odd size's last byte is ignored, so 7 bytes allow at
  // most 3 characters.
  size_t limit = size >= 0 ? static_cast<size_t>(size) / 2 : SIZE_MAX;
  size_t n = 0;
  while (n < limit && LoadUnaligned<char16_t>(p + 2 * n) != 0) ++n;
  return n;
}

// Declared ahead so that CollationResult ends in a call known never to return.
[[noreturn]] void CollationFailed(int answer, bool wide);

inline CompareResult CollationResult(int answer, bool wide) {
  if (answer == platform::kCompareLess) return crLess;
  if (answer == platform::kCompareEqual) return crEqual;
  if (answer == platform::kCompareGreater) return crGreater;
  CollationFailed(answer, wide);
}

// ANSI texts (and BYTES, compared as such) by the locale collation, over at
// most `partial` characters of each side.
inline CompareResult CompareAnsi(const uint8_t* l, const uint8_t* r, bool ci, int32_t partial,
                                 int32_t lsize, int32_t rsize) {
  size_t ln = AnsiLength(l, lsize), rn = AnsiLength(r, rsize);
  if (partial >= 0) {
    // A partial length cuts both sides: with partial 3, "abcd" and "abcx" compare equal.
    ln = std::min(ln, static_cast<size_t>(partial));
    rn = std::min(rn, static_cast<size_t>(partial));
  }
  const uint32_t flags = platform::kSortStringSort | (ci ? platform::kNormIgnoreCase : 0);
  return CollationResult(platform::CompareStringA(flags, {reinterpret_cast<const char*>(l), ln},
                                                  {reinterpret_cast<const char*>(r), rn}),
                         false);
}

void CollationFailed(int answer, bool wide) {
  if (wide)
    throw EKSTException(kErrCompareWideFailed);
  value_compare_detail::RaiseAnsiCollationFailed(answer);
}

CompareResult CompareSameKind(const uint8_t* l, const uint8_t* r, uint8_t kind, bool ci,
                              int32_t partial, int32_t lsize, int32_t rsize) {
  const uint32_t flags = platform::kSortStringSort | (ci ? platform::kNormIgnoreCase : 0);
  switch (kind) {
    // BYTES share the ANSI path, so they stop at their first zero byte and collate as text.
    case vkChar: case vkString: case vkBytes:
      return CompareAnsi(l, r, ci, partial, lsize, rsize);
    case vkWideChar: case vkWideString: {
      size_t ln = WideLength(l, lsize), rn = WideLength(r, rsize);
      if (partial >= 0) {
        ln = std::min(ln, static_cast<size_t>(partial));
        rn = std::min(rn, static_cast<size_t>(partial));
      }
      // The buffers may be unaligned: copy them into aligned text.
      std::u16string a(ln, u'\0'), b(rn, u'\0');
      if (ln) std::memcpy(a.data(), l, ln * 2);
      if (rn) std::memcpy(b.data(), r, rn * 2);
      return CollationResult(CompareStringWProc(flags, a, b), true);
    }
    case vkShortInt: case vkSmallInt: case vkInteger: case vkDate: case vkTime: case vkLargeInt:
    case vkByte: case vkWord: case vkCardinal: case vkSingle: case vkFloat: case vkCurrency: {
      CompareResult c = crEqual;
      // With sizes of -1 CompareFixedSameKind accepts every kind listed in this case, so c is
      // always set.
      CompareFixedSameKind(l, -1, r, -1, kind, c);  // the sizes were checked by the caller
      return c;
    }
    // EXTENDED is loaded through the platform's extended layout before ordering.
    case vkExtended: return Order(platform::LoadExtended(l), platform::LoadExtended(r));
    case vkDateTime: {
      // Date first; the time of day only breaks a tie.
      TStoredDateTime a = TStoredDateTime::DecodeFrom(l), b = TStoredDateTime::DecodeFrom(r);
      CompareResult c = Order(a.Date, b.Date);
      // By time of day: a time held with its platform value's sign before
      // 1899-12-30 is the same time held without it.
      return c != crEqual ? c : Order(StoredTimeOfDay(a.Time), StoredTimeOfDay(b.Time));
    }
    case vkLogical: {
      // Any nonzero 16-bit value is true, so 1 and -1 are equal and false orders before true.
      bool a = LoadUnaligned<int16_t>(l) != 0, b = LoadUnaligned<int16_t>(r) != 0;
      return Order(a, b);
    }
  }
  // A kind no case names, including one outside 1..kMaxValueKind, ends here.
  throw EKSTException(kErrCompareUnknownDataType, {ValueKindToName(kind)});
}

// Fixed kinds must hold their whole layout when the size is known.
bool FitsLayout(uint8_t kind, int32_t size) {
  // Unknown sizes, texts, BYTES, BLOB kinds, VARBYTES and kinds outside 1..kMaxValueKind pass;
  // only a fixed kind with a known size is held to its base size.
  if (size < 0 || IsStringKind(kind) || kind == vkBytes || kind < 1 || kind > kMaxValueKind ||
      IsBlobValueKind(kind) || kind == vkVarBytes)
    return true;
  return size >= GetBaseDataTypeSize(kind, 0);
}

// Everything but two ANSI texts of one kind. Kept out of the common path:
// its conversion blocks need a frame the text compare should not pay for.
[[gnu::noinline]] CompareResult CompareOtherKinds(const uint8_t* l, const uint8_t* r, uint8_t left_kind,
                                                  bool case_insensitive, int32_t partial_length,
                                                  uint8_t right_kind, int32_t left_size, int32_t right_size) {
  uint8_t kind = left_kind;
  // MEMO and WIDEMEMO never take this branch, even against themselves: they go through conversion
  // to their common kind.
  if (left_kind == right_kind && left_kind != vkMemo && left_kind != vkWideMemo) {
    if (!l || !r) throw EKSTException(kErrCompareValueIsNull);
    if (!FitsLayout(kind, left_size) || !FitsLayout(kind, right_size))
      throw EKSTException(kErrCompareValueTooShort, {ValueKindToName(kind)});
    return CompareSameKind(l, r, kind, case_insensitive, partial_length, left_size, right_size);
  }
  // From here the two kinds differ or are MEMO kinds; vkNone means no comparison between them is
  // defined.
  kind = CommonValueKind(left_kind, right_kind, TKSTCombineMode::Comparison);
  if (kind == vkNone)
    throw EKSTException(kErrCompareIncompatible,
                        {ValueKindToName(left_kind), ValueKindToName(right_kind)});
  KSTBlock left_temp, right_temp;  // conversions, freed on every exit
  // left_size is both the source size and the result size, so after a conversion it holds the
  // converted buffer's size, which FitsLayout and CompareSameKind then use; a null side is not
  // converted.
  if (left_kind != kind && l) {
    left_temp.ref() = ConvertValueData(l, left_size, left_kind, left_size, kind);
    l = left_temp.data();
  }
  if (right_kind != kind && r) {
    right_temp.ref() = ConvertValueData(r, right_size, right_kind, right_size, kind);
    r = right_temp.data();
  }
  // A null side, converted or not, is refused only here, after the other side's conversion.
  if (!l || !r) throw EKSTException(kErrCompareValueIsNull);
  if (!FitsLayout(kind, left_size) || !FitsLayout(kind, right_size))
    throw EKSTException(kErrCompareValueTooShort, {ValueKindToName(kind)});
  return CompareSameKind(l, r, kind, case_insensitive, partial_length, left_size, right_size);
}

}  // namespace

namespace value_compare_detail {

// From CompareValueData this is reached for two ANSI texts of one kind only when a size is given
// or a pointer is null, so the text case below is the sized one.
CompareResult CompareNonNull(const void* left, const void* right, uint8_t left_kind, bool case_insensitive,
                             int32_t partial_length, uint8_t right_kind, int32_t left_size, int32_t right_size) {
  const uint8_t* l = static_cast<const uint8_t*>(left);
  const uint8_t* r = static_cast<const uint8_t*>(right);
  // Two ANSI texts of one kind with sizes given.
  if (left_kind == right_kind && (left_kind == vkString || left_kind == vkChar) && l && r)
    return CompareAnsi(l, r, case_insensitive, partial_length, left_size, right_size);
  return CompareOtherKinds(l, r, left_kind, case_insensitive, partial_length, right_kind, left_size, right_size);
}

void RaiseAnsiCollationFailed(int answer) { throw EKSTException(kErrCompareAnsiFailed, {answer}); }

}  // namespace value_compare_detail

// Trace: left NULL and right 7 give crLeftNull and so -1; left 7 and right NULL give crRightNull
// and so +1.
int CompareValueDataOrder(const void* left, const void* right, uint8_t left_kind, uint32_t locale,
                          bool case_insensitive, int32_t partial_length, bool right_is_null,
                          bool left_is_null, uint8_t right_kind, int32_t left_size,
                          int32_t right_size) {
  switch (CompareValueData(left, right, left_kind, locale, case_insensitive, partial_length,
                           right_is_null, left_is_null, right_kind, left_size, right_size)) {
    case crLess:
    case crLeftNull: return -1;
    case crGreater:
    case crRightNull: return 1;
    default: return 0;
  }
}

}  // namespace kst
