// `TKSTAO`: the relational operator a SELECT runs as, and `TKSTFieldLink`,
// one of its output columns.
//
// A query is a tree of operators. Leaves are table operators over opened
// tables (AOTable.h); inner operators are joins, set operations, expression
// layers, grouping and TOP. Every operator has output columns, moves over
// its rows (First, Next, Eof), resolves column references (FindFields) and,
// when it is an inner operator, copies its rows once into a result table
// of its own (Materialize), after which its parent and the statement read
// that table and its children are gone.
//
// A column either passes through a child's column (SourceOperator and
// SourceColumn), or reads a field of a table (SourceDataSet, the table of a
// table operator or the operator's own result table), or computes its own
// expression. Columns start hidden (unused); a reference that resolves a
// column makes it used, and only used columns go into result tables.
//
// An operator owns its children, its result table, its filter and its
// columns' expressions. Its destruction releases a read lock it holds and
// deletes a temporary result table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/Variant.h"
#include "engine/expr/Expression.h"
#include "engine/expr/RelationalOperator.h"
#include "engine/expr/SelectListItem.h"
#include "engine/sql/algebra/OperatorTable.h"

namespace kst {

class TKSTAO;

struct TKSTFieldLink {
  std::string Name;         // unique within the operator after MakeNamesUnique
  std::string DisplayName;  // the name shown (the alias); empty means Name
  uint8_t DataType = 0;     // FieldKind
  int32_t Precision = 0;
  int32_t Size = 0;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 0;
  TKSTAO* SourceOperator = nullptr;              // the child passed through, or the operator itself
  TKSTOperatorTable* SourceDataSet = nullptr;    // the table that holds the value
  bool Hidden = true;                            // not used by the query
  int32_t SourceColumn = -1;                     // in SourceOperator, or field number in SourceDataSet
  bool OwnsExpression = false;
  bool IsAggregated = false;
  std::unique_ptr<TKSTExpression> Expression;    // owned when OwnsExpression
  // Once the operator is materialized and its inputs are gone: the table
  // names or aliases with the names under which the inputs found the
  // column (a correlated subquery planned again for each row still names
  // the column by its table).
  std::vector<std::pair<std::string, std::string>> QualifiedNames;
};

// Where the result of the whole statement goes when it is an INTO table.
struct TKSTIntoTarget {
  std::string TableName;
  std::string DatabaseName;
  bool InMemory = false;
  bool Immediate = false;
};

class TKSTAO : public TKSTRelationalOperator {
 public:
  // Takes over both children (either may be null).
  TKSTAO(std::unique_ptr<TKSTAO> left, std::unique_ptr<TKSTAO> right, std::string alias, std::string table_name);
  ~TKSTAO() override;
  TKSTAO(const TKSTAO&) = delete;
  TKSTAO& operator=(const TKSTAO&) = delete;

  // The expression layer's view.
  int32_t FindFields(std::string_view field_name, std::string_view table_name, const TKSTFindFieldsFlags& flags,
                     std::vector<int32_t>& found) override;
  std::string GetFieldName(int32_t column) override;
  uint8_t GetFieldDataType(int32_t column) override;
  int32_t GetFieldSize(int32_t column) override;
  int32_t GetFieldPrecision(int32_t column) override;
  void GetFieldValue(TKSTVariant& value, int32_t column, bool allow_hidden) override;
  void AddCondition(TKSTExpression* condition) override;
  TKSTRelationalOperator* Left() override { return LeftChild.get(); }
  TKSTRelationalOperator* Right() override { return RightChild.get(); }
  bool StopsPushDown() override { return false; }
  bool IsGrouping() override { return Grouping; }
  TKSTRelationalOperator* EnclosingOperator() override { return OuterContext; }
  TKSTCursor* EnclosingCursor() override { return OuterCursor; }
  void SetEnclosingLevel(TKSTRelationalOperator* op, TKSTCursor* cursor) override {
    OuterContext = op;
    OuterCursor = cursor;
  }

  // Navigation: over the result table once materialized, else the
  // operator's own iteration.
  void First();
  void Next();
  bool Eof();
  int64_t RecordCount();
  // The table the current row is read from (the result table, or a table
  // operator's table); nullptr while the operator iterates itself.
  TKSTOperatorTable* RowTable() { return Materialized ? ResultTable.get() : nullptr; }

  // Column access beyond the expression layer's view.
  int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }
  TKSTFieldLink& Column(int32_t column) { return Columns[static_cast<size_t>(column)]; }
  // The K-th visible column's number (K itself without a select list).
  int32_t GetOutputFieldNo(int32_t k) const;
  int32_t VisibleCount() const { return static_cast<int32_t>(VisibleColumns.size()); }
  // The K-th visible column's display name. An operator without a select
  // list (a set operation) shows all its columns. 20243 (with K + 1) when K
  // is negative or not below the number shown.
  std::string GetVisibleDisplayName(int64_t k) const;
  // The first column whose Name or DisplayName is `name` (without case), -1.
  int32_t ColumnByName(std::string_view name) const;
  // The name of the stored field that holds the column's value; with
  // `stop_at_own_table`, an inner operator answers the name its own result
  // table will give the column.
  virtual std::string GetSourceFieldName(int32_t column, bool stop_at_own_table);
  // Column `column` of the current row into field `field` of the record
  // being appended to the result table.
  void CopyFieldToResult(int32_t column, int32_t field) { CopyFieldTo(column, *ResultTable, field); }
  // The same into the record being appended to `target`: table to table
  // when the value lies in a table (BLOBs in their stored form), else the
  // value itself.
  void CopyFieldTo(int32_t column, TKSTOperatorTable& target, int32_t field);
  // Makes the column used, and the child columns it passes through.
  void MarkUsed(int32_t column);
  // Appends the (table name or alias, column name) pairs under which a
  // qualified reference finds the column through this operator's inputs:
  // a table's names, a derived table's alias, and what a join passes on.
  void CollectQualifiedNames(int32_t column, std::vector<std::pair<std::string, std::string>>& names);

  virtual void MakeNamesUnique();
  virtual void Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor);
  virtual void SetTop(int64_t first_row, int64_t row_count);
  // Builds the visible columns from `items[0..high_index]` (a negative
  // high_index: no list). Expression items are taken over.
  virtual void SetSelectList(TKSTSelectList& items, int32_t high_index, bool make_distinct);
  virtual void SetOrderBy(std::string_view field_list, std::string_view descending_list,
                          std::string_view case_insensitive_list);
  void SetDistinct(std::string_view names);
  void SetResultTable(bool in_memory, bool immediate, std::string table_name, std::string database_name);
  void ApplyOrderBy(bool clear_after);

  // The lock helpers the statements use around Execute.
  bool OpenTables();
  bool LockTables();
  bool UnlockTables();

  // Copies the rows into the result table (once).
  void Materialize();
  // An inner operator that has filled its result table (its children are
  // gone); a table operator never fills one.
  bool HasRun() const { return !IsTableOperator && Materialized && !LeftChild && !RightChild; }

  // Fields, as the statements and operators above read them.
  bool TopLevel = false;
  bool IsTableOperator = false;
  bool Grouping = false;
  std::unique_ptr<TKSTExpression> Filter;
  int64_t RowLimit = -1;
  int64_t FirstRow = -1;
  bool SelectListSet = false;
  TKSTIntoTarget Into;
  std::string TableName;
  std::string Alias;
  bool Materialized = true;
  std::unique_ptr<TKSTOperatorTable> ResultTable;
  std::vector<int32_t> VisibleColumns;
  bool LeftMissing = false;
  bool RightMissing = false;
  bool Distinct = false;
  std::string DistinctNames;
  std::vector<int32_t> DistinctColumns;
  // The result table has no unique index for DISTINCT: a memo is among the
  // distinct columns, and the operator itself keeps the rows distinct.
  bool DistinctKeptByOperator = false;
  TKSTOperatorOrder Order;  // ORDER BY fields with their descending and case-insensitive subsets
  bool HasExpressionColumns = false;
  bool TablesLocked = false;
  bool DisableTempFiles = false;
  std::string SessionName;
  std::vector<TKSTFieldLink> Columns;
  std::unique_ptr<TKSTAO> LeftChild;
  std::unique_ptr<TKSTAO> RightChild;

 protected:
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return false; }
  virtual int64_t InternalRecordCount();
  // Makes used the columns `condition` reads, down to the inputs whose
  // result tables must hold them (every column for a correlated subquery).
  void UseColumnsReadBy(TKSTExpression& condition);
  // Makes every column used when `expression` holds a correlated subquery,
  // which is planned again for every row and may read any of them.
  void UseAllColumnsForCorrelatedSubquery(TKSTExpression& expression);
  // Marks used the child columns that this operator's filter and computed
  // columns read through its pass-through columns: the child's result
  // table must hold them, since the child is gone once it is materialized.
  void UseColumnsReadBelow();
  // Between the children's execution and materialization.
  virtual void AfterChildrenExecuted() {}

  // A column passing through child column `a` of LeftChild; false when it
  // is skipped (hidden under a child's select list, and `skip_hidden`).
  bool AddPassThroughColumn(int32_t a, bool skip_hidden);
  // Appends a column passing through `child`'s column `a` as it stands.
  void AddChildColumn(TKSTAO* child, int32_t a);
  // A pass-through column for each column LeftChild shows: its select list
  // in order, else every column. Two of them may be shown under one name (a
  // AS k, b AS k, or a column of each side of a join): the names are kept
  // apart, since each needs a field of its own in the result table.
  void PassShownChildColumns();
  // A column FindFields found: appended to `found` unless it is there, and
  // made used when `set_used`.
  void TakeFoundColumn(int32_t column, bool set_used, std::vector<int32_t>& found);
  // Makes a column computing `expression` (taken over, bound to this
  // operator), shown as `alias`; answers its number. Its Name is the alias
  // unless another column already has that name (a computed item named
  // after a column it reads): then the first free name of the chain that
  // MakeNamesDistinct follows, since the result table needs a field of its
  // own for it.
  int32_t AddExpressionColumn(std::unique_ptr<TKSTExpression> expression, const std::string& alias);
  bool HasSelectList() const { return !VisibleColumns.empty(); }
  // Renames clashing column names (without case): a clashing name gets
  // "_1", then each further attempt the next number appended (X, X_1,
  // X_12, ...); hidden columns settle first.
  void MakeNamesDistinct();
  // `name` when no column but `ignored` has that Name yet (without case),
  // else the first of name_1, name_12, ... that none has.
  std::string FreeColumnName(const std::string& name, int32_t ignored = -1) const;
  // While SetSelectList runs: the name keys (AnsiTextKey) of the first
  // SelectListKeysCount columns, so that an added item's name is settled by
  // hash lookups instead of a compare with every column (a select list of
  // many items would otherwise take time growing with their square). The
  // names of columns already there do not change while a list is set.
  std::unordered_set<std::string>* SelectListNameKeys = nullptr;
  size_t SelectListKeysCount = 0;
  std::string FreeSelectListName(const std::string& name);
  // SetTop on `child`; when the child took the limit and fills a result
  // table of its own, the rows before the first row are skipped there (the
  // lowest operator that fills), so this operator starts at its first row.
  void PassTopTo(TKSTAO& child, int64_t first_row, int64_t row_count);
  // The table that holds the column's value, following pass-through
  // columns down; nullptr when none (an expression, a missing outer side).
  TKSTOperatorTable* ValueTable(int32_t column, int32_t& field);

  TKSTVariant ValueBuffer;
  // The result table's projection (FinishResultTable).
  std::vector<std::string> ProjectionNames;
  std::vector<std::string> ProjectionDisplayNames;
  TKSTRelationalOperator* OuterContext = nullptr;
  TKSTCursor* OuterCursor = nullptr;

 private:
  void CreateResultTable(std::vector<std::string>& names, std::vector<std::string>& display_names);
  // Copies the rows of the result table, in the order it keeps in memory,
  // into a new temporary result table that holds them in that order, and
  // reads that one instead.
  void StoreInOrder();
  void FillResultTable();
  void FinishResultTable(std::vector<std::string>& names, std::vector<std::string>& display_names);
  void CheckFieldNo(const TKSTError& error, int32_t column) const;
};

// The names this thread has tried for columns that clash, in all: the work
// of settling the names of joins, which grows with the columns' number.
uint64_t ColumnNamesTried();

// Calls `f` on `node` and on every node below it (nothing for nullptr).
void ForEachExprNode(TKSTExprNode* node, const std::function<void(TKSTExprNode&)>& f);

// Whether `list` holds `name` (without case).
bool NameListHas(const std::vector<std::string>& list, std::string_view name);
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace kst
