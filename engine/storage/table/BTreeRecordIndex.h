// `TKSTBTreeRecordIndex`: the table index of every engine, a B-tree
// (BTreePage.h) whose keys are built from the index columns of the table's
// records (RecordKeyRef.h) and whose leaf values are the records' 6-byte
// RecordIDs.
//
// The tree is named by the definition's root page (-1: no tree yet); its
// pages live in the page manager the index manager chooses for the
// definition (the temporary one for a session's temporary index). Every
// operation takes the pages it needs for the calling session and gives them
// back before it returns, also when an exception passes.
//
// Order: entries are ordered by key, then by RecordID, so that equal keys
// keep storage order and every entry can be found again from its record.
// A key part that keeps only a prefix of a text is decided by the records'
// full values when the prefixes agree (the key reference reads the record
// through the table), so order and uniqueness are those of the full values.
//
// Walks along the leaf chain (record numbers, the partial-key scan) count
// the pages they visit and stop with 20036 once they have seen more pages
// than the storage holds, so a damaged file whose links loop fails instead
// of hanging.
//
// Callers hold the database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/btree/BTreeDeleteRun.h"
#include "engine/storage/btree/BTreePage.h"
#include "engine/storage/btree/RecordKeyRef.h"
#include "engine/storage/table/IndexManager.h"

namespace kst {

class TKSTBTreeRecordIndex : public TKSTIndex {
 public:
  explicit TKSTBTreeRecordIndex(TKSTBaseIndexManager* manager);
  ~TKSTBTreeRecordIndex() override;

  // Allocates the root and, with a cursor, adds an entry for every record of
  // the table in storage order.
  void CreateIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition) override;
  void DropIndex(TKSTSessionID session) override;
  void EmptyIndex(TKSTSessionID session) override;
  void OpenIndex(const TKSTIndexDef& definition) override;
  void RebuildIndex(TKSTCursorState* cursor) override;
  void GetRecord(TKSTSessionID session, TKSTRecordRequest& request, int32_t change_stamp,
                 TKSTIndexPositionCache* cache) override;
  void StepFromKey(TKSTSessionID session, TKSTRecordRequest& request, int32_t change_stamp,
                   TKSTIndexPositionCache* cache) override;
  int64_t GetRecNo(TKSTSessionID session, const TKSTRecordID& record_id, const uint8_t* record) override;
  void GotoRecNo(TKSTSessionID session, TKSTRecordID& record_id, int64_t rec_no) override;
  bool IsUnique(TKSTSessionID session, const uint8_t* record) override;
  bool IsUniqueOnUpdate(TKSTSessionID session, const uint8_t* old_record, const uint8_t* new_record) override;
  void InsertEntry(TKSTCursorState* cursor) override;
  void DeleteEntry(TKSTCursorState* cursor) override;
  void UpdateEntry(TKSTCursorState* cursor, bool remove_phase) override;

  bool FindKey(TKSTSessionID session, const TKSTRecordID& record_id, TKSTKeyPath& path,
               const uint8_t* record) override;
  int ComparePaths(const TKSTKeyPath* a, const TKSTKeyPath* b) override;
  void PartialKeyScan(TKSTSessionID session, TKSTRecordBitmap* bitmap, int32_t part_count) override;
  bool HasEqualKeys(TKSTSessionID session) override;
  bool SeekRange(TKSTSessionID session, bool from_end, TKSTIndexPosition* position, TKSTRecordID& record_id,
                 const uint8_t* current_record, const TKSTScanSearchCondition* end,
                 const TKSTScanSearchCondition& start, bool forward) override;
  int CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t part_count) override;
  int ConditionDirection(const TKSTScanSearchCondition& condition) override;
  int64_t ApproxCount(TKSTSessionID session, const TKSTScanSearchCondition* a, const TKSTScanSearchCondition* b,
                      int64_t record_count) override;
  int32_t EntriesPerNode() override;
  void HoldSeeks() override { ++seek_holds_; }
  void ReleaseSeeks() override;
  void ReadValue(TKSTSessionID session, const TKSTKeyPath& path, TKSTRecordID& value) override;

  // Plain path moves: the first or last entry (false for an empty index),
  // the next or previous one (false at the end), the value of the entry a
  // path ends on.
  bool GotoFirst(TKSTSessionID session, TKSTKeyPath& path);
  bool GotoLast(TKSTSessionID session, TKSTKeyPath& path);
  bool GotoNext(TKSTSessionID session, TKSTKeyPath& path);
  bool GotoPrior(TKSTSessionID session, TKSTKeyPath& path);
  TKSTRecordID ReadEntryValue(TKSTSessionID session, const TKSTKeyPath& path);
  // ReadEntryValue through the range scan's copy of its leaf's values.
  TKSTRecordID CachedEntryValue(TKSTSessionID session, const TKSTKeyPath& path, TKSTIndexPosition& position);
  // Walks the whole tree checking its order and links (the B-tree pages'
  // integrity errors).
  void CheckIntegrity(TKSTSessionID session) override;

  TKSTRecordKeyRef& KeyRef() { return key_ref_; }

 private:
  class TableKeys;

  TKSTPageManager* Pages() const;
  void SetupKey();
  // Loads the root into `root`; `no_tree` is raised while there is none.
  void LoadRoot(TKSTSessionID session, TKSTBTreePage& root, const TKSTError& no_tree);
  // Seeks from the root; the key from `key_record` over `part_count` parts,
  // comparing text parts only over the record's lengths when `partial`.
  // Whether the entry after `path` (on the same leaf) differs from the
  // search key of an equal search: then the entry at `path`, the first equal
  // one, is also the last. False when the next entry is equal or lies on
  // another leaf (the caller seeks the end instead).
  bool IsOnlyEqualEntry(TKSTSessionID session, const uint8_t* key_record, int32_t part_count, bool partial,
                        const TKSTKeyPath& path);
  bool SeekKey(TKSTSessionID session, const uint8_t* key_record, int32_t part_count, bool partial, bool forward,
               uint8_t op, TKSTKeyPath& path);
  // Steps a path one entry; false at the end of the index.
  bool Step(TKSTSessionID session, TKSTKeyPath& path, bool forward);
  // The end of a record read by index: the request gets the entry's record.
  void FinishRead(TKSTSessionID session, TKSTRecordRequest& request, const TKSTKeyPath& path,
                  int32_t change_stamp, TKSTIndexPositionCache* cache);
  static void StepFailed(TKSTRecordRequest& request);
  void InsertRecordKey(TKSTSessionID session, const uint8_t* record, const TKSTRecordID& record_id);
  bool DeleteRecordKey(TKSTSessionID session, const uint8_t* record, const TKSTRecordID& record_id);
  // Fills a new tree from the table's records in storage order.
  void Fill(TKSTSessionID session);

  // The last two whole-key seeks made while seeks are held (a range's two
  // bounds): their arguments, the key each built, and what it found;
  // `OnlyEqual` caches IsOnlyEqualEntry for that path (-1 not asked). Any
  // change to the tree forgets them.
  struct KeptSeek {
    bool Kept = false;
    TKSTSessionID Session = 0;
    int32_t RootPage = -1;
    int32_t PartCount = 0;
    bool Forward = true;
    uint8_t Op = 0;
    std::vector<uint8_t> Key;
    bool Found = false;
    TKSTKeyPath Path;
    int8_t OnlyEqual = -1;

    bool Matches(TKSTSessionID session, int32_t root_page, int32_t part_count, const uint8_t* key,
                 int32_t key_size) const;
  };
  // Made on the first seek kept: most indexes are opened and closed without
  // ever holding their seeks.
  struct KeptSeeks {
    KeptSeek Entries[2];
    int32_t Next = 0;  // the entry the next kept seek replaces
  };
  void ForgetSeeks() {
    if (kept_)
      for (KeptSeek& kept : kept_->Entries) kept.Kept = false;
  }

  std::unique_ptr<TableKeys> table_keys_;
  int32_t seek_holds_ = 0;
  std::unique_ptr<KeptSeeks> kept_;
  TKSTRecordKeyRef key_ref_;
  // Where the last delete left the tree, for the next one to start from.
  TKSTBTreeDeleteRun delete_run_;
};

// The factory the engines give their index managers.
TKSTIndexFactory BTreeRecordIndexFactory();

}  // namespace kst
