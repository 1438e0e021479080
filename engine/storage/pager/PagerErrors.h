// Native error codes of the page layer that are raised by name. The page
// cache itself (PageManager.cpp, Page.cpp, SortedPageList.cpp) raises its own
// codes in place; the constants here belong to the memory page manager.
#pragma once

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"

namespace kst {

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
