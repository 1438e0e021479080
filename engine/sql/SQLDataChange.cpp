#include "engine/sql/SQLDataChange.h"

#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/sql/SQLErrors.h"
#include "engine/sql/SQLSelect.h"
#include "platform/rtl/Collation.h"

namespace kst {

namespace {

TToken MakeToken(TTokenKind kind, std::string text, const TToken& place, int16_t word = kAnyReservedWord) {
  TToken token;
  token.Kind = kind;
  token.Text = std::move(text);
  token.ReservedWordIndex = word;
  token.Line = place.Line;
  token.Column = place.Column;
  return token;
}

TToken Word(TSQLReservedWord word, const TToken& place) {
  return MakeToken(tktReservedWord, std::string(SQLReservedWords[static_cast<size_t>(word)]), place, word);
}

// Parses the row source block over `lexer` (rewound to its first token) and
// refuses a token it leaves over.
std::unique_ptr<TKSTSQLSelect> ParseRowSource(TKSTLexer& lexer, TKSTQueryContext* query) {
  lexer.SetTokenPosition(0);
  std::unique_ptr<TKSTSQLSelect> select = TKSTSQLCommand::Create<TKSTSQLSelect>(&lexer, query);
  TToken left;
  if (lexer.GetCurrentToken(left))
    throw EKSTException(kErrEndOfCommandExpected, {left.Text, left.Line, left.Column});
  return select;
}

}  // namespace

// ---- INSERT -----------------------------------------------------------------------

TKSTSQLInsert::~TKSTSQLInsert() = default;

void CheckFieldValueCount(size_t names, int32_t values) {
  if (names != 0 && static_cast<int32_t>(names) != values)
    throw EKSTException(kErrInsertSelectCount, {static_cast<int32_t>(names), values});
}

void TKSTSQLInsert::CheckSourceFieldCount(int32_t source_fields) const {
  CheckFieldValueCount(ColumnNames.size(), source_fields);
}

void TKSTSQLInsert::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankInsert);
  if (!ReadNextToken()) RaiseAtPosition(kErrInsertAtEnd);
  if (!IsWord(rwINTO)) RaiseExpected(kErrInsertInto, "INTO");
  ExpectNextToken(kTableNameKinds, kErrInsertTable);
  if (IsWord(rwMEMORY)) {
    InMemoryTarget = true;
    ExpectNextToken(kTableNameKinds, kErrInsertTableAfterMemory);
  }
  TableName = TokenName(CurrentToken);
  if (!ReadNextToken()) RaiseAtPosition(kErrInsertAfterTable);
  if (CurrentToken.Kind == tktDot) {
    DatabaseName = TableName;
    ExpectNextToken(kAliasKinds, kErrInsertTableAfterDot);
    TableName = TokenName(CurrentToken);
    ReadNextToken();
  }
  if (IsWord(rwPASSWORD)) {
    ExpectNextToken(kPasswordKinds, kErrInsertPassword);
    Password = TokenName(CurrentToken);
    if (!ReadNextToken()) RaiseAtPosition(kErrInsertAfterPassword);
  }
  if (CurrentToken.Kind == tktLeftParenthesis) {
    TToken next;
    Lexer()->PeekNextToken(next);
    if (IsReservedWord(next, rwSELECT)) {
      ReadNextToken();
      SourceLine = CurrentToken.Line;
      SourceColumn = CurrentToken.Column;
      Source = TKSTSQLCommand::Create<TKSTSQLSelect>(Lexer(), Query());
      ReadCurrentToken();
      if (CurrentToken.Kind != tktRightParenthesis) RaiseAtPosition(kErrInsertSelectClose);
      ReadNextToken();
    } else {
      ParseColumnNames();
    }
  }
  if (!Source) {
    if (IsWord(rwVALUES)) {
      ParseValues();
    } else {
      ParseSelectSource();
    }
  }
  if (Source && !Source->SelectAll) {
    bool stars = false;
    for (const TKSTSelectListItem& item : Source->SelectItems) stars = stars || item.Star;
    if (!stars) CheckSourceFieldCount(static_cast<int32_t>(Source->SelectItems.size()));
  }
  CheckCommandEnd();
}

void TKSTSQLInsert::ParseColumnNames() {
  // Room for a usual list, so that it is not moved as it grows.
  ColumnNames.reserve(8);
  do {
    ReadNextToken();
    if (!IsKind(kNameOrWordKinds) || IsOperatorToken(CurrentToken)) RaiseAtToken(kErrInsertColumnName);
    ColumnNames.push_back(CurrentToken.Text);
    ExpectNextToken(kListEndKinds, kErrInsertListSeparator);
  } while (CurrentToken.Kind != tktRightParenthesis);
  if (!ReadNextToken()) RaiseAtPosition(kErrInsertAfterColumns);
}

void TKSTSQLInsert::ParseValues() {
  ExpectNextToken(kOpenKinds, kErrValuesOpen);
  while (CurrentToken.Kind == tktLeftParenthesis) {
    const TToken row_start = CurrentToken;
    ValueRowPlaces.emplace_back(row_start.Line, row_start.Column);
    std::vector<std::unique_ptr<TKSTExpression>>& row = ValueRows.emplace_back();
    row.reserve(ColumnNames.empty() ? 8 : ColumnNames.size());
    do {
      if (!ReadNextToken()) RaiseAtPosition(kErrValuesAtEnd);
      auto value = std::make_unique<TKSTExpression>();
      value->InMemory = Query() != nullptr && Query()->InMemory();
      value->ParseValue(Query(), Lexer());
      ReadCurrentToken();
      if (!value->Root) RaiseAtToken(kErrValueExpected);
      row.push_back(std::move(value));
      // Each value ends at "," or ")": "(1 2 3)" is no row of three.
      if (!IsKind(kListEndKinds)) RaiseAtToken(kErrValueSeparator);
    } while (CurrentToken.Kind != tktRightParenthesis);
    // Every row must fit the column list, not only the first.
    if (!ColumnNames.empty() && row.size() != ColumnNames.size()) {
      throw EKSTException(kErrInsertValueCount, {static_cast<int32_t>(ColumnNames.size()),
                                                 static_cast<int32_t>(row.size()), row_start.Line, row_start.Column});
    }
    ReadNextToken();
    if (CurrentToken.Kind != tktComma) break;
    ReadNextToken();
  }
}

void TKSTSQLInsert::ParseSelectSource() {
  // Without VALUES only a SELECT may follow, written plain or in parentheses.
  if (AtEnd() || !(CurrentToken.Kind == tktLeftParenthesis || IsWord(rwSELECT)))
    RaiseAtPosition(kErrInsertSourceExpected);
  if (CurrentToken.Kind == tktLeftParenthesis) ReadNextToken();
  // "()" or "(x" is no source: the statement would insert nothing from nowhere.
  if (!IsWord(rwSELECT)) RaiseAtPosition(kErrInsertSourceExpected);
  {
    SourceLine = CurrentToken.Line;
    SourceColumn = CurrentToken.Column;
    Source = TKSTSQLCommand::Create<TKSTSQLSelect>(Lexer(), Query());
    ReadCurrentToken();
  }
  if (CurrentToken.Kind == tktRightParenthesis) ReadNextToken();
}

// ---- UPDATE -----------------------------------------------------------------------

TKSTSQLUpdate::TKSTSQLUpdate(TKSTLexer* lexer, TKSTQueryContext* query)
    : TKSTSQLCommand(lexer, query), RowSourceLexer(std::make_unique<TKSTLexer>(std::string())) {}

TKSTSQLUpdate::~TKSTSQLUpdate() {
  // The row source reads the row-source lexer's tokens.
  RowSource.reset();
}

void TKSTSQLUpdate::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankUpdate);
  ExpectNextToken(kTableNameKinds, kErrUpdateTable);
  ParseTableName(DatabaseName, TableName, Alias, Password, InMemoryTarget);
  if (!IsWord(rwSET)) RaiseExpected(kErrUpdateSet, "SET");
  ReadNextToken();
  if (CurrentToken.Kind == tktLeftParenthesis) {
    RowSubqueryForm = true;
    do {
      ReadNextToken();
      ParseColumnReference();
    } while (CurrentToken.Kind == tktComma);
    if (CurrentToken.Kind != tktRightParenthesis) RaiseExpected(kErrUpdateRowClose, ")");
    if (!ReadNextToken() || !IsText("=")) RaiseExpected(kErrUpdateRowEquals, "=");
    ReadNextToken();
    const TToken first = CurrentToken;
    RowSubquery = std::make_unique<TKSTExpression>();
    RowSubquery->InMemory = Query() != nullptr && Query()->InMemory();
    // The columns are set from exactly one row.
    if (!AtEnd()) RowSubquery->ParseSubquery(Query(), Lexer(), true);
    ReadCurrentToken();
    if (!RowSubquery->Root) throw EKSTException(kErrUpdateValue, {first.Text, first.Line, first.Column});
  } else {
    for (;;) {
      ParseColumnReference();
      if (!IsText("=")) RaiseExpected(kErrUpdateEquals, "=");
      ReadNextToken();
      const TToken first = CurrentToken;
      auto value = std::make_unique<TKSTExpression>();
      value->InMemory = Query() != nullptr && Query()->InMemory();
      if (!AtEnd()) value->ParseValue(Query(), Lexer());
      ReadCurrentToken();
      if (!value->Root) throw EKSTException(kErrUpdateValue, {first.Text, first.Line, first.Column});
      SetExpressions.push_back(std::move(value));
      if (AtEnd() || IsWord(rwWHERE)) break;
      if (CurrentToken.Kind != tktComma) RaiseExpected(kErrUpdateComma, ",");
      if (!ReadNextToken()) RaiseAtPosition(kErrUpdateAtEnd);
    }
  }
  if (!AtEnd() && !IsWord(rwWHERE)) CheckCommandEnd();
  BuildRowSource();
}

void TKSTSQLUpdate::ParseColumnReference() {
  if (!IsKind(kNameOrWordKinds) || IsOperatorToken(CurrentToken)) RaiseAtToken(kErrUpdateColumn);
  std::string name = CurrentToken.Text;
  ReadNextToken();
  if (CurrentToken.Kind == tktDot && platform::AnsiSameText(name, TableName)) {
    ExpectNextToken(kNameOrWordKinds, kErrUpdateColumn);
    name = CurrentToken.Text;
    ReadNextToken();
  }
  ColumnNames.push_back(std::move(name));
}

void TKSTSQLUpdate::BuildRowSource() {
  // SELECT * FROM [MEMORY] ["database" .] table [alias] [PASSWORD 'p'] [WHERE ...]
  const TToken place = CurrentToken;
  TKSTLexer& rows = *RowSourceLexer;
  rows.AddCommand();
  rows.AddToken(Word(rwSELECT, place));
  rows.AddToken(MakeToken(tktString, "*", place));
  rows.AddToken(Word(rwFROM, place));
  if (InMemoryTarget) rows.AddToken(Word(rwMEMORY, place));
  if (!DatabaseName.empty()) {
    rows.AddToken(MakeToken(tktQuotedString, DatabaseName, place));
    rows.AddToken(MakeToken(tktDot, ".", place));
  }
  rows.AddToken(MakeToken(tktBracketedString, TableName, place));
  if (!Alias.empty()) rows.AddToken(MakeToken(tktBracketedString, Alias, place));
  if (!Password.empty()) {
    rows.AddToken(Word(rwPASSWORD, place));
    rows.AddToken(MakeToken(tktQuotedString, Password, place));
  }
  if (IsWord(rwWHERE)) {
    do {
      rows.AddToken(CurrentToken);
    } while (ReadNextToken());
  }
  RowSource = ParseRowSource(rows, Query());
}

void TKSTSQLUpdate::RenewRowSource() {
  // The last run's operators (and the tables they hold) go first.
  const bool keep = RowSource->KeepTableInTransaction;
  RowSource.reset();
  RowSource = ParseRowSource(*RowSourceLexer, Query());
  RowSource->KeepTableInTransaction = keep;
}

// ---- DELETE -----------------------------------------------------------------------

TKSTSQLDelete::TKSTSQLDelete(TKSTLexer* lexer, TKSTQueryContext* query)
    : TKSTSQLCommand(lexer, query), RowSourceLexer(std::make_unique<TKSTLexer>(std::string())) {}

TKSTSQLDelete::~TKSTSQLDelete() { RowSource.reset(); }

void TKSTSQLDelete::Parse() {
  // DELETE FROM ... reads as SELECT * FROM ...: the row source is built in
  // a token stream of its own from SELECT, "*" and the tokens after DELETE.
  ReadCurrentToken();
  const TToken place = CurrentToken;
  if (!ReadNextToken()) RaiseAtPosition(kErrDeleteAtEnd);
  TKSTLexer& rows = *RowSourceLexer;
  rows.AddCommand();
  rows.AddToken(Word(rwSELECT, place));
  rows.AddToken(MakeToken(tktString, "*", place));
  do {
    rows.AddToken(CurrentToken);
  } while (ReadNextToken());
  RowSource = ParseRowSource(rows, Query());
}

}  // namespace kst
