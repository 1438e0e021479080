// Errors of the disk table object (DiskTableData.h).
#pragma once

#include "engine/core/EngineErrors.h"
#include "engine/storage/memory/MemoryErrors.h"

namespace kst {

inline constexpr TKSTError kErrDiskCreateNoFields{20128, "Error creating table - no fields were specified"};
inline constexpr TKSTError kErrDiskRecordManagerNoFields{20142, "Error creating table - no fields were specified"};
// Both engines refuse the same constraint kinds with the same code.
inline constexpr TKSTError kErrDiskConstraintType{kErrMemoryConstraintType.code, "Not implemented yet"};
inline constexpr TKSTError kErrOpenExclusiveByCursors{
    20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors"};
inline constexpr TKSTError kErrOpenExclusiveByUser{
    20208, "Cannot access table '%s' in exclusive mode. Table is open by another user"};
inline constexpr TKSTError kErrOpenTableLocked{20209, "Cannot open table '%s'. Table is locked"};

inline constexpr TKSTError kErrInsertNilRecordManager{20135, "Nil pointer occured"};
inline constexpr TKSTError kErrInsertNilRecord{20136, "Nil pointer occured"};
inline constexpr TKSTError kErrDeleteNilRecordManager{20137, "Nil pointer occured"};
inline constexpr TKSTError kErrUpdateNilRecordManager{20138, "Nil pointer occured"};
inline constexpr TKSTError kErrUpdateNilRecord{20139, "Nil pointer occured"};

// The read frame's lock, one code per reading operation.
inline constexpr TKSTError kErrFindTableLocked{20214, "Table is locked"};
inline constexpr TKSTError kErrGotoKeyTableLocked{20215, "Table is locked"};
inline constexpr TKSTError kErrSetRecNoTableLocked{20216, "Table is locked"};
inline constexpr TKSTError kErrGetRecNoTableLocked{20217, "Table is locked"};
inline constexpr TKSTError kErrRecordCountTableLocked{20218, "Table is locked"};
inline constexpr TKSTError kErrSetPhysicalRecNoTableLocked{20219, "Table is locked"};
inline constexpr TKSTError kErrGetPhysicalRecNoTableLocked{20220, "Table is locked"};

// Dropping a permanent index while another session has the table open.
inline constexpr TKSTError kErrDropIndexTableInUse{
    20301, "Cannot access table '%s' in exclusive mode. Table is open by another user"};

inline constexpr TKSTError kErrRepairLargeTable{10512, "Cannot repair page index for large table. Table name: \"%s\""};
// The record-page directory names a last record page the file cannot have.
inline constexpr TKSTError kErrDamagedRecordDirectory{
    30574, "Table '%s' is damaged: its record-page directory (page %d) names record page %d of a file of %d pages"};

// Dropping, emptying or renaming a table whose values a transaction of
// another session has replaced or deleted: its commit still frees them.
inline constexpr TKSTError kErrTableOwedByTransaction{
    20356, "Cannot change table '%s': a transaction of another session has changed it and has not ended"};

// A record operation inside a transaction failed half-way: its pages may
// hold part of it, so the transaction can only be rolled back.
inline constexpr TKSTError kErrTransactionRollbackOnly{
    20300, "Transaction cannot be committed: an operation in it failed. Roll it back"};

}  // namespace kst
