#include "engine/sql/LocalSQLProcessor.h"

#include <exception>

#include "engine/cursor/Cursor.h"
#include "engine/expr/Expression.h"
#include "engine/sql/DDLStatements.h"
#include "engine/sql/SQLDataChange.h"
#include "engine/sql/SQLErrors.h"
#include "engine/sql/SQLSelect.h"

namespace kst {

namespace {

// The end of the command: the error names its last token's place.
[[noreturn]] void RaiseAtEnd(const TKSTLexer& lexer, const TKSTError& error) {
  TToken last;
  lexer.GetLastToken(last);
  throw EKSTException(error, {last.Line, last.Column});
}

[[noreturn]] void RaiseAt(const TToken& token, const TKSTError& error) {
  throw EKSTException(error, {token.Text, token.Line, token.Column});
}

// Moves the lexer to the statement's second token; false at the end.
bool SecondToken(TKSTLexer& lexer, TToken& token) { return lexer.GetNextToken(token); }

std::unique_ptr<TKSTSQLCommand> CreateStatement(TKSTLexer& lexer, TKSTQueryContext* query) {
  TToken first;
  if (!lexer.GetCurrentToken(first)) throw EKSTException(kErrBlankStatement);
  TToken second;
  if (first.Kind == tktLeftParenthesis || IsReservedWord(first, rwSELECT)) {
    std::unique_ptr<TKSTSQLUnion> select = TKSTSQLCommand::Create<TKSTSQLUnion>(&lexer, query);
    // The query expression parser stops at the first token it cannot use.
    TToken left;
    if (lexer.GetCurrentToken(left)) RaiseAt(left, kErrEndOfCommandExpected);
    return select;
  }
  if (first.Kind != tktReservedWord) RaiseAt(first, kErrStatementToken);
  switch (first.ReservedWordIndex) {
    case rwINSERT:
      return TKSTSQLCommand::Create<TKSTSQLInsert>(&lexer, query);
    case rwUPDATE:
      return TKSTSQLCommand::Create<TKSTSQLUpdate>(&lexer, query);
    case rwDELETE:
      return TKSTSQLCommand::Create<TKSTSQLDelete>(&lexer, query);
    case rwCREATE:
      if (!SecondToken(lexer, second)) RaiseAtEnd(lexer, kErrCreateAtEnd);
      if (IsReservedWord(second, rwTABLE)) return TKSTSQLCommand::Create<TKSTDDLCreateTable>(&lexer, query);
      if (IsReservedWord(second, rwUNIQUE) || IsReservedWord(second, rwINDEX))
        return TKSTSQLCommand::Create<TKSTDDLCreateIndex>(&lexer, query);
      RaiseAt(second, kErrCreateObjectType);
    case rwDROP:
      if (!SecondToken(lexer, second)) RaiseAtEnd(lexer, kErrDropAtEnd);
      if (IsReservedWord(second, rwTABLE)) return TKSTSQLCommand::Create<TKSTDDLDropTable>(&lexer, query);
      if (IsReservedWord(second, rwINDEX)) return TKSTSQLCommand::Create<TKSTDDLDropIndex>(&lexer, query);
      RaiseAt(second, kErrDropObjectType);
    case rwALTER:
      if (!SecondToken(lexer, second)) RaiseAtEnd(lexer, kErrAlterAtEnd);
      if (IsReservedWord(second, rwTABLE)) return TKSTSQLCommand::Create<TKSTDDLAlterTable>(&lexer, query);
      RaiseAt(second, kErrAlterObjectType);
    case rwRENAME:
      if (!SecondToken(lexer, second)) RaiseAtEnd(lexer, kErrRenameAtEnd);
      if (IsReservedWord(second, rwTABLE)) lexer.GetNextToken(second);
      return TKSTSQLCommand::Create<TKSTDDLRenameTable>(&lexer, query);
    case rwTRUNCATE:
      return TKSTSQLCommand::Create<TKSTDDLTruncateTable>(&lexer, query);
    case rwSTART:
      return TKSTSQLCommand::Create<TKSTSQLStartTransaction>(&lexer, query);
    case rwCOMMIT:
      return TKSTSQLCommand::Create<TKSTSQLCommit>(&lexer, query);
    case rwROLLBACK:
      return TKSTSQLCommand::Create<TKSTSQLRollback>(&lexer, query);
    default:
      RaiseAt(first, kErrStatementWord);
  }
}

// The statement of a run. A run that raises frees the statement it was at
// as the failure leaves: whatever the statement still holds (its tables, a
// subquery's tables, its temporary tables) goes with it, instead of staying
// with a prepared query's processor until its next run, where it would keep
// other processes from dropping, emptying or altering the table. Only a run
// that ends well keeps its last statement, whose result the query shows.
class StatementOfRun {
 public:
  explicit StatementOfRun(std::unique_ptr<TKSTSQLCommand>& statement)
      : statement_(statement), failures_(std::uncaught_exceptions()) {}
  ~StatementOfRun() {
    if (std::uncaught_exceptions() > failures_) statement_.reset();
  }
  StatementOfRun(const StatementOfRun&) = delete;
  StatementOfRun& operator=(const StatementOfRun&) = delete;

 private:
  std::unique_ptr<TKSTSQLCommand>& statement_;
  const int failures_;
};

}  // namespace

TKSTLocalSQLProcessor::TKSTLocalSQLProcessor(TKSTQueryContext* query) : query_(query) {}

TKSTLocalSQLProcessor::~TKSTLocalSQLProcessor() {
  // The statement points into the lexer; it goes first.
  statement_.reset();
}

void TKSTLocalSQLProcessor::FreeStatements() { statement_.reset(); }

bool TKSTLocalSQLProcessor::Recycle() {
  // The statement points into the lexer; it goes first. The lexer lets go
  // of its tokens and their parameter values and keeps its storage.
  statement_.reset();
  if (lexer_) lexer_->Retokenize({}, nullptr);
  read_only_result_ = false;
  rows_affected_ = 0;
  rows_before_last_ = 0;
  return true;
}

void TKSTLocalSQLProcessor::StartStatements() {
  rows_affected_ = 0;
  FreeStatements();
  if (lexer_) {
    // A lexer made anew, in the storage of the last run's.
    try {
      lexer_->Retokenize(sql_text_, &params_);
    } catch (...) {
      lexer_.reset();
      throw;
    }
  } else {
    lexer_ = std::make_unique<TKSTLexer>(sql_text_, &params_);
  }
  if (lexer_->CommandCount() == 0) throw EKSTException(kErrBlankSQLText);
}

bool TKSTLocalSQLProcessor::PrepareNextStatement() {
  if (!lexer_ || lexer_->CommandCount() == 0) throw EKSTException(kErrBlankSQLText);
  if (!lexer_->NextCommand()) return false;
  FreeStatements();
  statement_ = CreateStatement(*lexer_, query_);
  return true;
}

TKSTCursor* TKSTLocalSQLProcessor::Run() {
  const StatementOfRun run(statement_);
  StartStatements();
  rows_before_last_ = 0;
  while (PrepareNextStatement()) {
    rows_before_last_ = rows_affected_;
    statement_->Execute(query_, true, request_live_, read_only_result_, nullptr, nullptr);
    rows_affected_ += statement_->RowCount;
  }
  return FirstRowOfResult();
}

TKSTCursor* TKSTLocalSQLProcessor::RunLastStatementAgain() {
  const int64_t before = rows_before_last_;
  const StatementOfRun run(statement_);
  StartStatements();
  while (PrepareNextStatement()) {
  }
  rows_affected_ = before;
  if (statement_) {
    statement_->Execute(query_, true, request_live_, read_only_result_, nullptr, nullptr);
    rows_affected_ += statement_->RowCount;
  }
  return FirstRowOfResult();
}

TKSTCursor* TKSTLocalSQLProcessor::FirstRowOfResult() {
  TKSTCursor* result = statement_ ? statement_->GetResultCursor() : nullptr;
  if (result != nullptr) result->First();
  return result;
}

std::unique_ptr<TKSTSQLProcessor> CreateLocalSQLProcessor(TKSTQueryContext* query) {
  return std::make_unique<TKSTLocalSQLProcessor>(query);
}

void InstallSQLLayer() { InstallSQLProcessorFactory(&CreateLocalSQLProcessor); }

}  // namespace kst
