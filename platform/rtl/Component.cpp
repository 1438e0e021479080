#include "platform/rtl/Component.h"

#include <algorithm>

#include "platform/rtl/Collation.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

namespace platform {

namespace {

bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Followers drop their pointers to this component; the two-way link means
  // each of them also lists this component, which must forget it first.
  while (!free_notifies_.empty()) {
    TComponent* follower = free_notifies_.back();
    free_notifies_.pop_back();
    Erase(follower->free_notifies_, this);
    follower->Notification(this, opRemove);
  }
  // Owned components go last to first; each one leaves this list itself.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    Remove(child);
    delete child;
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (AnsiSameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::SetComponentName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsIdentifier(name))
    throw Exception(Format("'%s' is not a valid component name", {name}));
  if (owner_ != nullptr && !name.empty()) {
    TComponent* other = owner_->FindComponent(name);
    if (other != nullptr && other != this)
      throw Exception(Format("A component named %s already exists", {name}));
  }
  SetName(name);
}

void TComponent::SetDesigning(bool on) {
  if (on) state_ |= csDesigning; else state_ &= static_cast<uint8_t>(~csDesigning);
}

void TComponent::BeginLoading() { state_ |= csLoading; }

void TComponent::EndLoading() {
  state_ &= static_cast<uint8_t>(~csLoading);
  Loaded();
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end())
    free_notifies_.push_back(component);
  if (std::find(component->free_notifies_.begin(), component->free_notifies_.end(), this) ==
      component->free_notifies_.end())
    component->free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(free_notifies_, component);
  Erase(component->free_notifies_, this);
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component->owner_ != this) return;
  Notification(component, opRemove);
  Remove(component);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) Erase(free_notifies_, component);
  // The owner's notification reaches every component it owns.
  for (TComponent* c : std::vector<TComponent*>(components_))
    if (c != component && c->owner_ == this) c->Notification(component, operation);
}

void TComponent::Destroying() {
  if (IsDestroying()) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  Erase(components_, component);
  component->owner_ = nullptr;
}

}  // namespace platform
