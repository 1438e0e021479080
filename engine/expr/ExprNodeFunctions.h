// The function nodes the grammar builds: text functions and concatenation,
// date functions, CAST, CASE and COALESCE, MIMETOBIN, the system functions
// (LASTAUTOINC, ROWNUM) and the aggregates. The mathematical functions are
// arithmetic nodes (operators 50-65).
//
// Each class holds what the grammar gives it, so a tree can be built,
// shown and walked. Of their evaluation only concatenation is built here;
// every other GetValue raises 30640 naming the function, as does the
// arithmetic node for operators 50-65, until the function evaluator comes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/DateFormater.h"
#include "engine/expr/ExprNode.h"

namespace kst {

// The function's name in messages: OperatorText where it has one, else the
// function's SQL word.
const char* FunctionName(uint8_t op);
// Raises 30640 for a node whose evaluation is not built in.
[[noreturn]] void RaiseFunctionNotEvaluable(const char* name);

// Concatenation (25, any number of parts), UPPER, LOWER, TRIM, LTRIM, RTRIM,
// LENGTH, POSITION [needle, text], SUBSTRING [text, start(, length)].
class TKSTExprNodeStringFunction : public TKSTExprNode {
 public:
  explicit TKSTExprNodeStringFunction(uint8_t op) : TKSTExprNode(op, true, false) {}
  // Concatenation: the first part (made an ANSI text when it is no text),
  // then each further part added; a null part is skipped.
  TKSTVariant& GetValue() override;
};

// SYSDATE/NOW/CURRENT_TIMESTAMP (40), CURRENT_DATE, CURRENT_TIME, TODATE and
// TOSTRING (with the format's formatter), EXTRACT (with its part).
class TKSTExprNodeDateFunction : public TKSTExprNode {
 public:
  TKSTExprNodeDateFunction(uint8_t op, std::unique_ptr<TDateFormater> formatter = nullptr, int32_t part = 0)
      : TKSTExprNode(op, true, false), Formatter(std::move(formatter)), ExtractPart(part) {}
  TKSTVariant& GetValue() override { RaiseFunctionNotEvaluable(FunctionName(Operator)); }

  std::unique_ptr<TDateFormater> Formatter;
  int32_t ExtractPart;  // 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second
};

// CAST [value] or [value, size] to a field kind.
class TKSTExprNodeCast : public TKSTExprNode {
 public:
  TKSTExprNodeCast(uint8_t target, TKSTExprNodePtr value, TKSTExprNodePtr size);
  TKSTVariant& GetValue() override { RaiseFunctionNotEvaluable(FunctionName(Operator)); }
  TKSTExprNode* SizeNode() const { return OperandCount() > 1 ? Operand(1) : nullptr; }

  uint8_t TargetKind;
};

// CASE and COALESCE. Operands: simple CASE [input, when 1, then 1, ...,
// else]; searched CASE [when 1, then 1, ..., else]; COALESCE [arguments].
// The lists point into the operands, which own the nodes.
class TKSTExprNodeCase : public TKSTExprNode {
 public:
  TKSTExprNodeCase() : TKSTExprNode(eoNone, true, false) {}
  TKSTVariant& GetValue() override { RaiseFunctionNotEvaluable(IsCoalesce ? "COALESCE" : "CASE"); }

  // Appends an operand and files it in the list of its role.
  void SetInput(TKSTExprNodePtr node) { Input = AddOperand(std::move(node)); }
  void AddWhenThen(TKSTExprNodePtr when, TKSTExprNodePtr then);
  void SetElse(TKSTExprNodePtr node) { Else = AddOperand(std::move(node)); }
  void AddCoalesceArgument(TKSTExprNodePtr node) { CoalesceArguments.push_back(AddOperand(std::move(node))); }

  TKSTExprNodeArray WhenList;
  TKSTExprNodeArray ThenList;
  TKSTExprNode* Else = nullptr;
  TKSTExprNode* Input = nullptr;
  TKSTExprNodeArray CoalesceArguments;
  bool IsCoalesce = false;
};

// MIMETOBIN [string constant].
class TKSTExprNodeBlob : public TKSTExprNode {
 public:
  TKSTExprNodeBlob() : TKSTExprNode(eoMimeToBin, true, false) {}
  TKSTVariant& GetValue() override { RaiseFunctionNotEvaluable(FunctionName(Operator)); }
};

// LASTAUTOINC (47; made by the SQL layer, which opens the table) and ROWNUM
// (49).
class TKSTExprNodeSystem : public TKSTExprNode {
 public:
  explicit TKSTExprNodeSystem(uint8_t op) : TKSTExprNode(op, true, false) {}
  TKSTVariant& GetValue() override { RaiseFunctionNotEvaluable(FunctionName(Operator)); }

  std::string TableName;
  std::string FieldName;
  bool InMemory = false;
  uint8_t FieldKind = 0;
  int32_t RowCounter = 0;
};

// SUM, AVG, MIN, MAX, COUNT [argument] and COUNT(*) (no operand).
class TKSTExprNodeAggregated : public TKSTExprNode {
 public:
  TKSTExprNodeAggregated(uint8_t op, bool distinct) : TKSTExprNode(op, true, false), Distinct(distinct) {}
  TKSTVariant& GetValue() override { RaiseFunctionNotEvaluable(FunctionName(Operator)); }
  bool IsAggregated() override { return true; }
  bool IsCountStar() override { return Operator == eoCountStar; }

  bool Distinct;
};

}  // namespace kst
