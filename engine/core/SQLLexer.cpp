#include "engine/core/SQLLexer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/SQLParams.h"

namespace kst {

const char* const TokenKindNames[12] = {
    "tktNone",         "tktString",       "tktQuotedString",     "tktBracketedString",
    "tktInt",          "tktFloat",        "tktReservedWord",     "tktParameter",
    "tktLeftParenthesis", "tktRightParenthesis", "tktComma",     "tktDot",
};

bool IsReservedWord(const TToken& token, int index) {
  return token.Kind == tktReservedWord &&
         (token.ReservedWordIndex == index || index == kAnyReservedWord);
}

namespace {

// The room a command built token by token starts with.
constexpr size_t kBuiltCommandTokens = 16;

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// One pass over the text, character by character. Words and numbers stay
// open while characters are appended to them; operators, parentheses, commas
// and quoted texts are closed as soon as they are read. A token is finished
// (its final kind decided: float, parameter, keyword) when whitespace, a
// character that starts another token, a ";" or the end of the text follows.
//
// Line and column advance with every character consumed: LF starts a new
// line at column 1, CR counts nothing, anything else one column. The ";"
// between commands is not counted as a column.
class TKSTLexer::Tokenizer {
 public:
  // `spare`, when given, is token storage the first command takes over.
  Tokenizer(std::string_view text, const TKSTSQLParams* params, std::vector<TSQLCommand>& commands,
            std::vector<TToken>* spare = nullptr)
      : s_(text), params_(params), commands_(commands), spare_(spare) {}

  void Run() {
    const size_t n = s_.size();
    while (i_ < n) {
      const char c = s_[i_];
      const char next = i_ + 1 < n ? s_[i_ + 1] : '\0';
      if (c == ';') {
        EndCommand();
        ++i_;
        continue;
      }
      if (c == '-' && next == '-') {
        LineComment();
        continue;
      }
      if (c == '/' && next == '*') {
        BlockComment();
        continue;
      }
      if (token_open_ && IsWordCharacter(c) && Open().Kind == tktString) {
        AppendWordRun();
        continue;
      }
      if (token_open_ && (IsWhitespace(c) || IsTokenStart(c))) FinishToken();
      if (IsTokenStart(c)) {
        StartToken(c);
      } else {
        if (token_open_ && !IsWhitespace(c)) Append(c);
        Consume();
      }
      prev_ = c;
    }
    EndCommand();
  }

 private:
  TToken& Open() { return commands_.back().Tokens.back(); }

  // Letters, digits and "_": inside an open word none of them ends the word
  // or starts another token, so each is appended and counted as one column.
  static bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
  }

  // Appends the run of word characters from the current one to the open
  // word at once, as the character loop would one by one.
  void AppendWordRun() {
    size_t end = i_;
    while (end < s_.size() && IsWordCharacter(s_[end])) ++end;
    Open().Text.append(s_.data() + i_, end - i_);
    col_ += static_cast<int32_t>(end - i_);
    prev_ = s_[end - 1];
    i_ = end;
  }

  // Moves past the current character, counting it.
  void Consume() {
    const char c = s_[i_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else if (c != '\r') {
      ++col_;
    }
  }

  // "--" up to the end of the line. The line end separates what is on either
  // side, so a word before the comment is finished here.
  void LineComment() {
    FinishToken();
    ++line_;
    col_ = 1;
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    if (i_ < s_.size()) ++i_;
  }

  // "/*" up to and including "*/", or to the end of the text. An open token
  // continues after the comment ("a/*c*/b" is the word "ab").
  void BlockComment() {
    i_ += 2;
    col_ += 2;
    while (i_ < s_.size()) {
      if (s_[i_] == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        i_ += 2;
        col_ += 2;
        return;
      }
      Consume();
    }
  }

  bool IsTokenStart(char c) {
    if (!token_open_) return !IsWhitespace(c);
    switch (c) {
      case '>': case '<': case '=': case '(': case ')': case ',':
      case '/': case '*': case ':': case '?': case '|':
        return true;
      default:
        break;
    }
    const TTokenKind kind = Open().Kind;
    if (c == '.') return kind != tktInt;
    if (kind == tktDot) return !IsDigit(c) && c != ' ';
    // A sign right after an exponent letter belongs to the number.
    if (kind == tktInt) return (c == '+' || c == '-') && prev_ != 'E' && prev_ != 'e';
    if (kind == tktString) return c == '+' || c == '-';
    return false;
  }

  void Append(char c) {
    TToken& t = Open();
    if (t.Kind == tktInt && !IsDigit(c) && c != '.' && c != 'E' && c != 'e' && c != '+' &&
        c != '-') {
      throw EKSTException(kErrInvalidNumericSymbol, {std::string(1, c), line_, col_});
    }
    if (t.Kind == tktDot && IsDigit(c)) t.Kind = tktInt;  // ".5" is a number
    t.Text += c;
  }

  void StartCommand() {
    // Room for the tokens a text of this length usually holds, so that a
    // short statement fills its token list without moving it.
    std::vector<TToken>& tokens = commands_.emplace_back().Tokens;
    if (spare_ != nullptr && commands_.size() == 1) tokens.swap(*spare_);
    tokens.reserve(std::min<size_t>(s_.size() - i_, 256) / 3 + 4);
    command_open_ = true;
    depth_ = 0;
    unmatched_close_ = false;
  }

  void StartToken(char c) {
    if (!command_open_) StartCommand();
    TToken& t = commands_.back().Tokens.emplace_back();
    t.Text.assign(1, c);
    t.Line = line_;
    t.Column = col_;
    token_open_ = true;
    backquoted_ = false;
    Consume();
    const char next = i_ < s_.size() ? s_[i_] : '\0';

    switch (c) {
      case '\'':
      case '"':
        t.Kind = tktQuotedString;
        t.Text.clear();
        ReadQuoted(c, false);
        return;
      case '[':
        t.Kind = tktBracketedString;
        t.Text.clear();
        ReadQuoted(']', false);
        return;
      case '`':
        t.Kind = tktString;
        t.Text.clear();
        backquoted_ = true;
        ReadQuoted('`', true);
        return;
      case '(':
        t.Kind = tktLeftParenthesis;
        ++depth_;
        lpar_line_ = t.Line;
        lpar_col_ = t.Column;
        FinishToken();
        return;
      case ')':
        t.Kind = tktRightParenthesis;
        --depth_;
        rpar_line_ = t.Line;
        rpar_col_ = t.Column;
        if (depth_ < 0 && !unmatched_close_) {
          unmatched_close_ = true;
          unmatched_line_ = t.Line;
          unmatched_col_ = t.Column;
        }
        FinishToken();
        return;
      case ',':
        t.Kind = tktComma;
        FinishToken();
        return;
      case '.':
        t.Kind = tktDot;
        return;
      default:
        break;
    }
    if (IsDigit(c)) {
      t.Kind = tktInt;
      return;
    }
    t.Kind = tktString;
    switch (c) {
      case ':':
        // A quoted parameter name: the text keeps the ":" and gets the name.
        if (next == '\'' || next == '"' || next == '[') {
          Consume();
          ReadQuoted(next == '[' ? ']' : next, false);
        }
        return;
      case '-': case '+': case '*': case '/': case '=':
        FinishToken();
        return;
      case '|':
        if (next == '|') TakeSecond(t);
        FinishToken();
        return;
      case '<':
        if (next == '=' || next == '>') TakeSecond(t);
        FinishToken();
        return;
      case '>':
        if (next == '=') TakeSecond(t);
        FinishToken();
        return;
      default:
        return;
    }
  }

  void TakeSecond(TToken& t) {
    t.Text += s_[i_];
    Consume();
  }

  // Reads a quoted text's content into the open token, up to `close` or the
  // end of the text, and finishes the token. A doubled `close` stands for one.
  // With `backslash` (backquotes) a backslash is dropped and the character
  // after it taken literally, except that a backquote still closes the text.
  void ReadQuoted(char close, bool backslash) {
    TToken& t = Open();
    quote_open_ = true;
    quote_line_ = t.Line;
    quote_col_ = t.Column;
    while (i_ < s_.size()) {
      if (backslash && s_[i_] == '\\') {
        Consume();
        if (i_ >= s_.size()) break;  // a trailing backslash: still unterminated
      }
      const char ch = s_[i_];
      Consume();
      if (ch == close) {
        if (i_ < s_.size() && s_[i_] == close) {
          t.Text += close;
          Consume();
          continue;
        }
        quote_open_ = false;
        break;
      }
      t.Text += ch;
    }
    FinishToken();
  }

  void FinishToken() {
    if (!token_open_) return;
    token_open_ = false;
    TToken& t = Open();
    if (t.Kind == tktInt) {
      if (t.Text.find_first_of(".eE") != std::string::npos) t.Kind = tktFloat;
    } else if (t.Kind == tktString) {
      // A backquoted word is an identifier, whatever its first character.
      if (!backquoted_ && (t.Text[0] == ':' || t.Text[0] == '?')) {
        MakeParameter(t);
      } else {
        // ABSOLUTE (index 0) is never given to a token; it stays a plain word.
        const int index = ReservedWordIndex(t.Text);
        if (index >= 1) {
          t.Kind = tktReservedWord;
          if (!backquoted_) t.ReservedWordIndex = static_cast<int16_t>(index);
        }
      }
    }
    backquoted_ = false;
  }

  void MakeParameter(TToken& t) {
    std::shared_ptr<const TKSTVariant> value;
    if (t.Text[0] == ':') {
      t.Text.erase(0, 1);
      value = FindParamValue(params_, t.Text);
    } else {
      // The n-th "?" of the whole text takes the list's item n - 1.
      ++positional_;
      t.Text = "Param" + std::to_string(positional_);
      value = ParamValueAt(params_, positional_ - 1);
    }
    if (!value) throw EKSTException(kErrParameterValueNotFound, {t.Text});
    t.Kind = tktParameter;
    t.Value = std::move(value);
  }

  void EndCommand() {
    FinishToken();
    command_open_ = false;
    prev_ = ' ';
    if (depth_ > 0) {
      throw EKSTException(kErrMissingRightParenthesis, {lpar_line_, lpar_col_});
    }
    if (depth_ < 0) {
      throw EKSTException(kErrUnexpectedRightParenthesis, {rpar_line_, rpar_col_});
    }
    // Balanced by count but a ")" came before its "(" (as in ") ("): report
    // the first ")" that had none.
    if (unmatched_close_) {
      throw EKSTException(kErrUnmatchedRightParenthesis, {unmatched_line_, unmatched_col_});
    }
    if (quote_open_) {
      throw EKSTException(kErrUnterminatedString, {quote_line_, quote_col_});
    }
  }

  std::string_view s_;
  const TKSTSQLParams* params_;
  std::vector<TSQLCommand>& commands_;
  std::vector<TToken>* spare_;

  size_t i_ = 0;
  int32_t line_ = 1;
  int32_t col_ = 1;
  bool token_open_ = false;
  bool backquoted_ = false;  // the open token is a backquoted word
  bool command_open_ = false;
  int32_t depth_ = 0;
  int32_t lpar_line_ = 0, lpar_col_ = 0;
  int32_t rpar_line_ = 0, rpar_col_ = 0;
  bool unmatched_close_ = false;
  int32_t unmatched_line_ = 0, unmatched_col_ = 0;
  bool quote_open_ = false;
  int32_t quote_line_ = 0, quote_col_ = 0;
  char prev_ = ' ';
  int32_t positional_ = 0;
};

TKSTLexer::TKSTLexer(std::string sql, const TKSTSQLParams* params)
    : sql_(std::move(sql)), params_(params) {
  Tokenizer(sql_, params_, commands_).Run();
}

void TKSTLexer::Retokenize(std::string_view sql, const TKSTSQLParams* params) {
  annex_.reset();
  if (!commands_.empty()) {
    spare_tokens_ = std::move(commands_.front().Tokens);
    spare_tokens_.clear();
  }
  commands_.clear();
  current_command_ = -1;
  sql_.assign(sql);
  params_ = params;
  try {
    Tokenizer(sql_, params_, commands_, &spare_tokens_).Run();
  } catch (...) {
    // As a lexer whose creation failed: nothing to walk.
    commands_.clear();
    throw;
  }
}

const TSQLCommand* TKSTLexer::CurrentCommand() const {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return nullptr;
  return &commands_[current_command_];
}

TSQLCommand* TKSTLexer::CurrentCommand() {
  return const_cast<TSQLCommand*>(std::as_const(*this).CurrentCommand());
}

bool TKSTLexer::NextCommand() {
  if (current_command_ < CommandCount()) ++current_command_;
  return current_command_ < CommandCount();
}

bool TKSTLexer::SelectCommand(int32_t index) {
  if (index < -1 || index > CommandCount()) return false;
  current_command_ = index;
  return index >= 0 && index < CommandCount();
}

namespace {

// Past the last token: an empty token of no kind that stands where the
// command's last token stands, so that a message about a statement that
// ends too early points at the place it ended.
TToken EndToken(const TSQLCommand* cmd) {
  TToken end;
  if (cmd != nullptr && !cmd->Tokens.empty()) {
    end.Line = cmd->Tokens.back().Line;
    end.Column = cmd->Tokens.back().Column;
  }
  return end;
}

}  // namespace

bool TKSTLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* cmd = CurrentCommand();
  if (cmd && cmd->CurrentToken >= 0 && cmd->CurrentToken < cmd->TokenCount()) {
    token = cmd->Tokens[cmd->CurrentToken];
    return true;
  }
  token = EndToken(cmd);
  return false;
}

bool TKSTLexer::PeekNextToken(TToken& token) const {
  const TSQLCommand* cmd = CurrentCommand();
  if (cmd) {
    // The cursor may have been set to any index, INT32_MAX included.
    const int64_t next = int64_t{cmd->CurrentToken} + 1;
    if (next >= 0 && next < cmd->TokenCount()) {
      token = cmd->Tokens[next];
      return true;
    }
  }
  token = EndToken(cmd);
  return false;
}

TTokenKind TKSTLexer::PeekNextKind() const {
  const TSQLCommand* cmd = CurrentCommand();
  if (cmd == nullptr) return tktNone;
  const int64_t next = int64_t{cmd->CurrentToken} + 1;
  return next >= 0 && next < cmd->TokenCount() ? cmd->Tokens[next].Kind : tktNone;
}

bool TKSTLexer::GetNextToken(TToken& token) {
  const bool found = PeekNextToken(token);
  // The cursor moves on past the end too, so that a parser that saves and
  // restores positions steps back over exactly the calls it made. It only
  // stops at the largest index, where nothing is found either.
  TSQLCommand* cmd = CurrentCommand();
  if (cmd && cmd->CurrentToken < std::numeric_limits<int32_t>::max()) ++cmd->CurrentToken;
  return found;
}

bool TKSTLexer::GetLastToken(TToken& token) const {
  const TSQLCommand* cmd = CurrentCommand();
  if (cmd && !cmd->Tokens.empty()) {
    token = cmd->Tokens.back();
    return true;
  }
  token = TToken{};
  return false;
}

int32_t TKSTLexer::GetTokenPosition() const {
  const TSQLCommand* cmd = CurrentCommand();
  return cmd ? cmd->CurrentToken : 0;
}

bool TKSTLexer::SetTokenPosition(int32_t index) {
  TSQLCommand* cmd = CurrentCommand();
  if (!cmd) return false;
  cmd->CurrentToken = index;
  return index >= 0 && index < cmd->TokenCount();
}

bool TKSTLexer::GotoToken(int32_t index, TToken& token) {
  SetTokenPosition(index);
  return GetCurrentToken(token);
}

void TKSTLexer::AddCommand() {
  // A command built token by token (an UPDATE's or DELETE's row source) is
  // short: room for it at once instead of growing through every power of two.
  commands_.emplace_back().Tokens.reserve(kBuiltCommandTokens);
  current_command_ = CommandCount() - 1;
}

void TKSTLexer::AddToken(const TToken& token) {
  TSQLCommand* cmd = CurrentCommand();
  if (!cmd) {
    AddCommand();
    cmd = CurrentCommand();
  }
  cmd->Tokens.push_back(token);
  cmd->CurrentToken = cmd->TokenCount() - 1;
}

}  // namespace kst
