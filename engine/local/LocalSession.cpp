#include "engine/local/LocalSession.h"

#include <exception>

#include "engine/local/DatabaseRegistry.h"
#include "engine/local/SessionErrors.h"
#include "engine/storage/disk/DiskDatabaseData.h"

namespace kst {

TKSTLocalSession::~TKSTLocalSession() {
  if (!IsConnected()) return;
  try {
    Disconnect();
  } catch (const std::exception&) {
    // A destructor cannot report; Disconnect has taken the session off the
    // object and freed an unused one before the failure passed through.
  }
}

void TKSTLocalSession::SetConnected(bool value) {
  if (value == IsConnected()) return;
  if (value)
    Connect();
  else
    Disconnect();
}

void TKSTLocalSession::Connect() {
  TKSTDatabaseRegistry& registry = RequireDatabaseRegistry();
  TKSTRegistryLock lock(registry);
  TKSTDatabaseData* database = registry.Find(*this);
  // Joined, the object would take this session's commits into a file that
  // its holder is about to replace (a repair) or has read already (a copy).
  if (database != nullptr && registry.HeldAgainst(database, this))
    throw EKSTException(kErrDatabaseHeld, {DatabaseFileName});
  if (database == nullptr) database = registry.CreateDisk(*this, Password, PageSize, PagesPerExtent);
  auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(database);
  try {
    if (disk != nullptr) {
      if (disk->IsOpen()) {
        // Checked before joining, so a refused session never sits in the
        // object's list.
        if (disk->IsEncrypted() && !disk->GetPassword().Password.empty() &&
            Password.Password != disk->GetPassword().Password)
          throw EKSTException(kErrSessionPasswordInvalid);
      } else {
        // The first session opens the file with its own settings.
        disk->Password = Password;
        disk->ReadOnly = ReadOnly;
      }
    }
    database->ConnectSession(*this);
  } catch (...) {
    // Nothing of a failed connect may stay: an object without sessions
    // leaves the registry, so that a retry opens the file afresh.
    if (disk != nullptr && database->Sessions().empty()) registry.Free(database);
    SessionID = kInvalidSessionID;
    throw;
  }
  DatabaseData = database;
  ReadOnly = database->ReadOnly;
  if (disk != nullptr) {
    Password = disk->GetPassword();
    PageSize = disk->PageSize;
    PagesPerExtent = disk->PagesPerExtent;
    MaxConnections = disk->MaxConnections;
  }
}

void TKSTLocalSession::Disconnect() {
  TKSTDatabaseRegistry* registry = DatabaseRegistry();
  if (registry == nullptr) {
    // The registry ended without detaching this session: nothing is left
    // to give back.
    DatabaseData = nullptr;
    return;
  }
  TKSTRegistryLock lock(*registry);
  TKSTDatabaseData* database = DatabaseData;
  // Kept cursors are closed while the session is still attached; a failure
  // to close one does not keep the session attached.
  std::exception_ptr release_failure;
  try {
    ReleaseKeptCursors();
  } catch (...) {
    release_failure = std::current_exception();
  }
  const bool disk = dynamic_cast<TKSTDiskDatabaseData*>(database) != nullptr;
  DatabaseData = nullptr;
  registry->Release(database, this);
  try {
    database->DisconnectSession(*this);  // still needs the session's id
  } catch (...) {
    // The session leaves the object's list whatever failed on the way.
    database->TKSTDatabaseData::DisconnectSession(*this);
    SessionID = kInvalidSessionID;
    if (disk && database->IsUnused()) registry->Free(database);
    throw;
  }
  SessionID = kInvalidSessionID;
  if (disk && database->IsUnused()) registry->Free(database);
  if (release_failure) std::rethrow_exception(release_failure);
}

void TKSTLocalSession::DetachFromDatabase() {
  TKSTDatabaseData* database = DatabaseData;
  if (database == nullptr) return;
  try {
    ReleaseKeptCursors();
  } catch (const std::exception&) {
    // The registry is ending: the cursors are closed, whatever failed.
  }
  DatabaseData = nullptr;
  try {
    database->DisconnectSession(*this);
  } catch (const std::exception&) {
    // The registry is ending: the object goes next, whatever its file said.
    database->TKSTDatabaseData::DisconnectSession(*this);
  }
  SessionID = kInvalidSessionID;
}

bool TKSTLocalSession::GetSkipPageCheck() {
  auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(DatabaseData);
  return disk != nullptr && disk->GetSkipRecordPageCheck();
}

void TKSTLocalSession::SetSkipPageCheck(bool value) {
  if (auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(DatabaseData)) disk->SetSkipRecordPageCheck(value);
}

void TKSTLocalSession::CreateDatabase() {
  TKSTDatabaseRegistry& registry = RequireDatabaseRegistry();
  TKSTRegistryLock lock(registry);
  if (registry.Find(*this) != nullptr) throw EKSTException(kErrCreateDatabaseOpen);
  // Never registered: it is never connected, and the registry lock keeps
  // every other session of the file out while it writes.
  TKSTDiskDatabaseData maker;
  maker.DatabaseName = DatabaseFileName;
  if (MaxConnections > 0) maker.MaxConnections = MaxConnections;
  maker.Password = Password;
  maker.PageSize = static_cast<uint16_t>(PageSize);
  maker.PagesPerExtent = static_cast<uint16_t>(PagesPerExtent);
  maker.CreateDatabase();
}

TKSTDatabaseData* TKSTLocalSession::ExistingDatabase() {
  if (DatabaseData != nullptr) return DatabaseData;
  TKSTDatabaseRegistry* registry = DatabaseRegistry();
  return registry != nullptr ? registry->Find(*this) : nullptr;
}

void TKSTLocalSession::GetTableNames(std::vector<std::string>& list) {
  TKSTDatabaseRegistry* registry = DatabaseRegistry();
  if (DatabaseData == nullptr && registry != nullptr) {
    // Held so the object found cannot be freed while it answers.
    TKSTRegistryLock lock(*registry);
    if (TKSTDatabaseData* database = ExistingDatabase()) database->GetTableNames(list);
    return;
  }
  if (DatabaseData != nullptr) DatabaseData->GetTableNames(list);
}

bool TKSTLocalSession::TableExists(std::string_view name) {
  TKSTDatabaseRegistry* registry = DatabaseRegistry();
  if (DatabaseData == nullptr && registry != nullptr) {
    TKSTRegistryLock lock(*registry);
    TKSTDatabaseData* database = ExistingDatabase();
    return database != nullptr && database->TableExists(name);
  }
  return DatabaseData != nullptr && DatabaseData->TableExists(name);
}

TKSTDatabaseData& TKSTLocalSession::Connected() const {
  if (DatabaseData == nullptr) throw EKSTException(kErrSessionNotConnected);
  return *DatabaseData;
}

void TKSTLocalSession::Commit(bool flush) {
  CheckInTransaction();
  ReleaseKeptCursors();
  Connected().Commit(SessionID, flush);
  InTransaction = false;
}

void TKSTLocalSession::Rollback() {
  CheckInTransaction();
  ReleaseKeptCursors();
  Connected().Rollback(SessionID);
  InTransaction = false;
}

void TKSTLocalSession::FlushBuffers() { Connected().FlushBuffers(); }

void TKSTLocalSession::HoldDatabase() { RequireDatabaseRegistry().Hold(&Connected(), this); }

void TKSTLocalSession::TruncateFile() {
  if (auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(&Connected())) disk->TruncateFile();
}

}  // namespace kst
