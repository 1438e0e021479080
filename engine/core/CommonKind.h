// Which value kind an operation on two kinds works in.
//
// CommonValueKind answers the kind that both operands are converted to before
// they are added, compared or combined into an expression's result; 0 when
// the kinds do not combine. The answer comes from one 24 x 24 table (left
// kind by right kind, see CommonKind.cpp). The two modes differ only where a
// text kind (1-4) meets a date kind (15-17): arithmetic makes the date text,
// comparison parses the text as the date kind, in either order.
//
// The table is deliberately not symmetric in three places, and callers rely on
// it: SHORTINT/SMALLINT with WORD gives WORD but WORD with them INTEGER;
// SHORTINT/SMALLINT with CARDINAL gives CARDINAL, the reverse LARGEINT; a
// floating kind with CURRENCY gives CURRENCY, the reverse the floating kind.
// BLOB, BYTES and VARBYTES combine with nothing, not even themselves; MEMO and
// WIDEMEMO only with text.
#pragma once

#include <cstdint>

#include "engine/core/DataTypes.h"

namespace kst {

enum class TKSTCombineMode : uint8_t { Arithmetic, Comparison };

ValueKind CommonValueKind(uint8_t left, uint8_t right, TKSTCombineMode mode);
inline ValueKind CommonValueKind(uint8_t left, uint8_t right, bool comparison_mode) {
  return CommonValueKind(left, right,
                         comparison_mode ? TKSTCombineMode::Comparison : TKSTCombineMode::Arithmetic);
}

// The declared result kind of an expression over two columns: the left field
// kind when its value kind is the common one, else the right one when its
// value kind is, else the first field kind of the common value kind. So an
// AUTOINC combined with an INTEGER stays AUTOINC, and a TIMESTAMP keeps its name.
FieldKind CommonFieldKind(uint8_t left, uint8_t right, TKSTCombineMode mode);

// A numeric value kind that holds every value of both numeric kinds, where
// CommonValueKind only says what an operation works in (SMALLINT with WORD
// works in WORD, which has no negative numbers): integers of both in the
// narrowest integer kind that holds both ranges, an integer and a floating
// kind or two floating kinds in FLOAT (EXTENDED when either is), an integer
// and CURRENCY in CURRENCY. vkNone when either kind is not numeric.
ValueKind WideningValueKind(uint8_t left, uint8_t right);

}  // namespace kst
