// Fixtures of the disk engine's tests: a new database opened by two page
// managers, each with its own file handle, which hold byte-range locks
// against each other as two processes would.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/disk/TableLocksFile.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"

namespace kst::test {

class TwoHandleDatabase {
 public:
  explicit TwoHandleDatabase(int32_t max_connections = 500) {
    CreateTestDatabase(path_.str(), {}, max_connections);
    OpenTestDatabase(a_, path_.str(), {}, true);
    OpenTestDatabase(b_, path_.str(), {}, true);
  }

  // A new lock file for n slots, committed, opened through both handles.
  int32_t AddLocksFile(int32_t n) {
    TKSTTableLocksFile maker(a_);
    const int32_t start = maker.CreateLocksFile(n);
    a_.ApplyChanges(kDatabaseSessionID);
    return start;
  }

  const std::string& path() const { return path_.str(); }
  TKSTDiskPageManager& a() { return a_; }
  TKSTDiskPageManager& b() { return b_; }

 private:
  TempDatabasePath path_;
  TKSTDiskPageManager a_;
  TKSTDiskPageManager b_;
};

// A disk database object on a path. Table objects come from the disk table
// layer; these tests need none.
class DiskDatabase : public TKSTDiskDatabaseData {
 public:
  explicit DiskDatabase(const std::string& path) { DatabaseName = path; }
  TKSTTableData* CreateTableData(TKSTCursorState&) override { return nullptr; }
};

// What a session asks for when it connects.
struct Session : TKSTSessionState {
  explicit Session(bool multi_user, bool exclusive = false) {
    MultiUser = multi_user;
    Exclusive = exclusive;
  }
};

// The entries of the table list as they lie in the closed file at `path`,
// read without the engine's database object, so that nothing is put right
// first (a change cut half-way shows as it was left); none when the list
// cannot be read.
inline std::optional<std::vector<TableListEntry>> StoredTableList(const std::string& path) {
  TKSTDiskPageManager pages;
  OpenTestDatabase(pages, path);
  std::optional<std::vector<TableListEntry>> entries;
  try {
    TKSTSystemDirectory directory(pages);
    directory.Load();
    TKSTInternalDBTransactedAccessFile list(pages, kPageTypeTableList);
    list.Open(directory.FindEntry(SystemDirectoryEntry::kKindTableList));
    const std::vector<uint8_t> bytes = list.ReadRecords(kDatabaseSessionID, TableListEntry::kEncodedLength);
    std::vector<TableListEntry> decoded;
    if (DecodeTableList(bytes.data(), bytes.size(), &decoded)) entries = std::move(decoded);
  } catch (const EKSTException&) {
    // Unreadable: none.
  }
  pages.CloseDatabaseFile();
  return entries;
}

}  // namespace kst::test
