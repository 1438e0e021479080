#include "engine/storage/schema/MetaObjectDefs.h"

#include <string>
#include <utility>

#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/storage/schema/SchemaStream.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Exception.h"

namespace kst {

namespace ss = schema_stream;

void TKSTMetaObjectDef::SetName(std::string_view name) {
  name_.assign(name.substr(0, ss::kMaxNameLength));
}

void TKSTMetaObjectDef::AssignBase(const TKSTMetaObjectDef& source) {
  name_ = source.name_;
  ObjectID = source.ObjectID;
  AuxText = source.AuxText;
  AuxInteger = source.AuxInteger;
}

void TKSTMetaObjectDef::SaveToStream(platform::TStream& stream) const {
  ss::WriteShortText(stream, name_, kErrDefNameLengthWrite, kErrDefNameWrite);
  ss::WriteInt32(stream, ObjectID, kErrDefObjectIDWrite);
}

void TKSTMetaObjectDef::LoadFromStream(platform::TStream& stream) {
  name_ = ss::ReadShortText(stream, kErrDefNameLengthRead, kErrDefNameRead);
  ObjectID = ss::ReadInt32(stream, kErrDefObjectIDRead);
}

void TKSTMetaObjectDefs::RaiseIndexOutOfBounds(int32_t index) {
  throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TKSTMetaObjectDefs::CheckIndex(int32_t index, bool allow_end) const {
  if (index < 0 || index > GetCount() || (index == GetCount() && !allow_end)) RaiseIndexOutOfBounds(index);
}

TKSTMetaObjectDef* TKSTMetaObjectDefs::AddItem(std::unique_ptr<TKSTMetaObjectDef> item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

void TKSTMetaObjectDefs::InsertItem(int32_t index, std::unique_ptr<TKSTMetaObjectDef> item) {
  CheckIndex(index, true);
  items_.insert(items_.begin() + index, std::move(item));
}

void TKSTMetaObjectDefs::ReplaceItem(int32_t index, std::unique_ptr<TKSTMetaObjectDef> item) {
  CheckIndex(index, false);
  items_[static_cast<size_t>(index)] = std::move(item);
}

void TKSTMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index, false);
  items_.erase(items_.begin() + index);
}

void TKSTMetaObjectDefs::Move(int32_t from, int32_t to) {
  if (from == to) return;
  CheckIndex(from, false);
  CheckIndex(to, false);
  auto item = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
}

void TKSTMetaObjectDefs::Clear() {
  // Last first, so that an item's destructor never sees the list half-moved.
  while (!items_.empty()) items_.pop_back();
}

int32_t TKSTMetaObjectDefs::IndexOfName(std::string_view name) const {
  const std::string wanted = platform::AnsiUpperCase(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (platform::AnsiUpperCase(items_[i]->Name()) == wanted) return static_cast<int32_t>(i);
  return -1;
}

int32_t TKSTMetaObjectDefs::IndexOfID(int32_t id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->ObjectID == id) return static_cast<int32_t>(i);
  return -1;
}

TKSTMetaObjectDef* TKSTMetaObjectDefs::InternalAddCreated() {
  throw EKSTException(kErrInternalAddCreatedMissing, {"InternalAddCreated", ClassName()});
}

void TKSTMetaObjectDefs::CheckNoDuplicate(const std::string& name) const {
  if (IndexOfName(name) >= 0) throw EKSTException(kErrDuplicateDefName, {name});
}

void TKSTMetaObjectDefs::SaveItems(platform::TStream& stream, const TKSTError& count_error,
                                   const std::vector<const TKSTMetaObjectDef*>& items) const {
  ss::WriteInt32(stream, static_cast<int32_t>(items.size()), count_error);
  for (const TKSTMetaObjectDef* item : items) item->SaveToStream(stream);
}

int32_t TKSTMetaObjectDefs::LoadCount(platform::TStream& stream) {
  Clear();
  LoadedCount = 0;
  const int32_t count = ss::ReadInt32(stream, kErrDefListCountRead);
  ss::CheckCountNotNegative(stream, count);
  LoadedCount = count;
  return count;
}

}  // namespace kst
