// `TKSTSQLProcessor`: what the layers below the SQL layer ask of it: run an
// SQL text with parameter values for a query and answer the result cursor of
// the last statement, the rows the statements touched and whether that
// result may be edited.
//
// The SQL layer implements it (`TKSTLocalSQLProcessor`) and installs its
// factory at the engine's start; until then CreateSQLProcessor raises 30781.
// A processor serves one query on one thread; the cursor Run answers stays
// valid until the next Run, FreeStatements or the processor's destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/SQLParams.h"

namespace kst {

class TKSTCursor;
class TKSTQueryContext;

class TKSTSQLProcessor {
 public:
  virtual ~TKSTSQLProcessor() = default;

  virtual void SetSQLText(std::string text) = 0;
  virtual const std::string& SQLText() const = 0;
  // The parameter values; the caller fills them before every run.
  virtual TKSTSQLParams& Params() = 0;
  // Copied from the query before a run.
  virtual void SetRequestLive(bool request_live) = 0;
  virtual void SetInMemory(bool in_memory) = 0;

  // Runs every statement of the text in turn and answers the last one's
  // result cursor, on its first row, or nullptr when it has none. A failing
  // statement ends the run with its exception; those before it keep their
  // effects.
  virtual TKSTCursor* Run() = 0;
  // Run, without using the result.
  virtual void ExecSQL() = 0;
  // Frees the statement kept from the last run (and so its result).
  virtual void FreeStatements() = 0;

  // Sum of the statements' row counts of the last run, up to a failure.
  virtual int64_t RowsAffected() const = 0;
  // The last statement's result may not be edited.
  virtual bool ReadOnlyResult() const = 0;

  // Makes the processor as a new one again (the statement and the lexer of
  // the last run freed, its counts forgotten) while keeping the parameter
  // objects, which the next run refills in place; false when the processor
  // cannot be made so, and it is then freed instead.
  virtual bool Recycle() { return false; }
};

using TKSTSQLProcessorFactory = std::unique_ptr<TKSTSQLProcessor> (*)(TKSTQueryContext* query);
void InstallSQLProcessorFactory(TKSTSQLProcessorFactory factory);
// A new processor for `query` (not owned; it must outlive the processor).
std::unique_ptr<TKSTSQLProcessor> CreateSQLProcessor(TKSTQueryContext* query);

// A processor a query gave back after a run, kept for its next one: a query
// that runs its text once per call (an ExecSQL of a closed query) would
// otherwise make and free a processor and its parameter objects every time.
struct TKSTSpareSQLProcessor {
  std::unique_ptr<TKSTSQLProcessor> processor;
  TKSTSQLProcessorFactory factory = nullptr;  // the factory that made it
};
// The spare processor when the factory that made it is still the installed
// one, else a new processor (CreateSQLProcessor).
std::unique_ptr<TKSTSQLProcessor> CreateSQLProcessor(TKSTQueryContext* query, TKSTSpareSQLProcessor& spare);
// Keeps `processor` as the spare when it can be recycled; frees it otherwise.
void KeepSpareSQLProcessor(std::unique_ptr<TKSTSQLProcessor> processor, TKSTSpareSQLProcessor& spare);

}  // namespace kst
