#include "engine/expr/ExprNodeConst.h"

namespace kst {

uint8_t TKSTExprNodeConst::GetDataType() { return ValueKindToFieldKind(Result.Kind()); }

int32_t TKSTExprNodeConst::GetDataSize() {
  if (Result.IsNull() || !Result.IsString()) return 0;
  return Result.DataSize() - (Result.IsWide() ? 2 : 1);
}

}  // namespace kst
