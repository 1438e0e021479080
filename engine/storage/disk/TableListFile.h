// `TKSTTableListFile`: the tables of a database, a transacted internal file
// (type 6) of TableListEntry records {name, TableID, metadata start,
// most-updated start, lock file start}, read and written as the database's
// own session (-2).
//
// Names are compared after upper-casing the letters a to z only (other
// characters, accented letters among them, compare as they are) and are
// stored cut to 255 characters; lookups are linear in entry order.
//
// Other processes add, delete and rename tables in the same file, so every
// lookup and change starts from the stored list (Load), and a change is
// committed at once, by the change itself. The caller holds the database's
// tables lock around a change, so that no process works from a list another
// has since replaced, and around every read that decides anything.
//
// A change never leaves the list half written. First whatever session -2
// has pending is committed: the pages a new entry names reach the disk
// before the entry. A change that alters one page of the list is that
// page's write. One that alters more goes through the journal of the change
// (TKSTTableListJournal): a process killed half-way leaves the journal
// named, Load reads the list from it, and FinishCutChange (which every
// change runs first) writes the list again from it. The list's chain only
// grows by pages the journal names and gives up pages only after the
// journal is gone, so a list cut half-way never links to a page it does not
// own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/format/SystemFileFormat.h"

namespace kst {

class TKSTTableListFile {
 public:
  // `directory` is the database's system directory, which names the journal
  // of a change under way.
  TKSTTableListFile(TKSTDiskPageManager& pages, TKSTSystemDirectory& directory);

  // A new empty list for session -2; answers its start page. The object
  // stays closed.
  int32_t Create();
  // 30393 when already open.
  void Open(int32_t start_page);
  void Close();
  // The list as the last change left it: from the journal of a change under
  // way when the directory names one (and it can be read), else as stored.
  void Load();
  // Writes the list again from the journal of a change that a killed
  // process left under way, and ends the journal; nothing when the
  // directory names none. Commits session -2, which must have nothing else
  // pending.
  void FinishCutChange();

  // 30395 when the name is taken.
  void AddTable(int32_t table_id, const std::string& name, int32_t lock_file_start, int32_t most_updated_start,
                int32_t metadata_start);
  struct Location {
    int32_t table_id;
    int32_t metadata_start;
    int32_t most_updated_start;
    int32_t lock_file_start;
  };
  // 30396 when there is no such table.
  Location FindTable(const std::string& name);
  // 30405 when there is no such table; later entries move up.
  void DeleteTable(const std::string& name);
  // Points the table's entry at new most-updated and lock files (a repair
  // replaced unreadable ones); 30576 when there is no such table.
  void SetTableFiles(const std::string& name, int32_t lock_file_start, int32_t most_updated_start);
  // Points the table's entry at another table's files and id (a
  // restructure puts its new table in the old one's place); the entry keeps
  // its name and its place in the list, so that only its last 16 bytes
  // change. False when there is no such table.
  bool SetTableLocation(const std::string& name, const Location& where);
  // 30397 when there is no such table, 30394 when the new name belongs to
  // another one.
  void RenameTable(const std::string& old_name, const std::string& new_name);
  bool TableExists(const std::string& name);
  void GetTableNames(std::vector<std::string>& names);

  const std::vector<TableListEntry>& Entries() const { return entries_; }

 private:
  // Stores the entries as the list (see the file comment) and commits.
  void Save();
  // The list's payload as the journal's change leaves it: its chain's
  // pages, each from the journal's image or else as stored. 30971 when that
  // is no list.
  std::vector<uint8_t> PayloadAfter(const TableListJournal& change);
  // Writes the journal's images into the list's pages, for session -2's
  // commit; 30971 for a journal made for other pages.
  void Apply(const TableListJournal& change);
  // Index of the entry that answers to the name; -1 when none.
  int32_t IndexOf(const std::string& name) const;

  TKSTDiskPageManager& pages_;
  TKSTSystemDirectory& directory_;
  TKSTInternalDBTransactedAccessFile file_;
  std::vector<TableListEntry> entries_;
};

// Whether two table names name the same table.
bool SameTableName(const std::string& a, const std::string& b);

}  // namespace kst
