// The BLOB pages of a disk table (page type 11, OwnerObjectID = the table's
// id) and the 6-byte reference a record keeps for each BLOB field.
//
// A BLOB's stored form is what the compressed BLOB stream keeps in its
// underlying stream (plain bytes or compressed blocks). D is the page's data
// size; all numbers little endian, offsets from the start of the data area.
//
// TKSTBlobRef (in the record):
//   0  4  PageNo (int32): the shared page, or a large BLOB's first page;
//         0 or -1: no stored value
//   4  2  ID (int16): the entry's id on a shared page; -1: a large BLOB;
//         255: either (written by older files; decided on reading)
//
// Shared page: 0 2 entry count (uint16), then the entries back to back:
//   0  2  ID (int16), unique on the page
//   2  4  BlockCount (int32)
//   6  8  StoredLength L (int64)
//  14  8  UncompressedSize (int64)
//  22  L  the stored form
// A stored form shares a page when L + 24 < D. Ids on one page run from the
// entry count upward; 255 is never handed out (a reader could not tell it
// from a large BLOB), so a page that would need it takes no more entries.
//
// Large BLOB, first page:
//   0  2  reserved (written 0, never read)
//   2 20  the entry head's BlockCount, L and UncompressedSize (as above)
//  22  4  ListPageNo (int32): where the page list begins
//  26  2  ListOffset (uint16): its data-area offset in that page
//  28  4  PageCount N (int32): data pages, this one included
//  32     the first D - 32 bytes of the stored form
// Further data pages carry the next D bytes each from offset 0 (the last only
// the rest); data pages are not linked. The page list is N int32 page
// numbers, the data pages in order. It begins in the last data page right
// behind its data (ListOffset = the data bytes there) unless that page is
// full (then at offset 0 of a new page), takes floor((D - offset) / 4)
// entries per page (possibly 0) and continues at offset 0 of further pages
// linked through the page header's NextPageNo.
//
// Readers check every stored count, length, page number and link against
// the page size and the file's page count before using it (20173, 20178).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/pager/Page.h"

namespace kst {

struct TKSTBlobRef {
  static constexpr int kEncodedLength = 6;
  static constexpr int16_t kLargeID = -1;
  static constexpr int16_t kAmbiguousID = 255;

  int32_t PageNo = -1;
  int16_t ID = -1;

  bool HasValue() const { return PageNo != 0 && PageNo != -1; }
  void EncodeTo(uint8_t* dst) const;
  static TKSTBlobRef DecodeFrom(const uint8_t* src);
};

// The head of a shared entry, and bytes 0-21 of a large BLOB's first page.
struct TKSTBlobEntryHead {
  static constexpr int32_t kEncodedLength = 22;

  int16_t ID = 0;
  int32_t BlockCount = 0;
  int64_t StoredLength = 0;
  int64_t UncompressedSize = 0;

  void EncodeTo(uint8_t* dst) const;
  static TKSTBlobEntryHead DecodeFrom(const uint8_t* src);
};

// Bytes 22-31 of a large BLOB's first page.
struct TKSTLargeBlobLocator {
  static constexpr int32_t kOffset = 22;
  static constexpr int32_t kEncodedLength = 10;
  static constexpr int32_t kDataOffset = 32;

  int32_t ListPageNo = -1;
  uint16_t ListOffset = 0;
  int32_t PageCount = 0;

  void EncodeTo(uint8_t* dst) const;
  static TKSTLargeBlobLocator DecodeFrom(const uint8_t* src);
};

// The geometry of a large BLOB of `stored_length` bytes on pages of
// `data_size` bytes.
struct TKSTLargeBlobLayout {
  TKSTLargeBlobLayout(int64_t stored_length, int32_t data_size);

  int64_t PageCount;      // data pages N
  int32_t LastDataBytes;  // data bytes on the last data page (offset 32 included for N = 1)
};

// Whether a stored form of `stored_length` bytes shares a page.
inline bool IsSharedBlob(int64_t stored_length, int32_t data_size) { return stored_length + 24 < data_size; }

// A short-lived view over one shared BLOB page. The constructor walks the
// entries once and refuses a page whose count or lengths leave the data area
// (20173).
class TKSTSmallBlobPage {
 public:
  static constexpr int32_t kEntriesOffset = 2;
  static constexpr int16_t kNoID = -1;

  explicit TKSTSmallBlobPage(TKSTPage* page);

  // The data-area offset of the entry with `id` on the page, or -1: for
  // reading one entry, walking the entries only as far as that one (each
  // checked as the constructor checks it) and keeping no list of them.
  static int32_t Locate(const TKSTPage* page, int16_t id);

  int32_t EntryCount() const { return static_cast<int32_t>(offsets_.size()); }
  int32_t EntryOffset(int32_t i) const { return offsets_[static_cast<size_t>(i)]; }
  // The end of the last entry: the used part of the page.
  int32_t UsedSize() const { return end_; }
  TKSTBlobEntryHead Head(int32_t i) const;
  const uint8_t* StoredForm(int32_t i) const;
  // The index of the entry with `id`, or -1.
  int32_t FindEntry(int16_t id) const;
  // The smallest id from the entry count upward that no entry uses, below
  // 255; kNoID when there is none (the page takes no more entries).
  int16_t NewID() const;
  // Appends an entry; `head.StoredLength` bytes from `data`. The caller has
  // checked the room (UsedSize() + 22 + L <= D).
  void AppendEntry(const TKSTBlobEntryHead& head, const uint8_t* data);
  // AppendEntry for a caller that knows the page without a view: `count`
  // entries that end at `end` (what EntryCount() and UsedSize() would say).
  // Marks the page dirty.
  static void AppendEntryAt(TKSTPage* page, int32_t count, int32_t end, const TKSTBlobEntryHead& head,
                            const uint8_t* data);
  // Moves the following entries down over entry i.
  void RemoveEntry(int32_t i);

 private:
  void StoreCount();
  // Walks the entries from the first, refusing one that leaves the data area
  // (20173), and calls visit(offset) for each until it answers false.
  // Returns the offset where the walk stopped: the end of the entries when
  // it went through.
  template <class Visit>
  static int32_t Walk(const TKSTPage* page, const uint8_t* data, Visit visit);

  TKSTPage* page_;
  uint8_t* data_;  // the page's data area
  std::vector<int32_t> offsets_;
  int32_t end_ = kEntriesOffset;
};

// Finds entries on shared pages for a reader that goes through a page entry
// by entry (a table read in storage order names the entries of one page in
// turn): what a walk of a page learned (each entry's id and offset, as far
// as it went) is kept for the next lookup on the same image, so that
// reading a page's n entries walks it once instead of n times.
//
// The answers are TKSTSmallBlobPage::Locate's, errors included. Kept
// knowledge is used only for an unchanged committed image: the same page
// object and buffer, the same page number and version, and not dirty. The
// page store relies on the same thing: a page number and version name one
// image (a commit that writes a page gives it a new version, a new page
// starts at a random one), and every change in memory marks the page dirty
// before anyone can read it. A dirty page (a change of this session not
// committed yet, or a rollback ahead) is walked as Locate walks it.
class TKSTSharedEntryFinder {
 public:
  int32_t Locate(const TKSTPage* page, int16_t id);
  // Drops what was learned (a page this table changed or freed).
  void Forget() { page_ = nullptr; }

 private:
  bool Knows(const TKSTPage* page) const;
  // Walks on from the last entry known until the entry with `id` (or the
  // end); false when the page is damaged there (the caller lets Locate
  // raise what it finds).
  bool WalkOn(const TKSTPage* page, int16_t id, int32_t& found);

  const TKSTPage* page_ = nullptr;
  const uint8_t* buffer_ = nullptr;
  int32_t page_no_ = -1;
  int32_t version_ = 0;
  int32_t count_ = 0;       // entries on the page
  int32_t next_ = 0;        // data-area offset of the first entry not known yet
  std::vector<int16_t> ids_;
  std::vector<int32_t> offsets_;
  // Set while every known id lies in 0..254 and appears once: `seen_` then
  // tells whether an id is known at all, and entry i usually has id i.
  bool distinct_ = true;
  std::bitset<TKSTBlobRef::kAmbiguousID> seen_;
};

}  // namespace kst
