// `TKSTSQLParams` / `TKSTSQLParam`: the named parameter values given to an SQL
// text or a filter.
//
// A parameter is a value (`TKSTVariant`) with a name; the list owns its
// parameters. The lexer copies a parameter's value into each parameter token
// when it is created (FindParamValue for ":name", ParamValueAt for the n-th
// "?"), so the list may change or go away afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Variant.h"

namespace kst {

class TKSTSQLParam : public TKSTVariant {
 public:
  TKSTSQLParam() = default;  // empty name, null value of kind 0

  std::string ParamName;
};

class TKSTSQLParams {
 public:
  TKSTSQLParams() = default;
  TKSTSQLParams(const TKSTSQLParams&) = delete;
  TKSTSQLParams& operator=(const TKSTSQLParams&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The parameter at `index`; EListError outside 0 .. Count - 1.
  TKSTSQLParam* Items(int32_t index) const;
  // Appends a parameter with an empty name and a null value of kind 0.
  TKSTSQLParam* AddParam();
  void Clear() { items_.clear(); }
  void Reserve(int32_t count) { items_.reserve(static_cast<size_t>(count)); }
  // The first parameter whose name equals `name` once both are upper-cased
  // with the locale's (cp1250) mapping; nullptr when there is none.
  TKSTSQLParam* FindByName(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TKSTSQLParam>> items_;
};

// An own copy of the value of FindByName(name); empty when `params` is null
// or holds no such parameter.
std::shared_ptr<const TKSTVariant> FindParamValue(const TKSTSQLParams* params,
                                                  std::string_view name);

// An own copy of the value of the parameter at `index`; empty when `params`
// is null or `index` is out of range.
std::shared_ptr<const TKSTVariant> ParamValueAt(const TKSTSQLParams* params, int32_t index);

}  // namespace kst
