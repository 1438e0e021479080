// `TKSTAODerivedTable`: a derived table, FROM ( query ) alias, as the query
// around it sees it. Its rows are the inner query's rows, and its columns
// are the ones the inner query shows, named as it shows them.
//
// A name over a derived table means the column it shows under that name:
// the inner query's inputs, and whatever their columns are called there,
// are out of reach (FindFields looks at no child). A qualified name must
// carry the derived table's alias.
//
// A condition placed over it (WHERE or ON of the query around it) filters
// the rows it shows. It goes further down only where it then means the
// same rows: every column it reads passes unchanged through expression
// layers and inner joins to one table (or to one outer join, or to a
// derived table nested below), without crossing a set operation, TOP,
// DISTINCT, grouping or a computed column. It is then rewritten to the
// names of that place and handed on there; anything else stays here and
// is tested while the rows are copied.
#pragma once

#include "engine/sql/algebra/AOTableExpr.h"

namespace kst {

class TKSTAODerivedTable : public TKSTAOTableExpr {
 public:
  TKSTAODerivedTable(std::unique_ptr<TKSTAO> query_root, std::string alias);

  int32_t FindFields(std::string_view field_name, std::string_view table_name, const TKSTFindFieldsFlags& flags,
                     std::vector<int32_t>& found) override;
  void AddCondition(TKSTExpression* condition) override;
  bool StopsPushDown() override { return true; }
  // A column's name is the name shown, not that of a field below.
  std::string GetSourceFieldName(int32_t column, bool stop_at_own_table) override;

 private:
  // Hands `conjunct` (resolved here) on below when it means the same rows
  // there; false leaves it as it was.
  bool PushBelow(TKSTExprNodePtr& conjunct, const TKSTExpression& from);
};

}  // namespace kst
