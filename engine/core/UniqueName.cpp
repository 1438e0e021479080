#include "engine/core/UniqueName.h"

#include "platform/sys/Guid.h"

namespace kst {

std::string MakeUniqueName(std::string_view prefix) {
  std::string name(prefix);
  name += platform::GUIDToString(platform::CreateGUID());
  return name;
}

}  // namespace kst
