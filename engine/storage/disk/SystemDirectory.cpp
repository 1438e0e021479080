/*
 * Keeps the system directory's entries in memory between a Load, which reads the whole file from
 * its fixed page, and a Save, which writes them all back. Neither commits.
 * CreateDatabaseSystemFiles builds a new database's system files and commits them once.
 */
#include "engine/storage/disk/SystemDirectory.h"

#include "engine/storage/disk/ActiveSessionsFile.h"
#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/TableListFile.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"

namespace kst {

TKSTSystemDirectory::TKSTSystemDirectory(TKSTDiskPageManager& pages)
    : file_(pages, kPageTypeFileSystemDirectory) {}

void TKSTSystemDirectory::Create() {
  file_.Create(kDatabaseSessionID);
  // Load always opens the directory at SystemDirectoryPageNo without any lookup, so creation must
  // land on that page.
  if (file_.StartPage() != SystemDirectoryPageNo)
    throw EKSTException(kErrSystemDirectoryCreate, {SystemDirectoryPageNo, file_.StartPage()});
}

void TKSTSystemDirectory::Load() {
  // Reopened on every Load, so the entries always come from the stored file.
  file_.Open(SystemDirectoryPageNo);
  const auto bytes = file_.ReadRecords(kDatabaseSessionID, SystemDirectoryEntry::kEncodedLength);
  DecodeSystemDirectory(bytes.data(), bytes.size(), &entries_);
}

void TKSTSystemDirectory::Save() {
  // Entries are written back to back in memory order, for example three entries fill 3 ×
  // kEncodedLength bytes.
  std::vector<uint8_t> bytes(entries_.size() * SystemDirectoryEntry::kEncodedLength);
  for (size_t i = 0; i < entries_.size(); ++i)
    entries_[i].EncodeTo(bytes.data() + i * SystemDirectoryEntry::kEncodedLength);
  file_.WriteFile(kDatabaseSessionID, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
}

// No duplicate check: FindEntry returns the first entry of a kind, and RemoveEntry removes all of
// them.
void TKSTSystemDirectory::AddEntry(uint8_t kind, int32_t start_page) { entries_.push_back({kind, start_page}); }

void TKSTSystemDirectory::RemoveEntry(uint8_t kind) {
  std::erase_if(entries_, [&](const SystemDirectoryEntry& e) { return e.Kind == kind; });
}

int32_t TKSTSystemDirectory::FindEntry(uint8_t kind) const {
  for (const auto& e : entries_)
    if (e.Kind == kind) return e.StartPageNo;
  return -1;
}

void CreateDatabaseSystemFiles(TKSTDiskPageManager& pages, int32_t max_connections) {
  TKSTSystemDirectory directory(pages);
  directory.Create();
  directory.AddEntry(SystemDirectoryEntry::kKindSessions,
                     TKSTActiveSessionsFile(pages).CreateSessionsFile(max_connections));
  directory.AddEntry(SystemDirectoryEntry::kKindTableList, TKSTTableListFile(pages, directory).Create());
  // Save before the single commit, so the directory and the two files it names reach the disk
  // together.
  directory.Save();
  pages.ApplyChanges(kDatabaseSessionID);
}

}  // namespace kst
