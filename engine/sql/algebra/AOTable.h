// `TKSTAOTable`: the leaf of a query tree, one opened table. Its columns are
// the table's fields (hidden until a reference uses them), its rows the
// table's records under the conditions pushed down to it, which the table
// evaluates as its scan condition. It never fills a result table of its
// own: navigation acts on the table itself.
#pragma once

#include "engine/sql/algebra/AO.h"

namespace kst {

class TKSTAOTable : public TKSTAO {
 public:
  // Takes the table over and opens it (10303 with the reason when it
  // cannot).
  TKSTAOTable(std::string table_name, std::string alias, std::unique_ptr<TKSTOperatorTable> table);

  void Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) override;
  void SetSelectList(TKSTSelectList& items, int32_t high_index, bool make_distinct) override;
  // Moves the ORDER BY lists to `order` when no selected or existing index
  // serves them (the layer above orders its copy instead); false when the
  // table keeps them.
  bool HandOverOrder(TKSTOperatorOrder& order);
};

}  // namespace kst
