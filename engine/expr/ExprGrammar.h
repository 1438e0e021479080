// The expression grammar's place among the expression layer's sources.
//
// The grammar itself is the recursive-descent parser behind
// TKSTExpression::ParseCondition, ParseValue, ParseSubquery, ParseFilter and
// IsValidExpression (ExprGrammar.cpp). Two of its nodes need layers above
// this one, which install their services at start-up: a subquery the SQL
// layer's statement (SubqueryStatement.h, 30641 until installed) and
// LASTAUTOINC the table component (AutoincTable.h, 30642 until installed).
#pragma once

#include "engine/expr/AutoincTable.h"
#include "engine/expr/ExprNode.h"
#include "engine/expr/SubqueryStatement.h"
