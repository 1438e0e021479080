// `TKSTActiveSessionsFile`: the connection slots of a database, a direct
// internal file (type 5) of one byte per slot.
//
// A multi-user session holds a byte-range lock on its slot's byte for as
// long as it is connected; the slot number is its session id. A process
// that opens the database single-user holds every slot, so that no other
// process connects multi-user meanwhile. Slot changes run under the file's
// own lock (byte 0 of its first page), waited for 4500 x 20 ms; when it
// cannot be had the step goes on without it, as the slot bytes themselves
// decide who gets what.
#pragma once

#include <cstdint>

#include "engine/storage/disk/InternalDBDirectAccessFile.h"
#include "engine/storage/pager/SessionID.h"

namespace kst {

class TKSTActiveSessionsFile {
 public:
  explicit TKSTActiveSessionsFile(TKSTDiskPageManager& pages);

  // A new file of n slots for session -2; answers its start page.
  int32_t CreateSessionsFile(int32_t n);
  // The connection count is the stored size, lowered to the usable size.
  void OpenSessionsFile(int32_t start_page);
  int32_t ConnectionCount() const { return connection_count_; }

  // The first free slot, locked for the caller (0 at once in single-user
  // mode). 20094 when every slot is taken; 20093 when the file's own lock
  // cannot be given back (the slot is given back first).
  TKSTSessionID ConnectSlot();
  void DisconnectSlot(TKSTSessionID slot);
  // Single-user mode: takes every slot when no slot is taken by anybody.
  bool LockAllSlots();
  void UnlockAllSlots();

  TKSTInternalDBDirectAccessFile& File() { return file_; }

 private:
  class FileLock;

  TKSTDiskPageManager& pages_;
  TKSTInternalDBDirectAccessFile file_;
  int32_t connection_count_ = 0;
};

}  // namespace kst
