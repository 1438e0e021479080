#include "engine/storage/disk/TableListJournal.h"

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"

namespace kst {

void DropDatabaseSessionChanges(TKSTDiskPageManager& pages) {
  try {
    pages.CancelChanges(kDatabaseSessionID);
  } catch (const platform::Exception&) {
    // Nothing more can be given back; the failure that led here is the one
    // to report.
  }
}

TKSTTableListJournal::TKSTTableListJournal(TKSTDiskPageManager& pages, TKSTSystemDirectory& directory)
    : pages_(pages), directory_(directory) {}

std::optional<TableListJournal> TKSTTableListJournal::Read() {
  directory_.Load();
  start_page_ = directory_.FindEntry(SystemDirectoryEntry::kKindTableListJournal);
  if (start_page_ < 0) return std::nullopt;
  TKSTInternalDBTransactedAccessFile file(pages_, kPageTypeTableList);
  file.Open(start_page_);
  const std::vector<uint8_t> bytes = file.ReadRecords(kDatabaseSessionID, 1);
  TableListJournal change;
  if (!change.DecodeFrom(bytes.data(), bytes.size()))
    throw EKSTException(kErrTableListJournalDamaged, {start_page_});
  return change;
}

void TKSTTableListJournal::Begin(const TableListJournal& change) {
  std::vector<uint8_t> bytes(change.EncodedLength());
  change.EncodeTo(bytes.data());
  TKSTInternalDBTransactedAccessFile file(pages_, kPageTypeTableList);
  try {
    file.Create(kDatabaseSessionID);
    file.WriteFile(kDatabaseSessionID, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
    pages_.ApplyChanges(kDatabaseSessionID);
    // Only a journal that is on the disk whole is named.
    directory_.Load();
    directory_.AddEntry(SystemDirectoryEntry::kKindTableListJournal, file.StartPage());
    directory_.Save();
    pages_.ApplyChanges(kDatabaseSessionID);
  } catch (...) {
    // The journal's pages stay taken when they were committed: the
    // directory's page may have reached the disk before the failure.
    DropDatabaseSessionChanges(pages_);
    throw;
  }
  start_page_ = file.StartPage();
}

void TKSTTableListJournal::End(const std::vector<int32_t>& surplus) {
  // One commit: it writes the directory's page before it frees the pages
  // the directory no longer names, so a kill between leaves them taken.
  try {
    directory_.Load();
    directory_.RemoveEntry(SystemDirectoryEntry::kKindTableListJournal);
    directory_.Save();
    try {
      TKSTInternalDBTransactedAccessFile file(pages_, kPageTypeTableList);
      file.Delete(kDatabaseSessionID, start_page_);
    } catch (const platform::Exception&) {
      // A journal whose chain cannot be walked keeps its pages until a
      // repair of the database; it is no longer named all the same.
    }
    for (int32_t page_no : surplus) pages_.RemovePage(kDatabaseSessionID, page_no);
    pages_.ApplyChanges(kDatabaseSessionID);
  } catch (...) {
    DropDatabaseSessionChanges(pages_);
    throw;
  }
  start_page_ = -1;
}

}  // namespace kst
