#include "engine/sql/algebra/AOSQLTopRowCount.h"

#include "engine/sql/algebra/AOTable.h"

namespace kst {

TKSTAOSQLTopRowCount::TKSTAOSQLTopRowCount(std::unique_ptr<TKSTAO> child)
    : TKSTAO(std::move(child), nullptr, "", "") {
  // The rows shown are the child's select list, in its order; columns the
  // child only uses (an ORDER BY field) stay below.
  PassShownChildColumns();
  Materialized = false;
}

void TKSTAOSQLTopRowCount::SetTop(int64_t first_row, int64_t row_count) {
  TKSTAO::SetTop(first_row, row_count);
  PassTopTo(*LeftChild, first_row, row_count);
}

void TKSTAOSQLTopRowCount::Execute(bool top_level, TKSTRelationalOperator* outer_context,
                                   TKSTCursor* outer_cursor) {
  // Only a plain table under the limit: DISTINCT needs every row ordered
  // and a filter of this operator would count rows the pick cannot see.
  if (LeftChild && LeftChild->IsTableOperator && RowLimit >= 0 && !Filter && !LeftChild->Distinct &&
      !Distinct && Order.Fields.empty())
    static_cast<TKSTAOTable&>(*LeftChild).HandOverOrder(picked_order_);
  TKSTAO::Execute(top_level, outer_context, outer_cursor);
}

void TKSTAOSQLTopRowCount::GoToPicked() {
  if (picked_at_ < picked_.size()) LeftChild->ResultTable->GotoBookmark(picked_[picked_at_]);
}

void TKSTAOSQLTopRowCount::InternalFirst() {
  if (!picked_order_.Fields.empty() && !picking_) {
    // The rows the fill will keep: those before the first row and the limit.
    const int64_t wanted = (FirstRow > 1 ? FirstRow - 1 : 0) + RowLimit;
    TKSTOperatorTable& table = *LeftChild->ResultTable;
    if (table.SelectFirstInOrder(picked_order_, wanted, picked_)) {
      picking_ = true;
    } else {
      // The table cannot pick: it is ordered as a whole after all.
      table.SetOrder(picked_order_);
    }
    picked_order_ = {};
  }
  if (!picking_) {
    LeftChild->First();
    return;
  }
  picked_at_ = 0;
  GoToPicked();
}

void TKSTAOSQLTopRowCount::InternalNext() {
  if (!picking_) {
    LeftChild->Next();
    return;
  }
  ++picked_at_;
  GoToPicked();
}

bool TKSTAOSQLTopRowCount::InternalEof() { return picking_ ? picked_at_ >= picked_.size() : LeftChild->Eof(); }

int64_t TKSTAOSQLTopRowCount::InternalRecordCount() {
  return picking_ ? static_cast<int64_t>(picked_.size()) : LeftChild->RecordCount();
}

}  // namespace kst
