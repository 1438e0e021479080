// How the SQL statements reach the engine's tables: a cursor table on a table
// of the query's database (or of "MEMORY"), and the factory that makes the
// operators' result tables in "TEMP" and INTO tables where the statement
// names them.
//
// A table of a database file goes through the database component of that
// name in the query's session (opened through the session when it is not
// open yet, as a table component would), so that the statement shares the
// component's engine session, its transaction and its locks. Tables of
// "MEMORY" and "TEMP" use engine session objects of the SQL layer's own,
// one per database object of the running engine.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/algebra/CursorTable.h"

namespace kst {

class TKSTQueryContext;
class TKSTLocalSession;

// A not yet opened cursor table on `table_name`: of "MEMORY" when
// `in_memory`, else of the database component `database_name` (the query's
// when empty) in the query's session.
std::unique_ptr<TKSTCursorTable> StatementTable(const TKSTQueryContext* query, const std::string& database_name,
                                                const std::string& table_name, bool in_memory);

// What a table kept for a transaction's statements serves: the rows INSERTs
// append, the rows UPDATEs and DELETEs change, or the rows their WHERE
// chooses from (their row source).
enum class TKSTKeptTableRole : uint8_t { kInsertTarget, kChangeTarget, kRowSource };

// The opened table a data-changing statement works through. Inside the
// explicit transaction of the table's engine session the session keeps the
// table open, by role and name, for the transaction's next statements
// (TKSTKeptCursors, released before the transaction ends), and `owned`
// stays empty; otherwise `owned` holds it and the caller closes it. Opening
// a table (its metadata read, its locks taken and given back) is most of the
// cost of a statement that changes one row, and a transaction of many such
// statements opened it for each.
TKSTCursorTable& OpenStatementTable(const TKSTQueryContext* query, const std::string& database_name,
                                    const std::string& table_name, bool in_memory, TKSTKeptTableRole role,
                                    std::unique_ptr<TKSTCursorTable>& owned);
// Inside the explicit transaction of the table's engine session: the row
// source table of an UPDATE or DELETE, kept open as above and lent to the
// statement's table operator, which gives it back in the state it found it
// (no scan condition) when it ends; nullptr outside such a transaction.
std::unique_ptr<TKSTOperatorTable> KeptRowSourceTable(const TKSTQueryContext* query,
                                                      const std::string& database_name,
                                                      const std::string& table_name, bool in_memory);
// After a failed write through a kept table: the session closes the tables
// it keeps, so that the next statement starts from a fresh open.
void ReleaseKeptTables(const TKSTQueryContext* query, const std::string& database_name);

// The engine session of the query's database component (opened when
// needed); nullptr for an in-memory query.
TKSTLocalSession* QueryEngineSession(const TKSTQueryContext* query);

// Whether a statement of `query` runs inside the session's explicit
// transaction (START TRANSACTION).
bool QueryInTransaction(const TKSTQueryContext* query, bool in_memory);

// Whether the table exists.
bool StatementTableExists(const TKSTQueryContext* query, const std::string& database_name,
                          const std::string& table_name, bool in_memory);

// Installs the operators' result-table factory of the SQL layer.
void InstallSQLResultTables();
// Drops the SQL layer's session objects of "MEMORY" and "TEMP": a new
// engine has new database objects. Called at the engine's start.
void ForgetSQLLayerSessions();

}  // namespace kst
