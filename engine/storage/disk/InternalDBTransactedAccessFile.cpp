/*
 * Implements the transacted internal file on top of the session's page cache. Every access to the
 * chain goes through Walk, which checks bounds, repeats and page type before a page is used.
 * GetSize decodes and checks the first page's header, and every read starts from it. WriteFile
 * either resizes the chain in place (SetSize) and copies the payload page by page, or, for
 * whole-rewrite files, hands off to RewriteWhole, which builds a fresh tail and points the first
 * page at it last. The object keeps only its start page; all page state lives in the page manager.
 */
#include "engine/storage/disk/InternalDBTransactedAccessFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/PageBounds.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "engine/streams/Compression.h"

namespace kst {

// Follows a chain from its start page: every link must stay inside the file
// and never come back to a page already walked. The file's page count is
// asked for once, at the first link (most files have one page).
class TKSTInternalDBTransactedAccessFile::Walk {
 public:
  Walk(TKSTInternalDBTransactedAccessFile& file, TKSTSessionID s, bool check_currency)
      : file_(file), s_(s), check_(check_currency) {}

  // The page at `page_no`, reached by the last link (or the start page).
  TKSTPageRef Visit(int32_t page_no) {
    // The start page of a walk is checked only for being non-negative. Each page reached by a link
    // must also lie below the file's page count and must not be one already visited.
    bool valid = page_no >= 0;
    if (valid && !walked_.empty()) {
      // The page count is read from the file at most once per walk, and only when a second page is
      // visited.
      if (in_file_ < 0) in_file_ = PagesInFile(file_.pages_);
      valid = page_no < in_file_ && std::find(walked_.begin(), walked_.end(), page_no) == walked_.end();
    }
    // The error names the chain's start page and the offending link; a link of -1 reaching here,
    // from a chain that ends too early, is reported the same way.
    if (!valid) throw EKSTException(kErrTransactedChainDamaged, {file_.start_page_, page_no});
    walked_.push_back(page_no);
    TKSTPageRef page = file_.Fetch(s_, page_no, check_);
    // The cache checks the type only of pages it reads from disk: a link to
    // a page of another kind that happens to be cached is caught here.
    if (page->PageType() != file_.page_type_)
      throw EKSTException(kErrTransactedChainDamaged, {file_.start_page_, page_no});
    return page;
  }

 private:
  TKSTInternalDBTransactedAccessFile& file_;
  TKSTSessionID s_;
  bool check_;
  // -1 until the first link needs the bound.
  int64_t in_file_ = -1;
  std::vector<int32_t> walked_;
};

TKSTInternalDBTransactedAccessFile::TKSTInternalDBTransactedAccessFile(TKSTDiskPageManager& pages,
                                                                       uint16_t page_type, bool whole_rewrites)
    : pages_(pages), page_type_(page_type), whole_rewrites_(whole_rewrites) {}

bool TKSTInternalDBTransactedAccessFile::ChangedBy(TKSTSessionID s) const {
  const TKSTSortedPageList* own = pages_.SessionPages(s);
  // A closed file answers false, as does a session with no page list of its own.
  return IsOpen() && own != nullptr && own->Find(start_page_) != nullptr;
}

void TKSTInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) throw EKSTException(kErrTransactedFileClosed, {operation});
}

TKSTPageRef TKSTInternalDBTransactedAccessFile::Fetch(TKSTSessionID s, int32_t page_no, bool check_currency) {
  return TKSTPageRef(pages_.GetPage(s, page_no, check_currency, page_type_));
}

void TKSTInternalDBTransactedAccessFile::Create(TKSTSessionID s) {
  if (IsOpen()) throw EKSTException(kErrTransactedFileExists, {start_page_});
  TKSTPageRef page(pages_.AddPage(s, page_type_));
  InternalFileHeader{}.EncodeTo(page->Data());
  start_page_ = page->PageNo();
}

// With an explicit start page the chain walked need not be the open file's. Close still runs at
// the end, so the object is closed in either case.
void TKSTInternalDBTransactedAccessFile::Delete(TKSTSessionID s, int32_t start_page) {
  if (start_page < 0) {
    if (!IsOpen()) return;
    start_page = start_page_;
  }
  const int32_t saved = start_page_;
  // Restored before any page is removed, so only walk errors carry the deleted chain's start page.
  start_page_ = start_page;  // for the messages of the walk
  std::vector<int32_t> chain;
  {
    Walk walk(*this, s, true);
    for (int32_t page_no = start_page; page_no != -1;) {
      TKSTPageRef page = walk.Visit(page_no);
      chain.push_back(page_no);
      page_no = page->NextPageNo();
    }
  }
  start_page_ = saved;
  for (int32_t page_no : chain) pages_.RemovePage(s, page_no);
  Close();
}

TKSTInternalDBTransactedAccessFile::Size TKSTInternalDBTransactedAccessFile::GetSize(TKSTSessionID s,
                                                                                    bool check_currency) {
  CheckOpen("GetSize");
  TKSTPageRef first = Fetch(s, start_page_, check_currency);
  InternalFileHeader header;
  header.DecodeFrom(first->Data(), InternalFileHeader::kEncodedLength);
  // The header is checked as a whole: an unpacked file's plain size must equal its stored size.
  // The page-count bound is applied only when the stored size needs more than one page, since the
  // first page is already known to exist.
  const InternalFileChain chain{pages_.DataSize()};
  // A packed file's plain size is checked against what its stored bytes can
  // unpack to before a reader allocates a buffer of that size.
  const bool plain_matches = header.Compression != 0
                                 ? header.PlainSize <= MaxPlainSize(header.Compression, header.StoredSize)
                                 : header.PlainSize == header.StoredSize;
  if (!header.IsValid() || !plain_matches ||
      (chain.PagesFor(header.StoredSize) > 1 && chain.PagesFor(header.StoredSize) > PagesInFile(pages_)))
    throw EKSTException(kErrTransactedSizeInvalid, {start_page_, header.StoredSize, header.PlainSize});
  return {header.StoredSize, first->Loaded(), header.Compression, header.PlainSize};
}

void TKSTInternalDBTransactedAccessFile::SetSize(TKSTSessionID s, int32_t stored, uint8_t compression,
                                                 int32_t plain) {
  CheckOpen("SetSize");
  const InternalFileChain chain{pages_.DataSize()};
  Walk walk(*this, s, true);
  TKSTPageRef first = walk.Visit(start_page_);
  InternalFileHeader header;
  header.DecodeFrom(first->Data(), InternalFileHeader::kEncodedLength);
  // A negative stored size in the old header counts as already having the new page count, so the
  // chain is left as it is and only the header is written.
  const int64_t old_pages = chain.PagesFor(header.StoredSize < 0 ? stored : header.StoredSize);
  const int64_t new_pages = chain.PagesFor(stored);

  if (new_pages != old_pages) {
    // Walk to the page that holds the last byte both sizes share.
    const int64_t keep = std::min(old_pages, new_pages);
    TKSTPageRef at;
    // This follows keep - 1 links, so tail is the keep-th page. For example, keep = 3 visits the
    // second and third pages, and tail is the third.
    for (int64_t i = 1; i < keep; ++i) at = walk.Visit((at ? at.get() : first.get())->NextPageNo());
    TKSTPage* tail = at ? at.get() : first.get();
    if (new_pages > old_pages) {
      TKSTPageRef previous;
      // New pages are linked one after another from the old tail, each marked dirty where its link
      // changed.
      for (int64_t i = old_pages; i < new_pages; ++i) {
        TKSTPageRef page(pages_.AddPage(s, page_type_));
        TKSTPage* link_from = previous ? previous.get() : tail;
        link_from->SetNextPageNo(page->PageNo());
        link_from->SetDirty(true);
        previous = std::move(page);
      }
    } else {
      // Cut the chain after the last page needed; the rest goes back at the
      // commit.
      int32_t next = tail->NextPageNo();
      // The link is cut before the surplus is walked. The walk stops early at -1 when the chain
      // holds fewer pages than the old size claimed.
      tail->SetNextPageNo(-1);
      tail->SetDirty(true);
      std::vector<int32_t> surplus;
      for (int64_t i = new_pages; i < old_pages && next != -1; ++i) {
        TKSTPageRef page = walk.Visit(next);
        surplus.push_back(next);
        next = page->NextPageNo();
      }
      for (int32_t page_no : surplus) pages_.RemovePage(s, page_no);
    }
  }
  // The header is rewritten on every call, with the payload offset reset to the format's constant.
  header.PayloadOffset = InternalFileHeader::kPayloadOffset;
  header.StoredSize = stored;
  header.PlainSize = plain;
  header.Compression = compression;
  header.EncodeTo(first->Data());
  first->SetDirty(true);
}

void TKSTInternalDBTransactedAccessFile::WriteFile(TKSTSessionID s, const void* buffer, uint8_t level,
                                                   uint8_t compression, int32_t count) {
  CheckOpen("WriteFile");
  // With nothing to pack, the file is stored uncompressed whatever algorithm was asked for.
  if (count <= 0) compression = 0;  // nothing to pack
  std::vector<uint8_t> packed;
  const uint8_t* payload = static_cast<const uint8_t*>(buffer);
  int32_t stored = count;
  if (compression != 0) {
    if (!CompressBuffer(compression, level, buffer, count, packed, stored))
      throw EKSTException(kErrTableFileCompression);
    payload = packed.data();
  }
  // Only a stored payload that spills past the first page goes the whole-rewrite way. One that
  // fits stays in place, where the first page is the only one written.
  if (whole_rewrites_ && InternalFileChain{pages_.DataSize()}.PagesFor(stored) > 1) {
    RewriteWhole(s, payload, stored, compression, count);
    return;
  }
  SetSize(s, stored, compression, count);

  const int32_t d = pages_.DataSize();
  Walk walk(*this, s, true);
  int32_t done = 0;
  int32_t offset = InternalFileHeader::kPayloadOffset;
  // SetSize has already made the chain hold exactly enough pages. The first page's part starts at
  // the payload offset and later parts at 0. Say d = 100 and the offset is 20: stored = 250 goes
  // 80, 100, 70. A stored size of 0 visits no page.
  for (int32_t page_no = start_page_; done < stored;) {
    TKSTPageRef page = walk.Visit(page_no);
    const int32_t part = std::min(d - offset, stored - done);
    std::memcpy(page->Data() + offset, payload + done, static_cast<size_t>(part));
    page->SetDirty(true);
    done += part;
    offset = 0;
    page_no = page->NextPageNo();
  }
}

void TKSTInternalDBTransactedAccessFile::RewriteWhole(TKSTSessionID s, const uint8_t* payload, int32_t stored,
                                                      uint8_t compression, int32_t plain) {
  const InternalFileChain chain{pages_.DataSize()};
  const int32_t d = pages_.DataSize();
  Walk walk(*this, s, true);
  TKSTPageRef first = walk.Visit(start_page_);
  InternalFileHeader header;
  header.DecodeFrom(first->Data(), InternalFileHeader::kEncodedLength);
  // The pages after the first that the file has now: given back below.
  std::vector<int32_t> old_tail;
  // A negative stored size counts as one page, so no old tail is collected. Otherwise at most
  // old_pages - 1 pages after the first are collected, stopping at a -1 link.
  const int64_t old_pages = header.StoredSize < 0 ? 1 : chain.PagesFor(header.StoredSize);
  for (int32_t next = first->NextPageNo(); static_cast<int64_t>(old_tail.size()) + 1 < old_pages && next != -1;) {
    TKSTPageRef page = walk.Visit(next);
    old_tail.push_back(next);
    next = page->NextPageNo();
  }

  // The new pages, each written at the commit before the first page: a
  // commit cut short leaves the first page naming the old chain, whole, or
  // the new one, whole.
  const int32_t head = d - InternalFileHeader::kPayloadOffset;
  // The first head bytes belong to the first page and are copied into it last, so filling the new
  // pages starts after them.
  int32_t done = std::min(head, stored);
  int32_t link = -1;
  {
    TKSTPageRef previous;
    while (done < stored) {
      TKSTPageRef page(pages_.AddPage(s, page_type_));
      const int32_t part = std::min(d, stored - done);
      std::memcpy(page->Data(), payload + done, static_cast<size_t>(part));
      page->SetDirty(true);
      // These pages are flagged to be written before the first page at the commit.
      page->SetWriteFirst(true);
      if (previous)
        previous->SetNextPageNo(page->PageNo());
      else
        link = page->PageNo();
      done += part;
      previous = std::move(page);
    }
  }
  header.PayloadOffset = InternalFileHeader::kPayloadOffset;
  header.StoredSize = stored;
  header.PlainSize = plain;
  header.Compression = compression;
  header.EncodeTo(first->Data());
  std::memcpy(first->Data() + InternalFileHeader::kPayloadOffset, payload, static_cast<size_t>(std::min(head, stored)));
  // The first page now names the new tail. WriteFile sends only payloads longer than head here, so
  // link is never -1.
  first->SetNextPageNo(link);
  first->SetDirty(true);
  // After the pages it names.
  first->SetWriteFirst(false);
  first.Reset();
  // The old tail is collected before any new page is added, so only pages of the previous chain
  // are given back.
  for (int32_t page_no : old_tail) pages_.RemovePage(s, page_no);
}

std::vector<int32_t> TKSTInternalDBTransactedAccessFile::StoredChain(TKSTSessionID s) {
  // GetSize has already checked that this count fits in the file. A chain that ends before
  // reaching it makes Visit(-1) raise the damaged-chain error.
  const int64_t needed = InternalFileChain{pages_.DataSize()}.PagesFor(GetSize(s, true).stored);
  std::vector<int32_t> chain;
  Walk walk(*this, s, true);
  for (int32_t page_no = start_page_; static_cast<int64_t>(chain.size()) < needed;) {
    TKSTPageRef page = walk.Visit(page_no);
    chain.push_back(page_no);
    page_no = page->NextPageNo();
  }
  return chain;
}

std::vector<uint8_t> TKSTInternalDBTransactedAccessFile::ReadDataAreas(TKSTSessionID s,
                                                                     const std::vector<int32_t>& pages,
                                                                     std::vector<int32_t>* links) {
  CheckOpen("ReadFile");
  const auto d = static_cast<size_t>(pages_.DataSize());
  // Each page's full data area is copied, header included for the start page. An empty page list
  // answers an empty buffer and leaves links empty.
  std::vector<uint8_t> areas(pages.size() * d);
  if (links != nullptr) links->clear();
  Walk walk(*this, s, true);
  for (size_t i = 0; i < pages.size(); ++i) {
    // The listed pages form one walk. The first entry is checked only for being non-negative and
    // of the file's type; each later one must also lie in the file and must not be listed twice.
    TKSTPageRef page = walk.Visit(pages[i]);
    std::memcpy(areas.data() + i * d, page->Data(), d);
    if (links != nullptr) links->push_back(page->NextPageNo());
  }
  return areas;
}

void TKSTInternalDBTransactedAccessFile::WriteDataArea(TKSTSessionID s, int32_t page_no, const uint8_t* data,
                                                       int32_t next) {
  CheckOpen("WriteFile");
  Walk walk(*this, s, true);
  // As a walk's first page, page_no is checked only for being non-negative and of the file's type,
  // not against the file's page count.
  TKSTPageRef page = walk.Visit(page_no);
  std::memcpy(page->Data(), data, static_cast<size_t>(pages_.DataSize()));
  page->SetNextPageNo(next);
  page->SetDirty(true);
}

std::vector<uint8_t> TKSTInternalDBTransactedAccessFile::ReadRecords(TKSTSessionID s, size_t record_length,
                                                                   TKSTUnpackedCopy* copy) {
  const size_t plain = static_cast<size_t>(GetSize(s, true).plain);
  // Only whole records are read. For example, plain = 250 with record_length = 100 reads 200
  // bytes.
  std::vector<uint8_t> bytes(plain - plain % record_length);
  ReadFile(s, bytes.data(), true, static_cast<int32_t>(bytes.size()), copy);
  return bytes;
}

void TKSTInternalDBTransactedAccessFile::ReadFile(TKSTSessionID s, void* buffer, bool check_currency,
                                                  int32_t count, TKSTUnpackedCopy* copy) {
  CheckOpen("ReadFile");
  const Size size = GetSize(s, check_currency);
  // The size is checked before a zero or negative count returns, so a file with a bad header
  // raises even for an empty read.
  if (size.plain < count) throw EKSTException(kErrInternalFileTooShort, {size.plain, count});
  if (count <= 0) return;

  std::vector<uint8_t> packed;
  uint8_t* target = static_cast<uint8_t*>(buffer);
  int32_t wanted = count;
  // A packed file is read whole into a scratch buffer, since unpacking needs every stored byte; a
  // plain file reads only count bytes straight into the caller's buffer.
  if (size.compression != 0) {
    packed.resize(static_cast<size_t>(size.stored));
    target = packed.data();
    wanted = size.stored;
  }
  // Never more than the stored bytes, whatever the chain holds beyond them.
  const int32_t available = std::min(wanted, size.stored);
  const int32_t d = pages_.DataSize();
  Walk walk(*this, s, check_currency);
  int32_t done = 0;
  int32_t offset = InternalFileHeader::kPayloadOffset;
  for (int32_t page_no = start_page_; done < available && page_no != -1;) {
    TKSTPageRef page = walk.Visit(page_no);
    const int32_t part = std::min(d - offset, available - done);
    std::memcpy(target + done, page->Data() + offset, static_cast<size_t>(part));
    done += part;
    offset = 0;
    page_no = page->NextPageNo();
  }
  // The loop also stops at a -1 link, so a chain shorter than its stored size ends up here rather
  // than reading past its end.
  if (done < wanted) throw EKSTException(kErrInternalFileReadShort, {wanted, size.stored, done, wanted});

  if (size.compression != 0) {
    // The saved copy is reused only when the algorithm, every packed byte and the plain length all
    // match.
    if (copy != nullptr && copy->compression == size.compression && copy->packed == packed &&
        copy->plain.size() == static_cast<size_t>(size.plain)) {
      std::memcpy(buffer, copy->plain.data(), static_cast<size_t>(count));
      return;
    }
    std::vector<uint8_t> plain;
    int32_t plain_size = size.plain;
    // The unpacking must succeed and yield exactly the recorded plain size.
    if (!DecompressBuffer(size.compression, packed.data(), size.stored, plain, plain_size) ||
        plain_size != size.plain)
      throw EKSTException(kErrTableFileDecompression);
    std::memcpy(buffer, plain.data(), static_cast<size_t>(count));
    if (copy != nullptr) {
      plain.resize(static_cast<size_t>(plain_size));
      *copy = {size.compression, std::move(packed), std::move(plain)};
    }
  }
}

}  // namespace kst
