// The native errors of the schema definitions and their stored form, one
// constant per raising place, grouped by the definition that raises them.
//
// The stored form is part of the database file format, and so are its codes:
// every item has its own code for a short write and for a short read. The
// unique constraint's form has always shared five of its codes with other
// places (its first name's bytes with the unknown constraint type, its second
// name with its third reference id, its column names with its third name);
// those constants are declared as the other constant's code, so the sharing
// is stated here and nowhere else. A check added beside a documented one has
// a code of its own (10540 upward).
#pragma once

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"

namespace kst {

// ---- stored-form checks (SchemaStream.cpp) ----------------------------------
// What a damaged stream form is refused with before anything is read or
// reserved for it: a count the rest of the stream cannot hold, a counted
// name whose count is outside 1 to 256, a counted name whose length byte
// disagrees with its count.
inline constexpr TKSTError kErrStoredCountInvalid{
    10555, "Invalid count %d in stream: %d bytes left"};
inline constexpr TKSTError kErrStoredNameSizeInvalid{10556, "Invalid name size %d in stream"};
inline constexpr TKSTError kErrStoredNameLengthMismatch{
    10557, "Name length %d does not match its size %d in stream"};

// ---- definition base and lists (MetaObjectDefs.cpp) -------------------------
// Every definition: name length, name characters, object id.
inline constexpr TKSTError kErrDefNameLengthWrite{10164, kStreamWriteFailedText};
inline constexpr TKSTError kErrDefNameWrite{10165, kStreamWriteFailedText};
inline constexpr TKSTError kErrDefObjectIDWrite{10168, kStreamWriteFailedText};
inline constexpr TKSTError kErrDefNameLengthRead{10166, kStreamReadFailedText};
inline constexpr TKSTError kErrDefNameRead{10167, kStreamReadFailedText};
inline constexpr TKSTError kErrDefObjectIDRead{10169, kStreamReadFailedText};
// A list's count: the field and constraint lists write theirs under one
// code, the index list under its own; all three read it under one.
inline constexpr TKSTError kErrDefListCountWrite{10158, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexListCountWrite{10343, kStreamWriteFailedText};
inline constexpr TKSTError kErrDefListCountRead{10159, kStreamReadFailedText};
// Assign of a list holding two items of one name (the text is the same for
// all three lists).
inline constexpr TKSTError kErrDuplicateDefName{10424, "Duplicate field name %s"};
inline constexpr TKSTError kErrInternalAddCreatedMissing{
    30339, "The method '%s' not overrided in class '%s'"};

// ---- field definitions (FieldDefs.cpp) --------------------------------------
inline constexpr TKSTError kErrUnsupportedDataType{30007, "Unsupported data type '%s'"};
// Stream form after the base; the BLOB settings only for the BLOB kinds.
inline constexpr TKSTError kErrFieldBaseTypeWrite{10170, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldAdvancedTypeWrite{10171, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldDeclaredSizeWrite{10172, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldBlobAlgorithmWrite{10175, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldBlobModeWrite{10176, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldBlobBlockSizeWrite{10177, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldAutoincIncrementWrite{30412, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldAutoincInitialValueWrite{30413, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldAutoincMinValueWrite{30414, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldAutoincMaxValueWrite{30415, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldAutoincCycledWrite{30416, kStreamWriteFailedText};
inline constexpr TKSTError kErrFieldBaseTypeRead{10187, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldAdvancedTypeRead{10188, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldDeclaredSizeRead{10189, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldBlobAlgorithmRead{10192, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldBlobModeRead{10193, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldBlobBlockSizeRead{10194, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldAutoincIncrementRead{30407, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldAutoincInitialValueRead{30408, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldAutoincMinValueRead{30409, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldAutoincMaxValueRead{30410, kStreamReadFailedText};
inline constexpr TKSTError kErrFieldAutoincCycledRead{30411, kStreamReadFailedText};
// A damaged field definition: a type that is no value kind, or a declared
// size a text or byte-string field cannot have.
inline constexpr TKSTError kErrFieldBaseTypeInvalid{10553, "Invalid field type %d in stream"};
inline constexpr TKSTError kErrFieldDeclaredSizeInvalid{
    10554, "Invalid declared size %d in stream"};

// ---- index definitions (IndexDefs.cpp) --------------------------------------
// SetColumns: the directions and cases lists against the names list.
inline constexpr TKSTError kErrSetColumnsDirectionsLength{
    10278, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TKSTError kErrSetColumnsCasesLength{
    10279, "Error - different list lengths. L1 = %d, L2 = %d"};
// FindIndexForFields: a missing list, then the lists' lengths.
inline constexpr TKSTError kErrFindIndexNamesNil{10389, "Nil pointer occured"};
inline constexpr TKSTError kErrFindIndexDirectionsNil{10390, "Nil pointer occured"};
inline constexpr TKSTError kErrFindIndexCasesNil{10391, "Nil pointer occured"};
inline constexpr TKSTError kErrFindIndexDirectionsLength{
    10276, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TKSTError kErrFindIndexCasesLength{
    10277, "Error - different list lengths. L1 = %d, L2 = %d"};
// Stream form after the base, then each column.
inline constexpr TKSTError kErrIndexKindWrite{10344, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexUniqueWrite{10345, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexPrimaryWrite{10346, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexColumnCountWrite{10347, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexRootPageWrite{10348, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexColumnNameLengthWrite{10354, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexColumnNameWrite{10355, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexColumnDescendingWrite{10356, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexColumnCaseWrite{10357, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexColumnMaxLengthWrite{20169, kStreamWriteFailedText};
inline constexpr TKSTError kErrIndexKindRead{10349, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexUniqueRead{10350, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexPrimaryRead{10351, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexColumnCountRead{10352, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexRootPageRead{10353, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexColumnNameLengthRead{10358, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexColumnNameRead{10359, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexColumnDescendingRead{10360, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexColumnCaseRead{10361, kStreamReadFailedText};
inline constexpr TKSTError kErrIndexColumnMaxLengthRead{20168, kStreamReadFailedText};

// ---- constraint definitions (ConstraintDefs.cpp) ----------------------------
inline constexpr TKSTError kErrConstraintAssignUnknownType{30035, "Not implemented yet"};
inline constexpr TKSTError kErrConstraintLoadUnknownType{30316, "Unknown Constraint Type: '%d'"};
// A reference name longer than its byte-counted stored form can hold.
inline constexpr TKSTError kErrConstraintReferenceNameTooLong{
    10558, "Constraint reference name longer than %d characters: %s"};
// The type byte before each constraint of a list.
inline constexpr TKSTError kErrConstraintTypeWrite{10219, kStreamWriteFailedText};
inline constexpr TKSTError kErrConstraintTypeRead{10220, kStreamReadFailedText};
// NOT NULL: three reference ids, then three byte-counted names.
inline constexpr TKSTError kErrNotNullRefId1Write{10240, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefId2Write{10241, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefId3Write{10242, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefId1Read{10249, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefId2Read{10250, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefId3Read{10251, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefName1CountWrite{10243, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefName1Write{10244, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefName2CountWrite{10245, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefName2Write{10246, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefName3CountWrite{10247, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefName3Write{10248, kStreamWriteFailedText};
inline constexpr TKSTError kErrNotNullRefName1CountRead{10252, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefName1Read{10253, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefName2CountRead{10254, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefName2Read{10255, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefName3CountRead{10256, kStreamReadFailedText};
inline constexpr TKSTError kErrNotNullRefName3Read{10257, kStreamReadFailedText};
// CHECK: as NOT NULL, then the two bounds in the value's own form.
inline constexpr TKSTError kErrCheckRefId1Write{10227, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefId2Write{10228, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefId3Write{10229, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefId1Read{10230, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefId2Read{10231, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefId3Read{10232, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefName1CountWrite{10221, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefName1Write{10222, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefName2CountWrite{10223, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefName2Write{10224, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefName3CountWrite{10225, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefName3Write{10226, kStreamWriteFailedText};
inline constexpr TKSTError kErrCheckRefName1CountRead{10233, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefName1Read{10234, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefName2CountRead{10235, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefName2Read{10236, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefName3CountRead{10237, kStreamReadFailedText};
inline constexpr TKSTError kErrCheckRefName3Read{10238, kStreamReadFailedText};
// UNIQUE and PRIMARY KEY: three reference ids, three int32-counted names,
// the column count, then per column its field id and int32-counted name.
inline constexpr TKSTError kErrUniqueRefId1Write{30313, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefId2Write{30314, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefId3Write{30318, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefId1Read{30303, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefId2Read{30304, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefId3Read{30317, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefName1CountWrite{30315, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefName1Write{
    kErrConstraintLoadUnknownType.code, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefName2CountWrite{
    kErrUniqueRefId3Read.code, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefName2Write{
    kErrUniqueRefId3Write.code, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefName3CountWrite{30323, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefName3Write{30324, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueRefName1CountRead{30305, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefName1Read{30306, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefName2CountRead{30307, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefName2Read{30308, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefName3CountRead{30321, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueRefName3Read{30322, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueColumnCountWrite{30319, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueColumnCountRead{30309, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueColumnIDWrite{30320, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueColumnIDRead{30310, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueColumnNameCountWrite{
    kErrUniqueRefName3CountRead.code, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueColumnNameWrite{
    kErrUniqueRefName3Read.code, kStreamWriteFailedText};
inline constexpr TKSTError kErrUniqueColumnNameCountRead{30311, kStreamReadFailedText};
inline constexpr TKSTError kErrUniqueColumnNameRead{30312, kStreamReadFailedText};

}  // namespace kst
