#include "engine/sql/algebra/AOSQLTopRowCount.h"

namespace kst {

TKSTAOSQLTopRowCount::TKSTAOSQLTopRowCount(std::unique_ptr<TKSTAO> child)
    : TKSTAO(std::move(child), nullptr, "", "") {
  for (int32_t a = 0; a < LeftChild->ColumnCount(); ++a) AddPassThroughColumn(a, true);
  Materialized = false;
}

void TKSTAOSQLTopRowCount::SetTop(int64_t first_row, int64_t row_count) {
  TKSTAO::SetTop(first_row, row_count);
  PassTopTo(*LeftChild, first_row, row_count);
}

}  // namespace kst
