// `TKSTInternalDBTransactedAccessFile`: an internal file read and written
// through a session's page cache, so that its changes become durable with
// that session's commit (or vanish with its rollback); it may be stored
// compressed.
//
// The system directory, the table list and each table's metadata and
// most-updated files are transacted files. Layout: InternalFileHeader and
// InternalFileChain (SystemFileFormat.h); the header's StoredSize counts the
// payload as stored, PlainSize before compression.
//
// What is read from the file is checked before it is used: a header whose
// sizes cannot describe a chain of this file is refused (30385), and every
// walk follows at most the pages the stored size needs, each link inside
// the file and never back to a page already walked (30384). When a file is
// rewritten with fewer pages, the chain is cut after the last page it needs
// and the surplus pages are given back at the commit (which frees them only
// after it has written the page that stops naming them).
//
// A file made for whole rewrites (the table's metadata, which nothing can
// work out again) is never left half old and half new by a commit cut
// short: a rewrite that needs more than the first page puts the rest on new
// pages, which the commit writes before the first page that names them,
// and gives the old ones back. Until the first page is written the file
// reads as it was; from then on, as rewritten.
//
// Callers hold the database lock; the object has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/pager/PageManager.h"
#include "engine/storage/pager/SessionID.h"

namespace kst {

class TKSTDiskPageManager;

// A packed file's stored bytes as a read found them and the plain bytes they
// unpacked to. A later read that finds the same stored bytes takes the plain
// ones instead of unpacking again: the copy answers by content, so it can
// never stand in for bytes that changed.
struct TKSTUnpackedCopy {
  uint8_t compression = 0;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> plain;
};

class TKSTInternalDBTransactedAccessFile {
 public:
  // With `whole_rewrites` every WriteFile replaces the file whole (see the
  // file comment).
  TKSTInternalDBTransactedAccessFile(TKSTDiskPageManager& pages, uint16_t page_type, bool whole_rewrites = false);

  // A new empty file (one page) for the session. 30383 when the object
  // already holds a file.
  void Create(TKSTSessionID s);
  void Open(int32_t start_page) { start_page_ = start_page; }
  // Gives every page of the chain (start_page, or the open file for -1) to
  // the session's RemovePage, then closes the object.
  void Delete(TKSTSessionID s, int32_t start_page = -1);
  void Close() { start_page_ = -1; }
  bool IsOpen() const { return start_page_ >= 0; }
  int32_t StartPage() const { return start_page_; }
  // Whether the session changed the file and has not committed it yet (its
  // first page is one of the session's pages).
  bool ChangedBy(TKSTSessionID s) const;

  struct Size {
    int32_t stored = 0;
    bool loaded = false;  // the first page was read from disk by this call
    uint8_t compression = 0;
    int32_t plain = 0;
  };
  Size GetSize(TKSTSessionID s, bool check_currency);
  int32_t GetPlainSize(TKSTSessionID s) { return GetSize(s, true).plain; }
  // Makes the chain hold `stored` bytes and records the sizes.
  void SetSize(TKSTSessionID s, int32_t stored, uint8_t compression, int32_t plain);
  // The first count plain bytes. 30387 when the file holds fewer, 30388
  // when the chain ends before the stored bytes, 20189 when they do not
  // unpack.
  // `copy`, when given, is used and updated as TKSTUnpackedCopy says.
  void ReadFile(TKSTSessionID s, void* buffer, bool check_currency, int32_t count,
                TKSTUnpackedCopy* copy = nullptr);
  // The whole records of record_length bytes the file holds (a trailing
  // part of a record is left out), read with currency checking.
  std::vector<uint8_t> ReadRecords(TKSTSessionID s, size_t record_length, TKSTUnpackedCopy* copy = nullptr);
  // Replaces the contents with count bytes, compressed with the algorithm
  // and level given (20187 when that fails); for a file made for whole
  // rewrites, the pages after the first are new ones.
  void WriteFile(TKSTSessionID s, const void* buffer, uint8_t level, uint8_t compression, int32_t count);

  // The pages the stored size needs, the start page first.
  std::vector<int32_t> StoredChain(TKSTSessionID s);
  // Page by page, without regard to the stored size: the data areas of
  // `pages` (each of the file's type; checked as every walk's links, 30384)
  // one after another, and in `links` each page's link.
  std::vector<uint8_t> ReadDataAreas(TKSTSessionID s, const std::vector<int32_t>& pages,
                                     std::vector<int32_t>* links = nullptr);
  // Gives the page (of the file's type) the data area `data` (a page's data
  // size of bytes) and the link `next`, for the session's commit.
  void WriteDataArea(TKSTSessionID s, int32_t page_no, const uint8_t* data, int32_t next);

 private:
  void CheckOpen(const char* operation) const;
  TKSTPageRef Fetch(TKSTSessionID s, int32_t page_no, bool check_currency);
  // WriteFile of a file made for whole rewrites, for a payload of `stored`
  // bytes that takes more than the first page.
  void RewriteWhole(TKSTSessionID s, const uint8_t* payload, int32_t stored, uint8_t compression, int32_t plain);
  // A walk along the chain whose every link is checked (30384).
  class Walk;

  TKSTDiskPageManager& pages_;
  uint16_t page_type_;
  bool whole_rewrites_;
  int32_t start_page_ = -1;
};

}  // namespace kst
