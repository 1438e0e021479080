/*
 * Tests how a parameter list holds named values and how the lexer binds them to tokens. Names are
 * matched without regard to case, and the first match wins. Named parameters (`:x`, `:'x'`,
 * `:[x]`) and positional ones (`?`) both become tktParameter tokens. Each token carries a copy of
 * its value taken at lexing time, and any token copied from it shares that value. A name with no
 * value raises kErrParameterValueNotFound.
 */
#include "engine/core/SQLParams.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/CoreErrors.h"
#include "engine/core/SQLLexer.h"
#include "platform/rtl/Exception.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

// Returns the error code raised while lexing sql against params; the successful cases below expect
// 0 when lexing raises nothing.
int LexerErrorCode(const std::string& sql, const TKSTSQLParams* params) {
  return test::CodeOf([&] { TKSTLexer lexer(sql, params); });
}

TEST(SQLParams, ListOwnsNamedValues) {
  TKSTSQLParams params;
  TKSTSQLParam* p = params.AddParam();
  // A new item has an empty name, kind 0 and a null value until it is set.
  EXPECT_EQ(p->ParamName, "");
  EXPECT_EQ(p->Kind(), 0);
  EXPECT_TRUE(p->IsNull());
  p->ParamName = "\xc1rv\xedzt\xfbr\xf5";  // "Árvíztűrő" in cp1250
  params.AddParam()->ParamName = "Name";
  params.AddParam()->ParamName = "NAME";

  EXPECT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Items(1)->ParamName, "Name");
  // names compare without case, also beyond ASCII; the first match wins
  EXPECT_EQ(params.FindByName("\xe1RV\xcdZT\xdbR\xd5"), params.Items(0));
  EXPECT_EQ(params.FindByName("name"), params.Items(1));
  EXPECT_EQ(params.FindByName("nam"), nullptr);
  // Any index outside 0..Count()-1 raises, on both sides.
  EXPECT_THROW(params.Items(3), platform::EListError);
  EXPECT_THROW(params.Items(-1), platform::EListError);

  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.FindByName("name"), nullptr);
}

TEST(SQLParams, TokensCarryCopiesOfTheirValues) {
  auto params = std::make_unique<TKSTSQLParams>();
  TKSTSQLParam* id = params->AddParam();
  id->ParamName = "ID";
  id->SetAsInteger(42);
  TKSTSQLParam* spaced = params->AddParam();
  spaced->ParamName = "my name";
  spaced->SetAsString("Anna");
  TKSTSQLParam* nothing = params->AddParam();
  nothing->ParamName = "none";

  // The text is the name without prefix or quotes, and the position is that of the prefix: "SELECT
  // " is 7 characters, so `:id` sits at column 8.
  TKSTLexer lexer("SELECT :id, :'my name', :[none] FROM t WHERE a = ? AND b = ?;\nDELETE FROM t WHERE c = ?",
                  params.get());
  ASSERT_EQ(lexer.CommandCount(), 2);
  struct {
    int command, token;
    const char* name;
    int line, column;
  } const expected[] = {
      {0, 1, "id", 1, 8},         {0, 3, "my name", 1, 13}, {0, 5, "none", 1, 25},
      {0, 11, "Param1", 1, 50},   {0, 15, "Param2", 1, 60}, {1, 6, "Param3", 2, 25},
  };
  // Token indexes count every comma and keyword, so `:'my name'` is token 3, after "SELECT", `:id`
  // and ",".
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const TToken& t = lexer.Commands()[e.command].Tokens[e.token];
    EXPECT_EQ(t.Kind, tktParameter);
    EXPECT_EQ(t.Text, e.name);
    EXPECT_EQ(t.Line, e.line);
    EXPECT_EQ(t.Column, e.column);
    ASSERT_TRUE(t.Value);
  }
  const auto& first = lexer.Commands()[0].Tokens;
  EXPECT_EQ(first[1].Value->GetAsInteger(), 42);
  EXPECT_EQ(first[3].Value->GetAsString(), "Anna");
  EXPECT_TRUE(first[5].Value->IsNull());
  // positional parameters take the list's items in order, whatever their names
  EXPECT_EQ(first[11].Value->GetAsInteger(), 42);
  EXPECT_EQ(first[15].Value->GetAsString(), "Anna");
  // The third `?` overall, named Param3 although it is in the second command, takes the third
  // item, "none", whose value is null.
  EXPECT_TRUE(lexer.Commands()[1].Tokens[6].Value->IsNull());

  // the values were copied: the list may change or go away
  id->SetAsInteger(7);
  // Both the change and the destruction of the list leave 42 in the tokens, which shows they hold
  // copies.
  params.reset();
  EXPECT_EQ(first[1].Value->GetAsInteger(), 42);
  EXPECT_EQ(first[11].Value->GetAsInteger(), 42);
  // a token copy shares its value with the lexer's token
  TToken copy;
  // GotoToken works only within a current command, so the cursor must enter the first command
  // first.
  lexer.NextCommand();
  ASSERT_TRUE(lexer.GotoToken(1, copy));
  EXPECT_EQ(copy.Value, first[1].Value);
}

TEST(SQLParams, MissingValuesAreReported) {
  TKSTSQLParams params;
  params.AddParam()->ParamName = "x";
  EXPECT_EQ(LexerErrorCode(":x", &params), 0);
  EXPECT_EQ(LexerErrorCode(":y", &params), kErrParameterValueNotFound.code);
  EXPECT_EQ(LexerErrorCode(":x", nullptr), kErrParameterValueNotFound.code);
  EXPECT_EQ(LexerErrorCode("?", &params), 0);
  // Each `?` takes the next item, so a list of one item has no value for the second.
  EXPECT_EQ(LexerErrorCode("? , ?", &params), kErrParameterValueNotFound.code);  // only one item
  EXPECT_EQ(LexerErrorCode("`:y` `?`", &params), 0);   // backquoted names are not parameters
  // Numbering runs on across ";": the `?` of the second command is Param2.
  EXPECT_EQ(test::MessageOf([&] { TKSTLexer lexer("?;?", &params); }, kErrParameterValueNotFound.code),
            "Value for parameter 'Param2' not found - Native error: 30358");
}

}  // namespace
}  // namespace kst
