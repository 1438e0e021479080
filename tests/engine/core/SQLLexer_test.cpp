#include "engine/core/SQLLexer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/SQLParams.h"
#include "engine/core/Variant.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

// A token as one line of text: kind, text, keyword index (when not 292) and,
// when asked, the position. Comparing vectors of these gives readable diffs.
std::string Describe(const TToken& t, bool with_position) {
  std::string s = std::string(TokenKindNames[t.Kind]).substr(3) + " '" + t.Text + "'";
  if (t.ReservedWordIndex != kAnyReservedWord) s += " #" + std::to_string(t.ReservedWordIndex);
  if (with_position) s += " @" + std::to_string(t.Line) + ":" + std::to_string(t.Column);
  return s;
}

using Commands = std::vector<std::vector<std::string>>;

Commands Tokenize(const std::string& sql, bool with_position) {
  TKSTLexer lexer(sql);
  Commands out;
  for (const TSQLCommand& cmd : lexer.Commands()) {
    out.emplace_back();
    for (const TToken& t : cmd.Tokens) out.back().push_back(Describe(t, with_position));
  }
  return out;
}

struct Case {
  const char* sql;
  Commands expected;
};

TEST(SQLLexer, TokensWithPositions) {
  const Case cases[] = {
      {"SELECT a,b FROM t WHERE x>=1;SELECT 2",
       {{"ReservedWord 'SELECT' #179 @1:1", "String 'a' @1:8", "Comma ',' @1:9",
         "String 'b' @1:10", "ReservedWord 'FROM' #90 @1:12", "String 't' @1:17",
         "ReservedWord 'WHERE' #224 @1:19", "String 'x' @1:25", "String '>=' @1:26",
         "Int '1' @1:28"},
        // the ";" is not counted as a column
        {"ReservedWord 'SELECT' #179 @1:29", "Int '2' @1:36"}}},
      // CR counts nothing, LF starts a line, tab is one column
      {"SELECT\t*\r\nFROM",
       {{"ReservedWord 'SELECT' #179 @1:1", "String '*' @1:8", "ReservedWord 'FROM' #90 @2:1"}}},
      {"a -- note\nb", {{"String 'a' @1:1", "String 'b' @2:1"}}},
      // the end of a line comment ends the word before it
      {"a--note\nb", {{"String 'a' @1:1", "String 'b' @2:1"}}},
      {"x = 5-- filter\nORDER",
       {{"String 'x' @1:1", "String '=' @1:3", "Int '5' @1:5", "ReservedWord 'ORDER' #151 @2:1"}}},
      {"/* one\ntwo */ x", {{"String 'x' @2:8"}}},
      {"'a\nb' c", {{"QuotedString 'a\nb' @1:1", "String 'c' @2:4"}}},
      {"(x)", {{"LeftParenthesis '(' @1:1", "String 'x' @1:2", "RightParenthesis ')' @1:3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Tokenize(c.sql, true), c.expected);
  }
}

TEST(SQLLexer, TokenKindsAndTexts) {
  const Case cases[] = {
      {"a<>b", {{"String 'a'", "String '<>'", "String 'b'"}}},
      {"a||b", {{"String 'a'", "String '||'", "String 'b'"}}},
      {"a<=b", {{"String 'a'", "String '<='", "String 'b'"}}},
      {"a>=b>c<d=e", {{"String 'a'", "String '>='", "String 'b'", "String '>'", "String 'c'",
                       "String '<'", "String 'd'", "String '='", "String 'e'"}}},
      {"a|b", {{"String 'a'", "String '|'", "String 'b'"}}},
      {"a-b+c*d/e", {{"String 'a'", "String '-'", "String 'b'", "String '+'", "String 'c'",
                      "String '*'", "String 'd'", "String '/'", "String 'e'"}}},
      {"-5", {{"String '-'", "Int '5'"}}},
      {"1+2", {{"Int '1'", "String '+'", "Int '2'"}}},
      {"1E+5", {{"Float '1E+5'"}}},
      {"1.5e-3", {{"Float '1.5e-3'"}}},
      {"1e5-3", {{"Float '1e5'", "String '-'", "Int '3'"}}},
      {".5", {{"Float '.5'"}}},
      {"x.y", {{"String 'x'", "Dot '.'", "String 'y'"}}},
      {"t.*", {{"String 't'", "Dot '.'", "String '*'"}}},
      {"x1e-3", {{"String 'x1e'", "String '-'", "Int '3'"}}},
      {"f(x, 2)", {{"String 'f'", "LeftParenthesis '('", "String 'x'", "Comma ','", "Int '2'",
                    "RightParenthesis ')'"}}},
      // keywords by index, whatever their case; ABSOLUTE (index 0) is never a keyword
      {"abs Abs absolute", {{"ReservedWord 'abs' #267", "ReservedWord 'Abs' #267",
                             "String 'absolute'"}}},
      {"RNDUP HALFEVEN", {{"ReservedWord 'RNDUP' #291", "ReservedWord 'HALFEVEN' #283"}}},
      {"END-EXEC", {{"ReservedWord 'END' #73", "String '-'", "ReservedWord 'EXEC' #78"}}},
      // quoting
      {"'It''s'", {{"QuotedString 'It's'"}}},
      {"\"SELECT\"", {{"QuotedString 'SELECT'"}}},
      {"[a]]b]", {{"BracketedString 'a]b'"}}},
      {"'a;b--c/*'", {{"QuotedString 'a;b--c/*'"}}},
      {"''", {{"QuotedString ''"}}},
      // a backquoted keyword matches only the any-keyword test
      {"`SELECT` `ABSOLUTE`", {{"ReservedWord 'SELECT'", "String 'ABSOLUTE'"}}},
      {"`a``b` `a b`", {{"String 'a`b'", "String 'a b'"}}},
      {"`a\\\\b` `a\\xb`", {{"String 'a\\b'", "String 'axb'"}}},
      // an escaped backquote still closes the text
      {"`a\\`b`", {{"String 'a'", "String 'b`'"}}},
      // a backquoted name is an identifier, never a parameter
      {"`?x` `:y`", {{"String '?x'", "String ':y'"}}},
      // a block comment does not end a word; whitespace around it does
      {"a/*c*/b", {{"String 'ab'"}}},
      {"a /*c*/ b", {{"String 'a'", "String 'b'"}}},
      {"a/*", {{"String 'a'"}}},
      {"SELECT 1 -- note", {{"ReservedWord 'SELECT' #179", "Int '1'"}}},
      // commands
      {"a;;b;", {{"String 'a'"}, {"String 'b'"}}},
      {"", {}},
      {"-- only a note", {}},
      {"/* a note */ ; ", {}},
      {";;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Tokenize(c.sql, false), c.expected);
  }
}

struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* message;
};

TEST(SQLLexer, ErrorsWithCodesAndPositions) {
  const ErrorCase cases[] = {
      {"SELECT (1", kErrMissingRightParenthesis.code, "Missing symbol ')' at line 1, column 8"},
      {"SELECT ((1)\n", kErrMissingRightParenthesis.code, "Missing symbol ')' at line 1, column 9"},
      {"SELECT (1;SELECT 2)", kErrMissingRightParenthesis.code, "Missing symbol ')' at line 1, column 8"},
      {"SELECT 1)", kErrUnexpectedRightParenthesis.code, "Unexpected symbol ')' found at line 1, column 9"},
      {"SELECT 1))", kErrUnexpectedRightParenthesis.code, "Unexpected symbol ')' found at line 1, column 10"},
      // balanced by count, but the ")" has no "(" before it
      {"SELECT a)\n(b", kErrUnmatchedRightParenthesis.code, "Unexpected symbol ')' found at line 1, column 9"},
      {"SELECT 'x", kErrUnterminatedString.code, "Unterminated string at line 1, column 8"},
      {"SELECT 'x;\nSELECT 1", kErrUnterminatedString.code, "Unterminated string at line 1, column 8"},
      {"[abc", kErrUnterminatedString.code, "Unterminated string at line 1, column 1"},
      // a trailing backslash in backquotes leaves the text open
      {"a `abc\\", kErrUnterminatedString.code, "Unterminated string at line 1, column 3"},
      {"12ab", kErrInvalidNumericSymbol.code, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"x =\n 1x", kErrInvalidNumericSymbol.code, "Invalid numeric symbol 'x' at line 2, column 3"},
      {"1'a'", kErrInvalidNumericSymbol.code, "Invalid numeric symbol ''' at line 1, column 2"},
      {":x", kErrParameterValueNotFound.code, "Value for parameter 'x' not found"},
      {"SELECT ?", kErrParameterValueNotFound.code, "Value for parameter 'Param1' not found"},
      {":'my name'", kErrParameterValueNotFound.code, "Value for parameter 'my name' not found"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(test::MessageOf([&] { TKSTLexer lexer(c.sql); }, c.code),
              std::string(c.message) + " - Native error: " + std::to_string(c.code));
  }
}

TEST(SQLLexer, CursorWalksEachCommand) {
  TKSTLexer lexer("SELECT a FROM t;DELETE FROM t");
  TToken t;
  ASSERT_EQ(lexer.CommandCount(), 2);
  // before the first command
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_FALSE(lexer.GetNextToken(t));

  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_TRUE(IsReservedWord(t, rwSELECT));
  ASSERT_TRUE(lexer.PeekNextToken(t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_EQ(lexer.GetTokenPosition(), 0);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_EQ(lexer.GetTokenPosition(), 1);

  ASSERT_TRUE(lexer.GotoToken(3, t));
  EXPECT_EQ(t.Text, "t");
  t.Text = "changed";  // a copy: the lexer's token is untouched
  EXPECT_FALSE(lexer.PeekNextToken(t));
  EXPECT_EQ(t.Kind, tktNone);
  EXPECT_EQ(t.Text, "");
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(lexer.GetTokenPosition(), 4);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Kind, tktNone);
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(lexer.GetTokenPosition(), 5);  // every call moves on
  EXPECT_FALSE(lexer.GetCurrentToken(t));

  EXPECT_FALSE(lexer.SetTokenPosition(4));
  EXPECT_TRUE(lexer.SetTokenPosition(3));
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "t");
  EXPECT_FALSE(lexer.GotoToken(-1, t));
  ASSERT_TRUE(lexer.GetNextToken(t));  // from before the first token
  EXPECT_TRUE(IsReservedWord(t, rwSELECT));
  // any index may be set; nothing is found there or after it
  EXPECT_FALSE(lexer.SetTokenPosition(std::numeric_limits<int32_t>::max()));
  EXPECT_FALSE(lexer.PeekNextToken(t));
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(lexer.GetTokenPosition(), std::numeric_limits<int32_t>::max());
  EXPECT_FALSE(lexer.GetCurrentToken(t));

  ASSERT_TRUE(lexer.NextCommand());
  EXPECT_EQ(lexer.GetTokenPosition(), 0);
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_TRUE(IsReservedWord(t, rwDELETE));
  EXPECT_FALSE(lexer.NextCommand());
  EXPECT_FALSE(lexer.NextCommand());
  EXPECT_FALSE(lexer.GetCurrentToken(t));
}

// Errors at the end of a command name the place of its last token, wherever
// the cursor stands.
TEST(SQLLexer, TheLastTokenOfTheCurrentCommand) {
  TKSTLexer lexer("SELECT a\n  FROM t;\nDELETE");
  TToken t;
  EXPECT_FALSE(lexer.GetLastToken(t));  // no current command
  EXPECT_EQ(t.Line, 0);
  ASSERT_TRUE(lexer.NextCommand());
  lexer.SetTokenPosition(100);
  ASSERT_TRUE(lexer.GetLastToken(t));
  EXPECT_EQ(t.Text, "t");
  EXPECT_EQ(t.Line, 2);
  EXPECT_EQ(t.Column, 8);
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetLastToken(t));
  EXPECT_TRUE(IsReservedWord(t, rwDELETE));
  EXPECT_EQ(t.Line, 3);
  EXPECT_EQ(t.Column, 1);
}

// A parser reads ahead past the end of a command and steps back by the
// calls it made: it must land where it was, not on the last token.
TEST(SQLLexer, ReadingPastTheEndStillCountsEveryCall) {
  TKSTLexer lexer("a b");
  TToken t;
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "b");
  const int32_t at_end = lexer.GetTokenPosition();
  EXPECT_EQ(at_end, 1);
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(lexer.GetTokenPosition(), 3);

  EXPECT_FALSE(lexer.SetTokenPosition(lexer.GetTokenPosition() - 1));  // undo the last call
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Kind, tktNone);
  EXPECT_TRUE(lexer.SetTokenPosition(lexer.GetTokenPosition() - 1));  // and the one before
  EXPECT_EQ(lexer.GetTokenPosition(), at_end);
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "b");
}

TEST(SQLLexer, ParsersBuildTheirOwnTokenStreams) {
  TKSTLexer lexer("");
  TToken t;
  t.Kind = tktString;
  t.Text = "x";
  lexer.AddToken(t);  // opens a command of its own
  t.Text = "y";
  lexer.AddToken(t);
  EXPECT_EQ(lexer.CommandCount(), 1);
  EXPECT_EQ(lexer.GetTokenPosition(), 1);
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "y");

  lexer.AddCommand();
  EXPECT_EQ(lexer.CommandCount(), 2);
  EXPECT_EQ(lexer.CurrentCommandIndex(), 1);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_FALSE(lexer.GotoToken(-1, t));
}

// Every command of a lexer, each token with its position and, for a
// parameter, its value as text.
Commands Walk(const TKSTLexer& lexer) {
  Commands out;
  for (const TSQLCommand& cmd : lexer.Commands()) {
    out.emplace_back();
    for (const TToken& t : cmd.Tokens)
      out.back().push_back(Describe(t, true) + (t.Value ? " =" + t.Value->GetAsString() : ""));
  }
  return out;
}

// A lexer tokenized anew (as a processor does for every run) answers what
// a new lexer over the same text and parameters answers, whatever it held
// before: the tokens, their places and parameter values as they are now,
// the cursor before the first command, no annex; a text that fails leaves
// it without commands and raises what a new lexer raises.
TEST(SQLLexer, RetokenizingGivesWhatANewLexerGives) {
  TKSTSQLParams params;
  TKSTSQLParam* id = params.AddParam();
  id->ParamName = "id";
  TKSTSQLParam* name = params.AddParam();
  name->ParamName = "Name_2";
  struct Step {
    const char* sql;
    int32_t id;
    const char* name;
  };
  const Step steps[] = {
      {"INSERT INTO t1 (id, k_2, s) VALUES (:id, :Name_2, ?)", 1, "a"},
      {"INSERT INTO t1 (id, k_2, s) VALUES (:id, :Name_2, ?)", 2, "bb"},
      {"SELECT a.b1_c, x+y-z, 12.5e3, 'it''s' FROM t;\nDELETE FROM `Sel ect` WHERE [q r]=:id;", 3, "c"},
      {"Sz\xe9p_1.n\xe9v2 /* c */ AND--x\nOR 7x", 4, "d"},
      {"SELECT (1", 5, "e"},
      {"", 6, "f"},
      {"UPDATE u SET v = :ID", 7, "g"},
  };
  TKSTLexer lexer("SELECT :id, ?", &params);
  lexer.NextCommand();
  lexer.SetAnnex(std::make_unique<TKSTLexerAnnex>());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    id->SetAsInteger(step.id);
    name->SetAsString(step.name);
    std::string fresh_error;
    Commands fresh;
    try {
      fresh = Walk(TKSTLexer(step.sql, &params));
    } catch (const EKSTException& e) {
      fresh_error = e.what();
    }
    std::string error;
    try {
      lexer.Retokenize(step.sql, &params);
    } catch (const EKSTException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, fresh_error);
    EXPECT_EQ(Walk(lexer), fresh);
    EXPECT_EQ(lexer.CurrentCommandIndex(), -1);
    EXPECT_EQ(lexer.Annex(), nullptr);
    if (error.empty()) {
      EXPECT_EQ(lexer.SQL(), step.sql);
    }
    // The values are the lexer's own copies.
    id->SetAsInteger(99);
    EXPECT_EQ(Walk(lexer), fresh);
    lexer.NextCommand();
  }
}

TEST(SQLLexer, IsReservedWordMatchesIndexOrAny) {
  TKSTLexer lexer("SELECT `SELECT` x");
  const auto& tokens = lexer.Commands()[0].Tokens;
  EXPECT_TRUE(IsReservedWord(tokens[0], rwSELECT));
  EXPECT_TRUE(IsReservedWord(tokens[0], kAnyReservedWord));
  EXPECT_FALSE(IsReservedWord(tokens[0], rwFROM));
  EXPECT_FALSE(IsReservedWord(tokens[1], rwSELECT));
  EXPECT_TRUE(IsReservedWord(tokens[1], kAnyReservedWord));
  EXPECT_FALSE(IsReservedWord(tokens[2], kAnyReservedWord));
}

}  // namespace
}  // namespace kst
