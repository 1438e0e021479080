#include "engine/sql/SQLCommand.h"

#include <charconv>
#include <limits>

#include "engine/core/DataTypes.h"
#include "engine/core/Variant.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/sql/SQLErrors.h"

namespace kst {

namespace {
thread_local int32_t t_nesting = 0;
}  // namespace

TKSTSQLCommand::NestingGuard::NestingGuard(const TKSTLexer& lexer) {
  if (t_nesting >= kMaxNesting) {
    TToken token;
    lexer.GetCurrentToken(token);
    throw EKSTException(kErrNestedTooDeeply, {token.Line, token.Column});
  }
  ++t_nesting;
}

TKSTSQLCommand::NestingGuard::~NestingGuard() { --t_nesting; }

TKSTSQLCommand::TKSTSQLCommand(TKSTLexer* lexer, TKSTQueryContext* query) : lexer_(lexer), query_(query) {}

TKSTSQLCommand::~TKSTSQLCommand() = default;

TKSTCursor* TKSTSQLCommand::GetResultCursor() { return nullptr; }

bool TKSTSQLCommand::ReadCurrentToken() {
  if (lexer_->GetCurrentToken(CurrentToken)) return true;
  // Past the end the token is empty, but errors name the place where the
  // command stopped: the line and column of its last token.
  TToken last;
  lexer_->GetLastToken(last);
  CurrentToken.Line = last.Line;
  CurrentToken.Column = last.Column;
  return false;
}

bool TKSTSQLCommand::ReadNextToken() {
  // The lexer's cursor moves on by one as its GetNextToken moves it, but
  // without copying the token it leaves: the token it lands on is read.
  const int32_t at = lexer_->GetTokenPosition();
  if (at < std::numeric_limits<int32_t>::max()) lexer_->SetTokenPosition(at + 1);
  return ReadCurrentToken();
}

void TKSTSQLCommand::ExpectNextToken(TTokenKindSet kinds, const TKSTError& error) {
  ExpectNextToken(kinds, error, kErrCommandAtEnd);
}

void TKSTSQLCommand::ExpectNextToken(TTokenKindSet kinds, const TKSTError& error, const TKSTError& at_end) {
  if (!ReadNextToken()) RaiseAtPosition(at_end);
  if (kinds != kAnyKind && !IsKind(kinds)) RaiseAtToken(error);
}

bool TKSTSQLCommand::IsOperatorToken(const TToken& token) {
  if (token.Kind != tktString) return false;
  const std::string_view t = token.Text;
  return t == "+" || t == "-" || t == "*" || t == "/" || t == "=" || t == "|" || t == "||" || t == "<" ||
         t == "<=" || t == "<>" || t == ">" || t == ">=";
}

bool TKSTSQLCommand::DecimalValue(std::string_view text, int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int32_t TKSTSQLCommand::ReadInt32(const TKSTError& error) const {
  int64_t value = 0;
  if (CurrentToken.Kind != tktInt || !DecimalValue(CurrentToken.Text, value) ||
      value > std::numeric_limits<int32_t>::max())
    RaiseAtToken(error);
  return static_cast<int32_t>(value);
}

void TKSTSQLCommand::CheckParameterValue(const TToken& token) {
  if (token.Kind == tktParameter && token.Value && token.Value->Kind() == vkNone)
    TKSTExprNodeUnsetParam::RaiseUndefined(token.Text, FieldKindToName(fkNone));
}

std::string TKSTSQLCommand::TokenName(const TToken& token) {
  CheckParameterValue(token);
  if (token.Kind == tktParameter && token.Value) return token.Value->GetAsString();
  return token.Text;
}

void TKSTSQLCommand::RaiseAtToken(const TKSTError& error) const {
  throw EKSTException(error, {CurrentToken.Text, CurrentToken.Line, CurrentToken.Column});
}

void TKSTSQLCommand::RaiseAtPosition(const TKSTError& error) const {
  throw EKSTException(error, {CurrentToken.Line, CurrentToken.Column});
}

void TKSTSQLCommand::RaiseExpected(const TKSTError& error, std::string_view expected) const {
  throw EKSTException(error, {std::string(expected), CurrentToken.Text, CurrentToken.Line, CurrentToken.Column});
}

void TKSTSQLCommand::CheckCommandEnd() const {
  if (!AtEnd()) RaiseAtToken(kErrEndOfCommandExpected);
}

void TKSTSQLCommand::ParseTableName(std::string& database, std::string& table, std::string& alias,
                                    std::string& password, bool& in_memory) {
  if (!IsKind(kTableNameKinds)) RaiseAtToken(kErrTableNameExpected);
  database.clear();
  password.clear();
  in_memory = false;
  if (IsWord(rwMEMORY)) {
    in_memory = true;
    ExpectNextToken(kTableNameKinds, kErrTableNameAfterMemory);
  }
  table = TokenName(CurrentToken);
  if (ReadNextToken() && CurrentToken.Kind == tktDot) {
    database = table;
    ExpectNextToken(kTableNameKinds, kErrTableNameExpected);
    table = TokenName(CurrentToken);
    ReadNextToken();
  }
  std::string found;
  if (ParseAlias(found)) alias = found;
  if (IsWord(rwPASSWORD)) {
    ExpectNextToken(kPasswordKinds, kErrTablePassword);
    password = TokenName(CurrentToken);
    ReadNextToken();
  }
}

bool TKSTSQLCommand::ParseAlias(std::string& alias) {
  if (IsWord(rwAS)) {
    ExpectNextToken(kAliasKinds, kErrAliasExpected);
  } else if (!IsKind(KindBit(tktString) | KindBit(tktBracketedString) | KindBit(tktParameter)) ||
             IsOperatorToken(CurrentToken)) {
    return false;
  }
  alias = TokenName(CurrentToken);
  ReadNextToken();
  return true;
}

void TKSTSQLCommand::ParseNameList(std::vector<std::string>& list) {
  if (!IsKind(kNameKinds)) RaiseAtToken(kErrNameListStart);
  for (;;) {
    list.push_back(CurrentToken.Text);
    if (!ReadNextToken() || CurrentToken.Kind != tktComma) return;
    ExpectNextToken(kNameKinds, kErrNameListToken);
  }
}

void TKSTSQLCommand::ParseFieldReferenceList(TKSTFields& fields) {
  for (;;) {
    const TToken first = CurrentToken;
    TKSTExpression expression;
    expression.InMemory = query_ != nullptr && query_->InMemory();
    expression.ParseValue(query_, lexer_);
    ReadCurrentToken();
    if (!expression.IsField()) {
      throw EKSTException(kErrFieldReferenceExpected, {first.Text, first.Line, first.Column});
    }
    TKSTSelectListItem item;
    expression.GetFieldName(item.Qualifier, item.FieldName);
    fields.push_back(std::move(item));
    if (CurrentToken.Kind != tktComma) return;
    ExpectNextToken(kNameOrWordKinds, kErrFieldReferenceListToken);
  }
}

}  // namespace kst
