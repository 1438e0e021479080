/*
 * Implements copying, lookup and removal for the advanced field and index definition lists. Each
 * item is held through a unique_ptr, so a reference returned by Items or Add stays valid while
 * further items are appended. Field lookups and deletion compare names with
 * platform::AnsiSameText. Copying an index list can leave out temporary indexes, which are
 * recognised either by their flag or by their name.
 */
#include "engine/access/AdvancedDefs.h"

#include <algorithm>

#include "engine/access/AccessErrors.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Exception.h"

namespace kst {

namespace {

template <class Item>
Item& ItemAt(const std::vector<std::unique_ptr<Item>>& items, int32_t index) {
  // The sign is tested before the cast, so a negative index cannot wrap to a huge size_t. Both
  // out-of-range cases, such as -1 or 3 on a list of 3 items, go to RaiseListIndexError.
  if (index < 0 || static_cast<size_t>(index) >= items.size()) platform::RaiseListIndexError(index);
  return *items[static_cast<size_t>(index)];
}

// True when `name`, with its ASCII letters upper-cased, contains "TEMPORARY":
// the names the engine gives its session-private indexes.
bool NamesTemporaryIndex(std::string_view name) {
  std::string upper(name);
  // Only 'a' to 'z' are folded, so the test does not depend on the locale. For example,
  // "ixTemporary2" becomes "IXTEMPORARY2" and matches.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper.find("TEMPORARY") != std::string::npos;
}

}  // namespace

void TKSTAdvFieldDef::Assign(const TKSTAdvFieldDef& source) {
  // A self-assignment returns early. Copying a variant from itself into its own buffer would be
  // pointless at best.
  if (&source == this) return;
  Name = source.Name;
  ObjectID = source.ObjectID;
  DataType = source.DataType;
  Required = source.Required;
  Size = source.Size;
  DefaultValue.Assign(source.DefaultValue, true);
  MinValue.Assign(source.MinValue, true);
  MaxValue.Assign(source.MaxValue, true);
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionMode = source.BlobCompressionMode;
  BlobBlockSize = source.BlobBlockSize;
}

TKSTAdvFieldDef& TKSTAdvFieldDefs::Items(int32_t index) const { return ItemAt(items_, index); }

TKSTAdvFieldDef& TKSTAdvFieldDefs::Add() {
  items_.push_back(std::make_unique<TKSTAdvFieldDef>());
  return *items_.back();
}

void TKSTAdvFieldDefs::Delete(std::string_view name) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const auto& item) { return platform::AnsiSameText(item->Name, name); });
  if (it == items_.end()) throw EKSTException(kErrAdvFieldNotFound, {std::string(name)});
  items_.erase(it);
}

TKSTAdvFieldDef* TKSTAdvFieldDefs::Find(std::string_view name) const {
  for (const auto& item : items_) {
    if (platform::AnsiSameText(item->Name, name)) return item.get();
  }
  return nullptr;
}

void TKSTAdvFieldDefs::Assign(const TKSTAdvFieldDefs& source) {
  if (&source == this) return;
  Clear();
  // Add appends an item with default values and Assign then overwrites every field. The copy
  // therefore keeps the source's order, names and ObjectIDs.
  for (const auto& item : source.items_) Add().Assign(*item);
}

TKSTAdvIndexDef& TKSTAdvIndexDefs::Items(int32_t index) const { return ItemAt(items_, index); }

TKSTAdvIndexDef& TKSTAdvIndexDefs::Add() {
  items_.push_back(std::make_unique<TKSTAdvIndexDef>());
  return *items_.back();
}

void TKSTAdvIndexDefs::Assign(const TKSTAdvIndexDefs& source, bool skip_temporary) {
  const auto skipped = [skip_temporary](const std::unique_ptr<TKSTAdvIndexDef>& item) {
    return skip_temporary && (item->Temporary != 0 || NamesTemporaryIndex(item->Name));
  };
  // On a self-assignment only the filtering applies, because Clear would also empty the source.
  // With skip_temporary false, the list is left exactly as it was.
  if (&source == this) {
    std::erase_if(items_, skipped);
    return;
  }
  Clear();
  for (const auto& item : source.items_) {
    if (!skipped(item)) Add().Assign(*item);
  }
}

}  // namespace kst
