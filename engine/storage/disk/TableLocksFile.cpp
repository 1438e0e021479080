#include "engine/storage/disk/TableLocksFile.h"

#include <vector>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"

namespace kst {

namespace {

// kConflicts[t]: bit i set when t and i conflict.
constexpr uint8_t kAll = 0x7F;
constexpr uint8_t kConflicts[kLockTypeCount] = {
    1 << 6,                                  // open
    (1 << 4) | (1 << 6),                     // read
    (1 << 3) | (1 << 6),                     // edit
    (1 << 2) | (1 << 3) | (1 << 4) | (1 << 6),  // write intent
    (1 << 1) | (1 << 3) | (1 << 4) | (1 << 6),  // write
    1 << 6,                                  // record
    kAll,                                    // exclusive
};

}  // namespace

bool LockTypesConflict(TKSTLockType a, TKSTLockType b) {
  return a < kLockTypeCount && b < kLockTypeCount && (kConflicts[a] >> b) & 1;
}

bool LockTypeCovers(TKSTLockType a, TKSTLockType b) {
  return a < kLockTypeCount && b < kLockTypeCount && (kConflicts[b] & ~kConflicts[a]) == 0;
}

TKSTTableLocksFile::TKSTTableLocksFile(TKSTDiskPageManager& pages)
    : pages_(pages), file_(pages, kPageTypeTableLocks) {}

void TKSTTableLocksFile::CheckOpen(const TKSTError& error) const {
  if (!file_.IsOpen()) throw EKSTException(error);
}

int32_t TKSTTableLocksFile::CreateLocksFile(int32_t n) {
  TKSTInternalDBDirectAccessFile file(pages_, kPageTypeTableLocks);
  file.Create(static_cast<int32_t>(LockFileLayout{n}.Size()));
  return file.StartPage();
}

void TKSTTableLocksFile::OpenLocksFile(int32_t start_page) {
  file_.Open(start_page);
  n_ = file_.UsableSize() / 12;
}

void TKSTTableLocksFile::OpenKnownLocksFile(const TKSTDirectFileChain& chain) {
  file_.OpenKnown(chain);
  n_ = file_.UsableSize() / 12;
}

void TKSTTableLocksFile::DeleteLocksFile() {
  file_.Delete();
  n_ = 0;
}

int32_t TKSTTableLocksFile::GetStartPage() const {
  CheckOpen(kErrLocksFileStartPageNil);
  return file_.StartPage();
}

bool TKSTTableLocksFile::LockTypeByte(TKSTSessionID s, TKSTLockType t) {
  CheckOpen(kErrLocksFileLockTypeNil);
  if (s < 0 || s >= n_) throw EKSTException(kErrTooFewLockSlots);
  if (t >= kLockExclusive) return false;
  return file_.LockByte(static_cast<int32_t>(LockFileLayout{n_}.LockTypeByte(t, s)));
}

bool TKSTTableLocksFile::UnlockTypeByte(TKSTSessionID s, TKSTLockType t) {
  CheckOpen(kErrLocksFileUnlockTypeNil);
  if (t >= kLockExclusive || s < 0 || s >= n_) return false;
  return file_.UnlockByte(static_cast<int32_t>(LockFileLayout{n_}.LockTypeByte(t, s)));
}

// The N bytes from `first` less s's own: the range before it and the range
// after it.
bool TKSTTableLocksFile::IsRangeLockedBesides(int64_t first, TKSTSessionID s) {
  const int32_t own = s < 0 ? 0 : (s > n_ ? n_ : s);
  const int32_t after = s < 0 || s >= n_ ? n_ : s + 1;
  const auto start = static_cast<int32_t>(first);
  return file_.IsRegionLocked(start, own) || file_.IsRegionLocked(start + after, n_ - after);
}

bool TKSTTableLocksFile::IsTypeLockedByOthers(TKSTSessionID s, TKSTLockType t) {
  CheckOpen(kErrLocksFileTypeLockedNil);
  if (t >= kLockExclusive) return false;
  return IsRangeLockedBesides(LockFileLayout{n_}.LockTypeByte(t, 0), s);
}

// The bytes of neighbouring conflicting types form one range (t x N to
// (u + 1) x N for the types t to u), asked about with one question per page
// less s's own bytes in it: for a write lock, types 1 and 3 to 4, two
// questions where one per type and side of s's byte took up to six.
bool TKSTTableLocksFile::CanLock(TKSTSessionID s, TKSTLockType t, bool relaxed) {
  CheckOpen(kErrLocksFileTypeLockedNil);
  auto counts = [&](TKSTLockType i) {
    return i < kLockExclusive && LockTypesConflict(t, i) && !(relaxed && t == kLockWriteIntent && i == kLockEdit);
  };
  const LockFileLayout layout{n_};
  std::vector<int32_t> own;
  for (TKSTLockType i = 0; i < kLockExclusive; ++i) {
    if (!counts(i)) continue;
    TKSTLockType last = i;
    while (counts(static_cast<TKSTLockType>(last + 1))) ++last;
    own.clear();
    if (s >= 0 && s < n_)
      for (TKSTLockType k = i; k <= last; ++k) own.push_back(static_cast<int32_t>(layout.LockTypeByte(k, s)));
    const auto first = static_cast<int32_t>(layout.LockTypeByte(i, 0));
    if (file_.IsRegionLockedBesides(first, (last - i + 1) * n_, own)) return false;
    i = last;
  }
  return true;
}

bool TKSTTableLocksFile::LockRecordByte(TKSTSessionID s, const TKSTRecordID& record) {
  CheckOpen(kErrLocksFileLockRecordNil);
  if (s < 0 || s >= n_) throw EKSTException(kErrTooFewLockSlots);
  const LockFileLayout layout{n_};
  if (!file_.LockByte(static_cast<int32_t>(layout.RecordLockByte(s)))) return false;
  uint8_t id[TKSTRecordID::kEncodedLength];
  record.EncodeTo(id);
  try {
    file_.DirectWriteBuffer(id, sizeof id, static_cast<int32_t>(layout.RecordSlotOffset(s)));
  } catch (...) {
    // A byte without its record id would hold a lock nobody can name or
    // give back.
    file_.UnlockByte(static_cast<int32_t>(layout.RecordLockByte(s)));
    throw;
  }
  return true;
}

bool TKSTTableLocksFile::UnlockRecordByte(TKSTSessionID s) {
  CheckOpen(kErrLocksFileUnlockRecordNil);
  if (s < 0 || s >= n_) return false;
  return file_.UnlockByte(static_cast<int32_t>(LockFileLayout{n_}.RecordLockByte(s)));
}

bool TKSTTableLocksFile::IsRecordLockedByOthers(TKSTSessionID s, const TKSTRecordID& record) {
  CheckOpen(kErrLocksFileRecordLockedNil);
  const LockFileLayout layout{n_};
  if (!IsRangeLockedBesides(layout.RecordLockByte(0), s)) return false;
  // Some other session holds a record lock: read every stored id at once
  // and ask only about the slots that name this record (a stale id of a
  // slot whose byte is free does not count).
  std::vector<uint8_t> ids(static_cast<size_t>(n_) * TKSTRecordID::kEncodedLength);
  file_.DirectReadBuffer(ids.data(), static_cast<int32_t>(ids.size()), static_cast<int32_t>(layout.RecordSlotOffset(0)));
  for (int32_t i = 0; i < n_; ++i) {
    if (i == s) continue;
    if (TKSTRecordID::DecodeFrom(ids.data() + size_t(i) * TKSTRecordID::kEncodedLength) != record) continue;
    if (file_.IsByteLocked(static_cast<int32_t>(layout.RecordLockByte(i)))) return true;
  }
  return false;
}

}  // namespace kst
