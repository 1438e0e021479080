// The native errors of pages, page lists and the page manager. One constant
// per raising place.
#pragma once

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

// Memory page manager stream form: the native codes of a short write (save)
// and of a short read or a refused value (load), item by item.
inline constexpr int32_t kErrSaveMemoryCapacity = 10362;
inline constexpr int32_t kErrSaveMemoryHighestPage = 10363;
inline constexpr int32_t kErrSaveMemoryPageGrowth = 10364;
inline constexpr int32_t kErrSaveMemoryPageSize = 10365;
inline constexpr int32_t kErrSaveMemoryHeaderSize = 10366;
inline constexpr int32_t kErrSaveMemoryPageCount = 10367;
inline constexpr int32_t kErrSaveMemoryPage = 10368;
inline constexpr int32_t kErrLoadMemoryCapacity = 10369;
inline constexpr int32_t kErrLoadMemoryHighestPage = 10370;
inline constexpr int32_t kErrLoadMemoryPageGrowth = 10371;
inline constexpr int32_t kErrLoadMemoryPageSize = 10372;
inline constexpr int32_t kErrLoadMemoryHeaderSize = 10373;
inline constexpr int32_t kErrLoadMemoryPageCount = 10374;
inline constexpr int32_t kErrLoadMemoryPage = 10375;

}  // namespace kst
