// Arithmetic nodes: result kinds across kinds, wrapping, nulls that keep
// their kind, and the division error.
#include "engine/expr/ExprNodeArithmetic.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTrees.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

NodePtr Small(int16_t v) {
  return Const(vkSmallInt, [&](TKSTVariant& r) { r.SetAsSmallInt(v); });
}
NodePtr Word(uint16_t v) {
  return Const(vkWord, [&](TKSTVariant& r) { r.SetAsWord(v); });
}
NodePtr Currency(double v) {
  return Const(vkCurrency, [&](TKSTVariant& r) { r.SetAsCurrency(v); });
}
NodePtr Date(double d) {
  return Const(vkDate, [&](TKSTVariant& r) { r.SetAsTDate(d); });
}
NodePtr Time(double t) {
  return Const(vkTime, [&](TKSTVariant& r) { r.SetAsTTime(t); });
}

TEST(ExprArithmetic, ResultKindsAcrossKinds) {
  struct Row {
    const char* what;
    NodePtr node;
    uint8_t kind;
  };
  std::vector<Row> rows;
  rows.push_back({"INTEGER + FLOAT", Arith(eoAdd, Int(2), Float(0.5)), vkFloat});
  rows.push_back({"DATE + INTEGER", Arith(eoAdd, Date(45000), Int(1)), vkDate});
  rows.push_back({"DATE + TIME", Arith(eoAdd, Date(45000), Time(0.25)), vkDateTime});
  rows.push_back({"SMALLINT + WORD", Arith(eoAdd, Small(-1), Word(3)), vkWord});
  rows.push_back({"WORD + SMALLINT", Arith(eoAdd, Word(3), Small(-1)), vkInteger});
  rows.push_back({"CURRENCY * FLOAT", Arith(eoMultiply, Currency(2), Float(1.5)), vkFloat});
  rows.push_back({"FLOAT * CURRENCY", Arith(eoMultiply, Float(1.5), Currency(2)), vkCurrency});
  rows.push_back({"- INTEGER", Arith(eoNegate, Int(5)), vkInteger});
  rows.push_back({"INTEGER / INTEGER", Arith(eoDivide, Int(7), Int(2)), vkInteger});
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    const TKSTVariant& v = r.node->GetValue();
    EXPECT_FALSE(v.IsNull());
    EXPECT_EQ(v.Kind(), r.kind);
  }
  EXPECT_DOUBLE_EQ(Arith(eoAdd, Int(2), Float(0.5))->GetValue().GetAsDouble(), 2.5);
  EXPECT_DOUBLE_EQ(Arith(eoAdd, Date(45000), Time(0.25))->GetValue().GetAsTDateTime(), 45000.25);
  EXPECT_EQ(Arith(eoAdd, Word(3), Small(-1))->GetValue().GetAsInteger(), 2);
  EXPECT_DOUBLE_EQ(Arith(eoMultiply, Float(1.5), Currency(2))->GetValue().GetAsCurrency(), 3.0);
  EXPECT_EQ(Arith(eoAdd, Int(1), Int(2), Int(3))->GetValue().GetAsInteger(), 6);
  EXPECT_EQ(Arith(eoNegate, Int(5))->GetValue().GetAsInteger(), -5);
}

TEST(ExprArithmetic, IntegersWrapWithoutError) {
  EXPECT_EQ(Arith(eoAdd, Int(INT32_MAX), Int(1))->GetValue().GetAsInteger(), INT32_MIN);
  EXPECT_EQ(Arith(eoMultiply, Int(65536), Int(65536))->GetValue().GetAsInteger(), 0);
  EXPECT_EQ(Arith(eoAdd, Int(INT32_MIN), Int(-1))->GetValue().GetAsInteger(), INT32_MAX);
}

TEST(ExprArithmetic, DivisionByZero) {
  EXPECT_EQ(CodeOf([] { Arith(eoDivide, Int(1), Int(0))->GetValue(); }), 30128);
  const std::string m = MessageOf([] { Arith(eoDivide, Float(1), Float(0))->GetValue(); }, 30128);
  EXPECT_EQ(m.rfind("Division error: ", 0), 0u) << m;
}

TEST(ExprArithmetic, NullsOfATextFieldAddInEitherOrder) {
  TestCursor c({{"S", fkString, 10}, {"T", fkString, 10}});
  TKSTVariant v{vkString};
  v.SetAsString("abc");
  c.Set(0, v);  // T stays null
  EXPECT_EQ(Arith(eoAdd, Field(&c, "S"), Field(&c, "T"))->GetValue().GetAsString(), "abc");
  auto reversed = Arith(eoAdd, Field(&c, "T"), Field(&c, "S"));
  const TKSTVariant& r = reversed->GetValue();
  EXPECT_FALSE(r.IsNull());
  EXPECT_EQ(r.GetAsString(), "abc");
  // A null number stays null.
  EXPECT_TRUE(Arith(eoAdd, Null(vkInteger), Int(1))->GetValue().IsNull());
  EXPECT_TRUE(Arith(eoMultiply, Int(2), Null(vkInteger))->GetValue().IsNull());
}

TEST(ExprArithmetic, AnEarlierRowsKindNeverConvertsTheNext) {
  auto first = Int(4);
  TKSTExprNode* operand = first.get();
  auto n = Arith(eoAdd, std::move(first), Int(1));
  EXPECT_EQ(n->GetValue().GetAsInteger(), 5);
  operand->Result.Clear(vkFloat);
  operand->Result.SetAsDouble(0.5);
  const TKSTVariant& r = n->GetValue();
  EXPECT_EQ(r.Kind(), vkFloat);
  EXPECT_DOUBLE_EQ(r.GetAsDouble(), 1.5);
}

TEST(ExprArithmetic, TypesAndErrors) {
  EXPECT_EQ(Arith(eoAdd, Int(1), Float(1))->GetDataType(), fkFloat);
  // A negated WORD (EXTRACT's kind) is a signed number in value and in
  // type, so that 1 - EXTRACT(DAY FROM ...) is -1, not 65535.
  auto negated = Arith(eoNegate, Word(40000));
  EXPECT_EQ(negated->GetDataType(), fkInteger);
  EXPECT_EQ(static_cast<int>(negated->GetValue().Kind()), static_cast<int>(vkInteger));
  EXPECT_EQ(negated->GetValue().GetAsInteger(), -40000);
  auto difference = Arith(eoAdd, Small(1), Arith(eoNegate, Word(2)));
  EXPECT_EQ(difference->GetDataType(), fkInteger);
  EXPECT_EQ(difference->GetValue().GetAsInteger(), -1);
  EXPECT_EQ(Arith(eoNegate, Small(2))->GetDataType(), fkSmallInt);
  EXPECT_EQ(Arith(eoAdd, Text("ab"), Text("cde"))->GetDataSize(), 5);
  EXPECT_EQ(Arith(eoMultiply, Text("ab"), Text("cde"))->GetDataSize(), 0);
  EXPECT_EQ(MessageOf([] { Arith(eoAdd)->GetDataType(); }, 30283),
            "Cannot determine expression type - Native error: 30283");
  EXPECT_EQ(MessageOf([] { Arith(eoLike, Int(1))->GetValue(); }, 30121),
            "Unknown operator: 'LIKE' - Native error: 30121");
}

}  // namespace
}  // namespace kst
