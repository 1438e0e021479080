// The SQL layer's statement behind the expression layer's subquery node: a
// query expression parsed at the node's tokens, planned to place its
// conditions, and executed into a read-only result the node reads.
#pragma once

#include <memory>

#include "engine/expr/SubqueryStatement.h"

namespace kst {

std::unique_ptr<TKSTSubqueryStatement> CreateSubqueryStatement(TKSTLexer& lexer, TKSTQueryContext* query);

}  // namespace kst
