// The native errors of the abstract cursor's shared helpers and of the
// session's transaction check. One constant per raising place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Field numbers out of range, by helper and numbering.
inline constexpr TKSTError kErrGetFieldDataNumber{10005, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrSetFieldDataNumber{10006, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrGetFieldValuePhysicalNumber{
    20191, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrGetFieldValueVisibleNumber{
    10317, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrSetFieldValuePhysicalNumber{
    20192, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrSetFieldValueVisibleNumber{
    20193, "Invalid field number - FieldNo = %d, FieldCount = %d"};

// RenameField.
inline constexpr TKSTError kErrCursorRenameFieldNotFound{30345, "Field '%s' not found"};
inline constexpr TKSTError kErrCursorRenameFieldExists{30346, "Cannot rename field '%s'. Field '%s' already exists"};

// SetProjection.
inline constexpr TKSTError kErrProjectionListLengths{10321, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TKSTError kErrProjectionEmpty{10322, "No fields were specified while setting projection"};
inline constexpr TKSTError kErrProjectionFieldNotFound{10323, "Cannot find field %s"};

// Commit and Rollback of a session outside a transaction.
inline constexpr TKSTError kErrNotInTransaction{
    20229, "Database is not within a transaction. Cannot perform operation"};

// Seam to the expression layer, raised while nothing is installed (a code
// of this layer's own, used by no other place).
inline constexpr TKSTError kErrNoScanConditionBinder{
    30620, "Scan condition of table '%s' cannot be bound: no expression evaluator is installed"};

}  // namespace kst
