// The planner's reshaping of trees: AND combination and merging, conjuncts
// pushed down to the operators that know their fields (not below an outer
// join), join keys taken out of ON conditions, the comparison tables and
// the test for a default given as an expression.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/SQLLexer.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/Expression.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTrees.h"
#include "tests/support/FakeRelationalOperator.h"

namespace kst {
namespace {

using namespace test;

// A join of two operators; `outer` makes it a LEFT join.
class FakeJoin : public FakeRelationalOperator {
 public:
  // The join keeps plain pointers to its two sides and never frees them, so the operators it is
  // given must outlive it, as the test's local objects declared before it do.
  FakeJoin(TKSTRelationalOperator* left, TKSTRelationalOperator* right, bool outer)
      : FakeRelationalOperator({}), l_(left), r_(right), outer_(outer) {}
  int32_t FindFields(std::string_view name, std::string_view table, const TKSTFindFieldsFlags& flags,
                     std::vector<int32_t>& found) override {
    // Each side appends its matches to `found`, left side first, and the counts are added, so a
    // name that both sides know gives 2.
    return l_->FindFields(name, table, flags, found) + r_->FindFields(name, table, flags, found);
  }
  TKSTRelationalOperator* Left() override { return l_; }
  TKSTRelationalOperator* Right() override { return r_; }
  // Only a LEFT join reports that push-down stops here, which is what keeps conjuncts at the join
  // in the second part of the push-down test.
  bool StopsPushDown() override { return outer_; }

 private:
  TKSTRelationalOperator* l_;
  TKSTRelationalOperator* r_;
  bool outer_;
};

// A condition parsed from SQL text over no cursor.
std::unique_ptr<TKSTExpression> Parse(const std::string& text) {
  auto e = std::make_unique<TKSTExpression>();
  // Each lexer stays alive until the test program ends and none is ever freed or reused, so a tree
  // returned from here can still reach its tokens after Parse returns.
  static std::vector<std::unique_ptr<TKSTLexer>> lexers;  // trees keep their tokens
  lexers.push_back(std::make_unique<TKSTLexer>(text));
  lexers.back()->NextCommand();
  e->ParseCondition(nullptr, lexers.back().get());
  return e;
}

// Follows operand 0 down from `n` until it reaches a field node and returns it as "table.field",
// or "-" once the chain ends; for `a.x = 1` the comparison's operand 0 is the field, giving "a.x",
// and for an AND it descends into the first conjunct.
std::string FieldOf(const TKSTExprNode* n) {
  if (n == nullptr) return "-";
  if (n->IsFieldNode()) {
    auto* f = static_cast<const TKSTExprNodeField*>(n);
    return f->TableName + "." + f->FieldName;
  }
  // Only operand 0 is followed, so the result reflects the leftmost path of the tree, and a field
  // further right is never reached.
  return FieldOf(n->OperandCount() > 0 ? n->Operand(0) : nullptr);
}

TEST(ExpressionPlanningTest, CombineWithAndMergesNestedAndsBehindTheOtherConjuncts) {
  auto a = Parse("a.x = 1 AND a.y = 2");
  auto b = Parse("b.z = 3");
  // The other expression's tree moves into `a`, leaving `b` without a root, and its comparison is
  // appended to a's existing AND as a third operand instead of nesting a second AND.
  a->CombineWithAnd(*b);
  EXPECT_FALSE(b->Root);
  ASSERT_EQ(a->Root->Operator, eoAnd);
  ASSERT_EQ(a->Root->OperandCount(), 3);
  EXPECT_EQ(FieldOf(a->Root->Operand(2)), "b.z");

  auto single = Parse("a.x = 1");
  auto pair = Parse("b.y = 1 AND b.z = 2");
  // When the argument is itself an AND, its conjuncts are flattened into one AND behind the
  // receiver's own root: a.x comes first, then b.y, then b.z.
  single->CombineWithAnd(*pair);
  ASSERT_EQ(single->Root->OperandCount(), 3);
  EXPECT_EQ(FieldOf(single->Root->Operand(0)), "a.x");
  EXPECT_EQ(FieldOf(single->Root->Operand(2)), "b.z");

  TKSTExpression empty;
  auto c = Parse("c.q = 1");
  TKSTExprNode* root = c->Root.get();
  // Combining into an expression with no tree takes over the other's root node itself, the same
  // pointer, without wrapping it in an AND.
  empty.CombineWithAnd(*c);
  EXPECT_EQ(empty.Root.get(), root);

  // A parsed condition is merged the same way: the nested conjuncts follow.
  auto parsed = Parse("(a.x = 1 AND a.y = 2) AND a.z = 3");
  ASSERT_EQ(parsed->Root->OperandCount(), 3);
  // The outer AND's own conjunct a.z takes slot 0 and the inner a.x and a.y move behind it, so the
  // order differs from the source text.
  EXPECT_EQ(FieldOf(parsed->Root->Operand(0)), "a.z");
  EXPECT_EQ(FieldOf(parsed->Root->Operand(1)), "a.x");

  // An AND under an OR stays where it is.
  auto o = Parse("a.x = 1");
  auto p = Parse("(b.y = 1 AND b.z = 2) OR b.w = 3");
  o->CombineWithAnd(*p);
  // Only an AND at the top is flattened: p's OR root joins as a single second operand, with its
  // inner AND left unchanged.
  ASSERT_EQ(o->Root->OperandCount(), 2);
  EXPECT_EQ(o->Root->Operand(1)->Operator, eoOr);
}

TEST(ExpressionPlanningTest, WhereConjunctsMoveToTheTablesThatKnowThemButNotBelowAnOuterJoin) {
  // Each fake operator knows exactly one field, so a conjunct goes to whichever operator's
  // FindFields finds its field.
  FakeRelationalOperator a({{"a", "x", fkInteger}}), b({{"b", "y", fkInteger}});
  FakeJoin inner(&a, &b, false);
  auto where = Parse("a.x = 1 AND b.y = 2");
  where->PushDownConditions(&inner, nullptr, false, true, nullptr);
  // Both conjuncts have moved down to their tables, leaving the WHERE tree empty and giving the
  // inner join itself no condition.
  EXPECT_TRUE(where->IsEmpty());
  ASSERT_EQ(a.conditions.size(), 1u);
  ASSERT_EQ(b.conditions.size(), 1u);
  EXPECT_EQ(FieldOf(a.conditions[0]->Root.get()), "a.x");
  EXPECT_TRUE(inner.conditions.empty());

  FakeRelationalOperator c({{"c", "x", fkInteger}}), d({{"d", "y", fkInteger}});
  FakeJoin left(&c, &d, true);
  auto on_inner_side = Parse("d.y = 2 AND c.x = d.y AND c.x = 5");
  on_inner_side->PushDownConditions(&left, nullptr, false, true, nullptr);
  // Below the LEFT join nothing reaches c or d, not even c.x = 5, which names a field of c alone.
  EXPECT_TRUE(c.conditions.empty());
  EXPECT_TRUE(d.conditions.empty());
  // The join itself takes what it can evaluate, as one AND in order.
  ASSERT_EQ(left.conditions.size(), 1u);
  EXPECT_EQ(left.conditions[0]->Root->Operator, eoAnd);
  // All three conjuncts stay together, including the cross-side c.x = d.y, which neither side
  // alone could take.
  EXPECT_EQ(left.conditions[0]->Root->OperandCount(), 3);
  EXPECT_TRUE(on_inner_side->IsEmpty());

  // A conjunct no operator knows stays.
  FakeRelationalOperator e({{"e", "x", fkInteger}});
  auto rest = Parse("e.x = 1 AND z.q = 2");
  rest->PushDownConditions(&e, nullptr, false, false, nullptr);
  ASSERT_FALSE(rest->IsEmpty());
  // FieldOf follows operand 0, so this holds whether the remainder is the z.q comparison itself or
  // an AND whose first conjunct it is.
  EXPECT_EQ(FieldOf(rest->Root.get()), "z.q");
}

TEST(ExpressionPlanningTest, JoinKeysLeaveTheOnConditionInTheirOwnOrder) {
  FakeRelationalOperator a({{"a", "x", fkInteger}, {"a", "z", fkInteger}}), b({{"b", "y", fkInteger}});
  auto on = Parse("a.x = b.y AND a.z > 5 AND b.y = a.z");
  TKSTSelectList left, right;
  // Two conjuncts relate a field of each side, a.x = b.y and b.y = a.z; a.z > 5 compares against a
  // constant and is not a key.
  EXPECT_EQ(on->ExtractJoinKeys(&a, &b, left, right), 2);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].Qualifier + "." + left[0].FieldName, "a.x");
  EXPECT_EQ(right[0].FieldName, "y");
  EXPECT_EQ(left[1].FieldName, "y");  // the conjunct's own left side
  // So the right list gets a.z even though `a` is the left operator, because the second key keeps
  // the sides as written in its conjunct.
  EXPECT_EQ(right[1].FieldName, "z");
  // Only the non-key conjunct a.z > 5 is left in the ON tree.
  EXPECT_EQ(FieldOf(on->Root.get()), "a.z");

  auto single = Parse("a.x = b.y");
  left.clear();
  right.clear();
  EXPECT_EQ(single->ExtractJoinKeys(&a, &b, left, right), 1);
  // Taking the only conjunct as a key leaves no root at all.
  EXPECT_FALSE(single->Root);

  // Both fields on one side make no key.
  auto same = Parse("a.x = a.z");
  EXPECT_EQ(same->ExtractJoinKeys(&a, &b, left, right), 0);

  // Both c and d have a field named x, so an unqualified x is found on both sides.
  FakeRelationalOperator c({{"c", "x", fkInteger}}), d({{"d", "x", fkInteger}, {"d", "y", fkInteger}});
  auto ambiguous = Parse("x = d.y");
  // An ambiguous field on the comparison's left raises 10404; the same field on the right, below,
  // raises 10405.
  EXPECT_EQ(CodeOf([&] { ambiguous->ExtractJoinKeys(&c, &d, left, right); }), 10404);
  auto ambiguous_right = Parse("d.y = x");
  EXPECT_EQ(CodeOf([&] { ambiguous_right->ExtractJoinKeys(&c, &d, left, right); }), 10405);
}

TEST(ExpressionPlanningTest, ComparisonTables) {
  struct Row {
    uint8_t op, reversed, negated;
  };
  // Each row gives an operator code, its code once the operands are swapped, and its negation: 1
  // and 2 are their own reverses and negate to each other, 3 and 4 reverse into each other as 5
  // and 6 do, negation pairs 3 with 6 and 4 with 5, and 7 and 0 map to 0 in both tables.
  const Row rows[] = {{1, 1, 2}, {2, 2, 1}, {3, 4, 6}, {4, 3, 5}, {5, 6, 4}, {6, 5, 3}, {7, 0, 0}, {0, 0, 0}};
  for (const Row& r : rows) {
    // Streaming `int(r.op)` prints the failing row's code as a number rather than as a character.
    EXPECT_EQ(ReverseComparison(r.op), r.reversed) << int(r.op);
    EXPECT_EQ(NegateComparison(r.op), r.negated) << int(r.op);
  }
}

TEST(ExpressionPlanningTest, DefaultTextsThatAreExpressions) {
  const auto text = [](const char* s) {
    TKSTVariant v(vkString);
    v.SetAsString(s);
    return v;
  };
  EXPECT_TRUE(IsExpressionText(text("1 + 1")));
  EXPECT_FALSE(IsExpressionText(text("12")));
  EXPECT_FALSE(IsExpressionText(text("abc")));
  EXPECT_FALSE(IsExpressionText(text("a + 1")));
  // A string variant with no value set, and below it an integer variant, both answer false.
  EXPECT_FALSE(IsExpressionText(TKSTVariant(vkString)));
  TKSTVariant number(vkInteger);
  number.SetAsInteger(5);
  EXPECT_FALSE(IsExpressionText(number));
  // Unlike `a + 1`, which answers false, `a * 2 + 1` raises error 30196 instead of giving an
  // answer.
  EXPECT_EQ(CodeOf([&] { IsExpressionText(text("a * 2 + 1")); }), 30196);
}

}  // namespace
}  // namespace kst
