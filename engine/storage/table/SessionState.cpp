#include "engine/storage/table/SessionState.h"

#include <algorithm>

#include "platform/rtl/Collation.h"

namespace kst {

TKSTSessionNamedObject::TKSTSessionNamedObject(int32_t object_id, std::string_view name)
    : ObjectID(object_id), Name(name.substr(0, 255)) {}

void TKSTSessionState::AddNamedObject(std::unique_ptr<TKSTSessionNamedObject> object) {
  if (!object) return;
  auto same = [&](const std::unique_ptr<TKSTSessionNamedObject>& o) {
    return object->ObjectID == -1 ? platform::AnsiSameText(o->Name, object->Name)
                                  : o->ObjectID == object->ObjectID;
  };
  const auto it = std::find_if(named_objects_.begin(), named_objects_.end(), same);
  if (it != named_objects_.end()) named_objects_.erase(it);
  named_objects_.push_back(std::move(object));
}

TKSTSessionNamedObject* TKSTSessionState::FindNamedObjectByName(std::string_view name) const {
  for (const auto& o : named_objects_)
    if (platform::AnsiSameText(o->Name, name)) return o.get();
  return nullptr;
}

TKSTSessionNamedObject* TKSTSessionState::FindNamedObjectByID(int32_t object_id) const {
  for (const auto& o : named_objects_)
    if (o->ObjectID == object_id) return o.get();
  return nullptr;
}

void TKSTSessionState::DeleteNamedObject(int32_t object_id) {
  const auto it = std::find_if(named_objects_.begin(), named_objects_.end(),
                               [&](const auto& o) { return o->ObjectID == object_id; });
  if (it != named_objects_.end()) named_objects_.erase(it);
}

}  // namespace kst
