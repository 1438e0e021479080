/*
 * Encodes and decodes the page header at named offsets and maps type numbers to names.
 * FreeSpaceMapGeometry turns a page or extent number into the map page, byte and bit that hold its
 * state: one bit per page in PFS pages, and two bits per extent in EAM pages.
 */
#include "engine/storage/format/PageFormat.h"

#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace kst {

using platform::DecodeFixed16;
using platform::DecodeFixed32;
using platform::DecodeInt32;
using platform::EncodeFixed16;
using platform::EncodeFixed32;
using platform::EncodeInt32;

const char* PageTypeName(uint16_t page_type) {
  // Any type above kPageTypeLast yields nullptr, so callers must handle a missing name.
  return page_type <= kPageTypeLast ? PageTypeNames[page_type] : nullptr;
}

void PageHeader::EncodeTo(uint8_t* dst) const {
  std::memcpy(dst + kMagicOffset, Magic, sizeof Magic);
  EncodeInt32(dst + kPageVersionOffset, PageVersion);
  EncodeFixed16(dst + kPageTypeOffset, PageType);
  EncodeInt32(dst + kNextPageNoOffset, NextPageNo);
  EncodeFixed32(dst + kPageCRCOffset, PageCRC);
  EncodeFixed16(dst + kReserved18Offset, Reserved18);
  dst[kCipherIDOffset] = CipherID;
  dst[kReserved21Offset] = Reserved21;
  EncodeInt32(dst + kOwnerObjectIDOffset, OwnerObjectID);
  EncodeInt32(dst + kReserved26Offset, Reserved26);
  EncodeFixed16(dst + kReserved30Offset, Reserved30);
  std::memcpy(dst + kReserved32Offset, Reserved32, kReserved32Length);
}

bool PageHeader::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  std::memcpy(Magic, src + kMagicOffset, sizeof Magic);
  PageVersion = DecodeInt32(src + kPageVersionOffset);
  PageType = DecodeFixed16(src + kPageTypeOffset);
  NextPageNo = DecodeInt32(src + kNextPageNoOffset);
  PageCRC = DecodeFixed32(src + kPageCRCOffset);
  Reserved18 = DecodeFixed16(src + kReserved18Offset);
  CipherID = src[kCipherIDOffset];
  Reserved21 = src[kReserved21Offset];
  OwnerObjectID = DecodeInt32(src + kOwnerObjectIDOffset);
  Reserved26 = DecodeInt32(src + kReserved26Offset);
  Reserved30 = DecodeFixed16(src + kReserved30Offset);
  std::memcpy(Reserved32, src + kReserved32Offset, kReserved32Length);
  return true;
}

bool PageHeader::HasMagic() const { return std::memcmp(Magic, kMagic, 4) == 0; }

// The counts are computed in int64 to avoid overflow. For example, a data size of 4056 with 8
// pages per extent gives 32448 pages per PFS page and 129792 pages per EAM page.
FreeSpaceMapGeometry::FreeSpaceMapGeometry(int32_t data_size, int32_t pages_per_extent)
    : pages_per_extent_(pages_per_extent),
      pages_per_pfs_(int64_t{8} * data_size),
      extents_per_eam_(int64_t{4} * data_size),
      pages_per_eam_(int64_t{4} * data_size * pages_per_extent),
      pfs_step_(pages_per_pfs_),
      eam_step_(pages_per_eam_) {}

FreeSpaceMapGeometry::BitPosition FreeSpaceMapGeometry::PFSBit(int64_t page_no) const {
  // For example, with 32448 pages per PFS page, page 32458 has k=1 and offset 10, giving byte 1,
  // bit 2; the first field is 32448.
  const int64_t k = page_no / pages_per_pfs_;
  const int64_t offset = page_no - k * pages_per_pfs_;
  return {k * pages_per_pfs_, static_cast<int32_t>(offset / 8), static_cast<int32_t>(offset % 8)};
}

int64_t FreeSpaceMapGeometry::EAMPageNo(int64_t k) const {
  const int64_t first = k * pages_per_eam_;
  // When the range's first page is a PFS page, the EAM page takes the page after it.
  return IsPFSPage(first) ? first + 1 : first;
}

FreeSpaceMapGeometry::BitPosition FreeSpaceMapGeometry::EAMBits(int64_t extent) const {
  const int64_t k = extent / extents_per_eam_;
  const int64_t offset = extent - k * extents_per_eam_;
  // Each byte holds four extents at two bits apiece: an offset of 6 gives byte 1, bit 4.
  return {EAMPageNo(k), static_cast<int32_t>(offset / 4), static_cast<int32_t>(2 * (offset % 4))};
}

}  // namespace kst
