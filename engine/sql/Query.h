// `TKSTQuery`: the query component, a dataset over the result of SQL text. It
// runs the text on its database through the engine's SQL processor: ExecSQL
// runs every statement without a result; opening runs them and shows the
// result of the last one as the dataset's records (the live table when
// RequestLive and the statement allow it, else a read-only copy in TEMP).
//
// Parameters are the platform's parameter list, rebuilt from the SQL text
// whenever the text changes (values of parameters that keep their names are
// kept), and copied into the processor as engine values before every run. A
// parameter that never got a value is passed without one. With a DataSource,
// the parameters that were not given a value take the master's current
// field of their name, and the query runs again whenever the master moves.
//
// The query is the statements' query context: it names the database
// component and the session they run in and whether their tables are the
// in-memory ones.
//
// States: unprepared (no processor), prepared (a processor with the text),
// open (prepared and showing the processor's result, which the processor
// owns). The processor lives while the query holds a database usage reason:
// opening (0), an explicit Prepare (1) or an ExecSQL (2); giving back the
// last one unprepares, keeping the count of rows the last run touched for
// RowsAffected when that run had no result. Closing gives the result (and
// the statement that made it) back to the processor, which frees it: a
// closed query holds no table open, prepared or not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/DataSet.h"
#include "engine/expr/QueryContext.h"
#include "engine/expr/SQLProcessor.h"
#include "platform/db/DataSource.h"
#include "platform/db/Params.h"

namespace kst {

class TKSTQuery;

// The link through which a query follows its master data source: it runs the
// query again when the master opens, closes or moves to another record.
class TKSTQueryDataLink : public platform::TDetailDataLink {
 public:
  explicit TKSTQueryDataLink(TKSTQuery& query) : query_(query) {}
  platform::TDataSet* GetDetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(platform::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TKSTQuery& query_;
};

class TKSTQuery : public TKSTDataSet, public TKSTQueryContext {
 public:
  explicit TKSTQuery(platform::TComponent* owner = nullptr);
  ~TKSTQuery() override;

  // ---- the query context ----
  std::string DatabaseName() const override { return TKSTDataSet::DatabaseName(); }
  std::string SessionName() const override { return GetSessionName(); }
  bool InMemory() const override { return TKSTDataSet::InMemory(); }

  // ---- the master ----
  platform::TDataSource* DataSource() const { return data_link_.DataSource(); }
  // Refuses a source that leads back to this query ("Circular datalinks are
  // not allowed").
  void SetDataSource(platform::TDataSource* source);
  platform::TDataSource* GetDataSource() const override { return DataSource(); }
  // Which master fields feed which fields of the query: for each parameter
  // named as a field of the master and of the query, that pair.
  void GetDetailLinkFields(std::vector<platform::TField*>& master_fields,
                           std::vector<platform::TField*>& detail_fields) const;

  // ---- the SQL text and its parameters ----
  const std::vector<std::string>& SQL() const { return sql_; }
  // A text that differs from the current one closes and unprepares the
  // query and, with ParamCheck, rebuilds Params.
  void SetSQL(std::vector<std::string> lines);
  std::string SQLText() const;
  platform::TParams& Params() { return params_; }
  // The values of `source` go to the parameters of the same names.
  void SetParams(const platform::TParams& source) { params_.AssignValues(source); }
  platform::TParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  bool ParamCheck = true;
  bool RequestLive = false;

  // ---- running ----
  // Makes the processor for the text and keeps it (usage reason 1) until
  // Unprepare; 30141 while open, 30142 for a text under 2 characters.
  void Prepare();
  void Unprepare();
  bool Prepared() const { return processor_ != nullptr; }
  // Runs every statement without a result; the query must be closed.
  void ExecSQL();
  // Rows the last run touched: the processor's count while prepared, else
  // the count kept when the processor was freed (-1 when none).
  int64_t RowsAffected() const;

  void CloseAndUnprepare() override;
  void SetDatabaseUsage(TKSTDatabaseUsageReason reason, bool on) override;
  // A closing database component closes its queries before its tables.
  bool IsQueryDataSet() const override { return true; }

 protected:
  // Runs the text (or, for a refresh, only the statement whose result is
  // shown) and puts its result in place as the dataset's cursor.
  std::unique_ptr<TKSTCursor> CreateCursor() override;
  void FreeCursor() override;
  // A read-only result is a copy: it is made again (the query is closed and
  // opened). A live result reads the table anyway.
  void InternalRefresh() override;

 private:
  friend class TKSTQueryDataLink;

  void SQLChanged();
  void PrepareProcessor();
  void DropProcessor();
  void Run(bool want_result);
  void RunShownStatement();
  void SetParamsFromMaster();
  void CopyParams();
  void TakeResult(TKSTCursor* result, bool read_only);
  void RefreshFromMaster();

  std::unique_ptr<TKSTSQLProcessor> processor_;
  // The processor given back last, made ready for the next run.
  TKSTSpareSQLProcessor spare_processor_;
  std::vector<std::string> sql_;
  platform::TParams params_;
  TKSTQueryDataLink data_link_;
  int64_t saved_rows_affected_ = -1;
  bool keep_count_ = false;         // the last run gave no result
  bool rerun_shown_ = false;        // the next cursor reruns the shown statement
};

// Makes the SQL layer ready to run statements: the processor factory, the
// result tables of the relational operators, and their renewal at every
// start of the engine. Called by every new query component (tests may have
// installed stand-ins meanwhile); cheap and idempotent.
void InstallSQLEngine();

}  // namespace kst
