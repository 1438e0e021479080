// The native errors of the local cursor and its BLOB streams. One constant
// per raising place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Table-level operations.
inline constexpr TKSTError kErrCreateTableNil{20151, "Pointer is nil"};
inline constexpr TKSTError kErrCursorDeleteTableMissing{20132, "Table '%s' not found"};
inline constexpr TKSTError kErrDeleteTableNil{10027, "Table not found, table name = %s"};
inline constexpr TKSTError kErrEmptyTableMissing{20133, "Table '%s' not found"};
inline constexpr TKSTError kErrEmptyTableNil{10073, "Table not found, table name = %s"};
inline constexpr TKSTError kErrCursorRenameTableMissing{20134, "Table '%s' not found"};
inline constexpr TKSTError kErrCursorRenameTableExists{30451, "Table %s already exists"};
inline constexpr TKSTError kErrRenameTableItself{30452, "Cannot rename table '%s' into itself"};
inline constexpr TKSTError kErrRenameTableNil{10151, "Table not found, table name = %s"};
// A MEMORY or TEMP table that was never created (outside design mode).
inline constexpr TKSTError kErrOpenTableMissing{10028, "Table not found, table name = %s"};
// A cursor whose session has no database (not connected).
inline constexpr TKSTError kErrCursorNoDatabase{
    30722, "Cannot use table '%s': the cursor's session is not connected to a database"};

// Locks of a cursor without a table.
inline constexpr TKSTError kErrLockNoTable{10260, "Nil pointer occured"};
inline constexpr TKSTError kErrUnlockNoTable{10261, "Nil pointer occured"};
inline constexpr TKSTError kErrLockTableNoTable{20221, "Pointer is nil"};
inline constexpr TKSTError kErrUnlockTableNoTable{20222, "Pointer is nil"};

// Indexes.
inline constexpr TKSTError kErrAddIndexExists{20022, "Cannot create index '%s'. Index already exists"};
inline constexpr TKSTError kErrDeleteIndexMissing{20021, "Cannot delete index '%s'. Index not found"};

// CopyFieldValue.
inline constexpr TKSTError kErrCopyFieldSourceNumber{10501, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrCopyFieldTargetNumber{10502, "Invalid field number - FieldNo = %d, FieldCount = %d"};

// BLOBs.
inline constexpr TKSTError kErrOpenBlobFieldNumber{10110, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrOpenBlobNotOpen{10113, "Nil pointer occured"};
inline constexpr TKSTError kErrBlobAlreadyOpened{10115, "BLOB field already opened. FieldNo = %d, FieldName = %s"};
inline constexpr TKSTError kErrCloseBlobFieldNumber{30721, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrBlobStreamSizeReadOnly{10116, "Cannot write to read only stream"};
inline constexpr TKSTError kErrBlobStreamWriteReadOnly{30720, "Cannot write to read only stream"};

// An implicit transaction whose change failed half-way (its pages hold part
// of it) must be rolled back, never committed.
inline constexpr TKSTError kErrImplicitCommitAfterFailure{
    30723, "Cannot commit the changes of table '%s': a change failed half-way and must be rolled back"};

}  // namespace kst
