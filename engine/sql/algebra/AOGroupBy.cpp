#include "engine/sql/algebra/AOGroupBy.h"

#include <algorithm>
#include <functional>

#include "engine/expr/ExprNodeField.h"
#include "engine/expr/NameList.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "platform/rtl/Collation.h"

namespace kst {

namespace {

// An aggregate node: aggregated itself, with no aggregate below it.
bool IsAggregateNode(TKSTExprNode& node) {
  if (node.IsCountStar()) return true;
  if (!node.IsAggregated()) return false;
  for (int32_t i = 0; i < node.OperandCount(); ++i)
    if (node.Operand(i) != nullptr && node.Operand(i)->IsAggregated()) return false;
  return true;
}

// Whether the fields the expression reads outside its aggregates are all
// among `groups`.
bool UsesOnlyGroupFields(TKSTExprNode* node, const std::vector<std::string>& groups) {
  if (node == nullptr || IsAggregateNode(*node)) return true;
  if (node->IsFieldNode()) {
    const auto& f = static_cast<const TKSTExprNodeField&>(*node);
    // A column of a query around is one value for every group.
    if (f.OuterReference) return true;
    return NameListHas(groups, f.FieldName) || (!f.ResolvedName.empty() && NameListHas(groups, f.ResolvedName));
  }
  for (int32_t i = 0; i < node->OperandCount(); ++i)
    if (!UsesOnlyGroupFields(node->Operand(i), groups)) return false;
  return true;
}

}  // namespace

TKSTAOGroupBy::TKSTAOGroupBy(std::unique_ptr<TKSTAO> child, const TKSTFields* group_fields,
                             const TKSTSelectList& select_items, int32_t high_index)
    : TKSTAO(std::move(child), nullptr, "", "") {
  NoGroupFields = group_fields == nullptr || group_fields->empty();
  Grouping = true;
  Materialized = false;
  for (int32_t a = 0; a < LeftChild->ColumnCount(); ++a) {
    AddPassThroughColumn(a, false);
    Columns.back().Hidden = true;
  }
  // A child's select list may show a column under the name of another.
  MakeNamesDistinct();
  if (NoGroupFields) return;
  TKSTFindFieldsFlags used;
  used.SetUsed = true;
  int32_t i = 0;
  for (const TKSTSelectListItem& g : *group_fields) {
    std::vector<int32_t> found;
    int32_t n = FindFields(g.FieldName, g.Qualifier, used, found);
    if (n == 0) {
      for (int32_t k = 0; k <= high_index && k < static_cast<int32_t>(select_items.size()); ++k) {
        const TKSTSelectListItem& item = select_items[static_cast<size_t>(k)];
        if (!platform::AnsiSameText(item.Alias, g.FieldName)) continue;
        // A column the list shows again is kept as an expression of that
        // column alone: its alias names the column as the first showing's
        // does, so that both show the group's value.
        if (item.IsExpression && !(item.DuplicateName && item.Expression && item.Expression->IsField())) continue;
        std::string qualifier = item.Qualifier, name = item.FieldName;
        if (item.IsExpression) item.Expression->GetFieldName(qualifier, name);
        n = FindFields(name, qualifier, used, found);
        break;
      }
    }
    if (n == 0 || found.empty()) throw EKSTException(kErrGroupField, {g.Qualifier, g.FieldName, i, n});
    // A column named twice (GROUP BY x.a, j with j showing x.a again) is
    // one group column.
    if (std::find(GroupColumns.begin(), GroupColumns.end(), found.front()) == GroupColumns.end())
      GroupColumns.push_back(found.front());
    ++i;
  }
  std::vector<std::string> names, child_names;
  for (int32_t g : GroupColumns) {
    names.push_back(Column(g).Name);
    child_names.push_back(LeftChild->Column(Column(g).SourceColumn).Name);
  }
  GroupNames = JoinNames(names);
  LeftChild->SetOrderBy(JoinNames(child_names), "", "");
}

void TKSTAOGroupBy::SetSelectList(TKSTSelectList& items, int32_t high_index, bool make_distinct) {
  // Plain items are checked before the base list makes them visible.
  for (int32_t k = 0; k <= high_index && k < static_cast<int32_t>(items.size()); ++k) {
    const TKSTSelectListItem& item = items[static_cast<size_t>(k)];
    if (item.IsExpression || item.Star || item.FieldName.empty()) continue;
    std::vector<int32_t> found;
    TKSTFindFieldsFlags look;
    look.KeepUnused = true;
    if (FindFields(item.FieldName, item.Qualifier, look, found) == 0)
      throw EKSTException(kErrGroupItemNotFound, {item.FieldName, item.Qualifier});
    for (int32_t n : found)
      if (std::find(GroupColumns.begin(), GroupColumns.end(), n) == GroupColumns.end())
        throw EKSTException(kErrGroupItemNotGrouped, {item.Qualifier, item.FieldName, n, Column(n).Name});
  }
  // A grouped SELECT DISTINCT removes repeated groups here, above the
  // grouping: the distinct columns are the computed ones.
  TKSTAO::SetSelectList(items, high_index, make_distinct);
  // Fields inside an aggregate may be any; outside, only group columns.
  std::vector<std::string> groups;
  SplitNameList(groups, GroupNames);
  for (int32_t g : GroupColumns) groups.push_back(LeftChild->Column(Column(g).SourceColumn).Name);
  for (int32_t n = 0; n < ColumnCount(); ++n) {
    TKSTFieldLink& c = Column(n);
    if (!c.OwnsExpression || c.Hidden) continue;
    if (!UsesOnlyGroupFields(c.Expression->Root.get(), groups))
      throw EKSTException(kErrGroupExpression, {c.Name, c.DisplayName});
  }
}

void TKSTAOGroupBy::ResetAggregates() {
  if (Filter) Filter->ResetAggregate();
  for (TKSTFieldLink& c : Columns)
    if (c.IsAggregated && c.Expression) c.Expression->ResetAggregate();
}

void TKSTAOGroupBy::Accumulate() {
  if (Filter) Filter->Accumulate();
  for (TKSTFieldLink& c : Columns)
    if (c.IsAggregated && c.Expression) c.Expression->Accumulate();
}

void TKSTAOGroupBy::GetFieldValue(TKSTVariant& value, int32_t column, bool allow_hidden) {
  // While a group is returned the child already stands on the next group's
  // first row: the group's own values are the ones kept.
  if (group_open_)
    for (size_t k = 0; k < GroupColumns.size(); ++k)
      if (GroupColumns[k] == column) {
        value.Clear(vkNone);
        value.Assign(group_values_[k], true);
        return;
      }
  TKSTAO::GetFieldValue(value, column, allow_hidden);
}

bool TKSTAOGroupBy::SameGroup() {
  for (size_t k = 0; k < GroupColumns.size(); ++k) {
    TKSTAO::GetFieldValue(child_value_, GroupColumns[k], true);
    CompareResult r;
    try {
      r = child_value_.Compare(group_values_[k], false, false, false);
    } catch (const EKSTException& e) {
      throw EKSTException(kErrGroupCompare,
                          {Column(GroupColumns[k]).Name, Column(GroupColumns[k]).Name, std::string(e.what())});
    }
    if (r != crEqual) return false;
  }
  return true;
}

void TKSTAOGroupBy::GroupScan() {
  group_open_ = false;
  group_values_.resize(GroupColumns.size());
  for (size_t k = 0; k < GroupColumns.size(); ++k) {
    TKSTAO::GetFieldValue(child_value_, GroupColumns[k], true);
    group_values_[k].Clear(vkNone);
    group_values_[k].Assign(child_value_, true);
  }
  do {
    Accumulate();
    LeftChild->Next();
  } while (!LeftChild->Eof() && SameGroup());
  group_open_ = true;
}

bool TKSTAOGroupBy::OnlyCountStar() {
  bool only = true;
  auto check = [&](TKSTExprNode& node) {
    if (IsAggregateNode(node) && !node.IsCountStar()) only = false;
  };
  for (TKSTFieldLink& c : Columns)
    if (c.IsAggregated && c.Expression) ForEachExprNode(c.Expression->Root.get(), check);
  if (Filter) ForEachExprNode(Filter->Root.get(), check);
  return only;
}

void TKSTAOGroupBy::InternalFirst() {
  LeftChild->First();
  EofFlag = false;
  group_open_ = false;
  Started = true;
  InternalNext();
}

void TKSTAOGroupBy::InternalNext() {
  if (NoGroupFields) {
    if (!Started) {
      EofFlag = true;
      return;
    }
    Started = false;
    ResetAggregates();
    // The child's count is the filtered count only when the child's rows
    // are its result (a table reading under a condition counts them all).
    const bool filtered_table = LeftChild->IsTableOperator && LeftChild->Filter;
    if (OnlyCountStar() && !filtered_table) {
      const int64_t count = LeftChild->RecordCount();
      auto set = [&](TKSTExprNode& node) {
        if (node.IsCountStar()) node.SetRowCount(count);
      };
      for (TKSTFieldLink& c : Columns)
        if (c.IsAggregated && c.Expression) ForEachExprNode(c.Expression->Root.get(), set);
      if (Filter) ForEachExprNode(Filter->Root.get(), set);
      return;
    }
    for (LeftChild->First(); !LeftChild->Eof(); LeftChild->Next()) Accumulate();
    return;
  }
  // The child is ordered by the group columns: a group is every row up to
  // the first whose group values differ.
  Started = false;
  if (LeftChild->Eof()) {
    group_open_ = false;
    EofFlag = true;
    return;
  }
  ResetAggregates();
  GroupScan();
}

}  // namespace kst
