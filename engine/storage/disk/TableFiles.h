// `TKSTTableFiles`: the three internal files every table of a disk database
// has, and the stored forms the table data reads and writes through them.
//
//  - metadata (transacted, type 8): the table's definitions as one stream,
//    stored zlib-compressed at level 1, and rewritten whole (a commit cut
//    short leaves the old definitions or the new ones: nothing could work
//    them out again from a mix); what the stream holds is the table layer's
//    business;
//  - most-updated (transacted, type 9, uncompressed): the counters of
//    MostUpdatedFile (SystemFileFormat.h), reread under every table lock;
//  - lock file (TKSTTableLocksFile): the table and record lock bytes.
//
// Creation and deletion run as the database's own session (-2).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/disk/TableLocksFile.h"
#include "engine/storage/format/SystemFileFormat.h"

namespace kst {

class TKSTDiskTablePagesCacheManager;

class TKSTTableFiles {
 public:
  static constexpr uint8_t kMetadataCompressionLevel = 1;

  explicit TKSTTableFiles(TKSTDiskPageManager& pages);

  struct Starts {
    int32_t metadata = -1;
    int32_t most_updated = -1;
    int32_t lock_file = -1;
  };
  // New files (a lock file for max_connections slots), opened.
  Starts CreateTableFiles(int32_t max_connections);
  // `known_locks`, when given, is where an earlier open found the lock file
  // that starts.lock_file names; it is then not walked again.
  void OpenTableFiles(const Starts& starts, const TKSTDirectFileChain* known_locks = nullptr);
  void CloseTableFiles();
  void DeleteTableFiles();
  bool IsOpen() const { return metadata_.IsOpen(); }

  void SaveMetadata(TKSTSessionID s, const std::vector<uint8_t>& stream);
  // `copy`: see TKSTUnpackedCopy.
  std::vector<uint8_t> LoadMetadata(TKSTSessionID s, TKSTUnpackedCopy* copy = nullptr);

  // 20164 when the counters need more bytes than their buffer holds.
  void SaveMostUpdated(TKSTSessionID s, const MostUpdatedFile& counters);
  // The counters, read as cheaply as the cache bookkeeping allows: the
  // currency of the file's pages is checked only when the session has no
  // stamp for the table, and the payload only when the first page had to be
  // reloaded; the session's stamp for the table becomes the change counter,
  // unless the session wrote the counters itself and has not committed them.
  // 20176 when the files are closed, 20172 for counters that do not decode.
  MostUpdatedFile LoadMostUpdated(TKSTSessionID s, int32_t table_id, TKSTDiskTablePagesCacheManager& cache);

  TKSTInternalDBTransactedAccessFile& Metadata() { return metadata_; }
  TKSTInternalDBTransactedAccessFile& MostUpdated() { return most_updated_; }
  TKSTTableLocksFile& Locks() { return locks_; }

 private:
  TKSTInternalDBTransactedAccessFile metadata_;
  TKSTInternalDBTransactedAccessFile most_updated_;
  TKSTTableLocksFile locks_;
};

}  // namespace kst
