/*
 * Counts only whole pages after the page-0 offset, giving 0 for a file shorter than that offset.
 */
#include "engine/storage/disk/PageBounds.h"

#include <algorithm>

#include "engine/storage/file/DiskPageManager.h"

namespace kst {

int64_t PagesInFile(TKSTDiskPageManager& pages) {
  const int64_t bytes = pages.File().GetSize() - pages.Offsets().Page0Offset;
  return std::max<int64_t>(bytes / pages.PageSize(), 0);
}

}  // namespace kst
