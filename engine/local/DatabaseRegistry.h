// `TKSTDatabaseRegistry`: the process's open databases, so that every
// session that opens one database shares one database object (one page
// cache, one set of open tables, one connection to the file).
//
// It holds the in-memory database "MEMORY" and the temporary database
// "TEMP" from its start to its end, and a disk database object from the
// first session that connects to the file until the last one disconnects
// (the local session frees it then). A session matches an object:
//  - DatabaseName "MEMORY" or "TEMP" (exact): that object;
//  - any other: a disk object of the same file whose session-name key equals
//    the session's SessionName ignoring case. The database component sets
//    SessionName only in multi-user mode, so single-user sessions of one file
//    always share one object, while multi-user sessions with different names
//    get one each.
// A file is the same file when it is the same inode (through any spelling
// of its path or a link); a path that names no file yet matches by its
// absolute, lexically normal form. Letter case always counts: on this system
// "A.kst" and "a.kst" are two files.
//
// A session may hold its object to itself (Hold): while it stays connected,
// Held names it to every other session, whose connect is then refused. The
// hold ends when the holder lets it go (Release) or the object is freed.
//
// Concurrency: every operation holds the registry's lock, which callers also
// take around a whole connect or disconnect so that two threads cannot make
// two objects for one key. Lock order: the session list's lock, then this
// one, then a database object's own lock.
//
// The process's registry is made by TKSTDatabaseRegistryScope (the engine's
// start owns one); DatabaseRegistry() is null outside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "engine/storage/memory/TemporaryDatabaseData.h"
#include "platform/sys/CriticalSection.h"

namespace kst {

// Which file a disk database is: its device and inode when the path names
// a file, else the path's absolute normal form.
struct TKSTDatabaseFileKey {
  static TKSTDatabaseFileKey Of(const std::string& path);
  bool operator==(const TKSTDatabaseFileKey& other) const;

  bool HasInode = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Path;
};

class TKSTDatabaseRegistry {
 public:
  // Registers MEMORY, then TEMP.
  TKSTDatabaseRegistry();
  // Disconnects every session still attached to a registered object (their
  // open work is rolled back) and frees every object, MEMORY and TEMP last.
  ~TKSTDatabaseRegistry();
  TKSTDatabaseRegistry(const TKSTDatabaseRegistry&) = delete;
  TKSTDatabaseRegistry& operator=(const TKSTDatabaseRegistry&) = delete;

  platform::TCriticalSection& CriticalSection() { return lock_; }

  // The first registered object that matches the session, or null.
  TKSTDatabaseData* Find(const TKSTSessionState& session);
  // A new disk database object for the session's file, registered: named
  // after DatabaseFileName, with the session's read-only flag, connection
  // count, password and the page settings of a file it would create.
  TKSTDiskDatabaseData* CreateDisk(const TKSTSessionState& session, const TKSTPassword& password,
                                   int32_t page_size, int32_t pages_per_extent);
  // Takes a disk database object out of the registry and frees it. MEMORY
  // and TEMP are never freed before the registry ends.
  void Free(TKSTDatabaseData* database);
  bool Contains(const TKSTDatabaseData* database);
  size_t Count();

  // Holds a registered object for `holder` (nothing for MEMORY and TEMP,
  // which every session shares); Release ends the hold when `holder` has it.
  void Hold(const TKSTDatabaseData* database, const TKSTSessionState* holder);
  void Release(const TKSTDatabaseData* database, const TKSTSessionState* holder);
  // Whether a session other than `session` holds the object.
  bool HeldAgainst(const TKSTDatabaseData* database, const TKSTSessionState* session);

  TKSTMemoryDatabaseData& Memory() { return *memory_; }
  TKSTTemporaryDatabaseData& Temporary() { return *temporary_; }

 private:
  struct Entry {
    std::unique_ptr<TKSTDatabaseData> database;
    TKSTDatabaseFileKey key;  // disk databases only
    const TKSTSessionState* holder = nullptr;
  };
  Entry* EntryOf(const TKSTDatabaseData* database);

  platform::TCriticalSection lock_;
  std::vector<Entry> entries_;
  TKSTMemoryDatabaseData* memory_ = nullptr;
  TKSTTemporaryDatabaseData* temporary_ = nullptr;
};

// The process's registry, or null while none is set up.
TKSTDatabaseRegistry* DatabaseRegistry();
// DatabaseRegistry(), or kErrRegistryNotStarted.
TKSTDatabaseRegistry& RequireDatabaseRegistry();

// Sets up the process's registry for its lifetime (one at a time:
// kErrRegistryStartedTwice otherwise). Nothing may use the registry from
// another thread while the scope ends.
class TKSTDatabaseRegistryScope {
 public:
  TKSTDatabaseRegistryScope();
  ~TKSTDatabaseRegistryScope();
  TKSTDatabaseRegistryScope(const TKSTDatabaseRegistryScope&) = delete;
  TKSTDatabaseRegistryScope& operator=(const TKSTDatabaseRegistryScope&) = delete;

  TKSTDatabaseRegistry& Registry() { return *registry_; }

 private:
  std::unique_ptr<TKSTDatabaseRegistry> registry_;
};

// Holds the registry's lock for a scope.
class TKSTRegistryLock {
 public:
  explicit TKSTRegistryLock(TKSTDatabaseRegistry& registry) : guard_(registry.CriticalSection()) {}

 private:
  platform::CriticalSectionGuard guard_;
};

}  // namespace kst
