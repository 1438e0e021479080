// `TKSTLocalSession`: the engine session of the local engine, one connection
// of a program to a database of this process (a disk file, "MEMORY" or
// "TEMP").
//
// Connecting attaches the session to the database object that the process's
// registry (DatabaseRegistry.h) keeps for that database, creating it for the
// first session of a disk file; disconnecting detaches it and frees a disk
// database object that no session uses any more. The session also carries the
// settings a new database file is created with, and forwards transactions,
// flushes and the truncation of the file to the database object.
//
// A session may hold its database object to itself (HoldDatabase: a repair
// or a copy of the database reads the file and must find in it everything
// committed): until it disconnects, every other session's connect to that
// object is refused (kErrDatabaseHeld) instead of joining it.
//
// A connect that fails leaves nothing behind: the session is not connected,
// and a database object that it created (or that has no session) is taken out
// of the registry and freed, so that a retry, with the right password say,
// starts afresh. A later session of an open encrypted database must give the
// database's password (20298); it is checked before the session joins.
//
// Callers configure the session before connecting it: DatabaseName,
// DatabaseFileName, Password, PageSize, PagesPerExtent, MaxConnections,
// ReadOnly, Exclusive, MultiUser and, in multi-user mode, SessionName. After a
// connect, ReadOnly, Password (with the file's cipher id), PageSize,
// PagesPerExtent and MaxConnections are the database's. The destructor
// disconnects. A session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/BaseSession.h"
#include "engine/storage/table/DatabaseData.h"
#include "engine/streams/PageCipher.h"

namespace kst {

class TKSTDatabaseRegistry;

class TKSTLocalSession : public TKSTBaseSession {
 public:
  TKSTLocalSession() = default;
  // Disconnects; a failure to give back what the session held on the file is
  // not reported from here (the database object is still left consistent).
  ~TKSTLocalSession() override;

  bool IsConnected() override { return DatabaseData != nullptr; }
  // Connects through the process's registry (kErrRegistryNotStarted without
  // one) or disconnects; nothing when already in that state.
  void SetConnected(bool value) override;
  bool GetSkipPageCheck() override;
  void SetSkipPageCheck(bool value) override;
  // A new database file from the session's settings; 20092 when the process
  // has that database open. The session stays unconnected.
  void CreateDatabase() override;
  TKSTBaseSession* GetSession() override { return this; }
  void ReservedStringOperation(std::string_view) override {}
  // The tables of the connected database; when not connected, of the
  // database object another session of the process holds open for the same
  // key, else none. Never registers an object.
  void GetTableNames(std::vector<std::string>& list) override;
  bool TableExists(std::string_view name) override;
  void StartTransaction() override { InTransaction = true; }
  // Commit and Rollback: 20229 outside a transaction, kErrSessionNotConnected
  // when not connected.
  void Commit(bool flush) override;
  void Rollback() override;
  void FlushBuffers() override;
  // Drops the free pages at the end of a disk database's file; nothing for
  // the other engines.
  void TruncateFile();
  // Holds the connected database object to this session until it
  // disconnects (kErrSessionNotConnected when not connected); nothing for
  // MEMORY and TEMP.
  void HoldDatabase();

  // Detaches the session from its database without the registry's freeing
  // step: the registry calls it while it ends.
  void DetachFromDatabase();

  // The attached database object (not owned), null when not connected.
  TKSTDatabaseData* DatabaseData = nullptr;
  TKSTPassword Password;
  // Page settings of a database file to create.
  int32_t PageSize = 4096;
  int32_t PagesPerExtent = 8;

 private:
  void Connect();
  void Disconnect();
  // The connected object, else the registered one of the same key, else null.
  TKSTDatabaseData* ExistingDatabase();
  TKSTDatabaseData& Connected() const;
};

}  // namespace kst
