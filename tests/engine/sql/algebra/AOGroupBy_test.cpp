#include "engine/sql/algebra/AOGroupBy.h"

#include "engine/expr/ExprNodeField.h"
#include "engine/sql/algebra/AOTableExpr.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "tests/engine/sql/algebra/AlgebraFixture.h"
#include "tests/engine/sql/algebra/TestAggregates.h"

namespace kst::test {
namespace {


class Grouping : public AlgebraTest {
 protected:
  void SetUp() override {
    AddTable("t", {"k", "v"},
             {{N, I(1)}, {I(1), I(2)}, {N, I(3)}, {I(2), I(4)}, {I(1), I(5)}, {I(3), N}, {I(2), I(4)}, {I(1), I(1)}});
    AddTable("empty", {"k", "v"}, {}, {fkInteger, fkInteger});
  }
  static TKSTSelectListItem Expr(std::unique_ptr<TKSTExprNode> root, const std::string& alias) {
    TKSTSelectListItem item("", "", true, alias);
    item.Expression = std::make_unique<TKSTExpression>(std::move(root));
    return item;
  }
  // HAVING <aggregate> > bound.
  static std::unique_ptr<TKSTExpression> Having(std::unique_ptr<TKSTExprNode> aggregate, int bound) {
    auto c = Condition("x > " + std::to_string(bound));
    c->Root->SetOperand(0, std::move(aggregate));
    return c;
  }
  // SELECT [DISTINCT] items FROM table [WHERE] GROUP BY groups [HAVING].
  std::unique_ptr<TKSTAO> Run(const std::string& table, std::vector<std::string> groups, TKSTSelectList items,
                              bool distinct = false, const std::string& where = "",
                              std::unique_ptr<TKSTExpression> having = nullptr) {
    auto child = Table(table);
    if (!where.empty()) child->AddCondition(Condition(where).release());
    TKSTFields fields;
    for (const std::string& g : groups) fields.emplace_back("", g);
    const int32_t high = static_cast<int32_t>(items.size()) - 1;
    auto group = std::make_unique<TKSTAOGroupBy>(std::move(child), &fields, items, high);
    group->SetSelectList(items, high, distinct);
    if (having) group->AddCondition(having.release());
    group->Execute(true, nullptr, nullptr);
    return group;
  }
  Feed feed;
};

TEST_F(Grouping, NullKeysFormOneGroupAndAggregatesMatchSqlite) {
  TKSTSelectList items;
  items.emplace_back("", "k");
  items.push_back(Expr(std::make_unique<CountStar>(&feed), "n"));
  items.push_back(Expr(std::make_unique<Sum>("v"), "s"));
  auto g = Run("t", {"k"}, std::move(items));
  EXPECT_EQ(Rows(*g), SqliteRows("SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k"));
  EXPECT_EQ(factory.TemporaryCount(), 1);  // the root's own result
}

TEST_F(Grouping, GroupsOfATableReadUnderAConditionAndHavingOnAGroupColumn) {
  TKSTSelectList items;
  items.emplace_back("", "k");
  items.push_back(Expr(std::make_unique<CountStar>(&feed), "n"));
  auto g = Run("t", {"k"}, std::move(items), false, "v > 1", std::unique_ptr<TKSTExpression>(Condition("k > 1")));
  EXPECT_EQ(Rows(*g), SqliteRows("SELECT k, COUNT(*) FROM t WHERE v > 1 GROUP BY k HAVING k > 1"));
}

TEST_F(Grouping, GroupByOverAnEmptyInputGivesNoGroupAndAnAggregateAloneOneRow) {
  TKSTSelectList items;
  items.emplace_back("", "k");
  items.push_back(Expr(std::make_unique<Sum>("v"), "s"));
  EXPECT_TRUE(Rows(*Run("empty", {"k"}, std::move(items))).empty());
  TKSTSelectList alone;
  alone.push_back(Expr(std::make_unique<Sum>("v"), "s"));
  EXPECT_EQ(Rows(*Run("empty", {}, std::move(alone))), (Multiset{"NULL"}));
}

// COUNT(*) alone reads no row; with WHERE the count is the filtered one;
// another aggregate in HAVING makes every row count.
TEST_F(Grouping, CountStarShortcutOnlyWhenEveryAggregateIsCountStar) {
  {
    TKSTSelectList items;
    items.push_back(Expr(std::make_unique<CountStar>(&feed), "a"));
    items.push_back(Expr(std::make_unique<CountStar>(&feed), "b"));
    EXPECT_EQ(Rows(*Run("t", {}, std::move(items))), (Multiset{"8|8"}));
    EXPECT_EQ(feed.accumulated, 0);
    EXPECT_EQ(feed.row_counts, 2);
  }
  {
    TKSTSelectList items;
    items.push_back(Expr(std::make_unique<CountStar>(&feed), "a"));
    EXPECT_EQ(Rows(*Run("t", {}, std::move(items), false, "v > 2")), SqliteRows("SELECT COUNT(*) FROM t WHERE v > 2"));
  }
  {
    TKSTSelectList items;
    items.push_back(Expr(std::make_unique<CountStar>(&feed), "a"));
    EXPECT_EQ(Rows(*Run("t", {}, std::move(items), false, "", Having(std::make_unique<Sum>("v"), 100))),
              SqliteRows("SELECT COUNT(*) FROM t HAVING SUM(v) > 100"));
    TKSTSelectList again;
    again.push_back(Expr(std::make_unique<CountStar>(&feed), "a"));
    EXPECT_EQ(Rows(*Run("t", {}, std::move(again), false, "", Having(std::make_unique<Sum>("v"), 10))),
              SqliteRows("SELECT COUNT(*) FROM t HAVING SUM(v) > 10"));
  }
  {
    // HAVING COUNT(*) keeps the shortcut.
    TKSTSelectList items;
    items.push_back(Expr(std::make_unique<CountStar>(&feed), "a"));
    EXPECT_EQ(Rows(*Run("t", {}, std::move(items), false, "", Having(std::make_unique<CountStar>(&feed), 7))),
              SqliteRows("SELECT COUNT(*) FROM t HAVING COUNT(*) > 7"));
  }
}

TEST_F(Grouping, HavingTestsEveryGroup) {
  TKSTSelectList items;
  items.emplace_back("", "k");
  items.push_back(Expr(std::make_unique<Sum>("v"), "s"));
  auto g = Run("t", {"k"}, std::move(items), false, "", Having(std::make_unique<CountStar>(&feed), 1));
  EXPECT_EQ(Rows(*g), SqliteRows("SELECT k, SUM(v) FROM t GROUP BY k HAVING COUNT(*) > 1"));
}

TEST_F(Grouping, GroupedSelectDistinctDropsRepeatedGroups) {
  TKSTSelectList items;
  items.push_back(Expr(std::make_unique<CountStar>(&feed), "n"));
  auto g = Run("t", {"k"}, std::move(items), true);
  EXPECT_EQ(Rows(*g), SqliteRows("SELECT DISTINCT COUNT(*) FROM t GROUP BY k"));
}

TEST_F(Grouping, ItemsOutsideTheGroupsRaiseTheirCodes) {
  auto code = [&](auto f) {
    try {
      f();
    } catch (const EKSTException& e) {
      return e.NativeErrorCode();
    }
    return 0;
  };
  EXPECT_EQ(code([&] {
              TKSTSelectList items;
              items.emplace_back("", "v");
              Run("t", {"k"}, std::move(items));
            }),
            10342);
  EXPECT_EQ(code([&] {
              TKSTSelectList items;
              items.emplace_back("", "nope");
              Run("t", {"k"}, std::move(items));
            }),
            10341);
  EXPECT_EQ(code([&] {
              TKSTSelectList items;
              items.emplace_back("", "k");
              Run("t", {"nope"}, std::move(items));
            }),
            20245);
  EXPECT_EQ(code([&] {
              TKSTSelectList items;
              items.push_back(Expr(std::make_unique<TKSTExprNodeField>(nullptr, "", "v"), "e"));
              Run("t", {"k"}, std::move(items));
            }),
            20269);
  EXPECT_EQ(factory.TemporaryCount(), 0);
}

}  // namespace
}  // namespace kst::test
