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

}  // namespace kst
