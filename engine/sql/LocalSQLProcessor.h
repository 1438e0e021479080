// `TKSTLocalSQLProcessor`: the engine side of the query component. It splits
// an SQL text into statements, creates for each in turn the statement
// object its first keyword (and for CREATE, DROP, ALTER and RENAME the
// second) selects, lets it parse and run, adds up the rows the statements
// touched and answers the last statement's result cursor.
//
// One statement object is alive at a time: it lives until the next
// statement is prepared, the next run starts, FreeStatements or the
// processor's end, so the result cursor Run answers stays valid as long.
// A statement that fails while parsing is never kept, and one whose run
// fails is freed at once, with every table it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/SQLLexer.h"
#include "engine/expr/SQLProcessor.h"
#include "engine/sql/SQLCommand.h"

namespace kst {

class TKSTLocalSQLProcessor : public TKSTSQLProcessor {
 public:
  // `query` is not owned and must outlive the processor.
  explicit TKSTLocalSQLProcessor(TKSTQueryContext* query);
  ~TKSTLocalSQLProcessor() override;

  void SetSQLText(std::string text) override { sql_text_ = std::move(text); }
  const std::string& SQLText() const override { return sql_text_; }
  TKSTSQLParams& Params() override { return params_; }
  void SetRequestLive(bool request_live) override { request_live_ = request_live; }
  void SetInMemory(bool in_memory) override { in_memory_ = in_memory; }
  bool InMemory() const { return in_memory_; }

  TKSTCursor* Run() override;
  void ExecSQL() override { Run(); }
  void FreeStatements() override;

  int64_t RowsAffected() const override { return rows_affected_; }
  bool ReadOnlyResult() const override { return read_only_result_; }
  bool Recycle() override;

  // Makes a new lexer over the text and the parameters (the first step of
  // a run, without running anything); 30145 for a text without commands.
  void StartStatements();
  // Moves to the next command and creates its statement (which parses
  // itself), freeing the previous one; false once no command is left.
  bool PrepareNextStatement();
  // The statement object kept; nullptr when there is none.
  TKSTSQLCommand* Statement() const { return statement_.get(); }

  // Runs the last statement of the text again and answers its result (moved
  // to its first row) as Run does; the statements before it are parsed but
  // not run, so their changes are not made twice. RowsAffected keeps their
  // rows from the last full run: the count stays that of the work whose
  // result is shown.
  TKSTCursor* RunLastStatementAgain();

 private:
  // The last statement's result cursor moved to its first row; nullptr when
  // there is none.
  TKSTCursor* FirstRowOfResult();

  TKSTQueryContext* query_;
  bool read_only_result_ = false;
  bool request_live_ = false;
  bool in_memory_ = false;
  int64_t rows_affected_ = 0;
  int64_t rows_before_last_ = 0;  // the rows of the statements before the last one
  std::string sql_text_;
  TKSTSQLParams params_;
  std::unique_ptr<TKSTLexer> lexer_;
  std::unique_ptr<TKSTSQLCommand> statement_;
};

// The factory the SQL layer installs for the layers below it.
std::unique_ptr<TKSTSQLProcessor> CreateLocalSQLProcessor(TKSTQueryContext* query);

// Installs the SQL layer's services into the layers below it. Called once
// at the engine's start.
void InstallSQLLayer();

}  // namespace kst
