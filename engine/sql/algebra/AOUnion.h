// `TKSTAOUnion`: UNION, INTERSECT and EXCEPT of two executed inputs, with or
// without ALL, pairing columns by position, by name (CORRESPONDING) or by a
// list (CORRESPONDING BY).
//
// Results as SQL gives them: UNION ALL every row of both inputs; INTERSECT
// ALL min(m, n) copies of a row held m times on the left and n times on the
// right; EXCEPT ALL max(m - n, 0) copies; the forms without ALL each
// distinct row once. INTERSECT and EXCEPT merge both inputs in pair order.
//
// A column takes Left's type. Where Right holds a number that type cannot
// hold (a negative number under an unsigned kind, one beyond a narrow
// integer kind, a fraction under an integer kind), a UNION's column takes a
// numeric kind that holds both inputs' numbers instead (WideningValueKind),
// so that no number is stored as another one.
#pragma once

#include "engine/sql/algebra/AO.h"

namespace kst {

enum TKSTSetKind : uint8_t { skUnion = 0, skIntersect = 1, skExcept = 2 };

class TKSTAOUnion : public TKSTAO {
 public:
  // Executes both inputs and pairs their result fields (10337 for an empty
  // BY list, 10339 when no pair remains; 10336 for an unknown kind; 30857
  // for a BLOB, bytes or GUID pair of any form but UNION ALL).
  TKSTAOUnion(std::unique_ptr<TKSTAO> left, std::unique_ptr<TKSTAO> right, uint8_t set_kind,
              TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor, bool corresponding, bool distinct,
              const TKSTFields* corresponding_fields);

  uint8_t SetKind;
  bool DistinctRows;  // ALL was not written
  std::vector<int32_t> LeftColumns;
  std::vector<int32_t> RightColumns;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return EofFlag; }

 private:
  enum Pending : uint8_t { kNone, kAdvanceLeft, kAdvanceBoth };
  // Folded comparison of the current rows over the pairs: -1, 0, 1.
  int CompareRows();
  void TakeFrom(bool left);
  void Step();

  bool EofFlag = false;
  bool FromLeft = true;
  Pending pending_ = kNone;
  TKSTVariant left_value_;
  TKSTVariant right_value_;
};

}  // namespace kst
