// Small builders of expression trees for tests and benchmarks: constants of
// each kind, nulls that keep a kind, and operator nodes over operands.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/expr/ExprNodeArithmetic.h"
#include "engine/expr/ExprNodeBoolean.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/ExprNodeField.h"

namespace kst::test {

using NodePtr = std::unique_ptr<TKSTExprNode>;

// A constant holding the value of `set` applied to a value of `kind`.
template <class Setter>
NodePtr Const(uint8_t kind, Setter set) {
  auto c = std::make_unique<TKSTExprNodeConst>();
  c->Result.Clear(kind);
  set(c->Result);
  return c;
}
inline NodePtr Int(int32_t v) {
  return Const(vkInteger, [&](TKSTVariant& r) { r.SetAsInteger(v); });
}
inline NodePtr Float(double v) {
  return Const(vkFloat, [&](TKSTVariant& r) { r.SetAsDouble(v); });
}
inline NodePtr Text(const std::string& v) {
  return Const(vkString, [&](TKSTVariant& r) { r.SetAsString(v); });
}
inline NodePtr Bool(bool v) {
  return Const(vkLogical, [&](TKSTVariant& r) { r.SetAsBoolean(v); });
}
// A null that keeps `kind`.
inline NodePtr Null(uint8_t kind = vkNone) {
  return Const(kind, [](TKSTVariant&) {});
}

inline NodePtr Field(TKSTCursor* cursor, const std::string& name, const std::string& table = "") {
  return std::make_unique<TKSTExprNodeField>(cursor, table, name);
}

inline NodePtr Compare(uint8_t op, NodePtr l, NodePtr r, bool sql_nulls = true, bool case_insensitive = false,
                       bool partial = false) {
  return std::make_unique<TKSTExprNodeComparison>(op, case_insensitive, partial, sql_nulls, std::move(l),
                                                  std::move(r));
}

// A logical or arithmetic node over any number of operands.
template <class... Ops>
NodePtr Logic(uint8_t op, Ops&&... operands) {
  auto n = std::make_unique<TKSTExprNodeBoolean>(op, false);
  (n->AddOperand(std::forward<Ops>(operands)), ...);
  return n;
}
template <class... Ops>
NodePtr Arith(uint8_t op, Ops&&... operands) {
  auto n = std::make_unique<TKSTExprNodeArithmetic>(op);
  (n->AddOperand(std::forward<Ops>(operands)), ...);
  return n;
}

}  // namespace kst::test
