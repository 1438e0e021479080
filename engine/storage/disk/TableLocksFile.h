// `TKSTTableLocksFile`: a table's lock file, the direct internal file (type
// 7) whose bytes carry the table and record locks between processes.
//
// For N connection slots the file has 12 x N bytes (LockFileLayout in
// SystemFileFormat.h): byte t x N + s is locked while session s holds lock
// type t (0 to 4) on the table, byte 5N + s while s holds a record lock, and
// the six bytes at 6N + 6s name that record. Byte 0 of the first page is the
// file's own lock: it serialises every check-and-lock step between
// processes, and held on its own it is the exclusive lock (type 6, which has
// no byte). The start page identifies the table to the lock manager.
//
// Every operation on a closed object raises "Nil pointer occured" with a
// code of its own. The rules that combine these bytes are in
// TKSTDatabaseTableLockManager.
#pragma once

#include <cstdint>

#include "engine/core/EngineErrors.h"
#include "engine/core/RecordID.h"
#include "engine/storage/disk/InternalDBDirectAccessFile.h"
#include "engine/storage/pager/SessionID.h"

namespace kst {

class TKSTDiskPageManager;

using TKSTLockType = uint8_t;

inline constexpr TKSTLockType kLockOpen = 0;
inline constexpr TKSTLockType kLockRead = 1;
inline constexpr TKSTLockType kLockEdit = 2;
inline constexpr TKSTLockType kLockWriteIntent = 3;
inline constexpr TKSTLockType kLockWrite = 4;
inline constexpr TKSTLockType kLockRecord = 5;
inline constexpr TKSTLockType kLockExclusive = 6;
inline constexpr int kLockTypeCount = 7;

class TKSTTableLocksFile {
 public:
  explicit TKSTTableLocksFile(TKSTDiskPageManager& pages);

  // A new lock file for n slots, created for session -2; answers its start
  // page. The object stays closed.
  int32_t CreateLocksFile(int32_t n);
  void OpenLocksFile(int32_t start_page);
  // Opens the lock file where an earlier open found it (no disk read).
  void OpenKnownLocksFile(const TKSTDirectFileChain& chain);
  // Gives the open file's pages back (session -2) and closes the object.
  void DeleteLocksFile();
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }
  int32_t GetStartPage() const;
  int32_t Slots() const { return n_; }

  // Session s's byte of type t. 20200 when s has no slot in this file; false
  // for type 6, which has no byte.
  bool LockTypeByte(TKSTSessionID s, TKSTLockType t);
  bool UnlockTypeByte(TKSTSessionID s, TKSTLockType t);
  // Whether a session other than s holds type t (false for type 6). Asks
  // the two ranges on either side of s's byte, one question each.
  bool IsTypeLockedByOthers(TKSTSessionID s, TKSTLockType t);
  // No other session holds a type that conflicts with t; with relaxed and
  // t = 3, other sessions' edit locks are not counted.
  bool CanLock(TKSTSessionID s, TKSTLockType t, bool relaxed);

  // Locks s's record byte, then stores the record's id beside it; when
  // the id cannot be written the byte is given back and the error passes.
  bool LockRecordByte(TKSTSessionID s, const TKSTRecordID& record);
  bool UnlockRecordByte(TKSTSessionID s);
  // Whether another session holds a record lock on this record.
  bool IsRecordLockedByOthers(TKSTSessionID s, const TKSTRecordID& record);

  bool LockFile() { return file_.LockFile(); }
  bool UnlockFile() { return file_.UnlockFile(); }

  TKSTInternalDBDirectAccessFile& File() { return file_; }

 private:
  void CheckOpen(const TKSTError& error) const;
  bool IsRangeLockedBesides(int64_t first, TKSTSessionID s);

  TKSTDiskPageManager& pages_;
  TKSTInternalDBDirectAccessFile file_;
  int32_t n_ = 0;
};

// Whether two lock types exclude each other (symmetric; 6 conflicts with
// everything).
bool LockTypesConflict(TKSTLockType a, TKSTLockType b);
// a covers b: a conflicts with at least every type b conflicts with, so a
// holder of a needs no separate lock for b.
bool LockTypeCovers(TKSTLockType a, TKSTLockType b);

}  // namespace kst
