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
  // Names match when their upper-case forms do, compared byte by byte
  // through the case table: every parameter token of a statement looks its
  // name up here, and copies of the upper-case forms would cost more than
  // the search.
  const auto& upper = platform::AnsiUpperTable();
  const auto same = [&upper](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (upper[static_cast<uint8_t>(a[i])] != upper[static_cast<uint8_t>(b[i])]) return false;
    return true;
  };
  for (const auto& p : items_) {
    if (same(p->ParamName, name)) return p.get();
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
