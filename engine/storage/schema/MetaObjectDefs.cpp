/*
 * Implements the shared name, id and stream handling of schema definitions, and the owning list
 * with its optional name index. Every name change runs through SetNameText, which passes the old
 * upper-case name to the owning list so its by_name_ map can follow. The list's add, insert,
 * replace, delete and move operations either extend that map by one entry or rebuild it. Loading a
 * list starts with LoadCount, which clears the list; the header's LoadItems then adds the items
 * one at a time.
 */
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
  // The name is cut before upper-casing so that upper_name_ always matches the name that gets
  // stored.
  std::string text(name.substr(0, ss::kMaxNameLength));
  std::string upper = platform::AnsiUpperCase(text);
  SetNameText(std::move(text), std::move(upper));
}

void TKSTMetaObjectDef::SetNameText(std::string name, std::string upper_name) {
  name_ = std::move(name);
  // A change of case only, such as "id" to "ID", leaves the upper-case name and therefore the list
  // index unchanged; only the displayed name changes.
  if (upper_name == upper_name_) return;
  // The old key is moved out before the new one is stored, so that Renamed can still look it up.
  std::string old = std::move(upper_name_);
  upper_name_ = std::move(upper_name);
  if (owner_ != nullptr) owner_->Renamed(*this, old);
}

void TKSTMetaObjectDef::AssignBase(const TKSTMetaObjectDef& source) {
  // Goes through SetNameText so the list holding this definition updates its index. owner_ is not
  // copied, so the target stays in its own list.
  SetNameText(source.name_, source.upper_name_);
  ObjectID = source.ObjectID;
  AuxText = source.AuxText;
  AuxInteger = source.AuxInteger;
}

void TKSTMetaObjectDef::SaveToStream(platform::TStream& stream) const {
  ss::WriteShortText(stream, name_, kErrDefNameLengthWrite, kErrDefNameWrite);
  ss::WriteInt32(stream, ObjectID, kErrDefObjectIDWrite);
}

// The upper-case form is computed again from the text read, because it is not stored.
void TKSTMetaObjectDef::LoadFromStream(platform::TStream& stream) {
  std::string name = ss::ReadShortText(stream, kErrDefNameLengthRead, kErrDefNameRead);
  std::string upper = platform::AnsiUpperCase(name);
  SetNameText(std::move(name), std::move(upper));
  ObjectID = ss::ReadInt32(stream, kErrDefObjectIDRead);
}

void TKSTMetaObjectDefs::RaiseIndexOutOfBounds(int32_t index) {
  throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TKSTMetaObjectDefs::CheckIndex(int32_t index, bool allow_end) const {
  // allow_end admits index == count for inserting at the end: with 3 items, InsertItem accepts 0
  // to 3, while Delete and ReplaceItem accept 0 to 2.
  if (index < 0 || index > GetCount() || (index == GetCount() && !allow_end)) RaiseIndexOutOfBounds(index);
}

TKSTMetaObjectDef* TKSTMetaObjectDefs::AddItem(std::unique_ptr<TKSTMetaObjectDef> item) {
  item->owner_ = this;
  items_.push_back(std::move(item));
  // An existing index takes just the new item. When the list reaches exactly kIndexedCount, the
  // index is built from all items, so the 32nd add indexes all 32.
  if (!by_name_.empty()) {
    IndexLast();
  } else if (GetCount() == kIndexedCount) {
    Reindex();
  }
  return items_.back().get();
}

void TKSTMetaObjectDefs::InsertItem(int32_t index, std::unique_ptr<TKSTMetaObjectDef> item) {
  CheckIndex(index, true);
  item->owner_ = this;
  items_.insert(items_.begin() + index, std::move(item));
  // Inserting shifts the positions of later items, so the whole index is rebuilt.
  Reindex();
}

void TKSTMetaObjectDefs::ReplaceItem(int32_t index, std::unique_ptr<TKSTMetaObjectDef> item) {
  CheckIndex(index, false);
  item->owner_ = this;
  // The assignment frees the replaced item, and the new one may carry another name, hence the
  // rebuild.
  items_[static_cast<size_t>(index)] = std::move(item);
  Reindex();
}

void TKSTMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index, false);
  items_.erase(items_.begin() + index);
  Reindex();
}

void TKSTMetaObjectDefs::Move(int32_t from, int32_t to) {
  if (from == to) return;
  CheckIndex(from, false);
  CheckIndex(to, false);
  auto item = std::move(items_[static_cast<size_t>(from)]);
  // Erases before inserting: with A, B, C, Move(0, 2) gives B, C, A. to was checked against the
  // full count, which after the erase is still a valid position.
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
  Reindex();
}

void TKSTMetaObjectDefs::Clear() {
  by_name_.clear();
  // Last first, so that an item's destructor never sees the list half-moved.
  while (!items_.empty()) items_.pop_back();
}

int32_t TKSTMetaObjectDefs::IndexOfName(std::string_view name) const {
  if (items_.empty()) return -1;
  // An empty list returns before paying for the upper-case mapping.
  return IndexOfUpperName(platform::AnsiUpperCase(name));
}

int32_t TKSTMetaObjectDefs::IndexOfUpperName(const std::string& wanted) const {
  if (items_.empty()) return -1;
  if (!by_name_.empty()) {
    const auto it = by_name_.find(wanted);
    // The map keeps the first position of each name, which matches the in-order scan below, since
    // that scan also stops at the first match.
    return it == by_name_.end() ? -1 : it->second.first;
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->upper_name_ == wanted) return static_cast<int32_t>(i);
  return -1;
}

void TKSTMetaObjectDefs::Reindex() {
  by_name_.clear();
  // Below the threshold the map stays empty, which tells lookups and Renamed to search in order.
  // Deleting down to 31 items drops the map here.
  if (GetCount() < kIndexedCount) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    // try_emplace keeps the earliest position for a repeated name and only counts the repeats.
    auto [slot, added] = by_name_.try_emplace(items_[static_cast<size_t>(i)]->upper_name_, NameSlot{i, 1});
    if (!added) ++slot->second.count;
  }
}

void TKSTMetaObjectDefs::IndexLast() {
  const int32_t last = GetCount() - 1;
  auto [slot, added] = by_name_.try_emplace(items_.back()->upper_name_, NameSlot{last, 1});
  if (!added) ++slot->second.count;
}

void TKSTMetaObjectDefs::Renamed(const TKSTMetaObjectDef& item, const std::string& old_upper_name) {
  if (by_name_.empty()) return;
  // The common case, a definition appended and then named: the index
  // follows at once. Anything else is rare and built again.
  const auto old = by_name_.find(old_upper_name);
  const bool last = items_.back().get() == &item;
  // The fast path needs the renamed item to be the last one, and its old name to map to that last
  // position and to no other item. Example with 40 items: renaming the last from "A" to "B" erases
  // key "A" and indexes "B". If item 3 is also "A", the count is 2 and the map is rebuilt instead.
  if (!last || old == by_name_.end() || old->second.first != GetCount() - 1 || old->second.count != 1) {
    Reindex();
    return;
  }
  by_name_.erase(old);
  IndexLast();
}

int32_t TKSTMetaObjectDefs::IndexOfID(int32_t id) const {
  // Ids have no index, so this is a scan; the first item with that id wins.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->ObjectID == id) return static_cast<int32_t>(i);
  return -1;
}

TKSTMetaObjectDef* TKSTMetaObjectDefs::InternalAddCreated() {
  // Lists whose items are all of one class override this; the error names the method and the
  // list's class.
  throw EKSTException(kErrInternalAddCreatedMissing, {"InternalAddCreated", ClassName()});
}

void TKSTMetaObjectDefs::CheckNoDuplicate(const std::string& name) const {
  if (IndexOfName(name) >= 0) throw EKSTException(kErrDuplicateDefName, {name});
}

void TKSTMetaObjectDefs::CheckNoDuplicate(const TKSTMetaObjectDef& item) const {
  // Looks up the item's already upper-cased name, avoiding a second mapping.
  if (IndexOfUpperName(item.upper_name_) >= 0) throw EKSTException(kErrDuplicateDefName, {item.Name()});
}

void TKSTMetaObjectDefs::SaveItems(platform::TStream& stream, const TKSTError& count_error,
                                   const std::vector<const TKSTMetaObjectDef*>& items) const {
  // The count comes from the vector rather than the list, so a caller can leave items out, as the
  // index list does with temporary ones.
  ss::WriteInt32(stream, static_cast<int32_t>(items.size()), count_error);
  for (const TKSTMetaObjectDef* item : items) item->SaveToStream(stream);
}

int32_t TKSTMetaObjectDefs::LoadCount(platform::TStream& stream) {
  // Clearing first means a load that fails midway leaves only the items read so far, never old
  // items mixed with new ones.
  Clear();
  // LoadedCount stays 0 if reading the count or checking it raises.
  LoadedCount = 0;
  const int32_t count = ss::ReadInt32(stream, kErrDefListCountRead);
  ss::CheckCountNotNegative(stream, count);
  LoadedCount = count;
  return count;
}

}  // namespace kst
