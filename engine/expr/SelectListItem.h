// `TKSTSelectListItem`: one entry of a SELECT's column list as the parser
// reads it, before any operator exists: the qualifier and field name of a
// plain column, or the flag that the entry is an expression, and the alias
// it is shown under. Alias resolution of expressions reads these.
#pragma once

#include <string>
#include <vector>

namespace kst {

struct TKSTSelectListItem {
  std::string Qualifier;     // table name or alias as written; may be empty
  std::string FieldName;     // the column name ("" for an expression)
  bool IsExpression = false;
  std::string Alias;         // AS name; may be empty
};

using TKSTSelectList = std::vector<TKSTSelectListItem>;

}  // namespace kst
