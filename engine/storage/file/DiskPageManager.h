// `TKSTDiskPageManager`: the page manager of a database file.
//
// Adds to TKSTPageManager everything that touches the file: creating and
// opening it (headers, the database base, the password check), page offsets,
// page reads and writes with the CRC and the page cipher, the byte-range
// locks of the header area, the object-id counter, growing and shrinking the
// file (with TKSTDatabaseFreeSpaceManager), the commit protocol, and the
// bookkeeping that lets a multi-user process trust its cached pages
// (TKSTDiskTablePagesCacheManager). The file format, the commit protocol and
// the invariants are described once at the top of DiskPageManager.cpp.
//
// The disk database object owns one instance per open file and calls it
// under the database lock; the manager has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/file/DatabaseFile.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "engine/storage/file/DatabaseFreeSpaceManager.h"
#include "engine/storage/file/DiskTablePagesCacheManager.h"
#include "engine/storage/file/HeaderLock.h"
#include "engine/storage/pager/PageManager.h"
#include "engine/streams/PageCipher.h"

namespace kst {

class TKSTDiskPageManager : public TKSTPageManager, private TKSTFreeSpaceFile {
 public:
  TKSTDiskPageManager();
  ~TKSTDiskPageManager() override;

  // Creates (replacing) the file: headers, no pages yet. Raises
  // kErrCreateWhileOpen when a file is open, kErrCreateGeometry for a page size below kMinPageSize or no
  // pages per extent, kErrUnknownCipherID for an unknown cipher id.
  void CreateDatabaseFile(const std::string& file_name, const TKSTPassword& password, uint16_t pages_per_extent,
                          uint16_t page_size);
  // Opens an existing file. multi_user is cleared for exclusive access and
  // for a file that cannot be written; read_only is set for such a file
  // (and for a single-user open while others write), never for one that
  // another handle holds to itself, whose open is refused (30364);
  // needs_repair tells that the last commit did not finish or the format is
  // old. Raises kErrOpenWhileOpen when a file is open, 20230 when the header
  // stays locked, the format's errors (FormatErrors.h) or
  // kErrInvalidPageCounters for a damaged header, 30445 for a wrong password.
  void OpenDatabaseFile(const std::string& file_name, const TKSTPassword& password, bool& multi_user,
                        bool exclusive, bool& needs_repair, bool& read_only);
  void CloseDatabaseFile();
  bool IsOpen() const { return file_.Opened(); }

  // TKSTPageManager.
  int32_t GetPageCount() override;
  bool IsPageCurrent(TKSTSessionID session, TKSTPage* page) override;
  void AfterPageLoad(TKSTSessionID session, TKSTPage* page) override;
  void AllocatePageNo(TKSTPage* page) override;
  void ReleasePageNo(int32_t page_no) override;
  void ReleasePageNos(std::vector<int32_t>& pages) override;
  void ReleasePageNosTakenAhead() noexcept override;
  bool ReadPage(TKSTPage* page) override;
  bool ReadPageForCache(TKSTPage* page) override;
  void WritePage(TKSTPage* page) override;
  // A run of pages with one write.
  void WritePages(TKSTPage* const* pages, int32_t count) override;
  int32_t MaxWriteRun() const override { return kMaxWriteRun; }
  static constexpr int32_t kMaxWriteRun = 32;
  void RemovePage(TKSTSessionID session, int32_t page_no) override;
  TKSTPage* GetPage(TKSTSessionID session, int32_t page_no, bool check_currency,
                    uint16_t expected_type) override;
  void ApplyChanges(TKSTSessionID session) override;
  // Writes CommitState 2 under the header lock: the caller has repaired
  // what a cut commit may have left (see COMMIT in the source).
  void MarkCommitsFinished();
  int32_t ReadStoredVersion(int32_t page_no) override;

  // Headers.
  void ReadMainHeader();
  void WriteMainHeader();
  const MainHeader& GetMainHeader() const { return main_header_; }
  MainHeader& MutableMainHeader() { return main_header_; }
  void ReadEncryptionHeader();
  void WriteEncryptionHeader();
  void ReadLockArea();
  void WriteLockArea();
  // Decided when the file is created or opened (the page cipher is keyed
  // then): a header reread later never turns the cipher on or off, whatever
  // its EncryptedFlag byte holds.
  bool IsEncrypted() const { return cipher_ != nullptr; }
  const TKSTPassword& GetPassword() const { return password_; }
  const DatabaseOffsets& Offsets() const { return offsets_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return file_.AccessMode() == TKSTDatabaseFile::kAccessReadOnly; }

  int64_t PageOffset(int32_t page_no) const;
  // Parts of a page in place (the direct internal files). 10476 / 10477 when
  // the part would leave the page.
  void ReadPagePart(void* buffer, int32_t page_no, int32_t count, int32_t offset);
  void WritePagePart(const void* buffer, int32_t page_no, int32_t count, int32_t offset);

  // Byte-range locks; each answers at once whether it succeeded (callers
  // wait with RetryLock, HeaderLock.h). The header lock nests within the
  // process.
  bool LockTables();
  bool UnlockTables();
  bool LockHeader() override;
  bool UnlockHeader() override;
  bool LockNextObjectID();
  bool UnlockNextObjectID();
  bool LockPageByte(int32_t page_no, int32_t offset);
  bool UnlockPageByte(int32_t page_no, int32_t offset);
  // `count` bytes from `offset` of one page as one lock: taken and given back
  // whole, with the same range.
  bool LockPageRegion(int32_t page_no, int32_t offset, int32_t count);
  bool UnlockPageRegion(int32_t page_no, int32_t offset, int32_t count);
  bool IsPageByteLocked(int32_t page_no, int32_t offset);
  bool IsPageRegionLocked(int32_t page_no, int32_t offset, int32_t count);

  int32_t GetNextObjectID();
  void InitNextObjectID();

  // Adds n zero pages at the end and returns the new page count (the caller
  // writes the main header).
  int32_t ExtendFile(int32_t n) override;
  // Drops the last n pages and writes the main header.
  void ShrinkFile(int32_t n);
  // Drops every free page after the highest used one.
  void TruncateFile();

  // Whether a page object of the number is in memory for the session: in
  // its list of changed pages or in the cache.
  bool IsPageInMemory(TKSTSessionID session, int32_t page_no) const;
  // Reads `count` consecutive pages from `first` straight from the file into
  // `images` (count x PageSize bytes) with one read, making no page objects:
  // for bulk data read once, such as a large BLOB. Only for pages that are
  // not in memory (IsPageInMemory); each image is checked as GetPage checks
  // a page it reads (30434 for a map page, 20153 for another type than
  // `expected_type`, 30446 when decryption fails). False when the read
  // failed: the caller then reads page by page, which reports it.
  bool ReadPageRun(int32_t first, int32_t count, uint16_t expected_type, uint8_t* images);

  // New pages written to the file at once instead of at the commit, with no
  // page objects: for bulk data written once, such as the full data pages
  // of a large BLOB, which would otherwise sit in memory until the commit.
  // For each of `count` pages: the next page number (as AddPage takes it,
  // reserved numbers first), the header AddPage gives a new page of `type`
  // (its new-page version drawn as AddPage draws it) with `owner`, and
  // DataSize() bytes of `data` (page after page) as its data area; the image
  // is written as a commit writes it (version advanced; CRC and cipher when
  // encrypted), consecutive numbers with one write. The numbers are the
  // session's new pages (a rollback releases them) and are appended to
  // `page_nos`. Only for pages that nothing names until pages the caller
  // changes through the session's list (written at its commit) name them:
  // a process that dies before that commit leaves them allocated and unnamed.
  void WriteNewPages(TKSTSessionID session, uint16_t type, int32_t owner, const uint8_t* data, int32_t count,
                     std::vector<int32_t>& page_nos);

  // Makes sure `count` page numbers are taken from the maps (those taken
  // ahead and not used yet first, the rest under one header lock); the next
  // AllocatePageNo calls hand them out in order before they allocate again.
  // For a caller that knows how many pages it is about to add (a large
  // BLOB); hold the reservation through TKSTPageNoReservation.
  void ReservePageNos(int32_t count);
  // Gives back the reserved numbers no page took (reserved or taken ahead).
  // Best effort: a number that cannot be released stays marked used.
  void ReleaseReservedPageNos() noexcept;
  // The most page numbers one allocation round takes ahead (AllocatePageNo).
  static constexpr int32_t kMaxPagesAhead = 32;

  // The free-space maps of the open file (nullptr while closed).
  TKSTDatabaseFreeSpaceManager* FreeSpaceManager() const { return free_space_.get(); }
  TKSTDiskTablePagesCacheManager& CacheBookkeeping() { return cache_bookkeeping_; }
  TKSTDatabaseFile& File() { return file_; }
  // The page's header as stored (it is never encrypted); false when it
  // cannot be read or holds no page header.
  bool ReadStoredHeader(int32_t page_no, PageHeader& header);

 private:
  // TKSTFreeSpaceFile, the file as the free-space maps see it.
  int32_t MapPageDataSize() const override { return DataSize(); }
  int32_t MapPagesPerExtent() const override { return main_header_.PagesPerExtent; }
  TKSTPageCounts PageCounts() const override;
  TKSTPageCounts ReadPageCounts() override;
  void WritePageCounts(const TKSTPageCounts& counts) override;
  void ReadMapPage(int32_t page_no, uint8_t* image) override;
  void WriteMapPage(int32_t page_no, uint8_t* image) override;
  int32_t ShrinkFile(int32_t n, int32_t highest_used) override;
  bool MapsShared() const override;
  int32_t ReadMapPageVersion(int32_t page_no) override;
  bool StoredPageInUse(int32_t page_no) override;

  // The next page number: a reserved one while any is left, else one of a
  // new round of numbers taken ahead (AllocatePageNo).
  int32_t TakePageNo();
  // WritePage without telling the free-space maps: their own writes.
  void WritePageImage(TKSTPage* page);
  // What a page takes on once its image reached the file.
  struct StoredImage {
    int32_t version;
    bool encrypted;
    uint32_t crc;
  };
  // Puts the image the file is to hold of the page into `image` (version
  // advanced; data area encrypted, with its cipher id and CRC, where the
  // database is encrypted), leaving the page itself as it is.
  StoredImage PrepareImage(TKSTPage* page, uint8_t* image);
  // The page takes on the stored image's version (and cipher id and CRC).
  void ImageWritten(TKSTPage* page, const StoredImage& stored);

  // Decrypts a page image read from the file and checks its CRC (30446),
  // unless the file is plain or the page is a map page.
  void DecryptImage(int32_t page_no, uint8_t* image);
  // kErrPageStoreClosed unless the file is open.
  void CheckPagesOpen() const;
  void CheckFileOpen(const TKSTError& closed) const;
  template <class Codec>
  void ReadRegion(Codec& codec, size_t length, int64_t offset, const TKSTError& closed, const TKSTError& io);
  template <class Codec>
  void WriteRegion(const Codec& codec, size_t length, int64_t offset, const TKSTError& closed,
                   const TKSTError& io);
  void ResetHeaders();
  void CheckOpenedHeaders();
  void CheckPassword();
  static bool IsFileReadOnly(const std::string& file_name, bool multi_user, bool* attribute_read_only);
  void ResizeFile(int32_t new_page_count);

  std::unique_ptr<TKSTDatabaseFreeSpaceManager> free_space_;
  TKSTDatabaseFile file_;
  MainHeader main_header_;
  EncryptionHeader encryption_header_;
  LockArea lock_area_;
  TKSTPassword password_;
  std::unique_ptr<TKSTPageCipher> cipher_;
  int32_t header_lock_count_ = 0;
  int64_t header_lock_position_ = 0;  // the byte the outermost LockHeader took
  bool exclusive_ = false;
  TKSTDiskTablePagesCacheManager cache_bookkeeping_;
  DatabaseOffsets offsets_;
  KSTBlock scratch_;  // the image a write encrypts; the cached page stays plain
  KSTBlock run_scratch_;  // WritePages' images, grown on demand
  std::vector<uint8_t> run_images_;  // WriteNewPages: the images of one write
  // Numbers reserved or taken ahead, handed out from next_reserved_ on.
  std::vector<int32_t> reserved_;
  size_t next_reserved_ = 0;
  int32_t ahead_ = 1;  // numbers the next allocation round takes
};

// Holds page numbers reserved for the pages a caller is about to add and
// gives back the ones it did not use, also when an exception passes.
class TKSTPageNoReservation {
 public:
  TKSTPageNoReservation(TKSTDiskPageManager& pages, int32_t count) : pages_(pages) {
    pages_.ReservePageNos(count);
  }
  ~TKSTPageNoReservation() { pages_.ReleaseReservedPageNos(); }
  TKSTPageNoReservation(const TKSTPageNoReservation&) = delete;
  TKSTPageNoReservation& operator=(const TKSTPageNoReservation&) = delete;

 private:
  TKSTDiskPageManager& pages_;
};

}  // namespace kst
