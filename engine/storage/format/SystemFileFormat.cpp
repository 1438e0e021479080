/*
 * Encodes and decodes the stored forms of internal file headers and system files. Each type writes
 * its fields at fixed offsets into a caller's buffer and reads them back after a length check.
 * Integers go through the platform byte-order helpers, so a field's byte order does not depend on
 * the host. EncodeTo never checks the buffer size: the caller supplies kEncodedLength bytes, or
 * EncodedLength() for the table-list journal and the counters file. Directory and table-list
 * arrays decode through one template that accepts only a whole number of entries.
 */
#include "engine/storage/format/SystemFileFormat.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace kst {

using platform::DecodeFixed16;
using platform::DecodeInt32;
using platform::DecodeInt64;
using platform::EncodeFixed16;
using platform::EncodeInt32;
using platform::EncodeInt64;

namespace {
// The highest compression number IsValid accepts; 0 to 3 are the four kinds the header lists.
constexpr uint8_t kLastCompression = 3;  // PPMd
}

void InternalFileHeader::EncodeTo(uint8_t* dst) const {
  // The direct part fills bytes 0 to 4, so the full header is the direct one followed by PlainSize
  // at byte 5 and Compression at byte 9.
  EncodeDirectTo(dst);
  EncodeInt32(dst + 5, PlainSize);
  dst[9] = Compression;
}

void InternalFileHeader::EncodeDirectTo(uint8_t* dst) const {
  dst[0] = PayloadOffset;
  EncodeInt32(dst + 1, StoredSize);
}

bool InternalFileHeader::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  // The direct decode also sets PlainSize and Compression to their direct defaults, and the next
  // two lines overwrite both. Its own length check cannot fail here, since at least 10 bytes have
  // already been checked.
  DecodeDirectFrom(src, length);
  PlainSize = DecodeInt32(src + 5);
  Compression = src[9];
  return true;
}

bool InternalFileHeader::DecodeDirectFrom(const uint8_t* src, size_t length) {
  if (length < kDirectEncodedLength) return false;
  PayloadOffset = src[0];
  StoredSize = DecodeInt32(src + 1);
  // A direct file is never compressed, so its plain size equals its stored size; this lets IsValid
  // check a direct header by the same rules.
  PlainSize = StoredSize;
  Compression = 0;
  return true;
}

bool InternalFileHeader::IsValid() const {
  // Only the offset must have an exact value; the sizes need only be non-negative, and nothing
  // relates PlainSize to StoredSize.
  return PayloadOffset == kPayloadOffset && StoredSize >= 0 && PlainSize >= 0 &&
         Compression <= kLastCompression;
}

void SystemDirectoryEntry::EncodeTo(uint8_t* dst) const {
  dst[0] = Kind;
  EncodeInt32(dst + 1, StartPageNo);
}

bool SystemDirectoryEntry::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  Kind = src[0];
  StartPageNo = DecodeInt32(src + 1);
  return true;
}

void TableListEntry::EncodeTo(uint8_t* dst) const {
  // Example: a 300-byte name stores length byte 255 and its first 255 bytes; a 10-byte name stores
  // 10, and bytes 11 to 255 stay zero from the memset.
  const size_t n = std::min(TableName.size(), kMaxNameLength);
  std::memset(dst, 0, 256);
  dst[0] = static_cast<uint8_t>(n);
  std::memcpy(dst + 1, TableName.data(), n);
  EncodeInt32(dst + 256, TableID);
  EncodeInt32(dst + 260, MetadataStartPageNo);
  EncodeInt32(dst + 264, MostUpdatedStartPageNo);
  EncodeInt32(dst + 268, LockFileStartPageNo);
}

bool TableListEntry::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  // The length byte cannot exceed 255, so the name always lies inside the
  // 256-byte field.
  TableName.assign(reinterpret_cast<const char*>(src + 1), src[0]);
  TableID = DecodeInt32(src + 256);
  MetadataStartPageNo = DecodeInt32(src + 260);
  MostUpdatedStartPageNo = DecodeInt32(src + 264);
  LockFileStartPageNo = DecodeInt32(src + 268);
  return true;
}

namespace {
template <class Entry>
bool DecodeArray(const uint8_t* src, size_t length, std::vector<Entry>* out) {
  out->clear();
  // Example: a 544-byte table-list payload gives two entries; 545 bytes fails and leaves out
  // empty. An empty payload gives an empty array and true.
  if (length % Entry::kEncodedLength != 0) return false;
  // Each entry is decoded from exactly kEncodedLength bytes, so its own length check always passes
  // and its result is not needed.
  out->resize(length / Entry::kEncodedLength);
  for (size_t i = 0; i < out->size(); ++i) {
    (*out)[i].DecodeFrom(src + i * Entry::kEncodedLength, Entry::kEncodedLength);
  }
  return true;
}
}  // namespace

bool DecodeSystemDirectory(const uint8_t* src, size_t length, std::vector<SystemDirectoryEntry>* out) {
  return DecodeArray(src, length, out);
}

bool DecodeTableList(const uint8_t* src, size_t length, std::vector<TableListEntry>* out) {
  return DecodeArray(src, length, out);
}

void RestructureJournal::EncodeTo(uint8_t* dst) const {
  dst[0] = Phase;
  Table.EncodeTo(dst + 1);
  // Only the replacement's four integers follow the 272-byte entry, and its name is not written,
  // which makes 1 + 272 + 16 = 289 bytes.
  uint8_t* r = dst + 1 + TableListEntry::kEncodedLength;
  EncodeInt32(r, Replacement.TableID);
  EncodeInt32(r + 4, Replacement.MetadataStartPageNo);
  EncodeInt32(r + 8, Replacement.MostUpdatedStartPageNo);
  EncodeInt32(r + 12, Replacement.LockFileStartPageNo);
}

bool RestructureJournal::DecodeFrom(const uint8_t* src, size_t length) {
  *this = RestructureJournal{};
  if (length == 0) return true;
  // A phase above 2 is refused before any field is read.
  if (length != kEncodedLength || src[0] > kPhaseSwapping) return false;
  if (!Table.DecodeFrom(src + 1, TableListEntry::kEncodedLength)) return false;
  Phase = src[0];
  const uint8_t* r = src + 1 + TableListEntry::kEncodedLength;
  Replacement.TableID = DecodeInt32(r);
  Replacement.MetadataStartPageNo = DecodeInt32(r + 4);
  Replacement.MostUpdatedStartPageNo = DecodeInt32(r + 8);
  Replacement.LockFileStartPageNo = DecodeInt32(r + 12);
  return true;
}

size_t TableListJournal::EncodedLength() const {
  // Example: D = 4056 with a 3-page chain, 1 surplus page and 2 images gives 16 + 4*4 + 2*4060 =
  // 8152 bytes.
  return 16 + 4 * (Chain.size() + Surplus.size()) + Images.size() * (4 + static_cast<size_t>(DataSize));
}

void TableListJournal::EncodeTo(uint8_t* dst) const {
  EncodeInt32(dst, DataSize);
  EncodeInt32(dst + 4, static_cast<int32_t>(Chain.size()));
  EncodeInt32(dst + 8, static_cast<int32_t>(Surplus.size()));
  EncodeInt32(dst + 12, static_cast<int32_t>(Images.size()));
  uint8_t* p = dst + 16;
  // Chain and surplus page numbers are written back to back with no separator; the counts at
  // offsets 4 and 8 tell a reader where one list ends.
  for (const std::vector<int32_t>* pages : {&Chain, &Surplus}) {
    for (int32_t page : *pages) {
      EncodeInt32(p, page);
      p += 4;
    }
  }
  for (const Image& image : Images) {
    EncodeInt32(p, image.Index);
    // Each image must hold at least DataSize bytes, since this copy reads that many whatever the
    // vector's size.
    std::memcpy(p + 4, image.Data.data(), static_cast<size_t>(DataSize));
    p += 4 + DataSize;
  }
}

bool TableListJournal::DecodeFrom(const uint8_t* src, size_t length) {
  *this = TableListJournal{};
  if (length < 16) return false;
  const int32_t data_size = DecodeInt32(src);
  const int32_t chain = DecodeInt32(src + 4);
  const int32_t surplus = DecodeInt32(src + 8);
  const int32_t images = DecodeInt32(src + 12);
  // The data size must exceed the 10-byte internal file header, and the chain needs at least one
  // page; surplus pages and images may be zero.
  if (data_size <= static_cast<int32_t>(InternalFileHeader::kEncodedLength) || chain < 1 || surplus < 0 ||
      images < 0)
    return false;
  // Each count is below 2^31, so the sum fits in 64 bits whatever size_t is.
  const uint64_t wanted = 16 + 4 * (uint64_t{static_cast<uint32_t>(chain)} + static_cast<uint32_t>(surplus)) +
                          uint64_t{static_cast<uint32_t>(images)} * (4 + static_cast<uint32_t>(data_size));
  // The length must match exactly, so a short payload or trailing bytes fail before any vector is
  // sized.
  if (wanted != length) return false;
  DataSize = data_size;
  const uint8_t* p = src + 16;
  for (std::vector<int32_t>* pages : {&Chain, &Surplus}) {
    // One loop fills both lists, choosing its count by which vector it is filling.
    pages->resize(static_cast<size_t>(pages == &Chain ? chain : surplus));
    for (int32_t& page : *pages) {
      page = DecodeInt32(p);
      p += 4;
    }
  }
  Images.resize(static_cast<size_t>(images));
  for (Image& image : Images) {
    image.Index = DecodeInt32(p);
    // An image index outside 0 .. chain - 1 clears the whole journal, so a refused decode never
    // leaves partly filled lists.
    if (image.Index < 0 || image.Index >= chain) {
      *this = TableListJournal{};
      return false;
    }
    image.Data.assign(p + 4, p + 4 + data_size);
    p += 4 + data_size;
  }
  return true;
}

void MostUpdatedFile::EncodeTo(uint8_t* dst) const {
  // Example: three fields encode to 4 + 3*8 + 8 = 36 bytes: the count, three int64 counters, then
  // ChangeCounter and RecordCount.
  EncodeInt32(dst, static_cast<int32_t>(AutoIncCounters.size()));
  uint8_t* p = dst + 4;
  for (int64_t counter : AutoIncCounters) {
    EncodeInt64(p, counter);
    p += 8;
  }
  EncodeInt32(p, ChangeCounter);
  EncodeInt32(p + 4, RecordCount);
}

bool MostUpdatedFile::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < 4) return false;
  const int32_t n = DecodeInt32(src);
  // n is at most 2^31 - 1, so 8n + 12 fits in 64 bits whatever size_t is.
  if (n < 0 || uint64_t{length} < uint64_t{8} * static_cast<uint32_t>(n) + 12) return false;
  AutoIncCounters.resize(static_cast<size_t>(n));
  const uint8_t* p = src + 4;
  for (int64_t& counter : AutoIncCounters) {
    counter = DecodeInt64(p);
    p += 8;
  }
  ChangeCounter = DecodeInt32(p);
  RecordCount = DecodeInt32(p + 4);
  return true;
}

void RecordLockSlot::EncodeTo(uint8_t* dst) const {
  EncodeInt32(dst, PageNo);
  // The 16-bit slot follows the page number at bytes 4 and 5.
  EncodeFixed16(dst + 4, Slot);
}

bool RecordLockSlot::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  PageNo = DecodeInt32(src);
  Slot = DecodeFixed16(src + 4);
  return true;
}

}  // namespace kst
