#include "engine/sql/algebra/AOTableExpr.h"

#include "engine/sql/algebra/AOTable.h"
#include "platform/rtl/Collation.h"

namespace kst {

TKSTAOTableExpr::TKSTAOTableExpr(std::unique_ptr<TKSTAO> child) : TKSTAO(std::move(child), nullptr, "", "") {
  TKSTAO& c = *LeftChild;
  if (c.VisibleCount() > 0) {
    for (int32_t k = 0; k < c.VisibleCount(); ++k) AddPassThroughColumn(c.GetOutputFieldNo(k), false);
  } else {
    for (int32_t a = 0; a < c.ColumnCount(); ++a) AddPassThroughColumn(a, false);
  }
  Materialized = false;
}

void TKSTAOTableExpr::SetTop(int64_t first_row, int64_t row_count) {
  TKSTAO::SetTop(first_row, row_count);
  // A filter here decides which rows count: the limit stays here.
  if (RowLimit >= 0 && !Filter) PassTopTo(*LeftChild, first_row, row_count);
}

void TKSTAOTableExpr::Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) {
  if (LeftChild && LeftChild->IsTableOperator) {
    auto& table = static_cast<TKSTAOTable&>(*LeftChild);
    TKSTOperatorOrder order;
    if (table.HandOverOrder(order)) {
      // The copy is ordered instead of the table: every order field must
      // name a column of this layer (its direction and case go with it).
      auto rename = [&](std::string& f, const std::string& name) {
        for (auto* subset : {&order.Descending, &order.CaseInsensitive})
          for (std::string& s : *subset)
            if (platform::AnsiSameText(s, f)) s = name;
        f = name;
      };
      for (std::string& f : order.Fields) {
        if (const int32_t own = ColumnByName(f); own >= 0) {
          MarkUsed(own);  // the copy must hold the field it is ordered by
          continue;
        }
        const int32_t a = table.ColumnByName(f);
        if (a < 0) continue;
        if (!table.Column(a).DisplayName.empty() && ColumnByName(table.Column(a).DisplayName) >= 0) {
          rename(f, table.Column(a).DisplayName);
          continue;
        }
        AddPassThroughColumn(a, false);
        MarkUsed(ColumnCount() - 1);
        rename(f, Column(ColumnCount() - 1).Name);
      }
      Order = std::move(order);
    }
  }
  TKSTAO::Execute(top_level, outer_context, outer_cursor);
}

}  // namespace kst
