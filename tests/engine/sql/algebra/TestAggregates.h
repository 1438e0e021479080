// COUNT(*) and SUM nodes of the tests' own, counting how they were fed
// (accumulated row by row, or given the row count at once), so that the
// grouping operator is tested apart from the expression layer's functions.
#pragma once

#include <memory>
#include <string>

#include "engine/expr/ExprNode.h"
#include "engine/expr/ExprNodeField.h"

namespace kst::test {

struct Feed {
  int accumulated = 0;
  int row_counts = 0;
};

class CountStar : public TKSTExprNode {
 public:
  explicit CountStar(Feed* feed) : TKSTExprNode(0, false, false), feed_(feed) {}
  TKSTVariant& GetValue() override {
    Result.Clear(vkLargeInt);
    Result.SetAsLargeint(n_);
    return Result;
  }
  uint8_t GetDataType() override { return fkLargeInt; }
  bool IsAggregated() override { return true; }
  bool IsCountStar() override { return true; }
  void ResetAggregate() override { n_ = 0; }
  void Accumulate() override {
    ++n_;
    ++feed_->accumulated;
  }
  void SetRowCount(int64_t count) override {
    n_ = count;
    ++feed_->row_counts;
  }

 private:
  Feed* feed_;
  int64_t n_ = 0;
};

class Sum : public TKSTExprNode {
 public:
  explicit Sum(const std::string& field) : TKSTExprNode(0, false, false) {
    AddOperand(std::make_unique<TKSTExprNodeField>(nullptr, "", field));
  }
  TKSTVariant& GetValue() override {
    Result.Clear(vkLargeInt);
    if (any_) Result.SetAsLargeint(sum_);
    return Result;
  }
  uint8_t GetDataType() override { return fkLargeInt; }
  bool IsAggregated() override { return true; }
  void ResetAggregate() override {
    sum_ = 0;
    any_ = false;
  }
  void Accumulate() override {
    const TKSTVariant& v = Operand(0)->GetValue();
    if (v.IsNull()) return;
    sum_ += v.GetAsLargeint();
    any_ = true;
  }

 private:
  int64_t sum_ = 0;
  bool any_ = false;
};

}  // namespace kst::test
