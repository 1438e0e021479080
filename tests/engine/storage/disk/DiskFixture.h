// Fixtures of the disk engine's tests: a new database opened by two page
// managers, each with its own file handle, which hold byte-range locks
// against each other as two processes would.
#pragma once

#include <memory>

#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/disk/TableLocksFile.h"
#include "engine/storage/file/DiskPageManager.h"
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

}  // namespace kst::test
