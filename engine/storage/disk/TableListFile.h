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
// lookup and change starts from the stored list (Load), and a change writes
// the list back at once (Save, for the commit of session -2). The caller
// holds the database's tables lock around a change and that commit, so that
// no process works from a list another has since replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/format/SystemFileFormat.h"

namespace kst {

class TKSTTableListFile {
 public:
  explicit TKSTTableListFile(TKSTDiskPageManager& pages);

  // A new empty list for session -2; answers its start page. The object
  // stays closed.
  int32_t Create();
  // 30393 when already open.
  void Open(int32_t start_page);
  void Close();
  void Load();
  void Save();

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
  // Index of the entry that answers to the name; -1 when none.
  int32_t IndexOf(const std::string& name) const;

  TKSTDiskPageManager& pages_;
  TKSTInternalDBTransactedAccessFile file_;
  std::vector<TableListEntry> entries_;
};

// Whether two table names name the same table.
bool SameTableName(const std::string& a, const std::string& b);

}  // namespace kst
