/*
 * The constructors, destructor and moves are defined here, where TKSTExpression is complete. The
 * unique_ptr member needs that complete type to destroy or move-assign its expression.
 */
#include "engine/expr/SelectListItem.h"

#include "engine/expr/Expression.h"

namespace kst {

TKSTSelectListItem::TKSTSelectListItem() = default;

TKSTSelectListItem::TKSTSelectListItem(std::string qualifier, std::string field_name, bool is_expression,
                                       std::string alias)
    : Qualifier(std::move(qualifier)),
      FieldName(std::move(field_name)),
      IsExpression(is_expression),
      Alias(std::move(alias)) {}

TKSTSelectListItem::~TKSTSelectListItem() = default;
TKSTSelectListItem::TKSTSelectListItem(TKSTSelectListItem&&) noexcept = default;
TKSTSelectListItem& TKSTSelectListItem::operator=(TKSTSelectListItem&&) noexcept = default;

TKSTSelectListItem TKSTSelectListItem::CopyNames() const {
  // The four names come through the constructor, and the flags are set after it. Expression stays
  // null.
  TKSTSelectListItem copy(Qualifier, FieldName, IsExpression, Alias);
  copy.Star = Star;
  copy.DuplicateName = DuplicateName;
  copy.ReadsEnclosingQuery = ReadsEnclosingQuery;
  return copy;
}

}  // namespace kst
