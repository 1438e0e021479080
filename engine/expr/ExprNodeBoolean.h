// `TKSTExprNodeBoolean`: NOT, AND, OR with three-valued logic, and the
// predicates IN, NOT IN, EXISTS, BETWEEN, NOT BETWEEN, LIKE, NOT LIKE,
// IS NULL and IS NOT NULL.
//
// AND takes any number of operands, evaluates them in order and stops at
// the first false (false beats an earlier null); OR stops at the first true.
// IS [NOT] NULL is never null. IN lists and BETWEEN compare texts without
// case whatever the node's flag says; a null list item never equals the
// tested value.
#pragma once

#include <string>

#include "engine/core/LikeMatch.h"
#include "engine/expr/ExprNode.h"

namespace kst {

class TKSTExprNodeField;

class TKSTExprNodeBoolean : public TKSTExprNode {
 public:
  TKSTExprNodeBoolean(uint8_t op, bool case_insensitive);

  TKSTVariant& GetValue() override;

  // IS NULL and IS NOT NULL as index conditions (IndexConditions.cpp).
  bool CanUseIndex(int32_t column_position, uint8_t previous_search_operator, TKSTSessionID session,
                   const TKSTIndexDef& index) override;
  void CreateSearchCondition(TKSTScanSearchConditionArray& conditions, const TKSTIndexDef& index,
                             TKSTExpression* source) override;
  void AddToSearchCondition(TKSTScanSearchCondition& condition, const TKSTIndexDef& index,
                            TKSTExpression* source) override;
  // The key field an IS [NOT] NULL tests (under UPPER/LOWER too); nullptr
  // for any other node.
  TKSTExprNodeField* NullTestKey();

  TKSTVariant WorkValue{vkLogical};
  std::string Escape;  // LIKE ... ESCAPE text; empty: none

 private:
  // Sets the result; `null` leaves it a null boolean.
  TKSTVariant& Answer(bool value, bool null = false);
  TKSTVariant& EvaluateIn();
  TKSTVariant& EvaluateBetween();
  TKSTVariant& EvaluateLike();
  TKSTVariant& EvaluateExists();

  // BETWEEN's copies of the tested value and the low bound, kept from row
  // to row so that their buffers are reused.
  TKSTVariant between_value_;
  TKSTVariant between_low_;
  // LIKE's copy of the tested value, the texts it matches (kept for their
  // capacity) and its matcher, which compiles a pattern once for all rows.
  TKSTVariant like_value_;
  std::string like_text_;
  std::string like_pattern_;
  std::u16string like_wide_text_;
  std::u16string like_wide_pattern_;
  TKSTLikeMatcher like_;
};

}  // namespace kst
