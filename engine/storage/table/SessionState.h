// `TKSTSessionState`: what the storage engine reads and keeps of a session.
//
// The abstract session of the cursor layer derives from this class and adds
// its connection and transaction operations; the storage engine sees a
// session only through this state: its id, its modes and its list of named
// objects, in which the field manager keeps the last autoinc value that the
// session produced for each field (LASTAUTOINC).
//
// The session owns its named objects. Lookups are linear in insertion order.
// One thread at a time (its database's lock serialises table work).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/pager/SessionID.h"

namespace kst {

class TKSTSessionNamedObject {
 public:
  TKSTSessionNamedObject(int32_t object_id, std::string_view name);
  virtual ~TKSTSessionNamedObject() = default;

  int32_t ObjectID = -1;  // -1: the object is identified by its name
  std::string Name;       // at most 255 characters
};

// The last value a sequence (an autoinc field, keyed by its object id)
// produced in the session.
class TKSTSessionNamedObjectSequenceValue : public TKSTSessionNamedObject {
 public:
  TKSTSessionNamedObjectSequenceValue(int32_t object_id, int64_t last_value)
      : TKSTSessionNamedObject(object_id, {}), LastValue(last_value) {}

  int64_t LastValue = 0;
};

// Cursors that an upper layer keeps open for a session between its own
// calls (the SQL layer keeps the tables its INSERTs write open while a
// transaction runs). The session gives them back before its transaction
// ends and before it disconnects, and a cursor of the session gives them
// back before it needs a table to itself (an exclusive open, dropping,
// emptying or renaming a table): a kept cursor must never be the reason an
// operation of its own session fails.
class TKSTKeptCursors {
 public:
  virtual ~TKSTKeptCursors() = default;
  // Closes every kept cursor; after a failure the rest are still closed and
  // the first failure passes on.
  virtual void Release() = 0;
};

class TKSTSessionState {
 public:
  TKSTSessionState() = default;
  virtual ~TKSTSessionState() = default;
  TKSTSessionState(const TKSTSessionState&) = delete;
  TKSTSessionState& operator=(const TKSTSessionState&) = delete;

  // An object with ObjectID -1 replaces the object of the same name (ANSI
  // case-insensitive), any other the object with the same id; the replaced
  // object is freed and the new one appended.
  virtual void AddNamedObject(std::unique_ptr<TKSTSessionNamedObject> object);
  virtual TKSTSessionNamedObject* FindNamedObjectByName(std::string_view name) const;
  virtual TKSTSessionNamedObject* FindNamedObjectByID(int32_t object_id) const;
  virtual void DeleteNamedObject(int32_t object_id);
  int32_t NamedObjectCount() const { return static_cast<int32_t>(named_objects_.size()); }

  // Closes the cursors kept for the session; nothing when none are kept.
  void ReleaseKeptCursors() {
    if (KeptCursors) KeptCursors->Release();
  }

  std::string DatabaseName;
  std::string DatabaseFileName;
  TKSTSessionID SessionID = kInvalidSessionID;  // set by the database on connect
  bool InTransaction = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  int32_t MaxConnections = 0;
  bool NeedsRepair = false;
  bool MultiUser = false;
  std::string SessionName;
  // Installed by the layer that keeps cursors; owned by the session. Its
  // owner releases it before the session disconnects.
  std::unique_ptr<TKSTKeptCursors> KeptCursors;

 private:
  std::vector<std::unique_ptr<TKSTSessionNamedObject>> named_objects_;
};

}  // namespace kst
