// `TKSTQuery`: the query component. It runs SQL text on a database through
// the engine's SQL processor: ExecSQL runs every statement without a result,
// Open runs them and shows the result of the last one as a cursor (the live
// table, or a read-only copy in TEMP). Parameters are the platform's
// parameter list, rebuilt from the SQL text whenever the text changes
// (values of parameters that keep their names are kept), and copied into
// the processor as engine values before every run.
//
// The query is the statements' query context: it names the database
// component and the session they run in and whether their tables are the
// in-memory ones.
//
// States: unprepared (no processor), prepared (a processor with the text),
// open (prepared and holding the processor's result). Changing the text and
// closing unprepare; ExecSQL on a closed query leaves it unprepared again,
// keeping the count of rows it touched for RowsAffected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/QueryContext.h"
#include "engine/expr/SQLProcessor.h"
#include "platform/db/Params.h"
#include "platform/rtl/Component.h"

namespace kst {

class TKSTCursor;

class TKSTQuery : public platform::TComponent, public TKSTQueryContext {
 public:
  explicit TKSTQuery(platform::TComponent* owner = nullptr);
  ~TKSTQuery() override;

  // ---- the query context ----
  std::string DatabaseName() const override { return database_name_; }
  std::string SessionName() const override { return session_name_; }
  bool InMemory() const override { return in_memory_; }
  void SetDatabaseName(std::string name);
  void SetSessionName(std::string name);
  void SetInMemory(bool value);

  // ---- the SQL text and its parameters ----
  const std::vector<std::string>& SQL() const { return sql_; }
  // A text that differs from the current one unprepares the query and,
  // with ParamCheck, rebuilds Params.
  void SetSQL(std::vector<std::string> lines);
  std::string SQLText() const;
  platform::TParams& Params() { return params_; }
  // The values of `source` go to the parameters of the same names.
  void SetParams(const platform::TParams& source) { params_.AssignValues(source); }
  platform::TParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  bool ParamCheck = true;
  bool RequestLive = false;

  // ---- running ----
  void Prepare();
  void Unprepare();
  bool Prepared() const { return processor_ != nullptr; }
  // Runs every statement without a result; the query must be closed.
  void ExecSQL();
  // Rows the last run touched: the processor's count while prepared, else
  // the count kept when the processor was freed (-1 when none).
  int64_t RowsAffected() const;

  // Runs the statements and keeps the last one's result.
  void Open();
  void Close();
  bool Active() const { return cursor_ != nullptr; }
  // The result shown while open; nullptr when closed.
  TKSTCursor* Cursor() const { return cursor_; }
  // The result may not be edited.
  bool ReadOnly() const { return read_only_; }
  // Runs the statement whose result is shown again (and only that one).
  void Refresh();

 private:
  void SQLChanged();
  void Run(bool want_result);
  void CopyParams();

  std::string database_name_;
  std::string session_name_;
  bool in_memory_ = false;
  std::vector<std::string> sql_;
  platform::TParams params_;
  std::unique_ptr<TKSTSQLProcessor> processor_;
  TKSTCursor* cursor_ = nullptr;  // the processor's result while open
  bool read_only_ = false;
  bool keep_count_ = false;        // the last run gave no result
  int64_t saved_rows_affected_ = -1;
};

// Makes the SQL layer ready to run statements: the processor factory, the
// result tables of the relational operators, and their renewal at every
// start of the engine. Called by every new query component (tests may have
// installed stand-ins meanwhile); cheap and idempotent.
void InstallSQLEngine();

}  // namespace kst
