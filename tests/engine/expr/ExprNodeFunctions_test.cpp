// The function nodes: every text, date, CAST, CASE/COALESCE, MIMETOBIN and
// system function on typical, null and edge inputs as parsed from SQL over
// a record, with the value, kind, type and size the tree reports; the CASTs
// that concatenation, CASE and COALESCE insert; the aggregates driven
// through their group protocol.
#include "engine/expr/ExprNodeFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/expr/ExprGrammar.h"
#include "engine/expr/Expression.h"
#include "engine/expr/RelationalOperator.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTreePrinter.h"
#include "tests/support/ExprTrees.h"
#include "tests/support/FakeRelationalOperator.h"
#include "tests/support/TestCursor.h"
#include "platform/rtl/Cp1250.h"

namespace kst {
namespace {

using namespace test;

// The value as "text" (cp1250 bytes), or "NULL".
std::string Shown(const TKSTVariant& v) {
  // Null is checked first; wide text is converted to cp1250 so that every expected value in the
  // cases can be written as a byte string.
  if (v.IsNull()) return "NULL";
  if (v.IsWide()) return platform::Utf16ToCp1250(v.GetAsWideString());
  return v.GetAsString();
}

// One parsed expression and what it must report; the value's kind and the declared type are
// checked apart because they can differ, e.g. UPPER(I) yields a vkString value while its type
// stays fkInteger with size 4.
struct Case {
  const char* text;
  const char* value;  // Shown
  uint8_t kind;       // value kind of the result
  uint8_t type;       // GetDataType
  int32_t size;       // GetDataSize
};

// A record of the kinds the functions meet; N, NS and NW are null.
class FunctionsTest : public ::testing::Test {
 protected:
  // A single record is filled; fields not set here (N, NS, NW, M and G) read as null, which the
  // cases over M and G rely on as well.
  FunctionsTest()
      : c({{"I", fkInteger},
           {"F", fkFloat},
           {"S", fkString, 20},
           {"W", fkWideString, 20},
           {"D", fkDate},
           {"DT", fkDateTime},
           {"N", fkInteger},
           {"NS", fkString, 20},
           {"NW", fkWideString, 20},
           {"P", fkString, 20},
           {"SM", fkSmallInt},
           {"M", fkMemo},
           {"G", fkGuid}}) {
    Set(0, [](TKSTVariant& v) { v.SetAsInteger(-7); }, vkInteger);
    Set(1, [](TKSTVariant& v) { v.SetAsDouble(2.345); }, vkFloat);
    Set(2, [](TKSTVariant& v) { v.SetAsString("Kov\xE1" "cs"); }, vkString);
    Set(3, [](TKSTVariant& v) { v.SetAsWideString(u"Árvíz"); }, vkWideString);
    // 0.4375 of a day is 10.5 hours, so DT is 10:30:00 on the date D holds; the EXTRACT cases for
    // HOUR, MINUTE and SECOND rely on this.
    Set(4, [](TKSTVariant& v) { v.SetAsTDate(platform::EncodeDate(2008, 3, 15)); }, vkDate);
    Set(5, [](TKSTVariant& v) { v.SetAsTDateTime(platform::EncodeDate(2008, 3, 15) + 0.4375); }, vkDateTime);
    Set(9, [](TKSTVariant& v) { v.SetAsString("  pad  "); }, vkString);
    Set(10, [](TKSTVariant& v) { v.SetAsSmallInt(300); }, vkSmallInt);
  }
  // Builds a variant of the given kind, fills it through the lambda and writes it into field
  // `field` of the cursor's current record.
  template <class F>
  void Set(int32_t field, F set, uint8_t kind) {
    TKSTVariant v{kind};
    set(v);
    c.Set(field, v);
  }
  // Cursor is set before parsing so that field names bind to c; the lexer is owned by the
  // expression and moved to its command before ParseValue runs, with no query context.
  std::unique_ptr<TKSTExpression> Parse(const std::string& text) {
    auto e = std::make_unique<TKSTExpression>();
    e->Cursor = &c;
    e->OwnLexer = std::make_unique<TKSTLexer>(text);
    e->OwnLexer->NextCommand();
    e->ParseValue(nullptr, e->OwnLexer.get());
    return e;
  }

  // Takes the array by reference so its size is known. The unary plus on the uint8_t kinds and
  // types makes gtest print numbers rather than characters on failure.
  template <size_t N>
  void RunCases(const Case (&cases)[N]) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.text);
      auto e = Parse(k.text);
      ASSERT_TRUE(e->Root);
      const TKSTVariant& v = *e->GetValue(true);
      EXPECT_EQ(Shown(v), k.value);
      EXPECT_EQ(+v.Kind(), +k.kind);
      EXPECT_EQ(+e->GetDataType(), +k.type);
      EXPECT_EQ(e->GetDataSize(), k.size);
    }
  }

  TestCursor c;
};

TEST_F(FunctionsTest, TextFunctions) {
  const Case cases[] = {
      // UPPER and LOWER through the code page; wide texts stay wide.
      {"UPPER(S)", "KOV\xC1" "CS", vkString, fkString, 21},
      {"LOWER('\xC1" "B')", "\xE1" "b", vkString, fkString, 2},
      {"UPPER(W)", "\xC1RV\xCDZ", vkWideString, fkWideString, 42},
      {"UPPER(NS)", "NULL", vkString, fkString, 21},
      {"UPPER(I)", "-7", vkString, fkInteger, 4},
      // Over a memo: a memo again, whose text no column size cuts (nor the
      // size of the reference its record holds).
      {"UPPER(M)", "NULL", vkString, fkMemo, 0},
      {"SUBSTRING(M FROM 2)", "NULL", vkString, fkMemo, 0},
      // TRIM family: codes up to 32 on either side.
      {"TRIM(P)", "pad", vkString, fkString, 21},
      {"LTRIM(P)", "pad  ", vkString, fkString, 21},
      {"RTRIM(P)", "  pad", vkString, fkString, 21},
      {"TRIM('   ')", "NULL", vkString, fkString, 3},
      // LENGTH in characters; null is 0.
      {"LENGTH(S)", "6", vkInteger, fkInteger, 0},
      {"LENGTH(W)", "5", vkInteger, fkInteger, 0},
      {"LENGTH(NS)", "0", vkInteger, fkInteger, 0},
      {"LENGTH(I)", "2", vkInteger, fkInteger, 0},
      // POSITION: 1-based, 0 when absent, for an empty needle or a null.
      {"POSITION('c' IN 'abc')", "3", vkInteger, fkInteger, 0},
      {"POSITION('x', 'abc')", "0", vkInteger, fkInteger, 0},
      {"POSITION(NS IN 'abc')", "0", vkInteger, fkInteger, 0},
      {"POSITION('v\xED' IN W)", "3", vkInteger, fkInteger, 0},
      {"POSITION('\xED' IN W)", "4", vkInteger, fkInteger, 0},
      // SUBSTRING: start below 1 counts as 1, lengths stop at the end.
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd", vkString, fkString, 6},
      {"SUBSTRING('abc', 0, 2)", "ab", vkString, fkString, 3},
      {"SUBSTRING('abc', 2)", "bc", vkString, fkString, 3},
      {"SUBSTRING('abc', 5, 2)", "NULL", vkString, fkString, 3},
      {"SUBSTRING('abc', 1, 0)", "NULL", vkString, fkString, 3},
      {"SUBSTRING('abc', 1, -5)", "NULL", vkString, fkString, 3},
      {"SUBSTRING('abc', 2147483647, 2147483647)", "NULL", vkString, fkString, 3},
      {"SUBSTRING('abc', -2147483647, 2147483647)", "abc", vkString, fkString, 3},
      {"SUBSTRING(W, 2, 2)", "rv", vkWideString, fkWideString, 42},
      {"SUBSTRING(NS, 1, 2)", "NULL", vkString, fkString, 21},
      {"SUBSTRING(I, 2, 1)", "7", vkString, fkInteger, 4},
      {"SUBSTRING('' || '', 1)", "NULL", vkString, fkString, 4096},
      {"SUBSTRING('' || '', 1, 9)", "NULL", vkString, fkString, 9},
      // Concatenation skips nulls.
      {"S || '-' || I", "Kov\xE1" "cs--7", vkString, fkString, 33},
      {"NS || 'a'", "a", vkString, fkString, 22},
  };
  RunCases(cases);
  // A null start or length raises 30016, while a null text, as in SUBSTRING(NS, 1, 2), only yields
  // null.
  EXPECT_EQ(CodeOf([&] { Parse("SUBSTRING('abc', N, 1)")->GetValue(true); }), 30016);
  EXPECT_EQ(CodeOf([&] { Parse("SUBSTRING('abc', 1, N)")->GetValue(true); }), 30016);
}

// EXTRACT yields a vkWord even when its operand is null. The size of TOSTRING follows the width of
// the formatted text, not of the format: 'HH24:NN' gives 5 and 'YYYY' gives 4.
TEST_F(FunctionsTest, DateFunctions) {
  const Case cases[] = {
      {"EXTRACT(MONTH FROM D)", "3", vkWord, fkWord, 0},
      {"EXTRACT(YEAR FROM D)", "2008", vkWord, fkWord, 0},
      {"EXTRACT(DAY FROM DT)", "15", vkWord, fkWord, 0},
      {"EXTRACT(HOUR FROM DT)", "10", vkWord, fkWord, 0},
      {"EXTRACT(MINUTE FROM DT)", "30", vkWord, fkWord, 0},
      {"EXTRACT(SECOND FROM DT)", "0", vkWord, fkWord, 0},
      {"EXTRACT(MONTH FROM DATE '2008-03-15')", "3", vkWord, fkWord, 0},
      {"EXTRACT(YEAR FROM NS)", "NULL", vkWord, fkWord, 0},
      {"TOSTRING(D, 'YYYY.MM.DD')", "2008.03.15", vkString, fkString, 10},
      {"TOSTRING(DT FROM 'HH24:NN')", "10:30", vkString, fkString, 5},
      {"TOSTRING(NS, 'YYYY')", "NULL", vkString, fkString, 4},
  };
  RunCases(cases);

  // Dates are compared as day counts with the time as a fraction, read through GetAsTDateTime
  // whatever kind the value is.
  struct DateCase {
    const char* text;
    uint8_t kind;
    uint8_t type;
    double value;
  };
  // The value's kind comes from what was parsed and the type from the format: the midnight case
  // gives a vkDate value while its type stays fkDateTime.
  const DateCase dates[] = {
      {"TODATE('2008-03-15', 'YYYY-MM-DD')", vkDate, fkDate, platform::EncodeDate(2008, 3, 15)},
      {"TODATE('10:30', 'HH24:NN')", vkTime, fkTime, 0.4375},
      {"TODATE('2008-03-15 10:30', 'YYYY-MM-DD HH24:NN')", vkDateTime, fkDateTime,
       platform::EncodeDate(2008, 3, 15) + 0.4375},
      // A date-time format that meets a whole day gives a date.
      {"TODATE('2008-03-15 00:00', 'YYYY-MM-DD HH24:NN')", vkDate, fkDateTime, platform::EncodeDate(2008, 3, 15)},
  };
  for (const DateCase& k : dates) {
    SCOPED_TRACE(k.text);
    auto e = Parse(k.text);
    const TKSTVariant& v = *e->GetValue(true);
    EXPECT_EQ(+v.Kind(), +k.kind);
    EXPECT_DOUBLE_EQ(v.GetAsTDateTime(), k.value);
    EXPECT_EQ(+e->GetDataType(), +k.type);
    EXPECT_EQ(e->GetDataSize(), 0);
  }
  // A number read as a date beyond the days the calendar counts is the
  // function's own error.
  EXPECT_EQ(MessageOf([&] { Parse("TOSTRING(CAST(-2147483000 AS INTEGER), 'YYYY')")->GetValue(true); }, 30764),
            "Value out of the date range for function 'TOSTRING' - Native error: 30764");
  // EXTRACT raises the same range error as TOSTRING on that number.
  EXPECT_EQ(CodeOf([&] { Parse("EXTRACT(YEAR FROM CAST(-2147483000 AS INTEGER))")->GetValue(true); }), 30764);
  // A null text with a format gives null, not an error.
  auto n = Parse("TODATE(NS, 'YYYY')");
  EXPECT_TRUE(n->GetValue(true)->IsNull());

  // The clock functions: the platform's local now, its date and its time.
  const double before = platform::Now();
  // Now is read before and after the evaluation, and a second of slack is allowed on either side
  // of that window.
  auto now = Parse("SYSDATE");
  const TKSTVariant& v = *now->GetValue(true);
  const double after = platform::Now();
  EXPECT_EQ(+v.Kind(), +vkDateTime);
  EXPECT_GE(v.GetAsTDateTime(), before - 1.0 / 86400);
  EXPECT_LE(v.GetAsTDateTime(), after + 1.0 / 86400);
  EXPECT_EQ(+now->GetDataType(), +fkDateTime);
  auto date = Parse("CURRENT_DATE");
  EXPECT_EQ(+date->GetValue(true)->Kind(), +vkDate);
  // CURRENT_DATE is the whole-day part of now; CURRENT_TIME, next, keeps only the fraction, so it
  // stays below one day.
  EXPECT_EQ(date->GetValue(true)->GetAsTDate(), std::trunc(platform::Now()));
  EXPECT_EQ(+date->GetDataType(), +fkDate);
  auto time = Parse("CURRENT_TIME");
  EXPECT_EQ(+time->GetValue(true)->Kind(), +vkTime);
  EXPECT_LT(time->GetValue(true)->GetAsTTime(), 1.0);
  EXPECT_EQ(+time->GetDataType(), +fkTime);
}

// With a size, VARCHAR(n) reports n and cuts the text to it. Without one, INTEGER reports 11 and
// SMALLINT 6, the lengths of -2147483648 and -32768. A size of 0 or less reports 0 and leaves an
// empty text, shown as NULL; the largest int32 size is kept as given.
TEST_F(FunctionsTest, Cast) {
  const Case cases[] = {
      {"CAST('abcdef' AS VARCHAR(3))", "abc", vkString, fkString, 3},
      {"CAST('abc' AS VARCHAR(3))", "abc", vkString, fkString, 3},
      {"CAST(I AS VARCHAR)", "-7", vkString, fkString, 11},
      {"CAST(1 AS CHAR)", "1", vkChar, fkChar, 11},
      {"CAST(SM AS VARCHAR)", "300", vkString, fkString, 6},
      {"CAST(SM AS VARCHAR(2))", "30", vkString, fkString, 2},
      {"CAST(G AS VARCHAR)", "NULL", vkString, fkString, 38},
      {"CAST(S AS VARCHAR)", "Kov\xE1" "cs", vkString, fkString, 21},
      {"CAST(W AS VARCHAR(2))", "\xC1r", vkString, fkString, 2},
      {"CAST(S AS WIDESTRING(3))", "Kov", vkWideString, fkWideString, 3},
      {"CAST(W AS WIDESTRING(4))", "\xC1rv\xED", vkWideString, fkWideString, 4},
      // A size below 1 leaves nothing; sizes never go below 0.
      {"CAST('abc' AS VARCHAR(0))", "NULL", vkString, fkString, 0},
      {"CAST('abc' AS VARCHAR(-5))", "NULL", vkString, fkString, 0},
      {"CAST('abc' AS VARCHAR(2147483647))", "abc", vkString, fkString, 2147483647},
      {"CAST(NULL AS INTEGER)", "NULL", vkInteger, fkInteger, 0},
      {"CAST('12' AS INTEGER)", "12", vkInteger, fkInteger, 0},
      {"CAST(NS AS INTEGER)", "NULL", vkInteger, fkInteger, 0},
      {"CAST(I AS FLOAT)", "-7", vkFloat, fkFloat, 0},
  };
  RunCases(cases);
  // Up to 4096 characters without a size.
  const std::string long_text(5000, 'x');
  // Without a size, a 5000-character literal is cut to its first 4096 characters.
  auto e = Parse("CAST('" + long_text + "' AS VARCHAR)");
  EXPECT_EQ(e->GetValue(true)->GetAsString(), long_text.substr(0, 4096));
  // CodeOf gives 0 here, so asking the size of a memo's CAST raises nothing; the next line shows
  // that size is 4096.
  EXPECT_EQ(CodeOf([&] { Parse("CAST(M AS VARCHAR)")->GetDataSize(); }), 0);
  EXPECT_EQ(Parse("CAST(M AS VARCHAR)")->GetDataSize(), 4096);
  // A non-numeric text cast to INTEGER raises an error; only that some code is raised is checked.
  EXPECT_NE(CodeOf([&] { Parse("CAST('x' AS INTEGER)")->GetValue(true); }), 0);
}

// CASE NULL WHEN NULL matches, so a simple CASE treats two nulls as equal, and the WHEN on S
// matches in another case. A CASE with no match and no ELSE gives a vkNone value, yet still
// reports the type and size of its THEN branch.
TEST_F(FunctionsTest, CaseAndCoalesce) {
  const Case cases[] = {
      {"COALESCE(NULL, NULL)", "NULL", vkNone, fkInteger, 0},
      {"COALESCE(NS, 'a', 'b')", "a", vkString, fkString, 21},
      {"COALESCE(N, I)", "-7", vkInteger, fkInteger, 4},
      {"COALESCE(S, 'x')", "Kov\xE1" "cs", vkString, fkString, 21},
      {"CASE NULL WHEN NULL THEN 1 END", "1", vkInteger, fkInteger, 0},
      {"CASE S WHEN 'KOV\xC1" "CS' THEN 'yes' ELSE 'no' END", "yes", vkString, fkString, 3},
      {"CASE I WHEN 1 THEN 'one' WHEN -7 THEN 'minus seven' END", "minus seven", vkString, fkString, 11},
      {"CASE WHEN I < 0 THEN 'neg' WHEN I > 0 THEN 'pos' END", "neg", vkString, fkString, 3},
      {"CASE WHEN I > 0 THEN 'pos' END", "NULL", vkNone, fkString, 3},
      {"CASE WHEN I > 0 THEN 'pos' ELSE NS END", "NULL", vkString, fkString, 21},
  };
  RunCases(cases);
  // A null WHEN condition in a searched CASE raises 30016 rather than being skipped.
  EXPECT_EQ(CodeOf([&] { Parse("CASE WHEN NULL THEN 1 END")->GetValue(true); }), 30016);
}

// Walks a tree and fails when a node is reached twice.
void ExpectOwnedOnce(const TKSTExprNode* n, std::set<const TKSTExprNode*>& seen) {
  // insert().second is false for a node already seen, so a node hung under two parents, which both
  // would own, fails the test.
  if (n == nullptr) return;
  EXPECT_TRUE(seen.insert(n).second) << "a node stands twice in the tree";
  for (int32_t i = 0; i < n->OperandCount(); ++i) ExpectOwnedOnce(n->Operand(i), seen);
}

TEST_F(FunctionsTest, SizesInsertCastsThatTheTreeOwnsOnce) {
  struct CastCase {
    const char* text;
    const char* before;
    const char* after;
    int32_t size;
    const char* value;
  };
  const CastCase cases[] = {
      {"'a' || I", "(|| 'a' I)", "(|| 'a' (CAST STRING I))", 12, "a-7"},
      {"S || F || D", "(|| S F D)", "(|| S (CAST STRING F) (CAST STRING D))", 73, nullptr},
      {"COALESCE(N, 1.5)", "(COALESCE N 1.5)", "(COALESCE (CAST FLOAT N) 1.5)", 0, nullptr},
      {"CASE I WHEN 1 THEN 'a' ELSE I END", "(CASE I WHEN 1 THEN 'a' ELSE I)",
       "(CASE I WHEN 1 THEN 'a' ELSE (CAST STRING I))", 11, "-7"},
      {"CASE WHEN I < 0 THEN I ELSE S END", "(CASE WHEN (< I 0) THEN I ELSE S)",
       "(CASE WHEN (< I 0) THEN (CAST STRING I) ELSE S)", 21, "-7"},
      // A text that carries a memo's text is a memo: its text parts are not
      // cut to a CAST's size, only a part that is no text becomes one.
      {"M || 'a' || I", "(|| M 'a' I)", "(|| M 'a' (CAST STRING I))", 0, "a-7"},
      {"COALESCE(M, S)", "(COALESCE M S)", "(COALESCE M S)", 0, "Kov\xE1" "cs"},
      {"CASE WHEN I < 0 THEN S ELSE M END", "(CASE WHEN (< I 0) THEN S ELSE M)", "(CASE WHEN (< I 0) THEN S ELSE M)",
       0, "Kov\xE1" "cs"},
  };
  for (const CastCase& k : cases) {
    SCOPED_TRACE(k.text);
    auto e = Parse(k.text);
    // The printed form before any size is asked shows the tree as parsed, with nothing inserted
    // yet.
    EXPECT_EQ(PrintTree(e->Root.get()), k.before);
    EXPECT_EQ(e->GetDataSize(), k.size);
    EXPECT_EQ(PrintTree(e->Root.get()), k.after);
    // Asked again, nothing more is wrapped.
    EXPECT_EQ(e->GetDataSize(), k.size);
    EXPECT_EQ(PrintTree(e->Root.get()), k.after);
    std::set<const TKSTExprNode*> seen;
    // Checked after wrapping, when a node moved under a new CAST could otherwise still stand at
    // its old place too.
    ExpectOwnedOnce(e->Root.get(), seen);
    if (k.value) {
      EXPECT_EQ(e->GetValue(true)->GetAsString(), k.value);
    }
    // The role lists of a CASE point at the operands that own their nodes.
    if (auto* c = dynamic_cast<TKSTExprNodeCase*>(e->Root.get())) {
      // ThenList, CoalesceArguments and Else do not own their nodes; after wrapping they must name
      // the CAST now in the operand list, not the node that moved inside it.
      std::set<const TKSTExprNode*> operands;
      for (int32_t i = 0; i < c->OperandCount(); ++i) operands.insert(c->Operand(i));
      for (auto* n : c->ThenList) EXPECT_TRUE(operands.count(n));
      for (auto* n : c->CoalesceArguments) EXPECT_TRUE(operands.count(n));
      if (c->Else) {
        EXPECT_TRUE(operands.count(c->Else));
      }
    }
  }
}

// The decoded bytes include 0x00 and 0xFF, so the size 6 is asserted before the bytes are
// compared; the reported data size is 0.
TEST_F(FunctionsTest, MimeToBinKeepsEveryDecodedByte) {
  auto e = Parse("MIMETOBIN('AAEC/wBB')");
  const TKSTVariant& v = *e->GetValue(true);
  ASSERT_EQ(+v.Kind(), +vkBlob);
  ASSERT_EQ(v.DataSize(), 6);
  const uint8_t expected[] = {0x00, 0x01, 0x02, 0xFF, 0x00, 0x41};
  EXPECT_EQ(std::vector<uint8_t>(v.Data(), v.Data() + 6), std::vector<uint8_t>(expected, expected + 6));
  EXPECT_EQ(+e->GetDataType(), +fkBlob);
  EXPECT_EQ(e->GetDataSize(), 0);
  // An empty input gives a null value that is still of kind vkBlob.
  auto empty = Parse("MIMETOBIN('')");
  EXPECT_TRUE(empty->GetValue(true)->IsNull());
  EXPECT_EQ(+empty->GetValue(true)->Kind(), +vkBlob);
}

TEST_F(FunctionsTest, RowNumCountsEveryEvaluation) {
  auto e = Parse("ROWNUM");
  // Each GetValue advances the count, starting at 1 on the first evaluation.
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(e->GetValue(true)->GetAsInteger(), i);
  EXPECT_EQ(+e->GetValue(true)->Kind(), +vkInteger);
  EXPECT_EQ(+e->GetDataType(), +fkInteger);
  EXPECT_EQ(e->GetDataSize(), 0);
}

// ---- LASTAUTOINC -------------------------------------------------------------------

struct AutoincLog {
  std::string database, session, table;
  bool in_memory = false;
};
// Global because the factory is a plain function pointer with no context of its own.
AutoincLog g_autoinc;

// Reports only ID as an auto-increment SMALLINT, every other field as fkNone, and 70005 as the
// last value.
class FakeAutoincTable : public TKSTAutoincTable {
 public:
  uint8_t FieldKind(const std::string& field) override { return field == "ID" ? fkAutoIncSmallInt : fkNone; }
  int64_t GetLastAutoincValue(const std::string&) override { return 70005; }
};

std::unique_ptr<TKSTAutoincTable> MakeAutoincTable(const std::string& database, const std::string& session,
                                                   const std::string& table, bool in_memory) {
  g_autoinc = {database, session, table, in_memory};
  return std::make_unique<FakeAutoincTable>();
}

// Supplies the database and session names and the in-memory flag for the node to open its table
// with.
class FakeQuery : public TKSTQueryContext {
 public:
  std::string DatabaseName() const override { return "GAMEDB"; }
  std::string SessionName() const override { return "Players"; }
  bool InMemory() const override { return false; }
};

TEST_F(FunctionsTest, LastAutoincOpensItsTableInTheQuerysDatabaseAndSession) {
  TKSTLexer lexer("LASTAUTOINC(SCORES, ID) = 4469");
  lexer.NextCommand();
  TKSTExpression e;
  // With no factory installed and no query given, parsing the condition fails with 30642.
  EXPECT_EQ(CodeOf([&] { e.ParseCondition(nullptr, &lexer); }), 30642);

  InstallAutoincTableFactory(&MakeAutoincTable);
  FakeQuery query;
  // A condition copies no names into its expression: the node takes them
  // from the query.
  lexer.SetTokenPosition(0);
  // The same lexer is reused from its first token; the factory runs while parsing, since g_autoinc
  // is checked before any evaluation.
  e.ParseCondition(&query, &lexer);
  EXPECT_EQ(g_autoinc.database, "GAMEDB");
  EXPECT_EQ(g_autoinc.session, "Players");
  EXPECT_EQ(g_autoinc.table, "SCORES");
  EXPECT_FALSE(g_autoinc.in_memory);
  // 70005 as the field's SMALLINT.
  EXPECT_TRUE(e.GetBoolean());
  // Root is the comparison and its operand 0 the LASTAUTOINC node. 70005 taken to 16 bits is 70005
  // − 65536 = 4469, which is why the condition above holds.
  auto* node = dynamic_cast<TKSTExprNodeSystem*>(e.Root->Operand(0));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(+node->GetDataType(), +fkAutoIncSmallInt);
  EXPECT_EQ(+node->GetValue().Kind(), +vkSmallInt);

  // MEMORY after the table name reaches the factory as its in_memory flag.
  TKSTLexer memory("LASTAUTOINC(SCORES MEMORY, ID)");
  memory.NextCommand();
  TKSTExpression v;
  v.ParseValue(&query, &memory);
  EXPECT_TRUE(g_autoinc.in_memory);

  // A field the table reports as fkNone is an error already at parse time, code 30337.
  TKSTLexer missing("LASTAUTOINC(SCORES, NAME)");
  missing.NextCommand();
  TKSTExpression m;
  EXPECT_EQ(MessageOf([&] { m.ParseValue(&query, &missing); }, 30337),
            "Field 'NAME' not found - Native error: 30337");
  // The factory is global, so it is removed for the tests that follow.
  InstallAutoincTableFactory(nullptr);
}

// ---- aggregates ------------------------------------------------------------------------

// One column X of `kind`; the rows' values (nullopt: null) set through `set`.
class AggregateTest : public ::testing::Test {
 protected:
  template <class T, class Set>
  void Rows(uint8_t field_kind, const std::vector<std::optional<T>>& values, Set set, int32_t size = 0) {
    // Each call replaces the cursor; size 0 suits fixed-size kinds, and text columns pass their
    // own.
    cursor = std::make_unique<TestCursor>(std::vector<TestColumn>{{"X", field_kind, size}});
    for (const auto& v : values) {
      if (v) {
        // The variant's kind is derived from the column's kind so that Set receives a matching
        // value.
        TKSTVariant value{FieldKindToValueKind(field_kind)};
        set(value, *v);
        cursor->Set(0, value);
      } else {
        cursor->SetNull(0);
      }
      cursor->AddRecord();
    }
  }
  // The aggregate over the rows as one group.
  TKSTExpression& Over(uint8_t op, bool distinct = false) {
    // COUNT(*) gets no operand; every other aggregate reads column X.
    auto node = std::make_unique<TKSTExprNodeAggregated>(op, distinct);
    if (op != eoCountStar) node->AddOperand(Field(cursor.get(), "X"));
    e = std::make_unique<TKSTExpression>(std::move(node));
    // Bound before Group so that the field node resolves X in this cursor's layout.
    e->BindToCursor(cursor.get(), nullptr, nullptr);
    Group();
    return *e;
  }
  // ResetAggregate clears the group's state, so calling Group again starts afresh. Each record's
  // buffer is set before Accumulate, which reads the operand from it.
  void Group() {
    e->ResetAggregate();
    for (int32_t i = 0; i < cursor->RecordCount(); ++i) {
      e->SetRecordBuffer(cursor->RecordBuffer(i), false);
      e->Accumulate();
    }
  }

  std::unique_ptr<TestCursor> cursor;
  std::unique_ptr<TKSTExpression> e;
};

// The setters take the widest type, so one list of values serves several column kinds.
auto SetInt = [](TKSTVariant& v, int64_t x) { v.SetAsLargeint(x); };
auto SetDbl = [](TKSTVariant& v, double x) { v.SetAsDouble(x); };
auto SetStr = [](TKSTVariant& v, const std::string& x) { v.SetAsString(x); };

TEST_F(AggregateTest, SumAddsIntegersIn64Bits) {
  // INT32_MAX + 1 + 5 = 2147483653 exceeds int32, so the expected total shows that SUM adds in 64
  // bits; the null row is skipped.
  Rows<int64_t>(fkInteger, {INT32_MAX, 1, std::nullopt, 5}, SetInt);
  TKSTExpression& sum = Over(eoSum);
  const TKSTVariant& v = *sum.GetValue(true);
  EXPECT_EQ(+v.Kind(), +vkLargeInt);
  EXPECT_EQ(v.GetAsLargeint(), int64_t{INT32_MAX} + 6);
  EXPECT_EQ(+sum.GetDataType(), +fkLargeInt);

  Rows<int64_t>(fkSmallInt, {30000, 30000, 30000}, SetInt);
  EXPECT_EQ(Over(eoSum).GetValue(true)->GetAsLargeint(), 90000);
  // Each value fits a CARDINAL but not an int32; their sum is 8000000000.
  Rows<int64_t>(fkCardinal, {4000000000, 4000000000}, SetInt);
  EXPECT_EQ(Over(eoSum).GetValue(true)->GetAsLargeint(), 8000000000);

  Rows<double>(fkFloat, {1.25, std::nullopt, 2.5}, SetDbl);
  EXPECT_EQ(+Over(eoSum).GetValue(true)->Kind(), +vkFloat);
  EXPECT_DOUBLE_EQ(Over(eoSum).GetValue(true)->GetAsDouble(), 3.75);
  EXPECT_EQ(+Over(eoSum).GetDataType(), +fkFloat);

  // When every value is null, SUM gives null, not 0.
  Rows<int64_t>(fkInteger, {std::nullopt, std::nullopt}, SetInt);
  EXPECT_TRUE(Over(eoSum).GetValue(true)->IsNull());

  Rows<std::string>(fkString, {"a"}, SetStr, 5);
  // The error is raised inside Over, during binding or accumulation, before any GetValue; AVG
  // raises its own code 30133 on the same text.
  EXPECT_EQ(MessageOf([&] { Over(eoSum); }, 30132),
            "Not numeric argument in numeric operator 'SUM' - Native error: 30132");
  EXPECT_EQ(CodeOf([&] { Over(eoAvg); }), 30133);
}

TEST_F(AggregateTest, AvgReadsTheSameAnswerEveryTime) {
  Rows<int64_t>(fkInteger, {1, 2, std::nullopt}, SetInt);
  TKSTExpression& avg = Over(eoAvg);
  // (1 + 2) / 2 = 1.5: the null row counts in neither the sum nor the divisor.
  EXPECT_DOUBLE_EQ(avg.GetValue(true)->GetAsDouble(), 1.5);
  EXPECT_DOUBLE_EQ(avg.GetValue(true)->GetAsDouble(), 1.5);
  EXPECT_EQ(+avg.GetValue(true)->Kind(), +vkFloat);
  EXPECT_EQ(+avg.GetDataType(), +fkFloat);
  // The group's row count (with the null row) does not change the average.
  avg.SetRowCount(3);
  // Dividing by 3 would give 1.0, so the row count passed in does not reach AVG.
  EXPECT_DOUBLE_EQ(avg.GetValue(true)->GetAsDouble(), 1.5);
  // A new group starts afresh.
  Group();
  EXPECT_DOUBLE_EQ(avg.GetValue(true)->GetAsDouble(), 1.5);

  // An empty group gives a null average rather than a division by zero.
  Rows<int64_t>(fkInteger, {}, SetInt);
  EXPECT_TRUE(Over(eoAvg).GetValue(true)->IsNull());
}

TEST_F(AggregateTest, MinAndMaxPassOverNulls) {
  Rows<int64_t>(fkInteger, {std::nullopt, 3, 1, std::nullopt, 2}, SetInt);
  EXPECT_EQ(Over(eoMin).GetValue(true)->GetAsInteger(), 1);
  EXPECT_EQ(Over(eoMax).GetValue(true)->GetAsInteger(), 3);
  EXPECT_EQ(+Over(eoMax).GetDataType(), +fkInteger);

  Rows<int64_t>(fkInteger, {std::nullopt, std::nullopt}, SetInt);
  EXPECT_TRUE(Over(eoMin).GetValue(true)->IsNull());
  EXPECT_TRUE(Over(eoMax).GetValue(true)->IsNull());

  // Texts compare without case: the first of equal ones stays.
  Rows<std::string>(fkString, {"b", "A", "a", "C", "c"}, SetStr, 12);
  // "A" comes before "a" in the rows, so MIN keeps "A"; MAX keeps "C" over the later "c".
  EXPECT_EQ(Over(eoMin).GetValue(true)->GetAsString(), "A");
  EXPECT_EQ(Over(eoMax).GetValue(true)->GetAsString(), "C");
  // 13 is the column size 12 plus one, as column S reported 21 for 20.
  EXPECT_EQ(Over(eoMax).GetDataSize(), 13);
}

TEST_F(AggregateTest, CountStarCountsRowsAndCountCountsValues) {
  Rows<int64_t>(fkInteger, {1, std::nullopt, 2}, SetInt);
  TKSTExpression& star = Over(eoCountStar);
  EXPECT_TRUE(star.IsCountStar());
  EXPECT_EQ(star.GetValue(true)->GetAsInteger(), 3);
  // COUNT(*) reports the row count passed in over its own count of 3; COUNT(X) below keeps its
  // count of 2.
  star.SetRowCount(10);
  EXPECT_EQ(star.GetValue(true)->GetAsInteger(), 10);
  EXPECT_EQ(+star.GetValue(true)->Kind(), +vkInteger);

  TKSTExpression& count = Over(eoCount);
  EXPECT_FALSE(count.IsCountStar());
  EXPECT_EQ(count.GetValue(true)->GetAsInteger(), 2);
  count.SetRowCount(10);
  EXPECT_EQ(count.GetValue(true)->GetAsInteger(), 2);
  EXPECT_EQ(+count.GetDataType(), +fkInteger);

  Rows<int64_t>(fkInteger, {std::nullopt, std::nullopt}, SetInt);
  // Unlike SUM, COUNT over only nulls is 0.
  EXPECT_EQ(Over(eoCount).GetValue(true)->GetAsInteger(), 0);
}

TEST_F(AggregateTest, DistinctDropsRepeatedValues) {
  // The distinct non-null values are 1, 2 and 3: count 3, sum 6, average 2. Without DISTINCT the
  // five values 1, 1, 2, 2, 3 sum to 9.
  Rows<int64_t>(fkInteger, {1, 1, 2, std::nullopt, 2, 3, std::nullopt}, SetInt);
  EXPECT_EQ(Over(eoCount, true).GetValue(true)->GetAsInteger(), 3);
  EXPECT_EQ(Over(eoCount, false).GetValue(true)->GetAsInteger(), 5);
  EXPECT_EQ(Over(eoSum, true).GetValue(true)->GetAsLargeint(), 6);
  EXPECT_EQ(Over(eoSum, false).GetValue(true)->GetAsLargeint(), 9);
  EXPECT_DOUBLE_EQ(Over(eoAvg, true).GetValue(true)->GetAsDouble(), 2.0);
  EXPECT_EQ(Over(eoMax, true).GetValue(true)->GetAsInteger(), 3);
  // Each group forgets the values of the last.
  TKSTExpression& count = Over(eoCount, true);
  // A second pass over the same rows counts 3 again, so the values seen in the last group do not
  // reject this group's values as repeats.
  Group();
  EXPECT_EQ(count.GetValue(true)->GetAsInteger(), 3);
  // Texts differing in case are different values, as groups are.
  Rows<std::string>(fkString, {"a", "A", "a"}, SetStr, 5);
  // "a" and "A" are two distinct values here, unlike MIN and MAX, which compare without case.
  EXPECT_EQ(Over(eoCount, true).GetValue(true)->GetAsInteger(), 2);
}

class GroupingOperator : public FakeRelationalOperator {
 public:
  using FakeRelationalOperator::FakeRelationalOperator;
  // The only difference from the fake it extends: it answers as a grouping operator.
  bool IsGrouping() override { return true; }
};

TEST_F(AggregateTest, AggregatesResolveOnlyAtAGroupingOperator) {
  auto sum = std::make_unique<TKSTExprNodeAggregated>(eoSum, false);
  sum->AddOperand(Field(nullptr, "X"));
  auto tree = Arith(eoAdd, std::move(sum), Int(1));
  TKSTExpression e(std::move(tree));
  EXPECT_TRUE(e.IsAggregated());
  EXPECT_FALSE(e.IsCountStar());
  FakeRelationalOperator plain({{"", "X", fkInteger}});
  GroupingOperator grouping({{"", "X", fkInteger}});
  // The same tree with an aggregate under an addition resolves only where the operator groups; the
  // unbound field X is resolved by name.
  EXPECT_FALSE(e.Root->ResolveFields(&plain, nullptr, false, nullptr));
  EXPECT_TRUE(e.Root->ResolveFields(&grouping, nullptr, false, nullptr));
  // X appears only inside the aggregate, and UsesOnlyFields still holds for a list without it.
  EXPECT_TRUE(e.UsesOnlyFields("Y"));
}

}  // namespace
}  // namespace kst
