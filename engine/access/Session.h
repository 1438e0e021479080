// The session components: `TKSTSessionList`, the process's list of
// sessions, and `TKSTSession`, a named group of database components
// (Database.h) with the engine's session manager object.
//
// The engine's start (Engine.h) makes the list and the default session
// "Default", the first session of the list, which stays inactive until a
// database component opens through it; a session that starts starts the
// default session first. Stopping a session frees the database components it
// made for datasets and closes the others. A session that is destroyed
// (at the latest when the engine stops) leaves every database component still
// bound to it without a session: such a component then does nothing.
//
// Everything runs on the UI thread, but start, stop, the auto-name numbers,
// database removal and every database open and find hold the process's
// session lock (LockSession), which comes before the database registry's lock
// and any database object's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/local/LocalSession.h"
#include "platform/rtl/Component.h"
#include "platform/sys/CriticalSection.h"

namespace kst {

class TKSTDatabase;
class TKSTSession;

// The engine's session manager object: it carries nothing; a session holds
// one while it is active.
class TKSTSessionComponentManager {};

// A component that names its session: database and dataset components.
class TKSTSessionClient {
 public:
  virtual ~TKSTSessionClient() = default;
  virtual const std::string& GetSessionName() const = 0;
  virtual void SetSessionName(const std::string& name) = 0;
  // A session with AutoSessionName on met this component on its owner: a
  // dataset stores the session's name, a database component binds to it.
  virtual void AdoptSession(TKSTSession& session) = 0;
};

class TKSTSession : public platform::TComponent {
 public:
  // Codes of the database-event callback.
  enum DatabaseEvent : int32_t { kOpened = 0, kClosing = 1, kJoined = 2, kLeft = 3 };

  // Raises kAutoSessionExists when the owner has a session with
  // AutoSessionName on. kErrEngineStopped while the engine is stopped.
  explicit TKSTSession(platform::TComponent* owner = nullptr);
  ~TKSTSession() override;

  bool Active() const { return manager_ != nullptr; }
  void SetActive(bool value);
  bool AutoSessionName() const { return auto_session_name_; }
  void SetAutoSessionName(bool value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name);
  bool KeepConnections = true;
  std::function<void(TKSTSession&)> OnStartup;
  // Called with a DatabaseEvent and the database component.
  std::function<void(int32_t, TKSTDatabase*)> OnDatabaseEvent;

  bool IsDefault() const { return is_default_; }
  TKSTSessionComponentManager* Manager() const { return manager_; }
  void LockSession();
  void UnlockSession();
  void CheckInactive() const;

  void AddDatabase(TKSTDatabase* database);
  void RemoveDatabase(TKSTDatabase* database);
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TKSTDatabase* Databases(int index) const { return databases_.at(static_cast<size_t>(index)); }
  // The database component of that name (ignoring case); one with an empty
  // name only when the session made it itself. Null when none.
  TKSTDatabase* FindDatabase(std::string_view name);
  // With an owner, first a component of that owner with HandleShared on.
  TKSTDatabase* FindDatabaseForOwner(std::string_view name, platform::TComponent* owner);
  // The component of that name, made by the session (silent, owned by the
  // session) when there is none, opened, with one more open reference.
  TKSTDatabase* OpenDatabase(std::string_view name, platform::TComponent* owner = nullptr);
  // One open reference less; at none without KeepConnection the component
  // closes (or, made by the session, is freed).
  void CloseDatabase(TKSTDatabase* database);
  // The engine session of an open component of this session with that name
  // and HandleShared on, or null.
  std::shared_ptr<TKSTLocalSession> FindSharedEngineSession(std::string_view name);
  void FireDatabaseEvent(int32_t event, TKSTDatabase* database);

 protected:
  void Loaded() override;
  void Notification(platform::TComponent* component, platform::TOperation operation) override;
  void SetName(const std::string& name) override;

 private:
  friend class TKSTSessionList;
  void StartSession();
  void StopSession();
  void UpdateAutoSessionName();
  void PropagateSessionName();

  bool streamed_active_ = false;
  bool is_default_ = false;
  bool auto_session_name_ = false;
  bool updating_auto_name_ = false;
  int32_t auto_name_number_ = -1;
  std::string session_name_;
  TKSTSessionComponentManager* manager_ = nullptr;
  std::unique_ptr<TKSTSessionComponentManager> own_manager_;
  std::vector<TKSTDatabase*> databases_;
};

// Holds a session's lock (LockSession) for a scope.
class TKSTSessionLock {
 public:
  explicit TKSTSessionLock(TKSTSession& session) : session_(session) { session_.LockSession(); }
  ~TKSTSessionLock() { session_.UnlockSession(); }
  TKSTSessionLock(const TKSTSessionLock&) = delete;
  TKSTSessionLock& operator=(const TKSTSessionLock&) = delete;

 private:
  TKSTSession& session_;
};

class TKSTSessionList {
 public:
  TKSTSessionList() = default;
  // Frees every session, the last first.
  ~TKSTSessionList();
  void FreeSessions();
  TKSTSessionList(const TKSTSessionList&) = delete;
  TKSTSessionList& operator=(const TKSTSessionList&) = delete;

  // The first session added becomes the default session.
  void AddSession(TKSTSession* session);
  void RemoveSession(TKSTSession* session);
  // "" gives the default session; otherwise the first session whose name
  // equals `name` ignoring case, or null.
  TKSTSession* FindSession(std::string_view name);
  // FindSession, or 20002 with the name.
  TKSTSession* GetSession(std::string_view name);
  int Count();
  TKSTSession* Sessions(int index);

  // The numbers of AutoSessionName sessions: the lowest free one, taken.
  int32_t TakeAutoNameNumber();
  void ReleaseAutoNameNumber(int32_t number);

 private:
  platform::TCriticalSection lock_;
  std::vector<TKSTSession*> sessions_;
  std::vector<bool> auto_numbers_;
};

// The process's session list and default session; null while the engine is
// stopped.
TKSTSessionList* Sessions();
TKSTSession* DefaultSession();
// Sessions(), or kErrEngineStopped.
TKSTSessionList& RequireSessions();
// The process's session lock.
platform::TCriticalSection& SessionCriticalSection();

// The shared manager object: made by StartEngine (the default session's
// start), freed by StopEngine. GetEngineManager raises 20007 before that.
void StartEngine();
void StopEngine();
TKSTSessionComponentManager* GetEngineManager();
// The manager object of the session that last took the session lock.
TKSTSessionComponentManager* CurrentManager();

// The process-wide design-time flag: set by a database component made
// inside a form designer; while set, the open prompts are skipped.
bool IsDesignTime();
void SetDesignTime(bool value);

namespace internal {
// The engine's start and stop (Engine.cpp) install and free the list.
void InstallSessionList(std::unique_ptr<TKSTSessionList> list);
void SetDefaultSession(TKSTSession* session);
// Frees every session and then the list.
void FreeSessionList();
}  // namespace internal

}  // namespace kst
