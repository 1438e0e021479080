#include "engine/storage/disk/TableFiles.h"

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/file/DiskTablePagesCacheManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/streams/Compression.h"

namespace kst {

TKSTTableFiles::TKSTTableFiles(TKSTDiskPageManager& pages)
    : metadata_(pages, kPageTypeTableMetaData, true),
      most_updated_(pages, kPageTypeTableMostUpdated),
      locks_(pages) {}

TKSTTableFiles::Starts TKSTTableFiles::CreateTableFiles(int32_t max_connections) {
  CloseTableFiles();
  Starts starts;
  starts.lock_file = locks_.CreateLocksFile(max_connections);
  metadata_.Create(kDatabaseSessionID);
  starts.metadata = metadata_.StartPage();
  most_updated_.Create(kDatabaseSessionID);
  starts.most_updated = most_updated_.StartPage();
  metadata_.Close();
  most_updated_.Close();
  // The lock file is opened once its pages are on disk (after the commit of
  // session -2): it is read and locked in place.
  return starts;
}

void TKSTTableFiles::OpenTableFiles(const Starts& starts, const TKSTDirectFileChain* known_locks) {
  metadata_.Open(starts.metadata);
  most_updated_.Open(starts.most_updated);
  if (known_locks != nullptr && known_locks->start_page == starts.lock_file)
    locks_.OpenKnownLocksFile(*known_locks);
  else
    locks_.OpenLocksFile(starts.lock_file);
}

void TKSTTableFiles::CloseTableFiles() {
  metadata_.Close();
  most_updated_.Close();
  locks_.Close();
}

void TKSTTableFiles::DeleteTableFiles() {
  metadata_.Delete(kDatabaseSessionID);
  most_updated_.Delete(kDatabaseSessionID);
  locks_.DeleteLocksFile();
}

void TKSTTableFiles::SaveMetadata(TKSTSessionID s, const std::vector<uint8_t>& stream) {
  metadata_.WriteFile(s, stream.data(), kMetadataCompressionLevel, kCompAlgZlib, static_cast<int32_t>(stream.size()));
}

std::vector<uint8_t> TKSTTableFiles::LoadMetadata(TKSTSessionID s, TKSTUnpackedCopy* copy) {
  return metadata_.ReadRecords(s, 1, copy);
}

void TKSTTableFiles::SaveMostUpdated(TKSTSessionID s, const MostUpdatedFile& counters) {
  // Room for the counters as the table sizes it; the encoded form must fit.
  const size_t room = (counters.AutoIncCounters.size() * 8 + 8) * 4;
  if (counters.EncodedLength() > room) throw EKSTException(kErrTableHeaderData);
  std::vector<uint8_t> bytes(counters.EncodedLength());
  counters.EncodeTo(bytes.data());
  most_updated_.WriteFile(s, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
}

MostUpdatedFile TKSTTableFiles::LoadMostUpdated(TKSTSessionID s, int32_t table_id,
                                                TKSTDiskTablePagesCacheManager& cache) {
  if (!most_updated_.IsOpen()) throw EKSTException(kErrMostUpdatedNil);
  const bool check = !cache.IsStampKnown(s, table_id);
  const auto size = most_updated_.GetSize(s, check);
  std::vector<uint8_t> bytes(static_cast<size_t>(size.plain));
  most_updated_.ReadFile(s, bytes.data(), size.loaded, size.plain);
  MostUpdatedFile counters;
  if (!counters.DecodeFrom(bytes.data(), bytes.size())) throw EKSTException(kErrTableCountersData);
  // Counters the session wrote into its own pages and has not committed are
  // no stamp: a rollback never writes them, another process may.
  if (!most_updated_.ChangedBy(s)) cache.SetStamp(s, table_id, counters.ChangeCounter);
  return counters;
}

}  // namespace kst
