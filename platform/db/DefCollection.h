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

}  // namespace platform
