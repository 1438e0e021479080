/*
 * Gives each key layout its part bookkeeping, defines the page directories' key as a bare int32
 * page number, and orders leaf values: RecordIDs as signed page then slot, other sizes byte by
 * byte.
 */
#include "engine/storage/btree/BTreeKeyRef.h"

#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace kst {

void TKSTBTreeKeyRef::SetPartCount(int32_t n) {
  if (static_cast<size_t>(n) > parts_.size()) parts_.resize(static_cast<size_t>(n));
  part_count_ = n;
}

// Scans every descriptor, not just the first part_count_, so a count lowered for a comparison does
// not hide a truncated part.
bool TKSTBTreeKeyRef::HasTruncatedParts() const {
  for (const TKSTKeyPart& p : parts_)
    if (p.Truncation != 0) return true;
  return false;
}

TKSTPageKeyRef::TKSTPageKeyRef() {
  SetPartCount(1);
  // Offsets 0, sizes 4 and no truncation: the part is the raw int32 with no null byte.
  parts_[0] = TKSTKeyPart{0, 0, 0, 0, 4, 4, 0, 7 /* vkInteger */, false, false};
  key_size_ = 4;
  full_key_size_ = 4;
  value_size_ = 2;
}

namespace {
int ComparePageNumbers(const uint8_t* a, const uint8_t* b) {
  const int32_t x = platform::DecodeInt32(a), y = platform::DecodeInt32(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
}  // namespace

// Fallback, session and RecordIDs are ignored: the page number alone decides.
int TKSTPageKeyRef::CompareKeysEx(const uint8_t* a, const uint8_t* b, bool, TKSTSessionID,
                                  const TKSTRecordID*, const uint8_t*) {
  return ComparePageNumbers(a, b);
}

int TKSTPageKeyRef::CompareKeys(const uint8_t* a, const uint8_t* b) { return ComparePageNumbers(a, b); }

int CompareIndexValues(const uint8_t* a, const uint8_t* b, int32_t size) {
  if (size == TKSTRecordID::kEncodedLength) {
    const int32_t pa = platform::DecodeInt32(a), pb = platform::DecodeInt32(b);
    if (pa != pb) return pa < pb ? -1 : 1;
    // Slots are signed, so a slot decoding to 65535 becomes -1 and sorts below 0.
    const auto sa = static_cast<int16_t>(platform::DecodeFixed16(a + 4));
    const auto sb = static_cast<int16_t>(platform::DecodeFixed16(b + 4));
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
  }
  // With size 0 or below, any two values compare equal.
  const int r = size > 0 ? std::memcmp(a, b, static_cast<size_t>(size)) : 0;
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace kst
