/*
 * Keeps the process-wide session state and the sessions that own database components.
 * EngineGlobals holds the session list, the default session, the shared component manager, the
 * manager currently in use and the design-time flag; TKSTEngine fills and empties it through the
 * internal functions. A session starts lazily, through LockSession or SetActive(true): a
 * non-default session first activates the default one, then the default session takes the shared
 * manager and any other session gets its own. Stopping reverses this, freeing or closing its
 * databases last first. OpenDatabase and CloseDatabase count references, so a database the session
 * made is freed when its last user closes it.
 */
#include "engine/access/Session.h"

#include <algorithm>
#include <exception>

#include "engine/access/Database.h"
#include "engine/access/DatabaseErrors.h"
#include "platform/db/DatabaseError.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Format.h"

namespace kst {

namespace {

struct EngineGlobals {
  std::unique_ptr<TKSTSessionList> list;
  TKSTSession* default_session = nullptr;
  // Exists only between StartEngine and StopEngine, that is while the default session is active.
  std::unique_ptr<TKSTSessionComponentManager> shared_manager;
  // Not owned: points at the shared manager or at an active session's own manager, whichever was
  // last made current.
  TKSTSessionComponentManager* current_manager = nullptr;
  bool design_time = false;

  // A program that ends without stopping the engine (exit() from anywhere)
  // frees the sessions here; they stop the shared manager as they go, so it
  // must still be alive then.
  ~EngineGlobals() { list.reset(); }
};

EngineGlobals& Globals() {
  static EngineGlobals globals;
  return globals;
}

// Other sessions among the owner's components.
TKSTSession* AutoNamedSessionOf(const platform::TComponent* owner, const TKSTSession* except) {
  // A session without an owner has no siblings to clash with.
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* s = dynamic_cast<TKSTSession*>(owner->Components(i));
    // Returns the first sibling session that already names itself automatically; the TKSTSession
    // constructor reports an error through DatabaseErrorFmt instead of joining beside it.
    if (s != nullptr && s != except && s->AutoSessionName()) return s;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- globals

platform::TCriticalSection& SessionCriticalSection() {
  // One lock for all sessions; LockSession holds it while calling StartSession, which takes it
  // again, so the same thread must be able to enter it twice.
  static platform::TCriticalSection lock;
  return lock;
}

TKSTSessionList* Sessions() { return Globals().list.get(); }
TKSTSession* DefaultSession() { return Globals().default_session; }

TKSTSessionList& RequireSessions() {
  // Once the engine's stop has freed the list, building or naming a session raises here instead of
  // dereferencing null.
  if (!Globals().list) throw EKSTException(kErrEngineStopped);
  return *Globals().list;
}

void StartEngine() {
  // A second start keeps the existing manager and whatever is registered with it.
  if (Globals().shared_manager) return;
  Globals().shared_manager = std::make_unique<TKSTSessionComponentManager>();
}

// Called by the default session's StopSession, which clears current_manager right after.
void StopEngine() { Globals().shared_manager.reset(); }

TKSTSessionComponentManager* GetEngineManager() {
  if (!Globals().shared_manager) throw EKSTException(kErrEngineNotInitialized);
  return Globals().shared_manager.get();
}

TKSTSessionComponentManager* CurrentManager() { return Globals().current_manager; }

bool IsDesignTime() { return Globals().design_time; }
void SetDesignTime(bool value) { Globals().design_time = value; }

namespace internal {

void InstallSessionList(std::unique_ptr<TKSTSessionList> list) {
  Globals().list = std::move(list);
  // The old default session pointer belonged to the old list, so it is cleared; the engine sets
  // the new one once the default session exists.
  Globals().default_session = nullptr;
}

void SetDefaultSession(TKSTSession* session) { Globals().default_session = session; }

void FreeSessionList() {
  // Installed while the sessions go, so that each can still find the
  // default session; taken away after.
  if (Globals().list) Globals().list->FreeSessions();
  Globals().list.reset();
  Globals().default_session = nullptr;
}

}  // namespace internal

// ---------------------------------------------------------------- list

TKSTSessionList::~TKSTSessionList() { FreeSessions(); }

// Pops under the lock but deletes outside it, so the destructor's own RemoveSession finds the
// session already gone and other threads are not held up while it is deleted.
void TKSTSessionList::FreeSessions() {
  while (true) {
    TKSTSession* last = nullptr;
    {
      platform::CriticalSectionGuard guard(lock_);
      if (sessions_.empty()) break;
      last = sessions_.back();
      sessions_.pop_back();
    }
    // Last added goes first, so the first session added, the one marked default, is deleted last
    // and stays findable while the others stop.
    delete last;
  }
}

void TKSTSessionList::AddSession(TKSTSession* session) {
  platform::CriticalSectionGuard guard(lock_);
  // The first session to join becomes the default one; later sessions never get the flag, even
  // after the first is removed.
  if (sessions_.empty()) session->is_default_ = true;
  sessions_.push_back(session);
}

void TKSTSessionList::RemoveSession(TKSTSession* session) {
  platform::CriticalSectionGuard guard(lock_);
  std::erase(sessions_, session);
}

TKSTSession* TKSTSessionList::FindSession(std::string_view name) {
  // An empty name means the default session, returned without taking the lock.
  if (name.empty()) return Globals().default_session;
  platform::CriticalSectionGuard guard(lock_);
  for (TKSTSession* s : sessions_)
    if (platform::AnsiSameText(s->SessionName(), name)) return s;
  return nullptr;
}

TKSTSession* TKSTSessionList::GetSession(std::string_view name) {
  TKSTSession* s = FindSession(name);
  if (s == nullptr) throw EKSTException(kErrInvalidSessionName, {std::string(name)});
  return s;
}

int TKSTSessionList::Count() {
  platform::CriticalSectionGuard guard(lock_);
  return static_cast<int>(sessions_.size());
}

TKSTSession* TKSTSessionList::Sessions(int index) {
  platform::CriticalSectionGuard guard(lock_);
  // at() throws std::out_of_range for an index outside the list.
  return sessions_.at(static_cast<size_t>(index));
}

// Lowest free number first: with numbers 0 and 2 taken the slots are true, false, true, so this
// returns 1; with all taken, a new slot is appended and its index returned.
int32_t TKSTSessionList::TakeAutoNameNumber() {
  // Guarded by the shared session lock rather than lock_.
  platform::CriticalSectionGuard guard(SessionCriticalSection());
  const auto free = std::find(auto_numbers_.begin(), auto_numbers_.end(), false);
  const auto number = static_cast<int32_t>(free - auto_numbers_.begin());
  if (free == auto_numbers_.end())
    auto_numbers_.push_back(true);
  else
    *free = true;
  return number;
}

void TKSTSessionList::ReleaseAutoNameNumber(int32_t number) {
  platform::CriticalSectionGuard guard(SessionCriticalSection());
  // Out-of-range numbers, including the -1 of a session without an auto name, are ignored.
  if (number >= 0 && static_cast<size_t>(number) < auto_numbers_.size())
    auto_numbers_[static_cast<size_t>(number)] = false;
}

// ---------------------------------------------------------------- session

TKSTSession::TKSTSession(platform::TComponent* owner) : platform::TComponent(owner) {
  // Raises before registering if the engine has stopped, so a session is never left outside a
  // list.
  TKSTSessionList& list = RequireSessions();
  if (TKSTSession* other = AutoNamedSessionOf(owner, this))
    platform::DatabaseErrorFmt(accesstext::kAutoSessionExists, {other->Name()}, this);
  list.AddSession(this);
}

TKSTSession::~TKSTSession() {
  Destroying();
  try {
    SetActive(false);
  } catch (const std::exception&) {
    // A session that goes cannot report: its database components are closed
    // or freed as far as they let it, and it is gone below.
  }
  // When EngineGlobals resets the list, unique_ptr clears its pointer before deleting, so sessions
  // freed by the list's destructor see Sessions() as null; both calls are guarded for that.
  if (auto_session_name_ && Sessions() != nullptr) Sessions()->ReleaseAutoNameNumber(auto_name_number_);
  if (Sessions() != nullptr) Sessions()->RemoveSession(this);
  if (Globals().default_session == this) Globals().default_session = nullptr;
  // Components still bound find no session from now on.
  while (!databases_.empty()) databases_.back()->DetachSession();
}

void TKSTSession::SetActive(bool value) {
  // While streaming, the value is only remembered; Loaded applies it once every property has been
  // read.
  if (IsLoading()) {
    streamed_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    StartSession();
  else
    StopSession();
}

void TKSTSession::StartSession() {
  platform::CriticalSectionGuard guard(SessionCriticalSection());
  if (Active()) return;
  // OnStartup runs before the name check and while the session is still inactive, so a handler can
  // still set SessionName.
  if (OnStartup) OnStartup(*this);
  if (session_name_.empty()) platform::DatabaseError(accesstext::kSessionNameMissing, this);
  // A non-default session always activates the default one first; with the default session gone,
  // it raises instead.
  if (!is_default_) {
    TKSTSession* default_session = DefaultSession();
    if (default_session == nullptr) throw EKSTException(kErrEngineStopped);
    default_session->SetActive(true);
  }
  if (is_default_) {
    StartEngine();
    manager_ = GetEngineManager();
  } else {
    own_manager_ = std::make_unique<TKSTSessionComponentManager>();
    manager_ = own_manager_.get();
  }
  // The started session's manager becomes the one CurrentManager returns.
  Globals().current_manager = manager_;
}

void TKSTSession::StopSession() {
  platform::CriticalSectionGuard guard(SessionCriticalSection());
  // Made current while the databases close, so their teardown works against this session's
  // manager.
  Globals().current_manager = manager_;
  // Last first; a component the session made leaves the list as it is freed.
  for (size_t i = databases_.size(); i > 0; --i) {
    // Each delete shrinks databases_ through RemoveDatabase; this check keeps i-1 in bounds if the
    // list has shrunk by more than one.
    if (i > databases_.size()) continue;
    TKSTDatabase* database = databases_[i - 1];
    // Databases the session made itself are freed; those the program placed are only closed and
    // stay in the list.
    if (database->CreatedBySession())
      delete database;
    else
      database->Close();
  }
  if (is_default_) {
    StopEngine();
    Globals().current_manager = nullptr;
  } else {
    own_manager_.reset();
    TKSTSession* default_session = DefaultSession();
    // After a private session stops, the default session's manager becomes current again, or none
    // if the default session is gone.
    Globals().current_manager = default_session != nullptr ? default_session->Manager() : nullptr;
  }
  manager_ = nullptr;
}

void TKSTSession::LockSession() {
  // Entered by hand, not by guard: the lock stays held after return and is left only by
  // UnlockSession, or here when the start fails.
  SessionCriticalSection().Enter();
  if (Active()) {
    Globals().current_manager = manager_;
    return;
  }
  try {
    StartSession();
  } catch (...) {
    SessionCriticalSection().Leave();
    throw;
  }
}

void TKSTSession::UnlockSession() { SessionCriticalSection().Leave(); }

void TKSTSession::CheckInactive() const {
  if (Active()) platform::DatabaseError(accesstext::kSessionActive, this);
}

void TKSTSession::Loaded() {
  platform::TComponent::Loaded();
  // Sibling clients loaded in the same pass get the session name now that loading has ended.
  if (auto_session_name_) PropagateSessionName();
  if (streamed_active_) SetActive(true);
}

void TKSTSession::Notification(platform::TComponent* component, platform::TOperation operation) {
  platform::TComponent::Notification(component, operation);
  // A session client inserted under the same owner adopts this auto-named session as soon as the
  // insert is notified.
  if (auto_session_name_ && operation == platform::opInsert && component != this)
    if (auto* client = dynamic_cast<TKSTSessionClient*>(component)) client->AdoptSession(*this);
}

void TKSTSession::SetName(const std::string& name) {
  platform::TComponent::SetName(name);
  // Renaming the component renames the session, since the auto name is built from Name.
  if (auto_session_name_) UpdateAutoSessionName();
}

void TKSTSession::SetAutoSessionName(bool value) {
  if (value == auto_session_name_) return;
  if (value) {
    // Auto naming may be switched on only while the session is inactive and with no other session
    // under the same owner.
    CheckInactive();
    if (Owner() != nullptr)
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* s = dynamic_cast<TKSTSession*>(Owner()->Components(i));
        if (s != nullptr && s != this) platform::DatabaseError(accesstext::kAutoSessionTwoSessions, this);
      }
    // Taken before the flag is set, so a failure in RequireSessions leaves the session unchanged.
    auto_name_number_ = RequireSessions().TakeAutoNameNumber();
    auto_session_name_ = true;
    UpdateAutoSessionName();
  } else {
    // Switching off keeps the current session name; only the number is given back.
    RequireSessions().ReleaseAutoNameNumber(auto_name_number_);
    auto_name_number_ = -1;
    auto_session_name_ = false;
  }
}

void TKSTSession::UpdateAutoSessionName() {
  // Lets the SetSessionName call below pass the check that refuses manual names on an auto-named
  // session; cleared on both the normal and the failing path.
  updating_auto_name_ = true;
  try {
    // Numbers start at 0 but names at 1: a component named "Session1" holding number 0 gets the
    // session name "Session1_1".
    SetSessionName(platform::Format("%s_%d", {Name(), auto_name_number_ + 1}));
  } catch (...) {
    updating_auto_name_ = false;
    throw;
  }
  updating_auto_name_ = false;
  PropagateSessionName();
}

void TKSTSession::PropagateSessionName() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* client = dynamic_cast<TKSTSessionClient*>(Owner()->Components(i));
    if (client != nullptr && !platform::AnsiSameText(client->GetSessionName(), session_name_))
      client->SetSessionName(session_name_);
  }
}

void TKSTSession::SetSessionName(const std::string& name) {
  // Manual renames are refused while auto naming is on, unless UpdateAutoSessionName is doing it.
  if (auto_session_name_ && !updating_auto_name_)
    platform::DatabaseError(accesstext::kAutoSessionNameSet, this);
  CheckInactive();
  // An empty name skips the duplicate check; FindSession would have returned the default session
  // for it.
  if (!name.empty()) {
    TKSTSession* other = RequireSessions().FindSession(name);
    // Case-insensitive, matching FindSession.
    if (other != nullptr && other != this) platform::DatabaseErrorFmt(accesstext::kDuplicateSessionName, {name}, this);
  }
  session_name_ = name;
}

void TKSTSession::AddDatabase(TKSTDatabase* database) {
  databases_.push_back(database);
  FireDatabaseEvent(kJoined, database);
}

void TKSTSession::RemoveDatabase(TKSTDatabase* database) {
  {
    // The event fires after the lock is released.
    platform::CriticalSectionGuard guard(SessionCriticalSection());
    std::erase(databases_, database);
  }
  FireDatabaseEvent(kLeft, database);
}

void TKSTSession::FireDatabaseEvent(int32_t event, TKSTDatabase* database) {
  if (OnDatabaseEvent) OnDatabaseEvent(event, database);
}

TKSTDatabase* TKSTSession::FindDatabase(std::string_view name) {
  TKSTSessionLock lock(*this);
  for (TKSTDatabase* d : databases_) {
    // Unnamed databases are skipped unless the session made them; a session-made database with an
    // empty name is still compared.
    if (d->DatabaseName().empty() && !d->CreatedBySession()) continue;
    // The same bytes are the same name under any locale: the locale
    // compare, which the statements of a session ask for several times
    // each, is left for names written differently.
    if (d->DatabaseName() == name || platform::AnsiSameText(d->DatabaseName(), name)) return d;
  }
  return nullptr;
}

TKSTDatabase* TKSTSession::FindDatabaseForOwner(std::string_view name, platform::TComponent* owner) {
  // With an owner, a shared database of that owner wins over a same-named one from elsewhere;
  // without a match, any database of that name is taken.
  if (owner != nullptr) {
    TKSTSessionLock lock(*this);
    for (TKSTDatabase* d : databases_)
      if (d->Owner() == owner && d->HandleShared && platform::AnsiSameText(d->DatabaseName(), name)) return d;
  }
  return FindDatabase(name);
}

TKSTDatabase* TKSTSession::OpenDatabase(std::string_view name, platform::TComponent* owner) {
  TKSTSessionLock lock(*this);
  TKSTDatabase* database = FindDatabaseForOwner(name, owner);
  // Holds a newly made database only until Open succeeds; an existing database is never placed in
  // it.
  std::unique_ptr<TKSTDatabase> made;
  if (database == nullptr) {
    made = std::make_unique<TKSTDatabase>(this);
    made->created_by_session_ = true;
    made->database_name_ = std::string(name);
    // Inherits the session's KeepConnections, which decides whether CloseDatabase releases it at
    // zero references.
    made->keep_connection_ = KeepConnections;
    made->SilentMode = true;
    database = made.get();
  }
  database->Open();  // a component made here is freed when this raises
  made.release();    // owned by the session (its owner) from now on
  // Each successful OpenDatabase must be paired with one CloseDatabase.
  ++database->open_references_;
  return database;
}

void TKSTSession::CloseDatabase(TKSTDatabase* database) {
  // The count never goes below zero, so an extra CloseDatabase does not underflow but still closes
  // or frees the database if nothing keeps its connection.
  if (database->open_references_ > 0) --database->open_references_;
  if (database->open_references_ != 0 || database->KeepConnection()) return;
  if (!database->CreatedBySession())
    database->Close();
  else if (!database->IsDestroying())
    delete database;
}

// Only connected, handle-shared databases count; the first name match returns its engine session,
// and no match gives null.
std::shared_ptr<TKSTLocalSession> TKSTSession::FindSharedEngineSession(std::string_view name) {
  for (TKSTDatabase* d : databases_)
    if (d->Connected() && d->HandleShared && platform::AnsiSameText(d->DatabaseName(), name))
      return d->SharedEngineSession();
  return nullptr;
}

}  // namespace kst
