// `TKSTSQLCommand`: the base of every SQL statement object (SELECT, INSERT,
// UPDATE, DELETE, the table and index definitions, the transaction words),
// with the token-reading helpers their parsers share.
//
// A statement exists only in parsed form: `Create` builds it over the
// lexer's current command and parses it at once, so a parse error leaves
// no object behind (everything made so far is freed by its owner). Execute
// then runs it once. The lexer and the query are the processor's; the
// statement keeps pointers to them and never outlives either.
//
// Every parse error names a token: its text where the message has a '%s',
// and always its line and column; at the end of the command the line and
// column are those of the command's last token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/SQLLexer.h"
#include "engine/expr/SelectListItem.h"

namespace kst {

class TKSTAO;
class TKSTCursor;
class TKSTQueryContext;

// A set of token kinds (bit k for kind k; only kinds 0 to 15 fit).
using TTokenKindSet = uint16_t;
constexpr TTokenKindSet KindBit(TTokenKind kind) { return static_cast<TTokenKindSet>(1u << kind); }
// The sets the statement parsers ask for.
inline constexpr TTokenKindSet kNameKinds = KindBit(tktString) | KindBit(tktQuotedString) | KindBit(tktBracketedString);
inline constexpr TTokenKindSet kNameOrWordKinds = kNameKinds | KindBit(tktReservedWord);
inline constexpr TTokenKindSet kTableNameKinds = kNameOrWordKinds | KindBit(tktParameter);
inline constexpr TTokenKindSet kAliasKinds = kNameKinds | KindBit(tktParameter);
inline constexpr TTokenKindSet kPasswordKinds = KindBit(tktQuotedString) | KindBit(tktParameter);
inline constexpr TTokenKindSet kFromItemKinds = kTableNameKinds | KindBit(tktLeftParenthesis);
inline constexpr TTokenKindSet kSortItemKinds = kNameOrWordKinds | KindBit(tktInt);
inline constexpr TTokenKindSet kListEndKinds = KindBit(tktRightParenthesis) | KindBit(tktComma);
inline constexpr TTokenKindSet kOpenKinds = KindBit(tktLeftParenthesis);
inline constexpr TTokenKindSet kWordKinds = KindBit(tktReservedWord);
inline constexpr TTokenKindSet kTypeKinds = KindBit(tktString) | KindBit(tktBracketedString) | KindBit(tktReservedWord);
inline constexpr TTokenKindSet kAnyKind = 0;

class TKSTSQLCommand {
 public:
  virtual ~TKSTSQLCommand();
  TKSTSQLCommand(const TKSTSQLCommand&) = delete;
  TKSTSQLCommand& operator=(const TKSTSQLCommand&) = delete;

  // A statement of class T over the lexer's current command, parsed from
  // the command's current token. Raises the parse error, freeing what was
  // made.
  template <class T>
  static std::unique_ptr<T> Create(TKSTLexer* lexer, TKSTQueryContext* query) {
    const NestingGuard nesting(*lexer);
    std::unique_ptr<T> statement(new T(lexer, query));
    static_cast<TKSTSQLCommand*>(statement.get())->Parse();
    return statement;
  }

  // The parsers recurse as the text nests (subqueries, derived tables,
  // parenthesized FROM items and query expressions, join chains), so the
  // nesting on one thread is bounded: a guard beyond kMaxNesting raises
  // 30794 at the lexer's current token, keeping a hostile text's stack
  // within bounds.
  static constexpr int32_t kMaxNesting = 250;
  class NestingGuard {
   public:
    explicit NestingGuard(const TKSTLexer& lexer);
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
  };

  // Runs the parsed statement. `want_result`: a cursor statement keeps its
  // result and writes `read_only`; `outer_context` and `outer_cursor` are
  // the enclosing query's operator and cursor for correlated subqueries
  // (nullptr when the processor calls).
  virtual void Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
                       TKSTAO* outer_context, TKSTCursor* outer_cursor) = 0;
  // The cursor of the statement's result; nullptr for statements without one.
  virtual TKSTCursor* GetResultCursor();

  TKSTLexer* Lexer() const { return lexer_; }
  TKSTQueryContext* Query() const { return query_; }

  TToken CurrentToken;       // a copy of the lexer's current token
  int32_t RowCount = 0;      // rows inserted, updated or deleted by Execute
  bool InMemoryTarget = false;  // MEMORY was given for the statement's table

 protected:
  TKSTSQLCommand(TKSTLexer* lexer, TKSTQueryContext* query);

  // Parses the statement from the lexer's current token.
  virtual void Parse() = 0;

  // ---- token reading ----
  // Copies the lexer's current token; false past the end of the command
  // (CurrentToken is then empty of kind tktNone, at the last token's place).
  bool ReadCurrentToken();
  // Advances the lexer, then ReadCurrentToken.
  bool ReadNextToken();
  // Advances; at the end raises 30161; a token whose kind is not in
  // `kinds` (when not empty) raises `error` with its text, line and column.
  void ExpectNextToken(TTokenKindSet kinds, const TKSTError& error);
  // The same with the end of the command raising `at_end` instead.
  void ExpectNextToken(TTokenKindSet kinds, const TKSTError& error, const TKSTError& at_end);

  bool AtEnd() const { return CurrentToken.Kind == tktNone; }
  bool IsWord(int16_t word) const { return IsReservedWord(CurrentToken, word); }
  bool IsKind(TTokenKindSet kinds) const { return (KindBit(CurrentToken.Kind) & kinds) != 0; }
  // The current token is the one-character operator text (tktString).
  bool IsText(std::string_view text) const { return CurrentToken.Kind == tktString && CurrentToken.Text == text; }
  // An operator ("+", "<=", "||", ...): the lexer gives them the kind of a
  // word, but they never name anything.
  static bool IsOperatorToken(const TToken& token);
  // The decimal digits of an integer token as a number; false when they
  // overflow.
  static bool DecimalValue(std::string_view text, int64_t& value);
  // The current token as a 32-bit count or size: an integer token that
  // fits, else `error` at it.
  int32_t ReadInt32(const TKSTError& error) const;
  // A token's text, or a parameter token's value as text.
  static std::string TokenName(const TToken& token);
  // A parameter token whose parameter was given no value (not even a typed
  // null) raises 30356 naming the parameter: a count or a name read from it
  // would otherwise be 0 or an empty text. Other tokens pass.
  static void CheckParameterValue(const TToken& token);

  // ---- errors at the current token ----
  // error(text, line, column).
  [[noreturn]] void RaiseAtToken(const TKSTError& error) const;
  // error(line, column).
  [[noreturn]] void RaiseAtPosition(const TKSTError& error) const;
  // error(expected, text, line, column): "Token '%s' expected, but '%s'...".
  [[noreturn]] void RaiseExpected(const TKSTError& error, std::string_view expected) const;
  // A token left after a complete statement raises 20260.
  void CheckCommandEnd() const;

  // ---- shared grammar pieces ----
  // [MEMORY] [database .] table [alias] [PASSWORD password] at the current
  // token; leaves the lexer on the token after it.
  void ParseTableName(std::string& database, std::string& table, std::string& alias, std::string& password,
                      bool& in_memory);
  // [AS] alias; false when no alias stands here (a quoted text is an alias
  // only after AS).
  bool ParseAlias(std::string& alias);
  // name {, name} into `list`; leaves the lexer on the token after it.
  void ParseNameList(std::vector<std::string>& list);
  // column {, column}: each a single field reference, read by the value
  // grammar; leaves the lexer on the token after it.
  void ParseFieldReferenceList(TKSTFields& fields);

 private:
  TKSTLexer* lexer_;
  TKSTQueryContext* query_;
};

}  // namespace kst
