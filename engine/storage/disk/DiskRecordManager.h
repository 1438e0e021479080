// `TKSTDiskRecordManager`: the record store of a disk table, on record pages
// (SmallRecordPage.h) listed in the table's record-page directory
// (TKSTBTreeRecordPageIndex: page number -> records on the page).
//
// Storage order is page number, then slot; record numbers seen by users
// count records in that order, 1-based, through the directory's per-page
// counts. Every record page carries the table's id as its OwnerObjectID.
//
// Invariants kept here:
//  - The directory lists every record page of the table that holds at least
//    one record, with the number of used slots on it; the sum of the counts
//    is RecordCount (CheckDirectory).
//  - A page whose last record is deleted leaves the directory and is given to
//    the page manager's RemovePage: its number is freed at the session's
//    commit (the freed page's stored version becomes 0x7FFFFFFF).
//  - ChangeCounter moves with every insert, update, delete and emptying and
//    never goes back: other processes compare it with the value at which
//    they cached the table's pages, so a value seen before must never
//    describe a different table content.
//
// Deletes in a row on one page (a scan deleting as it goes) leave that
// page's directory count behind: the count the page holds is kept here and
// written into the directory once, when the run moves to another page,
// before anything reads the counts (record numbers, the directory check),
// before any other change of the table, and before the session's commit
// (WriteDeferredRemovals); a rollback drops it (DropDeferredRemovals). A
// page emptied by the run leaves the directory at once. The directory's
// listing of pages never lags: only a count above 0 waits.
//
// Pages that fail IsRecordPageValid (freed, reused by another table, of
// another type: typically after another process changed the table) hold no
// records for navigation, update or delete.
//
// Callers hold the database lock and, in multi-user mode, the table locks;
// the manager takes none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/btree/PageDirectory.h"
#include "engine/storage/disk/SmallRecordPage.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "engine/storage/table/FieldManager.h"
#include "engine/storage/table/RecordManager.h"
#include "platform/rtl/Stream.h"

namespace kst {

class TKSTDiskRecordManager : public TKSTBaseRecordManager {
 public:
  // The managers must outlive this one.
  TKSTDiskRecordManager(TKSTDiskPageManager& pages, const TKSTBaseFieldManager& fields, int32_t table_id);

  void EmptyTable(TKSTSessionID session) override;
  // False (nothing changed) when anything fails.
  bool InsertRecord(TKSTSessionID session, const uint8_t* record, TKSTRecordID& record_id) override;
  bool UpdateRecord(TKSTSessionID session, const uint8_t* record, const TKSTRecordID& record_id) override;
  bool DeleteRecord(TKSTSessionID session, const TKSTRecordID& record_id) override;
  void GetRecord(TKSTSessionID session, TKSTRecordRequest& request) override;
  bool GetRecordAndNeighbour(TKSTSessionID session, const TKSTRecordID& record_id, uint8_t* into,
                             std::optional<TKSTRecordID>& neighbour) override;
  void ReleaseKeptPage() override { kept_page_.Reset(); }
  // Brings the directory count a delete run of the session left behind up
  // to date (before its commit, or when the table closes inside its
  // transaction).
  void WriteDeferredRemovals(TKSTSessionID session);
  // Forgets the count the session's delete run left behind: its changes
  // were rolled back.
  void DropDeferredRemovals(TKSTSessionID session);
  // The session whose delete run left a directory count behind;
  // kInvalidSessionID when none did.
  TKSTSessionID DeferredRemovalsSession() const {
    return remove_hint_.directory_behind ? remove_hint_.session : kInvalidSessionID;
  }
  int CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) override;
  int64_t EstimateRecNo(TKSTSessionID session, const TKSTRecordID& record_id) override;

  // Sizes of the table's records; computes the slots per page (20174 when
  // not one record fits). Record count and change counter start at 0.
  void SetRecordLayout(int32_t memory_record_size, int32_t stored_record_size, int32_t field_count);

  // The counters of the table's most-updated data.
  void ReadCounters(const MostUpdatedFile& counters);
  void WriteCounters(MostUpdatedFile& counters) const;

  // The directory's root page as it is kept in the table's metadata.
  void LoadDirectoryRoot(platform::TStream& stream);
  void SaveDirectoryRoot(platform::TStream& stream) const;
  // A new, empty directory (the database's own session).
  void CreateDirectory();
  // Empties the table, then frees the directory's pages.
  void DropRecords(TKSTSessionID session);

  // The record of 1-based number n in storage order: 30598 for n below 1,
  // 20113 beyond the record count.
  void GotoRecordNumber(TKSTSessionID session, TKSTRecordID& record_id, int64_t n);
  // The 1-based number of a record; 20114 when its page is not listed.
  int64_t GetRecordNumber(TKSTSessionID session, const TKSTRecordID& record_id);
  // One more than the highest physical record number (page x n + slot) the
  // table can have now; 1 for an empty table.
  int64_t GetRecordNoLimit(TKSTSessionID session);

  // Repair: lists anew every page of the file that is a valid record page
  // of this table and in use, and recounts the records. A page whose header
  // names it a record page of this table but that cannot be read (its CRC
  // fails, say) is left out and answered, with the reason, in `unreadable`.
  struct UnreadablePage {
    int32_t page_no;
    std::string reason;
  };
  void RebuildDirectory(TKSTSessionID session, std::vector<UnreadablePage>* unreadable = nullptr);
  // 20292 when the directory's counts do not add up to RecordCount.
  void CheckDirectory(TKSTSessionID session);
  bool IsRecordPageValid(const TKSTPage& page) const;

  int32_t SlotsPerPage() const { return slots_per_page_; }
  int32_t MemoryRecordSize() const { return memory_record_size_; }
  int32_t TableID() const { return table_id_; }
  // The directory as it stands: a delete run may have left the count of
  // the page it works on behind (WriteDeferredRemovals).
  TKSTBTreeRecordPageIndex& Directory() { return directory_; }

 private:
  TKSTSmallRecordPage View(TKSTPage* page) const {
    return TKSTSmallRecordPage(page, RecordSize, slots_per_page_);
  }
  TKSTPageRef FetchRecordPage(TKSTSessionID session, int32_t page_no);
  TKSTPageRef FetchAnyPage(TKSTSessionID session, int32_t page_no);
  // The current record's page when it passes IsRecordPageValid.
  TKSTPageRef FetchValidPage(TKSTSessionID session, int32_t page_no);
  // A directory entry remembered from the last change, so that the next one
  // of the same session finds it without searching the directory (see
  // InsertRecord and DeleteRecord). It holds while the change counter is the
  // one it was noted at: nothing else has changed the table since.
  struct DirectoryHint {
    TKSTSessionID session = kInvalidSessionID;
    int32_t page_no = -1;
    int32_t change_counter = 0;
    TKSTKeyPath path;  // the page's directory entry
    // remove_hint_ only: the records the page held after that delete, and
    // the page manager's TransactionEnds then; trusted only while both the
    // change counter and this are what they were (nothing can have put a
    // record on the page or taken one off since).
    int32_t records = -1;
    uint64_t transaction_ends = 0;
    // remove_hint_ only: the directory entry does not hold `records` yet.
    bool directory_behind = false;
  };
  bool HintHolds(const DirectoryHint& hint, TKSTSessionID session) const;
  // Forgets both hints, and with them a count left behind (callers that
  // must not lose it write it first with CatchUpDirectory).
  void ForgetHints();
  // Writes the count a delete run left behind into the directory. Dropped
  // instead when a commit or rollback came between (the commit writes it
  // first, so only a rollback can have passed it by): the count would
  // describe pages that are gone.
  void CatchUpDirectory();
  // Reads a found record into the request (memory form).
  void CopyOut(const TKSTSmallRecordPage& page, const TKSTRecordID& id, TKSTRecordRequest& request,
               const TKSTError& missing);
  // Moves to the table's last record (the prior step from after the last).
  void ReadLast(TKSTSessionID session, TKSTRecordRequest& request);

  TKSTDiskPageManager& pages_;
  const TKSTBaseFieldManager& fields_;
  int32_t table_id_;
  TKSTBTreeRecordPageIndex directory_;
  int32_t memory_record_size_ = 0;
  int32_t field_count_ = 0;
  int32_t slots_per_page_ = 0;
  KSTBlock stored_record_;
  DirectoryHint hint_;         // the page the last insert filled
  DirectoryHint remove_hint_;  // the page the last delete emptied a slot of
  // The record page GetRecordAndNeighbour read, kept for the DeleteRecord
  // that follows it (one fetch less per delete) until ReleaseKeptPage.
  TKSTPageRef kept_page_;
  TKSTSessionID kept_session_ = kInvalidSessionID;
};

}  // namespace kst
