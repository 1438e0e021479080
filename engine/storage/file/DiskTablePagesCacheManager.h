// `TKSTDiskTablePagesCacheManager`: what lets a session of a multi-user
// database trust its cached pages without asking the file.
//
// Per session it counts the read and write table locks the session holds on
// each table and remembers the table's change counter (stored in the
// table's most-updated file) as the session first saw it under those locks:
// the stamp. While a lock is held nobody else can change the table, so a
// cached page of the table stamped with the same table and counter is
// current. When the session's last lock on the table goes, the stamp is
// forgotten. The table data pushes the table it works on onto the session's
// stack of current tables around each record operation; the page manager
// asks for the stamp of the table on top.
//
// A session's own changes do not make its cached pages stale: a change made
// under a write lock on a stamp it knew leaves every page it did not change
// as current as before, and the pages it changed are its own images. So the
// counter such a change writes is noted (NoteOwnChange) with the stamp the
// pages carry; when the session next reads the table's counter and finds
// exactly that value, nobody else has changed the table since, and the
// stamp becomes the noted one again, so the pages stay trusted across its
// own commits. Any other change of the session (one it cannot vouch for)
// forgets the note, and so does a counter read that differs from it, and a
// rollback of the change. A stamp is a counter some commit wrote: never
// one a transaction keeps for itself until its commit.
//
// Sessions are indexed by session id + 2 (the database's own session is -2).
// Memory only; nothing of this is stored.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/pager/SessionID.h"

namespace kst {

struct TKSTDTPCTableInfo {
  int32_t table = 0;  // TableID
  int32_t read_locks = 0;
  int32_t write_locks = 0;
  bool stamp_known = false;
  int32_t stamp = -1;
  // The counter of the session's last own change and the stamp its pages
  // carried then (NoteOwnChange); kept while the table is unlocked.
  bool own_known = false;
  int32_t own_counter = -1;
  int32_t own_stamp = -1;
};

struct TKSTDTPCSessionInfo {
  std::vector<TKSTDTPCTableInfo> tables;
  std::vector<int32_t> current_tables;  // a stack; back() is the top
};

class TKSTDiskTablePagesCacheManager {
 public:
  void AddReadLock(TKSTSessionID session, int32_t table);
  void RemoveReadLock(TKSTSessionID session, int32_t table);
  void AddWriteLock(TKSTSessionID session, int32_t table);
  void RemoveWriteLock(TKSTSessionID session, int32_t table);
  bool IsStampKnown(TKSTSessionID session, int32_t table);
  // Records the stamp (the table's change counter just read) unless one is
  // known already; a counter equal to the session's noted own change brings
  // back the stamp noted with it.
  void SetStamp(TKSTSessionID session, int32_t table, int32_t stamp);
  // The session wrote `counter` for its own change of the table: noted when
  // it holds a write lock there and knows the stamp, forgotten otherwise.
  void NoteOwnChange(TKSTSessionID session, int32_t table, int32_t counter);
  // The session's change was rolled back (or its commit failed): the
  // counter noted for it is never written by it, and another process's next
  // commit may write that very value.
  void ForgetOwnChange(TKSTSessionID session, int32_t table);
  void PushCurrentTable(TKSTSessionID session, int32_t table);
  // Removes the first occurrence of the table from the stack.
  void PopCurrentTable(TKSTSessionID session, int32_t table);

  struct CurrentStamp {
    bool trusted = false;
    int32_t table = 0;
    int32_t stamp = -1;
  };
  // The stamp of the table on top of the session's stack, trusted when the
  // session holds a lock on it and the stamp is known.
  CurrentStamp GetCurrentStamp(TKSTSessionID session);

 private:
  TKSTDTPCSessionInfo& Session(TKSTSessionID session);
  TKSTDTPCTableInfo& Table(TKSTSessionID session, int32_t table);
  static void ForgetWhenUnlocked(TKSTDTPCTableInfo& info);

  std::vector<TKSTDTPCSessionInfo> sessions_;
};

}  // namespace kst
