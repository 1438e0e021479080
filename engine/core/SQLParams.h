// `TKSTSQLParams` / `TKSTSQLParam`: the named parameter values given to an SQL
// text, and the two look-ups the lexer makes in them.
//
// SEAM: the parameter list is built on the value type `TKSTVariant`, which is
// not in the engine yet. Until it is, no list can be made, so the look-ups
// below only ever see a null list and every parameter is reported as having
// no value.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace kst {

class TKSTVariant;
class TKSTSQLParams;

// An own copy of the value of the first parameter named `name` (compared
// without case); empty when `params` is null or holds no such parameter.
std::shared_ptr<const TKSTVariant> FindParamValue(const TKSTSQLParams* params,
                                                  std::string_view name);

// An own copy of the value of the parameter at `index`; empty when `params`
// is null or `index` is out of range.
std::shared_ptr<const TKSTVariant> ParamValueAt(const TKSTSQLParams* params, int32_t index);

}  // namespace kst
