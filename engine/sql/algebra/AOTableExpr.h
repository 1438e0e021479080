// `TKSTAOTableExpr`: the expression layer. Its rows are its child's rows;
// its select list adds the columns that compute expressions, and it copies
// the result into a table of its own (where a table's rows must be copied,
// for instance under ORDER BY that no index of the table serves).
#pragma once

#include "engine/sql/algebra/AO.h"

namespace kst {

class TKSTAOTableExpr : public TKSTAO {
 public:
  explicit TKSTAOTableExpr(std::unique_ptr<TKSTAO> child);

  void Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) override;
  void SetTop(int64_t first_row, int64_t row_count) override;

 protected:
  void InternalFirst() override { LeftChild->First(); }
  void InternalNext() override { LeftChild->Next(); }
  bool InternalEof() override { return LeftChild->Eof(); }
  int64_t InternalRecordCount() override { return LeftChild->RecordCount(); }
};

}  // namespace kst
