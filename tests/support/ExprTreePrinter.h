// A test-only text form of expression trees, so that tests can state the
// shape a parse must give in one line:
//   constants    7  7L (LARGEINT)  1.5  'text'  NULL  TRUE  DATE(39522)
//   a parameter given no value   :name?
//   fields       Name  T.Name
//   comparisons  (= a b), flags after the operator: p partial compare,
//                n SQL null semantics off, ALL / ANY quantifier
//   other nodes  (op operand ...): AND, OR, NOT, IN, NOT IN, BETWEEN, LIKE
//                (with ESC 'c'), IS NULL, + (n-ary), - (negation), *, /, ||,
//                function names, (CAST STRING x 20), (CASE ...), COALESCE
#pragma once

#include <string>

#include "engine/core/DataTypes.h"
#include "engine/expr/ExprNodeArithmetic.h"
#include "engine/expr/ExprNodeBoolean.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/ExprNodeFunctions.h"
#include "engine/expr/ExprNodeSubquery.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/FormatSettings.h"

namespace kst::test {

// Declared ahead of its definition because PrintOperands and PrintTree call each other
// recursively.
inline std::string PrintTree(const TKSTExprNode* n);

// Numbers with "." whatever the locale says.
inline std::string PrintFloat(double v) {
  // Only the decimal separator is overridden; every other setting comes from FormatSettings()
  // unchanged.
  platform::TFormatSettings settings = platform::FormatSettings();
  settings.DecimalSeparator = '.';
  return platform::FloatToStr(v, settings);
}

// The checks run in order, so a null of any kind prints NULL before its kind is looked at.
// LARGEINT gets an "L" suffix so that 7L stays distinct from the integer 7. Any kind not matched
// falls back to the variant's own string form.
inline std::string PrintConstant(const TKSTVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsString()) return "'" + v.GetAsString() + "'";
  if (v.Kind() == vkLogical) return v.GetAsBoolean() ? "TRUE" : "FALSE";
  if (v.IsDateTime()) {
    // Any date-time kind other than date or time prints as TIMESTAMP.
    const char* name = v.Kind() == vkDate ? "DATE" : v.Kind() == vkTime ? "TIME" : "TIMESTAMP";
    return std::string(name) + "(" + PrintFloat(v.GetAsTDateTime()) + ")";
  }
  if (v.Kind() == vkLargeInt) return std::to_string(v.GetAsLargeint()) + "L";
  if (v.Kind() == vkFloat) return PrintFloat(v.GetAsDouble());
  return v.GetAsString();
}

// Each operand from `from` onward is printed with a leading space. A node with no operands
// therefore gives an empty string, and callers can append the result straight after the operator
// text.
inline std::string PrintOperands(const TKSTExprNode* n, int32_t from = 0) {
  std::string s;
  for (int32_t i = from; i < n->OperandCount(); ++i) s += " " + PrintTree(n->Operand(i));
  return s;
}

// Node kinds are tried by dynamic_cast in a fixed order, and the first match wins. Arithmetic
// nodes with divisors must therefore be caught before the general arithmetic branch. A kind
// matched by no branch prints "<?>" instead of failing, so the mismatch shows up in the expected
// text.
inline std::string PrintTree(const TKSTExprNode* n) {
  if (n == nullptr) return "<none>";
  if (dynamic_cast<const TKSTExprNodeConst*>(n)) return PrintConstant(n->Result);
  if (const auto* u = dynamic_cast<const TKSTExprNodeUnsetParam*>(n)) return ":" + u->ParamName + "?";
  // The table qualifier appears only when TableName is non-empty.
  if (const auto* f = dynamic_cast<const TKSTExprNodeField*>(n))
    return f->TableName.empty() ? f->FieldName : f->TableName + "." + f->FieldName;
  if (const auto* c = dynamic_cast<const TKSTExprNodeComparison*>(n)) {
    std::string flags;
    // Flags go in brackets after the operator text, and the quantifier comes after the flags. For
    // example, a partial compare with null semantics off, under ALL, gets "[pn] ALL" appended to
    // its operator.
    if (c->PartialCompare) flags += "p";
    if (!c->SqlNullSemantics) flags += "n";
    std::string op = OperatorText(c->Operator);
    if (!flags.empty()) op += "[" + flags + "]";
    // Any quantifier other than qnAll prints ANY.
    if (c->Quantifier != qnNone) op += c->Quantifier == qnAll ? " ALL" : " ANY";
    return "(" + op + PrintOperands(n) + ")";
  }
  if (const auto* b = dynamic_cast<const TKSTExprNodeBoolean*>(n)) {
    // The names are indexed by Operator - eoIn, so they depend on eoIn..eoNotBetween being
    // contiguous and in this order. Other boolean operators, such as AND, OR and NOT, use
    // OperatorText.
    static const char* const kNames[] = {"IN", "NOT IN", "EXISTS", "BETWEEN", "NOT BETWEEN"};
    const std::string op = n->Operator >= eoIn && n->Operator <= eoNotBetween ? kNames[n->Operator - eoIn]
                                                                              : OperatorText(n->Operator);
    // The escape follows the operands, giving "(op a b ESC 'c')".
    std::string escape = b->Escape.empty() ? "" : " ESC '" + b->Escape + "'";
    return "(" + op + PrintOperands(n) + escape + ")";
  }
  // A product's divisors are marked "/".
  if (const auto* a = dynamic_cast<const TKSTExprNodeArithmetic*>(n); a && !a->Divisors.empty()) {
    // Divisors holds one flag per operand, by position, so it must be at least as long as
    // OperandCount. For example, flags {false, true, false} over a, b, c print "(op a /b c)".
    std::string s = "(" + std::string(FunctionName(n->Operator));
    for (int32_t i = 0; i < n->OperandCount(); ++i)
      s += std::string(" ") + (a->Divisors[static_cast<size_t>(i)] ? "/" : "") + PrintTree(n->Operand(i));
    return s + ")";
  }
  // Arithmetic nodes without divisors, and string, blob and system function nodes, share one form:
  // the function name followed by the operands.
  if (dynamic_cast<const TKSTExprNodeArithmetic*>(n) || dynamic_cast<const TKSTExprNodeStringFunction*>(n) ||
      dynamic_cast<const TKSTExprNodeBlob*>(n) || dynamic_cast<const TKSTExprNodeSystem*>(n))
    return "(" + std::string(FunctionName(n->Operator)) + PrintOperands(n) + ")";
  if (const auto* d = dynamic_cast<const TKSTExprNodeDateFunction*>(n)) {
    static const char* const kParts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    std::string s = "(" + std::string(FunctionName(n->Operator));
    // ExtractPart indexes kParts directly, so it must lie in 0..5 in YEAR..SECOND order.
    if (n->Operator == eoExtract) s += std::string(" ") + kParts[d->ExtractPart];
    s += PrintOperands(n);
    // Only the presence of a formatter is shown, not its content.
    if (d->Formatter) s += " FORMAT";
    return s + ")";
  }
  // Aggregates take their name from OperatorText rather than FunctionName, and DISTINCT comes
  // before the operands.
  if (const auto* a = dynamic_cast<const TKSTExprNodeAggregated*>(n))
    return "(" + std::string(OperatorText(n->Operator)) + (a->Distinct ? " DISTINCT" : "") + PrintOperands(n) + ")";
  if (const auto* k = dynamic_cast<const TKSTExprNodeCast*>(n))
    return "(CAST " + FieldKindToName(k->TargetKind) + PrintOperands(n) + ")";
  if (const auto* c = dynamic_cast<const TKSTExprNodeCase*>(n)) {
    // IsCoalesce is checked first, so such a node never prints in CASE form.
    if (c->IsCoalesce) return "(COALESCE" + PrintOperands(n) + ")";
    std::string s = "(CASE";
    if (c->Input) s += " " + PrintTree(c->Input);
    // WhenList and ThenList are walked in step, so ThenList must be at least as long as WhenList.
    // A simple CASE prints its Input before the WHENs.
    for (size_t i = 0; i < c->WhenList.size(); ++i)
      s += " WHEN " + PrintTree(c->WhenList[i]) + " THEN " + PrintTree(c->ThenList[i]);
    if (c->Else) s += " ELSE " + PrintTree(c->Else);
    return s + ")";
  }
  // A subquery's own content is not printed, only its presence.
  if (dynamic_cast<const TKSTExprNodeSubquery*>(n)) return "(SUBQUERY)";
  return "<?>";
}

}  // namespace kst::test
