#include "engine/sql/algebra/AO.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/UniqueName.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/ExprNodeSubquery.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "platform/rtl/Collation.h"

namespace kst {

bool NameListHas(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return platform::AnsiSameText(n, name); });
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) {
    if (!text.empty()) text += ';';
    text += n;
  }
  return text;
}

void ForEachExprNode(TKSTExprNode* node, const std::function<void(TKSTExprNode&)>& f) {
  if (node == nullptr) return;
  f(*node);
  for (int32_t i = 0; i < node->OperandCount(); ++i) ForEachExprNode(node->Operand(i), f);
}

TKSTAO::TKSTAO(std::unique_ptr<TKSTAO> left, std::unique_ptr<TKSTAO> right, std::string alias,
               std::string table_name)
    : TableName(std::move(table_name)),
      Alias(std::move(alias)),
      LeftChild(std::move(left)),
      RightChild(std::move(right)) {
  // Result tables run in the session of the tables below.
  if (LeftChild && !LeftChild->SessionName.empty()) SessionName = LeftChild->SessionName;
  if (RightChild && !RightChild->SessionName.empty()) SessionName = RightChild->SessionName;
  DisableTempFiles = (LeftChild && LeftChild->DisableTempFiles) || (RightChild && RightChild->DisableTempFiles);
}

TKSTAO::~TKSTAO() {
  // Failures while tearing down cannot be reported, and a destructor must
  // not raise (the process would end): whatever a step raises (the engine,
  // the platform under it, a failed allocation), the table is given up
  // either way and the next step still runs.
  if (ResultTable) {
    try {
      if (IsTableOperator && TablesLocked && ResultTable->Active()) ResultTable->UnlockTable(1);
    } catch (const std::exception&) {
    }
    Columns.clear();  // column expressions may read the table
    try {
      // A table operator's table is the query's input, never its own.
      if (ResultTable->Temporary() && !IsTableOperator)
        ResultTable->DeleteTemporary();
      else
        ResultTable->Close();
    } catch (const std::exception&) {
    }
  }
}

void TKSTAO::CheckFieldNo(const TKSTError& error, int32_t column) const {
  if (column < 0 || column >= ColumnCount()) throw EKSTException(error, {column, ColumnCount()});
}

std::string TKSTAO::GetFieldName(int32_t column) {
  CheckFieldNo(kErrAODataTypeFieldNo, column);
  return Column(column).Name;
}

uint8_t TKSTAO::GetFieldDataType(int32_t column) {
  CheckFieldNo(kErrAODataTypeFieldNo, column);
  return Column(column).DataType;
}

int32_t TKSTAO::GetFieldSize(int32_t column) {
  CheckFieldNo(kErrAOSizeFieldNo, column);
  return Column(column).Size;
}

int32_t TKSTAO::GetFieldPrecision(int32_t column) {
  CheckFieldNo(kErrAOPrecisionFieldNo, column);
  return Column(column).Precision;
}

int32_t TKSTAO::GetOutputFieldNo(int32_t k) const {
  return VisibleColumns.empty() ? k : VisibleColumns[static_cast<size_t>(k)];
}

std::string TKSTAO::GetVisibleDisplayName(int64_t k) const {
  const int32_t shown = VisibleColumns.empty() ? ColumnCount() : VisibleCount();
  if (k < 0 || k >= shown) throw EKSTException(kErrAOOrderByColumn, {k + 1});
  return Columns[static_cast<size_t>(GetOutputFieldNo(static_cast<int32_t>(k)))].DisplayName;
}

int32_t TKSTAO::ColumnByName(std::string_view name) const {
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    const TKSTFieldLink& c = Columns[static_cast<size_t>(i)];
    if (platform::AnsiSameText(c.Name, name) || platform::AnsiSameText(c.DisplayName, name)) return i;
  }
  return -1;
}

void TKSTAO::AddCondition(TKSTExpression* condition) {
  std::unique_ptr<TKSTExpression> owned(condition);
  if (!owned) return;
  UseColumnsReadBy(*owned);
  if (!Filter)
    Filter = std::move(owned);
  else
    Filter->CombineWithAnd(*owned);
}

void TKSTAO::UseAllColumnsForCorrelatedSubquery(TKSTExpression& expression) {
  // A correlated subquery is planned again for every row and may read any
  // column: all of them must reach the result tables below.
  if (IsTableOperator || Grouping) return;
  bool reads_any = false;
  ForEachExprNode(expression.Root.get(), [&](TKSTExprNode& node) {
    if (const auto* s = dynamic_cast<const TKSTExprNodeSubquery*>(&node); s != nullptr && s->Correlated)
      reads_any = true;
  });
  if (reads_any)
    for (int32_t i = 0; i < ColumnCount(); ++i) MarkUsed(i);
}

void TKSTAO::UseColumnsReadBy(TKSTExpression& condition) {
  UseAllColumnsForCorrelatedSubquery(condition);
  // The condition was placed here among every column, hidden ones too, and
  // is bound among the used ones: the columns it reads become used. A table
  // operator's condition reads its table's fields; a grouping operator's
  // hidden columns are its input rows, which only aggregates read.
  if (!IsTableOperator && !Grouping) {
    TKSTFindFieldsFlags used;
    used.SetUsed = true;
    ForEachExprNode(condition.Root.get(), [&](TKSTExprNode& node) {
      if (!node.IsFieldNode()) return;
      const auto& f = static_cast<const TKSTExprNodeField&>(node);
      if (f.OuterReference) return;
      std::vector<int32_t> found;
      FindFields(f.FieldName, f.TableName, used, found);
    });
  }
}

void TKSTAO::GetFieldValue(TKSTVariant& value, int32_t column, bool allow_hidden) {
  if (column < 0 || column >= ColumnCount()) {
    value.Clear(value.Kind());
    throw EKSTException(kErrAOValueFieldNo, {column, ColumnCount()});
  }
  TKSTFieldLink& c = Column(column);
  if (c.SourceDataSet == nullptr && c.SourceOperator == nullptr)
    throw EKSTException(kErrAOFieldLink, {TableName, column});
  if (c.Hidden && !allow_hidden)
    throw EKSTException(kErrAOHiddenValue, {TableName, c.Name, c.DisplayName, column});
  if (c.OwnsExpression) {
    value.Assign(*c.Expression->GetValue(true), true);
    return;
  }
  if (c.SourceDataSet == nullptr) {
    if ((LeftMissing && c.SourceOperator == LeftChild.get()) ||
        (RightMissing && c.SourceOperator == RightChild.get())) {
      value.Clear(value.Kind());
      return;
    }
    c.SourceOperator->GetFieldValue(value, c.SourceColumn, true);
    return;
  }
  if (c.SourceDataSet->IsEmpty()) {
    value.Clear(value.Kind());
    return;
  }
  c.SourceDataSet->ReadField(c.SourceColumn, value);
}

std::string TKSTAO::GetSourceFieldName(int32_t column, bool stop_at_own_table) {
  CheckFieldNo(kErrAOSourceFieldNo, column);
  // An inner operator's result table holds each column under the column's
  // own name, also one that a set operation reads from an input's table.
  if (stop_at_own_table && !IsTableOperator) return Column(column).Name;
  // Down the pass-through columns (a loop: a join chain passes a column
  // through as many operators as it joins).
  TKSTAO* op = this;
  for (;;) {
    const TKSTFieldLink& c = op->Column(column);
    if (c.SourceDataSet == nullptr) {
      if (c.SourceOperator == nullptr || c.SourceOperator == op) return c.Name;
      op = c.SourceOperator;
      column = c.SourceColumn;
      op->CheckFieldNo(kErrAOSourceFieldNo, column);
      continue;
    }
    if (c.SourceDataSet == op->ResultTable.get() && !op->IsTableOperator) return c.Name;
    return c.SourceDataSet->FieldDef(c.SourceColumn).Name;
  }
}

TKSTOperatorTable* TKSTAO::ValueTable(int32_t column, int32_t& field) {
  TKSTAO* op = this;
  int32_t n = column;
  for (;;) {
    TKSTFieldLink& c = op->Column(n);
    if (c.OwnsExpression) return nullptr;
    if (c.SourceDataSet != nullptr) {
      field = c.SourceColumn;
      return c.SourceDataSet;
    }
    if (c.SourceOperator == nullptr || c.SourceOperator == op) return nullptr;
    if ((op->LeftMissing && c.SourceOperator == op->LeftChild.get()) ||
        (op->RightMissing && c.SourceOperator == op->RightChild.get()))
      return nullptr;
    n = c.SourceColumn;
    op = c.SourceOperator;
  }
}

void TKSTAO::CopyFieldTo(int32_t column, TKSTOperatorTable& target, int32_t field) {
  TKSTFieldLink& c = Column(column);
  // A grouping operator's row is not its child's current row.
  if (!c.Hidden && !c.OwnsExpression && !Grouping) {
    int32_t source_field = -1;
    TKSTOperatorTable* source = ValueTable(column, source_field);
    if (source != nullptr && !source->IsEmpty()) {
      target.CopyField(field, *source, source_field);
      return;
    }
  }
  GetFieldValue(ValueBuffer, column, true);
  target.SetField(field, ValueBuffer);
  ValueBuffer.Clear(vkNone);
}

void TKSTAO::MarkUsed(int32_t column) {
  TKSTFieldLink& c = Column(column);
  c.Hidden = false;
  if (c.SourceDataSet == nullptr && c.SourceOperator != nullptr && c.SourceOperator != this)
    c.SourceOperator->MarkUsed(c.SourceColumn);
}

void TKSTAO::CollectQualifiedNames(int32_t column, std::vector<std::pair<std::string, std::string>>& names) {
  const TKSTFieldLink& c = Column(column);
  const bool named = IsTableOperator || !Alias.empty();
  if (named) {
    for (const std::string* q : {&TableName, &Alias}) {
      if (q->empty()) continue;
      names.emplace_back(*q, c.Name);
      if (!c.DisplayName.empty() && !platform::AnsiSameText(c.DisplayName, c.Name))
        names.emplace_back(*q, c.DisplayName);
    }
    return;  // a derived table's inner names do not reach out of it
  }
  names.insert(names.end(), c.QualifiedNames.begin(), c.QualifiedNames.end());
  if (c.SourceDataSet == nullptr && c.SourceOperator != nullptr && c.SourceOperator != this)
    c.SourceOperator->CollectQualifiedNames(c.SourceColumn, names);
}

void TKSTAO::UseColumnsReadBelow() {
  auto use = [&](TKSTExprNode& node) {
    if (!node.IsFieldNode()) return;
    const auto& f = static_cast<const TKSTExprNodeField&>(node);
    if (f.RelationalOperator() != this || f.FieldNo < 0 || f.FieldNo >= ColumnCount()) return;
    const TKSTFieldLink& c = Column(f.FieldNo);
    if (c.SourceDataSet == nullptr && c.SourceOperator != nullptr && c.SourceOperator != this)
      c.SourceOperator->MarkUsed(c.SourceColumn);
  };
  if (Filter) ForEachExprNode(Filter->Root.get(), use);
  for (const TKSTFieldLink& c : Columns)
    if (c.OwnsExpression && c.Expression) ForEachExprNode(c.Expression->Root.get(), use);
}

void TKSTAO::AddChildColumn(TKSTAO* child, int32_t a) {
  const TKSTFieldLink& s = child->Column(a);
  TKSTFieldLink c;
  c.Name = s.Name;
  c.DataType = s.DataType;
  c.Size = s.Size;
  c.Precision = s.Precision;
  c.BlobCompressionAlgorithm = s.BlobCompressionAlgorithm;
  c.BlobCompressionMode = s.BlobCompressionMode;
  c.BlobBlockSize = s.BlobBlockSize;
  c.Hidden = s.Hidden;
  c.SourceOperator = child;
  c.SourceColumn = a;
  Columns.push_back(std::move(c));
}

bool TKSTAO::AddPassThroughColumn(int32_t a, bool skip_hidden) {
  TKSTAO* child = LeftChild.get();
  const bool child_list = child->HasSelectList();
  const TKSTFieldLink& s = child->Column(a);
  if (child_list && s.Hidden && skip_hidden) return false;
  AddChildColumn(child, a);
  if (child_list && !s.DisplayName.empty()) Columns.back().Name = s.DisplayName;
  return true;
}

void TKSTAO::PassShownChildColumns() {
  const TKSTAO& child = *LeftChild;
  if (child.VisibleCount() > 0) {
    for (int32_t k = 0; k < child.VisibleCount(); ++k) AddPassThroughColumn(child.GetOutputFieldNo(k), false);
  } else {
    for (int32_t a = 0; a < child.ColumnCount(); ++a) AddPassThroughColumn(a, false);
  }
  MakeNamesDistinct();
}

void TKSTAO::TakeFoundColumn(int32_t column, bool set_used, std::vector<int32_t>& found) {
  if (std::find(found.begin(), found.end(), column) == found.end()) found.push_back(column);
  if (set_used) MarkUsed(column);
}

int32_t TKSTAO::AddExpressionColumn(std::unique_ptr<TKSTExpression> expression, const std::string& alias) {
  expression->BindToOperators(this, OuterContext, OuterCursor);
  // A select item's correlated subquery reads the row of this operator,
  // any column of its inputs' stored rows.
  UseAllColumnsForCorrelatedSubquery(*expression);
  TKSTFieldLink c;
  c.DisplayName = alias.empty() ? MakeUniqueName("Expr") : alias;
  c.Name = SelectListNameKeys != nullptr ? FreeSelectListName(c.DisplayName) : FreeColumnName(c.DisplayName);
  c.DataType = expression->GetDataType();
  c.Size = expression->GetDataSize();
  c.Precision = expression->GetReservedValue();
  c.SourceOperator = this;
  c.Hidden = false;
  c.OwnsExpression = true;
  c.IsAggregated = expression->IsAggregated();
  c.Expression = std::move(expression);
  Columns.push_back(std::move(c));
  HasExpressionColumns = true;
  return ColumnCount() - 1;
}

int32_t TKSTAO::FindFields(std::string_view field_name, std::string_view table_name,
                           const TKSTFindFieldsFlags& flags, std::vector<int32_t>& found) {
  if (IsTableOperator && !table_name.empty() && !platform::AnsiSameText(table_name, TableName) &&
      !platform::AnsiSameText(table_name, Alias))
    return 0;
  const bool set_used = flags.SetUsed && !flags.KeepUnused;
  int32_t count = 0;
  auto take = [&](int32_t i) {
    TakeFoundColumn(i, set_used, found);
    ++count;
  };
  TKSTFindFieldsFlags child_flags;
  child_flags.KeepUnused = true;
  const bool star = field_name == "*";

  if (IsTableOperator && star) {
    found.reserve(found.size() + static_cast<size_t>(ColumnCount()));
    for (int32_t i = 0; i < ColumnCount(); ++i) take(i);
    return count;
  }
  if (star && !Grouping && platform::AnsiSameText(table_name, TableName)) {
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (Column(i).OwnsExpression && !(flags.SkipHidden && Column(i).Hidden)) take(i);
  }
  for (TKSTAO* child : {LeftChild.get(), RightChild.get()}) {
    if (child == nullptr) continue;
    std::vector<int32_t> child_found;
    if (child->FindFields(field_name, table_name, child_flags, child_found) == 0) continue;
    for (int32_t i = 0; i < ColumnCount(); ++i) {
      const TKSTFieldLink& c = Column(i);
      if (c.SourceOperator != child || c.SourceDataSet != nullptr) continue;
      if (flags.SkipHidden && c.Hidden) continue;
      if (std::find(child_found.begin(), child_found.end(), c.SourceColumn) == child_found.end()) continue;
      // A grouping operator's star does not make its input rows used.
      TakeFoundColumn(i, set_used && !(star && Grouping), found);
      ++count;
    }
  }
  if (star) return count;
  const bool qualified_here = table_name.empty() || platform::AnsiSameText(table_name, TableName) ||
                              (!Alias.empty() && platform::AnsiSameText(table_name, Alias));
  if (!qualified_here) {
    // Materialized, the inputs are gone: their qualified names were kept.
    if (!IsTableOperator && LeftChild == nullptr && RightChild == nullptr) {
      for (int32_t i = 0; i < ColumnCount(); ++i) {
        const TKSTFieldLink& c = Column(i);
        if (c.Hidden) continue;
        for (const auto& [qualifier, name] : c.QualifiedNames)
          if (platform::AnsiSameText(qualifier, table_name) && platform::AnsiSameText(name, field_name)) {
            if (std::find(found.begin(), found.end(), i) == found.end()) take(i);
            break;
          }
      }
    }
    return count;
  }
  // A column's own name first: a select list may show one column under the
  // name of another (t.a AS b, t.b AS a), and b still names t.b.
  for (const bool by_display_name : {false, true}) {
    for (int32_t i = 0; i < ColumnCount(); ++i) {
      const TKSTFieldLink& c = Column(i);
      if (flags.SkipHidden && c.Hidden) continue;
      if (!platform::AnsiSameText(by_display_name ? c.DisplayName : c.Name, field_name)) continue;
      if (std::find(found.begin(), found.end(), i) == found.end()) take(i);
      return count;
    }
  }
  return count;
}

void TKSTAO::SetSelectList(TKSTSelectList& items, int32_t high_index, bool make_distinct) {
  VisibleColumns.clear();
  std::unordered_set<std::string> name_keys;
  struct KeysScope {
    TKSTAO& ao;
    ~KeysScope() { ao.SelectListNameKeys = nullptr; }
  } keys_scope{*this};
  SelectListNameKeys = &name_keys;
  SelectListKeysCount = 0;
  TKSTFindFieldsFlags used;
  used.SetUsed = true;
  if (high_index < 0) {
    FindFields("*", "", used, VisibleColumns);
  } else {
    for (int32_t k = 0; k <= high_index && k < static_cast<int32_t>(items.size()); ++k) {
      TKSTSelectListItem& item = items[static_cast<size_t>(k)];
      if (item.IsExpression && item.Expression) {
        const bool aggregated = item.Expression->IsAggregated();
        if (aggregated && !Grouping) continue;  // the grouping operator above computes it
        const int32_t n = AddExpressionColumn(std::move(item.Expression), item.Alias);
        VisibleColumns.push_back(n);
        if (!Grouping) {
          item.IsExpression = false;
          item.FieldName = Column(n).Name;
          item.Qualifier.clear();
        }
        continue;
      }
      const std::string name = item.Star ? std::string("*") : item.FieldName;
      if (name.empty()) continue;
      const size_t before = VisibleColumns.size();
      const int32_t n = FindFields(name, item.Qualifier, used, VisibleColumns);
      if (n == 0) throw EKSTException(kErrAOFieldNotFound, {name});
      if (name == "*") continue;
      if (VisibleColumns.size() > before + 1) VisibleColumns.resize(before + 1);
      if (VisibleColumns.size() == before) {
        // Already visible through an earlier item: show it once more.
        std::vector<int32_t> again;
        FindFields(name, item.Qualifier, used, again);
        VisibleColumns.push_back(again.front());
      }
      TKSTFieldLink& c = Column(VisibleColumns.back());
      c.DisplayName = item.Alias.empty() ? item.FieldName : item.Alias;
    }
  }
  for (int32_t n : VisibleColumns)
    if (Column(n).DisplayName.empty()) Column(n).DisplayName = Column(n).Name;
  if (make_distinct) {
    std::vector<std::string> names;
    for (int32_t n : VisibleColumns) names.push_back(Column(n).Name);
    SetDistinct(JoinNames(names));
  }
  SelectListSet = true;
}

void TKSTAO::MakeNamesUnique() {
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    std::string name = GetSourceFieldName(i, false);
    Column(i).Name = name.empty() ? MakeUniqueName("Expr") : name;
  }
  MakeNamesDistinct();
}

namespace {

thread_local uint64_t t_names_tried = 0;

// The case-blind key of a column name, remembered per thread for the
// collation's setting: every join of a chain settles the same names (X_1,
// X_12, ...) again.
std::string NameKey(const std::string& name) {
  constexpr size_t kKept = 4096;
  thread_local std::unordered_map<std::string, std::string> keys;
  thread_local uint64_t generation = 0;
  const uint64_t now = platform::CollationGeneration();
  if (generation != now || keys.size() >= kKept) {
    keys.clear();
    generation = now;
  }
  auto [at, fresh] = keys.try_emplace(name);
  if (fresh) at->second = platform::AnsiTextKey(name);
  return at->second;
}

}  // namespace

uint64_t ColumnNamesTried() { return t_names_tried; }

std::string TKSTAO::FreeColumnName(const std::string& name, int32_t ignored) const {
  auto taken = [&](const std::string& n) {
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (i != ignored && platform::AnsiSameText(Columns[static_cast<size_t>(i)].Name, n)) return true;
    return false;
  };
  std::string free = name;
  for (int32_t attempt = 0; taken(free); ++attempt) free += attempt == 0 ? "_1" : std::to_string(attempt + 1);
  return free;
}

std::string TKSTAO::FreeSelectListName(const std::string& name) {
  std::unordered_set<std::string>& keys = *SelectListNameKeys;
  for (; SelectListKeysCount < Columns.size(); ++SelectListKeysCount)
    keys.insert(platform::AnsiTextKey(Columns[SelectListKeysCount].Name));
  std::string free = name;
  for (int32_t attempt = 0; keys.count(platform::AnsiTextKey(free)) != 0; ++attempt)
    free += attempt == 0 ? "_1" : std::to_string(attempt + 1);
  return free;
}

void TKSTAO::MakeNamesDistinct() {
  // A name is compared with the names of the columns before it as they
  // stand by then: their keys (equal exactly when the names are the same
  // without case) are kept in a set that only grows during a pass. So a
  // later column of the same name goes on along the chain of attempts (X,
  // X_1, X_12, ...) from where the one before it stopped, and a join chain
  // of many tables settles its names in time linear in its columns.
  struct Chain {
    int32_t attempt = 0;
    std::string name;  // the first attempt not known to clash
  };
  auto pass = [&](bool hidden_only) {
    std::unordered_set<std::string> before;
    std::unordered_map<std::string, Chain> chains;  // by the name as it stood
    for (int32_t i = 0; i < ColumnCount(); ++i) {
      TKSTFieldLink& c = Column(i);
      std::string key;
      if (i > 0 && (!hidden_only || c.Hidden)) {
        auto [at, fresh] = chains.try_emplace(c.Name);
        Chain& chain = at->second;
        if (fresh) chain.name = c.Name;
        for (;;) {
          ++t_names_tried;
          key = NameKey(chain.name);
          if (before.count(key) == 0) break;
          chain.name += chain.attempt == 0 ? "_1" : std::to_string(chain.attempt + 1);
          ++chain.attempt;
        }
        c.Name = chain.name;
      } else {
        key = NameKey(c.Name);
      }
      before.insert(std::move(key));
    }
  };
  pass(true);
  pass(false);
}

}  // namespace kst
