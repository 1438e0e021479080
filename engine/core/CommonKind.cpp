/*
 * Decides which value kind two operands combine in. CommonValueKind looks the pair up in a fixed
 * 24 by 24 table, indexed by kind minus 1. In comparison mode it first applies a text-with-date
 * override. CommonFieldKind maps both field kinds to value kinds, asks CommonValueKind, and maps
 * the answer back, preferring an operand's own field kind. WideningValueKind does not use the
 * table: it compares bit widths for integer pairs and applies fixed rules for floating and
 * CURRENCY kinds.
 */
#include "engine/core/CommonKind.h"

#include <algorithm>

namespace kst {
namespace {

// Arithmetic mode; row = left kind, column = right kind, both 1-24; 0 = the
// kinds do not combine.
constexpr uint8_t kCommonKind[24][24] = {
    //1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16  17  18  19  20  21  22  23  24
    { 1,  2,  3,  4,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  0,  1,  2,  1,  1,  0,  0},  // 1
    { 2,  2,  2,  4,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  0,  2,  2,  2,  2,  0,  0},  // 2
    { 3,  2,  3,  4,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  0,  3,  4,  3,  3,  0,  0},  // 3
    { 4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  0,  4,  4,  4,  4,  0,  0},  // 4
    { 1,  2,  3,  4,  5,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  5, 22,  0,  0},  // 5
    { 1,  2,  3,  4,  6,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  6, 22,  0,  0},  // 6
    { 1,  2,  3,  4,  7,  7,  7,  8,  7,  7,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  7, 22,  0,  0},  // 7
    { 1,  2,  3,  4,  8,  8,  8,  8,  8,  8,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  8, 22,  0,  0},  // 8
    { 1,  2,  3,  4,  6,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  9, 22,  0,  0},  // 9
    { 1,  2,  3,  4,  7,  7,  7,  8, 10, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 10, 22,  0,  0},  // 10
    { 1,  2,  3,  4,  8,  8,  8,  8, 11, 11, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 11, 22,  0,  0},  // 11
    { 1,  2,  3,  4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17,  0,  0,  0, 12, 22,  0,  0},  // 12
    { 1,  2,  3,  4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17,  0,  0,  0, 13, 22,  0,  0},  // 13
    { 1,  2,  3,  4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17,  0,  0,  0, 14, 22,  0,  0},  // 14
    { 1,  2,  3,  4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17,  0,  0,  0,  0,  0,  0,  0},  // 15
    { 1,  2,  3,  4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17,  0,  0,  0,  0,  0,  0,  0},  // 16
    { 1,  2,  3,  4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,  0,  0,  0,  0,  0,  0,  0},  // 17
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},  // 18
    { 1,  2,  3,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  0,  0,  0,  0},  // 19
    { 2,  2,  4,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  0,  0,  0,  0},  // 20
    { 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,  0,  0,  0,  0,  0,  0, 21,  0,  0,  0},  // 21
    { 1,  2,  3,  4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14,  0,  0,  0,  0,  0,  0,  0, 22,  0,  0},  // 22
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},  // 23
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},  // 24
};

// Both tests assume the text kinds and the date kinds each form an unbroken range of kind numbers.
bool IsText(uint8_t k) { return k >= vkChar && k <= vkWideString; }
bool IsDate(uint8_t k) { return k >= vkDate && k <= vkDateTime; }

}  // namespace

ValueKind CommonValueKind(uint8_t left, uint8_t right, TKSTCombineMode mode) {
  // A kind outside 1 to kMaxValueKind would index outside the table, so it is rejected before any
  // lookup.
  if (left < 1 || left > kMaxValueKind || right < 1 || right > kMaxValueKind) return vkNone;
  // Only comparison mode overrides the table, and only for a text kind meeting a date kind. For
  // example, left 1 with right 15 answers 15 here, while the arithmetic table at row 1, column 15
  // answers 1.
  if (mode == TKSTCombineMode::Comparison) {
    // A text compared with a date is read as that date.
    if (IsText(left) && IsDate(right)) return static_cast<ValueKind>(right);
    if (IsDate(left) && IsText(right)) return static_cast<ValueKind>(left);
  }
  // The row is the left kind and the column the right kind, both moved to 0-based. Left 5 with
  // right 9 reads row 5, column 9, which is 6. A 0 entry is returned as kind 0.
  return static_cast<ValueKind>(kCommonKind[left - 1][right - 1]);
}

FieldKind CommonFieldKind(uint8_t left, uint8_t right, TKSTCombineMode mode) {
  const ValueKind l = FieldKindToValueKind(left);
  const ValueKind r = FieldKindToValueKind(right);
  const ValueKind k = CommonValueKind(l, r, mode);
  if (k == vkNone) return fkNone;
  // The left operand is tried first, so when both field kinds share the common value kind the left
  // one wins: AUTOINC with AUTOINCINTEGER gives AUTOINC, and the reverse gives AUTOINCINTEGER.
  if (l == k) return static_cast<FieldKind>(left);
  if (r == k) return static_cast<FieldKind>(right);
  // Neither operand has the common value kind, so the first table row carrying that value kind
  // supplies the field kind.
  return ValueKindToFieldKind(k);
}

ValueKind WideningValueKind(uint8_t left, uint8_t right) {
  if (!IsNumericValueKind(left) || !IsNumericValueKind(right)) return vkNone;
  // Equal kinds return at once, so SINGLE with SINGLE stays SINGLE instead of reaching the FLOAT
  // rule below.
  if (left == right) return static_cast<ValueKind>(left);
  const auto is_integer = [](uint8_t k) { return k >= vkShortInt && k <= vkCardinal; };
  if (is_integer(left) && is_integer(right)) {
    // Bits of a signed kind that holds the kind: an unsigned kind needs one
    // more for the sign.
    const auto bits = [](uint8_t k) {
      // Any integer kind not listed falls to the default and counts as CARDINAL's 33 bits.
      switch (k) {
        case vkShortInt: return 8;
        case vkSmallInt: return 16;
        case vkInteger: return 32;
        case vkLargeInt: return 64;
        case vkByte: return 9;
        case vkWord: return 17;
        default: return 33;  // CARDINAL
      }
    };
    // When both kinds are unsigned no sign bit is needed, so the higher of the two kind numbers is
    // returned.
    const bool both_unsigned = left >= vkByte && right >= vkByte;
    if (both_unsigned) return static_cast<ValueKind>(std::max(left, right));
    // Worked cases: SHORTINT (8) with BYTE (9) needs 9 bits and gives SMALLINT. SMALLINT (16) with
    // WORD (17) gives INTEGER. INTEGER (32) with CARDINAL (33) gives LARGEINT.
    const int need = std::max(bits(left), bits(right));
    return need <= 8 ? vkShortInt : need <= 16 ? vkSmallInt : need <= 32 ? vkInteger : vkLargeInt;
  }
  // By this point at least one side is a floating kind or CURRENCY, because integer pairs returned
  // above; EXTENDED beats every other kind.
  if (left == vkExtended || right == vkExtended) return vkExtended;
  const bool currency_with_integer =
      (left == vkCurrency && is_integer(right)) || (right == vkCurrency && is_integer(left));
  // CURRENCY survives only against an integer. CURRENCY with a floating kind, and two different
  // floating kinds, both widen to FLOAT.
  return currency_with_integer ? vkCurrency : vkFloat;
}

}  // namespace kst
