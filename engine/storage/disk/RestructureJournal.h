// `TKSTRestructureJournal`: the journal of the restructure in progress of a
// database file (RestructureJournal in SystemFileFormat.h), a transacted
// internal file of one page that the system directory names (kind 3).
//
// A file gets its journal with its first restructure: the page is made and
// committed, then entered in the system directory with a commit of page 2
// alone, so that the directory never names a page that is not on disk (a
// kill between the two leaves one page unnamed). Each change of the journal
// is then one page: a commit cut short leaves it as it was or as it became.
//
// Other processes add the journal too, so Exists asks the stored directory
// until it finds it; after that its page never moves. Reads and writes run
// as the database's own session (-2); the caller commits, holds the
// database lock and, for every read that decides anything, the tables lock.
//
// The same header gives the hook through which tests see (or die at) the
// steps of a restructure.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/format/SystemFileFormat.h"

namespace kst {

class TKSTDiskPageManager;

class TKSTRestructureJournal {
 public:
  TKSTRestructureJournal(TKSTDiskPageManager& pages, TKSTSystemDirectory& directory);

  bool Exists();
  // Makes the journal (phase none) and enters it in the system directory,
  // each committed by itself.
  void Create();
  // Phase none when the file has no journal, or when what the page holds is
  // no journal.
  RestructureJournal Read();
  // Into session -2's pages: the caller commits.
  void Write(const RestructureJournal& journal);

 private:
  TKSTDiskPageManager& pages_;
  TKSTSystemDirectory& directory_;
  TKSTInternalDBTransactedAccessFile file_;
};

// Process-wide observer of the steps of a restructure, for tests: called
// with the step's name ("journal-reserved", "replacement-made",
// "journal-swapping", "table-swapped", "journal-cleared": cleared by the
// commit that drops the table the restructure leaves behind) once the step
// is committed. Empty: nothing is called.
using TKSTRestructureStepHook = std::function<void(std::string_view step)>;
void SetRestructureStepHook(TKSTRestructureStepHook hook);
void RestructureStep(std::string_view step);

}  // namespace kst
