// How many pages the database file holds, as a bound for walks over page
// chains read from the file.
//
// A chain link or a size stored in a page is data like any other: a damaged
// one may point outside the file or loop. Walkers refuse a link outside
// [0, PagesInFile) or back to a page already walked, so every walk ends
// after at most PagesInFile pages. The count comes from the file's size (no
// lock needed), which covers every page any process has allocated.
#pragma once

#include <cstdint>

namespace kst {

class TKSTDiskPageManager;

int64_t PagesInFile(TKSTDiskPageManager& pages);

}  // namespace kst
