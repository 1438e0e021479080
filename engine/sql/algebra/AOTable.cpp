#include "engine/sql/algebra/AOTable.h"

#include <algorithm>

#include "engine/sql/algebra/AlgebraErrors.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Collation.h"

namespace kst {

TKSTAOTable::TKSTAOTable(std::string table_name, std::string alias, std::unique_ptr<TKSTOperatorTable> table)
    : TKSTAO(nullptr, nullptr, std::move(alias), std::move(table_name)) {
  IsTableOperator = true;
  ResultTable = std::move(table);
  SessionName = ResultTable->SessionName();
  DisableTempFiles = ResultTable->DisableTempFiles();
  if (!ResultTable->Active()) {
    try {
      ResultTable->Open();
    } catch (const EKSTException& e) {
      throw EKSTException(kErrAOTableOpen, {TableName, ResultTable->InMemory() ? 1 : 0, std::string(e.what())});
    }
  }
  Columns.reserve(static_cast<size_t>(std::max(ResultTable->FieldCount(), 0)));
  for (int32_t i = 0; i < ResultTable->FieldCount(); ++i) {
    TKSTOperatorFieldDef f = ResultTable->FieldDef(i);
    TKSTFieldLink c;
    c.Name = std::move(f.Name);
    c.DataType = f.DataType;
    c.Size = f.Size;
    c.Precision = f.Precision;
    c.BlobCompressionAlgorithm = f.BlobCompressionAlgorithm;
    c.BlobCompressionMode = f.BlobCompressionMode;
    c.BlobBlockSize = f.BlobBlockSize;
    c.SourceDataSet = ResultTable.get();
    c.SourceColumn = i;
    Columns.push_back(std::move(c));
  }
}

void TKSTAOTable::Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) {
  const std::vector<std::string> ordered_by = Order.Fields;
  if (!Order.Fields.empty()) {
    if (Distinct) {
      // A live table is only sorted by DISTINCT, so that equal rows meet.
      TKSTOperatorOrder sort = Order;
      for (int32_t n : DistinctColumns)
        if (n >= 0 && !NameListHas(sort.Fields, Column(n).Name)) sort.Fields.push_back(Column(n).Name);
      ResultTable->SetOrder(sort);
      Order = {};
    } else {
      ApplyOrderBy(true);
    }
  }
  // The scan condition binds now: a name of a query level further out is
  // found through the level around this one.
  SetEnclosingLevel(outer_context, outer_cursor);
  ResultTable->SetScanCondition(Filter.get(), this, outer_cursor);
  // A live result is read through the table's own cursor, which sees no
  // order kept in memory.
  if (top_level && ResultTable->OrderedInMemory()) throw EKSTException(kErrAOLiveMemoOrder, {JoinNames(ordered_by)});
  TKSTAO::Execute(top_level, outer_context, outer_cursor);
}

void TKSTAOTable::SetSelectList(TKSTSelectList& items, int32_t high_index, bool make_distinct) {
  if (high_index >= 0) {
    for (int32_t k = 0; k <= high_index && k < static_cast<int32_t>(items.size()); ++k) {
      const std::string& q = items[static_cast<size_t>(k)].Qualifier;
      if (!q.empty() && !platform::AnsiSameText(q, TableName) && !platform::AnsiSameText(q, Alias))
        throw EKSTException(kErrAOQualifier, {TableName, Alias, platform::AnsiUpperCase(q)});
    }
    for (int32_t k = 0; k <= high_index && k < static_cast<int32_t>(items.size()); ++k)
      if (items[static_cast<size_t>(k)].Star) {
        SelectListSet = true;
        return;
      }
  }
  TKSTAO::SetSelectList(items, high_index, make_distinct);
  if (high_index < 0) return;
  std::vector<std::string> names, display_names;
  for (int32_t n : VisibleColumns) {
    names.push_back(Column(n).Name);
    display_names.push_back(Column(n).DisplayName);
  }
  ResultTable->SetProjection(names, display_names);
}

bool TKSTAOTable::HandOverOrder(TKSTOperatorOrder& order) {
  if (Order.Fields.empty() || ResultTable->HasIndexSelected() || ResultTable->HasIndexFor(Order)) return false;
  order = std::move(Order);
  Order = {};
  return true;
}

}  // namespace kst
