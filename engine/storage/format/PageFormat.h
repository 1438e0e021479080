// Pages of a disk database: the page header, page types, page versions and
// the arithmetic of the free-space map pages.
//
// Page p occupies PageSize bytes at DatabaseOffsets::PageOffset(p). Every page
// starts with the 40-byte PageHeader; the remaining PageDataSize = D =
// PageSize - 40 bytes are its data area. In an encrypted database the data
// area of every page but the map pages, the sessions file and the table lock
// files is stored encrypted; the header always stays plain.
//
// Free-space maps (D data bytes, E = PagesPerExtent; extent x = pages xE to
// xE + E - 1):
//   PFS page k (type 3) covers pages k*8D .. k*8D + 8D - 1 and stands at the
//     first of them. Page q's bit is bit j (value 1 << j) of data byte i,
//     where 8i + j = q - k*8D. 1 = in use.
//   EAM page k (type 2) covers extents k*4D .. k*4D + 4D - 1 and stands at
//     page k*4DE, or one page later when a PFS page stands there. Extent x's
//     two bits are bits 2j and 2j+1 of data byte i, 4i + j = x - k*4D:
//     3 = every page in use, 1 = at least one page free, 0 = nothing known.
//   A page is a map page when its number is a multiple of 8D or of 4DE, or
//     one more than a multiple of both. Map pages are in use, never
//     encrypted, never freed and never handed out. A new map page has data
//     byte 0 = 1 (its own bit, or extent 0 of its range) and zeros elsewhere.
// With D = 4056 and E = 8 every EAM page stands right after a PFS page.
// Page numbers are int32; the products above are computed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/DataTypes.h"

namespace kst {

inline constexpr size_t kPageHeaderLength = 40;

// Page types; the numbers are stored in the page header.
inline constexpr uint16_t kPageTypeUnknown = 0;
inline constexpr uint16_t kPageTypeEmpty = 1;
inline constexpr uint16_t kPageTypeEAM = 2;
inline constexpr uint16_t kPageTypePFS = 3;
inline constexpr uint16_t kPageTypeFileSystemDirectory = 4;
inline constexpr uint16_t kPageTypeActiveSessionList = 5;
inline constexpr uint16_t kPageTypeTableList = 6;
inline constexpr uint16_t kPageTypeTableLocks = 7;
inline constexpr uint16_t kPageTypeTableMetaData = 8;
inline constexpr uint16_t kPageTypeTableMostUpdated = 9;
inline constexpr uint16_t kPageTypeTableRecord = 10;
inline constexpr uint16_t kPageTypeTableBlob = 11;
inline constexpr uint16_t kPageTypeTableIndex = 12;
inline constexpr uint16_t kPageTypeLast = kPageTypeTableIndex;

// The names used in messages, indexed by page type, are the engine's one
// table PageTypeNames (engine/core/DataTypes.h).
static_assert(kPageTypeCount == kPageTypeLast + 1);

// The system directory's first page.
inline constexpr int32_t SystemDirectoryPageNo = 2;

// Page versions: a stored page's version lies in 0 .. 0x7FFFFFFC; a freed page
// carries kFreedPageVersion. A new page starts at a random value below
// kInitialPageVersionLimit; every write stores NextPageVersion(previous).
// A previous value outside the stored range (a freed or damaged page) starts
// again at 0, so the result always lies in the stored range.
inline constexpr int32_t kFreedPageVersion = 0x7FFFFFFF;
inline constexpr int32_t kInitialPageVersionLimit = 0x3FFFFFFF;
inline constexpr int32_t NextPageVersion(int32_t version) {
  return version < 0 || version >= 0x7FFFFFFC ? 0 : version + 1;
}

// PageHeader: the first 40 bytes of every page.
//
//   offset size  field
//      0     4   magic "KSTP"
//      4     4   PageVersion (int32): see NextPageVersion
//      8     2   PageType (uint16)
//     10     4   NextPageNo (int32): next page of a chain, -1 ends it
//     14     4   PageCRC (uint32): CRC of the plain data area (encrypted pages only)
//     18     2   reserved, 0
//     20     1   CipherID: cipher of this page's data area (encrypted pages only)
//     21     1   reserved, 0
//     22     4   OwnerObjectID (int32): TableID of the owning table, else -1
//     26     4   reserved (int32), -1
//     30     2   reserved (uint16), 0
//     32     8   reserved, zero
//
// The defaults are those of a new page; reserved fields are kept as read.
// The offsets below are the one statement of the layout: the codec, the page
// object's in-place accessors and the page manager's page writes use them.
struct PageHeader {
  static constexpr size_t kEncodedLength = kPageHeaderLength;
  static constexpr uint8_t kMagic[4] = {'K', 'S', 'T', 'P'};

  static constexpr size_t kMagicOffset = 0;
  static constexpr size_t kPageVersionOffset = 4;
  static constexpr size_t kPageTypeOffset = 8;
  static constexpr size_t kNextPageNoOffset = 10;
  static constexpr size_t kPageCRCOffset = 14;
  static constexpr size_t kReserved18Offset = 18;
  static constexpr size_t kCipherIDOffset = 20;
  static constexpr size_t kReserved21Offset = 21;
  static constexpr size_t kOwnerObjectIDOffset = 22;
  static constexpr size_t kReserved26Offset = 26;
  static constexpr size_t kReserved30Offset = 30;
  static constexpr size_t kReserved32Offset = 32;
  static constexpr size_t kReserved32Length = 8;
  static_assert(kReserved32Offset + kReserved32Length == kEncodedLength);

  uint8_t Magic[4] = {'K', 'S', 'T', 'P'};
  int32_t PageVersion = 0;
  uint16_t PageType = kPageTypeUnknown;
  int32_t NextPageNo = -1;
  uint32_t PageCRC = 0;
  uint16_t Reserved18 = 0;
  uint8_t CipherID = 0;
  uint8_t Reserved21 = 0;
  int32_t OwnerObjectID = -1;
  int32_t Reserved26 = -1;
  uint16_t Reserved30 = 0;
  uint8_t Reserved32[kReserved32Length] = {};

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t length);
  bool HasMagic() const;
};

// The name of a page type for messages; nullptr above kPageTypeLast.
const char* PageTypeName(uint16_t page_type);

// Whether a fixed divisor d > 0 divides a page number, without a division
// in the usual case: every page read asks whether its page is a map page,
// and a 64-bit division costs more there than the rest of the test. For n
// and d below 2^32, with c = floor((2^64 - 1) / d) + 1, d divides n exactly
// when n * c mod 2^64 <= c - 1 (Lemire, Kaser and Kurz, "Faster remainder by
// direct computation", 2019; d = 1 gives c = 0, which holds for every n).
// Other values take the plain remainder.
class ExactDivisibility {
 public:
  explicit ExactDivisibility(int64_t d)
      : d_(d), c_(~uint64_t{0} / static_cast<uint64_t>(d) + 1) {}

  bool Divides(int64_t n) const {
    const uint64_t u = static_cast<uint64_t>(n);
    if ((u | static_cast<uint64_t>(d_)) <= 0xFFFFFFFFu) return u * c_ <= c_ - 1;
    return n % d_ == 0;
  }

 private:
  int64_t d_;
  uint64_t c_;
};

// Where the free-space maps of a file lie and which bits they use.
class FreeSpaceMapGeometry {
 public:
  // data_size = D > 0, pages_per_extent = E > 0 (MainHeader::CheckGeometry
  // guarantees both for a file that opened).
  FreeSpaceMapGeometry(int32_t data_size, int32_t pages_per_extent);

  int64_t PagesPerPFS() const { return pages_per_pfs_; }       // 8D
  int64_t ExtentsPerEAM() const { return extents_per_eam_; }   // 4D
  int64_t PagesPerEAM() const { return pages_per_eam_; }       // 4DE
  int32_t PagesPerExtent() const { return pages_per_extent_; }

  bool IsPFSPage(int64_t page_no) const { return pfs_step_.Divides(page_no); }
  bool IsEAMPage(int64_t page_no) const {
    if (eam_step_.Divides(page_no)) return !IsPFSPage(page_no);
    // One page after a place where a PFS and an EAM page meet.
    return page_no >= 1 && eam_step_.Divides(page_no - 1) && IsPFSPage(page_no - 1);
  }
  bool IsMapPage(int64_t page_no) const { return IsPFSPage(page_no) || IsEAMPage(page_no); }

  // The PFS page that covers page_no, and page_no's bit in its data area.
  struct BitPosition {
    int64_t map_page;
    int32_t byte;   // data-area offset
    int32_t shift;  // bit number, 0 = least significant
  };
  BitPosition PFSBit(int64_t page_no) const;

  int64_t ExtentOf(int64_t page_no) const { return page_no / pages_per_extent_; }
  // The EAM page that covers extent x, and the lower bit of x's pair.
  BitPosition EAMBits(int64_t extent) const;
  // Where EAM page k stands.
  int64_t EAMPageNo(int64_t k) const;

 private:
  int32_t pages_per_extent_;
  int64_t pages_per_pfs_;
  int64_t extents_per_eam_;
  int64_t pages_per_eam_;
  ExactDivisibility pfs_step_;  // by pages_per_pfs_
  ExactDivisibility eam_step_;  // by pages_per_eam_
};

}  // namespace kst
