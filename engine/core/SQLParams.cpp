#include "engine/core/SQLParams.h"

#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

namespace kst {

namespace {

std::shared_ptr<const TKSTVariant> CopyOf(const TKSTVariant& value) {
  auto copy = std::make_shared<TKSTVariant>();
  copy->Assign(value, true);
  return copy;
}

}  // namespace

TKSTSQLParam* TKSTSQLParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) {
    throw platform::EListError(platform::Format("List index out of bounds (%d)", {index}));
  }
  return items_[index].get();
}

TKSTSQLParam* TKSTSQLParams::AddParam() {
  items_.push_back(std::make_unique<TKSTSQLParam>());
  return items_.back().get();
}

TKSTSQLParam* TKSTSQLParams::FindByName(std::string_view name) const {
  const std::string wanted = platform::AnsiUpperCase(name);
  for (const auto& p : items_) {
    if (platform::AnsiUpperCase(p->ParamName) == wanted) return p.get();
  }
  return nullptr;
}

std::shared_ptr<const TKSTVariant> FindParamValue(const TKSTSQLParams* params,
                                                  std::string_view name) {
  const TKSTSQLParam* p = params ? params->FindByName(name) : nullptr;
  return p ? CopyOf(*p) : nullptr;
}

std::shared_ptr<const TKSTVariant> ParamValueAt(const TKSTSQLParams* params, int32_t index) {
  if (!params || index < 0 || index >= params->Count()) return nullptr;
  return CopyOf(*params->Items(index));
}

}  // namespace kst
