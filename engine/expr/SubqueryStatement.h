// `TKSTSubqueryStatement`: what a subquery node needs of the SQL layer's
// statement for its nested query.
//
// The SQL layer sits above the expression layer; it installs a factory at
// start-up (InstallSubqueryStatementFactory). Until then making a subquery
// node raises 30641.
//
// A statement is made by parsing the query expression that starts at the
// lexer's current token; the factory leaves the lexer on the token after it.
// The node moves the lexer to the subquery before it asks and moves it back
// afterwards. A statement is then either planned only (BuildOperatorTree
// for the question of placement, BuildColumnTree for type and size) or
// executed, after which its result is read. Calls come from one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/SQLLexer.h"
#include "engine/core/Variant.h"
#include "engine/expr/QueryContext.h"

namespace kst {

class TKSTRelationalOperator;
class TKSTCursor;

class TKSTSubqueryStatement {
 public:
  virtual ~TKSTSubqueryStatement() = default;

  // Builds the statement's operator tree with `outer` as the enclosing
  // query's operator (nullptr: none) and answers whether every condition
  // found a place in it and every name of its select list a level that holds
  // it (false: the query refers to the enclosing one).
  virtual bool BuildOperatorTree(TKSTRelationalOperator* outer) = 0;
  // Plans the statement to learn its columns, with the enclosing query's
  // operator and cursor as a run would have them: a select item may name
  // their row. Conditions may still find no place.
  virtual void BuildColumnTree(TKSTRelationalOperator* outer_op, TKSTCursor* outer_cursor) = 0;
  // The field kind and size of the first visible column of the tree.
  virtual uint8_t FirstColumnDataType() = 0;
  virtual int32_t FirstColumnSize() = 0;

  // Runs the query for its result; outer references read the enclosing
  // query's current row through `outer_op` or `outer_cursor`.
  virtual void Execute(TKSTQueryContext* query, TKSTRelationalOperator* outer_op, TKSTCursor* outer_cursor) = 0;
  // The result, after Execute.
  virtual int32_t FieldCount() = 0;
  virtual int64_t RecordCount() = 0;
  // Field `field` of the first row into `value` (a value of kind 0 or of
  // the field's kind); only when RecordCount is above 0.
  virtual void GetFirstRowValue(int32_t field, TKSTVariant& value) = 0;
  // Whether a row's first field equals `probe` (a record search of the
  // result without options).
  virtual bool Locate(const TKSTVariant& probe) = 0;
  // Whether a row's first field stands in `comparison` (1-6: = <> > < >=
  // <=) to `probe`.
  virtual bool LocateByCompare(uint8_t comparison, const TKSTVariant& probe) = 0;
};

// Parses the query expression at the lexer's current token for `query`
// (which may be nullptr); raises the parser's errors.
using TKSTSubqueryStatementFactory = std::unique_ptr<TKSTSubqueryStatement> (*)(TKSTLexer& lexer,
                                                                                 TKSTQueryContext* query);
// nullptr uninstalls.
void InstallSubqueryStatementFactory(TKSTSubqueryStatementFactory factory);
// The installed factory; raises 30641 when there is none.
TKSTSubqueryStatementFactory SubqueryStatementFactory();

}  // namespace kst
