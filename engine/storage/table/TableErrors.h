// Native errors of the table layer: the base database and table objects,
// the field and constraint managers, the record bitmap and the seams through
// which the layer reaches the expression layer above it.
#pragma once

#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/SchemaErrors.h"

namespace kst {

// Record buffer helpers (DatabaseData.h).
inline constexpr TKSTError kErrGetFieldNo{10000, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrGetFieldData{
    10002, "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d"};
inline constexpr TKSTError kErrGetFieldNilRecord{10003, "Nil pointer occured"};
inline constexpr TKSTError kErrSetFieldNo{10004, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TKSTError kErrCompareBuffersNilA{10122, "Nil pointer occured"};
inline constexpr TKSTError kErrCompareBuffersNilB{10123, "Nil pointer occured"};

// Table object (TableData.h).
inline constexpr TKSTError kErrNoFields{10131, "Error creating table - no fields were specified"};
inline constexpr TKSTError kErrRenameOpenTable{10150, "Cannot rename table '%s'. Table is open by another dataset"};
inline constexpr TKSTError kErrFindNilCondition{10272, "Nil pointer occured"};
inline constexpr TKSTError kErrIndexByID{10324, "Cannot find index by ID = %d"};
inline constexpr TKSTError kErrDeleteOpenTable{20017, "Cannot delete table '%s'. Table is open by another dataset"};
inline constexpr TKSTError kErrTableConstraintType{30058, "Not implemented yet"};
inline constexpr TKSTError kErrRenameFieldMissing{30343, "Field '%s' not found"};
inline constexpr TKSTError kErrRenameFieldExists{30344, "Cannot rename field '%s'. Field '%s' already exists"};

// Field manager (FieldManager.h).
inline constexpr TKSTError kErrAutoincFieldNo{30402, "Field #%d not found"};
inline constexpr TKSTError kErrAutoincCounterNo{30403, "Field #%d not found"};
// Asking for the last value of a field the table does not have: a request of
// its own, so it does not borrow NextAutoinc's code.
inline constexpr TKSTError kErrLastAutoincFieldNo{30710, "Field #%d not found"};
inline constexpr TKSTError kErrAutoincMaxExceeded{20160, "Autoinc max value exceeded for field '%s'"};
inline constexpr TKSTError kErrNoSequenceLastValue{
    30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first"};
inline constexpr TKSTError kErrBlobBlockSize{10421, "BLOB block size should be > 0 for field %s"};

// Constraint manager (ConstraintManager.h).
inline constexpr TKSTError kErrPrimaryField{30329, "Field #%d not found"};
inline constexpr TKSTError kErrPrimaryNull{30330, "Constraint '%s' violated. Value in field '%s' cannot be null"};
// The stored constraint form's write codes of the column count and a column
// id are the duplicate-key codes too: the numbers are fixed at both places.
inline constexpr TKSTError kErrPrimaryDuplicate{kErrUniqueColumnCountWrite.code,
                                                "Primary Key constraint '%s' violated. Duplicate found."};
inline constexpr TKSTError kErrUniqueDuplicate{kErrUniqueColumnIDWrite.code,
                                               "Constraint unique '%s' violated. Duplicate found."};
inline constexpr TKSTError kErrNotNullField{30024, "Field #%d not found"};
inline constexpr TKSTError kErrNotNullViolated{30026, "Constraint '%s' violated. Value in field '%s' cannot be null"};
inline constexpr TKSTError kErrCheckField{30028, "Field #%d not found"};
inline constexpr TKSTError kErrCheckBelowMin{
    30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'"};
inline constexpr TKSTError kErrCheckAboveMax{
    30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'"};
inline constexpr TKSTError kErrCheckConstraintType{30036, "Not implemented yet"};
inline constexpr TKSTError kErrResolvePrimaryIndex{30325, "Index '%s' not found"};
inline constexpr TKSTError kErrResolveUniqueIndex{30326, "Index '%s' not found"};
inline constexpr TKSTError kErrResolvePrimaryField{30331, "Field '%s' not found"};
inline constexpr TKSTError kErrResolveUniqueField{30332, "Field '%s' not found"};
inline constexpr TKSTError kErrResolveField{30027, "Field '%s' not found"};
inline constexpr TKSTError kErrResolveConstraintType{30037, "Not implemented yet"};
inline constexpr TKSTError kErrNameConstraintType{30038, "Not implemented yet"};

// Record bitmap (RecordBitmap.h).
inline constexpr TKSTError kErrBitmapNilTable{10425, "Nil pointer occured"};
// A record reference (from an index or a record-page directory) that no
// record of the table can have: the structure it came from is damaged.
inline constexpr TKSTError kErrDamagedRecordReference{
    30573, "Table '%s' is damaged: a record reference names page %d, slot %d, where no record of it can be"};

// Index manager base (IndexManager.h).
inline constexpr TKSTError kErrIndexNotFound{20018, "Index not found"};

// B-tree record index (BTreeRecordIndex.h). Each operation that needs the
// tree raises its own "Invalid page number" while the index has none.
inline constexpr TKSTError kErrIndexDropNoTree{20119, "Invalid page number"};
inline constexpr TKSTError kErrIndexEmptyNoTree{20120, "Invalid page number"};
inline constexpr TKSTError kErrIndexFirstNoTree{20121, "Invalid page number"};
inline constexpr TKSTError kErrIndexLastNoTree{20122, "Invalid page number"};
inline constexpr TKSTError kErrIndexGetRecordNoTree{20123, "Invalid page number"};
inline constexpr TKSTError kErrIndexFindKeyNoTree{20124, "Invalid page number"};
inline constexpr TKSTError kErrIndexApproxCountNoTree{20125, "Invalid page number"};
inline constexpr TKSTError kErrIndexIsUniqueNoTree{20126, "Invalid page number"};
inline constexpr TKSTError kErrIndexInsertNoTree{20127, "Invalid page number"};
inline constexpr TKSTError kErrIndexStepFromKeyNoTree{20293, "Invalid page number"};
inline constexpr TKSTError kErrIndexDeleteNotFound{20027, "Index error: cannot delete entry. Entry not found"};
inline constexpr TKSTError kErrIndexUpdateNotFound{20250, "Index error: cannot delete entry. Entry not found"};
inline constexpr TKSTError kErrIndexGetRecordCurrent{20053, "Invalid 'get record' mode for index: grmCurrent"};
inline constexpr TKSTError kErrIndexEntryValueEmptyPath{20068, "Index error: invalid position"};
inline constexpr TKSTError kErrIndexNextEmptyPath{20069, "Index error: invalid position"};
inline constexpr TKSTError kErrIndexNextLink{20070, "Index error: invalid page number"};
inline constexpr TKSTError kErrIndexPriorLink{20071, "Index error: invalid page number"};
// The backward step of an empty path, beside the forward one's 20069.
inline constexpr TKSTError kErrIndexPriorEmptyPath{30690, "Index error: invalid position"};
inline constexpr TKSTError kErrIndexRecNoEmpty{20074, "Cannot retrieve record from empty index"};
inline constexpr TKSTError kErrIndexRecNoBeyondCount{20075, "Cannot set RecNo greater than RecordCount"};
inline constexpr TKSTError kErrIndexPartialScanNilBitmap{20076, "Pointer is nil"};
inline constexpr TKSTError kErrIndexSeekRangeNilPosition{20077, "Pointer is nil"};
inline constexpr TKSTError kErrIndexSeekRangeParams{20078, "Index error: invalid params"};
// A range scan told to continue from the current record without one (the
// range's edge is asked for with from_end).
inline constexpr TKSTError kErrIndexSeekRangeNilRecord{30711, "Pointer is nil"};
inline constexpr TKSTError kErrIndexComparePathsNilA{10384, "Nil pointer occured"};
inline constexpr TKSTError kErrIndexComparePathsNilB{10385, "Nil pointer occured"};
// A record number below 1 in index order: there is no entry before the first.
inline constexpr TKSTError kErrIndexRecNoBelowOne{30691, "Invalid record number %d: record numbers start at 1"};

// Seams to the layers above, raised while nothing is installed (codes of
// this layer's own, used by no other place).
inline constexpr TKSTError kErrNoDefaultEvaluator{
    30596, "Default expression of field '%s' cannot be evaluated: no expression evaluator is installed"};
inline constexpr TKSTError kErrNoTableScanner{
    30597, "Filtered, ranged or sorted views of table '%s' need the table scanner, which is not installed"};
inline constexpr TKSTError kErrNoIndexImplementation{
    30599, "Index '%s' cannot be opened: the table's engine has no index implementation"};
inline constexpr TKSTError kErrRecordNumberBelowOne{30598, "Invalid record number %d: record numbers start at 1"};

// Index check against the records (BTreeRecordIndex.h).
inline constexpr TKSTError kErrIndexDiffersFromRecords{
    30750, "Index integrity error: the entries of index \"%s\" differ from the table's records (%d entries, %d records)"};

}  // namespace kst
