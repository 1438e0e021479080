// Native error codes of the page layer that are raised by name. The page
// cache itself (PageManager.cpp, Page.cpp, SortedPageList.cpp) raises its own
// codes in place; the constants here belong to the memory page manager.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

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
