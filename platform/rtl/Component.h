// `TComponent`: the component base that windows, database components and
// fields share.
//
// Ownership: a component created with an owner is appended to the owner's
// component list and is deleted by the owner's destructor (in reverse order of
// creation). A component deleted directly leaves its owner's list first, so
// either road frees it exactly once. Components without an owner belong to
// whoever created them.
//
// Notifications: when a component is inserted into or removed from an owner,
// the owner gets `Notification` (opInsert / opRemove), and the base
// Notification passes it on to every component the owner owns (an override
// calls the base to keep that). A component constructed with an owner is
// inserted by the base constructor, before its derived parts exist: an
// opInsert receiver that needs the derived type must look again later (or the
// creator constructs without owner and calls InsertComponent). A component that keeps a pointer to one it does not own (a
// database component's session, a data source's dataset) asks for
// `FreeNotification` on it; when that component is destroyed it calls
// `Notification(opRemove)` on each such follower, which must then drop the
// pointer. The link is two-way and is undone by whichever side goes first.
// An opRemove sent from a destructor names a component whose derived parts are
// already gone: receivers compare the pointer and never cast or call it.
//
// States: csLoading from `BeginLoading` until `Loaded` (the stand-in for
// reading a stored form: setters then only keep the value and act on it in
// `Loaded`), csDestroying from the start of destruction (derived destructors
// call `Destroying()` first so that their own teardown sees it), csDesigning
// for components inside a form designer (nothing in this system sets it, but
// the engine tests it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint8_t {
  csLoading = 1,
  csDestroying = 2,
  csDesigning = 4,
};

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(std::string_view name) const;

  const std::string& Name() const { return name_; }
  // Refuses a name that is not an identifier ("'%s' is not a valid component
  // name") or that another component of the same owner has ("A component
  // named %s already exists"), then calls SetName.
  void SetComponentName(const std::string& name);

  uint8_t ComponentState() const { return state_; }
  bool IsLoading() const { return (state_ & csLoading) != 0; }
  bool IsDestroying() const { return (state_ & csDestroying) != 0; }
  bool IsDesigning() const { return (state_ & csDesigning) != 0; }
  void SetDesigning(bool on);

  // Stand-in for reading a stored form: BeginLoading sets csLoading, the
  // caller sets properties, EndLoading clears the flag and calls Loaded.
  void BeginLoading();
  void EndLoading();

  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Moves a component between owners (nullptr: no owner).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

 protected:
  virtual void SetName(const std::string& name) { name_ = name; }
  virtual void Loaded() {}
  virtual void Notification(TComponent* component, TOperation operation);
  // Marks the component (and the components it owns) as being destroyed.
  void Destroying();

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  std::string name_;
  uint8_t state_ = 0;
};

}  // namespace platform
