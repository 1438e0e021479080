// A relational operator with fixed columns and one current row, for tests
// of field references bound to operators. It records what FindFields was
// asked and which columns it marked used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/Expression.h"
#include "engine/expr/RelationalOperator.h"
#include "platform/rtl/Collation.h"

namespace kst::test {

// One column of the operator. Hidden columns are skipped by FindFields when flags.SkipHidden is
// set.
struct FakeColumn {
  std::string Table;
  std::string Name;
  uint8_t Kind;  // FieldKind
  int32_t Size = 0;
  int32_t Precision = 0;
  bool Hidden = false;
};

class FakeRelationalOperator : public TKSTRelationalOperator {
 public:
  // `row` starts with one variant made from vkNone per column, and no column is marked used. Tests
  // fill `row` to set the current values.
  explicit FakeRelationalOperator(std::vector<FakeColumn> columns) : columns_(std::move(columns)) {
    for (size_t i = 0; i < columns_.size(); ++i) row.emplace_back(vkNone);
    used.assign(columns_.size(), false);
  }

  // Matches the name case-insensitively and, when a table is given, the table too; an empty
  // table_name matches any table. Indices are appended without clearing `found`, and only this
  // call's count is returned. For example, with T.A, U.A, T.B, FindFields("a", "") adds 0 and 1
  // and returns 2, while table "u" adds only 1.
  int32_t FindFields(std::string_view field_name, std::string_view table_name, const TKSTFindFieldsFlags& flags,
                     std::vector<int32_t>& found) override {
    last_flags = flags;
    int32_t n = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const FakeColumn& c = columns_[i];
      if (flags.SkipHidden && c.Hidden) continue;
      if (!platform::AnsiSameText(c.Name, field_name)) continue;
      if (!table_name.empty() && !platform::AnsiSameText(c.Table, table_name)) continue;
      found.push_back(static_cast<int32_t>(i));
      if (flags.SetUsed) used[i] = true;
      ++n;
    }
    return n;
  }
  // At() uses vector::at, so an out-of-range column throws std::out_of_range.
  std::string GetFieldName(int32_t column) override { return At(column).Name; }
  uint8_t GetFieldDataType(int32_t column) override { return At(column).Kind; }
  int32_t GetFieldSize(int32_t column) override { return At(column).Size; }
  int32_t GetFieldPrecision(int32_t column) override { return At(column).Precision; }
  void GetFieldValue(TKSTVariant& value, int32_t column, bool) override {
    // The trailing flag is ignored; the value comes from `row` at the column's position.
    value.Assign(row[static_cast<size_t>(column)], true);
  }
  // Takes ownership of each condition and keeps them in the order added.
  void AddCondition(TKSTExpression* condition) override { conditions.emplace_back(condition); }
  // With no children, no grouping and no push-down stop, the operator behaves as a leaf.
  TKSTRelationalOperator* Left() override { return nullptr; }
  TKSTRelationalOperator* Right() override { return nullptr; }
  bool StopsPushDown() override { return false; }
  bool IsGrouping() override { return false; }
  TKSTRelationalOperator* EnclosingOperator() override { return enclosing_op; }
  TKSTCursor* EnclosingCursor() override { return enclosing_cursor; }
  // Both values are stored as given and returned unchanged by EnclosingOperator and
  // EnclosingCursor.
  void SetEnclosingLevel(TKSTRelationalOperator* op, TKSTCursor* cursor) override {
    enclosing_op = op;
    enclosing_cursor = cursor;
  }

  std::vector<TKSTVariant> row;  // the current row, one value per column
  // One flag per column, set only by FindFields with flags.SetUsed.
  std::vector<bool> used;
  // Overwritten by each FindFields call.
  TKSTFindFieldsFlags last_flags;
  std::vector<std::unique_ptr<TKSTExpression>> conditions;
  // The query level around this operator's (SetEnclosingLevel).
  TKSTRelationalOperator* enclosing_op = nullptr;
  TKSTCursor* enclosing_cursor = nullptr;

 private:
  const FakeColumn& At(int32_t column) const { return columns_.at(static_cast<size_t>(column)); }
  std::vector<FakeColumn> columns_;
};

}  // namespace kst::test
