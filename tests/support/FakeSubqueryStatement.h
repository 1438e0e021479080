// A stand-in for the SQL layer's subquery statement, for tests of the
// expression layer.
//
// The "query" is the run of tokens from the lexer's current one up to the
// ")" that closes it (or a token STOP), which the factory leaves current. A
// query holding the word OUTER refers to the enclosing query: its tree cannot
// be built without an outer operator. The result is a table of integers (or
// nulls) that Script.Rows makes, given the outer cursor of the run, so a
// correlated query can read the outer row through the cursor's current
// record. Script counts parses, builds and executions, and can make the
// build or the execution fail.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/cursor/Cursor.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/SubqueryStatement.h"

namespace kst::test {

using FakeRow = std::vector<std::optional<int32_t>>;

struct FakeSubqueryScript {
  int Parses = 0;
  int Builds = 0;
  int Executes = 0;
  int Locates = 0;
  int32_t Fields = 1;
  // The rows of a run; by default one row holding 7.
  std::function<std::vector<FakeRow>(TKSTCursor* outer_cursor)> Rows = [](TKSTCursor*) {
    return std::vector<FakeRow>{{7}};
  };
  bool FailBuild = false;
  bool FailExecute = false;
  uint8_t FirstType = fkInteger;
  int32_t FirstSize = 0;
  // The outer cursor's current record seen by the last execution.
  uint8_t* RecordSeen = nullptr;
};

inline FakeSubqueryScript& Script() {
  static FakeSubqueryScript script;
  return script;
}

class FakeSubqueryStatement : public TKSTSubqueryStatement {
 public:
  explicit FakeSubqueryStatement(TKSTLexer& lexer) {
    ++Script().Parses;
    int depth = 0;
    TToken t;
    for (lexer.GetCurrentToken(t); t.Kind != tktNone; lexer.GetNextToken(t)) {
      if (t.Kind == tktLeftParenthesis) ++depth;
      if (t.Kind == tktRightParenthesis && depth-- == 0) break;
      if (t.Text == "STOP") break;
      if (t.Text == "OUTER") outer_ = true;
    }
  }
  static std::unique_ptr<TKSTSubqueryStatement> Make(TKSTLexer& lexer, TKSTQueryContext*) {
    return std::make_unique<FakeSubqueryStatement>(lexer);
  }

  bool BuildOperatorTree(TKSTRelationalOperator* outer) override {
    ++Script().Builds;
    if (Script().FailBuild) throw std::runtime_error("build failed");
    return !outer_ || outer != nullptr;
  }
  void BuildColumnTree(TKSTRelationalOperator* outer_op, TKSTCursor*) override { BuildOperatorTree(outer_op); }
  uint8_t FirstColumnDataType() override { return Script().FirstType; }
  int32_t FirstColumnSize() override { return Script().FirstSize; }

  void Execute(TKSTQueryContext*, TKSTRelationalOperator*, TKSTCursor* outer_cursor) override {
    ++Script().Executes;
    Script().RecordSeen = outer_cursor ? outer_cursor->CurrentRecord : nullptr;
    if (Script().FailExecute) throw std::runtime_error("execution failed");
    rows_ = Script().Rows(outer_cursor);
  }
  int32_t FieldCount() override { return Script().Fields; }
  int64_t RecordCount() override { return static_cast<int64_t>(rows_.size()); }
  void GetFirstRowValue(int32_t field, TKSTVariant& value) override {
    value.Clear(vkInteger);
    const FakeRow& row = rows_.at(0);
    const auto& v = static_cast<size_t>(field) < row.size() ? row[static_cast<size_t>(field)] : row.at(0);
    if (v) value.SetAsInteger(*v);
  }
  bool Locate(const TKSTVariant& probe) override {
    ++Script().Locates;
    for (const FakeRow& row : rows_)
      if (Value(row).Compare(probe, false, false, false) == crEqual) return true;
    return false;
  }
  bool LocateByCompare(uint8_t comparison, const TKSTVariant& probe) override {
    ++Script().Locates;
    for (const FakeRow& row : rows_)
      if (ComparisonHolds(comparison, Value(row).Compare(probe, true, false, false), true)) return true;
    return false;
  }

 private:
  static TKSTVariant Value(const FakeRow& row) {
    TKSTVariant v{vkInteger};
    if (row.at(0)) v.SetAsInteger(*row.at(0));
    return v;
  }
  bool outer_ = false;
  std::vector<FakeRow> rows_;
};

// Installs the fake for a scope with a fresh script.
class FakeSubqueryInstall {
 public:
  FakeSubqueryInstall() {
    Script() = FakeSubqueryScript{};
    InstallSubqueryStatementFactory(&FakeSubqueryStatement::Make);
  }
  ~FakeSubqueryInstall() { InstallSubqueryStatementFactory(nullptr); }
  FakeSubqueryInstall(const FakeSubqueryInstall&) = delete;
  FakeSubqueryInstall& operator=(const FakeSubqueryInstall&) = delete;
};

}  // namespace kst::test
