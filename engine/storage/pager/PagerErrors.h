// The native errors of pages, page lists and the page manager. One constant
// per raising place.
#pragma once

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"

namespace kst {

// TKSTPage::ReallocBuffer.
inline constexpr TKSTError kErrPageBufferNil{20038, "Invalid page buffer. Buffer is Nil"};
inline constexpr TKSTError kErrInvalidPageModification{20039, "Invalid page modification"};

// TKSTSortedPageList.
inline constexpr TKSTError kErrPageListEmpty{20165, "TSortedPageList.Delete - no elements in array!"};
inline constexpr TKSTError kErrPageListKeyNotFound{
    20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d"};
inline constexpr TKSTError kErrPageListPageNotFound{20167, "Page not found"};

// TKSTPageManager.
inline constexpr TKSTError kErrInvalidPageNumber{20064, "Invalid page number"};                  // AddPage
inline constexpr TKSTError kErrInvalidSessionID{20186, "Invalid Session ID"};                     // GetPage
inline constexpr TKSTError kErrPageUsedByOtherSession{20090, "Page is used by other session"};   // GetPage
inline constexpr TKSTError kErrInvalidPageType{
    20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d"};       // GetPage
inline constexpr TKSTError kErrSessionPagesNotReleased{20152, "Some session pages not released"};  // ApplyChanges
inline constexpr TKSTError kErrCommitCleanPage{20085, "Invalid page"};                            // ApplyChanges
inline constexpr TKSTError kErrCommitUsedPage{20086, "Cannot write used page"};                   // ApplyChanges
inline constexpr TKSTError kErrRollbackCleanPage{20087, "Invalid index page"};                    // CancelChanges
inline constexpr TKSTError kErrRollbackUsedPage{20088, "Cannot remove used page"};                // CancelChanges
inline constexpr TKSTError kErrNonCommittedPages{20097, "Cannot free non-commited pages"};         // CheckAllCommitted

// Memory page manager: a page number handed out while its bit says it is in
// use, and pages read or written whose number is not allocated.
inline constexpr TKSTError kErrMemoryPageNotReleased{20037, "Page allocation not released"};
inline constexpr TKSTError kErrMemoryPageReadNotAllocated{10392, "Page allocation not released"};
inline constexpr TKSTError kErrMemoryPageWriteNotAllocated{10393, "Page allocation not released"};

// Memory page manager stream form: a short write (save) or a short read
// (load), item by item.
inline constexpr TKSTError kErrSaveMemoryCapacity{10362, kStreamWriteFailedText};
inline constexpr TKSTError kErrSaveMemoryHighestPage{10363, kStreamWriteFailedText};
inline constexpr TKSTError kErrSaveMemoryPageGrowth{10364, kStreamWriteFailedText};
inline constexpr TKSTError kErrSaveMemoryPageSize{10365, kStreamWriteFailedText};
inline constexpr TKSTError kErrSaveMemoryHeaderSize{10366, kStreamWriteFailedText};
inline constexpr TKSTError kErrSaveMemoryPageCount{10367, kStreamWriteFailedText};
inline constexpr TKSTError kErrSaveMemoryPage{10368, kStreamWriteFailedText};
inline constexpr TKSTError kErrLoadMemoryCapacity{10369, kStreamReadFailedText};
inline constexpr TKSTError kErrLoadMemoryHighestPage{10370, kStreamReadFailedText};
inline constexpr TKSTError kErrLoadMemoryPageGrowth{10371, kStreamReadFailedText};
inline constexpr TKSTError kErrLoadMemoryPageSize{10372, kStreamReadFailedText};
inline constexpr TKSTError kErrLoadMemoryHeaderSize{10373, kStreamReadFailedText};
inline constexpr TKSTError kErrLoadMemoryPageCount{10374, kStreamReadFailedText};
// Also raised before reading when the stream cannot hold the pages.
inline constexpr TKSTError kErrLoadMemoryPage{10375, kStreamReadFailedText};
// A damaged stream form: a number no store of this kind can hold (a page
// size other than 4096, a header, a bitmap that does not cover the capacity,
// a page count the bitmap does not have...).
inline constexpr TKSTError kErrMemoryPageStoreInvalid{10580, "Invalid memory page store: %s = %d"};

}  // namespace kst
