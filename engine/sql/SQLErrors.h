// The native errors of the SQL processor and its statement parsers. Parse
// messages end with the line and column of the token they name (the current
// token, or the command's last one at its end); a '%s' before them is that
// token's text. One constant per raising place; where one code is raised at
// two places, the second constant names the first's code.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// ---- processor and statement dispatch --------------------------------------
inline constexpr TKSTError kErrBlankSQLText{30145, "Blank SQL command"};
// Same text as kErrBlankSQLText but code 30146 instead of 30145, so the code alone tells which of
// the two places found the command empty. Neither message takes an argument.
inline constexpr TKSTError kErrBlankStatement{30146, "Blank SQL command"};
inline constexpr TKSTError kErrCreateObjectType{
    30147, "Object type keyword expected, but '%s' found at line %d, column %d"};
// Only two integer arguments, the line and the column. At the end there is no current token whose
// text could fill a '%s'.
inline constexpr TKSTError kErrCreateAtEnd{30148, "Unexpected end of SQL command found at line %d, column %d"};
// CREATE, DROP and ALTER share this text. Only the codes 30147, 30149 and 30151 show which
// statement met the wrong word.
inline constexpr TKSTError kErrDropObjectType{
    30149, "Object type keyword expected, but '%s' found at line %d, column %d"};
// Same text and argument count as kErrCreateAtEnd. It differs only in code.
inline constexpr TKSTError kErrDropAtEnd{30150, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrAlterObjectType{
    30151, "Object type keyword expected, but '%s' found at line %d, column %d"};
// The ALTER counterpart of kErrCreateAtEnd and kErrDropAtEnd: two integer arguments.
inline constexpr TKSTError kErrAlterAtEnd{30152, "Unexpected end of SQL command found at line %d, column %d"};
// Its code 30353 lies outside the 30145–30154 run of its neighbours. Nothing should be inferred
// from where a constant sits in this file.
inline constexpr TKSTError kErrRenameAtEnd{30353, "Unexpected end of SQL command found at line %d, column %d"};
// The same text as kErrStatementToken. Codes 30153 and 30154 are the only way to tell the two
// raising places apart.
inline constexpr TKSTError kErrStatementWord{30153, "SQL token expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrStatementToken{30154, "SQL token expected, but '%s' found at line %d, column %d"};
// A statement followed by tokens it does not use.
inline constexpr TKSTError kErrEndOfCommandExpected{
    20260, "End of SQL command expected, but '%s' found at line %d, column %d"};
// A statement type whose execution this build does not hold.
inline constexpr TKSTError kErrStatementNotExecutable{30780, "SQL statement '%s' cannot be executed"};
// A transaction statement of a query whose database component is not in
// its session.
inline constexpr TKSTError kErrQueryDatabaseMissing{30782, "Database '%s' of the query is not open"};
// Statements, FROM items or query expressions nested beyond the parsers' bound.
inline constexpr TKSTError kErrNestedTooDeeply{30794, "SQL statement nested too deeply at line %d, column %d"};

// ---- the statements' shared token helpers ----------------------------------
inline constexpr TKSTError kErrCommandAtEnd{30161, "Unexpected end of SQL command found at line %d, column %d"};
// Code 30230 is raised again by kErrQuotedTableParameter below with the same text. A 30230 alone
// therefore does not say which of the two places failed.
inline constexpr TKSTError kErrTableNameExpected{30230, "Table name expected, but '%s' found at line %d, column %d"};
// Same text as kErrTableNameExpected, with its own code 30231. Takes three arguments.
inline constexpr TKSTError kErrTableNameAfterMemory{
    30231, "Table name expected, but '%s' found at line %d, column %d"};
// The escaped quotes come out as plain double quotes in the message. The only string argument is
// the found token's text, followed by line and column.
inline constexpr TKSTError kErrTablePassword{
    30238, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAliasExpected{30177, "Field pseudonym expected, but '%s' found at line %d, column %d"};
// Takes three arguments: the token's text, then line and column. Code 10406 is simply the value
// raised; the message does not depend on it.
inline constexpr TKSTError kErrNameListToken{10406, "Unexpected token '%s' found at line %d, column %d"};
// The "..." follows whatever text is passed. With "a+b" the message shows 'a+b...', so callers
// pass the text without its own ellipsis.
inline constexpr TKSTError kErrNameListStart{10408, "Field name expected, but expression '%s...' found at line %d, column %d"};
// Same text as kErrNameListStart under code 10409. The found text is again shown with a trailing
// "...".
inline constexpr TKSTError kErrFieldReferenceExpected{
    10409, "Field name expected, but expression '%s...' found at line %d, column %d"};
inline constexpr TKSTError kErrFieldReferenceListToken{10410, "Unexpected token '%s' found at line %d, column %d"};

// ---- SELECT ----------------------------------------------------------------
inline constexpr TKSTError kErrUnionInto{
    20272, "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) instead"};
inline constexpr TKSTError kErrSelectExpected{30194, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Four arguments, in the same order as kErrSelectExpected. The codes 30193 and 30194 differ by one
// but belong to different places.
inline constexpr TKSTError kErrCorrespondingOpen{30193, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Takes no arguments. It is distinct from the processor's kErrBlankSQLText and kErrBlankStatement
// by its code 30155.
inline constexpr TKSTError kErrBlankSelect{30155, "Blank SQL command"};
inline constexpr TKSTError kErrSelectWord{30156, "SQL token expected, but '%s' found at line %d, column %d"};
// kErrTopCount and kErrTopStart share this text. Each takes the found token's text, line and
// column; codes 30158 and 30159 separate them.
inline constexpr TKSTError kErrTopCount{30158, "Integer expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrTopStart{30159, "Integer expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSelectItemExpected{30160, "Expression expected, but '%s' found at line %d, column %d"};
// Same text as kErrAliasExpected but code 30162 instead of 30177. A select-list alias that is
// missing is thus told apart from one missing elsewhere.
inline constexpr TKSTError kErrSelectItemAlias{30162, "Field pseudonym expected, but '%s' found at line %d, column %d"};
// A select-list alias names a column of the result, whose name holds at
// most 255 characters.
inline constexpr TKSTError kErrSelectAliasTooLong{
    30935, "Field pseudonym '%s' is longer than 255 characters at line %d, column %d"};
// kErrIntoTableName and kErrIntoTableAfterDot share this text. The second belongs to a name after
// a dot, with code 30166.
inline constexpr TKSTError kErrIntoTableName{30165, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIntoTableAfterDot{30166, "Table name expected, but '%s' found at line %d, column %d"};
// Four arguments, expected token before found token, like the other "Token '%s' expected"
// messages.
inline constexpr TKSTError kErrFromExpected{30184, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Same text as kErrFromItemAfterComma. Codes 30180 and 30181 separate a first FROM item from one
// after a comma.
inline constexpr TKSTError kErrFromItem{30180, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrFromItemAfterComma{30181, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrGroupBy{30185, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrParenthesizedFromItem{
    30179, "Field name expected, but '%s' found at line %d, column %d"};
// A table parameter '"database".table' without its closing quote or table.
inline constexpr TKSTError kErrQuotedTableParameter{kErrTableNameExpected.code,
                                                    "Table name expected, but '%s' found at line %d, column %d"};
// The same text as kErrTablePassword under code 30178 instead of 30238. Only the code shows that
// the password belonged to a FROM item.
inline constexpr TKSTError kErrFromPassword{
    30178, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
// One constant per word a join may start with, coded 30168 to 30174 in the order listed. Each
// takes the unexpected token's text, line and column.
inline constexpr TKSTError kErrAfterCross{30168, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAfterNatural{30169, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAfterInner{30170, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAfterLeft{30171, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAfterRight{30172, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAfterFull{30173, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAfterOuter{30174, "Unexpected token '%s' found at line %d, column %d"};
// Takes four arguments, like kErrSelectExpected. kErrJoinTable, just below, takes three.
inline constexpr TKSTError kErrJoinExpected{30175, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrJoinTable{30176, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrUsingOpen{30167, "Token '%s' expected, but '%s' found at line %d, column %d"};
// kErrOrderBy takes four arguments. The three sort-item constants after it take the token's text,
// line and column.
inline constexpr TKSTError kErrOrderBy{30188, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSortItemAfterComma{30189, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSortItem{30187, "Field name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSortItemAfterDot{30186, "Unexpected token '%s' found at line %d, column %d"};

// ---- table and index definition, transactions ------------------------------
inline constexpr TKSTError kErrDDLEndExpected{30246, "Unexpected token '%s' found at line %d, column %d"};
// Takes no arguments. Each blank DDL form below has its own code in the 30249–30490 range.
inline constexpr TKSTError kErrBlankCreateTable{30249, "Blank SQL command"};
// Four arguments each for kErrCreateTableNot and kErrCreateTableExists. They share text and differ
// in code only.
inline constexpr TKSTError kErrCreateTableNot{30486, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrCreateTableExists{30487, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrBlankDropTable{30251, "Blank SQL command"};
inline constexpr TKSTError kErrDropTableExists{30485, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrBlankTruncate{30490, "Blank SQL command"};
inline constexpr TKSTError kErrBlankAlterTable{30261, "Blank SQL command"};
// ADD, DROP and MODIFY are written into the message. Only the found token's text, line and column
// are passed.
inline constexpr TKSTError kErrAlterOperationWord{
    30252, "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAlterOperationToken{
    30253, "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d"};
// Four arguments. The expected token is passed even though the constant's name already hints at
// it.
inline constexpr TKSTError kErrAlterRenameTo{30352, "Token '%s' expected, but '%s' found at line %d, column %d"};
// "DROP (a, b" without its ")".
inline constexpr TKSTError kErrAlterDropClose{30783, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrBlankRenameTable{30354, "Blank SQL command"};
inline constexpr TKSTError kErrRenameTableTo{30355, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrBlankCreateIndex{30266, "Blank SQL command"};
// 'INDEX' is written into the message, so both constants on these lines take three arguments, not
// four.
inline constexpr TKSTError kErrIndexWordExpected{30267, "'INDEX' keyword expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIndexWord{30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIndexName{30269, "index name expected, but '%s' found at line %d, column %d"};
// The ON counterpart of the INDEX pair above. Codes 30270 and 30271 share one text.
inline constexpr TKSTError kErrIndexOnExpected{30270, "'ON' keyword expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIndexOn{30271, "'ON' keyword expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIndexColumnsOpen{30273, "'(' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIndexColumnName{30274, "Field name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIndexPassword{
    30275, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
// Literal symbols with one '%s' for the found token. Three arguments.
inline constexpr TKSTError kErrIndexPasswordEnd{30276, "')' or ',' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrIndexColumnsAtEnd{30277, "Unexpected end of SQL command found at line %d, column %d"};
// Two integer arguments. Code 30333 separates a constraint's column list from an index's, which
// uses 30277.
inline constexpr TKSTError kErrConstraintColumnsAtEnd{
    30333, "Unexpected end of SQL command found at line %d, column %d"};
// Both of these take only line and column. Neither message has a '%s' for a token's text.
inline constexpr TKSTError kErrBlankDropIndex{30278, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrDropIndexName{30281, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrDropIndexTable{30498, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrDropIndexPassword{
    30282, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
// The transaction statements' constants follow the same patterns. The blank forms take nothing,
// the "Token '%s' expected" forms take four arguments, and kErrStartAtEnd takes two.
inline constexpr TKSTError kErrBlankStartTransaction{30457, "Blank SQL command"};
inline constexpr TKSTError kErrStartWord{30458, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrStartAtEnd{30459, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrTransactionWord{30460, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrBlankCommit{30461, "Blank SQL command"};
inline constexpr TKSTError kErrCommitWord{30462, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrBlankRollback{30463, "Blank SQL command"};
inline constexpr TKSTError kErrRollbackWord{30464, "Token '%s' expected, but '%s' found at line %d, column %d"};

// ---- running the table and index definitions --------------------------------
inline constexpr TKSTError kErrTableAlreadyThere{30247, "Cannot create table. Table '%s' already exists"};
// From here to kErrModifiedFieldMissing the messages name no place. Each takes a single string,
// for example "Error creating table: 'x'" from the argument "x".
inline constexpr TKSTError kErrCreateTable{30248, "Error creating table: '%s'"};
inline constexpr TKSTError kErrDropTable{30250, "Error dropping table: '%s'"};
inline constexpr TKSTError kErrTruncateTable{30491, "Error truncating table: '%s'"};
inline constexpr TKSTError kErrAlterTable{30265, "Error altering table: '%s'"};
inline constexpr TKSTError kErrRestructure{30347, "Restructure table error: '%s'"};
// One string argument: the field's name as it is shown between the quotes.
inline constexpr TKSTError kErrAddedFieldExists{30351, "Field by name '%s' already exists"};
inline constexpr TKSTError kErrModifiedFieldMissing{30259, "Field '%s' not found"};

// ---- column definitions ----------------------------------------------------
inline constexpr TKSTError kErrColumnListOpen{30226, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Three arguments: the found token's text, line and column. kErrColumnListOpen above it takes
// four.
inline constexpr TKSTError kErrColumnName{30227, "Field name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrColumnNot{30488, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrColumnExists{30489, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Like kErrColumnName, three arguments. kErrUnknownFieldType below also takes three, but shows the
// unknown type word itself.
inline constexpr TKSTError kErrColumnType{30228, "Field type expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrColumnOptionEnd{30229, "')' or ',' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrUnknownFieldType{30232, "Unknown field type '%s' at line %d, column %d"};
inline constexpr TKSTError kErrSizeOpen{30233, "'(' symbol expected, but '%s' found at line %d, column %d"};
// Three arguments. The decimal constant is named in the message, not passed.
inline constexpr TKSTError kErrSizeValue{30235, "Decimal constant expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrSizeClose{30236, "')' or ',' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAutoincAtEnd{30290, "Unexpected end of SQL command found at line %d, column %d"};
// kErrAutoincNumberRange and kErrAutoincNumber share text under codes 30291 and 30292.
inline constexpr TKSTError kErrAutoincNumberRange{30291, "Integer expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAutoincNumber{30292, "Integer expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAutoincOption{30293, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrAutoincTypeTwice{30294, "Unexpected token '%s' found at line %d, column %d"};
// Three arguments. The '%s' is the data type word that was refused, shown in parentheses.
inline constexpr TKSTError kErrAutoincType{30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d"};
inline constexpr TKSTError kErrNotNullAtEnd{30237, "Unexpected end of SQL command found at line %d, column %d"};
// NOT NULL is written into the message; only the found text, line and column are passed. Its code
// is 2011.
inline constexpr TKSTError kErrNullAfterNot{2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d"};
// A BLOBBLOCKSIZE or BLOBCOMPRESSIONMODE without its number.
inline constexpr TKSTError kErrBlobOptionNumber{30787, "Integer expected, but '%s' found at line %d, column %d"};
// Three arguments, like kErrBlobOptionNumber above.
inline constexpr TKSTError kErrBlobAlgorithm{
    30788, "Compression algorithm expected, but '%s' found at line %d, column %d"};
// The "(" of a PRIMARY KEY, UNIQUE or INDEX table constraint.
inline constexpr TKSTError kErrConstraintOpen{30789, "'(' symbol expected, but '%s' found at line %d, column %d"};
// The new name of a table rename, and the names of a column rename.
inline constexpr TKSTError kErrNewTableName{30790, "Table name expected, but '%s' found at line %d, column %d"};
// Three arguments. It covers the names of a column rename, while kErrNewTableName covers the
// table's new name.
inline constexpr TKSTError kErrRenameColumnName{30791, "Field name expected, but '%s' found at line %d, column %d"};
// A MINVALUE or MAXVALUE bound that is no value.
inline constexpr TKSTError kErrBoundValue{30792, "Error parsing parameter '%s' at line %d, column %d"};
// Two integer arguments. kErrDefaultExpression reuses code 30297 but takes three arguments, so
// only the constant raised, not the code, says which text applies.
inline constexpr TKSTError kErrDefaultAtEnd{30297, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrDefaultExpression{kErrDefaultAtEnd.code, "Error parsing parameter '%s' at line %d, column %d"};
// Takes one string, the column's name, and no place. "declared twice" follows the name.
inline constexpr TKSTError kErrDefaultTwice{30299, "default value for column '%s' declared twice"};
inline constexpr TKSTError kErrMinMaxAtEnd{30300, "Unexpected end of SQL command found at line %d, column %d"};

// ---- storing values into fields ---------------------------------------------
inline constexpr TKSTError kErrStoreValueMissing{30359, "Value is Null"};

// ---- INSERT, UPDATE, DELETE ------------------------------------------------
inline constexpr TKSTError kErrBlankInsert{30204, "Blank SQL command"};
// Two integer arguments. kErrInsertAfterTable and kErrInsertAfterPassword below take the same two,
// under their own codes.
inline constexpr TKSTError kErrInsertAtEnd{30205, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrInsertInto{30206, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrInsertTable{30207, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrInsertTableAfterMemory{
    30208, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrInsertAfterTable{30209, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrInsertTableAfterDot{30493, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrInsertPassword{
    30210, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrInsertAfterPassword{30211, "Unexpected end of SQL command found at line %d, column %d"};
// Takes only line and column. The missing ")" is written into the message.
inline constexpr TKSTError kErrInsertSelectClose{20256, "Missing symbol ')' at line %d, column %d"};
// Three arguments, under code 2156, outside the 30xxx run of its neighbours.
inline constexpr TKSTError kErrInsertColumnName{2156, "Field name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrInsertListSeparator{
    30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d"};
// Code 30213 is raised again by kErrInsertSourceExpected with the same text. The code alone cannot
// tell a missing source from the other end-of-command case.
inline constexpr TKSTError kErrInsertAfterColumns{30213, "Unexpected end of SQL command found at line %d, column %d"};
inline constexpr TKSTError kErrInsertSourceExpected{kErrInsertAfterColumns.code,
                                                    "Unexpected end of SQL command found at line %d, column %d"};
// Three arguments. The "(" is written into the message.
inline constexpr TKSTError kErrValuesOpen{30214, "'(' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrValuesAtEnd{30203, "Unexpected end of SQL command found at line %d, column %d"};
// Three arguments. The found text fills the quoted '%s' after "parameter".
inline constexpr TKSTError kErrValueExpected{30357, "Error parsing parameter '%s' at line %d, column %d"};
// Same code 30212 and same text as kErrInsertListSeparator. The two places differ only in which
// constant is raised.
inline constexpr TKSTError kErrValueSeparator{kErrInsertListSeparator.code,
                                              "')' or ',' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrInsertValueCount{
    20259, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d"};
// A column list and the width of the rows it is filled from differ: INSERT
// ... SELECT, and UPDATE ... SET (columns) = (subquery).
inline constexpr TKSTError kErrInsertSelectCount{
    kErrInsertValueCount.code, "Number of field names does not equal the number of field values: %d <> %d"};
inline constexpr TKSTError kErrBlankUpdate{30216, "Blank SQL command"};
// Three arguments, like the other "Table name expected" texts, under UPDATE's own code 30217.
inline constexpr TKSTError kErrUpdateTable{30217, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrUpdateSet{30220, "Token '%s' expected, but '%s' found at line %d, column %d"};
// kErrUpdateRowClose and kErrUpdateRowEquals take four arguments each, the expected token first.
inline constexpr TKSTError kErrUpdateRowClose{30494, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrUpdateRowEquals{30495, "Token '%s' expected, but '%s' found at line %d, column %d"};
// kErrUpdateEquals and kErrUpdateComma share this four-argument text under codes 30221 and 30222.
inline constexpr TKSTError kErrUpdateEquals{30221, "Token '%s' expected, but '%s' found at line %d, column %d"};
inline constexpr TKSTError kErrUpdateComma{30222, "Token '%s' expected, but '%s' found at line %d, column %d"};
// Two integer arguments, line and column.
inline constexpr TKSTError kErrUpdateAtEnd{30223, "Unexpected end of SQL command found at line %d, column %d"};
// A SET column or row subquery that parses to nothing.
inline constexpr TKSTError kErrUpdateValue{30784, "Expression expected, but '%s' found at line %d, column %d"};
// Three arguments: the found token's text, line and column.
inline constexpr TKSTError kErrUpdateColumn{30785, "Field name expected, but '%s' found at line %d, column %d"};
// Two integer arguments. It is DELETE's counterpart of kErrUpdateAtEnd, under code 30224.
inline constexpr TKSTError kErrDeleteAtEnd{30224, "Unexpected end of SQL command found at line %d, column %d"};

}  // namespace kst
