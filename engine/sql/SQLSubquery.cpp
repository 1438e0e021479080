/*
 * Wraps a parsed union statement as the subquery object the expression layer drives. The
 * expression layer plans it against the outer operator, either to place conditions or to type
 * columns, then executes it and reads results through the statement's root operator tree. Scalar
 * reads, type queries and membership tests look at the first visible column. Visible columns come
 * from the root's output map when it has one; otherwise hidden columns are skipped.
 */
#include "engine/sql/SQLSubquery.h"

#include "engine/sql/SQLSelect.h"

namespace kst {

namespace {

class SQLSubqueryStatement : public TKSTSubqueryStatement {
 public:
  SQLSubqueryStatement(std::unique_ptr<TKSTSQLUnion> statement, TKSTQueryContext* query)
      : statement_(std::move(statement)), query_(query) {}

  bool BuildOperatorTree(TKSTRelationalOperator* outer) override {
    statement_->BuildOperatorTree(query_, true, dynamic_cast<TKSTAO*>(outer), nullptr,
                                  TKSTPlanPurpose::kPlaceConditions);
    // The result reports whether the statement applied its conditions during the planning pass
    // above.
    return statement_->AreConditionsApplied();
  }
  void BuildColumnTree(TKSTRelationalOperator* outer_op, TKSTCursor* outer_cursor) override {
    statement_->BuildOperatorTree(query_, true, dynamic_cast<TKSTAO*>(outer_op), outer_cursor,
                                  TKSTPlanPurpose::kTypeColumns);
  }
  uint8_t FirstColumnDataType() override { return Root().GetFieldDataType(FirstColumn()); }
  int32_t FirstColumnSize() override { return Root().GetFieldSize(FirstColumn()); }

  void Execute(TKSTQueryContext* query, TKSTRelationalOperator* outer_op, TKSTCursor* outer_cursor) override {
    bool read_only = true;
    // A null query falls back to the context the statement was created with.
    statement_->Execute(query != nullptr ? query : query_, true, false, read_only, dynamic_cast<TKSTAO*>(outer_op),
                        outer_cursor);
  }
  int32_t FieldCount() override {
    TKSTAO& root = Root();
    // A nonzero visible count means the root maps output fields; otherwise visible columns are
    // counted by skipping hidden ones.
    if (root.VisibleCount() > 0) return root.VisibleCount();
    int32_t n = 0;
    for (int32_t i = 0; i < root.ColumnCount(); ++i)
      if (!root.Column(i).Hidden) ++n;
    return n;
  }
  int64_t RecordCount() override { return Root().RecordCount(); }
  void GetFirstRowValue(int32_t field, TKSTVariant& value) override {
    TKSTAO& root = Root();
    root.First();
    root.GetFieldValue(value, Column(field), true);
  }
  bool Locate(const TKSTVariant& probe) override {
    return Any([&](const TKSTVariant& v) { return v.Compare(probe, false, false, false) == crEqual; });
  }
  bool LocateByCompare(uint8_t comparison, const TKSTVariant& probe) override {
    return Any([&](const TKSTVariant& v) {
      const CompareResult r = v.Compare(probe, false, false, false);
      switch (comparison) {
        // Codes compare row value against probe: 1 equal, 2 not equal, 3 greater, 4 less, 5
        // greater-or-equal, 6 less-or-equal; any other code matches no row.
        case 1: return r == crEqual;
        case 2: return r != crEqual;
        case 3: return r == crGreater;
        case 4: return r == crLess;
        case 5: return r != crLess;
        case 6: return r != crGreater;
        default: return false;
      }
    });
  }

 private:
  TKSTAO& Root() { return *statement_->OperatorTree; }
  // The column of visible field `field`.
  int32_t Column(int32_t field) {
    TKSTAO& root = Root();
    if (root.VisibleCount() > 0) return root.GetOutputFieldNo(field);
    for (int32_t i = 0; i < root.ColumnCount(); ++i)
      if (!root.Column(i).Hidden && field-- == 0) return i;
    return 0;
  }
  int32_t FirstColumn() { return Column(0); }
  // Whether `holds` is true of a row's non-null first field.
  template <class F>
  bool Any(F&& holds) {
    TKSTAO& root = Root();
    const int32_t column = FirstColumn();
    for (root.First(); !root.Eof(); root.Next()) {
      root.GetFieldValue(value_, column, true);
      // Rows are scanned from the first, stopping at the first match; null row values never match.
      if (!value_.IsNull() && !probe_null_ && holds(value_)) return true;
    }
    return false;
  }

  std::unique_ptr<TKSTSQLUnion> statement_;
  TKSTQueryContext* query_;
  TKSTVariant value_;
  bool probe_null_ = false;
};

}  // namespace

std::unique_ptr<TKSTSubqueryStatement> CreateSubqueryStatement(TKSTLexer& lexer, TKSTQueryContext* query) {
  // The statement keeps `query` for planning and as the fallback context for Execute.
  return std::make_unique<SQLSubqueryStatement>(TKSTSQLCommand::Create<TKSTSQLUnion>(&lexer, query), query);
}

}  // namespace kst
