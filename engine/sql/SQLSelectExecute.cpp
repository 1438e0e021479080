// Planning and execution of SELECT: the parsed blocks become a tree of
// relational operators, which runs under read table locks and leaves its
// result in the root's table (the live table itself, or a copy in TEMP).
#include <charconv>
#include <functional>
#include <limits>
#include <utility>

#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/ExprNodeSubquery.h"
#include "engine/expr/ExprOperators.h"
#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/sql/SQLErrors.h"
#include "engine/sql/SQLExecErrors.h"
#include "engine/sql/SQLSelect.h"
#include "engine/sql/SQLTables.h"
#include "engine/sql/algebra/AODerivedTable.h"
#include "engine/sql/algebra/AOGroupBy.h"
#include "engine/sql/algebra/AOJoin.h"
#include "engine/sql/algebra/AOSQLTopRowCount.h"
#include "engine/sql/algebra/AOTable.h"
#include "engine/sql/algebra/AOTableExpr.h"
#include "engine/sql/algebra/AOUnion.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "platform/rtl/Collation.h"
#include "platform/sys/Clock.h"

namespace kst {

namespace {

constexpr int32_t kLockAttempts = 900;
constexpr uint32_t kLockAttemptWait = 100;

bool QueryInMemory(const TKSTQueryContext* query) { return query != nullptr && query->InMemory(); }

bool HasCondition(const std::unique_ptr<TKSTExpression>& e) { return e && !e->IsEmpty(); }

bool IsOuterJoin(uint8_t type) {
  return type == TKSTTableReference::jtLeft || type == TKSTTableReference::jtRight ||
         type == TKSTTableReference::jtFull;
}

// The name a USING key is qualified with on one side.
std::string QualifierOf(const TKSTTableReference& item) {
  if (!item.Alias.empty()) return item.Alias;
  return item.RefKind == TKSTTableReference::rkTable ? item.TableName : std::string();
}

bool ItemNeedsComputing(const TKSTSelectListItem& item) {
  if (item.Expression && item.Expression->IsAggregated()) return false;
  if (item.DuplicateName || item.ReadsEnclosingQuery) return true;
  return item.Expression && !item.Expression->IsField();
}

// Whether a FROM item of the block (its source `op`) has a column the
// reference names.
bool SourceHolds(TKSTAO& op, const std::string& qualifier, const std::string& name) {
  std::vector<int32_t> found;
  TKSTFindFieldsFlags look;
  look.KeepUnused = true;
  return op.FindFields(name, qualifier, look, found) > 0;
}

// An aggregate itself, not an expression over one.
bool IsAggregateNode(TKSTExprNode& node) {
  if (node.IsCountStar() || !node.IsAggregated()) return false;
  for (int32_t i = 0; i < node.OperandCount(); ++i)
    if (node.Operand(i) != nullptr && node.Operand(i)->IsAggregated()) return false;
  return true;
}

// Raises 30940 for an aggregate under `node` whose argument names columns
// and only columns of the query levels around the block (`source` its FROM
// items): standard SQL would aggregate that outer query's rows, which this
// engine does not do. A name found nowhere is left to be reported as such.
void RefuseAggregatesOfEnclosingRows(TKSTExprNode* node, TKSTAO& source, TKSTAO* outer_context,
                                     TKSTCursor* outer_cursor) {
  if (node == nullptr) return;
  if (!IsAggregateNode(*node)) {
    for (int32_t i = 0; i < node->OperandCount(); ++i)
      RefuseAggregatesOfEnclosingRows(node->Operand(i), source, outer_context, outer_cursor);
    return;
  }
  bool any = false, all_outside = true;
  std::function<void(TKSTExprNode&)> visit = [&](TKSTExprNode& n) {
    if (n.IsFieldNode()) {
      auto& field = static_cast<TKSTExprNodeField&>(n);
      any = true;
      if (SourceHolds(source, field.TableName, field.FieldName)) {
        all_outside = false;
        return;
      }
      // Asked only to learn where it is; planning asks again.
      TKSTExprNodeField probe(nullptr, field.TableName, field.FieldName);
      if (!probe.ResolveFields(&source, outer_context, false, outer_cursor)) all_outside = false;
      return;
    }
    for (int32_t i = 0; i < n.OperandCount(); ++i)
      if (TKSTExprNode* operand = n.Operand(i)) visit(*operand);
  };
  for (int32_t i = 0; i < node->OperandCount(); ++i)
    if (TKSTExprNode* operand = node->Operand(i)) visit(*operand);
  if (any && all_outside)
    throw EKSTException(kErrAggregateOfEnclosingRow, {std::string(OperatorText(node->Operator))});
}

// An item whose names no query level holds, planned only to learn where
// the subquery's conditions go: it shows a NULL instead, and the plan
// counts it among the conditions left for a row not known yet.
void ShowNullFor(TKSTSelectListItem& item) {
  auto null = std::make_unique<TKSTExprNodeConst>();
  null->Result.Clear(vkInteger);
  if (!item.Expression) item.Expression = std::make_unique<TKSTExpression>();
  item.Expression->Root = std::move(null);
  item.IsExpression = true;
  item.DuplicateName = false;
  item.ReadsEnclosingQuery = false;
  item.Qualifier.clear();
  item.FieldName.clear();
}

// An item that shows a column a second time: an expression only so that
// the result has a field of its own for it.
bool RepeatsAColumn(const TKSTSelectListItem& item) {
  return item.DuplicateName && item.Expression && item.Expression->IsField();
}

// Whether an input column of `op` has the unqualified name `name`.
bool HoldsColumn(TKSTAO& op, const std::string& name) {
  std::vector<int32_t> found;
  TKSTFindFieldsFlags look;
  look.KeepUnused = true;
  return op.FindFields(name, "", look, found) > 0;
}

std::string JoinList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ";" : "") + names[i];
  return out;
}

// A whole-number ORDER BY item: its value (a number beyond 64 bits as the
// largest one, which names no column either); -1 for a name.
int64_t SortPosition(const TKSTSortSpecification& spec) {
  if (!spec.TableName.empty() || spec.FieldName.empty()) return -1;
  if (spec.FieldName.find_first_not_of("0123456789") != std::string::npos) return -1;
  int64_t n = 0;
  const char* end = spec.FieldName.data() + spec.FieldName.size();
  auto [p, ec] = std::from_chars(spec.FieldName.data(), end, n);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  if (ec != std::errc() || p != end) return -1;
  return n;
}

// Whether the rows `op` stores are the rows it shows: every column shown,
// in order, and no other.
bool ShowsItsStoredColumns(TKSTAO& op) {
  if (op.VisibleCount() == 0) {
    for (int32_t i = 0; i < op.ColumnCount(); ++i)
      if (op.Column(i).Hidden) return false;
    return true;
  }
  if (op.VisibleCount() != op.ColumnCount()) return false;
  for (int32_t k = 0; k < op.VisibleCount(); ++k)
    if (op.GetOutputFieldNo(k) != k) return false;
  return true;
}

// The first column the select list shows under the unqualified name of
// `spec`, -1 when none: ORDER BY orders the result, so a name shown there
// means that column, also where an input has a column of that name
// (x.b AS a ... ORDER BY a orders by x.b).
int32_t ShownColumnNamed(const TKSTAO& root, const TKSTSortSpecification& spec) {
  if (!spec.TableName.empty()) return -1;
  for (int32_t k = 0; k < root.VisibleCount(); ++k) {
    const int32_t n = root.GetOutputFieldNo(k);
    if (platform::AnsiSameText(root.Columns[static_cast<size_t>(n)].DisplayName, spec.FieldName)) return n;
  }
  return -1;
}

// Marks every column of a join used: a WHERE condition placed at the join
// later may read columns of both inputs that the select list never names.
void UseAllColumns(TKSTAO& join) {
  for (int32_t i = 0; i < join.ColumnCount(); ++i) join.MarkUsed(i);
}

// The operator tree of one Execute. A run that raises gives the tree up as
// the failure leaves it, and with it every table the tree opened, the read
// locks it holds and the temporary tables it made: a statement kept after
// its failure (by a prepared query) would otherwise keep its tables open,
// and no other process could drop, empty or alter them. Only a run that
// ends well keeps the tree, whose root's table is the statement's result.
class TreeOfRun {
 public:
  explicit TreeOfRun(std::unique_ptr<TKSTAO>& tree) : tree_(tree) {}
  ~TreeOfRun() {
    if (!kept_) tree_.reset();
  }
  TreeOfRun(const TreeOfRun&) = delete;
  TreeOfRun& operator=(const TreeOfRun&) = delete;

  void Keep() { kept_ = true; }

 private:
  std::unique_ptr<TKSTAO>& tree_;
  bool kept_ = false;
};

}  // namespace

// ---- shared by every cursor statement -------------------------------------------

TKSTCursor* TKSTSQLCursorCommand::GetResultCursor() {
  if (!OperatorTree) return nullptr;
  TKSTCursorTable* table = OperatorTree->ResultTable ? OperatorTree->ResultTable->CursorTable() : nullptr;
  return table != nullptr ? &table->Cursor() : nullptr;
}

void TKSTSQLCursorCommand::ApplyStatementOrder(TKSTAO& root) {
  if (SortSpecifications.empty()) return;
  std::vector<std::string> fields, descending;
  for (const TKSTSortSpecification& spec : SortSpecifications) {
    std::vector<int32_t> found;
    const int64_t position = SortPosition(spec);
    if (position >= 0) {
      // The item at that place, whatever other item shows the same name.
      root.GetVisibleDisplayName(position - 1);
      found.push_back(root.GetOutputFieldNo(static_cast<int32_t>(position - 1)));
    } else if (const int32_t shown = ShownColumnNamed(root, spec); shown >= 0) {
      found.push_back(shown);
    } else {
      // A column the select list leaves out must still reach the result
      // table that is ordered by it (the right input of a join included).
      // A table is ordered in place; a grouping root shows only its groups
      // and aggregates.
      TKSTFindFieldsFlags flags;
      flags.SetUsed = !root.Grouping;
      flags.KeepUnused = root.IsTableOperator;
      if (root.FindFields(spec.FieldName, spec.TableName, flags, found) == 0)
        throw EKSTException(kErrOrderByColumnNotFound, {spec.FieldName});
    }
    const std::string field = root.GetSourceFieldName(found.front(), true);
    fields.push_back(field);
    if (spec.Descending) descending.push_back(field);
  }
  root.SetOrderBy(JoinList(fields), JoinList(descending), "");
}

bool TKSTSQLCursorCommand::LockTables() {
  if (!OperatorTree->OpenTables()) return false;
  for (int32_t attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (OperatorTree->LockTables()) return true;
    if (!OperatorTree->UnlockTables()) throw EKSTException(kErrSelectCannotUnlock);
    platform::Sleep(kLockAttemptWait);
  }
  return false;
}

void TKSTSQLCursorCommand::UnlockTables() {
  if (OperatorTree && !OperatorTree->UnlockTables()) throw EKSTException(kErrSelectUnlockFailed);
}

void TKSTSQLCursorCommand::Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
                                   TKSTAO* outer_context, TKSTCursor* outer_cursor) {
  RowCount = 0;
  OperatorTree.reset();
  TreeOfRun run(OperatorTree);
  OperatorTree = PlanTree(query, request_live, outer_context, outer_cursor, TKSTPlanPurpose::kRun);
  TKSTAO& root = *OperatorTree;
  const bool into = !IntoTableName.empty();
  const bool into_memory = InMemoryTarget || QueryInMemory(query);
  if (into && !root.IsTableOperator) {
    if (!InMemoryTarget && IntoDatabaseName.empty() && query != nullptr) IntoDatabaseName = query->DatabaseName();
    root.SetResultTable(into_memory, IntoImmediate, IntoTableName, into_memory ? "MEMORY" : IntoDatabaseName);
  }
  // A failure from here on gives the read locks back with the tree.
  if (!LockTables()) throw EKSTException(kErrSelectTableLocked);
  root.Execute(want_result, outer_context, outer_cursor);
  UnlockTables();
  if (want_result) {
    read_only = !request_live || (!root.IsTableOperator && !into);
    if (TKSTCursor* cursor = GetResultCursor()) cursor->ReadOnly = read_only;
  }
  if (into && (root.IsTableOperator || !IntoImmediate)) {
    // The INTO table is made from the result's fields and filled with its
    // rows; it gets no index of the temporary result.
    TKSTOperatorTable& source = *root.ResultTable;
    TKSTResultTableSpec spec;
    for (int32_t i = 0; i < source.FieldCount(); ++i) spec.Fields.push_back(source.FieldDef(i));
    spec.DatabaseName = into_memory ? "MEMORY" : (IntoDatabaseName.empty() && query ? query->DatabaseName()
                                                                                    : IntoDatabaseName);
    spec.TableName = IntoTableName;
    spec.InMemory = into_memory;
    spec.Temporary = false;
    try {
      std::unique_ptr<TKSTOperatorTable> target = OperatorTableFactory()->CreateResultTable(spec);
      target->AppendRowsOf(source);
      target->Close();
    } catch (const EKSTException& e) {
      throw EKSTException(kErrIntoImport, {std::string(e.what())});
    }
  }
  run.Keep();
}

// ---- one block -----------------------------------------------------------------

void TKSTSQLSelect::ResolveEnclosingNames(TKSTAO& source, TKSTQueryContext* query, TKSTAO* outer_context,
                                          TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) {
  const bool placing = purpose == TKSTPlanPurpose::kPlaceConditions;
  const bool enclosed = outer_context != nullptr || outer_cursor != nullptr;
  // A statement of its own: only its FROM items hold names, and a name they
  // lack is reported where it binds.
  if (!enclosed && !placing) return;
  if (enclosed) {
    for (TKSTSelectListItem& item : SelectItems)
      if (item.IsExpression && item.Expression)
        RefuseAggregatesOfEnclosingRows(item.Expression->Root.get(), source, outer_context, outer_cursor);
    if (Having) RefuseAggregatesOfEnclosingRows(Having->Root.get(), source, outer_context, outer_cursor);
  }
  for (TKSTSelectListItem& item : SelectItems) {
    if (item.Star) continue;
    if (!item.IsExpression || !item.Expression) {
      if (item.FieldName.empty() || SourceHolds(source, item.Qualifier, item.FieldName)) continue;
      auto field = std::make_unique<TKSTExprNodeField>(nullptr, item.Qualifier, item.FieldName);
      if (!field->ResolveFields(&source, outer_context, false, outer_cursor)) {
        // Found nowhere: the run reports it as it always did.
        if (placing) {
          ShowNullFor(item);
          ConditionsLeft = true;
        }
        continue;
      }
      // A column of a query around the block: a value of each of its rows,
      // shown under the column's name.
      auto expression = std::make_unique<TKSTExpression>(std::move(field));
      expression->Query = query;
      expression->InMemory = QueryInMemory(query);
      item.Expression = std::move(expression);
      if (item.Alias.empty()) item.Alias = item.FieldName;
      item.Qualifier.clear();
      item.FieldName.clear();
      item.IsExpression = true;
      item.ReadsEnclosingQuery = true;
      continue;
    }
    bool found = true;
    std::function<void(TKSTExprNode&)> visit = [&](TKSTExprNode& node) {
      if (node.IsFieldNode()) {
        auto& field = static_cast<TKSTExprNodeField&>(node);
        if (SourceHolds(source, field.TableName, field.FieldName)) return;
        if (field.ResolveFields(&source, outer_context, false, outer_cursor))
          item.ReadsEnclosingQuery = true;
        else
          found = false;
        return;
      }
      // A subquery of the item plans itself with this block as the query
      // around it; only the question of correlation needs its answer here
      // (a run or a typing binds it, and a name it lacks is reported then).
      if (placing && dynamic_cast<TKSTExprNodeSubquery*>(&node) != nullptr) {
        if (!node.ResolveFields(&source, outer_context, false, outer_cursor)) found = false;
        return;
      }
      for (int32_t i = 0; i < node.OperandCount(); ++i)
        if (TKSTExprNode* operand = node.Operand(i)) visit(*operand);
    };
    visit(*item.Expression->Root);
    if (!found && placing) {
      ShowNullFor(item);
      ConditionsLeft = true;
    }
  }
}

TKSTAO* TKSTSQLCursorCommand::BuildOperatorTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                                                TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) {
  OperatorTree.reset();
  OperatorTree = PlanTree(query, request_live, outer_context, outer_cursor, purpose);
  return OperatorTree.get();
}

std::unique_ptr<TKSTAO> TKSTSQLSelect::BuildTableOperator(TKSTTableReference& item, TKSTQueryContext* query) {
  const bool in_memory = item.InMemory || QueryInMemory(query);
  if (KeepTableInTransaction) {
    if (auto kept = KeptRowSourceTable(query, item.DatabaseName, item.TableName, in_memory))
      return std::make_unique<TKSTAOTable>(item.TableName, item.Alias, std::move(kept));
  }
  auto table = StatementTable(query, item.DatabaseName, item.TableName, in_memory);
  return std::make_unique<TKSTAOTable>(item.TableName, item.Alias, std::move(table));
}

std::unique_ptr<TKSTAO> TKSTSQLSelect::BuildItem(TKSTTableReference& item, TKSTQueryContext* query,
                                                 TKSTAO* outer_context, TKSTCursor* outer_cursor,
                                                 TKSTPlanPurpose purpose) {
  switch (item.RefKind) {
    case TKSTTableReference::rkTable:
      return BuildTableOperator(item, query);
    case TKSTTableReference::rkJoin:
      return BuildJoinOperator(item, query, outer_context, outer_cursor, purpose);
    default: {
      std::unique_ptr<TKSTAO> root = item.Subquery->PlanTree(query, true, outer_context, outer_cursor, purpose);
      ConditionsLeft = ConditionsLeft || !item.Subquery->AreConditionsApplied();
      // The query around sees the columns the derived table shows, by the
      // names it shows them under, and nothing of its inputs.
      return std::make_unique<TKSTAODerivedTable>(std::move(root), item.Alias);
    }
  }
}

std::unique_ptr<TKSTAO> TKSTSQLSelect::BuildJoinOperator(TKSTTableReference& item, TKSTQueryContext* query,
                                                         TKSTAO* outer_context, TKSTCursor* outer_cursor,
                                                         TKSTPlanPurpose purpose) {
  const bool is_subquery = purpose != TKSTPlanPurpose::kRun;
  std::unique_ptr<TKSTAO> left = BuildItem(*item.Left, query, outer_context, outer_cursor, purpose);
  std::unique_ptr<TKSTAO> right = BuildItem(*item.Right, query, outer_context, outer_cursor, purpose);
  TKSTFields left_keys, right_keys;
  if (item.JoinType != TKSTTableReference::jtCross && !item.Natural) {
    if (!item.UsingList.empty()) {
      for (const std::string& name : item.UsingList) {
        left_keys.emplace_back(QualifierOf(*item.Left), name);
        right_keys.emplace_back(QualifierOf(*item.Right), name);
      }
    } else {
      if (HasCondition(item.OnCondition))
        item.OnCondition->ExtractJoinKeys(left.get(), right.get(), left_keys, right_keys);
      if (item.JoinType == TKSTTableReference::jtInner && HasCondition(Where))
        Where->ExtractJoinKeys(left.get(), right.get(), left_keys, right_keys);
    }
  }
  const bool outer = IsOuterJoin(item.JoinType);
  std::unique_ptr<TKSTExpression> residual;
  if (outer && HasCondition(item.OnCondition)) residual = std::move(item.OnCondition);
  const bool keyed = !left_keys.empty();
  auto join = std::make_unique<TKSTAOJoin>(std::move(left), std::move(right), item.JoinType, item.Natural,
                                           keyed ? &left_keys : nullptr, keyed ? &right_keys : nullptr,
                                           std::move(residual));
  // An outer join keeps its ON whole; what it names outside the join is
  // the enclosing query's row, unknown while a subquery is planned to learn
  // whether it is correlated. A name found nowhere is reported when the
  // join binds its ON.
  if (join->OnCondition && !join->OnCondition->ResolvesAt(join.get(), outer_context, outer_cursor) && is_subquery)
    ConditionsLeft = true;
  if (!outer && HasCondition(item.OnCondition)) {
    item.OnCondition->PushDownConditions(join.get(), outer_context, true, true, outer_cursor);
    // A condition the join keeps reads columns of both inputs that nothing
    // above may name; they must reach the join's rows.
    if (join->Filter) UseAllColumns(*join);
    if (HasCondition(item.OnCondition)) {
      // A subquery planned to learn whether it is correlated has no outer
      // row yet: an ON naming one is left, as a WHERE would be, and placed
      // when the subquery runs with that row.
      if (!is_subquery) throw EKSTException(kErrOnConditionNotApplicable);
      ConditionsLeft = true;
    }
  }
  return join;
}

std::unique_ptr<TKSTAO> TKSTSQLSelect::BuildCrossJoins(TKSTQueryContext* query, TKSTAO* outer_context,
                                                       TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) {
  std::unique_ptr<TKSTAO> root = BuildItem(*TableReferences.front(), query, outer_context, outer_cursor, purpose);
  for (size_t i = 1; i < TableReferences.size(); ++i) {
    std::unique_ptr<TKSTAO> right = BuildItem(*TableReferences[i], query, outer_context, outer_cursor, purpose);
    TKSTFields left_keys, right_keys;
    int32_t found = 0;
    if (HasCondition(Where)) found = Where->ExtractJoinKeys(root.get(), right.get(), left_keys, right_keys);
    root = std::make_unique<TKSTAOJoin>(std::move(root), std::move(right),
                                        found > 0 ? jtInner : jtCross, false, found > 0 ? &left_keys : nullptr,
                                        found > 0 ? &right_keys : nullptr, nullptr);
    UseAllColumns(*root);
  }
  return root;
}

std::unique_ptr<TKSTAO> TKSTSQLSelect::PlanTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                                                TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) {
  ConditionsLeft = false;
  if (TableReferences.empty()) throw EKSTException(kErrStatementNotExecutable, {"SELECT"});
  const int32_t high = static_cast<int32_t>(SelectItems.size()) - 1;

  // The source.
  std::unique_ptr<TKSTAO> root;
  if (TableReferences.size() == 1 && TableReferences.front()->RefKind == TKSTTableReference::rkTable)
    root = BuildTableOperator(*TableReferences.front(), query);
  else
    root = BuildCrossJoins(query, outer_context, outer_cursor, purpose);
  const bool is_subquery = purpose != TKSTPlanPurpose::kRun;
  // The select list may name the row of a query around the block.
  ResolveEnclosingNames(*root, query, outer_context, outer_cursor, purpose);
  // The operators that take the select list bind its names there too.
  auto take_select_list = [&](TKSTAO& op, bool make_distinct) {
    op.SetEnclosingLevel(outer_context, outer_cursor);
    op.SetSelectList(SelectItems, high, make_distinct);
  };

  bool aggregated = false;
  for (const TKSTSelectListItem& item : SelectItems)
    if (item.Expression && item.Expression->IsAggregated()) aggregated = true;
  const bool grouping = !GroupFields.empty() || (!SelectAll && aggregated);

  // An expression layer below grouping, or over a bare table.
  bool list_below = false;
  if (grouping || root->IsTableOperator) {
    bool computed = false, named_group = false;
    for (const TKSTSelectListItem& item : SelectItems) {
      if (!ItemNeedsComputing(item)) continue;
      computed = true;
      // A GROUP BY name that no input column has stands for a computed
      // item's alias: the groups are that item's values. A qualified name
      // is always the column, and a column shown again under an alias is
      // that column.
      if (!item.Alias.empty() && !RepeatsAColumn(item))
        for (const TKSTSelectListItem& g : GroupFields)
          if (g.Qualifier.empty() && platform::AnsiSameText(g.FieldName, item.Alias) &&
              !HoldsColumn(*root, g.FieldName))
            named_group = true;
    }
    if (computed && !grouping) {
      root = std::make_unique<TKSTAOTableExpr>(std::move(root));
    } else if (computed && named_group) {
      root = std::make_unique<TKSTAOTableExpr>(std::move(root));
      // A column shown again is the grouping's to show, from the group's
      // value: this layer leaves such items as they are.
      std::vector<std::pair<size_t, TKSTSelectListItem>> repeats;
      for (size_t i = 0; i < SelectItems.size(); ++i)
        if (RepeatsAColumn(SelectItems[i])) repeats.emplace_back(i, std::exchange(SelectItems[i], {}));
      take_select_list(*root, false);
      for (auto& [i, item] : repeats) SelectItems[i] = std::move(item);
      list_below = true;
    }
  }

  if (HasCondition(Where)) Where->PushDownConditions(root.get(), outer_context, true, true, outer_cursor);

  TKSTAO* group_operator = nullptr;
  if (grouping) {
    try {
      root = std::make_unique<TKSTAOGroupBy>(std::move(root), GroupFields.empty() ? nullptr : &GroupFields,
                                             SelectItems, high);
    } catch (...) {
      for (TKSTSelectListItem& item : SelectItems) item.Expression.reset();
      throw;
    }
    group_operator = root.get();
  }

  // A derived table as the only source is already a layer of its own,
  // which takes the select list.
  if (list_below && !grouping) root = std::make_unique<TKSTAOTableExpr>(std::move(root));

  // A table operator reads its table in place and cannot drop repeated
  // rows: DISTINCT over it needs a copying layer, live or not (a derived
  // table is planned live), below TOP and ORDER BY.
  if (Distinct && root->IsTableOperator) root = std::make_unique<TKSTAOTableExpr>(std::move(root));
  bool copy_layer = !request_live && root->IsTableOperator && TopCount < 0;
  take_select_list(*root, copy_layer ? false : Distinct);
  // INTO IMMEDIATE makes the root's own result table the INTO table; a
  // root that stores more than its select list (a join keeps the columns of
  // both inputs) gets a copying layer that stores the select list alone.
  if (!IntoTableName.empty() && IntoImmediate && !copy_layer && !ShowsItsStoredColumns(*root)) copy_layer = true;

  if (grouping && HasCondition(Having)) {
    Having->PushDownConditions(root.get(), outer_context, true, false, outer_cursor);
    if (HasCondition(Having) && group_operator != root.get())
      Having->PushDownConditions(group_operator, outer_context, true, false, outer_cursor);
    if (HasCondition(Having)) {
      if (!is_subquery) throw EKSTException(kErrHavingNotApplicable);
      ConditionsLeft = true;
    }
  }

  ApplyStatementOrder(*root);

  if (HasCondition(Where)) {
    Where->PushDownConditions(root.get(), outer_context, true, true, outer_cursor);
    if (HasCondition(Where)) {
      if (!is_subquery) throw EKSTException(kErrSearchConditionNotApplicable);
      ConditionsLeft = true;
    }
  }

  if (TopCount >= 0) {
    root = std::make_unique<TKSTAOSQLTopRowCount>(std::move(root));
    root->SetTop(TopStart, TopCount);
  }

  if (copy_layer) {
    root = std::make_unique<TKSTAOTableExpr>(std::move(root));
    take_select_list(*root, Distinct);
  }
  return root;
}

// ---- query expressions ------------------------------------------------------

namespace {

std::unique_ptr<TKSTAO> PlanNode(TKSTQueryExprNode& node, TKSTQueryContext* query, bool request_live,
                                 TKSTAO* outer_context, TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) {
  if (node.IsLeaf()) return node.Select->PlanTree(query, request_live, outer_context, outer_cursor, purpose);
  // A set operation pairs its inputs' stored fields: a block's select list,
  // or every field of a table that SELECT * reads. A block over one table
  // is read in place (its WHERE as the table's scan condition) instead of
  // being copied first; DISTINCT must still remove repeats, which only a
  // copy does.
  auto input = [&](TKSTQueryExprNode& child) {
    const bool live = child.IsLeaf() && !child.Select->Distinct;
    return PlanNode(child, query, live, outer_context, outer_cursor, purpose);
  };
  std::unique_ptr<TKSTAO> left = input(*node.Left);
  std::unique_ptr<TKSTAO> right = input(*node.Right);
  uint8_t kind = skUnion;
  if (node.Op == TKSTQueryExprNode::opIntersect) kind = skIntersect;
  if (node.Op == TKSTQueryExprNode::opExcept) kind = skExcept;
  TKSTFields by;
  if (node.CorrespondingList)
    for (const std::string& name : *node.CorrespondingList) by.emplace_back("", name);
  return std::make_unique<TKSTAOUnion>(std::move(left), std::move(right), kind, outer_context, outer_cursor,
                                       node.Corresponding, !node.All, node.CorrespondingList ? &by : nullptr);
}

}  // namespace

void TKSTSQLUnion::Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
                           TKSTAO* outer_context, TKSTCursor* outer_cursor) {
  // A single block's INTO belongs to the whole statement.
  if (Root && Root->IsLeaf() && Root->Select && !Root->Select->IntoTableName.empty()) {
    IntoTableName = Root->Select->IntoTableName;
    IntoDatabaseName = Root->Select->IntoDatabaseName;
    IntoImmediate = Root->Select->IntoImmediate;
    InMemoryTarget = Root->Select->InMemoryTarget;
  }
  TKSTSQLCursorCommand::Execute(query, want_result, request_live, read_only, outer_context, outer_cursor);
}

std::unique_ptr<TKSTAO> TKSTSQLUnion::PlanTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                                               TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) {
  std::unique_ptr<TKSTAO> root = PlanNode(*Root, query, request_live, outer_context, outer_cursor, purpose);
  ApplyStatementOrder(*root);
  return root;
}

}  // namespace kst
