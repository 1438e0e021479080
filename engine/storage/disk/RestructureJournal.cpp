/*
 * Keeps the journal of a database file's restructure in one internal file whose start page the
 * system directory holds. Exists opens that file on first success and keeps it open, Create makes
 * and registers the file when it is missing, and Read and Write move one encoded
 * RestructureJournal through it. A process-wide step hook lets tests watch the steps of a
 * restructure.
 */
#include "engine/storage/disk/RestructureJournal.h"

#include <utility>
#include <vector>

#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"

namespace kst {

namespace {

// A function-local static, so the hook exists on first use whatever order other statics are
// initialised in.
TKSTRestructureStepHook& StepHook() {
  static TKSTRestructureStepHook hook;
  return hook;
}

}  // namespace

void SetRestructureStepHook(TKSTRestructureStepHook hook) { StepHook() = std::move(hook); }

void RestructureStep(std::string_view step) {
  // An empty std::function tests false, so with no hook set this does nothing instead of throwing
  // bad_function_call.
  if (StepHook()) StepHook()(step);
}

TKSTRestructureJournal::TKSTRestructureJournal(TKSTDiskPageManager& pages, TKSTSystemDirectory& directory)
    : pages_(pages), directory_(directory), file_(pages, kPageTypeTableList) {}

bool TKSTRestructureJournal::Exists() {
  // Once found, the directory is not read again.
  if (file_.IsOpen()) return true;
  // The stored directory is reloaded because another process may have added the journal since the
  // last look.
  directory_.Load();
  const int32_t start = directory_.FindEntry(SystemDirectoryEntry::kKindRestructureJournal);
  if (start >= 0) file_.Open(start);
  return file_.IsOpen();
}

void TKSTRestructureJournal::Create() {
  if (Exists()) return;
  TKSTInternalDBTransactedAccessFile file(pages_, kPageTypeTableList);
  try {
    file.Create(kDatabaseSessionID);
    pages_.ApplyChanges(kDatabaseSessionID);
    directory_.Load();
    directory_.AddEntry(SystemDirectoryEntry::kKindRestructureJournal, file.StartPage());
    directory_.Save();
    pages_.ApplyChanges(kDatabaseSessionID);
  } catch (...) {
    pages_.CancelChanges(kDatabaseSessionID);
    directory_.Load();
    throw;
  }
  file_.Open(file.StartPage());
}

RestructureJournal TKSTRestructureJournal::Read() {
  RestructureJournal journal;
  if (!Exists()) return journal;
  const std::vector<uint8_t> bytes = file_.ReadRecords(kDatabaseSessionID, 1);
  // Bytes that do not decode give a default journal instead of a half-filled one.
  if (!journal.DecodeFrom(bytes.data(), bytes.size())) journal = RestructureJournal{};
  return journal;
}

void TKSTRestructureJournal::Write(const RestructureJournal& journal) {
  uint8_t bytes[RestructureJournal::kEncodedLength] = {};
  // Phase none is stored as an empty payload, not as the encoded zeros.
  if (journal.Phase == RestructureJournal::kPhaseNone) {
    file_.WriteFile(kDatabaseSessionID, bytes, 0, 0, 0);
    return;
  }
  journal.EncodeTo(bytes);
  file_.WriteFile(kDatabaseSessionID, bytes, 0, 0, static_cast<int32_t>(sizeof bytes));
}

}  // namespace kst
