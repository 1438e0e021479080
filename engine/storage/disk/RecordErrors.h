// Native errors of the disk engine's record pages and record manager. Each
// code is raised at one place; the texts are the system's own.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Record pages (SmallRecordPage.h).
inline constexpr TKSTError kErrRecordPageSlots{20140, "Invalid number of records on page"};
inline constexpr TKSTError kErrRecordPageFull{20141, "Cannot add record to page. Page is full"};
inline constexpr TKSTError kErrRecordPageFirst{20143, "Record not found. PageNo=%d, PageRecordCount=%d"};
inline constexpr TKSTError kErrRecordPageLast{20144, "Record not found"};
// Also raised when the first record of the following page, which the
// directory promised, is missing while reading: both report this code.
inline constexpr TKSTError kErrRecordPageNth{20146, "Record not found"};

// Record manager (DiskRecordManager.h): a slot that the page's bitmap or the
// directory promised turns out empty while reading.
inline constexpr TKSTError kErrRecordNextSamePage{20145, "Record not found"};
inline constexpr TKSTError kErrRecordPriorSamePage{20147, "Record not found"};
inline constexpr TKSTError kErrRecordPriorPage{20148, "Record not found"};
inline constexpr TKSTError kErrRecordTooLarge{
    20174,
    "Cannot create table. Record is too large to fit in current database page. Please increase page size of "
    "database file or decrease record size"};

}  // namespace kst
