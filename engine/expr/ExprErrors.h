// The native errors of expression objects and of the basic operators
// (constants, fields, comparison, logic, arithmetic). One constant per
// raising place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// The expression holder.
inline constexpr TKSTError kErrExpressionNoTree{30110, "Value is Null"};            // GetBoolean
inline constexpr TKSTError kErrNodeNotField{30198, "Node is not a field"};           // GetFieldName
inline constexpr TKSTError kErrLocateKeyCount{
    30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)"};          // BuildLocate

// Node framework.
inline constexpr TKSTError kErrNodeTypeUnknown{30283, "Cannot determine expression type"};  // GetDataType

// Field references.
inline constexpr TKSTError kErrBindNoCursor{30202, "Value is Null"};
inline constexpr TKSTError kErrBindFieldNotFound{30115, "Field '%s' not found"};
inline constexpr TKSTError kErrOperatorFieldNotFound{30197, "Field '%s' not found"};
inline constexpr TKSTError kErrFieldUnbound{30196, "Dataset and AO not assigned"};
inline constexpr TKSTError kErrFieldTypeUnknown{30284, "Cannot determine expression type"};

// Operators outside their node's range.
inline constexpr TKSTError kErrComparisonOperatorUnknown{30117, "Unknown operator: '%s'"};
inline constexpr TKSTError kErrBooleanOperatorUnknown{30116, "Unknown operator: '%s'"};
inline constexpr TKSTError kErrArithmeticOperatorUnknown{30121, "Unknown operator: '%s'"};

// An integer sum, difference, product or negation beyond LARGEINT (the
// operator's character): no integer kind holds it, and a wrapped number
// would be wrong.
inline constexpr TKSTError kErrIntegerOperatorRange{
    30766, "Result of numeric operator '%s' is out of the range of type 'LARGEINT'"};

// LIKE over values that do not combine into a text.
inline constexpr TKSTError kErrLikeNotString{30120, "Not string argument in function '%s'"};

// A quantified comparison, IN over a subquery or EXISTS whose operand is no
// subquery node (a tree built wrongly; a code of this layer's own).
inline constexpr TKSTError kErrSubqueryExpected{30621, "Operator '%s' needs a subquery operand"};

// A parameter that was given no value, used by a statement (the field it
// was to fill, or the parameter's own name where it fills none).
inline constexpr TKSTError kErrParameterValueUndefined{30356, "Parameter Value undefined (FieldName='%s', Type='%s')"};

// An SQL text run before the SQL layer installed its processor.
inline constexpr TKSTError kErrSQLProcessorMissing{30781, "SQL processor is not installed"};
}  // namespace kst
