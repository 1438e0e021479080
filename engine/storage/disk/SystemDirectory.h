// `TKSTSystemDirectory`: the list of the database's system files, a
// transacted internal file (type 4) that always starts at page 2.
//
// Entries are SystemDirectoryEntry records {kind, start page}: kind 1 the
// table list, kind 2 the sessions file, kind 3 the restructure journal (once
// the file has had a restructure), kind 4 the journal of a change of the
// table list while one is under way. It is written when the database is
// created and when a journal comes or goes, always as one page, and read
// when the database is opened and whenever a journal is looked for; all of
// it runs as the database's own session (-2).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/format/SystemFileFormat.h"

namespace kst {

class TKSTSystemDirectory {
 public:
  explicit TKSTSystemDirectory(TKSTDiskPageManager& pages);

  // Creates the file in a new database; 30392 unless it gets page 2.
  void Create();
  void Load();
  void Save();
  void AddEntry(uint8_t kind, int32_t start_page);
  // Every entry of the kind goes.
  void RemoveEntry(uint8_t kind);
  // The start page of the first entry of the kind; -1 when there is none.
  int32_t FindEntry(uint8_t kind) const;
  const std::vector<SystemDirectoryEntry>& Entries() const { return entries_; }

 private:
  TKSTInternalDBTransactedAccessFile file_;
  std::vector<SystemDirectoryEntry> entries_;
};

// Writes the system files of a new database into a freshly created file:
// the system directory (page 2), the sessions file of max_connections slots
// and an empty table list, entered in the directory in that order and
// committed as session -2.
void CreateDatabaseSystemFiles(TKSTDiskPageManager& pages, int32_t max_connections);

}  // namespace kst
