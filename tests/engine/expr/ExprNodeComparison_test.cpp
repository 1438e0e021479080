// Comparisons under both null semantics, case and prefix flags, and the
// preparation of a wide constant against an ANSI field.
#include "engine/expr/ExprNodeComparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTrees.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

// Reads the node's value as a boolean with no null check, because a comparison gives a boolean
// even over null operands, as the test at the end of this group checks.
bool Eval(const NodePtr& n) { return n->GetValue().GetAsBoolean(); }

// Operand pairs that give each CompareResult, in enum order.
struct Pair {
  CompareResult c;
  NodePtr (*l)();
  NodePtr (*r)();
};
// Built once as a function-local static; the position i of a pair is also the position of its
// answer in each Row string of the test below.
const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> pairs = {
      {crEqual, [] { return Int(1); }, [] { return Int(1); }},
      {crLess, [] { return Int(1); }, [] { return Int(2); }},
      {crGreater, [] { return Int(2); }, [] { return Int(1); }},
      {crLeftNull, [] { return Null(vkInteger); }, [] { return Int(1); }},
      {crRightNull, [] { return Int(1); }, [] { return Null(vkInteger); }},
      {crBothNull, [] { return Null(vkInteger); }, [] { return Null(vkInteger); }},
  };
  return pairs;
}

TEST(ExprComparison, EveryResultUnderBothNullSemantics) {
  // Per operator, the answers for Equal, Less, Greater, LeftNull, RightNull,
  // BothNull: with SQL nulls, then folded (null below every value, two
  // nulls equal).
  struct Row {
    uint8_t op;
    const char* sql;
    const char* folded;
  };
  // For example, eoGreaterOrEqual folded is "TFTFTT": a left null is below 1, so false; a right
  // null leaves 1 above it, so true; two nulls are equal, so true. Under SQL nulls every null
  // column is 'F'.
  const std::vector<Row> rows = {
      {eoEqual, "TFFFFF", "TFFFFT"},        {eoNotEqual, "FTTFFF", "FTTTTF"},
      {eoGreater, "FFTFFF", "FFTFTF"},      {eoLess, "FTFFFF", "FTFTFF"},
      {eoGreaterOrEqual, "TFTFFF", "TFTFTT"}, {eoLessOrEqual, "TTFFFF", "TTFTFT"},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < Pairs().size(); ++i) {
      SCOPED_TRACE(std::string(OperatorText(row.op)) + " result " + std::to_string(i));
      const Pair& p = Pairs()[i];
      // The fourth argument of Compare picks the semantics: true here for SQL nulls, false on the
      // next line for folded nulls.
      EXPECT_EQ(Eval(Compare(row.op, p.l(), p.r(), true)), row.sql[i] == 'T');
      EXPECT_EQ(Eval(Compare(row.op, p.l(), p.r(), false)), row.folded[i] == 'T');
    }
  }
}

TEST(ExprComparison, ResultIsABooleanEvenForNulls) {
  auto n = Compare(eoEqual, Null(), Null());
  const TKSTVariant& v = n->GetValue();
  EXPECT_FALSE(v.IsNull());
  EXPECT_EQ(v.Kind(), vkLogical);
}

// The fifth argument makes text compare without case; the sixth makes the left text equal when the
// right text is its prefix, so "Abcdef" matches "Abc" only with it set.
TEST(ExprComparison, CaseAndPrefixFlags) {
  EXPECT_FALSE(Eval(Compare(eoEqual, Text("Abc"), Text("aBC"))));
  EXPECT_TRUE(Eval(Compare(eoEqual, Text("Abc"), Text("aBC"), true, true)));
  EXPECT_FALSE(Eval(Compare(eoEqual, Text("Abcdef"), Text("Abc"))));
  EXPECT_TRUE(Eval(Compare(eoEqual, Text("Abcdef"), Text("Abc"), true, false, true)));
}

TEST(ExprComparison, UnknownOperator) {
  EXPECT_EQ(MessageOf([] { Compare(eoAnd, Int(1), Int(1))->GetValue(); }, 30117),
            "Unknown operator: 'AND' - Native error: 30117");
}

// The raw pointer is taken before the constant moves into the tree, so its Result can be inspected
// after Prepare. Against the ANSI field Name, Prepare turns it into vkString; against the wide
// field it stays vkWideString.
TEST(ExprComparison, WideConstantAgainstAnAnsiFieldIsMadeAnsiOnce) {
  TestCursor c({{"Name", fkString, 10}, {"Wide", fkWideString, 10}});
  TKSTVariant v{vkString};
  v.SetAsString("abc");
  c.Set(0, v);
  auto wide = Const(vkWideString, [](TKSTVariant& r) { r.SetAsWideString(u"abc"); });
  TKSTExprNode* constant = wide.get();
  auto n = Compare(eoEqual, Field(&c, "Name"), std::move(wide));
  n->Prepare();
  EXPECT_EQ(constant->Result.Kind(), vkString);
  EXPECT_TRUE(Eval(n));
  // Against a wide field the constant stays wide.
  auto wide2 = Const(vkWideString, [](TKSTVariant& r) { r.SetAsWideString(u"abc"); });
  TKSTExprNode* constant2 = wide2.get();
  auto m = Compare(eoEqual, Field(&c, "Wide"), std::move(wide2));
  m->Prepare();
  EXPECT_EQ(constant2->Result.Kind(), vkWideString);
}

}  // namespace
}  // namespace kst
