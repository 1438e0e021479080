// The page store of a database file.
//
// FILE FORMAT
//
// A database is one file, or lies inside a larger file at the base B found by
// the signature scan. From B: the main header (76 bytes), the encryption
// header (280), the lock area (20), the NextObjectID counter (4), then the
// pages, page p at B + 380 + p * PageSize. The byte layouts are the codecs of
// DatabaseFormat.h (headers), PageFormat.h (page header, page types, map
// arithmetic) and SystemFileFormat.h (internal and system files); this file
// keeps the rules that tie them together.
//
// Pages. Every page starts with a 40-byte header that is always stored in the
// clear. In an encrypted database (EncryptedFlag set) the data area of every
// page but the map pages and the pages of the direct internal files (session
// slots and table lock files, whose bytes are lock targets) is stored
// encrypted with the cipher named in the page's own header byte 20, and the
// header's CRC field holds CalculateCRC32 of the plain data area: a page
// whose decrypted data area does not give that CRC is corrupt (30446), and
// it never stays in the cache. A page's version goes up by one with every
// write (wrapping at 0x7FFFFFFD to 0); a freed page carries 0x7FFFFFFF. In
// multi-user use a process compares the stored version with its cached one
// to learn that another process rewrote a page, or freed it and took its
// number again: a new page's first version is drawn by the page manager's
// own generator there (NewPageVersion), so that no two processes start
// pages at the same versions.
//
// Free space. PFS pages (one bit per page) and EAM pages (two bits per
// extent) stand at fixed places (PageFormat.h); TotalPageCount and
// HighestUsedPage of the main header bound them. TKSTDatabaseFreeSpaceManager
// keeps them, reaching the file through TKSTFreeSpaceFile, which this class
// implements; allocation and release are written at once, under the header
// lock, outside any session's transaction, so a rollback gives numbers back
// by releasing them.
//
// Locks. Byte-range locks on single bytes, taken with bounded retries
// (RetryLock in HeaderLock.h, 4500 tries 20 ms apart unless said otherwise):
// lock-area byte 4 is the header lock (every read-modify-write of the main
// header: the open, allocation and release, the commit, the page count),
// byte 3 the tables lock, the first byte of the NextObjectID counter
// serialises object ids.
// The header lock nests inside the process; the byte is held once.
//
// COMMIT
//
// A session's changed and new pages stay in its page list until ApplyChanges:
//   1. Nothing queued: nothing happens (no lock, no header write).
//   2. Take the header lock and reread the main header.
//   3. Remember the CommitState found, write CommitState 1.
//   4. Release the numbers taken ahead that no page took (AllocatePageNo),
//      then write the session's pages: those marked WriteFirst (pages that
//      others point at, such as BLOB pages) before the rest, each group in
//      ascending order, a run of consecutive pages with one write (each
//      page with its version advanced and, when encrypted, its CRC and
//      cipher id set; the cached image itself is never encrypted). There is
//      no journal: a commit cut short leaves some pages written and others
//      not, and this order makes sure no written page points at one that
//      was not. Only then release the numbers the session gave up (a page
//      given up is not written), all under the one lock (each map page read
//      and written once per batch, each freed page's version set to the
//      freed marker first, the file cut once): a commit cut before or
//      during the releases leaves pages taken that nothing names (space a
//      repair gives back), never a page that the written ones name free in
//      the maps, where another process would be handed it. A release that
//      fails here leaves its numbers taken and fails nothing: the pages are
//      written.
//   5. ChangeCounter + 1, and CommitState 2 only when step 3 found 2: a file
//      left at 1 by a commit that did not finish stays marked until a repair
//      rebuilds it, however many commits follow. Write the main header.
//      (MarkCommitsFinished writes 2 once the database has repair-opened
//      every table of the file, or a repair copies the tables to a new file.)
//   6. Release the header lock (also when an exception passes).
// The file is not flushed here; the database's commit flushes on request.
// Pages that nothing names yet may reach the file ahead of the commit
// (WriteNewPages: the full data pages of a large BLOB); they are named only
// by pages this commit writes, so a commit cut short never names them
// without having them.
// A failed write (or a process that dies) in step 4 leaves CommitState 1 on
// disk: the file still opens and reports that it needs attention.
//
// INVARIANTS
//  - The main header copy is reread under the header lock before every
//    change and written back before the lock goes.
//  - Sizes read from the file are checked before use: page size, header size
//    words, TotalPageCount and HighestUsedPage must describe a possible file
//    (the format's checks, FormatErrors.h, and kErrInvalidPageCounters);
//    page numbers must lie in the file.
//  - Nothing is written when the cipher fails: the failure is raised first.
#include "engine/storage/file/DiskPageManager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/pager/PagerErrors.h"
#include "engine/streams/Crc32.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Random.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"

namespace kst {

using platform::DecodeFixed32;
using platform::DecodeInt32;
using platform::EncodeFixed32;
using platform::EncodeInt32;

TKSTDiskPageManager::TKSTDiskPageManager() : TKSTPageManager(4096, kPageHeaderLength) { ResetHeaders(); }

TKSTDiskPageManager::~TKSTDiskPageManager() {
  if (file_.Opened() && free_space_) ReleaseReservedPageNos();
}

void TKSTDiskPageManager::ResetHeaders() {
  main_header_ = MainHeader{};
  encryption_header_ = EncryptionHeader{};
  lock_area_ = LockArea{};
  offsets_ = DatabaseOffsets{};
}

void TKSTDiskPageManager::CheckFileOpen(const TKSTError& closed) const {
  if (!file_.Opened()) throw EKSTException(closed);
}

void TKSTDiskPageManager::CheckPagesOpen() const { CheckFileOpen(kErrPageStoreClosed); }

// ---- Create, open, close ----

void TKSTDiskPageManager::CreateDatabaseFile(const std::string& file_name, const TKSTPassword& password,
                                             uint16_t pages_per_extent, uint16_t page_size) {
  if (file_.Opened()) throw EKSTException(kErrCreateWhileOpen, {file_name});
  if (page_size < kMinPageSize || pages_per_extent == 0) throw EKSTException(kErrCreateGeometry);
  const bool encrypted = !password.Password.empty();
  if (encrypted) CheckCipherID(password.CipherID);

  ResetHeaders();
  password_ = password;
  SetGeometry(page_size, kPageHeaderLength);
  scratch_ = KSTBlock(page_size);
  cipher_ = encrypted ? std::make_unique<TKSTPageCipher>(password.Password) : nullptr;
  file_.CreateFile(file_name);
  try {
    main_header_.EncryptedFlag = encrypted ? kEncryptedFlagSet : 0;
    main_header_.PageSize = page_size;
    main_header_.PagesPerExtent = pages_per_extent;
    if (encrypted) {
      encryption_header_.CipherID = password.CipherID;
      auto& block = encryption_header_.PasswordCheckBlock;
      for (auto& b : block) b = static_cast<uint8_t>(platform::Random(255));
      encryption_header_.CheckCRC = CalculateCRC32(0, block.data(), static_cast<int32_t>(block.size()));
      if (!cipher_->Encrypt(password.CipherID, block.data(), static_cast<int32_t>(block.size())))
        throw EKSTException(kErrEncryptCheckBlock);
    }
    WriteMainHeader();
    WriteEncryptionHeader();
    WriteLockArea();
    InitNextObjectID();
    free_space_ = std::make_unique<TKSTDatabaseFreeSpaceManager>(static_cast<TKSTFreeSpaceFile&>(*this));
  } catch (...) {
    CloseDatabaseFile();
    throw;
  }
}

bool TKSTDiskPageManager::IsFileReadOnly(const std::string& file_name, bool multi_user,
                                         bool* attribute_read_only) {
  *attribute_read_only = false;
  if (platform::FileIsReadOnly(file_name)) {
    *attribute_read_only = true;
    return true;
  }
  // The file opened as a writer of this access mode would open it.
  auto writable = [&](uint32_t* error) {
    platform::TFileHandle probe;
    *error = probe.Open(file_name, platform::TFileAccess::kReadWrite,
                        multi_user ? platform::TFileShare::kReadWrite : platform::TFileShare::kRead);
    if (*error != 0) return false;
    uint8_t byte = 0;
    size_t done = 0;
    return !(probe.ReadAt(&byte, 1, 0, &done) == 0 && done == 1 && probe.WriteAt(&byte, 1, 0) != 0);
  };
  uint32_t error = 0;
  if (writable(&error)) return false;
  if (error != platform::kErrorSharingViolation) return true;
  // Another handle refused the probe. One that writes while this open would
  // deny writing makes the file read-only for this open. One that holds the
  // file to itself (a repair or a copy, an exclusive open) only makes it
  // busy: the open refuses it (30364). Taken for read-only, it would give an
  // open made just after the holder let go a handle for reading alone, and
  // that process's first write would fail with its open long gone through.
  // While a handle of ours reads the file nobody holds it to itself, so the
  // probe asked again under one tells the two apart.
  platform::TFileHandle reader;
  if (reader.Open(file_name, platform::TFileAccess::kRead, platform::TFileShare::kReadWrite) != 0) return false;
  return !writable(&error);
}

void TKSTDiskPageManager::OpenDatabaseFile(const std::string& file_name, const TKSTPassword& password,
                                           bool& multi_user, bool exclusive, bool& needs_repair,
                                           bool& read_only) {
  if (file_.Opened()) throw EKSTException(kErrOpenWhileOpen, {file_name});
  password_ = password;
  if (!read_only && platform::FileExists(file_name)) {
    bool attribute = false;
    read_only = IsFileReadOnly(file_name, multi_user, &attribute);
    if (attribute) multi_user = false;
  }
  exclusive_ = exclusive;
  uint8_t access = TKSTDatabaseFile::kAccessReadWrite;
  uint8_t share = TKSTDatabaseFile::kShareReadWrite;
  if (read_only) {
    access = TKSTDatabaseFile::kAccessReadOnly;
  } else if (exclusive) {
    share = TKSTDatabaseFile::kShareExclusive;
    multi_user = false;
  }
  SetMultiUser(multi_user);

  ResetHeaders();  // the header lock sits at its place for base 0
  file_.OpenFile(file_name, access, share);
  try {
    TKSTHeaderLockGuard lock(*this, kErrOpenHeaderLocked);
    int64_t base = 0;
    if (!file_.FindSignature(&base)) base = 0;
    offsets_.MainHeaderOffset = base;
    ReadMainHeader();
    needs_repair = main_header_.NeedsAttention();
    CheckOpenedHeaders();
    SetGeometry(main_header_.PageSize, kPageHeaderLength);
    scratch_ = KSTBlock(main_header_.PageSize);
    free_space_ = std::make_unique<TKSTDatabaseFreeSpaceManager>(static_cast<TKSTFreeSpaceFile&>(*this));
  } catch (...) {
    CloseDatabaseFile();
    throw;
  }
}

void TKSTDiskPageManager::CheckOpenedHeaders() {
  main_header_.CheckSignature();
  main_header_.CheckGeometry();
  const int32_t t = main_header_.TotalPageCount;
  const int32_t h = main_header_.HighestUsedPage;
  if (h < -1 || h >= t) throw EKSTException(kErrInvalidPageCounters);

  const int64_t base = offsets_.MainHeaderOffset;
  offsets_ = DatabaseOffsets::Compute(base, main_header_.HeaderSize, lock_area_.AreaSize);
  // The encryption header is read whole (its size word places nothing), so
  // the password check never reads outside it. The password is judged
  // before the size word: the database component asks for the password
  // again only on a wrong password (30445), whatever else the header holds.
  ReadEncryptionHeader();
  if (main_header_.IsEncrypted()) {
    password_.CipherID = encryption_header_.CipherID;
    CheckPassword();
  } else {
    cipher_.reset();
  }
  encryption_header_.CheckSize();
  ReadLockArea();
  lock_area_.CheckSize();
  offsets_ = DatabaseOffsets::Compute(base, main_header_.HeaderSize, lock_area_.AreaSize);
}

void TKSTDiskPageManager::CheckPassword() {
  CheckCipherID(password_.CipherID);
  cipher_ = std::make_unique<TKSTPageCipher>(password_.Password);
  auto block = encryption_header_.PasswordCheckBlock;
  const bool decrypted = cipher_->Decrypt(password_.CipherID, block.data(), static_cast<int32_t>(block.size()));
  if (!decrypted || CalculateCRC32(0, block.data(), static_cast<int32_t>(block.size())) != encryption_header_.CheckCRC)
    throw EKSTException(kErrIncorrectPassword);
}

void TKSTDiskPageManager::CloseDatabaseFile() {
  if (file_.Opened() && free_space_) ReleaseReservedPageNos();
  reserved_.clear();
  next_reserved_ = 0;
  ahead_ = 1;
  free_space_.reset();
  cipher_.reset();
  header_lock_count_ = 0;
  if (file_.Opened()) file_.CloseFile();
}

// ---- Headers ----

// Each header region is read or written whole through its codec; `closed`
// is the code for a closed file, `io` the one for a failed transfer.
template <class Codec>
void TKSTDiskPageManager::ReadRegion(Codec& codec, size_t length, int64_t offset, const TKSTError& closed,
                                     const TKSTError& io) {
  CheckFileOpen(closed);
  uint8_t buf[MainHeader::kEncodedLength + EncryptionHeader::kEncodedLength];
  file_.ReadBufferChecked(buf, io, offset, static_cast<int32_t>(length));
  codec.DecodeFrom(buf, length);
}

template <class Codec>
void TKSTDiskPageManager::WriteRegion(const Codec& codec, size_t length, int64_t offset, const TKSTError& closed,
                                      const TKSTError& io) {
  CheckFileOpen(closed);
  uint8_t buf[MainHeader::kEncodedLength + EncryptionHeader::kEncodedLength];
  codec.EncodeTo(buf);
  file_.WriteBuffer(buf, io, offset, static_cast<int32_t>(length));
}

void TKSTDiskPageManager::ReadMainHeader() {
  ReadRegion(main_header_, MainHeader::kEncodedLength, offsets_.MainHeaderOffset, kErrReadMainHeaderClosed,
             kErrReadMainHeader);
}

void TKSTDiskPageManager::WriteMainHeader() {
  WriteRegion(main_header_, MainHeader::kEncodedLength, offsets_.MainHeaderOffset, kErrWriteMainHeaderClosed,
              kErrWriteMainHeader);
}

void TKSTDiskPageManager::ReadEncryptionHeader() {
  ReadRegion(encryption_header_, EncryptionHeader::kEncodedLength, offsets_.EncryptionHeaderOffset,
             kErrReadEncryptionHeaderClosed, kErrReadEncryptionHeader);
}

void TKSTDiskPageManager::WriteEncryptionHeader() {
  WriteRegion(encryption_header_, EncryptionHeader::kEncodedLength, offsets_.EncryptionHeaderOffset,
              kErrWriteEncryptionHeaderClosed, kErrWriteEncryptionHeader);
}

// Only the size word is read: the rest of the lock area is never rewritten.
void TKSTDiskPageManager::ReadLockArea() {
  ReadRegion(lock_area_, LockArea::kSizeWordLength, offsets_.LockAreaOffset, kErrReadLockAreaClosed, kErrReadLockArea);
}

void TKSTDiskPageManager::WriteLockArea() {
  WriteRegion(lock_area_, LockArea::kEncodedLength, offsets_.LockAreaOffset, kErrWriteLockAreaClosed,
              kErrWriteLockArea);
}

// ---- Page I/O ----

int64_t TKSTDiskPageManager::PageOffset(int32_t page_no) const {
  if (page_no < 0) throw EKSTException(kErrInvalidPageNo, {page_no});
  return offsets_.PageOffset(page_no, PageSize());
}

void TKSTDiskPageManager::ReadPagePart(void* buffer, int32_t page_no, int32_t count, int32_t offset) {
  if (offset < 0 || count < 0 || int64_t{offset} + count > PageSize())
    throw EKSTException(kErrReadPagePartOffset, {int64_t{offset} + count, PageSize()});
  file_.ReadBufferChecked(buffer, kErrReadPagePart, PageOffset(page_no) + offset, count);
}

void TKSTDiskPageManager::WritePagePart(const void* buffer, int32_t page_no, int32_t count, int32_t offset) {
  if (offset < 0 || count < 0 || int64_t{offset} + count > PageSize())
    throw EKSTException(kErrWritePagePartOffset, {int64_t{offset} + count, PageSize()});
  file_.WriteBuffer(buffer, kErrWritePagePart, PageOffset(page_no) + offset, count);
}

int32_t TKSTDiskPageManager::ReadStoredVersion(int32_t page_no) {
  if (!MultiUser()) return 0;
  try {
    uint8_t buf[4];
    file_.ReadBufferChecked(buf, kErrReadStoredVersion, PageOffset(page_no) + PageHeader::kPageVersionOffset, 4);
    return DecodeInt32(buf);
  } catch (const platform::Exception&) {
    // Unreadable: the caller keeps its cached image.
    return kFreedPageVersion;
  }
}

bool TKSTDiskPageManager::ReadPageForCache(TKSTPage* page) {
  // A map page never becomes a page object of the lists (GetPage refuses it
  // here, where a page not in memory is read, and no page is added under a
  // map page's number), so a page found in memory needs no check.
  if (free_space_) free_space_->CheckNotMapPage(page->PageNo());
  return ReadPage(page);
}

bool TKSTDiskPageManager::ReadPage(TKSTPage* page) {
  // A new page's buffer is not cleared first: the read fills all of it (a
  // short read with zeros), and only a failed read needs the fresh image.
  const bool fresh = page->Buffer() == nullptr;
  if (fresh) page->AllocateBufferForRead();
  const int32_t page_no = page->PageNo();
  uint8_t* buf = page->Buffer();
  if (!file_.ReadBuffer(buf, PageOffset(page_no), PageSize())) {
    if (fresh) page->ClearBuffer();
    page->SetPageVersion(kFreedPageVersion);
    return false;
  }
  DecryptImage(page_no, buf);
  page->SetLoaded(true);
  return true;
}

void TKSTDiskPageManager::DecryptImage(int32_t page_no, uint8_t* image) {
  if (!IsEncrypted() || free_space_->IsMapPage(page_no)) return;
  uint8_t* data = image + HeaderSize();
  const uint8_t cipher_id = image[PageHeader::kCipherIDOffset];
  const uint32_t stored_crc = DecodeFixed32(image + PageHeader::kPageCRCOffset);
  const bool ok = IsValidCipherID(cipher_id) && cipher_->Decrypt(cipher_id, data, DataSize()) &&
                  CalculateCRC32(0, data, DataSize()) == stored_crc;
  if (!ok) throw EKSTException(kErrDecryptPage, {page_no});
}

bool TKSTDiskPageManager::IsPageInMemory(TKSTSessionID session, int32_t page_no) const {
  if (Cache().Find(page_no) != nullptr) return true;
  const TKSTSortedPageList* own = SessionPages(session);
  return own != nullptr && own->Find(page_no) != nullptr;
}

bool TKSTDiskPageManager::ReadPageRun(int32_t first, int32_t count, uint16_t expected_type, uint8_t* images) {
  CheckPagesOpen();
  for (int32_t i = 0; i < count; ++i) free_space_->CheckNotMapPage(first + i);
  if (!file_.ReadBuffer(images, PageOffset(first), platform::CheckedCast<int32_t>(int64_t{count} * PageSize())))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* image = images + static_cast<size_t>(i) * PageSize();
    DecryptImage(first + i, image);
    const uint16_t type = platform::DecodeFixed16(image + PageHeader::kPageTypeOffset);
    if (type != expected_type) throw EKSTException(kErrInvalidPageType, {expected_type, type});
  }
  return true;
}

void TKSTDiskPageManager::WritePage(TKSTPage* page) {
  CheckPagesOpen();
  // A map page written past the free-space maps (a repair, a test): the
  // image they keep of it is stale.
  if (free_space_ && free_space_->IsMapPage(page->PageNo())) free_space_->ForgetMap(page->PageNo());
  WritePageImage(page);
}

void TKSTDiskPageManager::WritePages(TKSTPage* const* pages, int32_t count) {
  if (count == 1) {
    WritePage(pages[0]);
    return;
  }
  CheckPagesOpen();
  const int32_t page_size = PageSize();
  const int64_t bytes = int64_t{count} * page_size;
  if (run_scratch_.data() == nullptr || run_scratch_.size() < bytes) run_scratch_ = KSTBlock(bytes);
  std::vector<StoredImage> stored(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TKSTPage* page = pages[i];
    if (free_space_ && free_space_->IsMapPage(page->PageNo())) free_space_->ForgetMap(page->PageNo());
    stored[static_cast<size_t>(i)] = PrepareImage(page, run_scratch_.data() + static_cast<size_t>(i) * page_size);
  }
  file_.WriteBuffer(run_scratch_.data(), kErrWritePage, PageOffset(pages[0]->PageNo()),
                    platform::CheckedCast<int32_t>(bytes));
  for (int32_t i = 0; i < count; ++i) ImageWritten(pages[i], stored[static_cast<size_t>(i)]);
}

void TKSTDiskPageManager::WritePageImage(TKSTPage* page) {
  // The image goes out through the scratch buffer: the cached page stays
  // plain whatever happens to the write.
  uint8_t* image = scratch_.data();
  const StoredImage stored = PrepareImage(page, image);
  file_.WriteBuffer(image, kErrWritePage, PageOffset(page->PageNo()), PageSize());
  ImageWritten(page, stored);
}

TKSTDiskPageManager::StoredImage TKSTDiskPageManager::PrepareImage(TKSTPage* page, uint8_t* image) {
  const int32_t page_no = page->PageNo();
  // A page whose read failed carries the freed marker; it starts over at 0.
  StoredImage stored{NextPageVersion(page->PageVersion()), false, 0};
  std::memcpy(image, page->Buffer(), PageSize());
  EncodeInt32(image + PageHeader::kPageVersionOffset, stored.version);
  stored.encrypted = IsEncrypted() && page->Encrypt() && !free_space_->IsMapPage(page_no);
  if (stored.encrypted) {
    image[PageHeader::kCipherIDOffset] = password_.CipherID;
    stored.crc = CalculateCRC32(0, image + HeaderSize(), DataSize());
    EncodeFixed32(image + PageHeader::kPageCRCOffset, stored.crc);
    if (!cipher_->Encrypt(password_.CipherID, image + HeaderSize(), DataSize()))
      throw EKSTException(kErrEncryptPage, {page_no});
  }
  return stored;
}

void TKSTDiskPageManager::ImageWritten(TKSTPage* page, const StoredImage& stored) {
  page->SetPageVersion(stored.version);
  if (stored.encrypted) {
    page->Buffer()[PageHeader::kCipherIDOffset] = password_.CipherID;
    EncodeFixed32(page->Buffer() + PageHeader::kPageCRCOffset, stored.crc);
  }
}

// ---- The file as the free-space maps see it ----

TKSTPageCounts TKSTDiskPageManager::PageCounts() const {
  return {main_header_.HighestUsedPage, main_header_.TotalPageCount};
}

TKSTPageCounts TKSTDiskPageManager::ReadPageCounts() {
  ReadMainHeader();
  return PageCounts();
}

void TKSTDiskPageManager::WritePageCounts(const TKSTPageCounts& counts) {
  main_header_.HighestUsedPage = counts.HighestUsedPage;
  main_header_.TotalPageCount = counts.TotalPageCount;
  WriteMainHeader();
}

// Map pages go through the page I/O of every page (a failed read, the
// version step) on a page object that borrows the caller's image.
void TKSTDiskPageManager::ReadMapPage(int32_t page_no, uint8_t* image) {
  TKSTPage page(this, page_no);
  page.AttachBuffer(image, false);
  ReadPage(&page);
}

void TKSTDiskPageManager::WriteMapPage(int32_t page_no, uint8_t* image) {
  CheckPagesOpen();
  TKSTPage page(this, page_no);
  page.AttachBuffer(image, false);
  WritePageImage(&page);
}

bool TKSTDiskPageManager::MapsShared() const { return MultiUser() || ReadOnly(); }

int32_t TKSTDiskPageManager::ReadMapPageVersion(int32_t page_no) {
  uint8_t buf[4];
  if (!file_.ReadBuffer(buf, PageOffset(page_no) + PageHeader::kPageVersionOffset, 4)) return kFreedPageVersion;
  return DecodeInt32(buf);
}

bool TKSTDiskPageManager::ReadStoredHeader(int32_t page_no, PageHeader& header) {
  uint8_t buf[PageHeader::kEncodedLength];
  if (page_no < 0 || !file_.ReadBuffer(buf, PageOffset(page_no), PageHeader::kEncodedLength)) return false;
  return header.DecodeFrom(buf, sizeof buf) && header.HasMagic();
}

bool TKSTDiskPageManager::StoredPageInUse(int32_t page_no) {
  if (main_header_.FormatVersion < kOldFormatVersionLimit) return false;
  PageHeader header;
  if (!ReadStoredHeader(page_no, header)) return false;
  return header.PageType > kPageTypeEmpty && header.PageType <= kPageTypeLast && header.PageVersion >= 0 &&
         header.PageVersion < kFreedPageVersion;
}

// ---- Page manager overrides ----

int32_t TKSTDiskPageManager::GetPageCount() {
  CheckPagesOpen();
  // Waited for as every other take of the header lock is: a read that
  // checks a page number against the count (a large BLOB's page list)
  // must not fail because another process is committing.
  TKSTHeaderLockGuard lock(*this, kErrPageCountHeaderLocked);
  ReadMainHeader();
  return main_header_.TotalPageCount;
}

bool TKSTDiskPageManager::IsPageCurrent(TKSTSessionID session, TKSTPage* page) {
  if (!MultiUser()) return true;
  const auto current = cache_bookkeeping_.GetCurrentStamp(session);
  int32_t stamp = 0;
  return current.trusted && page->GetSessionStamp(session, current.table, &stamp) && stamp == current.stamp;
}

void TKSTDiskPageManager::AfterPageLoad(TKSTSessionID session, TKSTPage* page) {
  if (!MultiUser()) return;
  const auto current = cache_bookkeeping_.GetCurrentStamp(session);
  if (current.trusted) page->SetSessionStamp(session, current.table, current.stamp);
}

// Each allocation costs the header lock, a reread of the main header and a
// write of a map page and of the header, for the maps and the header must
// reach the file at once. A transaction that adds many pages therefore takes
// numbers ahead: 1, then 2, 4... up to kMaxPagesAhead per round under one
// lock, in the order single allocations would hand them out, and the file
// grows only for the first number of a round, as a single allocation would.
// The numbers no page took go back when the transaction ends (commit or
// rollback) or the file closes. A process that dies in between leaves them
// marked used: space lost until a repair, never a number handed out twice.
int32_t TKSTDiskPageManager::TakePageNo() {
  if (next_reserved_ >= reserved_.size()) {
    reserved_.clear();
    next_reserved_ = 0;
    free_space_->AllocatePages(ahead_, reserved_, true);
    ahead_ = std::min(ahead_ * 2, kMaxPagesAhead);
  }
  return reserved_[next_reserved_++];
}

void TKSTDiskPageManager::AllocatePageNo(TKSTPage* page) {
  CheckPagesOpen();
  page->SetPageNo(TakePageNo());
  page->AllocateBuffer();
}

void TKSTDiskPageManager::WriteNewPages(TKSTSessionID session, uint16_t type, int32_t owner, const uint8_t* data,
                                        int32_t count, std::vector<int32_t>& page_nos) {
  CheckPagesOpen();
  // A run of this many pages is one write; the buffer is kept for the next
  // call, so a value of many megabytes costs no fresh memory per page.
  constexpr int32_t kRunPages = 64;
  const size_t page_size = PageSize();
  const size_t header_size = HeaderSize();
  const size_t d = DataSize();
  if (run_images_.size() < kRunPages * page_size) run_images_.resize(kRunPages * page_size);
  int32_t run_first = -1;
  int32_t run_count = 0;
  auto write_run = [&] {
    if (run_count > 0)
      file_.WriteBuffer(run_images_.data(), kErrWritePage, PageOffset(run_first),
                        platform::CheckedCast<int32_t>(int64_t{run_count} * PageSize()));
    run_count = 0;
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t page_no = TakePageNo();
    // Noted before anything is written: a failed write is rolled back with
    // the rest of the session's changes, which releases the number.
    NoteNewPageWritten(session, page_no);
    page_nos.push_back(page_no);
    if (run_count == kRunPages || (run_count > 0 && page_no != run_first + run_count)) write_run();
    if (run_count == 0) run_first = page_no;
    uint8_t* image = run_images_.data() + static_cast<size_t>(run_count) * page_size;
    uint8_t* area = image + header_size;
    std::memcpy(area, data + static_cast<size_t>(i) * d, d);
    PageHeader header;
    header.PageType = type;
    header.OwnerObjectID = owner;
    header.PageVersion = NextPageVersion(NewPageVersion());
    if (IsEncrypted()) {
      header.CipherID = password_.CipherID;
      header.PageCRC = CalculateCRC32(0, area, static_cast<int32_t>(d));
      if (!cipher_->Encrypt(password_.CipherID, area, static_cast<int32_t>(d)))
        throw EKSTException(kErrEncryptPage, {page_no});
    }
    header.EncodeTo(image);
    ++run_count;
  }
  write_run();
}

void TKSTDiskPageManager::ReservePageNos(int32_t count) {
  CheckPagesOpen();
  // Numbers taken ahead and not used yet come first, as they would have
  // come to the next pages anyway.
  reserved_.erase(reserved_.begin(), reserved_.begin() + static_cast<std::ptrdiff_t>(next_reserved_));
  next_reserved_ = 0;
  const auto unused = static_cast<int32_t>(reserved_.size());
  if (count > unused) free_space_->AllocatePages(count - unused, reserved_);
}

void TKSTDiskPageManager::ReleasePageNosTakenAhead() noexcept {
  ReleaseReservedPageNos();
  ahead_ = 1;
}

void TKSTDiskPageManager::ReleaseReservedPageNos() noexcept {
  // The last reserved first, as they would go back one by one.
  std::vector<int32_t> unused(reserved_.rbegin(),
                              reserved_.rend() - static_cast<std::ptrdiff_t>(next_reserved_));
  try {
    ReleasePageNos(unused);
  } catch (...) {
    // What was not released stays marked used: lost to the file until a
    // repair, never handed out twice.
  }
  reserved_.clear();
  next_reserved_ = 0;
}

void TKSTDiskPageManager::ReleasePageNo(int32_t page_no) {
  std::vector<int32_t> pages{page_no};
  ReleasePageNos(pages);
}

void TKSTDiskPageManager::ReleasePageNos(std::vector<int32_t>& pages) {
  if (pages.empty()) return;
  CheckPagesOpen();
  for (int32_t page_no : pages) free_space_->CheckNotMapPage(page_no);
  TKSTHeaderLockGuard lock(*this, kErrReleaseHeaderLocked);
  ReadMainHeader();
  // Checked before any marker is written: a write past the end would grow
  // the file.
  for (int32_t page_no : pages)
    if (page_no < 0 || page_no >= main_header_.TotalPageCount)
      throw EKSTException(kErrReleaseNotAddressable, {page_no, main_header_.TotalPageCount});
  // Every page carries the freed marker before the maps let its number go.
  free_space_->FreePages(pages, [this](const std::vector<int32_t>& freeing) {
    uint8_t marker[4];
    EncodeInt32(marker, kFreedPageVersion);
    for (int32_t page_no : freeing)
      file_.WriteBuffer(marker, kErrWriteFreedMarker, PageOffset(page_no) + PageHeader::kPageVersionOffset, 4);
  });
}

void TKSTDiskPageManager::RemovePage(TKSTSessionID session, int32_t page_no) {
  CheckPagesOpen();
  free_space_->CheckNotMapPage(page_no);
  TKSTPageManager::RemovePage(session, page_no);
}

TKSTPage* TKSTDiskPageManager::GetPage(TKSTSessionID session, int32_t page_no, bool check_currency,
                                       uint16_t expected_type) {
  CheckPagesOpen();
  return TKSTPageManager::GetPage(session, page_no, check_currency, expected_type);
}

void TKSTDiskPageManager::ApplyChanges(TKSTSessionID session) {
  if (!HasPendingChanges(session)) return;
  CheckPagesOpen();
  CheckCommitable(session);  // refused before the file is marked
  TKSTHeaderLockGuard lock(*this, kErrCommitHeaderLocked);
  ReadMainHeader();
  const bool was_consistent = main_header_.CommitState == kCommitStateConsistent;
  main_header_.CommitState = kCommitStateWriting;
  WriteMainHeader();
  TKSTPageManager::ApplyChanges(session);
  main_header_.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(main_header_.ChangeCounter) + 1);
  main_header_.CommitState = was_consistent ? kCommitStateConsistent : kCommitStateWriting;
  WriteMainHeader();
}

void TKSTDiskPageManager::MarkCommitsFinished() {
  CheckPagesOpen();
  TKSTHeaderLockGuard lock(*this, kErrCommitHeaderLocked);
  ReadMainHeader();
  if (main_header_.CommitState == kCommitStateConsistent) return;
  main_header_.CommitState = kCommitStateConsistent;
  WriteMainHeader();
}

// ---- Locks ----

bool TKSTDiskPageManager::LockTables() {
  return file_.LockByte(1, offsets_.LockAreaOffset + LockArea::kTablesLockByte);
}

bool TKSTDiskPageManager::UnlockTables() {
  return file_.UnlockByte(1, offsets_.LockAreaOffset + LockArea::kTablesLockByte);
}

bool TKSTDiskPageManager::LockHeader() {
  if (header_lock_count_ > 0) {
    ++header_lock_count_;
    return true;
  }
  const int64_t position = offsets_.LockAreaOffset + LockArea::kHeaderLockByte;
  if (!file_.LockByte(1, position)) return false;
  // Remembered: the open takes the lock before it knows the base, and must
  // give back the byte it took.
  header_lock_position_ = position;
  header_lock_count_ = 1;
  return true;
}

bool TKSTDiskPageManager::UnlockHeader() {
  if (header_lock_count_ == 0) return false;
  if (--header_lock_count_ > 0) return true;
  return file_.UnlockByte(1, header_lock_position_);
}

bool TKSTDiskPageManager::LockNextObjectID() { return file_.LockByte(1, offsets_.NextObjectIDOffset); }
bool TKSTDiskPageManager::UnlockNextObjectID() { return file_.UnlockByte(1, offsets_.NextObjectIDOffset); }

bool TKSTDiskPageManager::LockPageByte(int32_t page_no, int32_t offset) {
  return file_.LockByte(1, PageOffset(page_no) + offset);
}

bool TKSTDiskPageManager::UnlockPageByte(int32_t page_no, int32_t offset) {
  return file_.UnlockByte(1, PageOffset(page_no) + offset);
}

bool TKSTDiskPageManager::LockPageRegion(int32_t page_no, int32_t offset, int32_t count) {
  return file_.LockByte(count, PageOffset(page_no) + offset);
}

bool TKSTDiskPageManager::UnlockPageRegion(int32_t page_no, int32_t offset, int32_t count) {
  return file_.UnlockByte(count, PageOffset(page_no) + offset);
}

bool TKSTDiskPageManager::IsPageByteLocked(int32_t page_no, int32_t offset) {
  return file_.IsByteLocked(PageOffset(page_no) + offset);
}

bool TKSTDiskPageManager::IsPageRegionLocked(int32_t page_no, int32_t offset, int32_t count) {
  return file_.IsRegionLocked(count, PageOffset(page_no) + offset);
}

// ---- Object ids ----

int32_t TKSTDiskPageManager::GetNextObjectID() {
  CheckFileOpen(kErrNextObjectIDClosed);
  if (!RetryLock(kLockTries, kLockWaitMs, [&] { return LockNextObjectID(); }))
    throw EKSTException(kErrNextObjectIDLocked);
  struct Unlock {
    TKSTDiskPageManager* self;
    ~Unlock() { self->UnlockNextObjectID(); }
  } unlock{this};
  uint8_t buf[4];
  file_.ReadBufferChecked(buf, kErrReadNextObjectID, offsets_.NextObjectIDOffset, 4);
  uint32_t value = DecodeFixed32(buf) + 1;
  if (!ReadOnly()) {
    EncodeFixed32(buf, value);
    file_.WriteBuffer(buf, kErrWriteNextObjectID, offsets_.NextObjectIDOffset, 4);
  } else {
    // Not stored: sessions of a read-only file keep apart by chance.
    value += static_cast<uint32_t>(platform::Random(10000));
  }
  return static_cast<int32_t>(value);
}

void TKSTDiskPageManager::InitNextObjectID() {
  if (!RetryLock(kLockTries, kLockWaitMs, [&] { return LockNextObjectID(); })) return;
  struct Unlock {
    TKSTDiskPageManager* self;
    ~Unlock() { self->UnlockNextObjectID(); }
  } unlock{this};
  if (ReadOnly()) return;
  uint8_t buf[4] = {0, 0, 0, 0};
  file_.WriteBuffer(buf, kErrInitNextObjectID, offsets_.NextObjectIDOffset, 4);
}

// ---- File size ----

void TKSTDiskPageManager::ResizeFile(int32_t page_count) {
  // Sized from the page count rather than from the current size, so that a
  // file grown by a process that died before writing the header is put
  // right instead of carrying the stray pages along.
  file_.SetSize(offsets_.Page0Offset + int64_t{page_count} * PageSize());
}

int32_t TKSTDiskPageManager::ExtendFile(int32_t n) {
  if (n > 0) {
    ResizeFile(main_header_.TotalPageCount + n);
    main_header_.TotalPageCount += n;
  }
  return main_header_.TotalPageCount;
}

void TKSTDiskPageManager::ShrinkFile(int32_t n) { ShrinkFile(n, main_header_.HighestUsedPage); }

int32_t TKSTDiskPageManager::ShrinkFile(int32_t n, int32_t highest_used) {
  if (n <= 0 || n > main_header_.TotalPageCount) return main_header_.TotalPageCount;
  main_header_.TotalPageCount -= n;
  main_header_.HighestUsedPage = highest_used;
  // The header first: a file longer than its header says is put right by the
  // next growth, while a header that counts pages the file no longer has
  // would send readers to map pages that are gone.
  WriteMainHeader();
  ResizeFile(main_header_.TotalPageCount);
  return main_header_.TotalPageCount;
}

void TKSTDiskPageManager::TruncateFile() {
  CheckPagesOpen();
  TKSTHeaderLockGuard lock(*this, kErrTruncateHeaderLocked);
  ReadMainHeader();
  const int32_t n = main_header_.TotalPageCount - 1 - main_header_.HighestUsedPage;
  if (n > 0) ShrinkFile(n);
}

}  // namespace kst
