// The copy of one table of CopyDatabase (and so of a repair) through the
// table component: in repair mode the table is first opened once with its
// record-page directory rebuilt; then CopyTableTo copies it, structure,
// indexes and records, into the destination file under the same name
// (never over an existing table), with the record copier's per-field catch
// and texts in repair mode, its progress rule and the job's progress
// callback as the table's copy progress.
//
// A copy goes on numbering where its original stood: each autoinc counter
// of the copied table is moved on to the original's, so a value handed out
// there and since deleted is never handed out again.
//
// In repair mode a table whose copy holds fewer records than its original
// let the copy read, or that is missing from the copy, is named in the log
// (the repair then keeps the file as it was, Database.h).
#pragma once

#include "engine/access/Database.h"

namespace kst {

void CopyTableThroughTableComponent(TKSTTableCopyJob& job);

}  // namespace kst
