// Test helpers for the disk page manager: a temporary database path and the
// pages a new database starts with.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/File.h"
#include "tests/support/TempDir.h"

namespace kst::test {

// Where the pages of a test database (base 0, PageSize 4096) lie in its file.
inline constexpr int64_t kPage0 = 380;
inline constexpr int64_t kPageSize = 4096;
inline int64_t PageAt(int32_t page_no) { return kPage0 + page_no * kPageSize; }

// A database path in the temporary folder, deleted at scope exit.
class TempDatabasePath {
 public:
  TempDatabasePath() {
    static std::atomic<int> counter{0};
    path_ = kst::test::TemporaryFolder() + "/kst_pager_" + std::to_string(::getpid()) + "_" +
            std::to_string(counter++) + ".kdb";
  }
  ~TempDatabasePath() { std::remove(path_.c_str()); }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

inline void PatchFile(const std::string& path, int64_t position, const void* bytes, size_t count) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  std::fseek(f, static_cast<long>(position), SEEK_SET);
  std::fwrite(bytes, 1, count, f);
  std::fclose(f);
}

// The system pages of a new database as the disk database writes them: the
// system directory (page 2), the sessions file and the table list, committed
// by the database's own session. Stands in for the internal-file classes.
inline void WriteSystemPages(TKSTDiskPageManager& pm, int32_t max_connections) {
  {
    TKSTPageRef dir(pm.AddPage(kDatabaseSessionID, kPageTypeFileSystemDirectory));
    TKSTPageRef sessions(pm.AddPage(kDatabaseSessionID, kPageTypeActiveSessionList));
    sessions->SetEncrypt(false);
    InternalFileHeader direct;
    direct.StoredSize = max_connections;
    direct.EncodeDirectTo(sessions->Data());
    TKSTPageRef list(pm.AddPage(kDatabaseSessionID, kPageTypeTableList));
    InternalFileHeader{}.EncodeTo(list->Data());

    InternalFileHeader dir_header;
    dir_header.StoredSize = dir_header.PlainSize = 2 * SystemDirectoryEntry::kEncodedLength;
    dir_header.EncodeTo(dir->Data());
    SystemDirectoryEntry{SystemDirectoryEntry::kKindSessions, sessions->PageNo()}.EncodeTo(dir->Data() + 10);
    SystemDirectoryEntry{SystemDirectoryEntry::kKindTableList, list->PageNo()}.EncodeTo(dir->Data() + 15);
  }
  pm.ApplyChanges(kDatabaseSessionID);
}

// Creates a new database file the way the disk database does.
inline void CreateTestDatabase(const std::string& path, const TKSTPassword& password = {},
                               int32_t max_connections = 500, uint16_t page_size = 4096) {
  TKSTDiskPageManager pm;
  pm.CreateDatabaseFile(path, password, 8, page_size);
  WriteSystemPages(pm, max_connections);
  pm.CloseDatabaseFile();
}

// Opens a database single-user for writing.
inline void OpenTestDatabase(TKSTDiskPageManager& pm, const std::string& path, const TKSTPassword& password = {},
                             bool multi_user = false, bool* needs_repair_out = nullptr) {
  bool needs_repair = false, read_only = false;
  pm.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  if (needs_repair_out) *needs_repair_out = needs_repair;
}

inline MainHeader StoredMainHeader(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  MainHeader h;
  h.DecodeFrom(bytes.data(), bytes.size());
  return h;
}

}  // namespace kst::test
