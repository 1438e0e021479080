// `TParam` / `TParams`: named parameter values of a statement.
//
// Typing: a typed setter (AsString, AsInteger, ...) gives the parameter that
// setter's type; `SetValue` with a variant types only a parameter that has no
// type yet (ftUnknown), from the variant: an integer ftInteger (16-bit
// ftSmallint, unsigned 16-bit ftWord, 64-bit ftLargeint), a text ftString, a
// floating-point number ftFloat, a currency ftCurrency, a date-time
// ftDateTime, a Boolean ftBoolean. A parameter is Bound once it was given a
// value (Empty unbinds it).
//
// ParseSQL finds the parameters of an SQL text: a ":" followed by a name
// that ends at a blank, tab, line break, ",", ";" or ")" (or a name in double
// quotes, :"a name"). Text between quotes (', " or `) is left alone, "::" is
// an escaped colon and becomes ":". It answers the text with each parameter
// replaced by "?" and, when asked, adds a parameter of type ftUnknown for each
// new name (one per name, in order of first appearance).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/FieldType.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

namespace platform {

class TComponent;
class TParams;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  explicit TParam(TParams* owner = nullptr) : owner_(owner) {}
  TParam(const TParam&) = delete;
  TParam& operator=(const TParam&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type) { data_type_ = type; }
  TParamType ParamType() const { return param_type_; }
  void SetParamType(TParamType type) { param_type_ = type; }
  bool Bound() const { return bound_; }
  void SetBound(bool bound) { bound_ = bound; }
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }

  const Variant& Value() const { return value_; }
  void SetValue(const Variant& value);
  void Clear();

  std::string AsString() const;
  void SetAsString(std::string value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsWord(uint16_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  // BLOB and memo values are byte strings.
  void SetAsBlob(std::string value);
  void SetAsMemo(std::string value);

  void Assign(const TParam& source);

 private:
  void SetTyped(TFieldType type, Variant value);

  [[maybe_unused]] TParams* owner_;  // the list this parameter belongs to
  std::string name_;
  TFieldType data_type_ = ftUnknown;
  TParamType param_type_ = ptUnknown;
  Variant value_;
  bool bound_ = false;
};

class TParams {
 public:
  // `owner` names the component in "Parameter '%s' not found".
  explicit TParams(TComponent* owner = nullptr) : owner_(owner) {}
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  TParam& Items(int index) const { return (*this)[index]; }
  TParam& CreateParam(TFieldType type, const std::string& name, TParamType param_type);
  void Clear() { items_.clear(); }

  TParam* FindParam(std::string_view name) const;
  TParam& ParamByName(std::string_view name) const;
  // Copies every parameter (names, types, values).
  void Assign(const TParams& source);
  // Gives each parameter of this list the value (and type) of the
  // parameter of the same name in `source`.
  void AssignValues(const TParams& source);

  std::string ParseSQL(std::string_view sql, bool do_create);

 private:
  TComponent* owner_;
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace platform
