// Fuzz target: the start of a database file from arbitrary bytes, as an open
// reads it: the signature scan, the main header, the encryption header and
// the lock area with their checks, then the page geometry the header gives.
// The same bytes are also decoded as the system files' payloads. Invariants:
// a base found holds the signature and the size word inside the file; a
// header that passed its checks gives a usable page geometry; payloads that
// decode re-encode to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/DatabaseFile.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "engine/storage/format/FormatErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"

namespace {

// Runs every input through two independent passes: DecodeAsPayloads tries each system-file decoder
// on the whole buffer, then OpenAsDatabase writes the bytes to a temporary file and reads the
// headers in sequence. In that sequence each read's offset comes from the previous header:
// signature base, then main header, then encryption header, then lock size word. Any broken
// invariant calls Check, which aborts so the fuzzer records it as a crash. Engine exceptions from
// the header checks are accepted only with one of five listed codes.
void Check(bool ok) {
  if (!ok) std::abort();
}

// All three checked reads report this one code, so the catch accepts a short read from any of them
// with a single comparison.
constexpr const kst::TKSTError& kReadError = kst::kErrReadMainHeader;

void OpenAsDatabase(const uint8_t* data, size_t size) {
  std::string path;
  // Without a temporary file there is nothing to test, so the input is skipped rather than treated
  // as a fault.
  if (platform::MakeTemporaryFile(&path) != platform::kErrorSuccess) return;
  // The guard's destructor unlinks the temporary file on each return from this function.
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  {
    // The handle sits in its own block so it is destroyed before the database file opens the same
    // path.
    platform::TFileHandle h;
    Check(h.Open(path, platform::TFileAccess::kReadWrite, platform::TFileShare::kReadWrite) == 0);
    Check(h.WriteAt(data, size, 0) == 0);
  }
  kst::TKSTDatabaseFile file;
  file.OpenFile(path, kst::TKSTDatabaseFile::kAccessReadOnly, kst::TKSTDatabaseFile::kShareReadWrite);
  int64_t base = -1;
  const bool found = file.FindSignature(&base);
  // A failed search must leave base at 0, so the header reads then start at the file's first byte.
  Check(found || base == 0);
  if (found) {
    // 18 bytes are the 16-byte signature plus the two-byte word after it, and both must lie inside
    // the input.
    Check(base >= 0 && static_cast<size_t>(base) + 18 <= size);
    Check(std::memcmp(data + base, kst::kDatabaseSignature.data(), 16) == 0);
    Check(data[base + 16] == 76 && data[base + 17] == 0);
  }
  try {
    uint8_t buf[kst::EncryptionHeader::kEncodedLength];
    file.ReadBufferChecked(buf, kReadError, base, kst::MainHeader::kEncodedLength);
    kst::MainHeader main;
    Check(main.DecodeFrom(buf, kst::MainHeader::kEncodedLength));
    // These checks raise instead of returning false, so reaching the next line means both passed.
    main.CheckSignature();
    main.CheckGeometry();
    Check(main.PageDataSize() >= static_cast<int32_t>(kst::kMinPageSize - kst::kPageHeaderLength));
    Check(main.PagesPerExtent > 0);
    // The encryption header follows the main header, and the lock word follows that; for example,
    // base 512 with HeaderSize 128 reads at 640, then at 640 plus the encryption header's length.
    const int64_t encryption_offset = base + main.HeaderSize;
    file.ReadBufferChecked(buf, kReadError, encryption_offset, kst::EncryptionHeader::kEncodedLength);
    kst::EncryptionHeader encryption;
    Check(encryption.DecodeFrom(buf, sizeof buf));
    encryption.CheckSize();
    const int64_t lock_offset = encryption_offset + kst::EncryptionHeader::kEncodedLength;
    file.ReadBufferChecked(buf, kReadError, lock_offset, kst::LockArea::kSizeWordLength);
    kst::LockArea lock;
    Check(lock.DecodeFrom(buf, kst::LockArea::kSizeWordLength));
    lock.CheckSize();
    // The offset computed by the library must equal the one derived by hand above.
    const kst::DatabaseOffsets offsets = kst::DatabaseOffsets::Compute(base, main.HeaderSize, lock.AreaSize);
    Check(offsets.LockAreaOffset == lock_offset && offsets.Page0Offset >= base + 380);

    const kst::FreeSpaceMapGeometry geometry(main.PageDataSize(), main.PagesPerExtent);
    // Page 0 must be a PFS page, page 1 an EAM page, and page 2 no map page.
    Check(geometry.IsPFSPage(0) && geometry.IsEAMPage(1) && !geometry.IsMapPage(2));
    const int64_t last = main.TotalPageCount;
    const auto bit = geometry.PFSBit(last);
    Check(bit.map_page <= last && bit.byte >= 0 && bit.byte < main.PageDataSize() && bit.shift < 8);
    const auto pair = geometry.EAMBits(geometry.ExtentOf(last));
    Check(pair.byte >= 0 && pair.byte < main.PageDataSize() && pair.shift < 8);
    const kst::InternalFileChain chain{main.PageDataSize()};
    // Even an empty chain takes one page.
    Check(chain.PagesFor(0) == 1);
  } catch (const kst::EKSTException& e) {
    const int32_t code = e.NativeErrorCode();
    Check(code == kReadError.code || code == kst::kErrInvalidSignature.code ||
          code == kst::kErrInvalidMainHeaderGeometry.code || code == kst::kErrInvalidEncryptionHeaderSize.code ||
          code == kst::kErrInvalidLockAreaSize.code);
  }
  file.CloseFile();
}

void DecodeAsPayloads(const uint8_t* data, size_t size) {
  std::vector<kst::SystemDirectoryEntry> directory;
  if (kst::DecodeSystemDirectory(data, size, &directory)) {
    std::vector<uint8_t> again(size);
    // Entries are re-encoded back to back at 5 bytes each, so 3 entries fill bytes 0 to 14.
    for (size_t i = 0; i < directory.size(); ++i) directory[i].EncodeTo(again.data() + 5 * i);
    Check(size == 0 || std::memcmp(again.data(), data, size) == 0);
  }
  std::vector<kst::TableListEntry> tables;
  if (kst::DecodeTableList(data, size, &tables)) {
    for (const auto& t : tables) Check(t.TableName.size() <= kst::TableListEntry::kMaxNameLength);
  }
  kst::MostUpdatedFile counters;
  if (counters.DecodeFrom(data, size)) {
    // The counters may use only a prefix of the input, so only that prefix is compared.
    Check(counters.EncodedLength() <= size);
    std::vector<uint8_t> again(counters.EncodedLength());
    counters.EncodeTo(again.data());
    Check(std::memcmp(again.data(), data, again.size()) == 0);
  }
  kst::TableListJournal journal;
  if (journal.DecodeFrom(data, size)) {
    // The journal must consume exactly the whole input.
    Check(journal.EncodedLength() == size);
    std::vector<uint8_t> again(size);
    journal.EncodeTo(again.data());
    Check(std::memcmp(again.data(), data, size) == 0);
  }
  kst::InternalFileHeader header;
  if (header.DecodeFrom(data, size)) {
    uint8_t again[kst::InternalFileHeader::kEncodedLength];
    header.EncodeTo(again);
    // Only the header's fixed length is compared; any bytes after it are ignored.
    Check(std::memcmp(again, data, sizeof again) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 65536 bytes are skipped.
  if (size > 1 << 16) return 0;
  DecodeAsPayloads(data, size);
  OpenAsDatabase(data, size);
  return 0;
}
