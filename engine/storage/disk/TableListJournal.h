// `TKSTTableListJournal`: the journal of a change of the table list that is
// under way (TableListJournal in SystemFileFormat.h), a transacted internal
// file that the system directory names (kind 4) only while the change is
// under way.
//
// A change that rewrites more than one page of the table list cannot reach
// the file whole in one commit: a process killed between two of its page
// writes would leave a list that names a table twice, names one no more, or
// cannot be read at all. Such a change is written into a new journal first
// (the pages the list will lie in, and each page it rewrites as it leaves
// it), and only once the journal is on the disk does the directory name it
// (page 2 alone, so the directory names either no journal or a whole one).
// The list's pages are then written; the directory stops naming the
// journal; the journal's pages go back. Whoever finds the journal named
// writes those pages again from it, and reads the list through it
// meanwhile.
//
// Pages are freed only once nothing names them: the journal's and the list
// pages the change gave up go back with the commit that stops naming the
// journal, which writes the directory's page before it frees them. A kill
// between the two leaves them taken, as a cut commit may.
//
// Reads and writes run as the database's own session (-2); Begin and End
// commit it. The caller holds the database lock and, around everything but
// a read, the tables lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/format/SystemFileFormat.h"

namespace kst {

class TKSTDiskPageManager;

class TKSTTableListJournal {
 public:
  TKSTTableListJournal(TKSTDiskPageManager& pages, TKSTSystemDirectory& directory);

  // The change the directory names (read from the stored directory); none
  // when it names no journal. 30971 when it names one that cannot be read.
  std::optional<TableListJournal> Read();
  // Writes the change into a new journal and commits it together with
  // whatever session -2 has pending (the pages the change is to use), then
  // names the journal in the directory and commits that. When this raises
  // the directory names no journal, unless the failure came after the
  // directory's page reached the disk.
  void Begin(const TableListJournal& change);
  // The directory stops naming the journal, and the journal's pages and
  // `surplus` are freed, with one commit (the frees come after the
  // directory's page is written; one that fails leaves its pages taken and
  // is not raised).
  void End(const std::vector<int32_t>& surplus);

 private:
  TKSTDiskPageManager& pages_;
  TKSTSystemDirectory& directory_;
  int32_t start_page_ = -1;  // the journal found or begun
};

// Gives back what session -2 has pending after a failure, raising nothing.
void DropDatabaseSessionChanges(TKSTDiskPageManager& pages);

}  // namespace kst
