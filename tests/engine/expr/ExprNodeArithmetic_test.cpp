// Arithmetic nodes: result kinds across kinds, exact integers, nulls that
// keep their kind, and the division error.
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

// Each helper builds a constant node of one fixed kind by handing Const a setter; the setter
// captures v by reference, which is valid only while the helper call is running.
NodePtr Small(int16_t v) {
  return Const(vkSmallInt, [&](TKSTVariant& r) { r.SetAsSmallInt(v); });
}
NodePtr Word(uint16_t v) {
  return Const(vkWord, [&](TKSTVariant& r) { r.SetAsWord(v); });
}
NodePtr Large(int64_t v) {
  return Const(vkLargeInt, [&](TKSTVariant& r) { r.SetAsLargeint(v); });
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

// The result kind depends on operand order, not just on the pair of kinds: CURRENCY * FLOAT gives
// FLOAT, while FLOAT * CURRENCY gives CURRENCY. INTEGER / INTEGER stays INTEGER rather than
// becoming FLOAT.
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
  rows.push_back({"SMALLINT + WORD", Arith(eoAdd, Small(-1), Word(3)), vkInteger});
  rows.push_back({"WORD + SMALLINT", Arith(eoAdd, Word(3), Small(-1)), vkInteger});
  rows.push_back({"CURRENCY * FLOAT", Arith(eoMultiply, Currency(2), Float(1.5)), vkFloat});
  rows.push_back({"FLOAT * CURRENCY", Arith(eoMultiply, Float(1.5), Currency(2)), vkCurrency});
  rows.push_back({"- INTEGER", Arith(eoNegate, Int(5)), vkInteger});
  rows.push_back({"INTEGER / INTEGER", Arith(eoDivide, Int(7), Int(2)), vkInteger});
  // SCOPED_TRACE tags any failure with the row's text, since every row runs the same two checks.
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    const TKSTVariant& v = r.node->GetValue();
    EXPECT_FALSE(v.IsNull());
    EXPECT_EQ(v.Kind(), r.kind);
  }
  // The values are checked apart from the kinds. For example, DATE 45000 plus TIME 0.25 reads back
  // as the DATETIME 45000.25, and a three-operand add folds 1 + 2 + 3 into 6.
  EXPECT_DOUBLE_EQ(Arith(eoAdd, Int(2), Float(0.5))->GetValue().GetAsDouble(), 2.5);
  EXPECT_DOUBLE_EQ(Arith(eoAdd, Date(45000), Time(0.25))->GetValue().GetAsTDateTime(), 45000.25);
  EXPECT_EQ(Arith(eoAdd, Word(3), Small(-1))->GetValue().GetAsInteger(), 2);
  EXPECT_DOUBLE_EQ(Arith(eoMultiply, Float(1.5), Currency(2))->GetValue().GetAsCurrency(), 3.0);
  EXPECT_EQ(Arith(eoAdd, Int(1), Int(2), Int(3))->GetValue().GetAsInteger(), 6);
  EXPECT_EQ(Arith(eoNegate, Int(5))->GetValue().GetAsInteger(), -5);
}

// Integer sums, differences, products, quotients and negations are exact:
// a sum or product keeps the operands' kind (INTEGER below 32 bits), a
// quotient or negation the operands' own kind, where that holds it, and is
// INTEGER or LARGEINT where it does not; beyond LARGEINT raises 30766,
// naming the operator the text wrote.
TEST(ExprArithmetic, IntegersNeverWrap) {
  struct Row {
    const char* what;
    NodePtr node;
    uint8_t kind;
    int64_t value;
  };
  // Each row gives the expected kind and exact value, read back through GetAsLargeint so any width
  // compares the same way.
  std::vector<Row> rows;
  // INT32_MAX + 1 is 2147483648, which does not fit in 32 bits, so the result widens to LARGEINT
  // instead of wrapping to INT32_MIN.
  rows.push_back({"INTEGER max + 1", Arith(eoAdd, Int(INT32_MAX), Int(1)), vkLargeInt, 2147483648LL});
  rows.push_back({"INTEGER min - 1", Arith(eoAdd, Int(INT32_MIN), Int(-1)), vkLargeInt, -2147483649LL});
  rows.push_back({"65536 * 65536", Arith(eoMultiply, Int(65536), Int(65536)), vkLargeInt, 4294967296LL});
  rows.push_back({"100000 * 30000", Arith(eoMultiply, Int(100000), Int(30000)), vkLargeInt, 3000000000LL});
  rows.push_back({"3 * 4", Arith(eoMultiply, Int(3), Int(4)), vkInteger, 12});
  // 32767 + 32767 is 65534, past the SMALLINT range, but a SMALLINT sum is INTEGER anyway, so no
  // widening beyond that is needed.
  rows.push_back({"SMALLINT 32767 + 32767", Arith(eoAdd, Small(32767), Small(32767)), vkInteger, 65534});
  rows.push_back({"SMALLINT 2 + 3", Arith(eoAdd, Small(2), Small(3)), vkInteger, 5});
  rows.push_back({"WORD 65535 * 65535", Arith(eoMultiply, Word(65535), Word(65535)), vkLargeInt, 4294836225LL});
  // Subtraction is written as adding a negated operand; negating WORD 3 gives a signed value, so 2
  // + (-3) is -1 rather than a large unsigned number.
  rows.push_back({"WORD 2 - WORD 3", Arith(eoAdd, Word(2), Arith(eoNegate, Word(3))), vkInteger, -1});
  // -(-32768) is 32768, which SMALLINT cannot hold, so this negation widens to INTEGER. The next
  // row, -5, fits and keeps SMALLINT.
  rows.push_back({"- SMALLINT -32768", Arith(eoNegate, Small(-32768)), vkInteger, 32768});
  rows.push_back({"- SMALLINT 5", Arith(eoNegate, Small(5)), vkSmallInt, -5});
  rows.push_back({"- INTEGER min", Arith(eoNegate, Int(INT32_MIN)), vkLargeInt, 2147483648LL});
  rows.push_back({"SMALLINT -32768 / -1", Arith(eoDivide, Small(-32768), Small(-1)), vkInteger, 32768});
  // -7 / 2 gives -3, so the integer quotient truncates toward zero rather than flooring to -4.
  rows.push_back({"SMALLINT -7 / 2", Arith(eoDivide, Small(-7), Small(2)), vkSmallInt, -3});
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    const TKSTVariant& v = r.node->GetValue();
    // Unary plus promotes the uint8_t kinds to int, so gtest prints them as numbers rather than as
    // characters when a check fails.
    EXPECT_EQ(+v.Kind(), +r.kind);
    EXPECT_EQ(v.GetAsLargeint(), r.value);
  }
  // 1 + 2 fits in INTEGER, but adding INT32_MAX makes 2147483650, so widening applies across the
  // whole operand chain and not only to the first pair.
  EXPECT_EQ(Arith(eoAdd, Int(1), Int(2), Int(INT32_MAX))->GetValue().GetAsLargeint(), 2147483650LL);
  // MessageOf is given the expected code 30766, and the full text names '+'.
  EXPECT_EQ(MessageOf([] { Arith(eoAdd, Large(INT64_MAX), Int(1))->GetValue(); }, 30766),
            "Result of numeric operator '+' is out of the range of type 'LARGEINT' - Native error: 30766");
  // The right operand here is a negation, so the message reports '-' rather than '+'.
  EXPECT_EQ(MessageOf([] { Arith(eoAdd, Large(INT64_MIN), Arith(eoNegate, Int(1)))->GetValue(); }, 30766),
            "Result of numeric operator '-' is out of the range of type 'LARGEINT' - Native error: 30766");
  EXPECT_EQ(MessageOf([] { Arith(eoMultiply, Large(INT64_MAX), Int(2))->GetValue(); }, 30766),
            "Result of numeric operator '*' is out of the range of type 'LARGEINT' - Native error: 30766");
  // Negating INT64_MIN has no LARGEINT result; only the code is compared here, not the message.
  EXPECT_EQ(CodeOf([] { Arith(eoNegate, Large(INT64_MIN))->GetValue(); }), 30766);
  EXPECT_EQ(MessageOf([] { Arith(eoDivide, Large(INT64_MIN), Int(-1))->GetValue(); }, 30766),
            "Result of numeric operator '/' is out of the range of type 'LARGEINT' - Native error: 30766");
  // A null operand gives a null of the result kind.
  auto with_null = Arith(eoAdd, Small(1), Null(vkSmallInt));
  EXPECT_TRUE(with_null->GetValue().IsNull());
  // The null result carries INTEGER, the kind a non-null SMALLINT + SMALLINT would have produced.
  EXPECT_EQ(+with_null->GetValue().Kind(), +vkInteger);
}

// Integer and float division by zero both raise 30128. For the float case, rfind with position 0
// is a starts-with test on the message prefix.
TEST(ExprArithmetic, DivisionByZero) {
  EXPECT_EQ(CodeOf([] { Arith(eoDivide, Int(1), Int(0))->GetValue(); }), 30128);
  const std::string m = MessageOf([] { Arith(eoDivide, Float(1), Float(0))->GetValue(); }, 30128);
  EXPECT_EQ(m.rfind("Division error: ", 0), 0u) << m;
}

// A null string operand is skipped in either position, so the sum is the other operand's text
// rather than null. Null numbers, checked at the end, behave differently.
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

// Kinds are read again on every evaluation. After 4 + 1 is computed, the left operand's Result is
// overwritten in place with FLOAT 0.5, and the next GetValue yields FLOAT 1.5. The raw pointer
// stays valid because n now owns the moved node.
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

// GetDataType is the declared type, worked out without evaluating; it can differ from a value's
// kind, as the LARGEINT sums below show.
TEST(ExprArithmetic, TypesAndErrors) {
  EXPECT_EQ(Arith(eoAdd, Int(1), Float(1))->GetDataType(), fkFloat);
  // A negated WORD (EXTRACT's kind) is a signed number in value and in
  // type, so that 1 - EXTRACT(DAY FROM ...) is -1, not 65535.
  auto negated = Arith(eoNegate, Word(40000));
  EXPECT_EQ(negated->GetDataType(), fkInteger);
  EXPECT_EQ(static_cast<int>(negated->GetValue().Kind()), static_cast<int>(vkInteger));
  EXPECT_EQ(negated->GetValue().GetAsInteger(), -40000);
  // A sum, difference or product of integers is LARGEINT, the type that
  // holds every one of them; a negation keeps a signed kind.
  auto difference = Arith(eoAdd, Small(1), Arith(eoNegate, Word(2)));
  EXPECT_EQ(difference->GetDataType(), fkLargeInt);
  EXPECT_EQ(difference->GetValue().GetAsInteger(), -1);
  EXPECT_EQ(Arith(eoMultiply, Small(1), Small(2))->GetDataType(), fkLargeInt);
  EXPECT_EQ(Arith(eoAdd, Int(1), Int(2))->GetDataType(), fkLargeInt);
  EXPECT_EQ(Arith(eoDivide, Int(1), Int(2))->GetDataType(), fkInteger);
  EXPECT_EQ(Arith(eoNegate, Small(2))->GetDataType(), fkSmallInt);
  // The declared size of a text sum is the operands' combined length, 2 + 3 = 5; a text product
  // gets size 0.
  EXPECT_EQ(Arith(eoAdd, Text("ab"), Text("cde"))->GetDataSize(), 5);
  EXPECT_EQ(Arith(eoMultiply, Text("ab"), Text("cde"))->GetDataSize(), 0);
  // With no operands there is no type to derive, so GetDataType raises 30283.
  EXPECT_EQ(MessageOf([] { Arith(eoAdd)->GetDataType(); }, 30283),
            "Cannot determine expression type - Native error: 30283");
  // Only GetValue is called here, and an operator outside arithmetic, such as LIKE, is rejected
  // with 30121 and its written name.
  EXPECT_EQ(MessageOf([] { Arith(eoLike, Int(1))->GetValue(); }, 30121),
            "Unknown operator: 'LIKE' - Native error: 30121");
}

}  // namespace
}  // namespace kst
