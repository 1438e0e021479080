// `TKSTBTreeKeyRef`: how the keys of one B-tree are laid out and compared,
// and `TKSTPageKeyRef`, the key of the page directories (a bare int32 page
// number).
//
// A B-tree entry is a fixed-size key followed by a value (B-tree page layout:
// BTreePage.h). A key is a run of parts without gaps, in column order; each
// part is one null byte (1 = null) and the value bytes:
//   full part       the whole memory image of the field (full part size =
//                   memory size + 1)
//   truncated part  the first L bytes of the value, then two spare bytes left
//                   zero (part size = L + 3; truncation 2), L being the
//                   column's MaxIndexedLength; a part is truncated exactly
//                   when L is below the field's memory size.
// A stored key (key size bytes) has the parts as stored; a full key (full key
// size bytes) has every part at full width, for comparing values that agree
// on their stored prefix.
//
// Comparisons answer -1, 0 or 1. `PartCount` leading parts take part
// (normally all; fewer while comparing on leading columns).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/RecordID.h"
#include "engine/storage/pager/SessionID.h"

namespace kst {

struct TKSTKeyPart {
  int32_t KeyOffset = 0;     // in a stored key
  int32_t FullOffset = 0;    // in a full key
  int32_t MemoryOffset = 0;  // of the field in a memory record buffer
  int32_t FieldIndex = 0;    // the field's position: its null bit
  int32_t PartSize = 0;      // bytes in a stored key, null byte included
  int32_t FullPartSize = 0;  // bytes in a full key, null byte included
  int32_t Truncation = 0;    // 2 when the stored part is a prefix of the value
  uint8_t BaseKind = 0;      // ValueKind
  bool Descending = false;
  bool CaseInsensitive = false;

  // Value bytes of the stored part (the spare bytes not counted).
  int32_t StoredValueSize() const { return PartSize - Truncation - 1; }
};

class TKSTBTreeKeyRef {
 public:
  TKSTBTreeKeyRef() = default;
  virtual ~TKSTBTreeKeyRef() = default;
  TKSTBTreeKeyRef(const TKSTBTreeKeyRef&) = delete;
  TKSTBTreeKeyRef& operator=(const TKSTBTreeKeyRef&) = delete;

  // The number of leading parts that comparisons use. The part descriptors
  // are kept, so a count lowered for a comparison on leading columns can be
  // raised again.
  virtual void SetPartCount(int32_t n);
  // Compares two stored keys. With `fallback`, parts that agree on a full
  // stored prefix are decided by the full keys of both records (A's from
  // `a_id`, or from the record A's key was last built from; B's from the
  // RecordID `b_value` points at, 6 bytes). nullptr: no RecordID.
  virtual int CompareKeysEx(const uint8_t* a, const uint8_t* b, bool fallback, TKSTSessionID session,
                            const TKSTRecordID* a_id, const uint8_t* b_value) = 0;
  // Compares two full keys.
  virtual int CompareKeys(const uint8_t* a, const uint8_t* b) = 0;

  int32_t GetPartCount() const { return part_count_; }
  // Zero-filled engine blocks of key size and full key size.
  KSTBlock AllocKey() const { return KSTBlock(key_size_, true); }
  KSTBlock AllocFullKey() const { return KSTBlock(full_key_size_, true); }

  int32_t KeySize() const { return key_size_; }
  int32_t FullKeySize() const { return full_key_size_; }
  uint16_t ValueSize() const { return value_size_; }
  void SetValueSize(uint16_t size) { value_size_ = size; }
  // True when some part keeps only a prefix of its value.
  bool HasTruncatedParts() const;
  const std::vector<TKSTKeyPart>& Parts() const { return parts_; }

 protected:
  int32_t key_size_ = 0;
  int32_t full_key_size_ = 0;
  uint16_t value_size_ = 0;
  int32_t part_count_ = 0;
  std::vector<TKSTKeyPart> parts_;
};

// The directories' key: one ascending int32 page number without a null byte;
// leaf values are uint16.
class TKSTPageKeyRef : public TKSTBTreeKeyRef {
 public:
  TKSTPageKeyRef();
  int CompareKeysEx(const uint8_t* a, const uint8_t* b, bool fallback, TKSTSessionID session,
                    const TKSTRecordID* a_id, const uint8_t* b_value) override;
  int CompareKeys(const uint8_t* a, const uint8_t* b) override;
};

// Orders two leaf values of `size` bytes: 6-byte RecordIDs by page number,
// then slot, both signed; any other size byte by byte, unsigned.
int CompareIndexValues(const uint8_t* a, const uint8_t* b, int32_t size);

}  // namespace kst
