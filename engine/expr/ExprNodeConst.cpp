/*
 * Derives a constant's field kind and text size from the value it holds. It also makes every use
 * of an unset parameter raise the undefined-parameter error under its own name.
 */
#include "engine/expr/ExprNodeConst.h"

#include "engine/core/DataTypes.h"
#include "engine/expr/ExprErrors.h"

namespace kst {

uint8_t TKSTExprNodeConst::GetDataType() { return ValueKindToFieldKind(Result.Kind()); }

int32_t TKSTExprNodeConst::GetDataSize() {
  if (Result.IsNull() || !Result.IsString()) return 0;
  // DataSize counts the terminator. For example, ANSI "abc" has DataSize 4 and gives 3, while wide
  // "abc" has DataSize 8 and gives 6.
  return Result.DataSize() - (Result.IsWide() ? 2 : 1);
}

void TKSTExprNodeUnsetParam::RaiseUndefined(const std::string& field_name, const std::string& type_name) {
  throw EKSTException(kErrParameterValueUndefined, {field_name, type_name});
}

// No value means no type, so the error reports the type name of fkNone.
TKSTVariant& TKSTExprNodeUnsetParam::GetValue() { RaiseUndefined(ParamName, FieldKindToName(fkNone)); }

uint8_t TKSTExprNodeUnsetParam::GetDataType() { RaiseUndefined(ParamName, FieldKindToName(fkNone)); }

bool TKSTExprNodeUnsetParam::ResolveFields(TKSTRelationalOperator*, TKSTRelationalOperator*, bool, TKSTCursor*) {
  RaiseUndefined(ParamName, FieldKindToName(fkNone));
}

}  // namespace kst
