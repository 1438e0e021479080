// The expression grammar: tree shapes, binding strength and association,
// every parse error with its code, text and position, filters and values
// evaluated on a record of every kind, the entry points, the hooks of the
// SQL layer, and deeply nested input.
#include "engine/expr/ExprGrammar.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/SQLParams.h"
#include "engine/expr/ExprNodeSubquery.h"
#include "engine/expr/Expression.h"
#include "engine/expr/GrammarErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTreePrinter.h"
#include "tests/support/FakeSubqueryStatement.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

// A record of every kind the grammar meets; N and NS are null.
class ExprGrammarTest : public ::testing::Test {
 protected:
  // Twelve columns in field order I, L, F, S, W, D, T, DT, B, C, N, NS. Only the first ten are
  // set, so N (10) and NS (11) stay null for every test.
  ExprGrammarTest()
      : c({{"I", fkInteger},
           {"L", fkLargeInt},
           {"F", fkFloat},
           {"S", fkString, 20},
           {"W", fkWideString, 20},
           {"D", fkDate},
           {"T", fkTime},
           {"DT", fkDateTime},
           {"B", fkLogical},
           {"C", fkCurrency},
           {"N", fkInteger},
           {"NS", fkString, 20}}) {
    Set(0, [](TKSTVariant& v) { v.SetAsInteger(7); }, vkInteger);
    Set(1, [](TKSTVariant& v) { v.SetAsLargeint(5000000000LL); }, vkLargeInt);
    Set(2, [](TKSTVariant& v) { v.SetAsDouble(1.5); }, vkFloat);
    Set(3, [](TKSTVariant& v) { v.SetAsString("Smith"); }, vkString);
    Set(4, [](TKSTVariant& v) { v.SetAsWideString(u"Wide"); }, vkWideString);
    // Prints as DATE(39522) in the trees below.
    Set(5, [](TKSTVariant& v) { v.SetAsTDate(platform::EncodeDate(2008, 3, 15)); }, vkDate);
    Set(6, [](TKSTVariant& v) { v.SetAsTTime(platform::EncodeTime(10, 30, 0, 0)); }, vkTime);
    // 0.4375 of a day is 10.5 hours, so DT is 2008-03-15 10:30:00.
    Set(7, [](TKSTVariant& v) { v.SetAsTDateTime(platform::EncodeDate(2008, 3, 15) + 0.4375); }, vkDateTime);
    Set(8, [](TKSTVariant& v) { v.SetAsBoolean(true); }, vkLogical);
    Set(9, [](TKSTVariant& v) { v.SetAsCurrency(2.5); }, vkCurrency);
  }
  // Builds a variant of the given kind, lets the lambda fill it and stores it in the cursor's
  // current record.
  template <class F>
  void Set(int32_t field, F set, uint8_t kind) {
    TKSTVariant v{kind};
    set(v);
    c.Set(field, v);
  }

  // Parses a filter against the cursor and prints its tree. The helper takes partial before
  // case_insensitive, while ParseFilter takes them the other way round.
  std::string Condition(const std::string& text, bool partial = false, bool case_insensitive = false) {
    TKSTExpression e;
    e.ParseFilter(&c, text, case_insensitive, partial);
    return PrintTree(e.Root.get());
  }
  // Parses a lone value from a fresh lexer, which needs NextCommand first. With bind false no
  // cursor is attached, so names such as "T.*" are not looked up.
  std::string Value(const std::string& text, bool bind = true) {
    TKSTExpression e;
    e.Cursor = bind ? &c : nullptr;
    TKSTLexer lexer(text);
    lexer.NextCommand();
    e.ParseValue(nullptr, &lexer);
    return PrintTree(e.Root.get());
  }
  // Parses a filter and evaluates it on the fixture's record.
  bool Filter(const std::string& text, bool partial = false, bool case_insensitive = false) {
    TKSTExpression e;
    e.ParseFilter(&c, text, case_insensitive, partial);
    return e.GetBoolean();
  }
  // "kind:value" of a value expression's result.
  std::string Evaluate(const std::string& text) {
    TKSTExpression e;
    e.Cursor = &c;
    TKSTLexer lexer(text);
    lexer.NextCommand();
    e.ParseValue(nullptr, &lexer);
    if (!e.Root) return "<none>";
    const TKSTVariant& v = *e.GetValue(true);
    return std::to_string(v.Kind()) + ":" + PrintConstant(v);
  }

  TestCursor c;
};

// One input text and the tree PrintTree must produce for it.
struct ShapeCase {
  const char* text;
  const char* tree;
};

TEST_F(ExprGrammarTest, ConditionsParseToTheirTrees) {
  const ShapeCase cases[] = {
      // OR and AND are one node per chain (AND also across parentheses).
      {"I = 1 OR I = 2 OR I = 3", "(OR (= I 1) (= I 2) (= I 3))"},
      {"(I = 1 OR I = 2) OR I = 3", "(OR (OR (= I 1) (= I 2)) (= I 3))"},
      {"I = 1 AND I = 2 AND I = 3", "(AND (= I 1) (= I 2) (= I 3))"},
      {"(I = 1 AND I = 2) AND (I = 3 AND B)", "(AND (= I 1) (= I 2) (= I 3) B)"},
      {"I = 1 OR I = 2 AND I = 3", "(OR (= I 1) (AND (= I 2) (= I 3)))"},
      {"NOT I = 1 AND B", "(AND (NOT (= I 1)) B)"},
      // The IS suffix.
      {"B IS TRUE", "B"},
      {"B IS NOT FALSE", "B"},
      {"B IS FALSE", "(NOT B)"},
      {"B IS NOT TRUE", "(NOT B)"},
      {"B IS UNKNOWN", "(IS NULL B)"},
      {"(I = 1) IS NOT UNKNOWN", "(IS NOT NULL (= I 1))"},
      // Predicates.
      {"I <> 1", "(<> I 1)"},
      {"I >= F", "(>= I F)"},
      {"S < 'x'", "(<[n] S 'x')"},
      {"S = NULL", "(=[n] S NULL)"},
      {"I + 1 = NULL", "(= (+ I 1) NULL)"},
      {"N IS NULL", "(IS NULL N)"},
      {"N IS NOT NULL", "(IS NOT NULL N)"},
      {"I BETWEEN 1 AND 10 AND B", "(AND (BETWEEN I 1 10) B)"},
      {"I NOT BETWEEN 1 AND 10", "(NOT BETWEEN I 1 10)"},
      {"I IN (1, 2 3)", "(IN I 1 2 3)"},
      {"I NOT IN (1)", "(NOT IN I 1)"},
      {"TRUE", "TRUE"},
      {"B", "B"},
      // LIKE: a text against a plain prefix becomes a partial "=".
      {"S LIKE 'ab%'", "(=[pn] S 'ab')"},
      {"S NOT LIKE 'ab%'", "(<>[pn] S 'ab')"},
      {"S LIKE 'a%b%'", "(LIKE S 'a%b%')"},
      {"S LIKE 'ab%' ESCAPE '!'", "(LIKE S 'ab%' ESC '!')"},
      {"S LIKE '%'", "(LIKE S '%')"},
      // A "_" in the prefix is a wildcard, and a date is matched by its text.
      {"S LIKE 'a_%'", "(LIKE S 'a_%')"},
      {"D LIKE '2008%'", "(LIKE D '2008%')"},
      {"T.S = 'x'", "(=[n] T.S 'x')"},
  };
  // Each failing case is reported with its text.
  for (const ShapeCase& k : cases) EXPECT_EQ(Condition(k.text), k.tree) << k.text;
}

TEST_F(ExprGrammarTest, ValuesParseToTheirTrees) {
  const ShapeCase cases[] = {
      // Alternatives in order: a text constant is no arithmetic operand.
      {"'a' + 'b'", "(|| 'a' 'b')"},
      {"2 + 3", "(+ 2 3)"},
      {"2 || 3", "(|| 2 3)"},
      {"S || 'x' || I", "(|| S 'x' I)"},
      {"S + 1", "(+ S 1)"},
      // n-ary addition, "-" negating its term; * and / lean left; a sign
      // binds tighter than both.
      {"I - F + L", "(+ I (- F) L)"},
      {"12 / 2 / 3", "(/ 12 2 3)"},
      {"-I * F", "(* (- I) F)"},
      {"I - -1", "(+ I (- (- 1)))"},
      {"+I", "I"},
      {"(I + 1) * 2", "(* (+ I 1) 2)"},
      // Integer literals: 32 bits below 2^31 - 1, 64 bits from there.
      {"2147483646", "2147483646"},
      {"2147483647", "2147483647L"},
      {"12345678901", "12345678901L"},
      {"1.5", "1.5"},
      // Dates and times.
      {"DATE '2008-03-15'", "DATE(39522)"},
      {"TIME '12:00:00'", "TIME(0.5)"},
      {"TIMESTAMP '2008-03-15 12:00:00'", "TIMESTAMP(39522.5)"},
      {"DATE '2008-03-15' + 1", "(+ DATE(39522) 1)"},
      // A date or time literal is a value of its kind in any place of a sum.
      {"1 + DATE '2008-03-15'", "(+ 1 DATE(39522))"},
      {"T + TIME '12:00:00'", "(+ T TIME(0.5))"},
      {"I - TIMESTAMP '2008-03-15 12:00:00'", "(+ I (- TIMESTAMP(39522.5)))"},
      {"D - 1", "(+ D (- 1))"},
      {"SYSDATE - 1 + 2 * I", "(+ (SYSDATE) (- 1) (+ (* 2 I)))"},
      {"SYSDATE - 1 || 'x'", "(+ (SYSDATE) (- (|| 1 'x')))"},
      {"'2008-03-16' - SYSDATE", "(+ '2008-03-16' (- (SYSDATE)))"},
      {"'2008-03-16' - D", "'2008-03-16'"},
      {"(SYSDATE - 1)", "(+ (SYSDATE) (- 1))"},
      {"CURRENT_DATE", "(CURRENT_DATE)"},
      {"TODATE(S, 'YYYY')", "(TODATE S FORMAT)"},
      {"TOSTRING(D FROM 'YYYY')", "(TOSTRING D FORMAT)"},
      {"EXTRACT(MONTH FROM DATE '2008-03-15')", "(EXTRACT MONTH DATE(39522))"},
      // Functions, aggregates, CAST, CASE.
      {"SUM DISTINCT (I)", "(SUM DISTINCT I)"},
      {"COUNT(*)", "(COUNT(*))"},
      {"MAX(I) + 1", "(+ (MAX I) 1)"},
      {"CAST(S AS VARCHAR(20))", "(CAST STRING S 20)"},
      {"CAST(NULL AS INTEGER)", "(CAST INTEGER NULL)"},
      {"CASE I WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "(CASE I WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c')"},
      {"CASE WHEN I > 1 THEN 'a' END", "(CASE WHEN (> I 1) THEN 'a')"},
      {"COALESCE(N, I 0)", "(COALESCE N I 0)"},
      {"UPPER(S) || LOWER('X')", "(|| (UPPER S) (LOWER 'X'))"},
      {"SUBSTRING(S FROM 2 FOR 3)", "(SUBSTRING S 2 3)"},
      {"POSITION('c' IN S) * 2", "(* (POSITION 'c' S) 2)"},
      {"LENGTH(S)", "(LENGTH S)"},
      {"ABS(-I) + SQRT(F)", "(+ (ABS (- I)) (SQRT F))"},
      {"POWER(2, 10)", "(POWER 2 10)"},
      {"ROUND(F, 2, HALFUP)", "(ROUND F 2 287)"},
      {"ROWNUM", "(ROWNUM)"},
      {"MIMETOBIN('QQ==')", "(MIMETOBIN 'QQ==')"},
      {"NULL", "NULL"},
      {"TRUE", "TRUE"},
  };
  // Parsed with the cursor bound, so column names resolve.
  for (const ShapeCase& k : cases) EXPECT_EQ(Value(k.text), k.tree) << k.text;
}

TEST_F(ExprGrammarTest, PartialCompareStripsStarsAndPutsTheStarredConstantRight) {
  // With partial on, a trailing '*' marks a prefix: it is stripped and the compare is flagged
  // partial.
  EXPECT_EQ(Condition("S = 'Sm*'", true), "(=[pn] S 'Sm')");
  // A starred constant on the left is moved right and the operator mirrored, so 'Sm*' < S becomes
  // S > 'Sm' and >= becomes <=.
  EXPECT_EQ(Condition("'Sm*' = S", true), "(=[pn] S 'Sm')");
  EXPECT_EQ(Condition("'Sm*' < S", true), "(>[pn] S 'Sm')");
  EXPECT_EQ(Condition("'Sm*' >= S", true), "(<=[pn] S 'Sm')");
  // Without partial, the star stays part of the text.
  EXPECT_EQ(Condition("S = 'Sm*'", false), "(=[n] S 'Sm*')");
  // Prefix matches, with the constant on either side.
  EXPECT_TRUE(Filter("S = 'Sm*'", true));
  EXPECT_TRUE(Filter("'Sm*' = S", true));
  EXPECT_FALSE(Filter("'Sx*' = S", true));
  // S is "Smith", not "Sm*", so the literal compare fails.
  EXPECT_FALSE(Filter("S = 'Sm*'", false));
}

TEST_F(ExprGrammarTest, NullParametersOfTextKindsBecomeIsNull) {
  TKSTSQLParams params;
  TKSTSQLParam* p = params.AddParam();
  p->ParamName = "p";
  // Clear(vkString) leaves p null with a text kind; q below is null with integer kind.
  p->Clear(vkString);
  TKSTSQLParam* q = params.AddParam();
  q->ParamName = "q";
  q->Clear(vkInteger);
  auto parse = [&](const std::string& text) {
    TKSTExpression e;
    e.Cursor = &c;
    TKSTLexer lexer(text, &params);
    lexer.NextCommand();
    e.ParseCondition(nullptr, &lexer);
    return PrintTree(e.Root.get());
  };
  // Equality with a null text parameter becomes IS NULL of the other side, and <> becomes IS NOT
  // NULL, whichever side the parameter stands on.
  EXPECT_EQ(parse("S = :p"), "(IS NULL S)");
  EXPECT_EQ(parse(":p <> S"), "(IS NOT NULL S)");
  // Other comparisons keep their operator with a NULL operand, and the integer null parameter is
  // not rewritten.
  EXPECT_EQ(parse("S < :p"), "(<[n] S NULL)");
  EXPECT_EQ(parse("I = :q"), "(=[n] I NULL)");
  EXPECT_EQ(parse(":q IS NULL"), "(IS NULL NULL)");
}

// EXTRACT reads any date value: a date or time parameter (null or not) and
// the date primaries stand there as a DATE literal or a column does.
TEST_F(ExprGrammarTest, ExtractTakesADateParameterOrDatePrimary) {
  TKSTSQLParams params;
  TKSTSQLParam* d = params.AddParam();
  d->ParamName = "d";
  d->Clear(vkDate);
  d->SetAsTDate(platform::EncodeDate(2008, 3, 15));
  TKSTSQLParam* ts = params.AddParam();
  ts->ParamName = "ts";
  ts->Clear(vkDateTime);
  ts->SetAsTDateTime(platform::EncodeDate(2008, 3, 15) + 0.4375);
  TKSTSQLParam* n = params.AddParam();
  n->ParamName = "n";
  // n stays a null date parameter.
  n->Clear(vkDate);
  auto value = [&](const std::string& text) {
    TKSTExpression e;
    e.Cursor = &c;
    TKSTLexer lexer(text, &params);
    lexer.NextCommand();
    e.ParseValue(nullptr, &lexer);
    const TKSTVariant* v = e.GetValue(true);
    return PrintTree(e.Root.get()) + " = " + (v->IsNull() ? std::string("NULL") : std::to_string(v->GetAsInteger()));
  };
  // The date parameter is folded into a DATE literal at parse time; 39522 is 2008-03-15.
  EXPECT_EQ(value("EXTRACT(MONTH FROM :d)"), "(EXTRACT MONTH DATE(39522)) = 3");
  EXPECT_EQ(value("EXTRACT(YEAR FROM :d) + 1"), "(+ (EXTRACT YEAR DATE(39522)) 1) = 2009");
  // 0.4375 of a day is 10:30, so HOUR gives 10.
  EXPECT_EQ(value("EXTRACT(HOUR FROM :ts)"), "(EXTRACT HOUR TIMESTAMP(39522.4375)) = 10");
  EXPECT_EQ(value("EXTRACT(DAY FROM :n)"), "(EXTRACT DAY NULL) = NULL");
  EXPECT_EQ(value("EXTRACT(DAY FROM TODATE('2001-02-03', 'YYYY-MM-DD'))"), "(EXTRACT DAY (TODATE '2001-02-03' FORMAT)) = 3");
  // 2008-03-15 minus 15 days is 2008-02-29 (a leap year), so MONTH gives 2.
  EXPECT_EQ(value("EXTRACT(MONTH FROM (:d - 15))"), "(EXTRACT MONTH (+ DATE(39522) (- 15))) = 2");
  EXPECT_EQ(value("EXTRACT(MONTH FROM D)"), "(EXTRACT MONTH D) = 3");
  // Only parsed, since CURRENT_DATE depends on the day of the run.
  EXPECT_EQ(Value("EXTRACT(YEAR FROM CURRENT_DATE) - EXTRACT(YEAR FROM CURRENT_DATE)"),
            "(+ (EXTRACT YEAR (CURRENT_DATE)) (- (EXTRACT YEAR (CURRENT_DATE))))");
}

struct NumberCase {
  const char* text;
  const char* result;  // value kind ":" value
};

TEST_F(ExprGrammarTest, BindingStrengthAndAssociation) {
  // 12 / 2 / 3 leans left: (12 / 2) / 3 = 2, not 12 / (2 / 3). "- 2 - - 3" is -2 + 3 = 1.
  const NumberCase cases[] = {
      {"12 / 2 / 3", "7:2"},
      {"10 - 2 - 3", "7:5"},
      {"10 - (2 - 3)", "7:11"},
      {"2 + 3 * 4", "7:14"},
      {"2 * 3 - 4 / 2", "7:4"},
      {"-2 * 3", "7:-6"},
      {"- 2 - - 3", "7:1"},
      {"I - -1", "7:8"},
      {"(2 + 3) * 4", "7:20"},
      {"2 * (3 + 4) - 1", "7:13"},
  };
  for (const NumberCase& k : cases) EXPECT_EQ(Evaluate(k.text), k.result) << k.text;
  // AND binds tighter than OR: TRUE OR (FALSE AND FALSE) is true.
  EXPECT_TRUE(Filter("TRUE OR FALSE AND FALSE"));
  EXPECT_FALSE(Filter("(TRUE OR FALSE) AND FALSE"));
  // NOT binds tighter than AND: (NOT TRUE) AND FALSE.
  EXPECT_FALSE(Filter("NOT TRUE AND FALSE"));
  EXPECT_TRUE(Filter("NOT (I = 1) AND B"));
}

struct FilterCase {
  const char* text;
  bool result;
};

TEST_F(ExprGrammarTest, FiltersOnARecordOfEveryKind) {
  // Each text is evaluated on the fixture record: I 7, L 5000000000, F 1.5, S 'Smith', W 'Wide', D
  // 2008-03-15, T 10:30, B true, C 2.5, with N and NS null.
  const FilterCase cases[] = {
      // Comparisons within and across kinds.
      {"I = 7", true},
      {"I = 7.0", true},
      {"I < F * 5", true},
      {"L > 4999999999", true},
      {"L = 5000000000", true},
      {"C = 2.5", true},
      {"F >= 1.5 AND F <= 1.5", true},
      {"S = 'Smith'", true},
      {"S = 'smith'", false},
      {"W = 'Wide'", true},
      {"D = DATE '2008-03-15'", true},
      {"D < DATE '2008-03-16'", true},
      {"T = TIME '10:30:00'", true},
      {"DT = TIMESTAMP '2008-03-15 10:30:00'", true},
      {"DT > D", true},
      {"B", true},
      {"B = TRUE", true},
      {"NOT B", false},
      // Nulls: SQL semantics, except a field against a text or NULL
      // constant; IS NULL is never null.
      {"N = 1", false},
      {"N <> 1", false},
      {"N = NULL", true},
      {"NS = NULL", true},
      {"NS < 'a'", true},
      {"NS = 'a'", false},
      {"N IS NULL AND NS IS NULL", true},
      {"N IS NULL IS TRUE", true},
      {"(N = 1) IS UNKNOWN", false},
      {"I + N IS NULL", true},
      {"N = 1 OR I = 7", true},
      {"N IN (1, 2)", false},
      {"N NOT IN (1, 2)", false},
      {"N BETWEEN 1 AND 10", false},
      // Lists and ranges compare texts without case.
      {"I IN (1, 7 9)", true},
      {"I NOT IN (1, 2)", true},
      {"S IN ('x', 'SMITH')", true},
      {"I BETWEEN 1 AND 10", true},
      {"I BETWEEN 10 AND 1", false},
      {"S BETWEEN 'a' AND 'z'", true},
      // Text operators.
      {"S || 'y' = 'Smithy'", true},
      {"S + 'y' = 'Smithy'", true},
      {"'a' || N || 'b' = 'ab'", true},
      {"S LIKE 'Sm%'", true},
      {"S LIKE 'sm%'", false},
      {"S LIKE 'S_i%'", true},
      {"S LIKE 'S_x%'", false},
      {"'a_c' LIKE 'a_%'", true},
      {"'abc' LIKE 'a_%'", true},
      {"S LIKE '%it%'", true},
      {"S NOT LIKE 'X%'", true},
      {"NS LIKE '%'", true},
      {"NS LIKE 'a%'", false},
      {"NS NOT LIKE 'a%'", true},
      {"'50%' LIKE '50!%' ESCAPE '!'", true},
      {"'50x' LIKE '50!%' ESCAPE '!'", false},
      {"'a_b' LIKE 'a\\_b' ESCAPE '\\'", true},
      {"'axb' LIKE 'a\\_b' ESCAPE '\\'", false},
      {"W LIKE 'Wi%'", true},
      {"D LIKE '%2008%'", true},
      // Dates move by days.
      {"DATE '2008-03-15' + 1 = DATE '2008-03-16'", true},
      {"D - 1 = DATE '2008-03-14'", true},
      {"D + 31 = DATE '2008-04-15'", true},
      {"DATE '2008-03-15' - 1 + 2 = DATE '2008-03-16'", true},
      {"DATE '2008-03-15' - 1 - 1 = DATE '2008-03-13'", true},
      {"1 + DATE '2008-03-15' = DATE '2008-03-16'", true},
      {"T + TIME '01:00:00' = TIME '01:00:00' + T", true},
      // Integer literals at the 32-bit boundary.
      {"2147483646 + 1 = 2147483647", true},
      {"L > 2147483647", true},
      {"2147483647 + 1 = 2147483648", true},
  };
  // Run case-sensitively with partial off.
  for (const FilterCase& k : cases) EXPECT_EQ(Filter(k.text), k.result) << k.text;
  // The case_insensitive flag lets both the equality and LIKE match "Smith" against lowercase
  // text.
  EXPECT_TRUE(Filter("S = 'smith'", false, true));
  EXPECT_TRUE(Filter("S LIKE 'sm%'", false, true));
}

TEST_F(ExprGrammarTest, ValuesOnARecordOfEveryKind) {
  // "S || N" leaves the null N out of the concatenation; a bare NULL has integer kind.
  const NumberCase cases[] = {
      {"I + 1", "7:8"},
      {"I * F", "13:10.5"},
      {"L + 1", "8:5000000001L"},
      {"I + N", "7:NULL"},
      {"S || '!'", "3:'Smith!'"},
      {"S || N", "3:'Smith'"},
      {"1 || 2", "3:'12'"},
      {"DATE '2008-03-15' + 1", "15:DATE(39523)"},
      {"D - 1", "15:DATE(39521)"},
      {"2147483646 + 1", "7:2147483647"},
      {"2147483647 + 1", "8:2147483648L"},
      {"NULL", "7:NULL"},
      {"TRUE", "21:TRUE"},
  };
  // 2147483646 + 1 stays a 32-bit integer. The literal 2147483647 is already 64-bit, so its sum
  // has the 64-bit kind and does not overflow.
  for (const NumberCase& k : cases) EXPECT_EQ(Evaluate(k.text), k.result) << k.text;
}

// One text, the code its parse must raise, and the message before the " - Native error: " suffix.
struct ErrorCase {
  const char* text;
  int code;
  const char* message;
};

TEST_F(ExprGrammarTest, EveryParseErrorNamesItsTokenAndPosition) {
  // Columns are 1-based positions of the offending token; for example, 'WHERE' in "I = 1 AND
  // WHERE" starts at column 11.
  const ErrorCase cases[] = {
      {"I = 1 OR", 30070, "Boolean expression expected, but '' found at line 1, column 7"},
      {"I = 1 AND WHERE", 30069, "Boolean expression expected, but 'WHERE' found at line 1, column 11"},
      {"B IS NULLX", 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'NULLX' found at line 1, column 6"},
      {"B IS SELECT", 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'SELECT' found at line 1, column 6"},
      {"S LIKE 'a' ESCAPE 'ab'", 20294,
       "Invalid escape character length (should be a single character) at line 1, column 19"},
      {"D = DATE 5", 20283, "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 10"},
      {"D = DATE '2008-03'", 20284, "Token 'YYYY-MM-DD' expected, but '2008-03' found at line 1, column 10"},
      {"T = TIME 5", 20285, "Time string expected \"HH:MM:SS\", but found \"5\" at line 1, column 10"},
      {"T = TIME '10'", 20286, "Token 'HH:MM:SS' expected, but '10' found at line 1, column 10"},
      {"DT = TIMESTAMP 5", 20287, "Time string expected \"HH:MM:SS\", but found \"5\" at line 1, column 16"},
      {"DT = TIMESTAMP '2008-03-15'", 20288,
       "Token 'YYYY-MM-DD' expected, but '2008-03-15' found at line 1, column 16"},
      {"COUNT(* I) = 1", 30073, "Token ')' expected, but 'I' found at line 1, column 9"},
      {"SUM I = 1", 30074, "Token '(' expected, but 'I' found at line 1, column 5"},
      {"SUM(DISTINCT I) = 1", 30102, "Argument expected for function 'SUM' at line 1, column 5"},
      {"COUNT DISTINCT (*) = 1", 30102, "Argument expected for function 'COUNT' at line 1, column 17"},
      {"SUM(*) = 1", 30102, "Argument expected for function 'SUM' at line 1, column 5"},
      {"I = 1 AND", 30069, "Boolean expression expected, but '' found at line 1, column 7"},
      {"AVG(I I) = 1", 30075, "Token ')' expected, but 'I' found at line 1, column 7"},
      {"CAST(I AS BLOB) = 1", 30077, "Cannot convert an expression to specified type: 'BLOB'"},
      {"CAST(I AS INTEGER I) = 1", 30076, "Token ')' expected, but 'I' found at line 1, column 19"},
      {"CAST(S AS VARCHAR(2 I)) = 1", 30465, "Token ')' expected, but 'I' found at line 1, column 21"},
      {"CAST(S AS VARCHAR(2) I) = 1", 30465, "Token ')' expected, but 'I' found at line 1, column 22"},
      {"COALESCE I = 1", 20275, "Token '(' expected, but 'I' found at line 1, column 10"},
      {"COALESCE() = 1", 20276, "COALESCE arguments are missing at line 1, column 10"},
      {"COALESCE(I, ) = 1", 30643, "Value expression for COALESCE expected, but ')' found at line 1, column 13"},
      {"CASE WHERE END = 1", 30467,
       "Input expression for CASE function expected, but 'WHERE' found at line 1, column 6"},
      {"CASE I THEN 1 END = 1", 30468, "Token 'WHEN' expected, but 'THEN' found at line 1, column 8"},
      {"CASE I WHEN THEN 1 END = 1", 30469,
       "When Expression for CASE function expected, but 'THEN' found at line 1, column 13"},
      {"CASE I WHEN 1 THEN END = 1", 30469,
       "When Expression for CASE function expected, but 'END' found at line 1, column 20"},
      {"CASE I WHEN 1 ELSE 2 END = 1", 30470, "Token 'THEN' expected, but 'ELSE' found at line 1, column 15"},
      {"CASE I WHEN 1 THEN 2 ELSE END = 1", 30471,
       "'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 27"},
      {"CASE I WHEN 1 THEN 2 = 1", 30472, "Token 'END' expected, but '=' found at line 1, column 22"},
      {"CASE WHEN THEN 1 END = 1", 30474,
       "Search Condition for CASE function expected, but 'THEN' found at line 1, column 11"},
      {"CASE WHEN B 1 END = 1", 30475, "Token 'THEN' expected, but '1' found at line 1, column 13"},
      {"CASE WHEN B THEN END = 1", 30476,
       "When Expression for CASE function expected, but 'END' found at line 1, column 18"},
      {"CASE WHEN B THEN 1 ELSE END = 1", 30477,
       "'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 25"},
      {"CASE WHEN B THEN 1 = 1", 30478, "Token 'END' expected, but '=' found at line 1, column 20"},
      {"POSITION S = 1", 30078, "Token '(' expected, but 'S' found at line 1, column 10"},
      {"POS(WHERE IN S) = 1", 30079, "Argument expected for function 'POS' at line 1, column 5"},
      {"POS('a' S) = 1", 30080, "Token ',' or 'IN' expected, but 'S' found at line 1, column 9"},
      {"POS('a' IN ) = 1", 30081, "Argument expected for function 'POS' at line 1, column 12"},
      {"POS('a' IN S S) = 1", 30082, "Token ')' expected, but 'S' found at line 1, column 14"},
      {"EXTRACT MONTH = 1", 20277, "Token '(' expected, but 'MONTH' found at line 1, column 9"},
      {"EXTRACT(WEEK FROM D) = 1", 20278,
       "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'WEEK' found at line 1, column 9"},
      {"EXTRACT(DATE FROM D) = 1", 20279,
       "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'DATE' found at line 1, column 9"},
      {"EXTRACT(DAY IN D) = 1", 20280, "Token 'FROM' expected, but 'IN' found at line 1, column 13"},
      {"EXTRACT(DAY FROM ) = 1", 20281, "Argument expected for function 'EXTRACT (... FROM ...)' at line 1, column 18"},
      {"EXTRACT(DAY FROM D D) = 1", 20282, "Token ')' expected, but 'D' found at line 1, column 20"},
      {"LENGTH S = 1", 30083, "Token '(' expected, but 'S' found at line 1, column 8"},
      {"LENGTH() = 1", 30085, "Argument expected for function 'LENGTH' at line 1, column 8"},
      {"LENGTH(S S) = 1", 30084, "Token ')' expected, but 'S' found at line 1, column 10"},
      {"LASTAUTOINC T = 1", 30086, "Token '(' expected, but 'T' found at line 1, column 13"},
      {"LASTAUTOINC(T F) = 1", 30334, "Token ',' expected, but 'F' found at line 1, column 15"},
      {"LASTAUTOINC(T, F F) = 1", 30089, "Token ')' expected, but 'F' found at line 1, column 18"},
      {"ABS I = 1", 20261, "Token '(' expected, but 'I' found at line 1, column 5"},
      {"SQRT('x') = 1", 20262, "Argument expected for function 'SQRT' at line 1, column 6"},
      {"COS(I I) = 1", 20263, "Token ')' expected, but 'I' found at line 1, column 7"},
      {"POWER I = 1", 20264, "Token '(' expected, but 'I' found at line 1, column 7"},
      {"POWER() = 1", 20265, "Argument expected for function 'POWER' at line 1, column 7"},
      {"POWER(2 3) = 1", 20267, "comma (\",\") expected but not found at line 1, column 9"},
      {"POWER(2, ) = 1", 20268, "Argument expected for function 'POWER' at line 1, column 10"},
      {"POWER(2, 3 4) = 1", 20266, "Token ')' expected, but '4' found at line 1, column 12"},
      {"ROUND F = 1", 30502, "Token '(' expected, but 'F' found at line 1, column 7"},
      {"ROUND() = 1", 30503, "Argument expected for function 'ROUND' at line 1, column 7"},
      {"ROUND(F, ) = 1", 30504, "Argument expected for function 'ROUND' at line 1, column 10"},
      {"ROUND(F, 2, 3) = 1", 30505, "Argument expected for function 'ROUND' at line 1, column 13"},
      {"ROUND(F, 2 3) = 1", 30506, "Token ')' expected, but '3' found at line 1, column 12"},
      {"UPPER S = 'A'", 30090, "Token '(' expected, but 'S' found at line 1, column 7"},
      {"UPPER(S S) = 'A'", 30091, "Token ')' expected, but 'S' found at line 1, column 9"},
      {"UPPER() = 'A'", 30092, "String argument expected for function 'UPPER', but ')' found at line 1, column 7"},
      {"TOSTRING D = 'A'", 30093, "Token '(' expected, but 'D' found at line 1, column 10"},
      {"TOSTRING(, 'YYYY') = 'A'", 30094, "Argument expected for function 'TOSTRING' at line 1, column 10"},
      {"TOSTRING(D 'YYYY') = 'A'", 30095, "Token ',' expected, but 'YYYY' found at line 1, column 12"},
      {"TOSTRING(D, YYYY) = 'A'", 30096, "Const DateFormat string expected, but 'YYYY' found at line 1, column 13"},
      {"TOSTRING(D, 'YYYY' S) = 'A'", 30097, "Token ')' expected, but 'S' found at line 1, column 20"},
      {"SUBSTRING S = 'A'", 30098, "Token '(' expected, but 'S' found at line 1, column 11"},
      {"SUBSTRING(, 1) = 'A'", 30099, "Argument expected for function 'SUBSTRING' at line 1, column 11"},
      {"SUBSTRING(S 1) = 'A'", 30100, "Token ',' or 'from' expected, but '1' found at line 1, column 13"},
      {"SUBSTRING(S, ) = 'A'", 30101, "Argument expected for function 'SUBSTRING' at line 1, column 14"},
      {"SUBSTRING(S, 1 2) = 'A'", 30103, "Token ')' or ',' or 'FOR' expected, but '2' found at line 1, column 16"},
      {"SUBSTRING(S, 1, ) = 'A'", 30644, "Argument expected for function 'SUBSTRING' at line 1, column 17"},
      {"SUBSTRING(S, 1, 2 3) = 'A'", 30104, "Token ')' expected, but '3' found at line 1, column 19"},
      {"TODATE S = D", 30105, "Token '(' expected, but 'S' found at line 1, column 8"},
      {"TODATE(, 'YYYY') = D", 30107, "Argument expected for function 'ToDate' at line 1, column 8"},
      {"TODATE(S 'YYYY') = D", 30108, "Token ',' expected, but 'YYYY' found at line 1, column 10"},
      {"TODATE(S, YYYY) = D", 30109, "Const DateFormat string expected, but 'YYYY' found at line 1, column 11"},
      {"TODATE(S, 'YYYY' S) = D", 30106, "Token ')' expected, but 'S' found at line 1, column 18"},
      {"MIMETOBIN 'QQ==' = S", 30479, "Token '(' expected, but 'QQ==' found at line 1, column 11"},
      {"MIMETOBIN(S) = S", 30480, "String argument expected for function 'MimeToBin()', but 'S' found at line 1, column 11"},
      {"MIMETOBIN('QQ==' S) = S", 30481, "Token ')' expected, but 'S' found at line 1, column 18"},
      {"(SYSDATE - 1 S) = D", 30501, "Token ')' expected, but 'S' found at line 1, column 14"},
      // The entry points.
      {"", 30119, "Blank SQL command"},
      {"-- only a comment", 30119, "Blank SQL command"},
      {"WHERE", 30066, "Boolean expression expected, but 'WHERE' found at line 1, column 1"},
      {"I = 7\n  S = 'x'", 30064, "Unexpected token 'S' found at line 2, column 3"},
      // An empty IN list is no IN predicate: I stands alone, IN is left.
      {"I IN ()", 30064, "Unexpected token 'IN' found at line 1, column 3"},
      {"I = 7 )(", 30540, "Unexpected symbol ')' found at line 1, column 7"},
  };
  for (const ErrorCase& k : cases) {
    // MessageOf is given the expected code along with the block.
    const std::string message = MessageOf([&] { Condition(k.text); }, k.code);
    EXPECT_EQ(message, std::string(k.message) + " - Native error: " + std::to_string(k.code)) << k.text;
  }
}

TEST_F(ExprGrammarTest, EntryPointsAtTheEndOfTheCommand) {
  TKSTLexer lexer("I = 1");
  lexer.NextCommand();
  // Tokens I, =, 1 are positions 0 to 2, so position 3 is past the last token. Each entry point
  // raises its own code there.
  lexer.SetTokenPosition(3);
  TKSTExpression e;
  EXPECT_EQ(CodeOf([&] { e.ParseCondition(nullptr, &lexer); }), 30118);
  EXPECT_EQ(CodeOf([&] { e.ParseValue(nullptr, &lexer); }), 30136);
  EXPECT_EQ(CodeOf([&] { e.ParseSubquery(nullptr, &lexer); }), 30497);
}

TEST_F(ExprGrammarTest, StatementParsersContinueAfterTheExpression) {
  TKSTLexer lexer("SELECT I + 1, S FROM T WHERE I = 7 ORDER BY S");
  lexer.NextCommand();
  lexer.SetTokenPosition(1);
  TKSTExpression value;
  value.ParseValue(nullptr, &lexer);
  EXPECT_EQ(PrintTree(value.Root.get()), "(+ I 1)");
  EXPECT_EQ(value.CurrentToken.Kind, tktComma);
  lexer.SetTokenPosition(9);
  TKSTExpression where;
  where.ParseCondition(nullptr, &lexer);
  EXPECT_EQ(PrintTree(where.Root.get()), "(= I 7)");
  EXPECT_TRUE(IsReservedWord(where.CurrentToken, rwORDER));
  // A value that does not parse leaves the tree empty and the position.
  lexer.SetTokenPosition(8);
  TKSTExpression none;
  none.ParseValue(nullptr, &lexer);
  EXPECT_EQ(none.Root, nullptr);
  EXPECT_EQ(lexer.GetTokenPosition(), 8);
}

// A literal or parameter alone before ",", ")" or the end of the command
// parses as it does before any other token that ends a value (AS here):
// the same tree, the same constant byte for byte, the same error, and the
// lexer left on the same token.
TEST_F(ExprGrammarTest, ALoneLiteralOrParameterParsesAsBeforeAnyOtherEnd) {
  TKSTSQLParams params;
  const auto add = [&params](const char* name, auto set) {
    TKSTSQLParam* p = params.AddParam();
    p->ParamName = name;
    set(*p);
  };
  add("i", [](TKSTVariant& v) { v.SetAsInteger(-7); });
  add("l", [](TKSTVariant& v) { v.SetAsLargeint(5000000000LL); });
  add("f", [](TKSTVariant& v) { v.SetAsDouble(2.25); });
  add("c", [](TKSTVariant& v) { v.SetAsCurrency(1.5); });
  add("s", [](TKSTVariant& v) { v.SetAsString("szo"); });
  add("w", [](TKSTVariant& v) { v.SetAsWideString(u"wide"); });
  add("blob", [](TKSTVariant& v) { v.SetBuffer("a\0b", 3, true, vkBlob); });
  add("bytes", [](TKSTVariant& v) { v.SetBuffer("ab", 2, true, vkBytes); });
  add("d", [](TKSTVariant& v) { v.SetAsTDate(platform::EncodeDate(2008, 3, 15)); });
  add("t", [](TKSTVariant& v) { v.SetAsTTime(platform::EncodeTime(10, 30, 0, 0)); });
  add("dt", [](TKSTVariant& v) { v.SetAsTDateTime(platform::EncodeDate(2008, 3, 15) + 0.5); });
  add("b", [](TKSTVariant& v) { v.SetAsBoolean(true); });
  // One null parameter per listed kind, named "null" plus the kind's number, vkNone included.
  for (const uint8_t kind : {vkInteger, vkString, vkBlob, vkDate, vkLogical, vkBytes, vkNone}) {
    add(("null" + std::to_string(kind)).c_str(), [kind](TKSTVariant& v) { v.Clear(kind); });
  }
  // Everything compared between contexts: error code, printed tree, constant kind, null flag, raw
  // bytes and the number of tokens consumed.
  struct Parsed {
    int code = 0;
    std::string tree;
    uint8_t kind = 0;
    bool null = false;
    std::string bytes;
    int32_t position = 0;
  };
  // `text` holds the value at token `at`.
  const auto parse = [&](const std::string& text, int32_t at) {
    Parsed p;
    TKSTExpression e;
    TKSTLexer lexer(text, &params);
    lexer.NextCommand();
    lexer.SetTokenPosition(at);
    p.code = CodeOf([&] { e.ParseValue(nullptr, &lexer); });
    try {
      p.tree = PrintTree(e.Root.get());
    } catch (const EKSTException&) {
      // A BLOB constant has no text: its node and bytes are compared.
      p.tree = e.Root ? typeid(*e.Root).name() : "";
    }
    if (e.Root) {
      const TKSTVariant& v = e.Root->Result;
      p.kind = v.Kind();
      p.null = v.IsNull();
      if (!v.IsNull()) p.bytes.assign(reinterpret_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
    }
    // Counted from the start token, so the parenthesised form, which starts at token 1, compares
    // with the others.
    p.position = lexer.GetTokenPosition() - at;
    return p;
  };
  // Includes a number beyond 64 bits and an empty text. Whatever each yields, error or constant,
  // must match across contexts.
  std::vector<std::string> values = {"7", "2147483647", "99999999999999999999", "1.5e3", "'text'", "''"};
  // Every parameter joins the values as ":name".
  for (int32_t i = 0; i < params.Count(); ++i) values.push_back(":" + params.Items(i)->ParamName);
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // Reference result: the value followed by AS, a token that ends a value.
    const Parsed expected = parse(value + " AS x", 0);
    for (const auto& [text, at] : std::vector<std::pair<std::string, int32_t>>{
             {value, 0}, {value + " , 1", 0}, {"( " + value + " )", 1}}) {
      SCOPED_TRACE(text);
      const Parsed got = parse(text, at);
      EXPECT_EQ(got.code, expected.code);
      EXPECT_EQ(got.tree, expected.tree);
      EXPECT_EQ(got.kind, expected.kind);
      EXPECT_EQ(got.null, expected.null);
      EXPECT_EQ(got.bytes, expected.bytes);
      EXPECT_EQ(got.position, expected.position);
    }
  }
}

TEST_F(ExprGrammarTest, IsValidExpressionAcceptsOneValueAndOneStrayToken) {
  TKSTExpression e;
  EXPECT_TRUE(e.IsValidExpression("CURRENT_DATE"));
  // One stray token after the value is accepted; two are not.
  EXPECT_TRUE(e.IsValidExpression("CURRENT_DATE x"));
  EXPECT_FALSE(e.IsValidExpression("CURRENT_DATE x y"));
  EXPECT_FALSE(e.IsValidExpression("1; 2"));
  // The empty text, the malformed DATE literal and the unterminated text are refused by returning
  // false, not by raising.
  EXPECT_FALSE(e.IsValidExpression(""));
  EXPECT_FALSE(e.IsValidExpression("DATE 5"));
  EXPECT_FALSE(e.IsValidExpression("'open"));
  EXPECT_TRUE(e.IsValidExpression("'abc'"));
  // The tree of the last accepted text stays in Root.
  EXPECT_EQ(PrintTree(e.Root.get()), "'abc'");
}

TEST_F(ExprGrammarTest, SubqueriesAndLastAutoincNeedTheSqlLayer) {
  // Without the SQL layer's hooks, every subquery form raises 30641 and LASTAUTOINC raises 30642.
  EXPECT_EQ(CodeOf([&] { Condition("I IN (SELECT I FROM T)"); }), 30641);
  EXPECT_EQ(CodeOf([&] { Condition("EXISTS (SELECT I FROM T)"); }), 30641);
  EXPECT_EQ(CodeOf([&] { Condition("I = (SELECT I FROM T)"); }), 30641);
  EXPECT_EQ(CodeOf([&] { Condition("I > ALL (SELECT I FROM T)"); }), 30641);
  EXPECT_EQ(CodeOf([&] { Condition("LASTAUTOINC(T, I) = 1"); }), 30642);
}

class ExprGrammarSubqueryTest : public ExprGrammarTest {
 protected:
  // Each test of this fixture carries a FakeSubqueryInstall, so subqueries parse here, where the
  // base fixture refuses them.
  FakeSubqueryInstall fake;
};

// The checks of each use, read from the subquery node the condition holds
// (an operand of its root, or of the root's operand for EXISTS).
std::pair<bool, bool> ChecksOf(const TKSTExpression& e) {
  // Descends through each node's last operand until a subquery node is found; for EXISTS that is
  // two levels down.
  const TKSTExprNode* n = e.Root.get();
  while (n != nullptr && dynamic_cast<const TKSTExprNodeSubquery*>(n) == nullptr)
    n = n->Operand(n->OperandCount() - 1);
  const auto* s = dynamic_cast<const TKSTExprNodeSubquery*>(n);
  // Returns (false, false) when no subquery node is reached.
  return s ? std::make_pair(s->OneFieldCheck, s->OneRowCheck) : std::make_pair(false, false);
}

TEST_F(ExprGrammarSubqueryTest, EachUseChecksItsFieldsAndRows) {
  // A scalar comparison needs one field and one row; IN and ALL need one field with any number of
  // rows; EXISTS needs neither.
  const std::pair<const char*, std::pair<bool, bool>> uses[] = {{"I = (SELECT I FROM T)", {true, true}},
                                                                {"I IN (SELECT I FROM T)", {true, false}},
                                                                {"EXISTS ((SELECT I FROM T))", {false, false}},
                                                                {"I >= ALL (SELECT I FROM T)", {true, false}}};
  // Each use must evaluate true on the record and carry the checks listed with it.
  for (const auto& [text, checks] : uses) {
    EXPECT_TRUE(Filter(text)) << text;
    TKSTExpression e;
    e.ParseFilter(&c, text, false, false);
    EXPECT_EQ(ChecksOf(e), checks) << text;
  }
  EXPECT_EQ(Condition("I IN (SELECT I FROM T)"), "(IN I (SUBQUERY))");
  // Parentheses the query does not close belong to the value around it.
  EXPECT_EQ(Condition("I + 1 = ((SELECT I FROM T) + 1)"), "(= (+ I 1) (+ (SUBQUERY) 1))");
  EXPECT_TRUE(Filter("I + 1 = ((SELECT I FROM T) + 1)"));
}

TEST_F(ExprGrammarSubqueryTest, AMissingClosingParenthesisIsRefused) {
  // Column 27 is the OR after the subquery's closing parenthesis, where the outer ')' was
  // expected.
  EXPECT_EQ(MessageOf([&] { Condition("EXISTS ((SELECT I FROM T) OR B)"); }, 30492),
            "Missing symbol ')' at line 1, column 27 - Native error: 30492");
  // Column 22 is STOP: the subquery ended there and ')' is missing.
  EXPECT_EQ(MessageOf([&] { Condition("I = (SELECT I FROM T STOP x)"); }, 30492),
            "Missing symbol ')' at line 1, column 22 - Native error: 30492");
}

TEST_F(ExprGrammarTest, AFieldReferenceIsANameNotAnOperator) {
  EXPECT_EQ(Value("I - -1"), "(+ I (- (- 1)))");
  // "T.*" and "*" parse without a cursor, as plain names.
  EXPECT_EQ(Value("T.*", false), "T.*");
  EXPECT_EQ(Value("*", false), "*");
  // Brackets quote a name and are not printed.
  EXPECT_EQ(Value("[S]"), "S");
  EXPECT_EQ(Value("T.[S]"), "T.S");
  // Two signs with no operand give no tree.
  EXPECT_EQ(Value("- -"), "<none>");
  // A trailing sign leaves "-" as an unexpected token.
  EXPECT_EQ(CodeOf([&] { Condition("I = -"); }), 30064);
  // An unknown column raises 30115.
  EXPECT_EQ(CodeOf([&] { Condition("Missing = 1"); }), 30115);
}

// A chain of a binary operator is one node, so a chain of any length is
// evaluated without deep recursion; "*" and "/" keep their left-leaning
// meaning: each chain evaluates as its fully parenthesised form does.
TEST_F(ExprGrammarTest, ProductChainsAreOneNodeAndLeanLeft) {
  EXPECT_EQ(Value("I * 2"), "(* I 2)");
  EXPECT_EQ(Value("I / 2"), "(/ I 2)");
  EXPECT_EQ(Value("I * 2 * 3"), "(* I 2 3)");
  EXPECT_EQ(Value("I / 2 / 3"), "(/ I 2 3)");
  // Inside a product node each divisor is printed with a "/" prefix, so I * 2 / 3 * 4 is one node.
  EXPECT_EQ(Value("I * 2 / 3 * 4"), "(* I 2 /3 4)");
  EXPECT_EQ(Value("I / 2 * 3"), "(* I /2 3)");
  const char* chains[] = {"I * 3 / 2 * 5",      "I / 2 * 2",       "100 / I / 3 * 7",   "F * 3 / 2 / 4 * I",
                          "I * 2 / 0",          "L / 7 * 3 / 2",   "C * 4 / 3 * F",     "2 * I * 3 / 5 / 2 * 9",
                          "I / 2 / 2 / 2 * 16", "- I * 3 / - 2 * 5"};
  for (const char* text : chains) {
    SCOPED_TRACE(text);
    // The same operators nested by hand, leaning left.
    std::string nested;
    std::string rest = text;
    std::vector<std::string> tokens;
    // Splits at each '*' or '/', keeping operands with their spaces and signs: "I / 2 * 2" gives
    // "I ", "/", " 2 ", "*", " 2".
    for (size_t at = 0; at < rest.size();) {
      const size_t next = rest.find_first_of("*/", at);
      tokens.push_back(rest.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) break;
      tokens.push_back(rest.substr(next, 1));
      at = next + 1;
    }
    nested = tokens[0];
    // Wraps left to right: "(I )/( 2 )", then "((I )/( 2 ))*( 2)".
    for (size_t i = 1; i + 1 < tokens.size(); i += 2) nested = "(" + nested + ")" + tokens[i] + "(" + tokens[i + 1] + ")";
    std::string flat_result, nested_result;
    // Codes are compared too, so "I * 2 / 0" must fail the same way in both forms.
    const int flat_code = CodeOf([&] { flat_result = Evaluate(text); });
    const int nested_code = CodeOf([&] { nested_result = Evaluate(nested); });
    EXPECT_EQ(flat_code, nested_code) << nested;
    EXPECT_EQ(flat_result, nested_result) << nested;
  }
}

// Long chains of every binary operator, far longer than any nesting the
// parser allows: each parses to one node and evaluates, or raises an engine
// error; none may exhaust the stack. A long concatenation is linear.
TEST_F(ExprGrammarTest, LongChainsOfEveryBinaryOperatorEvaluate) {
  constexpr int kParts = 20000;
  // Joins n copies of part with op between them.
  const auto chain = [](const std::string& part, const std::string& op, int n) {
    std::string text;
    text.reserve(static_cast<size_t>(n) * (part.size() + op.size()));
    for (int i = 0; i < n; ++i) text += (i ? op : "") + part;
    return text;
  };
  // OR and products as long as the filters that overflowed the stack when
  // each operator nested the tree one level deeper.
  constexpr int kDeep = 100000;
  EXPECT_TRUE(Filter(chain("I = 1", " OR ", kDeep) + " OR I = 7"));
  EXPECT_EQ(Evaluate("0 * " + chain("I", " * ", kDeep)), "7:0");
  // 7 divided by 1 over and over stays 7.
  EXPECT_EQ(Evaluate("I * " + chain("1", " / ", kDeep)), "7:7");
  EXPECT_FALSE(Filter(chain("I = 1", " OR ", kParts)));
  EXPECT_TRUE(Filter(chain("I = 7", " AND ", kParts)));
  EXPECT_FALSE(Filter(chain("I = 7", " AND ", kParts) + " AND I = 1"));
  EXPECT_EQ(Evaluate("0 * " + chain("I", " * ", kParts)), "7:0");
  EXPECT_EQ(Evaluate("I * " + chain("1", " / ", kParts)), "7:7");
  // 7 / 7 = 1, then 1 / 7 = 0 in integer division, and 0 from there on.
  EXPECT_EQ(Evaluate(chain("I", " / ", kParts)), "7:0");
  // Each "* 2 / 2" pair brings the float back to 1.5.
  EXPECT_EQ(Evaluate("F" + chain(" * 2 / 2", "", kParts)), "13:1.5");
  // 20000 sevens sum to 140000.
  EXPECT_EQ(Evaluate(chain("I", " + ", kParts)), "7:" + std::to_string(7 * kParts));
  // 20001 parts: 7 minus 20000 sevens gives -139993.
  EXPECT_EQ(Evaluate(chain("I", " - ", kParts + 1)), "7:" + std::to_string(7 - 7 * kParts));
  EXPECT_TRUE(Filter(chain("I", " + ", kParts) + " = " + std::to_string(7 * kParts)));
  // A long OR chain whose last operand holds a long product raises nothing.
  EXPECT_EQ(CodeOf([&] { Filter(chain("(I = 1)", " OR ", kParts) + " OR ((0 * " + chain("I", " * ", kParts) + ") >= 0)"); }),
            0);
  // A division by zero deep in a chain is an engine error like any other.
  EXPECT_NE(CodeOf([&] { Evaluate(chain("I", " / ", kParts) + " / 0"); }), 0);
  // 100,000 parts of a text concatenation, half a megabyte of text.
  const int concat_parts = 100000;
  std::string text = Evaluate(chain("S", " || ", concat_parts));
  // "3:''" is four characters and each "Smith" adds five: 500004 in all.
  EXPECT_EQ(text.size(), std::string("3:''").size() + 5u * concat_parts);
  EXPECT_EQ(text.substr(0, 12), "3:'SmithSmit");
  // Wide and null parts on the way keep the concatenation's rules.
  EXPECT_EQ(Evaluate("S || NS || W || S"), "4:'SmithWideSmith'");
  EXPECT_EQ(Evaluate("NS || S"), "3:'Smith'");
}

TEST_F(ExprGrammarTest, DeepNestingParsesInPolynomialTime) {
  // Each level fails its first alternative after its inner value parsed:
  // without the memo every level doubles the work.
  std::string text = "S";
  // Each level wraps the previous value and appends 'y', so the result is "Smith" followed by 60
  // y's.
  for (int i = 0; i < 60; ++i) text = "(" + text + ") || 'y'";
  EXPECT_EQ(Evaluate(text), "3:'Smith" + std::string(60, 'y') + "'");
  std::string condition = "I = 7";
  for (int i = 0; i < 60; ++i) condition = "(" + condition + ")";
  // Sixty parentheses on each side of AND.
  EXPECT_TRUE(Filter(condition + " AND " + condition));
  // A hundred levels of parentheses are fine; deeper nesting is refused
  // before it exhausts the stack.
  std::string deep = "I";
  for (int i = 0; i < 100; ++i) deep = "(" + deep + ")";
  EXPECT_EQ(Evaluate(deep), "7:7");
  EXPECT_TRUE(Filter(deep + " = 7"));
  // 2000 levels exceed the allowed depth and raise 30645 for both filters and values.
  deep = std::string(2000, '(') + "I" + std::string(2000, ')');
  EXPECT_EQ(CodeOf([&] { Filter(deep + " = 7"); }), 30645);
  EXPECT_EQ(CodeOf([&] { Evaluate(deep); }), 30645);
  std::string function = "S";
  // Forty nested TRIM calls parse; only the outer node is checked.
  for (int i = 0; i < 40; ++i) function = "TRIM(" + function + ")";
  EXPECT_EQ(Value(function + " = 'x'").substr(0, 6), "(TRIM ");
}

}  // namespace
}  // namespace kst
