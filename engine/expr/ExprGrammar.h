// The expression grammar's hooks into the SQL statement layer.
//
// The grammar itself is the recursive-descent parser behind
// TKSTExpression::ParseCondition, ParseValue, ParseSubquery, ParseFilter and
// IsValidExpression (ExprGrammar.cpp). Two of its nodes are made by the SQL
// layer, which sits above this one and installs a factory for each at
// start-up; until then a subquery raises 30641 and LASTAUTOINC 30642.
#pragma once

#include <string>

#include "engine/expr/ExprNode.h"

namespace kst {

class TKSTExpression;

// Makes a subquery node over `expression`'s lexer and query, with the lexer
// on the query's SELECT; the node parses the query expression and leaves the
// lexer on the token after it. `one_field` and `one_row` are the checks the
// node applies to the result. Raises rather than answering nullptr.
using TKSTSubqueryFactory = TKSTExprNodePtr (*)(TKSTExpression& expression, bool one_field, bool one_row);
void InstallSubqueryFactory(TKSTSubqueryFactory factory);

// Makes a LASTAUTOINC node for a table and field of the expression's
// database and session (`in_memory`: the table of the in-memory database).
using TKSTLastAutoincFactory = TKSTExprNodePtr (*)(TKSTExpression& expression, const std::string& table_name,
                                                   const std::string& field_name, bool in_memory);
void InstallLastAutoincFactory(TKSTLastAutoincFactory factory);

}  // namespace kst
