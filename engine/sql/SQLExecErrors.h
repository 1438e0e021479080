// Errors of running SQL statements and of the query component.
#pragma once

#include "engine/core/EngineErrors.h"
#include "engine/storage/btree/BTreeErrors.h"

namespace kst {

// Planning.
inline constexpr TKSTError kErrHavingNotApplicable{20244, "'Having' condition is not applicable"};
inline constexpr TKSTError kErrSearchConditionNotApplicable{30144, "Search condition is not applicable"};
inline constexpr TKSTError kErrOnConditionNotApplicable{20270, "ON condition for JOIN is not applicable"};
inline constexpr TKSTError kErrOrderByColumnNotFound{30195, "Column '%s' from ORDER BY clause not found"};
// An aggregate of a subquery whose argument reads only the row of a query
// around it would, in standard SQL, aggregate that query's rows: refused
// rather than computed over the subquery's rows.
inline constexpr TKSTError kErrAggregateOfEnclosingRow{
    30940, "Aggregate %s in a subquery reads only columns of a query around it"};

// Execution and locks.
inline constexpr TKSTError kErrSelectTableLocked{20225, "Table is locked"};
inline constexpr TKSTError kErrSelectCannotUnlock{20226, "Cannot unlock table"};
inline constexpr TKSTError kErrSelectUnlockFailed{20227, "Cannot unlock table"};
inline constexpr TKSTError kErrIntoImport{10403, "Error importing table. Cannot copy data due to error: %s\r\n"};
inline constexpr TKSTError kErrInsertTableLocked{20224, "Table is locked"};
inline constexpr TKSTError kErrChangeTableLocked{20223, "Table is locked"};

// Statements of our own rules.
// DELETE reaches stored rows only through a single table; the rows of a join
// or of a derived table are copies.
inline constexpr TKSTError kErrDeleteSourceNotTable{
    30870, "DELETE needs a single table as its row source, but '%s' is not one"};
// A statement names a database component that the session cannot open.
inline constexpr TKSTError kErrSQLNoDatabase{30872, "Database '%s' is not available for SQL"};

// A column list names a field the table lacks.
inline constexpr TKSTError kErrSQLFieldNotFound{30874, "Field '%s' not found"};

// Without a column list the values fill the table's fields in order: a
// VALUES row, or the source query's row, with more values than the table
// has fields (at the row's "(" or the source's SELECT).
inline constexpr TKSTError kErrInsertTooManyValues{
    30933, "Table '%s' has %d fields, but %d values are given at line %d, column %d"};
inline constexpr TKSTError kErrInsertSourceTooWide{
    30934, "Table '%s' has %d fields, but the query gives %d values at line %d, column %d"};

// The query component.
// An empty SQL list: the code of the B-tree check's next-link error, which
// callers of the query component test for.
inline constexpr TKSTError kErrQueryNoSQL{kErrIntegrityNextLink.code, "No SQL statement available"};
inline constexpr TKSTError kErrQueryShortSQL{30142, "No SQL statement available"};
inline constexpr TKSTError kErrQueryOpen{30141, "Cannot perform this operation on an open dataset"};

}  // namespace kst
