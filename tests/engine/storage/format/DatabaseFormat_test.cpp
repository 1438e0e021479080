/*
 * Tests the byte layouts of the database file's records: the main and encryption headers, the lock
 * area, the next-object-ID area, page headers, internal files, system files and journals, plus the
 * offset arithmetic that places them and the free space map geometry that picks the map pages.
 * Most tests encode into a buffer pre-filled with 0xAA, compare the bytes in hex, decode them
 * back, and show that one byte too few makes the decode return false. Several decoders accept
 * values that separate Check or IsValid calls reject, and CodeOf gives the raised error's code, or
 * 0 when nothing is raised. Multi-byte numbers appear low byte first.
 */
#include "engine/storage/format/DatabaseFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/format/FormatErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

// Renders n bytes as uppercase hex, two digits per byte with the high nibble first, so {0x4C,
// 0x00} gives "4C00" and a little-endian 4096 gives "0010".
std::string Hex(const uint8_t* p, size_t n) {
  // Indexed by one nibble, 0 to 15, so p[i] >> 4 and p[i] & 15 each pick one digit.
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

using test::CodeOf;

TEST(MainHeader, EncodesToTheByte) {
  MainHeader h;
  h.PageSize = 4096;
  h.PagesPerExtent = 8;
  h.TotalPageCount = 6;
  h.HighestUsedPage = 5;
  h.ChangeCounter = 0x01020304;
  h.EncryptedFlag = kEncryptedFlagSet;
  uint8_t buf[MainHeader::kEncodedLength];
  // Any byte that EncodeTo skips would still show as "AA", so the zero checks below prove the
  // reserved bytes are written and not left over.
  std::memset(buf, 0xAA, sizeof buf);
  h.EncodeTo(buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), "K3STRELDATASTORE");
  // Bytes 16 to 43 hold the fields. The first two are the size word, 76, which is the 16 signature
  // bytes plus these 28 plus the 32 reserved bytes checked next.
  EXPECT_EQ(Hex(buf + 16, 28),
            "4C00"               // size word 76
            "B81E85EB51B81440"   // 5.18 as an IEEE double
            "0010" "0800"        // PageSize 4096, PagesPerExtent 8
            "06000000" "05000000" "04030201"
            "02"                 // CommitState consistent
            "FF");               // encrypted
  EXPECT_EQ(Hex(buf + 44, 32), std::string(64, '0'));

  MainHeader back;
  back.PageSize = 1;
  // One byte short of the encoded length, the decode fails; setting PageSize to 1 beforehand shows
  // that a failed decode writes nothing.
  EXPECT_FALSE(back.DecodeFrom(buf, MainHeader::kEncodedLength - 1));
  EXPECT_EQ(back.PageSize, 1);  // untouched by the failed decode
  ASSERT_TRUE(back.DecodeFrom(buf, sizeof buf));
  EXPECT_TRUE(back.HasSignature());
  EXPECT_EQ(back.FormatVersion, 5.18);
  EXPECT_EQ(back.PageSize, 4096);
  // 4096 less the 40-byte page header whose layout is tested below.
  EXPECT_EQ(back.PageDataSize(), 4056);
  EXPECT_EQ(back.ChangeCounter, 0x01020304);
  EXPECT_TRUE(back.IsEncrypted());
  EXPECT_FALSE(back.NeedsAttention());
  // Both checks raise on failure, so reaching the next line is the assertion.
  back.CheckSignature();
  back.CheckGeometry();

  // Reserved bytes survive a rewrite of a header read from a file.
  buf[50] = 0x5A;
  // Decoding keeps the reserved bytes, so the re-encoded header repeats byte 50 and memcmp finds
  // the two buffers equal.
  ASSERT_TRUE(back.DecodeFrom(buf, sizeof buf));
  uint8_t again[MainHeader::kEncodedLength];
  back.EncodeTo(again);
  EXPECT_EQ(std::memcmp(buf, again, sizeof buf), 0);
}

TEST(MainHeader, ChecksRejectDamagedHeaders) {
  // A default header already carries the signature, since the valid case passes CheckSignature, so
  // only the geometry needs setting.
  MainHeader ok;
  ok.PageSize = 4096;
  ok.PagesPerExtent = 8;
  struct Case {
    const char* what;
    void (*damage)(MainHeader&);
    int32_t signature_code;
    int32_t geometry_code;
  };
  constexpr int32_t kSignature = kErrInvalidSignature.code;
  constexpr int32_t kGeometry = kErrInvalidMainHeaderGeometry.code;
  // Each case damages a copy of ok, and the two checks are independent, so a bad signature leaves
  // the geometry check passing and the other way round. Page size 40 fails because it leaves no
  // byte after the 40-byte page header, kMinPageSize and 65535 bound the accepted range, and a
  // size word of 75 is below the 76 bytes the header takes.
  const Case cases[] = {
      {"valid", [](MainHeader&) {}, 0, 0},
      {"zero bytes (a header never read)", [](MainHeader& h) { h = MainHeader(); h.Signature = {}; }, kSignature, kGeometry},
      {"page size 0", [](MainHeader& h) { h.PageSize = 0; }, 0, kGeometry},
      {"page size 40: empty data area", [](MainHeader& h) { h.PageSize = 40; }, 0, kGeometry},
      {"page size below the minimum", [](MainHeader& h) { h.PageSize = kMinPageSize - 1; }, 0, kGeometry},
      {"smallest page size", [](MainHeader& h) { h.PageSize = kMinPageSize; }, 0, 0},
      {"largest page size", [](MainHeader& h) { h.PageSize = 65535; }, 0, 0},
      {"no pages per extent", [](MainHeader& h) { h.PagesPerExtent = 0; }, 0, kGeometry},
      {"main header size word too small", [](MainHeader& h) { h.HeaderSize = 75; }, 0, kGeometry},
      {"negative page count", [](MainHeader& h) { h.TotalPageCount = -1; }, 0, kGeometry},
      {"wrong signature", [](MainHeader& h) { h.Signature[15] = 'X'; }, kSignature, 0},
  };
  for (const Case& c : cases) {
    MainHeader h = ok;
    c.damage(h);
    EXPECT_EQ(CodeOf([&] { h.CheckSignature(); }), c.signature_code) << c.what;
    EXPECT_EQ(CodeOf([&] { h.CheckGeometry(); }), c.geometry_code) << c.what;
  }
  MainHeader bad = ok;
  // The NUL and 0x01 bytes in the middle test how the message prints bytes that are not printable.
  std::memcpy(bad.Signature.data(), "K3STRELDATA\0\x01RES", 16);
  try {
    bad.CheckSignature();
    FAIL();
  } catch (const EKSTException& e) {
    // Each such byte shows as a dot, and the message quotes the found and expected signatures
    // before the native error code 10470.
    EXPECT_STREQ(e.what(),
                 "Invalid file format. Found signature: 'K3STRELDATA..RES', expected: 'K3STRELDATASTORE'"
                 " - Native error: 10470");
  }
}

TEST(MainHeader, NeedsAttention) {
  MainHeader h;
  EXPECT_FALSE(h.NeedsAttention());
  // Either a writing commit state or an old enough format version makes a header need attention;
  // the version cut lies between 2.5 and 2.99.
  h.CommitState = kCommitStateWriting;
  EXPECT_TRUE(h.NeedsAttention());
  h.CommitState = kCommitStateConsistent;
  h.FormatVersion = 2.5;
  EXPECT_TRUE(h.NeedsAttention());
  h.FormatVersion = 2.99;
  EXPECT_FALSE(h.NeedsAttention());
}

TEST(EncryptionHeader, EncodesToTheByte) {
  EncryptionHeader plain;
  // The size word "1801" is 0x0118, 280, and a decode needs all 280 bytes: 279 are refused below.
  std::vector<uint8_t> buf(EncryptionHeader::kEncodedLength, 0xAA);
  plain.EncodeTo(buf.data());
  // An unencrypted database: the size word and zeros.
  EXPECT_EQ(Hex(buf.data(), 2), "1801");
  EXPECT_TRUE(std::all_of(buf.begin() + 2, buf.end(), [](uint8_t b) { return b == 0; }));

  EncryptionHeader e;
  e.CipherID = 5;
  for (size_t i = 0; i < e.PasswordCheckBlock.size(); ++i) e.PasswordCheckBlock[i] = static_cast<uint8_t>(i);
  e.CheckCRC = 0xDEADBEEF;
  e.EncodeTo(buf.data());
  // CipherID follows the size word in two bytes, and the check block starts at byte 4, its first
  // two entries showing as "0001".
  EXPECT_EQ(Hex(buf.data(), 6), "180105000001");
  // The last check-block byte, 255, sits at 259, so the block takes bytes 4 to 259 and the CRC
  // follows at 260.
  EXPECT_EQ(buf[4 + 255], 255);
  EXPECT_EQ(Hex(buf.data() + 260, 4), "EFBEADDE");
  EncryptionHeader back;
  EXPECT_FALSE(back.DecodeFrom(buf.data(), 279));
  ASSERT_TRUE(back.DecodeFrom(buf.data(), buf.size()));
  EXPECT_EQ(back.CipherID, 5);
  EXPECT_EQ(back.PasswordCheckBlock, e.PasswordCheckBlock);
  EXPECT_EQ(back.CheckCRC, 0xDEADBEEFu);
  back.CheckSize();
  // DecodeFrom accepted the header as it was; only CheckSize refuses a size word of 279 instead of
  // 280.
  back.HeaderSize = 279;
  EXPECT_EQ(CodeOf([&] { back.CheckSize(); }), kErrInvalidEncryptionHeaderSize.code);
}

TEST(LockAreaAndNextObjectID, EncodeAndChainTheOffsets) {
  uint8_t buf[LockArea::kEncodedLength];
  std::memset(buf, 0xAA, sizeof buf);
  LockArea().EncodeTo(buf);
  // A default lock area is its size word, 20, followed by 18 zero bytes.
  EXPECT_EQ(Hex(buf, sizeof buf), "1400" + std::string(36, '0'));
  LockArea area;
  // Decoding needs only the two-byte size word, so 2 bytes succeed where 1 fails.
  EXPECT_FALSE(area.DecodeFrom(buf, 1));
  ASSERT_TRUE(area.DecodeFrom(buf, 2));
  EXPECT_EQ(area.AreaSize, 20);
  area.CheckSize();
  // A size word of 2 decodes but CheckSize refuses it.
  area.AreaSize = 2;
  EXPECT_EQ(CodeOf([&] { area.CheckSize(); }), kErrInvalidLockAreaSize.code);

  uint8_t id[4];
  NextObjectIDArea{-2}.EncodeTo(id);
  // -2 in two's complement, low byte first.
  EXPECT_EQ(Hex(id, 4), "FEFFFFFF");
  NextObjectIDArea back;
  ASSERT_TRUE(back.DecodeFrom(id, 4));
  EXPECT_EQ(back.NextObjectID, -2);

  // Offsets chain from the main header's offset, its size and the lock area's size: 0 + 76 = 76
  // for the encryption header, 76 + 280 = 356 for the lock area, 356 + 20 = 376 for the next
  // object ID, and 376 + 4 = 380 for page 0.
  const DatabaseOffsets plain = DatabaseOffsets::Compute(0, 76, 20);
  EXPECT_EQ(plain.EncryptionHeaderOffset, 76);
  EXPECT_EQ(plain.LockAreaOffset, 356);
  EXPECT_EQ(plain.NextObjectIDOffset, 376);
  EXPECT_EQ(plain.Page0Offset, 380);
  // Page n starts n whole pages after Page0Offset.
  EXPECT_EQ(plain.PageOffset(2, 4096), 380 + 2 * 4096);
  const DatabaseOffsets shifted = DatabaseOffsets::Compute(9992, 76, 20);
  EXPECT_EQ(shifted.MainHeaderOffset, 9992);
  // Every offset moves with the main header's. The header lock byte lies 4 bytes into the lock
  // area, 356 + 4 = 360 past the base.
  EXPECT_EQ(shifted.LockAreaOffset + LockArea::kHeaderLockByte, 9992 + 360);
  // The largest page number times the largest page size is far above 32 bits, so the expected
  // offset is worked out in 64 bits.
  EXPECT_EQ(shifted.PageOffset(0x7FFFFFFF, 65535), 9992 + 380 + int64_t{0x7FFFFFFF} * 65535);
}

TEST(PageHeader, EncodesToTheByte) {
  PageHeader h;
  h.PageVersion = 0x11223344;
  h.PageType = kPageTypeTableRecord;
  h.NextPageNo = -1;
  h.PageCRC = 0xA1B2C3D4;
  h.CipherID = 3;
  h.OwnerObjectID = 7;
  uint8_t buf[PageHeader::kEncodedLength];
  h.EncodeTo(buf);
  // The 40 bytes are the magic, the version, a two-byte type, the next page, the CRC, two zero
  // bytes, CipherID in one byte, a zero byte, the owner, then -1 and ten zero bytes for the fields
  // left at their defaults.
  EXPECT_EQ(Hex(buf, 40),
            "4B535450"    // "KSTP"
            "44332211"    // PageVersion
            "0A00"        // TableRecord
            "FFFFFFFF"    // no next page
            "D4C3B2A1"    // CRC
            "0000" "03" "00"
            "07000000"    // owner
            "FFFFFFFF" "0000" "0000000000000000");
  PageHeader back;
  EXPECT_FALSE(back.DecodeFrom(buf, 39));
  ASSERT_TRUE(back.DecodeFrom(buf, 40));
  EXPECT_TRUE(back.HasMagic());
  EXPECT_EQ(back.PageVersion, 0x11223344);
  EXPECT_EQ(back.PageType, kPageTypeTableRecord);
  EXPECT_EQ(back.PageCRC, 0xA1B2C3D4u);
  EXPECT_EQ(back.OwnerObjectID, 7);
  // A lowercase first byte still decodes, because DecodeFrom does not check the magic; only
  // HasMagic does.
  buf[0] = 'k';
  ASSERT_TRUE(back.DecodeFrom(buf, 40));
  EXPECT_FALSE(back.HasMagic());
}

TEST(PageHeader, TypeNamesAndVersions) {
  EXPECT_STREQ(PageTypeName(kPageTypeUnknown), "Unknown Page");
  EXPECT_STREQ(PageTypeName(kPageTypePFS), "PFS Page");
  EXPECT_STREQ(PageTypeName(kPageTypeFileSystemDirectory), "FileSystemDirectory Page");
  EXPECT_STREQ(PageTypeName(kPageTypeTableIndex), "TableIndex Page");
  // Type 13 has no name, so PageTypeName returns nullptr rather than a string.
  EXPECT_EQ(PageTypeName(13), nullptr);
  EXPECT_EQ(NextPageVersion(0), 1);
  EXPECT_EQ(NextPageVersion(0x7FFFFFFB), 0x7FFFFFFC);
  // Versions count up to 0x7FFFFFFC and then wrap to 0.
  EXPECT_EQ(NextPageVersion(0x7FFFFFFC), 0);
  // A version no stored page may carry (a freed page's, a damaged one)
  // starts again at 0.
  for (int32_t damaged : {0x7FFFFFFD, 0x7FFFFFFE, kFreedPageVersion, -1, -5, INT32_MIN}) {
    EXPECT_EQ(NextPageVersion(damaged), 0) << damaged;
  }
}

TEST(FreeSpaceMapGeometry, DefaultGeometry) {
  // Arguments are the page data size and the pages per extent. A PFS page holds one bit per page,
  // so 4056 × 8 = 32448 pages. An EAM page holds two bits per extent, so 4056 × 4 = 16224 extents
  // of 8 pages, which is 129792 pages.
  const FreeSpaceMapGeometry g(4056, 8);
  EXPECT_EQ(g.PagesPerPFS(), 32448);
  EXPECT_EQ(g.PagesPerEAM(), 129792);
  struct Case {
    int64_t page;
    bool pfs, eam;
  } cases[] = {
      {0, true, false},      {1, false, true},      {2, false, false},       {32447, false, false},
      {32448, true, false},  {32449, false, false}, {129792, true, false},   {129793, false, true},
      {129794, false, false}, {259584, true, false}, {259585, false, true},
  };
  // PFS pages fall on multiples of 32448. An EAM page falls on a multiple of 129792, or, where
  // that page is already a PFS page (as 0 and 129792 are), on the page after it.
  for (const Case& c : cases) {
    EXPECT_EQ(g.IsPFSPage(c.page), c.pfs) << c.page;
    EXPECT_EQ(g.IsEAMPage(c.page), c.eam) << c.page;
    EXPECT_EQ(g.IsMapPage(c.page), c.pfs || c.eam) << c.page;
  }
  // Page 32448 + 8*5 + 3: the second PFS page, data byte 5, bit 3.
  const auto bit = g.PFSBit(32448 + 43);
  // The page lies 43 pages past its map page, so it is bit 43: byte 43 / 8 = 5 and shift 43 % 8 =
  // 3.
  EXPECT_EQ(bit.map_page, 32448);
  EXPECT_EQ(bit.byte, 5);
  EXPECT_EQ(bit.shift, 3);
  // Extent 4*4056 + 4*2 + 3 lies in the second EAM page (page 129793).
  const auto pair = g.EAMBits(4 * 4056 + 11);
  // Extent 16235 lies past the 16224 extents the first EAM page covers, so its map is the second
  // EAM page, at 129793 because 129792 is a PFS page. Its index 11 there is byte 11 / 4 = 2, pair
  // 11 % 4 = 3 and shift 3 × 2 = 6.
  EXPECT_EQ(pair.map_page, 129793);
  EXPECT_EQ(pair.byte, 2);
  EXPECT_EQ(pair.shift, 6);
  // The first EAM page is page 1, because page 0 is a PFS page.
  EXPECT_EQ(g.EAMBits(0).map_page, 1);
  // 129793 / 8 = 16224, rounded down.
  EXPECT_EQ(g.ExtentOf(129793), 16224);
}

TEST(FreeSpaceMapGeometry, OddExtentsAndLargePages) {
  // With one page per extent an EAM page covers 4D pages: every other one
  // meets a PFS page and moves one page on.
  const FreeSpaceMapGeometry g(1000, 1);
  // Here PFS pages fall every 8000 pages and EAM pages every 4000. Page 4000 is an EAM page
  // itself, but 8000 is a PFS page, so EAMPageNo(2) moves on to 8001.
  EXPECT_TRUE(g.IsPFSPage(0));
  EXPECT_TRUE(g.IsEAMPage(1));
  EXPECT_TRUE(g.IsEAMPage(4000));
  EXPECT_FALSE(g.IsEAMPage(4001));
  EXPECT_TRUE(g.IsPFSPage(8000));
  EXPECT_TRUE(g.IsEAMPage(8001));
  EXPECT_EQ(g.EAMPageNo(1), 4000);
  EXPECT_EQ(g.EAMPageNo(2), 8001);
  // The largest geometry does not overflow: 4DE is above 2^32.
  const FreeSpaceMapGeometry big(65495, 65535);
  EXPECT_EQ(big.PagesPerEAM(), int64_t{4} * 65495 * 65535);
  // 0x7FFFFFFF is neither page 1 nor a multiple of PagesPerEAM, so it is no EAM page.
  EXPECT_FALSE(big.IsEAMPage(0x7FFFFFFF));
}

// The map-page tests avoid a division; they must agree with the remainder
// for every divisor and page number, at the edges of the 32-bit fast range
// and beyond it.
TEST(FreeSpaceMapGeometry, DivisionFreeTestsMatchRemainder) {
  // The divisors lie on both sides of 2^31 and 2^32, and include the PFS and EAM spans of the
  // default geometry and the largest EAM span.
  const int64_t divisors[] = {1, 2, 3, 7, 8 * 4056, 4 * 4056 * 8, 0x7FFFFFFF, 0xFFFFFFFF, 0x100000000,
                              int64_t{4} * 65495 * 65535};
  std::vector<int64_t> numbers = {0, 1, 2, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF,
                                  0x100000000, 0x100000001, -1, -2, INT64_MIN, INT64_MAX};
  for (int64_t d : divisors)
    for (int64_t k : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1000}, int64_t{0x7FFFFFFF} / d + 1})
      for (int64_t delta : {-1, 0, 1}) {
        // For each divisor the list gets k × d and its negative, each ±1. The last k makes k × d
        // the first multiple above 0x7FFFFFFF: d = 32448 gives k = 66183 and 2147505984.
        numbers.push_back(k * d + delta);
        numbers.push_back(-k * d + delta);
      }
  for (int64_t d : divisors) {
    const ExactDivisibility test(d);
    // The reference is C++'s %, which is 0 exactly when d divides n, for negative n as well.
    for (int64_t n : numbers) EXPECT_EQ(test.Divides(n), n % d == 0) << n << " by " << d;
  }

  // Extent 0x3FFFFFFF and 65495 × 65535 push the spans past 32 bits. Data size 1 gives spans of 8
  // pages per PFS page and only 4 or 12 per EAM page.
  const int32_t geometries[][2] = {{4056, 8}, {1000, 1}, {1, 1}, {1, 3}, {65495, 65535}, {4056, 0x3FFFFFFF}};
  for (const auto& [data_size, extent] : geometries) {
    const FreeSpaceMapGeometry g(data_size, extent);
    const int64_t pfs = g.PagesPerPFS(), eam = g.PagesPerEAM();
    std::vector<int64_t> pages = {0x7FFFFFFF, 0xFFFFFFFF, 0x100000000, -1};
    for (int64_t p = 0; p < 300; ++p) pages.push_back(p);
    for (int64_t step : {pfs, eam})
      for (int64_t k = 1; k <= 9; ++k)
        for (int64_t delta : {-1, 0, 1, 2}) pages.push_back(k * step + delta);
    for (int64_t p : pages) {
      // The reference rule: a page is a PFS page on a multiple of the PFS span. It is an EAM page
      // on a multiple of the EAM span that is not a PFS page, or one past a page that is a
      // multiple of both spans.
      const bool is_pfs = p % pfs == 0;
      const bool is_eam = p % eam == 0 ? !is_pfs : p >= 1 && (p - 1) % eam == 0 && (p - 1) % pfs == 0;
      EXPECT_EQ(g.IsPFSPage(p), is_pfs) << p << " in " << data_size << "/" << extent;
      EXPECT_EQ(g.IsEAMPage(p), is_eam) << p << " in " << data_size << "/" << extent;
      EXPECT_EQ(g.IsMapPage(p), is_pfs || is_eam) << p << " in " << data_size << "/" << extent;
    }
  }
}

TEST(InternalFile, HeaderAndChain) {
  InternalFileHeader h;
  h.StoredSize = 300;
  h.PlainSize = 1000;
  h.Compression = 1;
  uint8_t buf[10];
  h.EncodeTo(buf);
  // Ten bytes: a leading byte of 0x0A, then StoredSize 300 and PlainSize 1000 in four bytes each,
  // then the compression byte.
  EXPECT_EQ(Hex(buf, 10), "0A" "2C010000" "E8030000" "01");
  InternalFileHeader back;
  EXPECT_FALSE(back.DecodeFrom(buf, 9));
  ASSERT_TRUE(back.DecodeFrom(buf, 10));
  EXPECT_TRUE(back.IsValid());
  EXPECT_EQ(back.PlainSize, 1000);
  // DecodeDirectFrom reads just five bytes, the leading byte and StoredSize, and sets PlainSize to
  // StoredSize.
  ASSERT_TRUE(back.DecodeDirectFrom(buf, 5));
  EXPECT_EQ(back.StoredSize, 300);
  EXPECT_EQ(back.PlainSize, 300);
  buf[9] = 4;  // unknown compression
  // Compression 4 decodes but IsValid rejects it, as it rejects the StoredSize made negative below
  // by setting its top byte.
  ASSERT_TRUE(back.DecodeFrom(buf, 10));
  EXPECT_FALSE(back.IsValid());
  buf[9] = 0;
  buf[4] = 0x80;  // negative stored size
  ASSERT_TRUE(back.DecodeFrom(buf, 10));
  EXPECT_FALSE(back.IsValid());

  const InternalFileChain chain{4056};
  // The first page of a chain gives 10 of its 4056 data bytes to the header, which leaves 4046. So
  // 4046 bytes fit in one page, 4047 need two, and even an empty file takes one.
  EXPECT_EQ(chain.PagesFor(0), 1);
  EXPECT_EQ(chain.PagesFor(4046), 1);
  EXPECT_EQ(chain.PagesFor(4047), 2);
  EXPECT_EQ(chain.PageIndexOf(4045), 0);
  // File byte 4045 is data byte 4045 + 10 = 4055 of page 0. Byte 4046 starts page 1 at offset 0,
  // so later pages carry no header.
  EXPECT_EQ(chain.DataOffsetOf(4045), 4055);
  EXPECT_EQ(chain.PageIndexOf(4046), 1);
  EXPECT_EQ(chain.DataOffsetOf(4046), 0);
}

TEST(SystemFiles, DirectoryAndTableList) {
  uint8_t dir[10];
  SystemDirectoryEntry{SystemDirectoryEntry::kKindSessions, 3}.EncodeTo(dir);
  SystemDirectoryEntry{SystemDirectoryEntry::kKindTableList, 4}.EncodeTo(dir + 5);
  // Each directory entry is five bytes: the kind (2 for sessions, 1 for the table list), then the
  // start page.
  EXPECT_EQ(Hex(dir, 10), "0203000000" "0104000000");
  std::vector<SystemDirectoryEntry> entries;
  ASSERT_TRUE(DecodeSystemDirectory(dir, 10, &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Kind, SystemDirectoryEntry::kKindTableList);
  EXPECT_EQ(entries[1].StartPageNo, 4);
  // Nine bytes are not a whole number of entries, so the decode fails and leaves the vector empty.
  EXPECT_FALSE(DecodeSystemDirectory(dir, 9, &entries));
  EXPECT_TRUE(entries.empty());

  // Each entry is a length byte, 255 name bytes, then four int32 fields from byte 256.
  std::vector<uint8_t> list(2 * TableListEntry::kEncodedLength, 0xAA);
  TableListEntry t;
  t.TableName = "Pontsz\xE1mok";  // cp1250 bytes are kept as they are
  t.TableID = 12;
  t.MetadataStartPageNo = 20;
  t.MostUpdatedStartPageNo = 21;
  t.LockFileStartPageNo = 22;
  t.EncodeTo(list.data());
  TableListEntry longer;
  longer.TableName = std::string(300, 'n');
  longer.EncodeTo(list.data() + TableListEntry::kEncodedLength);
  // The name's length is 10; its bytes follow, and the rest of the name field is zero.
  EXPECT_EQ(list[0], 10);
  EXPECT_EQ(list[11], 0);  // padding is zero
  EXPECT_EQ(Hex(list.data() + 256, 16), "0C000000" "14000000" "15000000" "16000000");
  std::vector<TableListEntry> tables;
  ASSERT_TRUE(DecodeTableList(list.data(), list.size(), &tables));
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].TableName, "Pontsz\xE1mok");
  EXPECT_EQ(tables[0].LockFileStartPageNo, 22);
  // A 300-byte name is cut to 255 bytes.
  EXPECT_EQ(tables[1].TableName, std::string(255, 'n'));
  // 271 bytes are not a whole number of entries, so the list is refused.
  EXPECT_FALSE(DecodeTableList(list.data(), 271, &tables));
}

// The restructure journal: the phase byte, the table's entry, the new
// table's place; it fits the data area of the smallest page with room to
// spare, so that every change of it is one page. An empty payload is no
// restructure; a payload of another length or an unknown phase is refused.
TEST(SystemFiles, RestructureJournal) {
  static_assert(InternalFileHeader::kPayloadOffset + RestructureJournal::kEncodedLength <=
                kMinPageSize - kPageHeaderLength);
  RestructureJournal j;
  EXPECT_EQ(j.Phase, RestructureJournal::kPhaseNone);
  EXPECT_FALSE(j.HasReplacement());
  j.Phase = RestructureJournal::kPhaseSwapping;
  j.Table = {"Docs", 7, 30, 31, 32};
  j.Replacement = {"", 9, 40, 41, 42};
  std::vector<uint8_t> bytes(RestructureJournal::kEncodedLength);
  // 289 bytes: the phase byte, the table's full entry from byte 1, and the replacement's four
  // int32 fields from byte 273, without a name.
  ASSERT_EQ(bytes.size(), 289u);
  j.EncodeTo(bytes.data());
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 4);  // the name's length byte
  EXPECT_EQ(Hex(bytes.data() + 257, 16), "07000000" "1E000000" "1F000000" "20000000");
  EXPECT_EQ(Hex(bytes.data() + 273, 16), "09000000" "28000000" "29000000" "2A000000");
  RestructureJournal back;
  ASSERT_TRUE(back.DecodeFrom(bytes.data(), bytes.size()));
  EXPECT_EQ(back.Phase, RestructureJournal::kPhaseSwapping);
  EXPECT_EQ(back.Table.TableName, "Docs");
  EXPECT_EQ(back.Table.LockFileStartPageNo, 32);
  EXPECT_TRUE(back.HasReplacement());
  EXPECT_EQ(back.Replacement.MetadataStartPageNo, 40);
  // An empty payload decodes as no restructure, with no replacement.
  EXPECT_TRUE(back.DecodeFrom(bytes.data(), 0));
  EXPECT_EQ(back.Phase, RestructureJournal::kPhaseNone);
  EXPECT_FALSE(back.HasReplacement());
  EXPECT_FALSE(back.DecodeFrom(bytes.data(), bytes.size() - 1));
  // Phase 3 is not a known phase.
  bytes[0] = 3;
  EXPECT_FALSE(back.DecodeFrom(bytes.data(), bytes.size()));
}

// The journal of a table-list change: the data size and three counts, the
// chain, the pages given up, then each image with its index in the chain;
// decoding takes exactly one journal with a chain of at least one page, no
// negative count and every image inside the chain.
TEST(SystemFiles, TableListJournal) {
  TableListJournal j;
  j.DataSize = 12;
  j.Chain = {4, 17};
  j.Surplus = {23};
  j.Images = {{1, std::vector<uint8_t>(12, 0xAB)}};
  std::vector<uint8_t> bytes(j.EncodedLength());
  // A 16-byte head of DataSize and the chain, surplus and image counts, then the three page
  // numbers, then each image as a 4-byte index followed by DataSize bytes.
  ASSERT_EQ(bytes.size(), 16u + 12 + 4 + 12);
  j.EncodeTo(bytes.data());
  EXPECT_EQ(Hex(bytes.data(), 32), "0C000000" "02000000" "01000000" "01000000" "04000000" "11000000" "17000000"
                                   "01000000");
  std::string image_hex;
  for (int i = 0; i < 12; ++i) image_hex += "AB";
  EXPECT_EQ(Hex(bytes.data() + 32, 12), image_hex);
  TableListJournal back;
  ASSERT_TRUE(back.DecodeFrom(bytes.data(), bytes.size()));
  EXPECT_EQ(back.DataSize, 12);
  EXPECT_EQ(back.Chain, j.Chain);
  EXPECT_EQ(back.Surplus, j.Surplus);
  ASSERT_EQ(back.Images.size(), 1u);
  EXPECT_EQ(back.Images[0].Index, 1);
  EXPECT_EQ(back.Images[0].Data, j.Images[0].Data);
  EXPECT_FALSE(back.DecodeFrom(bytes.data(), bytes.size() - 1));
  EXPECT_FALSE(back.DecodeFrom(bytes.data(), 0));
  std::vector<uint8_t> outside = bytes;
  // Byte 28 is the first image's index.
  outside[28] = 2;  // the image of a third page of a chain of two
  EXPECT_FALSE(back.DecodeFrom(outside.data(), outside.size()));
  std::vector<uint8_t> no_chain = bytes;
  no_chain[4] = 0;
  // A chain count of 0 is refused even with the length cut by the eight bytes the two chain
  // entries took.
  EXPECT_FALSE(back.DecodeFrom(no_chain.data(), no_chain.size() - 8));
  std::vector<uint8_t> negative = bytes;
  // Byte 11 is the top byte of the surplus count, which becomes negative.
  negative[11] = 0x80;
  EXPECT_FALSE(back.DecodeFrom(negative.data(), negative.size()));
}

TEST(SystemFiles, MostUpdatedAndLockFile) {
  MostUpdatedFile m;
  m.AutoIncCounters = {0, 42};
  m.ChangeCounter = 9;
  m.RecordCount = 3;
  std::vector<uint8_t> buf(m.EncodedLength());
  // The count takes 4 bytes, each auto-increment counter 8, and ChangeCounter and RecordCount 4
  // each.
  ASSERT_EQ(buf.size(), 4u + 16 + 8);
  m.EncodeTo(buf.data());
  EXPECT_EQ(Hex(buf.data(), buf.size()),
            "02000000" "0000000000000000" "2A00000000000000" "09000000" "03000000");
  MostUpdatedFile back;
  ASSERT_TRUE(back.DecodeFrom(buf.data(), buf.size()));
  EXPECT_EQ(back.AutoIncCounters, m.AutoIncCounters);
  EXPECT_EQ(back.RecordCount, 3);
  EXPECT_FALSE(back.DecodeFrom(buf.data(), buf.size() - 1));
  // Three bytes cannot even hold the count.
  EXPECT_FALSE(back.DecodeFrom(buf.data(), 3));
  // A count that claims more fields than the bytes hold, or a negative one.
  buf[0] = 0xFF;
  // The count becomes 0x7F0000FF, far more than 28 bytes hold; with the top byte set to 0xFF it
  // becomes negative.
  buf[3] = 0x7F;
  EXPECT_FALSE(back.DecodeFrom(buf.data(), buf.size()));
  buf[3] = 0xFF;
  EXPECT_FALSE(back.DecodeFrom(buf.data(), buf.size()));

  const LockFileLayout lf{500};
  // With 500 records the layout is five lock-type rows of 500 bytes (0 to 2499), one record lock
  // byte per record (2500 to 2999), and a 6-byte slot per record from 3000, ending at 3000 + 500 ×
  // 6 = 6000.
  EXPECT_EQ(lf.Size(), 6000);
  EXPECT_EQ(lf.LockTypeByte(0, 0), 0);
  EXPECT_EQ(lf.LockTypeByte(4, 499), 4 * 500 + 499);
  EXPECT_EQ(lf.RecordLockByte(7), 2507);
  EXPECT_EQ(lf.RecordSlotOffset(499) + 6, lf.Size());
  uint8_t slot[6];
  RecordLockSlot{77, 0x0102}.EncodeTo(slot);
  // PageNo 77 in four bytes, then Slot in two, low byte first.
  EXPECT_EQ(Hex(slot, 6), "4D0000000201");
  RecordLockSlot s;
  ASSERT_TRUE(s.DecodeFrom(slot, 6));
  EXPECT_EQ(s.PageNo, 77);
  EXPECT_EQ(s.Slot, 0x0102);
}

}  // namespace
}  // namespace kst
