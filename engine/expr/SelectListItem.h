// `TKSTSelectListItem`: one entry of a SELECT's column list as the parser
// reads it, before any operator exists, and one column reference of a field
// list (GROUP BY, USING, join keys): the qualifier and field name of a plain
// column, the star of "*" or "t.*", or an expression with the alias it is
// shown under. Alias resolution of expressions reads these.
//
// An expression item owns its expression until an operator takes it over
// (move it out of `Expression`); a plain item holds none. Items move but do
// not copy, so an expression never has two owners; `CopyNames` gives an
// expression-free copy for lists that only name columns (`TKSTFields`).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kst {

class TKSTExpression;

struct TKSTSelectListItem {
  TKSTSelectListItem();
  TKSTSelectListItem(std::string qualifier, std::string field_name, bool is_expression = false,
                     std::string alias = {});
  ~TKSTSelectListItem();
  TKSTSelectListItem(TKSTSelectListItem&&) noexcept;
  TKSTSelectListItem& operator=(TKSTSelectListItem&&) noexcept;
  TKSTSelectListItem(const TKSTSelectListItem&) = delete;
  TKSTSelectListItem& operator=(const TKSTSelectListItem&) = delete;

  // Every field but the expression.
  TKSTSelectListItem CopyNames() const;

  std::string Qualifier;     // table name or alias as written; may be empty
  std::string FieldName;     // the column name ("" for an expression, "*" for a star)
  bool IsExpression = false;
  std::string Alias;         // AS name; may be empty
  bool Star = false;         // "*" or "qualifier.*"
  // The item repeats an earlier plain column of its list and is therefore
  // kept as an expression under an alias of its own ("name_1", ...).
  bool DuplicateName = false;
  // The item names a column of a query around its block (a subquery's
  // select list reading the enclosing row): planning computes it.
  bool ReadsEnclosingQuery = false;
  std::unique_ptr<TKSTExpression> Expression;  // expression items only
};

using TKSTSelectList = std::vector<TKSTSelectListItem>;
// A list of column references (GROUP BY, USING and NATURAL pairs,
// CORRESPONDING BY, join keys); its items hold no expressions.
using TKSTFields = TKSTSelectList;

}  // namespace kst
