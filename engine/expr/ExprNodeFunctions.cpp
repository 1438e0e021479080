#include "engine/expr/ExprNodeFunctions.h"

#include <string>

#include "engine/core/CommonKind.h"
#include "engine/expr/GrammarErrors.h"

namespace kst {

const char* FunctionName(uint8_t op) {
  switch (op) {
    case eoLength: return "LENGTH";
    case eoPosition: return "POSITION";
    case eoSubstring: return "SUBSTRING";
    case eoNow: return "SYSDATE";
    case eoCurrentDate: return "CURRENT_DATE";
    case eoCurrentTime: return "CURRENT_TIME";
    case eoToDate: return "TODATE";
    case eoToString: return "TOSTRING";
    case eoExtract: return "EXTRACT";
    case eoCast: return "CAST";
    case eoLastAutoinc: return "LASTAUTOINC";
    case eoMimeToBin: return "MIMETOBIN";
    case eoRowNum: return "ROWNUM";
    default: break;
  }
  static constexpr const char* kMath[] = {"ABS", "ACOS",  "ASIN", "ATAN", "CEIL", "COS", "EXP", "FLOOR",
                                          "LOG", "POWER", "RAND", "ROUND", "SIGN", "SIN", "SQR", "SQRT"};
  if (op >= eoAbs && op <= eoSqrt) return kMath[op - eoAbs];
  return OperatorText(op);
}

void RaiseFunctionNotEvaluable(const char* name) { throw EKSTException(kErrFunctionNotEvaluable, {name}); }

TKSTVariant& TKSTExprNodeStringFunction::GetValue() {
  if (Operator != eoConcat) RaiseFunctionNotEvaluable(FunctionName(Operator));
  // The first part decides the kind afresh on every row; a part that is no
  // text starts an ANSI text.
  Result.Assign(Operand(0)->GetValue(), true);
  if (!Result.IsString()) Result.ConvertTo(vkString);
  // The parts are gathered in one buffer and the result is set once: added
  // to the result one by one, each part would copy the whole text so far,
  // and a long chain would take time quadratic in its length. A part the
  // buffer cannot take as the value's own addition would (one that changes
  // the result's kind) is added the usual way, the buffer flushed first.
  ValueKind gathering = vkNone;
  std::string ansi;
  std::u16string wide;
  const auto start = [&] {
    if (Result.IsNull()) return;
    if (Result.Kind() == vkString) {
      ansi = Result.GetAsString();
      gathering = vkString;
    } else if (Result.Kind() == vkWideString) {
      wide = Result.GetAsWideString();
      gathering = vkWideString;
    }
  };
  const auto flush = [&] {
    if (gathering == vkString) Result.SetAsString(ansi);
    if (gathering == vkWideString) Result.SetAsWideString(wide);
    gathering = vkNone;
  };
  start();
  for (int32_t i = 1; i < OperandCount(); ++i) {
    const TKSTVariant& part = Operand(i)->GetValue();
    if (gathering != vkNone) {
      if (part.IsNull()) continue;  // text + NULL = text
      if (CommonValueKind(gathering, part.Kind(), TKSTCombineMode::Arithmetic) == gathering) {
        if (gathering == vkString)
          ansi += part.GetAsString();
        else
          wide += part.GetAsWideString();
        continue;
      }
      flush();
    }
    Result.Add(part);
    start();
  }
  flush();
  return Result;
}

TKSTExprNodeCast::TKSTExprNodeCast(uint8_t target, TKSTExprNodePtr value, TKSTExprNodePtr size)
    : TKSTExprNode(eoCast, true, false), TargetKind(target) {
  AddOperand(std::move(value));
  if (size) AddOperand(std::move(size));
}

void TKSTExprNodeCase::AddWhenThen(TKSTExprNodePtr when, TKSTExprNodePtr then) {
  WhenList.push_back(AddOperand(std::move(when)));
  ThenList.push_back(AddOperand(std::move(then)));
}

}  // namespace kst
