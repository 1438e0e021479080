// The built-in copy of one table of CopyDatabase (and so of a repair):
// record by record through two local cursors, BLOBs included.
//
// The destination table is created with the source's fields, indexes and
// constraints; it must not exist yet. Autoinc values are copied as they
// are. Records are posted in implicit transactions of kCopyBatch records, so
// that a large table neither commits each record nor keeps all its pages
// for one commit. In repair mode the source is opened with its record-page
// index rebuilt, and a record that cannot be read or written is written to
// the job's log and the copy goes on with what it can reach.
#pragma once

#include <cstdint>

#include "engine/access/Database.h"

namespace kst {

inline constexpr int64_t kCopyBatch = 1000;

void CopyTableThroughCursors(TKSTTableCopyJob& job);

}  // namespace kst
