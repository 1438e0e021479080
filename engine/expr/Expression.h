// `TKSTExpression`: one expression tree and the context that built it.
//
// Trees are parsed from SQL tokens or a filter text (the grammar), or built
// directly for a record search (BuildLocate, BuildFieldCompare). They are
// bound to a cursor or to relational operators, prepared, and evaluated
// once per record or row; the value GetValue answers belongs to the tree.
//
// SqlNullSemantics is on for parsed trees (a comparison with a null is
// false) and off for the trees built here for searches (two nulls are
// equal, a null is below every value).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/SQLLexer.h"
#include "engine/expr/ExprNode.h"
#include "engine/expr/QueryContext.h"
#include "platform/rtl/Variant.h"

namespace kst {

class TKSTExpression {
 public:
  TKSTExpression() = default;
  // Takes a ready tree (conditions moved between expressions).
  explicit TKSTExpression(std::unique_ptr<TKSTExprNode> root) : Root(std::move(root)) {}
  ~TKSTExpression() = default;
  TKSTExpression(const TKSTExpression&) = delete;
  TKSTExpression& operator=(const TKSTExpression&) = delete;

  // nullptr without a tree. A null result with `allow_null` false becomes
  // boolean false in place.
  TKSTVariant* GetValue(bool allow_null);
  // GetValue(false) as a boolean; 30110 without a tree.
  bool GetBoolean();
  uint8_t GetDataType();
  int32_t GetDataSize();
  int32_t GetReservedValue();

  // True without a tree or for a logical root without operands.
  bool IsEmpty() const;
  bool IsField() const;
  // The root, or one of its direct operands, is a field.
  bool HasFieldAtTop() const;
  // Names of a field root; 30198 for any other tree.
  void GetFieldName(std::string& table_name, std::string& field_name) const;

  // The root's binding, then Prepare; nothing without a tree.
  void BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, TKSTCursor* outer_cursor);
  void BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator* op, TKSTCursor* outer_cursor);
  // Called for every record a table tests. The buffer goes straight to the
  // nodes that take one (remembered until the tree changes shape), and as
  // preparing depends only on the binding (a field's kind against a
  // constant's), the tree is prepared here only when it was not since it
  // was last bound or replaced.
  void SetRecordBuffer(uint8_t* buffer, bool is_outer);
  void Prepare();

  // Aggregates: reset at a group's start, accumulate each row, evaluate.
  bool IsAggregated();
  bool IsCountStar();
  void ResetAggregate();
  void Accumulate();
  void SetRowCount(int64_t count);
  void LoadValueList();
  // The number of values LoadValueList loaded (0 for a node without a row).
  int32_t ValueListCount();
  TKSTVariant* GetValueListItem(int32_t index);

  // The planner's reshaping of condition trees (ExpressionPlanning.cpp).
  // Takes over `other`'s tree (other is left without one): without a tree
  // this one simply takes it; otherwise the two become the conjuncts of an
  // AND root, and nested ANDs are merged (MergeNestedAnds).
  void CombineWithAnd(TKSTExpression& other);
  // Under an AND root, every AND operand gives its operands, in order, to
  // the end of the root's list and is freed; an AND below any other kind of
  // node stays.
  void MergeNestedAnds();
  // Moves the conjuncts whose fields `op` (with `other_op` and the outer
  // cursor for outer references) can resolve into `op` as one condition,
  // first descending into op's inputs when `descend` and op is no outer
  // join. The expression may end empty.
  void PushDownConditions(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag, bool descend,
                          TKSTCursor* outer_cursor);
  // Whether every field of the tree is a column of `op`, or else (an outer
  // reference) of `other_op` or the outer cursor, recording on each field
  // where it was found as PushDownConditions does for a condition it places
  // at `op`: for a condition that stays where it is (an outer join's ON).
  bool ResolvesAt(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, TKSTCursor* outer_cursor);
  // A new expression holding `root` (a part of this one's tree moved out),
  // evaluated as this one is: its flags, query, database and session.
  std::unique_ptr<TKSTExpression> MovedPart(std::unique_ptr<TKSTExprNode> root) const;
  // Takes the "column = column" conjuncts joining `op` and `other_op` out of
  // the tree, appending their sides to the two lists; answers the count.
  int32_t ExtractJoinKeys(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, TKSTSelectList& left_fields,
                          TKSTSelectList& right_fields);

  // Alias resolution and grouping checks of the planner.
  void ResolveAliases(const TKSTSelectList& items, int32_t high_index);
  bool UsesOnlyFields(std::string_view field_list);

  // A tree of "=" comparisons between the cursor's fields (";"-separated
  // names) and the key values (one value, or one per name in an array),
  // AND-ed for an array; 30112 when the counts differ.
  void BuildLocate(TKSTCursor* cursor, std::string_view field_names, const platform::Variant& key_values,
                   bool case_insensitive, bool partial_compare);
  // One comparison (1-6) of a cursor's field with a copy of `value`.
  void BuildFieldCompare(TKSTCursor* cursor, std::string_view field_name, const TKSTVariant& value,
                         uint8_t comparison);

  // The grammar's entry points (ExprGrammar.cpp). The lexer stands on the
  // expression's first token and is left on the token after it.
  // A search condition: 30118 at the end of the command, 30066 when no
  // condition parses; AND nodes under a root AND are merged into it; with a
  // cursor set the tree is prepared.
  void ParseCondition(TKSTQueryContext* query, TKSTLexer* lexer);
  // A value expression (30136 at the end of the command); the root stays
  // empty when none parses, and the caller decides.
  void ParseValue(TKSTQueryContext* query, TKSTLexer* lexer);
  // A query expression as a subquery node (30497 at the end of the
  // command); empty when no SELECT follows. The node checks no field count;
  // with `one_row` it requires exactly one row (20249, 20247), as a row that
  // several columns are set from must be.
  void ParseSubquery(TKSTQueryContext* query, TKSTLexer* lexer, bool one_row = false);
  // A cursor's filter: the first command of `text` as a condition over the
  // cursor's fields (30119 for a text without commands, 30064 for a token
  // after the condition).
  void ParseFilter(TKSTCursor* cursor, std::string_view text, bool case_insensitive, bool partial_compare);
  // Whether `text` is one command holding a value expression followed by at
  // most one token; every failure answers false. The tree may be empty.
  bool IsValidExpression(std::string_view text);

  TKSTLexer* Lexer = nullptr;  // not owned; the parser's token source
  // The lexer of a filter or validity test, which lives as long as its tree
  // (subquery nodes go back to their tokens).
  std::unique_ptr<TKSTLexer> OwnLexer;
  TToken CurrentToken;
  TKSTCursor* Cursor = nullptr;        // not owned
  TKSTQueryContext* Query = nullptr;   // not owned
  std::unique_ptr<TKSTExprNode> Root;
  bool CaseInsensitive = false;
  bool PartialCompare = false;
  bool SqlNullSemantics = true;
  bool InMemory = false;
  std::string DatabaseName;
  std::string SessionName;

 private:
  void CollectBufferTakers(TKSTExprNode* node);
  // The placement behind PushDownConditions, once the names `op` holds
  // are marked.
  void PlaceConditions(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag, bool descend,
                       TKSTCursor* outer_cursor);
  // Marks every field node of the tree whose name `scope` holds.
  static void MarkNamesHeldBy(TKSTExprNode& node, TKSTRelationalOperator& scope);

  const TKSTExprNode* prepared_root_ = nullptr;  // the root as last prepared,
  uint64_t prepared_version_ = 0;                 // at this shape version
  // The nodes SetRecordBuffer feeds, for this root at this shape version.
  std::vector<TKSTExprNode*> buffer_takers_;
  const TKSTExprNode* takers_root_ = nullptr;
  uint64_t takers_version_ = 0;
};

// Comparison codes (1-6) with the sides swapped, and negated; 0 for any
// other code.
uint8_t ReverseComparison(uint8_t op);
uint8_t NegateComparison(uint8_t op);

// Whether a column default given as `value` is an expression: a non-null
// text that parses as a value expression with no field at its top, whose
// value's text differs from the text itself (CURRENT_DATE yes; 'abc' or 5
// no). An evaluation error passes on.
bool IsExpressionText(const TKSTVariant& value);

// Installs the expression layer into the layers below it: the evaluator of
// column defaults (the storage engine's TKSTDefaultExpressionService) and
// the binding of a cursor's scan condition. Called once at start-up.
void InstallExpressionLayer();

// How a column default's text becomes a tree: null for a plain value, the
// parsed expression for a text that is one (a field-free value expression
// whose value differs from the text). The grammar's `CompileDefaultText` is
// the one in use; tests may install another, and nullptr restores it.
using TKSTDefaultTextCompiler = std::unique_ptr<TKSTExpression> (*)(const TKSTVariant& value);
void InstallDefaultTextCompiler(TKSTDefaultTextCompiler compiler);

// The grammar's compiler of column defaults: the parsed value expression
// when IsExpressionText says the text is one, else null (a plain value).
std::unique_ptr<TKSTExpression> CompileDefaultText(const TKSTVariant& value);

}  // namespace kst
