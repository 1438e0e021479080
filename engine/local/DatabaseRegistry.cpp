/*
 * Keeps the process's shared database objects in a list of entries, each owning its object, a file
 * key and an optional holding session. The constructor puts MEMORY and TEMP first, CreateDisk
 * appends disk objects, Find matches sessions against them and Free takes them out, each under the
 * registry lock. Holds are recorded on the entries and read back by HeldAgainst. The process-wide
 * pointer is published by a scope object through an atomic compare-exchange, so only one registry
 * is installed at a time.
 */
#include "engine/local/DatabaseRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "engine/local/LocalSession.h"
#include "engine/local/SessionErrors.h"
#include "platform/rtl/Collation.h"
#include "platform/sys/File.h"
#include "platform/sys/FileSystem.h"

namespace kst {

namespace {

// Null until a TKSTDatabaseRegistryScope installs its registry; the acquire/release pairing makes
// the registry's construction visible to any thread that loads the pointer.
std::atomic<TKSTDatabaseRegistry*> g_registry{nullptr};

// Exact, case-sensitive comparisons: a session named "memory" is not MEMORY and goes on to the
// disk lookup by file.
bool IsMemoryName(const std::string& name) { return name == "MEMORY"; }
bool IsTemporaryName(const std::string& name) { return name == "TEMP"; }

}  // namespace

// ---------------------------------------------------------------- file key

TKSTDatabaseFileKey TKSTDatabaseFileKey::Of(const std::string& path) {
  TKSTDatabaseFileKey key;
  struct stat st {};
  // An empty path, or one Stat cannot read (a file not created yet), leaves HasInode false, so the
  // key compares by path alone.
  if (!path.empty() && platform::FileSystem().Stat(path.c_str(), &st) == 0) {
    key.HasInode = true;
    key.Device = st.st_dev;
    key.Inode = st.st_ino;
  }
  // The path is kept even when the inode is known, because it decides equality whenever either
  // side lacks an inode.
  key.Path = platform::AbsolutePath(path);
  return key;
}

bool TKSTDatabaseFileKey::operator==(const TKSTDatabaseFileKey& other) const {
  // The inode rule needs an inode on both sides; a key made before the file existed and one made
  // after compare only by their absolute paths.
  if (HasInode && other.HasInode) return Device == other.Device && Inode == other.Inode;
  return Path == other.Path;
}

// ---------------------------------------------------------------- registry

TKSTDatabaseRegistry::TKSTDatabaseRegistry() {
  // MEMORY and TEMP entries get an empty key; Find skips them by pointer, so those keys are never
  // compared.
  auto memory = std::make_unique<TKSTMemoryDatabaseData>();
  memory_ = memory.get();
  entries_.push_back({std::move(memory), {}});
  auto temporary = std::make_unique<TKSTTemporaryDatabaseData>();
  temporary_ = temporary.get();
  entries_.push_back({std::move(temporary), {}});
}

TKSTDatabaseRegistry::~TKSTDatabaseRegistry() {
  TKSTRegistryLock lock(*this);
  // A session that outlives the registry must not reach a freed object:
  // each one still attached is detached first (its open work rolled back).
  // Disk objects go first, in reverse order of their arrival, then TEMP and
  // MEMORY.
  while (!entries_.empty()) {
    // The session list is taken as a copy, so detaching, which may change the object's own list,
    // does not disturb the loop.
    TKSTDatabaseData* database = entries_.back().database.get();
    const std::vector<TKSTSessionState*> sessions = database->Sessions();
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
      // Local sessions detach themselves; any other session is disconnected through the base
      // class's DisconnectSession, the qualified call bypassing any override.
      if (auto* local = dynamic_cast<TKSTLocalSession*>(*it))
        local->DetachFromDatabase();
      else
        database->TKSTDatabaseData::DisconnectSession(**it);
    }
    // Popping the entry destroys the object through its unique_ptr while the lock is still held.
    entries_.pop_back();
  }
}

TKSTDatabaseData* TKSTDatabaseRegistry::Find(const TKSTSessionState& session) {
  TKSTRegistryLock lock(*this);
  // Sessions named MEMORY or TEMP never reach the file lookup, so their DatabaseFileName is
  // ignored.
  if (IsMemoryName(session.DatabaseName)) return memory_;
  if (IsTemporaryName(session.DatabaseName)) return temporary_;
  const TKSTDatabaseFileKey key = TKSTDatabaseFileKey::Of(session.DatabaseFileName);
  // A linear search where the first match wins: with entries for one file keyed "A" and then "a",
  // a session named "A" gets the first.
  for (Entry& e : entries_) {
    if (e.database.get() == memory_ || e.database.get() == temporary_) continue;
    // The file keys must be equal, while the session names are compared ignoring case.
    if (e.key == key && platform::AnsiSameText(e.database->SessionKey, session.SessionName))
      return e.database.get();
  }
  return nullptr;
}

TKSTDiskDatabaseData* TKSTDatabaseRegistry::CreateDisk(const TKSTSessionState& session,
                                                        const TKSTPassword& password, int32_t page_size,
                                                        int32_t pages_per_extent) {
  TKSTRegistryLock lock(*this);
  auto database = std::make_unique<TKSTDiskDatabaseData>();
  database->DatabaseName = session.DatabaseFileName;
  database->ReadOnly = session.ReadOnly;
  // A MaxConnections of zero or less leaves the object's own default.
  if (session.MaxConnections > 0) database->MaxConnections = session.MaxConnections;
  database->Password = password;
  // Both page settings are stored in 16 bits, so the caller must pass values up to 65535.
  database->PageSize = static_cast<uint16_t>(page_size);
  database->PagesPerExtent = static_cast<uint16_t>(pages_per_extent);
  database->SessionKey = session.SessionName;
  // The raw pointer is taken before the move, because the unique_ptr is empty once push_back has
  // taken it.
  TKSTDiskDatabaseData* result = database.get();
  entries_.push_back({std::move(database), TKSTDatabaseFileKey::Of(session.DatabaseFileName)});
  return result;
}

void TKSTDatabaseRegistry::Free(TKSTDatabaseData* database) {
  // Checked before locking: both pointers are set once in the constructor and never change.
  if (database == memory_ || database == temporary_) return;
  std::unique_ptr<TKSTDatabaseData> owned;
  {
    TKSTRegistryLock lock(*this);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.database.get() == database; });
    // An object that is not registered, or has already been freed, is left alone.
    if (it == entries_.end()) return;
    owned = std::move(it->database);
    // Erasing the entry also drops any hold on it, which is how a hold ends when its object is
    // freed.
    entries_.erase(it);
    owned.reset();  // still under the lock: no one may find it half-freed
  }
}

bool TKSTDatabaseRegistry::Contains(const TKSTDatabaseData* database) {
  TKSTRegistryLock lock(*this);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.database.get() == database; });
}

// The count includes MEMORY and TEMP, so a registry with no disk objects reports 2.
size_t TKSTDatabaseRegistry::Count() {
  TKSTRegistryLock lock(*this);
  return entries_.size();
}

// Takes no lock itself; each caller already holds the registry's lock.
TKSTDatabaseRegistry::Entry* TKSTDatabaseRegistry::EntryOf(const TKSTDatabaseData* database) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.database.get() == database; });
  return it != entries_.end() ? &*it : nullptr;
}

void TKSTDatabaseRegistry::Hold(const TKSTDatabaseData* database, const TKSTSessionState* holder) {
  TKSTRegistryLock lock(*this);
  // Holds on MEMORY and TEMP are ignored, so HeldAgainst is always false for them.
  if (database == memory_ || database == temporary_) return;
  if (Entry* e = EntryOf(database)) e->holder = holder;
}

void TKSTDatabaseRegistry::Release(const TKSTDatabaseData* database, const TKSTSessionState* holder) {
  TKSTRegistryLock lock(*this);
  // Only the current holder can end a hold; a Release by any other session leaves it in place.
  if (Entry* e = EntryOf(database); e != nullptr && e->holder == holder) e->holder = nullptr;
}

bool TKSTDatabaseRegistry::HeldAgainst(const TKSTDatabaseData* database, const TKSTSessionState* session) {
  TKSTRegistryLock lock(*this);
  const Entry* e = EntryOf(database);
  // A session is never held against by its own hold; an object that is unregistered or unheld
  // gives false.
  return e != nullptr && e->holder != nullptr && e->holder != session;
}

// ---------------------------------------------------------------- process

TKSTDatabaseRegistry* DatabaseRegistry() { return g_registry.load(std::memory_order_acquire); }

TKSTDatabaseRegistry& RequireDatabaseRegistry() {
  TKSTDatabaseRegistry* registry = DatabaseRegistry();
  if (registry == nullptr) throw EKSTException(kErrRegistryNotStarted);
  return *registry;
}

// If another registry is already installed, the exception destroys the registry just built through
// the registry_ member.
TKSTDatabaseRegistryScope::TKSTDatabaseRegistryScope() : registry_(std::make_unique<TKSTDatabaseRegistry>()) {
  TKSTDatabaseRegistry* expected = nullptr;
  if (!g_registry.compare_exchange_strong(expected, registry_.get(), std::memory_order_acq_rel))
    throw EKSTException(kErrRegistryStartedTwice);
}

TKSTDatabaseRegistryScope::~TKSTDatabaseRegistryScope() {
  // The pointer is cleared before the registry is destroyed, so a later DatabaseRegistry() call
  // gets null instead of a dying object.
  g_registry.store(nullptr, std::memory_order_release);
  registry_.reset();
}

}  // namespace kst
