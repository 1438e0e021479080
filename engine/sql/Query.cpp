#include "engine/sql/Query.h"

#include <mutex>

#include "engine/access/Engine.h"
#include "engine/core/DataTypes.h"
#include "engine/sql/LocalSQLProcessor.h"
#include "engine/sql/SQLExecErrors.h"
#include "engine/sql/SQLSubquery.h"
#include "engine/sql/SQLTables.h"

namespace kst {

namespace {

constexpr std::string_view kQuotedColon = "\":\"";
constexpr std::string_view kColonPlaceholder = "<cut colon>";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The engine value of a platform parameter.
void ToEngineValue(const platform::TParam& param, TKSTSQLParam& value) {
  const platform::TFieldType type = param.DataType();
  if (type == platform::ftUnknown) return;
  value.Clear(FieldKindToValueKind(TFieldTypeToFieldKind(type)));
  if (param.IsNull()) return;
  switch (type) {
    case platform::ftTime:
      value.SetAsTTime(param.AsDateTime());
      break;
    case platform::ftBlob:
    case platform::ftGraphic: {
      // The bytes as they are, zero bytes included: a text setter would
      // end the value at its first zero byte.
      const std::string bytes = param.AsString();
      value.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), true, vkBlob);
      break;
    }
    default:
      value.SetAsVariant(param.Value());
  }
}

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

TKSTQuery::TKSTQuery(platform::TComponent* owner) : platform::TComponent(owner), params_(this) {
  InstallSQLEngine();
}

TKSTQuery::~TKSTQuery() {
  Close();
  Unprepare();
}

void TKSTQuery::SetDatabaseName(std::string name) {
  if (name == database_name_) return;
  Close();
  Unprepare();
  database_name_ = std::move(name);
}

void TKSTQuery::SetSessionName(std::string name) {
  if (name == session_name_) return;
  Close();
  Unprepare();
  session_name_ = std::move(name);
}

void TKSTQuery::SetInMemory(bool value) {
  if (value == in_memory_) return;
  Close();
  Unprepare();
  in_memory_ = value;
}

std::string TKSTQuery::SQLText() const {
  std::string text;
  for (size_t i = 0; i < sql_.size(); ++i) text += (i ? "\r\n" : "") + sql_[i];
  return text;
}

void TKSTQuery::SetSQL(std::vector<std::string> lines) {
  if (lines == sql_) return;
  Close();
  Unprepare();
  sql_ = std::move(lines);
  SQLChanged();
}

void TKSTQuery::SQLChanged() {
  if (!ParamCheck) return;
  // A colon between double quotes is no parameter.
  std::string text = SQLText();
  ReplaceAll(text, kQuotedColon, kColonPlaceholder);
  platform::TParams fresh(this);
  fresh.ParseSQL(text, true);
  fresh.AssignValues(params_);
  params_.Clear();
  params_.Assign(fresh);
}

void TKSTQuery::Prepare() {
  if (cursor_ != nullptr) throw EKSTException(kErrQueryOpen);
  if (processor_) return;
  saved_rows_affected_ = -1;
  keep_count_ = true;
  const std::string text = SQLText();
  if (text.size() < 2) throw EKSTException(kErrQueryShortSQL);
  processor_ = CreateSQLProcessor(this);
  processor_->SetRequestLive(RequestLive);
  processor_->SetInMemory(in_memory_);
  processor_->SetSQLText(text);
}

void TKSTQuery::Unprepare() {
  cursor_ = nullptr;
  if (!processor_) return;
  if (keep_count_) saved_rows_affected_ = processor_->RowsAffected();
  processor_.reset();
}

int64_t TKSTQuery::RowsAffected() const {
  return processor_ ? processor_->RowsAffected() : saved_rows_affected_;
}

void TKSTQuery::CopyParams() {
  if (params_.Count() == 0) return;
  TKSTSQLParams& target = processor_->Params();
  target.Clear();
  for (int i = 0; i < params_.Count(); ++i) {
    TKSTSQLParam* value = target.AddParam();
    value->ParamName = params_[i].Name();
    ToEngineValue(params_[i], *value);
  }
}

void TKSTQuery::Run(bool want_result) {
  if (sql_.empty()) throw EKSTException(kErrQueryNoSQL);
  Prepare();
  CopyParams();
  if (want_result) {
    cursor_ = processor_->Run();
    read_only_ = processor_->ReadOnlyResult();
  } else {
    processor_->ExecSQL();
    processor_->FreeStatements();
  }
  keep_count_ = cursor_ == nullptr;
}

void TKSTQuery::ExecSQL() {
  if (cursor_ != nullptr) throw EKSTException(kErrQueryOpen);
  try {
    Run(false);
  } catch (...) {
    Unprepare();
    throw;
  }
  // A closed query holds no processor between runs.
  Unprepare();
}

void TKSTQuery::Open() {
  if (cursor_ != nullptr) return;
  try {
    Run(true);
  } catch (...) {
    Unprepare();
    throw;
  }
}

void TKSTQuery::Close() {
  if (cursor_ == nullptr) return;
  cursor_ = nullptr;
  Unprepare();
}

void TKSTQuery::Refresh() {
  if (cursor_ == nullptr) return;
  auto* local = dynamic_cast<TKSTLocalSQLProcessor*>(processor_.get());
  if (!read_only_ || local == nullptr) return;
  // Only the statement whose result is shown runs again: the statements
  // before it (an INSERT, say) must not repeat their changes.
  cursor_ = nullptr;
  CopyParams();
  local->StartStatements();
  while (local->PrepareNextStatement()) {
  }
  TKSTSQLCommand* last = local->Statement();
  bool read_only = true;
  last->Execute(this, true, RequestLive, read_only, nullptr, nullptr);
  cursor_ = last->GetResultCursor();
  if (cursor_ != nullptr) cursor_->First();
  read_only_ = read_only;
}

}  // namespace kst
