// Native error codes of the dataset and table components (engine/access):
// one constant per raising place, so that a message's code tells where it
// came from.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// Opening and the record buffers.
inline constexpr TKSTError kErrCreateTableHandle{20001, "Error creating table handle"};
// A TKSTError pairs a native code with its message; a caller that catches EKSTException compares
// NativeErrorCode() with a constant's code, as TKSTDatabase::DoOpen does for a wrong password, so
// the code and not the text tells two errors apart.
inline constexpr TKSTError kErrCannotRetrieveRecord{10026, "Cannot retrieve record"};
// The %s takes the name of the index asked for.
inline constexpr TKSTError kErrCannotFindIndex{10325, "Cannot find index %s"};

// Operations that find no cursor (or no buffer).
inline constexpr TKSTError kErrNilGetRecord{10034, "Nil pointer occured"};
// With kErrNilGetRecord above, thirteen constants from 10034 to 10046 share one text; each is a
// TKSTError, the type RequireCursor takes as the error to throw when the dataset has no cursor.
inline constexpr TKSTError kErrNilInitRecord{10035, "Nil pointer occured"};
inline constexpr TKSTError kErrNilFirst{10036, "Nil pointer occured"};
inline constexpr TKSTError kErrNilLast{10037, "Nil pointer occured"};
inline constexpr TKSTError kErrNilGotoBookmark{10038, "Nil pointer occured"};
inline constexpr TKSTError kErrNilSetToRecord{10039, "Nil pointer occured"};
inline constexpr TKSTError kErrNilAllocRecordBuffer{10040, "Nil pointer occured"};
inline constexpr TKSTError kErrNilSetRecNo{10041, "Nil pointer occured"};
inline constexpr TKSTError kErrNilFieldDefs{10042, "Nil pointer occured"};
inline constexpr TKSTError kErrNilSwitchIndex{10043, "Nil pointer occured"};
inline constexpr TKSTError kErrNilLocate{10044, "Nil pointer occured"};
inline constexpr TKSTError kErrNilLookup{10045, "Nil pointer occured"};
inline constexpr TKSTError kErrNilSetProjectionReopen{10046, "Nil pointer occured"};

// Editing.
inline constexpr TKSTError kErrEditNoCursor{10065, "Nil pointer occured"};
inline constexpr TKSTError kErrEditNoBuffer{10067, "Nil pointer occured"};
// The codes here do not follow the order of declaration (10065, 10067, 10066), so look a code up
// by its value and never by its place in the list.
inline constexpr TKSTError kErrCancelNoCursor{10066, "Nil pointer occured"};
// Posting, deleting and adding a record each run their own open, mode and read-only checks under
// separate codes, though the texts repeat from one group to the next.
inline constexpr TKSTError kErrPostNotOpen{10029, "Dataset is not opened"};
inline constexpr TKSTError kErrPostNotEditing{10030, "Dataset is not in insert or edit mode"};
inline constexpr TKSTError kErrPostReadOnly{10032, "Dataset is in read only mode"};
inline constexpr TKSTError kErrPostNoCursor{10048, "Nil pointer occured"};
inline constexpr TKSTError kErrDeleteNotOpen{10068, "Dataset is not opened"};
inline constexpr TKSTError kErrDeleteReadOnly{10069, "Dataset is in read only mode"};
inline constexpr TKSTError kErrDeleteNoCursor{10070, "Nil pointer occured"};
inline constexpr TKSTError kErrDeleteNoBuffer{10071, "Nil pointer occured"};
inline constexpr TKSTError kErrAddRecordNotOpen{10075, "Dataset is not opened"};
inline constexpr TKSTError kErrAddRecordNotInserting{10076, "Dataset is not in insert or edit mode"};
inline constexpr TKSTError kErrAddRecordReadOnly{10077, "Dataset is in read only mode"};
inline constexpr TKSTError kErrAddRecordNoCursor{10078, "Nil pointer occured"};

// Field data.
inline constexpr TKSTError kErrGetFieldDataNoCursor{10050, "Nil pointer occured"};
inline constexpr TKSTError kErrSetFieldDataNoCursor{10051, "Nil pointer occured"};
// The same text as 10111 under the BLOB streams, but raised for field data; only the code tells
// the two apart.
inline constexpr TKSTError kErrSetFieldDataNotEditing{10007, "Dataset not in edit or insert mode"};
// The %s takes the field's name.
inline constexpr TKSTError kErrFieldNotInIndex{20019, "Field %s is not in the current index"};

// Filters, finding and locating.
inline constexpr TKSTError kErrApplyFilterNoCursor{10269, "Nil pointer occured"};
inline constexpr TKSTError kErrFilteredNoCursor{10267, "Nil pointer occured"};
inline constexpr TKSTError kErrFilterTextNoCursor{10266, "Nil pointer occured"};
inline constexpr TKSTError kErrFilterEventNoCursor{10275, "Nil pointer occured"};
inline constexpr TKSTError kErrFindRecordNoCursor{10268, "Nil pointer occured"};
// Unlike the nil-pointer errors beside it, this text names its cause: the dataset is closed.
inline constexpr TKSTError kErrLocateClosed{10271, "Cannot perform LOCATE on a closed dataset"};

// BLOB streams.
inline constexpr TKSTError kErrBlobStreamReadOnly{10106, "Dataset is in read only mode"};
// Distinct from 10106 above, which the TKSTBLOBStream constructor raises by its declaration; both
// repeat the read-only text of 10032 and 10069 under their own codes.
inline constexpr TKSTError kErrCreateBlobStreamReadOnly{10107, "Dataset is in read only mode"};
inline constexpr TKSTError kErrOpenBlobNoCursor{10108, "Nil pointer occured"};
inline constexpr TKSTError kErrOpenBlobNotEditing{10111, "Dataset not in edit or insert mode"};
// A BLOB stream kept by its caller after its record was posted, cancelled or
// closed: the engine stream under it is gone.
inline constexpr TKSTError kErrBlobStreamDetached{
    20289, "BLOB stream of field '%s' is closed: its record was posted, cancelled or closed"};

// Services of the SQL layer.
inline constexpr TKSTError kErrGetFieldValueNoCursor{10315, "Nil pointer occured"};
inline constexpr TKSTError kErrSetFieldValueNoCursor{10316, "Nil pointer occured"};
inline constexpr TKSTError kErrCopyFieldNoCursor{10500, "Nil pointer occured"};
// The copy of a field between two datasets checks three cursors, each under its own code, so a
// message shows which check failed.
inline constexpr TKSTError kErrCopyFieldNoSourceCursor{10503, "Nil pointer occured"};
inline constexpr TKSTError kErrCopyFieldNoTargetCursor{10504, "Nil pointer occured"};
inline constexpr TKSTError kErrScanConditionNoCursor{10300, "Nil pointer occured"};
inline constexpr TKSTError kErrSortedNoCursor{10326, "Nil pointer occured"};
inline constexpr TKSTError kErrProjectionNoCursor{10320, "Nil pointer occured"};

// The table component's maintenance inside a transaction.
inline constexpr TKSTError kErrCreateTableInTransaction{
    20182, "Cannot perform '%s' operation on a database in transaction"};
// Every transaction constant fills its '%s' with the name of the refused operation; the texts are
// identical and the codes, from 20175 to 20183, are not in declaration order.
inline constexpr TKSTError kErrDeleteTableInTransaction{
    20183, "Cannot perform '%s' operation on a database in transaction"};
inline constexpr TKSTError kErrRenameTableInTransaction{
    20181, "Cannot perform '%s' operation on a database in transaction"};
inline constexpr TKSTError kErrRenameFieldInTransaction{
    20179, "Cannot perform '%s' operation on a database in transaction"};
inline constexpr TKSTError kErrAddIndexInTransaction{
    20175, "Cannot perform '%s' operation on a database in transaction"};
inline constexpr TKSTError kErrDeleteIndexInTransaction{
    20177, "Cannot perform '%s' operation on a database in transaction"};
inline constexpr TKSTError kErrRestructureInTransaction{
    20180, "Cannot perform '%s' operation on a database in transaction"};
// The table's columns or indexes, as a restructure finds them once it holds
// the table, are not those its new structure was made from: another
// restructure came between, whose change the new structure would undo.
inline constexpr TKSTError kErrRestructureStaleStructure{
    30963, "Cannot restructure table '%s'. Its structure was changed since it was read"};

// Adding an index.
inline constexpr TKSTError kErrAddIndexName{20046, "Invalid index name '%s'"};
// Code 20046 takes the index name, 20047 the index field that could not be found.
inline constexpr TKSTError kErrAddIndexFields{20047, "Cannot find index field '%s'"};
// The %s takes the table name; the refusal comes when another user holds the table open.
inline constexpr TKSTError kErrAddIndexExclusive{
    20228, "Cannot access table '%s' in exclusive mode. Table is open by another user"};

// Checks of the definitions a table is created from.
inline constexpr TKSTError kErrMissingFieldName{30499, "Missing field name. FieldNo=%d, table '%s'"};
// Argument order differs between these checks: kErrMissingFieldName above takes the field number
// before the table name, while this one takes the table name first, then two strings and an
// integer.
inline constexpr TKSTError kErrCreateTableFieldSize{30453, "Cannot create table '%s' with field: %s %s(%d)"};
// The text states the accepted range, 1 to 9; the field name comes first and the table name
// second, the reverse of the constant above.
inline constexpr TKSTError kErrBlobCompressionMode{
    20257, "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'"};

// Copying tables.
inline constexpr TKSTError kErrCopyTableOntoItself{30447, "Cannot copy table '%s.%s' into it self"};
// Each '%s.%s' takes two names joined by a dot; 30448 here and 10515 below share a text but not a
// code.
inline constexpr TKSTError kErrCopyTableToExisting{30448, "Table '%s.%s' already exists"};
inline constexpr TKSTError kErrMemoryTableExists{10515, "Table '%s.%s' already exists"};
inline constexpr TKSTError kErrCopyCreateTable{30450, "Create table '%s.%s' error: '%s'"};
// The two %s take the table being copied and the field that has no field object.
inline constexpr TKSTError kErrCopyNoFieldObject{
    20297, "Cannot copy table \"%s\". Field object for field \"%s\" is not created."};
// Table name first, then field name, each in quotes.
inline constexpr TKSTError kErrUnsupportedFieldType{
    10499,
    "The field's type is not supported by this version of the programming tool. Please use a newer version or "
    "another field type. Table name: \"%s\", field name: \"%s\""};

// The table component without a cursor.
inline constexpr TKSTError kErrTableNilAutoinc{10286, "Nil pointer occured"};
// The table component's own cursor checks, from 10286 to 10514, repeat the dataset's nil-pointer
// text under codes of their own.
inline constexpr TKSTError kErrTableNilCreateTemporaryIndex{10288, "Nil pointer occured"};
inline constexpr TKSTError kErrTableNilFindTemporaryIndex{10296, "Nil pointer occured"};
inline constexpr TKSTError kErrTableNilSetSortOrder{10299, "Nil pointer occured"};
inline constexpr TKSTError kErrTableNilTakeOrder{10311, "Nil pointer occured"};
inline constexpr TKSTError kErrTableNilRange{10319, "Nil pointer occured"};
inline constexpr TKSTError kErrTableNilMaster{10514, "Nil pointer occured"};

}  // namespace kst
