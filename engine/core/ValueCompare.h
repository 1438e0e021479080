// How two values are ordered.
//
// CompareValueData compares two raw value buffers (layouts of DataTypes.h)
// with the engine's null rules and answers a `CompareResult`:
//   0 equal, 1 left less, 2 left greater,
//   3 only the left is null, 4 only the right is null, 5 both null.
// Values of different kinds (and MEMO values, which carry no terminator) are
// first converted to CommonValueKind(left, right, comparison mode); a text
// compared with a date kind is thus parsed as a date. Texts compare by the
// platform's locale collation (string sort, optionally ignoring case), over
// at most `partial_length` characters of each side when it is not -1;
// BYTES compare as ANSI text. Floating values that are unordered (a NaN)
// compare equal.
//
// CompareValueDataOrder folds the result for sorting and index keys: -1, 0
// or +1, a null sorting before every value and two nulls equal.
//
// The sizes are the byte counts of the buffers, -1 when not known; a MEMO or
// WIDEMEMO without a size is read to its first zero byte or character, and
// no text is read beyond a given size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/DataTypes.h"
#include "platform/rtl/Collation.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

enum CompareResult : uint8_t {
  crEqual = 0,
  crLess = 1,
  crGreater = 2,
  crLeftNull = 3,
  crRightNull = 4,
  crBothNull = 5,
};

namespace detail {
template <class T>
inline bool OrderAt(const void* l, int32_t lsize, const void* r, int32_t rsize, CompareResult& out) {
  constexpr auto n = static_cast<int32_t>(sizeof(T));
  if ((lsize >= 0 && lsize < n) || (rsize >= 0 && rsize < n)) return false;
  const T a = platform::LoadUnaligned<T>(l), b = platform::LoadUnaligned<T>(r);
  out = a < b ? crLess : a > b ? crGreater : crEqual;  // equal, or unordered (NaN)
  return true;
}
}  // namespace detail

// The order of two non-null values of one fixed-size numeric kind (integer,
// floating, DATE, TIME and CURRENCY kinds). False, leaving `out` alone, for
// any other kind or a buffer shorter than the kind (a size of -1 is taken as
// long enough). Comparisons of record fields and constants take this path
// first, as it needs no conversion.
inline bool CompareFixedSameKind(const void* l, int32_t lsize, const void* r, int32_t rsize, uint8_t kind,
                                 CompareResult& out) {
  switch (kind) {
    case vkShortInt: return detail::OrderAt<int8_t>(l, lsize, r, rsize, out);
    case vkSmallInt: return detail::OrderAt<int16_t>(l, lsize, r, rsize, out);
    case vkInteger:
    case vkDate:
    case vkTime: return detail::OrderAt<int32_t>(l, lsize, r, rsize, out);
    case vkLargeInt: return detail::OrderAt<int64_t>(l, lsize, r, rsize, out);
    case vkByte: return detail::OrderAt<uint8_t>(l, lsize, r, rsize, out);
    case vkWord: return detail::OrderAt<uint16_t>(l, lsize, r, rsize, out);
    case vkCardinal: return detail::OrderAt<uint32_t>(l, lsize, r, rsize, out);
    case vkSingle: return detail::OrderAt<float>(l, lsize, r, rsize, out);
    case vkFloat:
    case vkCurrency: return detail::OrderAt<double>(l, lsize, r, rsize, out);
    default: return false;
  }
}

namespace value_compare_detail {
// CompareValueData after its null tests and its inline text path.
CompareResult CompareNonNull(const void* left, const void* right, uint8_t left_kind, bool case_insensitive,
                             int32_t partial_length, uint8_t right_kind, int32_t left_size, int32_t right_size);
// The ANSI collation answered something other than less, equal or greater.
[[noreturn]] void RaiseAnsiCollationFailed(int answer);
}  // namespace value_compare_detail

inline CompareResult CompareValueData(const void* left, const void* right, uint8_t left_kind,
                                      uint32_t /*locale*/, bool case_insensitive, int32_t partial_length,
                                      bool right_is_null, bool left_is_null, uint8_t right_kind,
                                      int32_t left_size = -1, int32_t right_size = -1) {
  if (left_is_null) return right_is_null ? crBothNull : crLeftNull;
  if (right_is_null) return crRightNull;
  // The index and sort path, inline so that a key compare makes one call,
  // into the collation: two zero-terminated ANSI texts of one kind.
  if (left_kind == right_kind && (left_kind == vkString || left_kind == vkChar) && left != nullptr &&
      right != nullptr && left_size < 0 && right_size < 0) {
    const char* l = static_cast<const char*>(left);
    const char* r = static_cast<const char*>(right);
    size_t ln = std::strlen(l), rn = std::strlen(r);
    if (partial_length >= 0) {
      ln = std::min(ln, static_cast<size_t>(partial_length));
      rn = std::min(rn, static_cast<size_t>(partial_length));
    }
    const int answer = platform::CompareStringA(
        platform::kSortStringSort | (case_insensitive ? platform::kNormIgnoreCase : 0), {l, ln}, {r, rn});
    if (answer == platform::kCompareLess) return crLess;
    if (answer == platform::kCompareEqual) return crEqual;
    if (answer == platform::kCompareGreater) return crGreater;
    value_compare_detail::RaiseAnsiCollationFailed(answer);
  }
  return value_compare_detail::CompareNonNull(left, right, left_kind, case_insensitive, partial_length,
                                              right_kind, left_size, right_size);
}

int CompareValueDataOrder(const void* left, const void* right, uint8_t left_kind,
                          uint32_t locale, bool case_insensitive, int32_t partial_length,
                          bool right_is_null, bool left_is_null, uint8_t right_kind,
                          int32_t left_size = -1, int32_t right_size = -1);

// The locale id every engine caller passes (the collation itself is the
// process's fixed setting, see platform/rtl/Collation.h).
constexpr uint32_t kUserDefaultLocale = 0x0400;

}  // namespace kst
