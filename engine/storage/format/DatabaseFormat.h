// The fixed regions at the start of a disk database.
//
// A disk database is one file, or lies inside a larger file behind other data
// at the database base B (found by TKSTDatabaseFile::FindSignature). From B:
//
//   B + 0     76 bytes   MainHeader
//   B + 76   280 bytes   EncryptionHeader
//   B + 356   20 bytes   LockArea
//   B + 376    4 bytes   NextObjectIDArea
//   B + 380              page 0, page 1, ... each PageSize bytes (PageFormat.h)
//
// The regions are chained by their size words: the encryption header begins
// the main header's size word after B, the lock area 280 bytes after that,
// the NextObjectID area the lock area's size word after the lock area, and
// page 0 four bytes later (DatabaseOffsets::Compute). A valid file has the
// fixed sizes above. The file ends after the last page. All numbers are
// little-endian; every codec below writes its fields one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kst {

inline constexpr size_t kSignatureLength = 16;
// The 16 signature bytes that open the main header, no terminator.
inline constexpr std::array<uint8_t, kSignatureLength> kDatabaseSignature = {
    'K', '3', 'S', 'T', 'R', 'E', 'L', 'D', 'A', 'T', 'A', 'S', 'T', 'O', 'R', 'E'};
inline constexpr double kCurrentFormatVersion = 5.18;
// Files of a lower FormatVersion are of the old format and need conversion.
inline constexpr double kOldFormatVersionLimit = 2.99;

inline constexpr uint8_t kCommitStateWriting = 1;     // a commit is writing pages
inline constexpr uint8_t kCommitStateConsistent = 2;  // the last commit finished
inline constexpr uint8_t kEncryptedFlagSet = 0xFF;

// Page sizes a database file may have. The page header takes 40 bytes; the
// smallest size leaves room for every fixed structure at the start of a data
// area (internal-file header, map bytes, record and index page headers) so
// that no reader can index past a page. A stored size outside these bounds is
// a damaged header.
inline constexpr uint32_t kMinPageSize = 512;
inline constexpr uint32_t kMaxPageSize = 65535;  // the stored field is 16 bits

// MainHeader: 76 bytes at B.
//
//   offset size  field
//      0    16   signature "K3STRELDATASTORE"
//     16     2   HeaderSize (uint16): 76; the encryption header starts this far after B
//     18     8   FormatVersion (IEEE double): 5.18 when created
//     26     2   PageSize (uint16): bytes per page, page header included
//     28     2   PagesPerExtent (uint16): pages per extent of the free-space maps
//     30     4   TotalPageCount (int32): pages in the file
//     34     4   HighestUsedPage (int32): highest used non-map page, -1 when none
//     38     4   ChangeCounter (int32): +1 at the end of every commit that wrote
//     42     1   CommitState: 2 consistent, 1 a commit is writing pages
//     43     1   EncryptedFlag: 0xFF when page data areas are encrypted, else 0
//     44    32   reserved: zero when created, rewritten as read
//
// FormatVersion and the reserved bytes are written only at creation; later
// writes rewrite the copy read from the file, so they are kept here as read.
struct MainHeader {
  static constexpr size_t kEncodedLength = 76;

  std::array<uint8_t, kSignatureLength> Signature = kDatabaseSignature;
  uint16_t HeaderSize = kEncodedLength;
  double FormatVersion = kCurrentFormatVersion;
  uint16_t PageSize = 0;
  uint16_t PagesPerExtent = 0;
  int32_t TotalPageCount = 0;
  int32_t HighestUsedPage = -1;
  int32_t ChangeCounter = 0;
  uint8_t CommitState = kCommitStateConsistent;
  uint8_t EncryptedFlag = 0;
  std::array<uint8_t, 32> Reserved{};

  void EncodeTo(uint8_t* dst) const;
  // False (and *this unchanged) when fewer than kEncodedLength bytes are given.
  bool DecodeFrom(const uint8_t* src, size_t length);

  bool HasSignature() const { return Signature == kDatabaseSignature; }
  // Raises kErrInvalidSignature unless the signature is right.
  void CheckSignature() const;
  // Raises kErrInvalidMainHeaderGeometry when the size word or the page
  // geometry would make offsets overlap or a reader divide by zero or index
  // outside a page: HeaderSize below 76, PageSize outside
  // [kMinPageSize, kMaxPageSize], PagesPerExtent 0, negative TotalPageCount.
  void CheckGeometry() const;

  // The file needs repair or conversion: the last commit did not finish, or
  // the file is of the old format.
  bool NeedsAttention() const {
    return CommitState != kCommitStateConsistent || FormatVersion < kOldFormatVersionLimit;
  }
  bool IsEncrypted() const { return EncryptedFlag != 0; }
  int32_t PageDataSize() const;  // PageSize - 40
};

// EncryptionHeader: 280 bytes right after the main header.
//
//   offset size  field
//      0     2   HeaderSize (uint16): 280; anything else is a damaged file
//      2     1   CipherID: the page cipher (0..7), meaningful when encrypted
//      3     1   reserved, 0
//      4   256   PasswordCheckBlock: 256 random bytes (each 0..254) stored
//                encrypted as one buffer with the page cipher under the
//                database password
//    260     4   CheckCRC (uint32): CalculateCRC32 (register 0) of the 256
//                plain bytes; a password is right when the decrypted block
//                gives this CRC
//    264    16   reserved, zero
//
// An unencrypted database stores the size word and zeros.
struct EncryptionHeader {
  static constexpr size_t kEncodedLength = 280;
  static constexpr size_t kCheckBlockLength = 256;

  uint16_t HeaderSize = kEncodedLength;
  uint8_t CipherID = 0;
  uint8_t Reserved3 = 0;
  std::array<uint8_t, kCheckBlockLength> PasswordCheckBlock{};
  uint32_t CheckCRC = 0;
  std::array<uint8_t, 16> Reserved{};

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t length);
  // Raises kErrInvalidEncryptionHeaderSize unless HeaderSize is 280.
  void CheckSize() const;
};

// LockArea: 20 bytes after the encryption header: the uint16 size word 20 and
// 18 zero bytes, never rewritten after creation. Readers read only the size
// word. Two of its bytes are byte-range lock targets:
//   byte 3  the tables lock (creating, deleting, renaming, emptying, opening tables)
//   byte 4  the header lock (read-modify-write of the main header: allocation,
//           commit, page count, open)
struct LockArea {
  static constexpr size_t kEncodedLength = 20;
  static constexpr size_t kSizeWordLength = 2;
  static constexpr int64_t kTablesLockByte = 3;
  static constexpr int64_t kHeaderLockByte = 4;

  uint16_t AreaSize = kEncodedLength;

  void EncodeTo(uint8_t* dst) const;
  // Needs only the size word (kSizeWordLength bytes).
  bool DecodeFrom(const uint8_t* src, size_t length);
  // Raises kErrInvalidLockAreaSize when the size word is below 20:
  // the NextObjectID area would overlap the lock bytes.
  void CheckSize() const;
};

// NextObjectIDArea: 4 bytes after the lock area: int32 NextObjectID, the last
// object id handed out (0 when created); table ids come from it. Its first
// byte is also the lock target that serialises the increment.
struct NextObjectIDArea {
  static constexpr size_t kEncodedLength = 4;

  int32_t NextObjectID = 0;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t length);
};

// Absolute file offsets of the regions, chained by their size words.
struct DatabaseOffsets {
  int64_t MainHeaderOffset = 0;
  int64_t EncryptionHeaderOffset = 76;
  int64_t LockAreaOffset = 356;
  int64_t NextObjectIDOffset = 376;
  int64_t Page0Offset = 380;

  // From the base and the two size words that chain the regions.
  static DatabaseOffsets Compute(int64_t base, uint16_t main_header_size, uint16_t lock_area_size);

  // Offset of byte 0 of page `page_no` (which must be >= 0).
  int64_t PageOffset(int32_t page_no, uint16_t page_size) const {
    return Page0Offset + int64_t{page_no} * page_size;
  }
};

}  // namespace kst
