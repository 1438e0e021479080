// The subquery node against a stand-in statement: how often the nested
// query is parsed and executed (once uncorrelated, per outer row
// correlated), the IN cache, quantified comparisons over empty and
// non-empty results, the row and field checks, the outer record and the
// lexer left as they were, also after failures.
#include "engine/expr/ExprNodeSubquery.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/Expression.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/FakeSubqueryStatement.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

// Records of one INTEGER column I holding `values`.
class SubqueryTest : public ::testing::Test {
 protected:
  void Records(const std::vector<int32_t>& values) {
    for (int32_t v : values) {
      TKSTVariant value{vkInteger};
      value.SetAsInteger(v);
      c.Set(0, value);
      c.AddRecord();
    }
  }
  // A condition over the cursor's records, bound to it.
  std::unique_ptr<TKSTExpression> Condition(const std::string& text) {
    auto e = std::make_unique<TKSTExpression>();
    e->ParseFilter(&c, text, false, false);
    e->BindToCursor(&c, nullptr, nullptr);
    return e;
  }
  // The condition's answer for each record, in order.
  std::vector<bool> Answers(TKSTExpression& e) {
    std::vector<bool> answers;
    for (int32_t i = 0; i < c.RecordCount(); ++i) {
      e.SetRecordBuffer(c.RecordBuffer(i), false);
      answers.push_back(e.GetBoolean());
    }
    return answers;
  }
  static TKSTExprNodeSubquery* SubqueryOf(TKSTExpression& e) {
    TKSTExprNode* n = e.Root.get();
    while (n != nullptr && dynamic_cast<TKSTExprNodeSubquery*>(n) == nullptr)
      n = n->OperandCount() > 0 ? n->Operand(n->OperandCount() - 1) : nullptr;
    return dynamic_cast<TKSTExprNodeSubquery*>(n);
  }
  // Rows of one column holding `values`.
  static void Result(std::vector<std::optional<int32_t>> values) {
    Script().Rows = [values](TKSTCursor*) {
      std::vector<FakeRow> rows;
      for (const auto& v : values) rows.push_back({v});
      return rows;
    };
  }

  FakeSubqueryInstall fake;
  TestCursor c{{{"I", fkInteger}}};
};

TEST_F(SubqueryTest, AnUncorrelatedQueryRunsOnceForAllRows) {
  Records({7, 1, 7, 2});
  auto e = Condition("I IN (SELECT X FROM T)");
  EXPECT_FALSE(SubqueryOf(*e)->Correlated);
  EXPECT_EQ(Answers(*e), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(Answers(*e), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(Script().Executes, 1);
}

// The nested query's rows: ten times the outer row's I.
std::vector<FakeRow> TenTimesOuter(TKSTCursor* outer) {
  TKSTVariant v;
  outer->GetFieldValue(v, 0, true);
  return {{v.GetAsInteger() * 10}};
}

TEST_F(SubqueryTest, ACorrelatedQueryRunsForEveryOuterRowAndSeesIt) {
  Records({1, 2, 3});
  Script().Rows = &TenTimesOuter;
  auto e = Condition("I * 10 = (SELECT OUTER.I * 10)");
  TKSTExprNodeSubquery* s = SubqueryOf(*e);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Correlated);
  uint8_t* const current = c.CurrentRecord;
  EXPECT_EQ(Answers(*e), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(Script().Executes, 3);
  // The statement saw the last outer row through the cursor's current
  // record, which is back where it was.
  EXPECT_EQ(Script().RecordSeen, c.RecordBuffer(2));
  EXPECT_EQ(c.CurrentRecord, current);
  auto other = Condition("I * 10 + 1 = (SELECT OUTER.I * 10)");
  EXPECT_EQ(Answers(*other), (std::vector<bool>{false, false, false}));
}

TEST_F(SubqueryTest, TheOuterRecordIsRestoredAfterAFailure) {
  Records({1, 2});
  Script().Rows = &TenTimesOuter;
  auto e = Condition("I * 10 = (SELECT OUTER.I * 10)");
  uint8_t* const current = c.CurrentRecord;
  Script().FailExecute = true;
  e->SetRecordBuffer(c.RecordBuffer(1), false);
  EXPECT_THROW(e->GetBoolean(), std::runtime_error);
  EXPECT_EQ(Script().RecordSeen, c.RecordBuffer(1));
  EXPECT_EQ(c.CurrentRecord, current);
  // The failed statement is not kept: the next evaluation parses anew.
  Script().FailExecute = false;
  const int parses = Script().Parses;
  EXPECT_TRUE(e->GetBoolean());
  EXPECT_EQ(Script().Parses, parses + 1);
  EXPECT_EQ(c.CurrentRecord, current);
}

TEST_F(SubqueryTest, InAnswersARepeatedProbeFromItsCache) {
  Records({7, 7, 7, 3, 3, 7});
  Result({7, 8});
  auto e = Condition("I IN (SELECT X FROM T)");
  EXPECT_EQ(Answers(*e), (std::vector<bool>{true, true, true, false, false, true}));
  // Misses at the first 7, the first 3 and the 7 after them.
  EXPECT_EQ(Script().Locates, 3);
  auto n = Condition("I NOT IN (SELECT X FROM T)");
  EXPECT_EQ(Answers(*n), (std::vector<bool>{false, false, false, true, true, false}));

  // A correlated query searches every time.
  Script() = FakeSubqueryScript{};
  Script().Rows = [](TKSTCursor*) { return std::vector<FakeRow>{{7}}; };
  auto correlated = Condition("I IN (SELECT OUTER)");
  EXPECT_EQ(Answers(*correlated), (std::vector<bool>{true, true, true, false, false, true}));
  EXPECT_EQ(Script().Locates, 6);
  EXPECT_EQ(Script().Executes, 6);
}

TEST_F(SubqueryTest, QuantifiedComparisonsOverRows) {
  Records({0, 1, 2, 5, 9, 10});
  Result({1, 5, 9});
  struct Row {
    const char* text;
    std::vector<bool> answers;  // for I = 0, 1, 2, 5, 9, 10
  };
  const Row rows[] = {
      {"I > ALL (SELECT X FROM T)", {false, false, false, false, false, true}},
      {"I >= ALL (SELECT X FROM T)", {false, false, false, false, true, true}},
      {"I < ALL (SELECT X FROM T)", {true, false, false, false, false, false}},
      {"I <= ALL (SELECT X FROM T)", {true, true, false, false, false, false}},
      {"I = ALL (SELECT X FROM T)", {false, false, false, false, false, false}},
      {"I <> ALL (SELECT X FROM T)", {true, false, true, false, false, true}},
      {"I > ANY (SELECT X FROM T)", {false, false, true, true, true, true}},
      {"I < SOME (SELECT X FROM T)", {true, true, true, true, false, false}},
      {"I = ANY (SELECT X FROM T)", {false, true, false, true, true, false}},
      {"I <> ANY (SELECT X FROM T)", {true, true, true, true, true, true}},
      {"I >= ANY (SELECT X FROM T)", {false, true, true, true, true, true}},
      {"I <= ANY (SELECT X FROM T)", {true, true, true, true, true, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    auto e = Condition(r.text);
    EXPECT_EQ(Answers(*e), r.answers);
  }
}

TEST_F(SubqueryTest, OverAnEmptyResultAllHoldsAndAnyDoesNot) {
  Records({0, 5});
  Result({});
  for (const char* op : {">", "<", "=", "<>", ">=", "<="}) {
    auto all = Condition(std::string("I ") + op + " ALL (SELECT X FROM T)");
    EXPECT_EQ(Answers(*all), (std::vector<bool>{true, true})) << op;
    auto any = Condition(std::string("I ") + op + " ANY (SELECT X FROM T)");
    EXPECT_EQ(Answers(*any), (std::vector<bool>{false, false})) << op;
  }
  auto exists = Condition("EXISTS (SELECT X FROM T)");
  EXPECT_EQ(Answers(*exists), (std::vector<bool>{false, false}));
  auto in = Condition("I IN (SELECT X FROM T)");
  EXPECT_EQ(Answers(*in), (std::vector<bool>{false, false}));
  Result({3});
  auto some = Condition("EXISTS (SELECT X FROM T)");
  EXPECT_EQ(Answers(*some), (std::vector<bool>{true, true}));
}

TEST_F(SubqueryTest, RowAndFieldChecksOfAScalarSubquery) {
  Records({7});
  Result({});
  EXPECT_EQ(MessageOf([&] { Answers(*Condition("I = (SELECT X FROM T)")); }, 20249),
            "Subquery must have one row, but it contains 0 rows - Native error: 20249");
  Result({7, 8});
  EXPECT_EQ(MessageOf([&] { Answers(*Condition("I = (SELECT X FROM T)")); }, 20247),
            "Subquery must have only one row - Native error: 20247");
  // IN takes any number of rows, but one column only.
  EXPECT_EQ(Answers(*Condition("I IN (SELECT X FROM T)")), std::vector<bool>{true});
  Script().Fields = 2;
  EXPECT_EQ(MessageOf([&] { Answers(*Condition("I IN (SELECT X, Y FROM T)")); }, 20246),
            "Subquery must have only one result field, but subquery's FieldCount=2 - Native error: 20246");
  // EXISTS checks neither.
  EXPECT_EQ(Answers(*Condition("EXISTS (SELECT X, Y FROM T)")), std::vector<bool>{true});
  // A failed check keeps nothing: the next evaluation runs the query again.
  Script().Fields = 1;
  Result({7, 8});
  auto e = Condition("I = (SELECT X FROM T)");
  const int executes = Script().Executes;
  EXPECT_EQ(CodeOf([&] { e->GetBoolean(); }), 20247);
  EXPECT_EQ(CodeOf([&] { e->GetBoolean(); }), 20247);
  EXPECT_EQ(Script().Executes, executes + 2);
}

TEST_F(SubqueryTest, ValuesAndRows) {
  Script().Fields = 3;
  Script().Rows = [](TKSTCursor*) { return std::vector<FakeRow>{{4, std::nullopt, 6}, {7, 8, 9}}; };
  TKSTLexer lexer("(SELECT A, B, C FROM T)");
  lexer.NextCommand();
  TKSTExpression e;
  e.ParseSubquery(nullptr, &lexer);
  ASSERT_NE(SubqueryOf(e), nullptr);
  EXPECT_EQ(e.GetValue(true)->GetAsInteger(), 4);
  e.LoadValueList();
  ASSERT_NE(e.GetValueListItem(2), nullptr);
  EXPECT_EQ(e.GetValueListItem(0)->GetAsInteger(), 4);
  EXPECT_TRUE(e.GetValueListItem(1)->IsNull());
  EXPECT_EQ(e.GetValueListItem(2)->GetAsInteger(), 6);
  EXPECT_EQ(e.GetValueListItem(3), nullptr);
  EXPECT_EQ(e.GetValueListItem(-1), nullptr);

  // Without rows: a null value and a row of nulls.
  Script().Rows = [](TKSTCursor*) { return std::vector<FakeRow>{}; };
  Script().Fields = 2;
  TKSTLexer again("SELECT A, B FROM T");
  again.NextCommand();
  TKSTExpression empty;
  empty.ParseSubquery(nullptr, &again);
  EXPECT_TRUE(empty.GetValue(true)->IsNull());
  empty.LoadValueList();
  ASSERT_NE(empty.GetValueListItem(1), nullptr);
  EXPECT_TRUE(empty.GetValueListItem(0)->IsNull());
  EXPECT_TRUE(empty.GetValueListItem(1)->IsNull());
  EXPECT_EQ(empty.GetValueListItem(2), nullptr);
}

TEST_F(SubqueryTest, TypeAndSizeQuestionsLeaveTheLexerWhereItWas) {
  // The condition stands in the second command; the lexer is then moved to
  // the first, at its second token.
  TKSTLexer lexer("SELECT 1 FROM T; I = (SELECT X FROM T) AND I > (SELECT X FROM T WHERE OUTER)");
  lexer.NextCommand();
  lexer.NextCommand();
  TKSTExpression e;
  e.Cursor = &c;
  e.ParseCondition(nullptr, &lexer);
  // The subqueries are the right operands of the two conjuncts.
  auto* s = dynamic_cast<TKSTExprNodeSubquery*>(e.Root->Operand(0)->Operand(1));
  auto* correlated = dynamic_cast<TKSTExprNodeSubquery*>(e.Root->Operand(1)->Operand(1));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(correlated, nullptr);
  lexer.SelectCommand(0);
  lexer.SetTokenPosition(1);
  Script().FirstType = fkString;
  Script().FirstSize = 40;
  const int builds = Script().Builds;
  EXPECT_EQ(+s->GetDataType(), +fkString);
  EXPECT_EQ(s->GetDataSize(), 40);
  EXPECT_EQ(Script().Builds, builds + 1);  // one plan answers both
  EXPECT_EQ(lexer.CurrentCommandIndex(), 0);
  EXPECT_EQ(lexer.GetTokenPosition(), 1);
  Script().FailBuild = true;
  EXPECT_THROW(correlated->GetDataType(), std::runtime_error);
  EXPECT_THROW(correlated->GetDataSize(), std::runtime_error);
  EXPECT_THROW(correlated->ResolveFields(nullptr, nullptr, false, nullptr), std::runtime_error);
  EXPECT_EQ(lexer.CurrentCommandIndex(), 0);
  EXPECT_EQ(lexer.GetTokenPosition(), 1);
  // Running the query leaves the lexer alone as well.
  Script().FailBuild = false;
  Records({7});
  e.BindToCursor(&c, nullptr, nullptr);
  e.SetRecordBuffer(c.RecordBuffer(0), false);
  EXPECT_FALSE(e.GetBoolean());
  EXPECT_EQ(lexer.CurrentCommandIndex(), 0);
  EXPECT_EQ(lexer.GetTokenPosition(), 1);
}

// What is learned of a query at its place in the text is learned once:
// another node made there (an enclosing query parsed again) neither parses
// the query to pass over it nor plans it again for its correlation, type or
// size, and an uncorrelated query places its conditions under any
// enclosing operator without being planned.
TEST_F(SubqueryTest, AQueryIsParsedAndPlannedOncePerPlaceOfTheText) {
  TKSTLexer lexer("I = (SELECT X FROM T) AND I > (SELECT X FROM T WHERE OUTER)");
  lexer.NextCommand();
  auto parse = [&] {
    lexer.SetTokenPosition(0);
    auto e = std::make_unique<TKSTExpression>();
    e->Cursor = &c;
    e->ParseCondition(nullptr, &lexer);
    return e;
  };
  const int parses = Script().Parses, builds = Script().Builds;
  auto first = parse();
  EXPECT_EQ(Script().Parses, parses + 4);  // each query: passed over, then planned for its correlation
  EXPECT_EQ(Script().Builds, builds + 2);
  auto second = parse();
  EXPECT_EQ(Script().Parses, parses + 4);
  EXPECT_EQ(Script().Builds, builds + 2);
  auto* s = dynamic_cast<TKSTExprNodeSubquery*>(second->Root->Operand(0)->Operand(1));
  auto* correlated = dynamic_cast<TKSTExprNodeSubquery*>(second->Root->Operand(1)->Operand(1));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(correlated, nullptr);
  EXPECT_FALSE(s->Correlated);
  EXPECT_TRUE(correlated->Correlated);
  s->GetDataType();
  dynamic_cast<TKSTExprNodeSubquery&>(*first->Root->Operand(0)->Operand(1)).GetDataSize();
  EXPECT_EQ(Script().Builds, builds + 3);
  EXPECT_TRUE(s->ResolveFields(nullptr, nullptr, false, nullptr));
  EXPECT_EQ(Script().Builds, builds + 3);
  // A correlated query's placement depends on the operator asked.
  EXPECT_FALSE(correlated->ResolveFields(nullptr, nullptr, false, nullptr));
  EXPECT_EQ(Script().Builds, builds + 4);
}

TEST_F(SubqueryTest, WithoutTheSqlLayerASubqueryIsRefused) {
  InstallSubqueryStatementFactory(nullptr);
  EXPECT_EQ(MessageOf([&] { Condition("EXISTS (SELECT X FROM T)"); }, 30641),
            "Subqueries need the SQL statement layer, which is not installed - Native error: 30641");
}

}  // namespace
}  // namespace kst
