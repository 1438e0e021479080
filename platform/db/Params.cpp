#include "platform/db/Params.h"

#include "platform/db/DatabaseError.h"
#include "platform/rtl/Collation.h"

namespace platform {

namespace {

TFieldType TypeOfVariant(const Variant& v) {
  switch (v.VarType()) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varInteger:
      return ftInteger;
    case varWord:
      return ftWord;
    case varLongWord:
    case varInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varString:
    case varOleStr:
      return ftString;
    default:
      return ftUnknown;
  }
}

}  // namespace

void TParam::SetValue(const Variant& value) {
  if (param_type_ == ptUnknown) param_type_ = ptInput;
  if (data_type_ == ftUnknown) data_type_ = TypeOfVariant(value);
  value_ = value;
  bound_ = !value.IsEmpty();
}

void TParam::SetTyped(TFieldType type, Variant value) {
  data_type_ = type;
  SetValue(value);
}

void TParam::Clear() { value_ = Variant::Null(); }

std::string TParam::AsString() const { return IsNull() ? std::string() : value_.AsString(); }
int32_t TParam::AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
double TParam::AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
Currency TParam::AsCurrency() const { return IsNull() ? Currency{} : value_.AsCurrency(); }
bool TParam::AsBoolean() const { return !IsNull() && value_.AsBoolean(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : value_.AsDate(); }

void TParam::SetAsString(std::string value) {
  SetTyped(data_type_ == ftFixedChar ? ftFixedChar : ftString, Variant::FromString(std::move(value)));
}
void TParam::SetAsInteger(int32_t value) { SetTyped(ftInteger, Variant::FromInteger(value)); }
void TParam::SetAsSmallInt(int16_t value) { SetTyped(ftSmallint, Variant::FromSmallint(value)); }
void TParam::SetAsWord(uint16_t value) { SetTyped(ftWord, Variant::FromWord(value)); }
void TParam::SetAsFloat(double value) { SetTyped(ftFloat, Variant::FromDouble(value)); }
void TParam::SetAsCurrency(Currency value) { SetTyped(ftCurrency, Variant::FromCurrency(value)); }
void TParam::SetAsBoolean(bool value) { SetTyped(ftBoolean, Variant::FromBoolean(value)); }
void TParam::SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, Variant::FromDate(value)); }
void TParam::SetAsDate(TDateTime value) { SetTyped(ftDate, Variant::FromDate(value)); }
void TParam::SetAsTime(TDateTime value) { SetTyped(ftTime, Variant::FromDate(value)); }
void TParam::SetAsBlob(std::string value) { SetTyped(ftBlob, Variant::FromString(std::move(value))); }
void TParam::SetAsMemo(std::string value) { SetTyped(ftMemo, Variant::FromString(std::move(value))); }

void TParam::Assign(const TParam& source) {
  name_ = source.name_;
  data_type_ = source.data_type_;
  param_type_ = source.param_type_;
  value_ = source.value_;
  bound_ = source.bound_;
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType param_type) {
  auto param = std::make_unique<TParam>(this);
  param->SetName(name);
  param->SetDataType(type);
  param->SetParamType(param_type);
  items_.push_back(std::move(param));
  return *items_.back();
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : items_)
    if (AnsiSameText(p->Name(), name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(dbtext::kParameterNotFound, {name}, owner_);
  return *p;
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  items_.clear();
  for (const auto& p : source.items_) {
    auto copy = std::make_unique<TParam>(this);
    copy->Assign(*p);
    items_.push_back(std::move(copy));
  }
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& p : source.items_) {
    TParam* target = FindParam(p->Name());
    if (target == nullptr) continue;
    std::string name = target->Name();
    target->Assign(*p);
    target->SetName(std::move(name));
  }
}

std::string TParams::ParseSQL(std::string_view sql, bool do_create) {
  auto delimits = [](char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
  };
  auto is_quote = [](char c) { return c == '\'' || c == '"' || c == '`'; };
  std::string out;
  out.reserve(sql.size());
  char quote = 0;  // the quote of the literal we are in, 0 outside
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
      ++i;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out += ':';
      i += 2;
    } else if (c == ':') {
      size_t start = i + 1, end;
      std::string name;
      if (start < sql.size() && sql[start] == '"') {
        end = sql.find('"', start + 1);
        if (end == std::string_view::npos) end = sql.size();
        name = std::string(sql.substr(start + 1, end - start - 1));
        i = end < sql.size() ? end + 1 : end;
      } else {
        end = start;
        while (end < sql.size() && !delimits(sql[end])) ++end;
        name = std::string(sql.substr(start, end - start));
        i = end;
      }
      if (name.empty()) {
        out += ':';
        continue;
      }
      if (do_create && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptUnknown);
      out += '?';
    } else {
      if (is_quote(c)) quote = c;
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace platform
