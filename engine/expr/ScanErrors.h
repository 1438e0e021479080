// Errors of the query-planning helpers and the table scans: join keys,
// index search conditions made from expressions, and the scans themselves.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Join keys: a field that both sides of a join know.
inline constexpr TKSTError kErrJoinLeftAmbiguous{10404, "Ambiguous field reference to '%s'"};
inline constexpr TKSTError kErrJoinRightAmbiguous{10405, "Ambiguous field reference to '%s'"};

// Index search conditions from a comparison.
inline constexpr TKSTError kErrCompareConditionNoSides{20055, "Pointer is nil"};
inline constexpr TKSTError kErrCompareConditionNoCursor{20054, "Pointer is nil"};
inline constexpr TKSTError kErrCompareConditionNoColumns{20057, "Invalid index for search"};
// ... and from IS NULL / IS NOT NULL.
inline constexpr TKSTError kErrNullConditionNoCursor{20254, "Pointer is nil"};
inline constexpr TKSTError kErrNullConditionNoColumns{20255, "Invalid index for search"};

// Table scans.
inline constexpr TKSTError kErrScanNoRecordManager{10015, "Nil pointer occured"};
inline constexpr TKSTError kErrScanNoRecordBuffer{10016, "Nil pointer occured"};
inline constexpr TKSTError kErrScanNoIndexManager{10380, "Nil pointer occured"};
inline constexpr TKSTError kErrScanConditionNumber{10382, "Invalid condition number = %d, count = %d"};
// A search that goes on from the current record in another index than the
// range's: the current record could not be read, or is not in the cursor's
// index.
inline constexpr TKSTError kErrScanCurrentNotRead{10387, "Cannot find record position in index %d, RecordID = %d %d"};
inline constexpr TKSTError kErrScanCurrentNotInIndex{10386,
                                                     "Cannot find record position in index %d, RecordID = %d %d"};
inline constexpr TKSTError kErrScanCandidateNotInIndex{10432,
                                                       "Cannot find record position in index %d, RecordID = %d %d"};
inline constexpr TKSTError kErrScanRecordPath{20253, "Cannot retrieve record for index"};
inline constexpr TKSTError kErrScanNoKeyIndex{
    20258, "No active index is set for Key search. Set Table.IndexName to the index on search fields."};

}  // namespace kst
