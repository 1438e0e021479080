// `TKSTLexer`: splits an SQL text into commands and tokens.
//
// Every SQL text the engine runs, and every filter, default and CHECK text,
// goes through here first. The whole text is tokenized when the lexer is
// created: commands are separated by ";", and each command is a list of
// `TToken`s that a parser walks with the command's own cursor. Keywords are
// recognised by their index in `SQLReservedWords`; parameter tokens already
// carry a copy of their value, taken from the parameter list at creation, so
// changing the list afterwards does not change a created lexer.
//
// The text is read as ANSI bytes (a wide text is narrowed by the caller).
// Whitespace is tab, CR, LF and blank. Creation raises EKSTException:
//   30059 a command ends with an open "("
//   30060 a command has more ")" than "("
//   30540 a command has a ")" before its "(" (as in ") (")
//   30061 a quoted text is still open at the end of the text
//   30062 a letter other than an exponent inside a number
//   30358 a parameter without a value
// and a lexer whose creation failed does not exist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/SQLReservedWords.h"

namespace kst {

class TKSTVariant;
class TKSTSQLParams;

enum TTokenKind : uint8_t {
  tktNone = 0,
  tktString = 1,            // a word, an identifier (also backquoted) or an operator
  tktQuotedString = 2,      // '...' or "...": Text is the content without quotes
  tktBracketedString = 3,   // [...]: Text is the content without brackets
  tktInt = 4,               // Text is the digits as written
  tktFloat = 5,             // Text is the number as written ("1.5e-3", ".5")
  tktReservedWord = 6,      // ReservedWordIndex says which
  tktParameter = 7,         // Text is the name; Value the parameter's value
  tktLeftParenthesis = 8,
  tktRightParenthesis = 9,
  tktComma = 10,
  tktDot = 11,
};

// The kinds' names, indexed by TTokenKind.
extern const char* const TokenKindNames[12];

struct TToken {
  TTokenKind Kind = tktNone;
  // The keyword's index; kAnyReservedWord on any other token and on a
  // backquoted keyword (which then matches only the any-keyword test).
  int16_t ReservedWordIndex = kAnyReservedWord;
  std::string Text;
  // A parameter token's own copy of its value, shared by the token's copies;
  // empty on every other token.
  std::shared_ptr<const TKSTVariant> Value;
  // Position of the token's first character (the opening quote of a quoted
  // text), both from 1.
  int32_t Line = 0;
  int32_t Column = 0;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentToken = 0;

  int32_t TokenCount() const { return static_cast<int32_t>(Tokens.size()); }
};

// True when the token is a keyword and either is the keyword `index` or
// `index` is kAnyReservedWord.
bool IsReservedWord(const TToken& token, int index);

// What a parser of a layer above learned about the lexer's text and keeps
// for as long as the text lives (where a nested query ends, say), so that
// it need not read the same tokens again. The lexer only owns it.
class TKSTLexerAnnex {
 public:
  virtual ~TKSTLexerAnnex() = default;
};

class TKSTLexer {
 public:
  // Tokenizes `sql` at once. `params` may be null (then any parameter in the
  // text raises 30358); it is not owned and not used after construction.
  // The command cursor starts before the first command.
  explicit TKSTLexer(std::string sql, const TKSTSQLParams* params = nullptr);

  TKSTLexer(const TKSTLexer&) = delete;
  TKSTLexer& operator=(const TKSTLexer&) = delete;

  // Tokenizes `sql` over `params` anew, as a new lexer over them would (the
  // command cursor before the first command, no annex), keeping this one's
  // storage for the new tokens: a processor runs its text with a fresh
  // lexer every time. When it raises, the lexer is left without commands.
  void Retokenize(std::string_view sql, const TKSTSQLParams* params);

  const std::string& SQL() const { return sql_; }
  const TKSTSQLParams* Params() const { return params_; }
  int32_t CommandCount() const { return static_cast<int32_t>(commands_.size()); }
  int32_t CurrentCommandIndex() const { return current_command_; }
  const std::vector<TSQLCommand>& Commands() const { return commands_; }

  // Moves to the next command; false once past the last one.
  bool NextCommand();
  // Makes command `index` current again (its token cursor stays where it
  // was), as CurrentCommandIndex answered it; true when it is a command.
  bool SelectCommand(int32_t index);

  // The current command's current token and true; past the last token (or
  // without a current command) an empty token of kind tktNone, at the line
  // and column of the command's last token, and false.
  bool GetCurrentToken(TToken& token) const;
  // The token after the current one, without moving; at the end the empty
  // tktNone token GetCurrentToken gives there, and false.
  bool PeekNextToken(TToken& token) const;
  // The kind of the token after the current one, without copying it;
  // tktNone at the end.
  TTokenKind PeekNextKind() const;
  // PeekNextToken, then the cursor moves on by one, also at and past the end
  // (so that GetCurrentToken then answers false). Every call counts: a parser
  // that read too far steps back by the number of calls it made and lands
  // where it was, end or not.
  bool GetNextToken(TToken& token);

  // The current command's last token and true; an empty token (line and
  // column 0) and false without a current command or tokens. Errors at the
  // end of a command name its place.
  bool GetLastToken(TToken& token) const;

  int32_t GetTokenPosition() const;
  // Sets the cursor; true when it lies before the token count.
  bool SetTokenPosition(int32_t index);
  // SetTokenPosition, then GetCurrentToken.
  bool GotoToken(int32_t index, TToken& token);

  // For parsers that build token streams of their own: AddCommand appends an
  // empty command and makes it current; AddToken appends a copy of the token
  // to the current command (opening one when there is none) and makes it the
  // command's current token.
  void AddCommand();
  void AddToken(const TToken& token);

  // The annex of the layer above (nullptr until one is set); it goes with
  // the lexer.
  TKSTLexerAnnex* Annex() const { return annex_.get(); }
  void SetAnnex(std::unique_ptr<TKSTLexerAnnex> annex) { annex_ = std::move(annex); }

 private:
  class Tokenizer;

  const TSQLCommand* CurrentCommand() const;
  TSQLCommand* CurrentCommand();

  std::string sql_;
  const TKSTSQLParams* params_;
  std::vector<TSQLCommand> commands_;
  int32_t current_command_ = -1;
  std::unique_ptr<TKSTLexerAnnex> annex_;
  std::vector<TToken> spare_tokens_;  // the storage Retokenize keeps (empty)
};

}  // namespace kst
