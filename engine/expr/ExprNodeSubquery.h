// `TKSTExprNodeSubquery`: a nested query used as a value, a row, or the
// operand of IN, EXISTS and quantified comparisons.
//
// The node keeps the place of its query among the enclosing command's
// tokens and has the SQL layer's statement (SubqueryStatement.h) parse it
// from there whenever it needs one; every such visit moves the lexer back
// where it was, also when it fails. A query that refers to no column of the
// enclosing query, in its conditions or its select list (uncorrelated), is
// executed once and its result kept for the node's life; a correlated one is parsed and executed at every
// evaluation, with the outer cursor's current record pointed at the outer
// row for the time of the run and restored afterwards, also on failure.
// What planning learns of the query at its place (where it ends, whether it
// is correlated, its first column's kind and size) is learned once for the
// lexer's text, not again by every node that a parse of an enclosing query
// makes there: planning time grows with the nesting depth, not with its
// power.
//
// IN over a kept result answers a repeated probe from the last answer. A
// quantified comparison over an empty result is true for ALL and false for
// ANY or SOME, as in standard SQL.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/SQLLexer.h"
#include "engine/expr/ExprNode.h"
#include "engine/expr/QueryContext.h"
#include "engine/expr/SubqueryStatement.h"

namespace kst {

class TKSTExprNodeSubquery : public TKSTExprNode, public TKSTSubqueryTests {
 public:
  // The lexer stands on the query's first token; it is left on the token
  // after the query. `one_field` and `one_row` are the checks of the place
  // (20246, 20249, 20247). Raises 30641 without an installed statement
  // factory.
  TKSTExprNodeSubquery(TKSTLexer* lexer, TKSTQueryContext* query, bool one_field, bool one_row);
  ~TKSTExprNodeSubquery() override;

  // The first column of the first row (null without rows).
  TKSTVariant& GetValue() override;
  // Loads the first row (all columns; nulls without rows).
  void LoadValueList() override;
  int32_t ValueListCount() override { return static_cast<int32_t>(row_values_.size()); }
  TKSTVariant* GetValueListItem(int32_t index) override;

  bool SubqueryContains(const TKSTVariant& value) override;
  bool SubqueryHasRows() override;
  bool SubqueryQuantifiedTest(uint8_t comparison, uint8_t quantifier, const TKSTVariant& left) override;

  void BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, TKSTCursor* outer_cursor) override;
  void BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator* op, TKSTCursor* outer_cursor) override;
  void SetRecordBuffer(uint8_t* buffer, bool is_outer) override;
  bool TakesRecordBuffer() const override { return true; }
  // The first visible column of the query, planned with the enclosing
  // query it is bound to (its select list may read that row).
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  // Whether every condition of the query can be placed, and every name of
  // its select list found, with `op` as the enclosing query's operator.
  bool ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag, TKSTCursor* outer_cursor) override;

  // Whether a word of the query's text (a table, column or alias name, or
  // a quoted text) is `name`, without case: a query that can read the table
  // `name` names it so, at whatever depth.
  bool MentionsName(std::string_view name) const;

  struct Facts;

  const bool OneFieldCheck;
  const bool OneRowCheck;
  bool Correlated = false;
  const int32_t CommandIndex;
  const int32_t TokenPosition;

 private:
  class LexerVisit;
  template <class Reader>
  void Run(Reader&& read);
  // A new statement parsed at the query's place.
  std::unique_ptr<TKSTSubqueryStatement> Parse();
  // What is known of the query at this place of the text, kept in the
  // lexer's annex for every node made there.
  Facts& PlaceFacts() const;
  // The facts with the first column's kind and size, planned once.
  const Facts& TypeFacts();
  // Whether every condition of the query finds a place, and every name of
  // its select list a level, with `op` as the enclosing query's operator
  // (parsed and planned for the answer).
  bool ConditionsPlaceable(TKSTRelationalOperator* op);

  TKSTLexer* lexer_;
  TKSTQueryContext* query_;
  TKSTRelationalOperator* outer_op_ = nullptr;
  TKSTCursor* outer_cursor_ = nullptr;
  uint8_t* outer_buffer_ = nullptr;
  std::unique_ptr<TKSTSubqueryStatement> statement_;  // the kept result
  std::vector<TKSTVariant> row_values_;
  TKSTVariant cached_probe_;
  bool cached_answer_ = false;
  bool cache_valid_ = false;
};

}  // namespace kst
