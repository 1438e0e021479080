/*
 * Keeps, per session and per table, the lock counts and the change stamp a session last read, so
 * that cached pages can be judged current. Lock calls move the counts, and the stamp is forgotten
 * once both counts reach zero. SetStamp records the stamp and NoteOwnChange records a session's
 * own change, so that a later reread does not take that change for another writer's. A stack of
 * current tables picks the table whose stamp GetCurrentStamp reports.
 */
#include "engine/storage/file/DiskTablePagesCacheManager.h"

#include <algorithm>

namespace kst {

TKSTDTPCSessionInfo& TKSTDiskTablePagesCacheManager::Session(TKSTSessionID session) {
  // Session ids from -2 upward map to slots 0, 1 and so on, and anything lower shares slot 0. The
  // resize can move the vector, so a reference returned earlier must not be held across another
  // call.
  const size_t index = static_cast<size_t>(std::max<int64_t>(int64_t{session} + 2, 0));
  if (index >= sessions_.size()) sessions_.resize(index + 1);
  return sessions_[index];
}

TKSTDTPCTableInfo& TKSTDiskTablePagesCacheManager::Table(TKSTSessionID session, int32_t table) {
  // Linear search. An unknown table gets an entry on first use, even from a query such as
  // IsStampKnown.
  auto& tables = Session(session).tables;
  for (auto& t : tables)
    if (t.table == table) return t;
  tables.push_back(TKSTDTPCTableInfo{table});
  return tables.back();
}

void TKSTDiskTablePagesCacheManager::ForgetWhenUnlocked(TKSTDTPCTableInfo& info) {
  if (info.read_locks == 0 && info.write_locks == 0) {
    info.stamp_known = false;
    info.stamp = -1;
  }
}

void TKSTDiskTablePagesCacheManager::AddReadLock(TKSTSessionID session, int32_t table) {
  ++Table(session, table).read_locks;
}

void TKSTDiskTablePagesCacheManager::RemoveReadLock(TKSTSessionID session, int32_t table) {
  TKSTDTPCTableInfo& t = Table(session, table);
  if (t.read_locks > 0) --t.read_locks;
  ForgetWhenUnlocked(t);
}

void TKSTDiskTablePagesCacheManager::AddWriteLock(TKSTSessionID session, int32_t table) {
  ++Table(session, table).write_locks;
}

void TKSTDiskTablePagesCacheManager::RemoveWriteLock(TKSTSessionID session, int32_t table) {
  TKSTDTPCTableInfo& t = Table(session, table);
  if (t.write_locks > 0) --t.write_locks;
  ForgetWhenUnlocked(t);
}

bool TKSTDiskTablePagesCacheManager::IsStampKnown(TKSTSessionID session, int32_t table) {
  return Table(session, table).stamp_known;
}

void TKSTDiskTablePagesCacheManager::SetStamp(TKSTSessionID session, int32_t table, int32_t stamp) {
  TKSTDTPCTableInfo& t = Table(session, table);
  // Only the first stamp after a forget is taken. Later ones are ignored until every lock is
  // released.
  if (t.stamp_known) return;
  t.stamp_known = true;
  // Suppose stamp 5 was read and an own change moved the counter to 6. A reread of 6 keeps stamp
  // 5, because the change was this session's own.
  if (t.own_known && t.own_counter == stamp) {
    t.stamp = t.own_stamp;
    return;
  }
  t.own_known = false;
  t.stamp = stamp;
}

void TKSTDiskTablePagesCacheManager::NoteOwnChange(TKSTSessionID session, int32_t table, int32_t counter) {
  TKSTDTPCTableInfo& t = Table(session, table);
  // Only a write lock keeps every other writer away from the moment the
  // stamp was read to this change.
  t.own_known = t.write_locks > 0 && t.stamp_known;
  t.own_counter = counter;
  t.own_stamp = t.stamp;
}

void TKSTDiskTablePagesCacheManager::ForgetOwnChange(TKSTSessionID session, int32_t table) {
  TKSTDTPCTableInfo& t = Table(session, table);
  t.own_known = false;
  t.own_counter = -1;
  t.own_stamp = -1;
}

void TKSTDiskTablePagesCacheManager::PushCurrentTable(TKSTSessionID session, int32_t table) {
  Session(session).current_tables.push_back(table);
}

void TKSTDiskTablePagesCacheManager::PopCurrentTable(TKSTSessionID session, int32_t table) {
  auto& stack = Session(session).current_tables;
  // Removes the oldest matching entry, not necessarily the top one.
  auto it = std::find(stack.begin(), stack.end(), table);
  if (it != stack.end()) stack.erase(it);
}

TKSTDiskTablePagesCacheManager::CurrentStamp TKSTDiskTablePagesCacheManager::GetCurrentStamp(
    TKSTSessionID session) {
  const auto& stack = Session(session).current_tables;
  if (stack.empty()) return {};
  const TKSTDTPCTableInfo& t = Table(session, stack.back());
  CurrentStamp result;
  result.table = t.table;
  result.stamp = t.stamp;
  // Trusted only while the session holds a lock on the table and has read its stamp.
  result.trusted = t.read_locks + t.write_locks > 0 && t.stamp_known;
  return result;
}

}  // namespace kst
