// `TKSTAOSQLTopRowCount`: TOP. It holds the row limit and the first row,
// passes them to its child, and copies the child's rows under the limit.
//
// Over a table ordered by fields that no index serves, TOP does not have the
// whole table ordered for the few rows it keeps: it takes the order over and
// picks its rows in one pass over the table (the table's first rows in that
// order, equal keys as an index would deliver them), then reads just those.
#pragma once

#include <string>
#include <vector>

#include "engine/sql/algebra/AO.h"

namespace kst {

class TKSTAOSQLTopRowCount : public TKSTAO {
 public:
  explicit TKSTAOSQLTopRowCount(std::unique_ptr<TKSTAO> child);

  void Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) override;
  void SetTop(int64_t first_row, int64_t row_count) override;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;

 private:
  // Goes to the picked row `picked_at_` of the child's table.
  void GoToPicked();

  TKSTOperatorOrder picked_order_;   // the child's order, taken over; empty: read the child as it is
  bool picking_ = false;             // rows come from `picked_`
  std::vector<std::string> picked_;  // bookmarks of the child's table, in order
  size_t picked_at_ = 0;
};

}  // namespace kst
