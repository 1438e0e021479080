// `TKSTInternalDBDirectAccessFile`: an internal file of fixed size that is
// read, written and locked in place on disk, never through the page cache.
//
// The sessions file and the tables' lock files are direct files: their bytes
// are byte-range lock targets shared by every process that has the database
// open, and the few bytes stored in them (a locked record's id) must be seen
// by the others at once. The chain layout is InternalFileHeader /
// InternalFileChain (SystemFileFormat.h); a direct file stores only the
// first five header bytes (10 and its size), its pages are never encrypted,
// and byte a of the payload lies at in-page offset 40 + (a + 10) mod D of
// chain page (a + 10) div D.
//
// Create adds the pages for the database's own session (-2); they reach the
// disk with that session's commit. Open walks the chain on disk once and
// remembers its page numbers; the walk is bounded by the pages the file
// holds, so a damaged chain is refused (20161) instead of followed for ever,
// and a size that needs more pages than the file has is refused (20163).
//
// Callers hold the database lock; the object has no lock of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace kst {

class TKSTDiskPageManager;

// Where an open direct file lies: enough to open the same chain again
// without walking it on disk.
struct TKSTDirectFileChain {
  int32_t start_page = -1;
  int32_t usable_size = 0;
  std::vector<int32_t> page_numbers;
};

class TKSTInternalDBDirectAccessFile {
 public:
  TKSTInternalDBDirectAccessFile(TKSTDiskPageManager& pages, uint16_t page_type);

  // New chain of Ceil((size + 10) / D) pages, linked, for session -2.
  // 20157 when the object already holds a file.
  void Create(int32_t size);
  // Opens the chain that starts at start_page (scan above). When the first
  // page has no successor the whole first page is usable (D - 10 bytes).
  void Open(int32_t start_page);
  // Opens a chain as an earlier Open found it, reading nothing. Only for a
  // chain that cannot change while it is known: a table's lock file is made
  // with its table, never resized, and freed only with it.
  void OpenKnown(const TKSTDirectFileChain& chain);
  // The open chain (start page -1 when closed).
  TKSTDirectFileChain Chain() const { return {start_page_, usable_size_, page_numbers_}; }
  // Gives every page of the chain (start_page, or the open file for -1) to
  // session -2's RemovePage and closes the object.
  void Delete(int32_t start_page = -1);
  void Close();

  bool IsOpen() const { return start_page_ >= 0; }
  int32_t StartPage() const { return start_page_; }
  int32_t UsableSize() const { return usable_size_; }
  const std::vector<int32_t>& PageNumbers() const { return page_numbers_; }

  // The stored size, read from the first page on disk.
  int32_t GetSize();
  // Transfers count bytes at a payload position; answer the bytes moved.
  // Writing past the usable size raises 20158.
  int32_t DirectReadBuffer(void* buffer, int32_t count, int32_t position);
  int32_t DirectWriteBuffer(const void* buffer, int32_t count, int32_t position);

  // The file's own lock: byte 0 (the page magic) of its first page.
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t position);
  bool UnlockByte(int32_t position);
  // Locks every byte of [position, position + count) with one lock per page
  // the range touches, all or none: to other processes the same as locking
  // each byte, at a fraction of the calls. Given back only by UnlockRegion
  // with the same range.
  bool LockRegion(int32_t position, int32_t count);
  // False when some part was not held.
  bool UnlockRegion(int32_t position, int32_t count);
  bool IsByteLocked(int32_t position);
  // Whether any byte of [position, position + count) is locked by anybody;
  // one question per page the range touches.
  bool IsRegionLocked(int32_t position, int32_t count);
  // The same, leaving out the single bytes `own` (ascending positions inside
  // the range) that the asking session holds itself; other processes are
  // asked once per page (QueryRegionLockedBesides).
  bool IsRegionLockedBesides(int32_t position, int32_t count, const std::vector<int32_t>& own);

  struct Location {
    int32_t page_no;
    int32_t offset;  // from the start of the page, header included
  };
  // 20159 for a position above the usable size or outside the chain.
  Location Seek(int32_t position) const;
  // Calls fn(location, bytes) for the part of [position, position + count)
  // on each page, in order, until it answers false; false then.
  template <class Fn>
  bool ForEachPagePart(int32_t position, int32_t count, Fn fn);

 private:
  void CheckOpen(const char* operation) const;
  // Reads a page header directly (from byte 1: byte 0 may be locked by
  // another process), checks its type and answers its successor.
  int32_t ReadLink(int32_t page_no);
  int32_t ReadStoredSize(int32_t start_page);
  // The chain's page numbers from start_page: count pages, or up to the end
  // of the chain for count < 0. 20161 for a link outside the file or back to
  // a page already walked.
  std::vector<int32_t> WalkChain(int32_t start_page, int64_t count);
  int64_t PagesInFile() const;
  // Runs transfer(done, page, part, offset) over the pages that hold
  // [position, position + count); answers the bytes covered.
  template <class Fn>
  int32_t Transfer(int32_t count, int32_t position, Fn transfer);

  TKSTDiskPageManager& pages_;
  uint16_t page_type_;
  int32_t start_page_ = -1;
  int32_t usable_size_ = 0;
  std::vector<int32_t> page_numbers_;
};

}  // namespace kst
