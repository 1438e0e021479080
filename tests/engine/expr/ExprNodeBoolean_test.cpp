// Three-valued logic and the predicates IN, BETWEEN, LIKE and IS NULL.
#include "engine/expr/ExprNodeBoolean.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/expr/ExprErrors.h"
#include "platform/rtl/Cp1250.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTrees.h"

namespace kst {
namespace {

using namespace test;

// 'T', 'F' or 'N' (null) for a node's value.
char Tri(TKSTExprNode& n) {
  const TKSTVariant& v = n.GetValue();
  if (v.IsNull()) return 'N';
  return v.GetAsBoolean() ? 'T' : 'F';
}
char Tri(const NodePtr& n) { return Tri(*n); }

NodePtr Truth(char t) { return t == 'N' ? Null(vkLogical) : Bool(t == 'T'); }

TEST(ExprLogic, TruthTablesOfAndOrNot) {
  struct Row {
    char a, b, and_, or_;
  };
  const std::vector<Row> rows = {
      {'T', 'T', 'T', 'T'}, {'T', 'F', 'F', 'T'}, {'T', 'N', 'N', 'T'},
      {'F', 'T', 'F', 'T'}, {'F', 'F', 'F', 'F'}, {'F', 'N', 'F', 'N'},
      {'N', 'T', 'N', 'T'}, {'N', 'F', 'F', 'N'}, {'N', 'N', 'N', 'N'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE((std::string{r.a, ' ', r.b}));
    EXPECT_EQ(Tri(Logic(eoAnd, Truth(r.a), Truth(r.b))), r.and_);
    EXPECT_EQ(Tri(Logic(eoOr, Truth(r.a), Truth(r.b))), r.or_);
  }
  EXPECT_EQ(Tri(Logic(eoNot, Truth('T'))), 'F');
  EXPECT_EQ(Tri(Logic(eoNot, Truth('F'))), 'T');
  EXPECT_EQ(Tri(Logic(eoNot, Truth('N'))), 'N');
  // AND over no operands is true; an AND over three keeps going past a null.
  EXPECT_EQ(Tri(Logic(eoAnd)), 'T');
  EXPECT_EQ(Tri(Logic(eoAnd, Truth('N'), Truth('T'), Truth('F'))), 'F');
}

// Counts its evaluations, to show where AND and OR stop.
class CountingNode : public TKSTExprNode {
 public:
  CountingNode(bool value, int& count) : TKSTExprNode(eoNone, true, false), count_(count) {
    Result.SetAsBoolean(value);
  }
  TKSTVariant& GetValue() override {
    ++count_;
    return Result;
  }

 private:
  int& count_;
};

TEST(ExprLogic, AndStopsAtFalseAndOrAtTrue) {
  int later = 0;
  EXPECT_EQ(Tri(Logic(eoAnd, Truth('N'), Truth('F'), std::make_unique<CountingNode>(true, later))), 'F');
  EXPECT_EQ(Tri(Logic(eoOr, Truth('N'), Truth('T'), std::make_unique<CountingNode>(false, later))), 'T');
  EXPECT_EQ(later, 0);
}

TEST(ExprLogic, IsNullIsNeverNull) {
  EXPECT_EQ(Tri(Logic(eoIsNull, Null(vkInteger))), 'T');
  EXPECT_EQ(Tri(Logic(eoIsNull, Int(0))), 'F');
  EXPECT_EQ(Tri(Logic(eoIsNotNull, Null())), 'F');
  EXPECT_EQ(Tri(Logic(eoIsNotNull, Text("a"))), 'T');
  // A comparison with a null is false, never null, so NOT of it is true;
  // NOT of a null operand stays null.
  EXPECT_EQ(Tri(Logic(eoNot, Compare(eoEqual, Null(vkInteger), Int(1)))), 'T');
  EXPECT_EQ(Tri(Logic(eoNot, Logic(eoAnd, Truth('N')))), 'N');
}

TEST(ExprLogic, InWithNulls) {
  EXPECT_EQ(Tri(Logic(eoIn, Int(2), Int(1), Int(2))), 'T');
  EXPECT_EQ(Tri(Logic(eoIn, Int(2), Int(1), Null(vkInteger))), 'F');  // a null item never equals
  EXPECT_EQ(Tri(Logic(eoNotIn, Int(2), Int(1), Null(vkInteger))), 'T');
  EXPECT_EQ(Tri(Logic(eoIn, Null(vkInteger), Int(1))), 'N');
  EXPECT_EQ(Tri(Logic(eoNotIn, Null(vkInteger), Int(1))), 'N');
  EXPECT_EQ(Tri(Logic(eoIn, Null(vkInteger), Null(vkInteger))), 'N');
  // Lists compare text without case, whatever the node's flag.
  EXPECT_EQ(Tri(Logic(eoIn, Text("abc"), Text("X"), Text("ABC"))), 'T');
  EXPECT_EQ(Tri(Logic(eoNotIn, Text("abc"), Text("ABC"))), 'F');
}

TEST(ExprLogic, BetweenWithNulls) {
  EXPECT_EQ(Tri(Logic(eoBetween, Int(1), Int(1), Int(3))), 'T');
  EXPECT_EQ(Tri(Logic(eoBetween, Int(3), Int(1), Int(3))), 'T');
  EXPECT_EQ(Tri(Logic(eoBetween, Int(4), Int(1), Int(3))), 'F');
  EXPECT_EQ(Tri(Logic(eoNotBetween, Int(4), Int(1), Int(3))), 'T');
  for (int v : {0, 1, 3, 5, 6}) EXPECT_EQ(Tri(Logic(eoBetween, Int(v), Int(5), Int(1))), 'F') << v;
  EXPECT_EQ(Tri(Logic(eoBetween, Int(2), Int(1), Null(vkInteger))), 'N');
  EXPECT_EQ(Tri(Logic(eoBetween, Null(vkInteger), Int(1), Int(3))), 'N');
  EXPECT_EQ(Tri(Logic(eoNotBetween, Int(2), Null(vkInteger), Int(3))), 'N');
  EXPECT_EQ(Tri(Logic(eoBetween, Text("b"), Text("A"), Text("C"))), 'T');
}

TEST(ExprLogic, LikeWithNulls) {
  EXPECT_EQ(Tri(Logic(eoLike, Text("Kestrel"), Text("Kes%"))), 'T');
  EXPECT_EQ(Tri(Logic(eoNotLike, Text("Kestrel"), Text("Kes%"))), 'F');
  EXPECT_EQ(Tri(Logic(eoLike, Text("Kestrel"), Null(vkString))), 'N');
  EXPECT_EQ(Tri(Logic(eoNotLike, Text("Kestrel"), Null(vkString))), 'N');
  // A null value is matched as the empty text.
  EXPECT_EQ(Tri(Logic(eoLike, Null(vkString), Text("%"))), 'T');
  EXPECT_EQ(Tri(Logic(eoLike, Null(), Text("_"))), 'F');
  // The escape text and the node's case flag reach the match.
  auto escaped = Logic(eoLike, Text("50%"), Text("50!%"));
  static_cast<TKSTExprNodeBoolean&>(*escaped).Escape = "!";
  EXPECT_EQ(Tri(escaped), 'T');
  auto nocase = std::make_unique<TKSTExprNodeBoolean>(eoLike, true);
  nocase->AddOperand(Text("KESTREL"));
  nocase->AddOperand(Text("kes%"));
  EXPECT_EQ(Tri(*nocase), 'T');
  EXPECT_EQ(Tri(Logic(eoLike, Text("KESTREL"), Text("kes%"))), 'F');
}

NodePtr WideText(const std::u16string& v) {
  return Const(vkWideString, [&](TKSTVariant& r) { r.SetAsWideString(v); });
}

// The escape text is ANSI (cp1250) whatever the operands are: on wide
// operands its character is the cp1250 character, not the Latin-1 one of the
// same byte.
TEST(ExprLogic, WideLikeTakesTheEscapeCharacterInTheAnsiCodePage) {
  struct Case {
    const char* escape;  // cp1250 bytes
    std::u16string value, pattern;
    char expected;
  };
  const Case cases[] = {
      {"\xF5", u"a%b", u"a\u0151%b", 'T'},   // 'ő' escapes the '%'
      {"\xF5", u"axb", u"a\u0151%b", 'F'},   // ...so it no longer matches any text
      {"\xF5", u"a%b", u"a\u00F5%b", 'F'},   // 'õ' is another character
      {"\x8A", u"a_b", u"a\u0160_b", 'T'},   // 'Š' from the C1 range of the byte
      {"\xE9", u"50%", u"50\u00E9%", 'T'},   // 'é' is the same in both
      {"!", u"50%", u"50!%", 'T'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escape);
    auto like = Logic(eoLike, WideText(c.value), WideText(c.pattern));
    static_cast<TKSTExprNodeBoolean&>(*like).Escape = c.escape;
    EXPECT_EQ(Tri(like), c.expected);
    // An ANSI value against the wide pattern is matched wide as well.
    auto mixed = Logic(eoLike, Text(platform::Utf16ToCp1250(c.value)), WideText(c.pattern));
    static_cast<TKSTExprNodeBoolean&>(*mixed).Escape = c.escape;
    EXPECT_EQ(Tri(mixed), c.expected);
  }
}

TEST(ExprLogic, Errors) {
  EXPECT_EQ(test::MessageOf([] { Logic(eoLike, Int(1), Int(1))->GetValue(); }, 30120),
            "Not string argument in function 'LIKE' - Native error: 30120");
  EXPECT_EQ(test::MessageOf([] { Logic(eoAdd, Int(1))->GetValue(); }, 30116),
            "Unknown operator: '+' - Native error: 30116");
  EXPECT_EQ(test::MessageOf([] { Logic(eoExists, Int(1))->GetValue(); }, 30621),
            "Operator 'EXISTS' needs a subquery operand - Native error: 30621");
}

// A subquery stand-in answering the tests the logical nodes ask.
class FakeSubquery : public TKSTExprNode, public TKSTSubqueryTests {
 public:
  FakeSubquery(std::vector<int32_t> rows) : TKSTExprNode(eoNone, true, false), rows_(std::move(rows)) {}
  TKSTVariant& GetValue() override { return Result; }
  bool SubqueryContains(const TKSTVariant& v) override {
    for (int32_t r : rows_)
      if (!v.IsNull() && v.GetAsInteger() == r) return true;
    return false;
  }
  bool SubqueryHasRows() override { return !rows_.empty(); }
  bool SubqueryQuantifiedTest(uint8_t op, uint8_t quantifier, const TKSTVariant& left) override {
    for (int32_t r : rows_) {
      const bool holds = ComparisonHolds(op, left.GetAsInteger() < r ? crLess : left.GetAsInteger() > r ? crGreater
                                                                                                      : crEqual,
                                         true);
      if (quantifier == qnAny && holds) return true;
      if (quantifier == qnAll && !holds) return false;
    }
    return quantifier == qnAll;
  }

 private:
  std::vector<int32_t> rows_;
};

TEST(ExprLogic, SubqueryOperandsAnswerInExistsAndQuantifiedComparisons) {
  EXPECT_EQ(Tri(Logic(eoIn, Int(2), std::make_unique<FakeSubquery>(std::vector<int32_t>{1, 2}))), 'T');
  EXPECT_EQ(Tri(Logic(eoNotIn, Int(3), std::make_unique<FakeSubquery>(std::vector<int32_t>{1, 2}))), 'T');
  EXPECT_EQ(Tri(Logic(eoExists, std::make_unique<FakeSubquery>(std::vector<int32_t>{}))), 'F');
  EXPECT_EQ(Tri(Logic(eoExists, std::make_unique<FakeSubquery>(std::vector<int32_t>{7}))), 'T');
  auto all = std::make_unique<TKSTExprNodeComparison>(eoGreater, false, false, true, Int(5),
                                                      std::make_unique<FakeSubquery>(std::vector<int32_t>{1, 4}),
                                                      qnAll);
  EXPECT_EQ(Tri(*all), 'T');
  auto any = std::make_unique<TKSTExprNodeComparison>(eoEqual, false, false, true, Int(5),
                                                      std::make_unique<FakeSubquery>(std::vector<int32_t>{1, 4}),
                                                      qnAny);
  EXPECT_EQ(Tri(*any), 'F');
  auto wrong = std::make_unique<TKSTExprNodeComparison>(eoEqual, false, false, true, Int(5), Int(5), qnAny);
  EXPECT_EQ(test::CodeOf([&] { wrong->GetValue(); }), 30621);
}

}  // namespace
}  // namespace kst
