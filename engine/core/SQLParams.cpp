#include "engine/core/SQLParams.h"

namespace kst {

std::shared_ptr<const TKSTVariant> FindParamValue(const TKSTSQLParams*, std::string_view) {
  return nullptr;
}

std::shared_ptr<const TKSTVariant> ParamValueAt(const TKSTSQLParams*, int32_t) { return nullptr; }

}  // namespace kst
