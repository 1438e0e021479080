#include "engine/sql/algebra/AOTableExpr.h"

#include "engine/sql/algebra/AOTable.h"
#include "platform/rtl/Collation.h"

namespace kst {

TKSTAOTableExpr::TKSTAOTableExpr(std::unique_ptr<TKSTAO> child) : TKSTAO(std::move(child), nullptr, "", "") {
  PassShownChildColumns();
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
      // The copy is ordered instead of the table. The order names the
      // table's own fields, and a select list may show one under the name
      // of another (x.b AS a, x.a AS b): each field goes by the layer
      // column that passes it through, made for it when none does (its
      // direction and case go with it).
      std::vector<std::string> names;
      for (const std::string& f : order.Fields) {
        int32_t a = -1;
        for (int32_t i = 0; i < table.ColumnCount() && a < 0; ++i)
          if (platform::AnsiSameText(table.Column(i).Name, f)) a = i;
        int32_t own = -1;
        for (int32_t i = 0; i < ColumnCount() && own < 0 && a >= 0; ++i)
          if (!Column(i).OwnsExpression && Column(i).SourceOperator == &table && Column(i).SourceColumn == a) own = i;
        if (own < 0 && a >= 0) {
          AddPassThroughColumn(a, false);
          own = ColumnCount() - 1;
          Column(own).Name = FreeColumnName(Column(own).Name, own);
        }
        if (own < 0) own = ColumnByName(f);
        if (own >= 0) MarkUsed(own);  // the copy must hold the field it is ordered by
        names.push_back(own >= 0 ? Column(own).Name : f);
      }
      for (auto* subset : {&order.Descending, &order.CaseInsensitive})
        for (std::string& s : *subset)
          for (size_t k = 0; k < order.Fields.size(); ++k)
            if (platform::AnsiSameText(s, order.Fields[k])) {
              s = names[k];
              break;
            }
      order.Fields = std::move(names);
      Order = std::move(order);
    }
  }
  TKSTAO::Execute(top_level, outer_context, outer_cursor);
}

}  // namespace kst
