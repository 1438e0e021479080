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

#include <cstdint>

#include "engine/core/DataTypes.h"

namespace kst {

enum CompareResult : uint8_t {
  crEqual = 0,
  crLess = 1,
  crGreater = 2,
  crLeftNull = 3,
  crRightNull = 4,
  crBothNull = 5,
};

CompareResult CompareValueData(const void* left, const void* right, uint8_t left_kind,
                               uint32_t locale, bool case_insensitive, int32_t partial_length,
                               bool right_is_null, bool left_is_null, uint8_t right_kind,
                               int32_t left_size = -1, int32_t right_size = -1);

int CompareValueDataOrder(const void* left, const void* right, uint8_t left_kind,
                          uint32_t locale, bool case_insensitive, int32_t partial_length,
                          bool right_is_null, bool left_is_null, uint8_t right_kind,
                          int32_t left_size = -1, int32_t right_size = -1);

// The locale id every engine caller passes (the collation itself is the
// process's fixed setting, see platform/rtl/Collation.h).
constexpr uint32_t kUserDefaultLocale = 0x0400;

}  // namespace kst
