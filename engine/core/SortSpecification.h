// `TKSTSortSpecification`: one ORDER BY item of a SELECT, as the SQL layer
// passes it on: the column's table and field name and its direction.
#pragma once

#include <string>

namespace kst {

struct TKSTSortSpecification {
  std::string TableName;
  std::string FieldName;
  bool Descending = false;
};

}  // namespace kst
