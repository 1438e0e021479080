// `TKSTPage`: one page of a page manager, and `TKSTPageController`, the holder
// through which B-tree and directory code works on a single page.
//
// A page object carries the page image (page size bytes: the page header of
// the manager's header size, then the data area), the bookkeeping the page
// manager needs (dirty flag, use count, the list the page lives in, the
// session that holds or last held it) and, for pages shared between
// processes, a per-session stamp saying at which table change counter the
// cached image was last known current. The header layout is PageHeader in
// PageFormat.h; the accessors below read and write single fields of it in
// place and may only be used when the manager's header size is not 0 (the
// memory and temporary engines keep header-less pages).
//
// Pages are created and destroyed by the page manager only; callers get them
// from TKSTPageManager::GetPage / AddPage and give them back with PutPage
// (TKSTPageRef does that on scope exit).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/format/PageFormat.h"
#include "engine/storage/pager/SessionID.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

class TKSTPageManager;
class TKSTSortedPageList;

// The page and header sizes of a page manager's pages. The manager owns it
// and its pages read it through a pointer, so that the sizes a manager takes
// on when it opens a file are the ones its pages see.
struct TKSTPageGeometry {
  uint16_t page_size = 0;
  uint16_t header_size = 0;
};

class TKSTPage {
 public:
  TKSTPage(TKSTPageManager* manager, int32_t page_no);
  ~TKSTPage();
  TKSTPage(const TKSTPage&) = delete;
  TKSTPage& operator=(const TKSTPage&) = delete;

  TKSTPageManager* Manager() const { return manager_; }
  int32_t PageNo() const { return page_no_; }
  void SetPageNo(int32_t page_no) { page_no_ = page_no; }

  int32_t PageSize() const { return geometry_->page_size; }
  int32_t HeaderSize() const { return geometry_->header_size; }
  int32_t DataSize() const { return PageSize() - HeaderSize(); }
  uint8_t* Buffer() const { return buffer_; }
  uint8_t* Data() const { return buffer_ + HeaderSize(); }

  // A zero-filled owned buffer of the page size with a fresh header (when the
  // manager's pages have one). Replaces nothing: the page must have no buffer.
  // Buffers come from the manager's pool of freed page buffers
  // (PageBufferPool.h) and go back to it when the page is destroyed.
  void AllocateBuffer();
  // An owned buffer of the page size left unfilled (it may hold another
  // page's old image), for a page whose image is read from storage at once;
  // the reader fills all of it (or clears it with ClearBuffer when the read
  // fails).
  void AllocateBufferForRead();
  // Zero-fills the buffer and writes a fresh header, as AllocateBuffer does.
  void ClearBuffer();
  // Writes the header of a new page: magic, version 0, type 0, no next page,
  // CRC 0, owner -1 (PageHeader's defaults).
  void InitHeader();
  // Makes the buffer new_size bytes long, keeping its contents: an owned
  // buffer is resized, a borrowed one copied into a new owned one. Raises
  // 20038 without a buffer and 20039 for a size below the page size.
  void ReallocBuffer(int32_t new_size);
  // Lets the page work on a buffer it does not own (or takes ownership).
  void AttachBuffer(uint8_t* buffer, bool owned);

  // Multi-user database files only: when another process rewrote the page
  // (its stored version differs from the cached one), reloads it.
  void RefreshFromStorage();

  // Header fields (PageFormat.h), read and written in place; inline, as
  // every fetch and every record page check reads some of them.
  int32_t PageVersion() const { return platform::DecodeInt32(buffer_ + PageHeader::kPageVersionOffset); }
  void SetPageVersion(int32_t version) {
    platform::EncodeInt32(buffer_ + PageHeader::kPageVersionOffset, version);
  }
  uint16_t PageType() const { return platform::DecodeFixed16(buffer_ + PageHeader::kPageTypeOffset); }
  void SetPageType(uint16_t type) { platform::EncodeFixed16(buffer_ + PageHeader::kPageTypeOffset, type); }
  int32_t NextPageNo() const { return platform::DecodeInt32(buffer_ + PageHeader::kNextPageNoOffset); }
  void SetNextPageNo(int32_t page_no) {
    platform::EncodeInt32(buffer_ + PageHeader::kNextPageNoOffset, page_no);
  }
  int32_t OwnerObjectID() const { return platform::DecodeInt32(buffer_ + PageHeader::kOwnerObjectIDOffset); }
  void SetOwnerObjectID(int32_t id) { platform::EncodeInt32(buffer_ + PageHeader::kOwnerObjectIDOffset, id); }

  bool Dirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }
  int32_t UseCount() const { return use_count_; }
  TKSTSessionID Session() const { return session_; }
  bool Loaded() const { return loaded_; }
  void SetLoaded(bool loaded) { loaded_ = loaded; }
  // False for pages that a database file must store in the clear even when
  // the database is encrypted (the direct internal files).
  bool Encrypt() const { return encrypt_; }
  void SetEncrypt(bool encrypt) { encrypt_ = encrypt; }
  TKSTSortedPageList* List() const { return list_; }
  // A page that other pages point at (its owner's data a record or a list
  // names) is written before the pages without this mark in a commit, so
  // that a commit cut short never leaves a pointer to a page that was not
  // written. Cleared once the page is written.
  bool WriteFirst() const { return write_first_; }
  void SetWriteFirst(bool first) { write_first_ = first; }

  // The stamp recorded for `session`: the change counter of table `table_id`
  // at which this image was last known current. A stamp recorded for another
  // table is not known for this one: two tables (or a table and its emptied
  // successor) can reach the same counter value, and only the pair says that
  // nothing changed. Kept in memory only.
  bool GetSessionStamp(TKSTSessionID session, int32_t table_id, int32_t* stamp) const;
  void SetSessionStamp(TKSTSessionID session, int32_t table_id, int32_t stamp);

 private:
  friend class TKSTPageManager;
  friend class TKSTSortedPageList;

  struct SessionStamp {
    int32_t table_id = -1;
    int32_t stamp = 0;
    bool known = false;
  };

  TKSTPageManager* manager_;
  const TKSTPageGeometry* geometry_;
  int32_t page_no_;
  uint8_t* buffer_ = nullptr;
  int32_t buffer_size_ = 0;  // of an owned buffer; only page-sized ones are pooled
  bool buffer_owned_ = true;
  bool dirty_ = false;
  int32_t use_count_ = 0;
  TKSTSortedPageList* list_ = nullptr;
  TKSTSessionID session_ = kInvalidSessionID;
  bool loaded_ = false;
  bool encrypt_ = true;
  bool write_first_ = false;
  bool orphaned_ = false;  // left its list while held; freed at the last PutPage
  TKSTPage* older_ = nullptr;  // neighbours in its list's use order
  TKSTPage* newer_ = nullptr;
  std::vector<SessionStamp> stamps_;  // indexed by session id + 2
};

// Works on one page on behalf of the B-tree and directory page classes, which
// derive from it. It does not hold a use count: whoever fetched the page puts
// it back.
class TKSTPageController {
 public:
  explicit TKSTPageController(TKSTPage* page) : page_(page) {}
  virtual ~TKSTPageController() = default;

  TKSTPage* Page() const { return page_; }
  void SetPage(TKSTPage* page) { page_ = page; }
  int32_t PageNo() const { return page_->PageNo(); }
  void SetPageNo(int32_t page_no) { page_->SetPageNo(page_no); }
  int32_t PageSize() const { return page_->PageSize(); }
  void SetDirty(bool dirty) { page_->SetDirty(dirty); }
  uint8_t* Data() const { return page_->Data(); }
  int32_t DataSize() const { return page_->DataSize(); }
  void ReallocBuffer(int32_t new_size) { page_->ReallocBuffer(new_size); }

 private:
  TKSTPage* page_;
};

}  // namespace kst
