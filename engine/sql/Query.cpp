#include "engine/sql/Query.h"

#include <mutex>

#include "engine/access/Engine.h"
#include "engine/core/DataTypes.h"
#include "engine/sql/LocalSQLProcessor.h"
#include "engine/sql/SQLExecErrors.h"
#include "engine/sql/SQLSubquery.h"
#include "engine/sql/SQLTables.h"

namespace kst {

using namespace platform;

namespace {

constexpr std::string_view kQuotedColon = "\":\"";
constexpr std::string_view kColonPlaceholder = "<cut colon>";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The engine value of a platform parameter. A parameter that never got a
// value has no type and gets no value: the statement that reads it reports
// it as undefined instead of reading a null.
//
// `value` may hold the value of an earlier run (parameter objects are
// refilled in place): it ends as a new parameter filled from `param` would,
// only a value of the same kind keeps its buffer for the setter to reuse.
void ToEngineValue(const TParam& param, TKSTSQLParam& value) {
  const TFieldType type = param.DataType();
  if (type == ftUnknown) {
    value.Clear(vkNone);
    return;
  }
  const uint8_t kind = FieldKindToValueKind(TFieldTypeToFieldKind(type));
  if (param.IsNull() || value.IsNull() || value.Kind() != kind) value.Clear(kind);
  if (param.IsNull()) return;
  switch (type) {
    case ftTime:
      value.SetAsTTime(param.AsDateTime());
      break;
    case ftBlob:
    case ftGraphic: {
      // The bytes as they are, zero bytes included: a text setter would
      // end the value at its first zero byte.
      const std::string bytes = param.AsString();
      value.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), true, vkBlob);
      break;
    }
    case ftMemo:
    case ftFmtMemo: {
      // A memo's text, as a memo field reads in an expression: no value
      // converts into the memo kind itself, so a memo parameter (a
      // master's memo field, say) would otherwise refuse its own value.
      const std::string text = param.AsString();
      value.Clear(vkNone);
      value.SetAsString(text);
      break;
    }
    default:
      value.SetAsVariant(param.Value());
  }
}

// Keeps the database component silent (no dialogs) for a scope.
class SilentModeScope {
 public:
  explicit SilentModeScope(TKSTDatabase* database) : database_(database) {
    if (database_ == nullptr) return;
    saved_ = database_->SilentMode;
    database_->SilentMode = true;
  }
  ~SilentModeScope() {
    if (database_ != nullptr) database_->SilentMode = saved_;
  }
  SilentModeScope(const SilentModeScope&) = delete;
  SilentModeScope& operator=(const SilentModeScope&) = delete;

 private:
  TKSTDatabase* database_;
  bool saved_ = false;
};

// Sets a flag for a scope.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void InstallSQLEngine() {
  InstallSQLLayer();
  InstallSubqueryStatementFactory(&CreateSubqueryStatement);
  InstallSQLResultTables();
  static std::once_flag once;
  std::call_once(once, [] {
    InstallEngineStartHook([] {
      ForgetSQLLayerSessions();
      InstallSQLResultTables();
    });
  });
}

// ======================================================================= TKSTQueryDataLink

TDataSet* TKSTQueryDataLink::GetDetailDataSet() const { return &query_; }

void TKSTQueryDataLink::ActiveChanged() {
  if (query_.Active()) query_.RefreshFromMaster();
}

void TKSTQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr && query_.Active()) query_.RefreshFromMaster();
}

void TKSTQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// ======================================================================= TKSTQuery

TKSTQuery::TKSTQuery(TComponent* owner) : TKSTDataSet(owner), params_(this), data_link_(*this) {
  InstallSQLEngine();
}

TKSTQuery::~TKSTQuery() {
  Destroying();
  CloseWhileDestroying();
  data_link_.SetDataSource(nullptr);
}

// ---------------------------------------------------------------- the master

void TKSTQuery::SetDataSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(dbtext::kCircularDataLink, this);
  data_link_.SetDataSource(source);
}

void TKSTQuery::GetDetailLinkFields(std::vector<TField*>& master_fields, std::vector<TField*>& detail_fields) const {
  master_fields.clear();
  detail_fields.clear();
  TDataSet* master = data_link_.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TField* from = master->FindField(params_[i].Name());
    TField* to = FindField(params_[i].Name());
    if (from == nullptr || to == nullptr) continue;
    master_fields.push_back(from);
    detail_fields.push_back(to);
  }
}

void TKSTQuery::RefreshFromMaster() {
  DisableControls();
  try {
    TDataSet* master = data_link_.DataSet();
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TKSTQuery::SetParamsFromMaster() {
  TDataSet* master = data_link_.DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < params_.Count(); ++i) {
    TParam& param = params_[i];
    if (param.Bound()) continue;
    const TField& field = master->FieldByName(param.Name());
    const Variant value = field.Value();
    param.SetDataType(value.IsNull() || value.IsEmpty() ? ftInteger : field.DataType());
    param.SetValue(value);
    // Still the master's: the next run takes the master's value again.
    param.SetBound(false);
  }
}

// ---------------------------------------------------------------- the SQL text

std::string TKSTQuery::SQLText() const {
  size_t size = 0;
  for (const std::string& line : sql_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < sql_.size(); ++i) {
    if (i != 0) text += "\r\n";
    text += sql_[i];
  }
  return text;
}

void TKSTQuery::SetSQL(std::vector<std::string> lines) {
  if (lines == sql_) return;
  // While loading, closing would forget a stored Active read before the text.
  if (!IsLoading()) CloseAndUnprepare();
  sql_ = std::move(lines);
  SQLChanged();
}

void TKSTQuery::SQLChanged() {
  if (IsLoading()) {
    // The stored parameters come with the component.
    TParams scratch(this);
    scratch.ParseSQL(SQLText(), false);
    return;
  }
  CloseAndUnprepare();
  if (ParamCheck || IsDesignTime()) {
    // A colon between double quotes is no parameter.
    std::string text = SQLText();
    ReplaceAll(text, kQuotedColon, kColonPlaceholder);
    TParams fresh(this);
    fresh.ParseSQL(text, true);
    fresh.AssignValues(params_);
    params_.Clear();
    params_.Assign(fresh);
  }
  DataEvent(dePropertyChange, 0);
}

// ---------------------------------------------------------------- preparing

void TKSTQuery::Prepare() {
  if (Cursor() != nullptr) throw EKSTException(kErrQueryOpen);
  // Held until Unprepare: the processor needs the database component.
  const bool held = HoldsUsage(urQueryPrepared);
  SetDatabaseUsage(urQueryPrepared, true);
  try {
    PrepareProcessor();
  } catch (...) {
    if (!held) SetDatabaseUsage(urQueryPrepared, false);
    throw;
  }
}

void TKSTQuery::PrepareProcessor() {
  if (Cursor() != nullptr) throw EKSTException(kErrQueryOpen);
  if (processor_) return;
  saved_rows_affected_ = -1;
  keep_count_ = true;
  std::string text = SQLText();
  if (text.size() < 2) throw EKSTException(kErrQueryShortSQL);
  std::unique_ptr<TKSTSQLProcessor> processor = CreateSQLProcessor(this, spare_processor_);
  // A recycled processor holds the parameters of its last run.
  if (params_.Count() == 0) processor->Params().Clear();
  processor->SetRequestLive(RequestLive);
  processor->SetInMemory(InMemory());
  processor->SetSQLText(std::move(text));
  processor_ = std::move(processor);
}

void TKSTQuery::DropProcessor() {
  // The result belongs to the processor: the dataset lets go of it first.
  SetExternalCursor(nullptr);
  if (!processor_) return;
  if (keep_count_) saved_rows_affected_ = processor_->RowsAffected();
  KeepSpareSQLProcessor(std::move(processor_), spare_processor_);
}

void TKSTQuery::Unprepare() {
  DropProcessor();
  SetDatabaseUsage(urQueryPrepared, false);
}

void TKSTQuery::CloseAndUnprepare() {
  Close();
  Unprepare();
}

void TKSTQuery::SetDatabaseUsage(TKSTDatabaseUsageReason reason, bool on) {
  // The processor's statements reach the database through the component
  // that the last reason gives back.
  if (!on && HoldsUsage(reason) && !HoldsOtherUsage(reason)) DropProcessor();
  TKSTDataSet::SetDatabaseUsage(reason, on);
}

int64_t TKSTQuery::RowsAffected() const { return processor_ ? processor_->RowsAffected() : saved_rows_affected_; }

// ---------------------------------------------------------------- running

void TKSTQuery::CopyParams() {
  if (params_.Count() == 0) return;
  TKSTSQLParams& target = processor_->Params();
  // The parameter objects of the last run are refilled in place while they
  // are the same names in the same order.
  bool same = target.Count() == params_.Count();
  for (int i = 0; same && i < params_.Count(); ++i) same = target.Items(i)->ParamName == params_[i].Name();
  if (!same) {
    target.Clear();
    target.Reserve(params_.Count());
    for (int i = 0; i < params_.Count(); ++i) target.AddParam()->ParamName = params_[i].Name();
  }
  for (int i = 0; i < params_.Count(); ++i) ToEngineValue(params_[i], *target.Items(i));
}

void TKSTQuery::TakeResult(TKSTCursor* result, bool read_only) {
  // The statement laid out the result's columns (a projection of the live
  // table, say): the dataset shows them as they are.
  if (result != nullptr) result->KeepVisibleFields = true;
  SetExternalCursor(result);
  SetReadOnly(read_only || (Database() != nullptr && Database()->ReadOnly));
}

void TKSTQuery::Run(bool want_result) {
  if (sql_.empty()) throw EKSTException(kErrQueryNoSQL);
  PrepareProcessor();
  SetParamsFromMaster();
  CopyParams();
  if (want_result) {
    TKSTCursor* result = processor_->Run();
    TakeResult(result, processor_->ReadOnlyResult());
    keep_count_ = result == nullptr;
  } else {
    processor_->ExecSQL();
    processor_->FreeStatements();
    keep_count_ = true;
  }
}

// Only the statement whose result is shown runs again: the statements before
// it (an INSERT, say) must not repeat their changes.
void TKSTQuery::RunShownStatement() {
  auto* local = dynamic_cast<TKSTLocalSQLProcessor*>(processor_.get());
  if (local == nullptr) {
    Run(true);
    return;
  }
  SetParamsFromMaster();
  CopyParams();
  local->SetRequestLive(RequestLive);
  TKSTCursor* result = local->RunLastStatementAgain();
  TakeResult(result, local->ReadOnlyResult());
  keep_count_ = result == nullptr;
}

void TKSTQuery::ExecSQL() {
  CheckInactive();
  TKSTUsageScope usage(*this, urExecSQL);
  Run(false);
}

std::unique_ptr<TKSTCursor> TKSTQuery::CreateCursor() {
  SilentModeScope silent(Database());
  if (rerun_shown_ && processor_) RunShownStatement();
  else Run(true);
  return nullptr;
}

void TKSTQuery::FreeCursor() {
  TKSTDataSet::FreeCursor();
  // The next open runs the text again.
  SetExternalCursor(nullptr);
  // The result is the statement's: a query that lets go of it (closed, or
  // an open that failed reading its first rows) gives the statement up,
  // with the tables and temporary tables it holds, also while prepared;
  // other processes could otherwise not drop, empty or alter the tables.
  if (processor_) processor_->FreeStatements();
}

void TKSTQuery::InternalRefresh() {
  if (!ReadOnly() || !processor_) {
    TKSTDataSet::InternalRefresh();
    return;
  }
  // The prepared reason keeps the processor (and the statements before the
  // shown one) across the close.
  TKSTUsageScope keep(*this, urQueryPrepared);
  FlagScope rerun(rerun_shown_);
  Close();
  Open();
}

}  // namespace kst
