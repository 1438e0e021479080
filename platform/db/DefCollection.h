// `TDefCollection`: what field and index definition lists share.
//
// A definition list belongs to a dataset, which it names in its errors, and
// knows how to refresh itself from it: `Update` runs the dataset's update
// method (reading the definitions from the open cursor or the table) and then
// marks the list `Updated`. The dataset marks the list stale (`SetUpdated
// (false)`) when something that decides the definitions changes; callers that
// want current definitions test `Updated` and call `Update`.
//
// Any change of the list or of an item made outside `Update` calls the
// changed callback (the dataset's "definitions changed" step), so that a table
// knows its stored definitions were edited by hand.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/Collation.h"

namespace platform {

class TComponent;

class TDefCollection {
 public:
  using TMethod = std::function<void()>;

  explicit TDefCollection(TComponent* dataset) : dataset_(dataset) {}
  TDefCollection(const TDefCollection&) = delete;
  TDefCollection& operator=(const TDefCollection&) = delete;

  TComponent* DataSet() const { return dataset_; }
  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }
  void SetUpdateMethod(TMethod method) { update_method_ = std::move(method); }
  void SetOnChanged(TMethod changed) { on_changed_ = std::move(changed); }

  // Runs the update method (if any); the list is Updated afterwards, also
  // when there is no method. A nested call (the method itself asking for the
  // definitions) does nothing.
  void Update() {
    if (internal_update_) return;
    internal_update_ = true;
    try {
      if (update_method_) update_method_();
    } catch (...) {
      internal_update_ = false;
      throw;
    }
    internal_update_ = false;
    updated_ = true;
  }

  // Called by the list and its items after every change.
  void Changed() {
    if (!internal_update_ && on_changed_) on_changed_();
  }

 private:
  TComponent* dataset_;
  TMethod update_method_;
  TMethod on_changed_;
  bool updated_ = false;
  bool internal_update_ = false;
};

// The ordered, owning list of named definitions that both kinds share. An
// item type provides `Name()`, a constructor taking its list, and
// `CopyFrom` (copies the definition without reporting a change).
template <class TItem>
class TDefList : public TDefCollection {
 public:
  using TDefCollection::TDefCollection;

  int Count() const { return static_cast<int>(items_.size()); }
  TItem& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  TItem& Items(int index) const { return (*this)[index]; }

  void Delete(int index) {
    (void)(*this)[index];  // bounds check
    items_.erase(items_.begin() + index);
    Changed();
  }
  void Clear() {
    if (items_.empty()) return;
    items_.clear();
    Changed();
  }
  // Names compare without letter case (locale compare), by their keys.
  int IndexOf(std::string_view name) const {
    if (items_.empty()) return -1;
    const std::string key = AnsiTextKey(name);
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i]->NameKey() == key) return static_cast<int>(i);
    return -1;
  }
  // The item of that name, or nullptr (`Find` of a list raises instead).
  TItem* FindItem(std::string_view name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
  }
  int IndexOfItem(const TItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
  }

 protected:
  TItem& Append() {
    items_.push_back(std::make_unique<TItem>(this));
    return *items_.back();
  }
  void AssignItems(const TDefList& source) {
    if (&source == this) return;
    items_.clear();
    for (const auto& item : source.items_) Append().CopyFrom(*item);
    Changed();
  }

 private:
  std::vector<std::unique_ptr<TItem>> items_;
};

}  // namespace platform
