// `TKSTIndex` and `TKSTBaseIndexManager`: a table's indexes as the table
// object uses them.
//
// The manager keeps the table's index definitions (permanent ones and the
// temporary ones of every session), opens index objects on demand and
// applies every record insert, update and delete to all indexes in
// definition order. An index object is made by the factory the engine gives
// the manager (the B-tree record index); the manager knows indexes only
// through the operations of `TKSTIndex`. Without a factory, a table with no
// index works and the first index needed raises 30599.
//
// Callers hold the database lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/IndexPositionCache.h"
#include "engine/core/ScanSearchCondition.h"
#include "engine/storage/btree/KeyPath.h"
#include "engine/storage/schema/IndexDefs.h"
#include "engine/storage/table/RecordManager.h"
#include "platform/rtl/Stream.h"

namespace kst {

class TKSTBaseIndexManager;
class TKSTCursorState;
class TKSTPageManager;
class TKSTRecordBitmap;
class TKSTTableData;

// Where a range scan (TKSTIndex::SeekRange) stands between its calls: the
// direction it runs in, whether it has started, the entry it stands on and
// the last entry of the range (none when the range has no end).
struct TKSTIndexPosition {
  uint8_t Direction = 0;  // 1 forward
  bool Started = false;
  std::unique_ptr<TKSTKeyPath> EndPath;
  std::unique_ptr<TKSTKeyPath> CurrentPath;
  // The RecordIDs of the leaf the scan stands on, read from the page once
  // per leaf (the table does not change while its scan runs). A leaf is
  // decoded whole only when the scan comes back to it: a key search that
  // reads one entry of a leaf reads just that entry.
  int32_t CachedLeaf = -1;
  int32_t VisitedLeaf = -1;
  std::vector<TKSTRecordID> LeafValues;
};

class TKSTIndex {
 public:
  explicit TKSTIndex(TKSTBaseIndexManager* manager) : manager_(manager) {}
  virtual ~TKSTIndex() = default;
  TKSTIndex(const TKSTIndex&) = delete;
  TKSTIndex& operator=(const TKSTIndex&) = delete;

  // Base: takes a copy of the definition (nothing when it is that copy). The
  // index adds its tree and, with a cursor, an entry for every record.
  virtual void CreateIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition);
  virtual void DropIndex(TKSTSessionID session) = 0;
  virtual void EmptyIndex(TKSTSessionID session) = 0;
  // Base: replaces the copy of the definition with a new copy.
  virtual void OpenIndex(const TKSTIndexDef& definition);
  virtual void RebuildIndex(TKSTCursorState* cursor) = 0;
  // Raises when the tree is damaged or its entries are not exactly one
  // entry, with the record's key, for every record of the table.
  virtual void CheckIntegrity(TKSTSessionID session) = 0;
  virtual void GetRecord(TKSTSessionID session, TKSTRecordRequest& request, int32_t change_stamp,
                         TKSTIndexPositionCache* cache) = 0;
  virtual void StepFromKey(TKSTSessionID session, TKSTRecordRequest& request, int32_t change_stamp,
                           TKSTIndexPositionCache* cache) = 0;
  virtual int64_t GetRecNo(TKSTSessionID session, const TKSTRecordID& record_id,
                           const uint8_t* record) = 0;
  virtual void GotoRecNo(TKSTSessionID session, TKSTRecordID& record_id, int64_t rec_no) = 0;
  virtual bool IsUnique(TKSTSessionID session, const uint8_t* record) = 0;
  virtual bool IsUniqueOnUpdate(TKSTSessionID session, const uint8_t* old_record,
                                const uint8_t* new_record) = 0;
  // Record maintenance from the cursor's CurrentRecord and CurrentRecordID.
  virtual void InsertEntry(TKSTCursorState* cursor) = 0;
  virtual void DeleteEntry(TKSTCursorState* cursor) = 0;
  virtual void UpdateEntry(TKSTCursorState* cursor, bool remove_phase) = 0;

  // Key paths and positions: the scans' view of the index.
  // Places `path` on the entry of the record (its key from `record`).
  virtual bool FindKey(TKSTSessionID session, const TKSTRecordID& record_id, TKSTKeyPath& path,
                       const uint8_t* record) = 0;
  virtual int ComparePaths(const TKSTKeyPath* a, const TKSTKeyPath* b) = 0;
  // Clears the bit (index mode) of every entry whose first `part_count` key
  // parts equal those of an earlier entry with its bit set.
  virtual void PartialKeyScan(TKSTSessionID session, TKSTRecordBitmap* bitmap, int32_t part_count) = 0;
  // Whether two entries have equal keys, compared as a unique index's
  // insert compares a new key with those there (IsUnique).
  virtual bool HasEqualKeys(TKSTSessionID session) = 0;
  // The next record of the range from `start` to `end` (none: the end of
  // the index); `record_id` and `current_record` name the record the scan
  // continues from unless `from_end`. The first call of a scan that is not
  // from_end needs that record: without one it raises 30711.
  virtual bool SeekRange(TKSTSessionID session, bool from_end, TKSTIndexPosition* position,
                         TKSTRecordID& record_id, const uint8_t* current_record,
                         const TKSTScanSearchCondition* end, const TKSTScanSearchCondition& start,
                         bool forward) = 0;
  virtual int CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t part_count) = 0;
  // -1 for a lower bound (">", ">="), 1 for an upper bound ("<", "<="), 0 else.
  virtual int ConditionDirection(const TKSTScanSearchCondition& condition) = 0;
  virtual int64_t ApproxCount(TKSTSessionID session, const TKSTScanSearchCondition* a,
                              const TKSTScanSearchCondition* b, int64_t record_count) = 0;
  virtual int32_t EntriesPerNode() = 0;
  // The RecordID of the entry `path` ends on; the path's page numbers may be
  // unknown (made from a coordinate).
  virtual void ReadValue(TKSTSessionID session, const TKSTKeyPath& path, TKSTRecordID& value) = 0;

  // One search of the table (under its lock, which keeps every writer out
  // of the tree) seeks the same key more than once: its estimate and then
  // its scan. While held, the index may answer a seek it made before with
  // the same arguments from memory. Holds nest; the last release forgets.
  virtual void HoldSeeks() {}
  virtual void ReleaseSeeks() {}

  static std::unique_ptr<TKSTKeyPath> NewKeyPath() { return std::make_unique<TKSTKeyPath>(); }
  static std::unique_ptr<TKSTIndexPosition> AllocPosition() { return std::make_unique<TKSTIndexPosition>(); }

  TKSTIndexDef& Definition() { return definition_; }
  const TKSTIndexDef& Definition() const { return definition_; }
  TKSTBaseIndexManager* Manager() const { return manager_; }

 private:
  TKSTIndexDef definition_;
  TKSTBaseIndexManager* manager_;
};

using TKSTIndexFactory = std::function<std::unique_ptr<TKSTIndex>(TKSTBaseIndexManager&)>;
using TKSTStringList = std::vector<std::string>;

class TKSTBaseIndexManager {
 public:
  // `page_manager` keeps permanent indexes, `temporary_page_manager` the
  // temporary ones (the same one for memory tables).
  TKSTBaseIndexManager(TKSTTableData* table, TKSTPageManager* page_manager,
                       TKSTPageManager* temporary_page_manager, TKSTIndexFactory factory);
  virtual ~TKSTBaseIndexManager();
  TKSTBaseIndexManager(const TKSTBaseIndexManager&) = delete;
  TKSTBaseIndexManager& operator=(const TKSTBaseIndexManager&) = delete;

  virtual void LoadFromStream(platform::TStream& stream);
  virtual void SaveToStream(platform::TStream& stream);
  virtual void AssignDefs(const TKSTIndexDefs& definitions);

  TKSTPageManager* PageManagerFor(const TKSTIndexDef& definition) const;
  // The open index with that id, else OpenIndex (20018 without definition).
  TKSTIndex* GetIndex(int32_t index_id);
  TKSTIndex* FindOpenIndex(int32_t index_id) const;
  TKSTIndex* OpenIndex(int32_t index_id);
  void CloseIndex(int32_t index_id);

  // A new object id from the database, a copy of the definition appended and
  // the index built; a failed build removes the definition again.
  int32_t AddIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition);
  void BuildIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition);
  void BuildAllIndexes(TKSTCursorState* cursor);
  // The repair of a table: every permanent index that fails its check gets
  // a new tree built from the records. The old tree may be the damage being
  // repaired: it is not walked to be freed, and its pages stay allocated.
  // Answers how many indexes were rebuilt.
  int32_t RepairIndexes(TKSTCursorState* cursor);
  void DropIndex(TKSTSessionID session, int32_t index_id);
  // Takes back an index just added whose addition then failed: its tree is
  // freed where that can be done, and its definition goes in any case.
  void DiscardIndex(TKSTSessionID session, int32_t index_id);
  void EmptyIndex(TKSTSessionID session, int32_t index_id);
  void EmptyAllIndexes(TKSTSessionID session);

  int32_t FindIndexFor(const TKSTStringList& fields, const TKSTStringList& directions,
                       const TKSTStringList& cases, TKSTSessionID session) const;
  bool HasIndexFor(const TKSTStringList& fields, const TKSTStringList& directions,
                   const TKSTStringList& cases, TKSTSessionID session) const {
    return FindIndexFor(fields, directions, cases, session) != -1;
  }
  int32_t CreateTemporaryIndex(TKSTCursorState* cursor, const TKSTStringList& fields,
                               const TKSTStringList& directions, const TKSTStringList& cases);
  int32_t FindOrCreateIndex(TKSTCursorState* cursor, const TKSTStringList& fields,
                            const TKSTStringList& directions, const TKSTStringList& cases,
                            bool& created);

  // Record maintenance over every index in definition order. When the
  // insert, the remove phase or the delete fails on one index, the indexes
  // already done are given their entries back as they were (in reverse
  // order) before the failure passes on; the add phase is not undone.
  void InsertIntoAllIndexes(TKSTCursorState* cursor);
  void UpdateAllIndexes(TKSTCursorState* cursor, bool remove_phase);
  // The keys go as the stored record gives them: it is read into the
  // cursor's CurrentRecord, or, when the caller has just read it (memory
  // form, as GetRecord gives it), copied from `stored_record`.
  void DeleteFromAllIndexes(TKSTCursorState* cursor, const uint8_t* stored_record = nullptr);
  void ReadRecordByIndex(TKSTSessionID session, TKSTRecordRequest& request, int32_t change_stamp,
                         TKSTIndexPositionCache* cache);
  // Rebuilds the temporary indexes whose stamp differs from the table's
  // change counter; answers whether any was rebuilt. A rebuild that fails
  // leaves the index stale and its listed root page the one the index object
  // now has (no tree when the old one was dropped and no new one made); the
  // next call tries again.
  bool RebuildStaleTemporaryIndexes(TKSTCursorState* cursor);
  void RenameFieldInIndexes(std::string_view old_name, std::string_view new_name);

  TKSTIndexDefs& IndexDefs() { return index_defs_; }
  const TKSTIndexDefs& IndexDefs() const { return index_defs_; }
  TKSTTableData* Table() const { return table_; }

 private:
  std::unique_ptr<TKSTIndex> NewIndex();
  // Runs `step` on every index in definition order. When it raises on one,
  // `undo` runs on each index already done, last first, and the first failure
  // passes on; a failing undo does not stop the others.
  // Both are called as (TKSTIndexDef&, TKSTIndex&); defined beside its only
  // callers in the source file.
  template <class Step, class Undo>
  void ForAllIndexes(const Step& step, const Undo& undo);

  TKSTTableData* table_;
  TKSTIndexDefs index_defs_;
  std::vector<std::unique_ptr<TKSTIndex>> open_indexes_;
  TKSTPageManager* page_manager_;
  TKSTPageManager* temporary_page_manager_;
  TKSTIndexFactory factory_;
  bool busy_ = false;
};

}  // namespace kst
