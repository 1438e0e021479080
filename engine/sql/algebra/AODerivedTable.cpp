#include "engine/sql/algebra/AODerivedTable.h"

#include <algorithm>

#include "engine/expr/ExprNodeField.h"
#include "engine/expr/ExprNodeSubquery.h"
#include "engine/sql/algebra/AOJoin.h"
#include "platform/rtl/Collation.h"

namespace kst {

namespace {

// Where a condition on a column of a derived table's inner query can be
// tested: an operator of that query and its column.
struct Place {
  TKSTAO* op = nullptr;
  int32_t column = -1;
};

bool IsDerivedTable(TKSTAO* op) { return dynamic_cast<TKSTAODerivedTable*>(op) != nullptr; }

bool IsOuterJoin(TKSTAO* op) {
  auto* join = dynamic_cast<TKSTAOJoin*>(op);
  return join != nullptr && join->IsOuter;
}

// Whether the rows that reach `op` with a condition tested below it are
// the rows it would give with the condition tested over it: an expression
// layer or an inner (or cross) join, neither keeping rows distinct nor
// limiting them. Set operations, TOP and grouping never are.
bool PassesConditionsThrough(TKSTAO* op) {
  if (op->Distinct || op->RowLimit >= 0 || IsDerivedTable(op)) return false;
  if (auto* join = dynamic_cast<TKSTAOJoin*>(op)) return !join->IsOuter;
  return dynamic_cast<TKSTAOTableExpr*>(op) != nullptr;
}

// The column `column` of `op` passes through: false for a computed column
// and for one that already reads a result table.
bool Below(TKSTAO*& op, int32_t& column) {
  const TKSTFieldLink& c = op->Column(column);
  if (c.OwnsExpression || c.SourceDataSet != nullptr || c.SourceOperator == nullptr || c.SourceOperator == op)
    return false;
  column = c.SourceColumn;
  op = c.SourceOperator;
  return true;
}

// Follows column `column` of `op` down to the place where a condition on it
// means the same rows: a table, a derived table nested below, or the
// nearest outer join (which tests it on its joined rows). False when the
// way crosses anything else or ends at a computed column.
bool FindPlace(TKSTAO* op, int32_t column, Place& place) {
  for (;;) {
    if (op->Distinct || op->RowLimit >= 0) return false;
    if (op->IsTableOperator || IsDerivedTable(op) || IsOuterJoin(op)) {
      if (op->Column(column).OwnsExpression) return false;
      place = {op, column};
      return true;
    }
    if (!PassesConditionsThrough(op) || !Below(op, column)) return false;
  }
}

// The qualifier and name that reach column `column` of a table or of a
// derived table with an alias.
bool LeafName(TKSTAO* op, int32_t column, std::string& qualifier, std::string& name) {
  if (op->IsTableOperator) {
    qualifier = op->Alias.empty() ? op->TableName : op->Alias;
  } else if (IsDerivedTable(op) && !op->Alias.empty()) {
    qualifier = op->Alias;
  } else {
    return false;
  }
  name = op->Column(column).Name;
  return true;
}

// The qualifier and name under which `place` resolves its column, and
// only that one.
bool NameAt(const Place& place, std::string& qualifier, std::string& name) {
  TKSTAO* op = place.op;
  int32_t column = place.column;
  // An outer join names its columns by those of its inputs.
  while (!op->IsTableOperator && !IsDerivedTable(op))
    if (!Below(op, column)) return false;
  if (!LeafName(op, column, qualifier, name)) return false;
  // A table's condition reads its fields by their own names.
  if (place.op->IsTableOperator) return true;
  std::vector<int32_t> found;
  TKSTFindFieldsFlags look;
  look.KeepUnused = true;
  return place.op->FindFields(name, qualifier, look, found) == 1 && found.size() == 1 &&
         found.front() == place.column;
}

}  // namespace

TKSTAODerivedTable::TKSTAODerivedTable(std::unique_ptr<TKSTAO> query_root, std::string alias)
    : TKSTAOTableExpr(std::move(query_root)) {
  Alias = std::move(alias);
}

int32_t TKSTAODerivedTable::FindFields(std::string_view field_name, std::string_view table_name,
                                       const TKSTFindFieldsFlags& flags, std::vector<int32_t>& found) {
  const bool qualified = !table_name.empty();
  if (qualified && (Alias.empty() || !platform::AnsiSameText(table_name, Alias))) return 0;
  const bool set_used = flags.SetUsed && !flags.KeepUnused;
  int32_t count = 0;
  auto take = [&](int32_t i) {
    TakeFoundColumn(i, set_used, found);
    ++count;
  };
  auto skipped = [&](int32_t i) { return flags.SkipHidden && Column(i).Hidden; };
  if (field_name == "*") {
    // As every operator lists them: the computed columns of the query
    // around first (for an unqualified star), then the columns shown.
    if (!qualified)
      for (int32_t i = 0; i < ColumnCount(); ++i)
        if (Column(i).OwnsExpression && !skipped(i)) take(i);
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (!Column(i).OwnsExpression && !skipped(i)) take(i);
    return count;
  }
  // A column shown by the derived table, by the name it shows.
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    if (Column(i).OwnsExpression || skipped(i) || !platform::AnsiSameText(Column(i).Name, field_name)) continue;
    take(i);
    return count;
  }
  if (qualified) return 0;
  // Else a name the query around gave: an alias of its select list, or a
  // column it computes.
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    if (skipped(i)) continue;
    if (!platform::AnsiSameText(Column(i).Name, field_name) && !platform::AnsiSameText(Column(i).DisplayName, field_name))
      continue;
    take(i);
    return count;
  }
  return 0;
}

std::string TKSTAODerivedTable::GetSourceFieldName(int32_t column, bool stop_at_own_table) {
  if (column < 0 || column >= ColumnCount()) return TKSTAO::GetSourceFieldName(column, stop_at_own_table);
  return Column(column).Name;
}

void TKSTAODerivedTable::AddCondition(TKSTExpression* condition) {
  std::unique_ptr<TKSTExpression> owned(condition);
  if (!owned || !owned->Root) return;
  std::vector<TKSTExprNodePtr> conjuncts;
  if (owned->Root->Operator == eoAnd) {
    for (int32_t i = 0; i < owned->Root->OperandCount(); ++i)
      if (owned->Root->Operand(i) != nullptr) conjuncts.push_back(owned->Root->ReleaseOperand(i));
    owned->Root.reset();
  } else {
    conjuncts.push_back(std::move(owned->Root));
  }
  for (TKSTExprNodePtr& conjunct : conjuncts) {
    if (PushBelow(conjunct, *owned)) continue;
    owned->CombineWithAnd(*owned->MovedPart(std::move(conjunct)));
  }
  if (owned->Root) TKSTAO::AddCondition(owned.release());
}

bool TKSTAODerivedTable::PushBelow(TKSTExprNodePtr& conjunct, const TKSTExpression& from) {
  // A subquery's own names are resolved where it stands; an aggregate
  // cannot stand in a condition on rows.
  std::vector<TKSTExprNodeField*> fields;
  bool plain = !conjunct->IsAggregated();
  ForEachExprNode(conjunct.get(), [&](TKSTExprNode& node) {
    if (dynamic_cast<TKSTExprNodeSubquery*>(&node) != nullptr) plain = false;
    if (node.IsFieldNode()) fields.push_back(static_cast<TKSTExprNodeField*>(&node));
  });
  if (!plain || fields.empty()) return false;

  // Every field must lead to the same place, and be named as it is there.
  struct Rename {
    TKSTExprNodeField* field;
    std::string qualifier;
    std::string name;
  };
  std::vector<Rename> renames;
  TKSTAO* target = nullptr;
  for (TKSTExprNodeField* f : fields) {
    if (f->OuterReference) return false;
    std::vector<int32_t> found;
    TKSTFindFieldsFlags look;
    look.KeepUnused = true;
    if (FindFields(f->FieldName, f->TableName, look, found) != 1 || found.size() != 1) return false;
    TKSTAO* op = this;
    int32_t column = found.front();
    Place place;
    if (!Below(op, column) || !FindPlace(op, column, place)) return false;
    if (target != nullptr && place.op != target) return false;
    target = place.op;
    Rename r{f, "", ""};
    if (!NameAt(place, r.qualifier, r.name)) return false;
    renames.push_back(std::move(r));
  }

  auto swap_names = [&] {
    for (Rename& r : renames) {
      std::swap(r.field->TableName, r.qualifier);
      std::swap(r.field->FieldName, r.name);
    }
  };
  swap_names();
  std::unique_ptr<TKSTExpression> moved = from.MovedPart(std::move(conjunct));
  moved->PushDownConditions(target, nullptr, true, false, nullptr);
  if (!moved->Root) return true;
  // Not taken there: it stays here, under the names shown here.
  conjunct = std::move(moved->Root);
  swap_names();
  conjunct->ResolveFields(this, nullptr, true, nullptr);
  return false;
}

}  // namespace kst
