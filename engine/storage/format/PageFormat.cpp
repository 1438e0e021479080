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
  return page_type <= kPageTypeLast ? PageTypeNames[page_type] : nullptr;
}

void PageHeader::EncodeTo(uint8_t* dst) const {
  std::memcpy(dst, Magic, 4);
  EncodeInt32(dst + 4, PageVersion);
  EncodeFixed16(dst + 8, PageType);
  EncodeInt32(dst + 10, NextPageNo);
  EncodeFixed32(dst + 14, PageCRC);
  EncodeFixed16(dst + 18, Reserved18);
  dst[20] = CipherID;
  dst[21] = Reserved21;
  EncodeInt32(dst + 22, OwnerObjectID);
  EncodeInt32(dst + 26, Reserved26);
  EncodeFixed16(dst + 30, Reserved30);
  std::memcpy(dst + 32, Reserved32, 8);
}

bool PageHeader::DecodeFrom(const uint8_t* src, size_t length) {
  if (length < kEncodedLength) return false;
  std::memcpy(Magic, src, 4);
  PageVersion = DecodeInt32(src + 4);
  PageType = DecodeFixed16(src + 8);
  NextPageNo = DecodeInt32(src + 10);
  PageCRC = DecodeFixed32(src + 14);
  Reserved18 = DecodeFixed16(src + 18);
  CipherID = src[20];
  Reserved21 = src[21];
  OwnerObjectID = DecodeInt32(src + 22);
  Reserved26 = DecodeInt32(src + 26);
  Reserved30 = DecodeFixed16(src + 30);
  std::memcpy(Reserved32, src + 32, 8);
  return true;
}

bool PageHeader::HasMagic() const { return std::memcmp(Magic, kMagic, 4) == 0; }

FreeSpaceMapGeometry::FreeSpaceMapGeometry(int32_t data_size, int32_t pages_per_extent)
    : pages_per_extent_(pages_per_extent),
      pages_per_pfs_(int64_t{8} * data_size),
      extents_per_eam_(int64_t{4} * data_size),
      pages_per_eam_(int64_t{4} * data_size * pages_per_extent) {}

bool FreeSpaceMapGeometry::IsEAMPage(int64_t page_no) const {
  if (page_no % pages_per_eam_ == 0) return !IsPFSPage(page_no);
  // One page after a place where a PFS and an EAM page meet.
  return page_no >= 1 && (page_no - 1) % pages_per_eam_ == 0 && IsPFSPage(page_no - 1);
}

FreeSpaceMapGeometry::BitPosition FreeSpaceMapGeometry::PFSBit(int64_t page_no) const {
  const int64_t k = page_no / pages_per_pfs_;
  const int64_t offset = page_no - k * pages_per_pfs_;
  return {k * pages_per_pfs_, static_cast<int32_t>(offset / 8), static_cast<int32_t>(offset % 8)};
}

int64_t FreeSpaceMapGeometry::EAMPageNo(int64_t k) const {
  const int64_t first = k * pages_per_eam_;
  return IsPFSPage(first) ? first + 1 : first;
}

FreeSpaceMapGeometry::BitPosition FreeSpaceMapGeometry::EAMBits(int64_t extent) const {
  const int64_t k = extent / extents_per_eam_;
  const int64_t offset = extent - k * extents_per_eam_;
  return {EAMPageNo(k), static_cast<int32_t>(offset / 4), static_cast<int32_t>(2 * (offset % 4))};
}

}  // namespace kst
