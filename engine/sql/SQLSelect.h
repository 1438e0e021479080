// The SELECT statement as parsed: `TKSTSQLUnion` (a query expression) holds
// a tree of `TKSTQueryExprNode` whose leaves are `TKSTSQLSelect` blocks
// joined by UNION, EXCEPT (MINUS) and INTERSECT, with an ORDER BY of its
// own. A block holds its select list, its FROM items (`TKSTTableReference`,
// with joins nested as written and derived tables as nested query
// expressions), WHERE, GROUP BY, HAVING, ORDER BY, TOP and INTO.
//
// The same parsers serve the processor's SELECT, INSERT ... SELECT, the row
// sources of UPDATE and DELETE, derived tables and subqueries; each stops
// at the first token it cannot use and leaves the lexer there (the caller
// decides whether anything may follow). Planning turns the parsed tree into
// relational operators and may take expressions out of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/SortSpecification.h"
#include "engine/sql/SQLCommand.h"
#include "engine/sql/algebra/AO.h"

namespace kst {

class TKSTExpression;
class TKSTSQLUnion;

// Why a statement is planned. A subquery is planned, besides for its runs,
// to learn whether it reads a query around it and where its conditions can
// go (kPlaceConditions), and to learn its first column's kind and size with
// the query around it as at a run (kTypeColumns). Either may leave
// conditions without a place (they name a row not known yet); only the
// first may leave a select item whose name no level holds, which then
// counts as one more such condition.
enum class TKSTPlanPurpose : uint8_t { kRun, kPlaceConditions, kTypeColumns };

// A statement whose result is a table of rows (SELECT).
class TKSTSQLCursorCommand : public TKSTSQLCommand {
 public:
  ~TKSTSQLCursorCommand() override;

  // Plans, locks, materializes and unlocks; the INTO copy.
  void Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
               TKSTAO* outer_context, TKSTCursor* outer_cursor) override;
  // Whether planning found a place for every condition.
  virtual bool AreConditionsApplied() = 0;
  // Plans the statement into an operator tree, which the statement keeps,
  // and answers its root (see TKSTPlanPurpose). `is_subquery`: a subquery
  // tests where its conditions go; those without a place may remain.
  TKSTAO* BuildOperatorTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                            TKSTCursor* outer_cursor, TKSTPlanPurpose purpose);
  TKSTAO* BuildOperatorTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                            TKSTCursor* outer_cursor, bool is_subquery) {
    return BuildOperatorTree(query, request_live, outer_context, outer_cursor,
                             is_subquery ? TKSTPlanPurpose::kPlaceConditions : TKSTPlanPurpose::kRun);
  }

  // Plans the statement into a tree that the caller owns (the planning
  // behind BuildOperatorTree; a set operation takes its inputs' trees).
  virtual std::unique_ptr<TKSTAO> PlanTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                                           TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) = 0;
  // The cursor of the root's result table (the live table itself, or the
  // materialized copy); nullptr before Execute.
  TKSTCursor* GetResultCursor() override;
  // Opens the tree's tables and read-locks them (900 attempts 100 ms
  // apart); false when a table cannot be opened or stays locked.
  bool LockTables();
  // 20227 when a lock cannot be given back.
  void UnlockTables();
  // The ORDER BY of the statement, resolved against `root`'s columns.
  void ApplyStatementOrder(TKSTAO& root);

  std::string IntoDatabaseName;
  std::string IntoTableName;
  bool IntoImmediate = false;
  std::vector<TKSTSortSpecification> SortSpecifications;
  // The tree of the last Execute (or BuildOperatorTree).
  std::unique_ptr<TKSTAO> OperatorTree;

 protected:
  using TKSTSQLCommand::TKSTSQLCommand;

  // [ORDER BY spec {, spec}] into SortSpecifications; false without ORDER.
  bool ParseOrderBy();
};

// One FROM item: a table, a join of two items, or a derived table.
struct TKSTTableReference {
  enum Kind : uint8_t { rkTable = 0, rkJoin = 1, rkDerived = 2 };
  enum Join : uint8_t { jtCross = 0, jtInner = 1, jtLeft = 2, jtRight = 3, jtFull = 4 };

  TKSTTableReference();
  ~TKSTTableReference();
  TKSTTableReference(TKSTTableReference&&) noexcept;
  TKSTTableReference& operator=(TKSTTableReference&&) noexcept;

  uint8_t RefKind = rkTable;
  std::string DatabaseName;
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool Natural = false;
  uint8_t JoinType = jtCross;
  std::unique_ptr<TKSTTableReference> Left;   // joins
  std::unique_ptr<TKSTTableReference> Right;  // joins
  std::vector<std::string> UsingList;         // JOIN ... USING (names)
  std::unique_ptr<TKSTExpression> OnCondition;
  std::unique_ptr<TKSTSQLUnion> Subquery;     // derived tables
};

// One SELECT block.
class TKSTSQLSelect : public TKSTSQLCursorCommand {
 public:
  ~TKSTSQLSelect() override;

  bool AreConditionsApplied() override;
  std::unique_ptr<TKSTAO> PlanTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                                   TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) override;

  bool Distinct = false;
  int32_t TopCount = -1;  // -1: no TOP
  int32_t TopStart = -1;  // -1: no first row
  bool SelectAll = false;  // the list is a single "*"
  TKSTSelectList SelectItems;
  std::vector<std::unique_ptr<TKSTTableReference>> TableReferences;
  std::unique_ptr<TKSTExpression> Where;
  TKSTFields GroupFields;  // empty without GROUP BY
  std::unique_ptr<TKSTExpression> Having;
  bool ConditionsLeft = false;
  // The row source of an UPDATE or DELETE: inside the session's transaction
  // its table is the one the session keeps for the transaction's statements.
  bool KeepTableInTransaction = false;

 protected:
  friend class TKSTSQLCommand;
  using TKSTSQLCursorCommand::TKSTSQLCursorCommand;
  void Parse() override;

 private:
  void ParseTop();
  void ParseSelectItem();
  void ParseInto();
  std::unique_ptr<TKSTTableReference> ParseTableReference();
  void ParseJoins(TKSTTableReference& item);
  // A condition (WHERE, HAVING, ON) from the token after its keyword, with
  // select-list aliases resolved unless the list is "*".
  std::unique_ptr<TKSTExpression> ParseConditionClause();
  int32_t ReadInteger(const TKSTError& error);
  // Appends a parsed item to the list and to the indexes below.
  void AddSelectItem(TKSTSelectListItem item);

  // The select list while it is parsed, by qualifier and name without case
  // (SelectListKey): the plain column items, every field name and alias an
  // item shows, and for each repeated column the first number its next
  // name_n may take. A list of thousands of repeats is named in linear time.
  std::unordered_set<std::string> plain_items_;
  std::unordered_set<std::string> shown_names_;
  std::unordered_map<std::string, int32_t> next_repeat_number_;

  // Planning of the FROM items.
  std::unique_ptr<TKSTAO> BuildItem(TKSTTableReference& item, TKSTQueryContext* query, TKSTAO* outer_context,
                                    TKSTCursor* outer_cursor, TKSTPlanPurpose purpose);
  std::unique_ptr<TKSTAO> BuildTableOperator(TKSTTableReference& item, TKSTQueryContext* query);
  std::unique_ptr<TKSTAO> BuildJoinOperator(TKSTTableReference& item, TKSTQueryContext* query,
                                            TKSTAO* outer_context, TKSTCursor* outer_cursor, TKSTPlanPurpose purpose);
  // Before the select list reaches an operator: each name of it that the
  // block's FROM items (`source`) lack is looked up in the query levels
  // around the block, nearest first. Such a name reads the enclosing row,
  // the same value for all of the block's rows: the item is computed (a
  // plain column becomes an expression shown under the column's name).
  void ResolveEnclosingNames(TKSTAO& source, TKSTQueryContext* query, TKSTAO* outer_context,
                             TKSTCursor* outer_cursor, TKSTPlanPurpose purpose);
  std::unique_ptr<TKSTAO> BuildCrossJoins(TKSTQueryContext* query, TKSTAO* outer_context, TKSTCursor* outer_cursor,
                                          TKSTPlanPurpose purpose);
};

// A node of a query expression: a leaf block or a set operation.
struct TKSTQueryExprNode {
  enum Operation : uint8_t { opLeaf = 0, opUnion = 1, opExcept = 2, opIntersect = 3 };

  TKSTQueryExprNode();
  ~TKSTQueryExprNode();
  TKSTQueryExprNode(TKSTQueryExprNode&&) noexcept;
  TKSTQueryExprNode& operator=(TKSTQueryExprNode&&) noexcept;

  // `node`'s content becomes its Left; node becomes the operation `op`
  // over that and `right`.
  static void MakeSetOperation(TKSTQueryExprNode& node, uint8_t op, std::unique_ptr<TKSTQueryExprNode> right,
                               bool all, bool corresponding, std::optional<std::vector<std::string>> list);

  bool IsLeaf() const { return Op == opLeaf; }
  // Calls `visit` for every leaf block, left to right.
  template <class F>
  void ForEachLeaf(F&& visit) const {
    if (IsLeaf()) {
      if (Select) visit(*Select);
      return;
    }
    if (Left) Left->ForEachLeaf(visit);
    if (Right) Right->ForEachLeaf(visit);
  }

  uint8_t Op = opLeaf;
  std::unique_ptr<TKSTQueryExprNode> Left;
  std::unique_ptr<TKSTQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  // CORRESPONDING BY (names); empty without BY.
  std::optional<std::vector<std::string>> CorrespondingList;
  std::unique_ptr<TKSTSQLSelect> Select;  // leaves only
};

// A whole query expression with its ORDER BY: every SELECT statement.
class TKSTSQLUnion : public TKSTSQLCursorCommand {
 public:
  ~TKSTSQLUnion() override;

  // A single block's INTO belongs to the whole statement.
  void Execute(TKSTQueryContext* query, bool want_result, bool request_live, bool& read_only,
               TKSTAO* outer_context, TKSTCursor* outer_cursor) override;
  bool AreConditionsApplied() override;
  std::unique_ptr<TKSTAO> PlanTree(TKSTQueryContext* query, bool request_live, TKSTAO* outer_context,
                                   TKSTCursor* outer_cursor, TKSTPlanPurpose purpose) override;

  // Whether some leaf block has INTO.
  bool AnyLeafHasInto() const;

  std::unique_ptr<TKSTQueryExprNode> Root;

 protected:
  friend class TKSTSQLCommand;
  using TKSTSQLCursorCommand::TKSTSQLCursorCommand;
  void Parse() override;

 private:
  std::unique_ptr<TKSTQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TKSTQueryExprNode> ParseTerm();
  std::unique_ptr<TKSTQueryExprNode> ParsePrimary();
  // [ALL] [CORRESPONDING [BY (names)]] after a set operation's word.
  void ParseSetQuantifiers(bool& all, bool& corresponding, std::optional<std::vector<std::string>>& list);
};

}  // namespace kst
