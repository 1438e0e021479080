// The native errors of the relational operators: column lists and the
// operator base, table and join operators, set operations, grouping, and
// the result tables they fill. One constant per raising place.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Column access of the operator base.
inline constexpr TKSTError kErrAOFieldNotFound{10305, "Cannot find field %s"};  // SetSelectList
inline constexpr TKSTError kErrAOSourceFieldNo{10306, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrAOValueFieldNo{10307, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrAONoResultTable{10308, "Nil pointer occured"};  // ApplyOrderBy
inline constexpr TKSTError kErrAOFieldLink{10309, "Invalid field link: table name = %s, FieldNo = %d"};
inline constexpr TKSTError kErrAOHiddenValue{
    10310, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"};
inline constexpr TKSTError kErrAODataTypeFieldNo{10376, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrAOSizeFieldNo{10377, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrAOPrecisionFieldNo{10378, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrAOOrderByColumn{20243, "Invalid field number in ORDER BY clause: %d"};

// Result tables.
inline constexpr TKSTError kErrAOHiddenResultField{
    10312, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"};
inline constexpr TKSTError kErrAOHiddenFinishedField{
    10314, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"};

// Table operator.
inline constexpr TKSTError kErrAOTableOpen{10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s"};
inline constexpr TKSTError kErrAOQualifier{
    30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s"};

// Join operator.
inline constexpr TKSTError kErrJoinKeyCompare{10328, "Cannot compare values for fields: %s, %s. Error: %s"};
inline constexpr TKSTError kErrJoinKeyListLengths{10330, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TKSTError kErrJoinLeftKeyField{
    10331, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"};
inline constexpr TKSTError kErrJoinRightKeyField{
    10332, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"};
inline constexpr TKSTError kErrJoinKeysSameSide{
    10334, "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d."};

// Set operations.
inline constexpr TKSTError kErrUnionCompare{10335, "Cannot compare values for fields: %s, %s. Error: %s"};
inline constexpr TKSTError kErrUnionKind{10336, "Invalid union type = %d"};
inline constexpr TKSTError kErrUnionEmptyByList{10337, "Empty field list, item count = %d"};
inline constexpr TKSTError kErrUnionListLengths{10338, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TKSTError kErrUnionNoPairs{10339, "Empty field list, item count = %d"};

// Grouping.
inline constexpr TKSTError kErrGroupCompare{10340, "Cannot compare values for fields: %s, %s. Error: %s"};
inline constexpr TKSTError kErrGroupItemNotFound{10341, "Cannot find field %s in table %s"};
inline constexpr TKSTError kErrGroupItemNotGrouped{
    10342, "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found field "
           "name = '%s'"};
inline constexpr TKSTError kErrGroupField{
    20245, "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"};
inline constexpr TKSTError kErrGroupExpression{
    20269, "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is not "
           "aggregate, but it uses fields not included into group fields"};

// The engine's own.
inline constexpr TKSTError kErrAONoTableFactory{30850, "No table component is installed for query result tables"};
inline constexpr TKSTError kErrAODistinctBlob{
    30851, "DISTINCT cannot compare the BLOB column %s; leave it out of the distinct columns"};
inline constexpr TKSTError kErrAOTempNameTaken{30852, "No free name for a query result table"};
inline constexpr TKSTError kErrAOBookmark{30853, "Invalid bookmark of a query table"};
inline constexpr TKSTError kErrAOLiveMemoOrder{
    30854, "A live result cannot be ordered by %s: no index holds a memo"};
inline constexpr TKSTError kErrUnionUncomparable{
    30857, "%s cannot compare the %s column %s; UNION ALL carries it, or leave it out of the select list"};

}  // namespace kst
