/*
 * Parses a SELECT block, and queries that join blocks with UNION, EXCEPT/MINUS and INTERSECT, into
 * trees of parsed clauses. TKSTSQLSelect reads one block clause by clause (quantifier, TOP, select
 * list, INTO, FROM, WHERE, GROUP BY, HAVING, ORDER BY), and each step leaves the lexer on the
 * first token it did not consume. FROM items become a tree of TKSTTableReference, in which a join
 * node owns its two sides, and a derived table holds a whole TKSTSQLUnion of its own. TKSTSQLUnion
 * builds a tree of TKSTQueryExprNode whose leaves own TKSTSQLSelect blocks. While parsing, the
 * select list keeps sets of collation keys so that repeated columns get distinct generated names.
 */
#include "engine/sql/SQLSelect.h"

#include "engine/core/Variant.h"
#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/sql/SQLErrors.h"
#include "engine/storage/schema/SchemaStream.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Format.h"

namespace kst {

namespace {

// A null query context counts as not in memory.
bool QueryInMemory(const TKSTQueryContext* query) { return query != nullptr && query->InMemory(); }

// OUTER is accepted here as a start of a join, but ParseJoins raises the JOIN-expected error when
// OUTER does not follow LEFT, RIGHT or FULL.
bool IsJoinWord(const TToken& token) {
  return IsReservedWord(token, rwCROSS) || IsReservedWord(token, rwNATURAL) || IsReservedWord(token, rwINNER) ||
         IsReservedWord(token, rwLEFT) || IsReservedWord(token, rwRIGHT) || IsReservedWord(token, rwFULL) ||
         IsReservedWord(token, rwOUTER) || IsReservedWord(token, rwJOIN);
}

// A select-list name with its qualifier, as a key that is equal exactly for
// names the same without case (each collation key ends in its one zero).
std::string SelectListKey(std::string_view qualifier, std::string_view name) {
  return platform::AnsiTextKey(qualifier) + platform::AnsiTextKey(name);
}

}  // namespace

// ---- cursor statements ------------------------------------------------------

TKSTSQLCursorCommand::~TKSTSQLCursorCommand() = default;

// Returns false and consumes nothing when ORDER is absent. Otherwise it appends one sort
// specification per item until no comma follows, and it leaves the token after the last item
// current.
bool TKSTSQLCursorCommand::ParseOrderBy() {
  if (!IsWord(rwORDER)) return false;
  if (!ReadNextToken() || !IsWord(rwBY)) RaiseExpected(kErrOrderBy, "BY");
  ReadNextToken();
  for (;;) {
    // Operator tokens are refused even when their kind is among the sort item kinds.
    if (!IsKind(kSortItemKinds | KindBit(tktParameter)) || IsOperatorToken(CurrentToken)) RaiseAtToken(kErrSortItem);
    TKSTSortSpecification spec;
    spec.FieldName = TokenName(CurrentToken);
    // For "t.f" the name read first becomes the table name and the name after the dot becomes the
    // field.
    if (ReadNextToken() && CurrentToken.Kind == tktDot) {
      spec.TableName = spec.FieldName;
      ExpectNextToken(kTableNameKinds, kErrSortItemAfterDot);
      spec.FieldName = TokenName(CurrentToken);
      ReadNextToken();
    }
    if (IsWord(rwASC)) {
      ReadNextToken();
    } else if (IsWord(rwDESC)) {
      spec.Descending = true;
      ReadNextToken();
    }
    SortSpecifications.push_back(std::move(spec));
    if (CurrentToken.Kind != tktComma) return true;
    // A comma must be followed by another item; ExpectNextToken raises otherwise.
    ExpectNextToken(kSortItemKinds, kErrSortItemAfterComma);
  }
}

// ---- FROM items -------------------------------------------------------------

TKSTTableReference::TKSTTableReference() = default;
TKSTTableReference::~TKSTTableReference() = default;
TKSTTableReference::TKSTTableReference(TKSTTableReference&&) noexcept = default;
TKSTTableReference& TKSTTableReference::operator=(TKSTTableReference&&) noexcept = default;

// ---- one block ---------------------------------------------------------------

TKSTSQLSelect::~TKSTSQLSelect() = default;

// True only when ConditionsLeft is zero and each of WHERE and HAVING is either absent or empty.
bool TKSTSQLSelect::AreConditionsApplied() {
  return !ConditionsLeft && (!Where || Where->IsEmpty()) && (!Having || Having->IsEmpty());
}

// The clauses are read only in this fixed order; a clause written out of order is not consumed
// here and stays as the current token.
void TKSTSQLSelect::Parse() {
  if (!ReadCurrentToken()) throw EKSTException(kErrBlankSelect);
  if (!IsWord(rwSELECT)) RaiseAtToken(kErrSelectWord);
  ReadNextToken();
  if (IsWord(rwALL)) {
    Distinct = false;
    ReadNextToken();
  } else if (IsWord(rwDISTINCT)) {
    Distinct = true;
    ReadNextToken();
  }
  ParseTop();
  // Only a bare "*" sets SelectAll; "t.*" is read by ParseSelectItem as a field named "*".
  if (IsText("*")) {
    SelectAll = true;
    ReadNextToken();
  } else {
    ParseSelectItem();
    while (CurrentToken.Kind == tktComma) {
      ReadNextToken();
      ParseSelectItem();
    }
  }
  ParseInto();
  if (!IsWord(rwFROM)) RaiseExpected(kErrFromExpected, "FROM");
  ExpectNextToken(kFromItemKinds, kErrFromItem);
  for (;;) {
    std::unique_ptr<TKSTTableReference> item = ParseTableReference();
    if (!item) RaiseAtToken(kErrFromItem);
    TableReferences.push_back(std::move(item));
    if (CurrentToken.Kind != tktComma) break;
    ExpectNextToken(kFromItemKinds, kErrFromItemAfterComma);
  }
  // The select list is parsed by this point, so ParseConditionClause can resolve its aliases
  // inside WHERE and HAVING.
  if (IsWord(rwWHERE)) Where = ParseConditionClause();
  if (IsWord(rwGROUP)) {
    if (!ReadNextToken() || !IsWord(rwBY)) RaiseExpected(kErrGroupBy, "BY");
    ReadNextToken();
    ParseFieldReferenceList(GroupFields);
  }
  if (IsWord(rwHAVING)) Having = ParseConditionClause();
  ParseOrderBy();
}

// A parameter must have a bound value, which is read as an integer; any other token is read as a
// 32-bit literal. The current token is not advanced, so callers read the next token themselves.
int32_t TKSTSQLSelect::ReadInteger(const TKSTError& error) {
  if (CurrentToken.Kind == tktParameter) {
    if (!CurrentToken.Value) RaiseAtToken(error);
    CheckParameterValue(CurrentToken);
    return CurrentToken.Value->GetAsInteger();
  }
  return ReadInt32(error);
}

void TKSTSQLSelect::ParseTop() {
  if (!IsWord(rwTOP)) return;
  ReadNextToken();
  // "TOP 10, 5" gives TopCount 10 and TopStart 5.
  TopCount = ReadInteger(kErrTopCount);
  ReadNextToken();
  if (CurrentToken.Kind == tktComma) {
    ReadNextToken();
    TopStart = ReadInteger(kErrTopStart);
    ReadNextToken();
  }
}

void TKSTSQLSelect::ParseSelectItem() {
  auto expression = std::make_unique<TKSTExpression>();
  expression->InMemory = QueryInMemory(Query());
  // At the end of input nothing is parsed, so Root stays null and the check below raises.
  if (!AtEnd()) expression->ParseValue(Query(), Lexer());
  ReadCurrentToken();
  if (!expression->Root) RaiseAtToken(kErrSelectItemExpected);

  TKSTSelectListItem item;
  const bool as = IsWord(rwAS);
  if (as) ExpectNextToken(kNameKinds, kErrSelectItemAlias);
  // Without AS, any following name token that is not an operator becomes the alias.
  if (as || (IsKind(kNameKinds) && !IsOperatorToken(CurrentToken))) {
    if (CurrentToken.Text.size() > schema_stream::kMaxNameLength) RaiseAtToken(kErrSelectAliasTooLong);
    item.Alias = CurrentToken.Text;
    ReadNextToken();
  }

  // Non-field expressions never enter plain_items_, so they never make a later column count as
  // repeated.
  if (!expression->IsField()) {
    item.IsExpression = true;
    item.Expression = std::move(expression);
    AddSelectItem(std::move(item));
    return;
  }
  expression->GetFieldName(item.Qualifier, item.FieldName);
  const std::string column = SelectListKey(item.Qualifier, item.FieldName);
  // Example: in "SELECT a, x AS a_1, a", the third item finds "a" among the plain items. Its
  // counter starts at 1, but "a_1" is already shown, so the counter moves to 2, the item takes
  // "a_2" and the counter is left at 3. Star items are never renamed.
  if (item.FieldName != "*" && plain_items_.count(column) != 0) {
    // A repeated column is computed as an expression of its own, under the
    // first name_n that no earlier item of the qualifier shows. The
    // qualifier stays on the item, so that a third repeat counts past it.
    item.IsExpression = true;
    item.DuplicateName = true;
    if (item.Alias.empty()) {
      // Numbers below the one kept were taken when they were tried, and the
      // names shown only grow.
      int32_t& n = next_repeat_number_.try_emplace(column, 1).first->second;
      for (;; ++n) {
        const std::string candidate = platform::Format("%s_%d", {item.FieldName, n});
        if (shown_names_.count(SelectListKey(item.Qualifier, candidate)) == 0) {
          item.Alias = candidate;
          ++n;
          break;
        }
      }
    }
    item.Expression = std::move(expression);
  } else {
    // Star is set here for a qualified star such as "t.*".
    item.Star = item.FieldName == "*";
  }
  AddSelectItem(std::move(item));
}

// Only non-expression items mark a column as plain, so a renamed repeat does not re-trigger
// itself. Field names and aliases of every item are added to shown_names_, which is the set that
// generated names must avoid.
void TKSTSQLSelect::AddSelectItem(TKSTSelectListItem item) {
  if (!item.IsExpression) plain_items_.insert(SelectListKey(item.Qualifier, item.FieldName));
  if (!item.FieldName.empty()) shown_names_.insert(SelectListKey(item.Qualifier, item.FieldName));
  if (!item.Alias.empty()) shown_names_.insert(SelectListKey(item.Qualifier, item.Alias));
  SelectItems.push_back(std::move(item));
}

// The INTO fields are reset first, so a block without INTO leaves them empty.
void TKSTSQLSelect::ParseInto() {
  IntoTableName.clear();
  IntoDatabaseName.clear();
  InMemoryTarget = false;
  IntoImmediate = false;
  if (!IsWord(rwINTO)) return;
  ExpectNextToken(kTableNameKinds, kErrIntoTableName);
  // MEMORY, when present, must come before IMMEDIATE.
  if (IsWord(rwMEMORY)) {
    InMemoryTarget = true;
    ExpectNextToken(kTableNameKinds, kErrIntoTableName);
  }
  if (IsWord(rwIMMEDIATE)) {
    IntoImmediate = true;
    ExpectNextToken(kTableNameKinds, kErrIntoTableName);
  }
  IntoTableName = TokenName(CurrentToken);
  // In "db.t" the first name moves to IntoDatabaseName.
  if (ReadNextToken() && CurrentToken.Kind == tktDot) {
    IntoDatabaseName = IntoTableName;
    ExpectNextToken(kAliasKinds, kErrIntoTableAfterDot);
    IntoTableName = TokenName(CurrentToken);
    ReadNextToken();
  }
}

// Called with the clause keyword (WHERE, HAVING or ON) as the current token, which it skips.
std::unique_ptr<TKSTExpression> TKSTSQLSelect::ParseConditionClause() {
  ReadNextToken();
  auto condition = std::make_unique<TKSTExpression>();
  condition->InMemory = QueryInMemory(Query());
  condition->ParseCondition(Query(), Lexer());
  ReadCurrentToken();
  // Aliases are resolved only against an explicit select list, passing the index of its last item.
  if (!SelectAll && !SelectItems.empty())
    condition->ResolveAliases(SelectItems, static_cast<int32_t>(SelectItems.size()) - 1);
  return condition;
}

// Returns null without consuming anything when the current token cannot start a FROM item; the
// caller chooses the error. The nesting guard covers each level of recursion through parentheses
// and derived tables.
std::unique_ptr<TKSTTableReference> TKSTSQLSelect::ParseTableReference() {
  const NestingGuard nesting(*Lexer());
  std::unique_ptr<TKSTTableReference> item;
  if (IsKind(kTableNameKinds) && !IsOperatorToken(CurrentToken)) {
    item = std::make_unique<TKSTTableReference>();
    // A SELECT here starts a derived table, which is parsed as a full set-operation query.
    if (IsWord(rwSELECT)) {
      item->RefKind = TKSTTableReference::rkDerived;
      item->Subquery = TKSTSQLCommand::Create<TKSTSQLUnion>(Lexer(), Query());
      ReadCurrentToken();
    } else {
      if (IsWord(rwMEMORY)) {
        item->InMemory = true;
        ExpectNextToken(kTableNameKinds, kErrFromItem);
      } else {
        item->InMemory = QueryInMemory(Query());
      }
      if (CurrentToken.Kind == tktParameter) {
        const std::string text = TokenName(CurrentToken);
        if (!text.empty() && text[0] == '"') {
          // "database".table: the quoted part names the database file, the
          // rest after the separator the table. Without its closing quote,
          // or with nothing after it, the text names no table.
          const size_t close = text.find('"', 1);
          // For "\"sales\".orders", close is 6, so the database is "sales" and the table is
          // "orders". If nothing follows the separator, close + 2 reaches the size and the error
          // is raised.
          if (close == std::string::npos || close + 2 >= text.size()) RaiseAtToken(kErrQuotedTableParameter);
          item->DatabaseName = text.substr(1, close - 1);
          item->TableName = text.substr(close + 2);
        } else {
          item->TableName = text;
        }
      } else {
        item->TableName = CurrentToken.Text;
      }
      // At the end of input there is no dot, alias or password left to read.
      if (ReadNextToken()) {
        if (CurrentToken.Kind == tktDot) {
          item->DatabaseName = item->TableName;
          ExpectNextToken(kTableNameKinds, kErrFromItem);
          item->TableName = TokenName(CurrentToken);
          ReadNextToken();
        }
        // The alias must come before PASSWORD.
        ParseAlias(item->Alias);
        if (IsWord(rwPASSWORD)) {
          ExpectNextToken(kPasswordKinds, kErrFromPassword);
          item->Password = TokenName(CurrentToken);
          ReadNextToken();
        }
      }
      item->RefKind = TKSTTableReference::rkTable;
    }
  } else if (CurrentToken.Kind == tktLeftParenthesis) {
    ReadNextToken();
    item = ParseTableReference();
    if (!item) RaiseAtToken(kErrParenthesizedFromItem);
    if (CurrentToken.Kind == tktRightParenthesis) ReadNextToken();
    ParseAlias(item->Alias);
  } else {
    return nullptr;
  }
  // Joins may follow any item, including a parenthesized one.
  ParseJoins(*item);
  return item;
}

// The right side comes from ParseTableReference, which takes any joins directly after it. So "A
// JOIN B JOIN C ON y" yields A joined with (B JOIN C ON y), while "A JOIN B ON x JOIN C ON y"
// yields (A JOIN B ON x) JOIN C.
void TKSTSQLSelect::ParseJoins(TKSTTableReference& item) {
  while (IsJoinWord(CurrentToken)) {
    // A bare JOIN, and NATURAL JOIN, stay inner joins.
    uint8_t join_type = TKSTTableReference::jtInner;
    bool natural = false;
    if (IsWord(rwCROSS)) {
      join_type = TKSTTableReference::jtCross;
      ExpectNextToken(kWordKinds, kErrAfterCross);
    } else {
      if (IsWord(rwNATURAL)) {
        natural = true;
        ExpectNextToken(kWordKinds, kErrAfterNatural);
      }
      // OUTER is skipped only after LEFT, RIGHT or FULL. After INNER, or with no type word, OUTER
      // reaches the JOIN check and raises.
      bool outer_allowed = true;
      if (IsWord(rwINNER)) {
        join_type = TKSTTableReference::jtInner;
        outer_allowed = false;
        ExpectNextToken(kWordKinds, kErrAfterInner);
      } else if (IsWord(rwLEFT)) {
        join_type = TKSTTableReference::jtLeft;
        ExpectNextToken(kWordKinds, kErrAfterLeft);
      } else if (IsWord(rwRIGHT)) {
        join_type = TKSTTableReference::jtRight;
        ExpectNextToken(kWordKinds, kErrAfterRight);
      } else if (IsWord(rwFULL)) {
        join_type = TKSTTableReference::jtFull;
        ExpectNextToken(kWordKinds, kErrAfterFull);
      } else {
        outer_allowed = false;
      }
      if (outer_allowed && IsWord(rwOUTER)) ExpectNextToken(kWordKinds, kErrAfterOuter);
    }
    if (!IsWord(rwJOIN)) RaiseExpected(kErrJoinExpected, "JOIN");
    ReadNextToken();
    std::unique_ptr<TKSTTableReference> right = ParseTableReference();
    if (!right) RaiseAtToken(kErrJoinTable);

    std::unique_ptr<TKSTExpression> on;
    // Without ON or USING, both stay empty, as in CROSS and NATURAL joins.
    std::vector<std::string> using_list;
    if (IsWord(rwON)) {
      on = ParseConditionClause();
    } else if (IsWord(rwUSING)) {
      if (!ReadNextToken() || CurrentToken.Kind != tktLeftParenthesis) RaiseExpected(kErrUsingOpen, "(");
      ReadNextToken();
      ParseNameList(using_list);
      if (CurrentToken.Kind == tktRightParenthesis) ReadNextToken();
    }

    // The current item moves into a new left node and is then rebuilt in place as the join. The
    // caller's pointer therefore ends up owning the join tree.
    auto left = std::make_unique<TKSTTableReference>(std::move(item));
    item = TKSTTableReference();
    item.RefKind = TKSTTableReference::rkJoin;
    item.Left = std::move(left);
    item.Right = std::move(right);
    item.JoinType = join_type;
    item.Natural = natural;
    item.UsingList = std::move(using_list);
    item.OnCondition = std::move(on);
  }
}

// ---- query expressions ----------------------------------------------------------

TKSTQueryExprNode::TKSTQueryExprNode() = default;
TKSTQueryExprNode::~TKSTQueryExprNode() = default;
TKSTQueryExprNode::TKSTQueryExprNode(TKSTQueryExprNode&&) noexcept = default;
TKSTQueryExprNode& TKSTQueryExprNode::operator=(TKSTQueryExprNode&&) noexcept = default;

// Builds the set operation in place in the same way: the old node becomes the left operand.
void TKSTQueryExprNode::MakeSetOperation(TKSTQueryExprNode& node, uint8_t op, std::unique_ptr<TKSTQueryExprNode> right,
                                         bool all, bool corresponding,
                                         std::optional<std::vector<std::string>> list) {
  auto left = std::make_unique<TKSTQueryExprNode>(std::move(node));
  node = TKSTQueryExprNode();
  node.Op = op;
  node.Left = std::move(left);
  node.Right = std::move(right);
  node.All = all;
  node.Corresponding = corresponding;
  node.CorrespondingList = std::move(list);
}

TKSTSQLUnion::~TKSTSQLUnion() = default;

// True only when every leaf block reports its conditions applied; a missing root counts as
// applied.
bool TKSTSQLUnion::AreConditionsApplied() {
  bool applied = true;
  if (Root) Root->ForEachLeaf([&](TKSTSQLSelect& leaf) { applied = applied && leaf.AreConditionsApplied(); });
  return applied;
}

bool TKSTSQLUnion::AnyLeafHasInto() const {
  bool into = false;
  if (Root) Root->ForEachLeaf([&](const TKSTSQLSelect& leaf) { into = into || !leaf.IntoTableName.empty(); });
  return into;
}

void TKSTSQLUnion::Parse() {
  ReadCurrentToken();
  Root = ParseQueryExpression();
  // A trailing ORDER BY is normally taken by the last block's own Parse, so this call finds one
  // only after a closing parenthesis.
  ParseOrderBy();
  // An ORDER BY written after the last block of a set operation orders the
  // whole result.
  if (SortSpecifications.empty() && !Root->IsLeaf() && Root->Right && Root->Right->IsLeaf() && Root->Right->Select)
    SortSpecifications = std::move(Root->Right->Select->SortSpecifications);
  // In a set operation, INTO is refused in any block. A single block's INTO target is copied up to
  // the query.
  if (!Root->IsLeaf()) {
    if (AnyLeafHasInto()) throw EKSTException(kErrUnionInto);
  } else if (Root->Select) {
    IntoTableName = Root->Select->IntoTableName;
    IntoDatabaseName = Root->Select->IntoDatabaseName;
    InMemoryTarget = Root->Select->InMemoryTarget;
    IntoImmediate = Root->Select->IntoImmediate;
  }
}

// UNION and EXCEPT chain left to right over terms, and INTERSECT binds tighter. "A UNION B
// INTERSECT C" gives A UNION (B INTERSECT C).
std::unique_ptr<TKSTQueryExprNode> TKSTSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TKSTQueryExprNode> node = ParseTerm();
  while (IsWord(rwUNION) || IsWord(rwMINUS) || IsWord(rwEXCEPT)) {
    // MINUS is read as EXCEPT.
    const uint8_t op = IsWord(rwUNION) ? TKSTQueryExprNode::opUnion : TKSTQueryExprNode::opExcept;
    ReadNextToken();
    bool all = false;
    bool corresponding = false;
    std::optional<std::vector<std::string>> list;
    ParseSetQuantifiers(all, corresponding, list);
    std::unique_ptr<TKSTQueryExprNode> right = ParseTerm();
    TKSTQueryExprNode::MakeSetOperation(*node, op, std::move(right), all, corresponding, std::move(list));
  }
  return node;
}

std::unique_ptr<TKSTQueryExprNode> TKSTSQLUnion::ParseTerm() {
  std::unique_ptr<TKSTQueryExprNode> node = ParsePrimary();
  while (IsWord(rwINTERSECT)) {
    ReadNextToken();
    bool all = false;
    bool corresponding = false;
    std::optional<std::vector<std::string>> list;
    ParseSetQuantifiers(all, corresponding, list);
    std::unique_ptr<TKSTQueryExprNode> right = ParsePrimary();
    TKSTQueryExprNode::MakeSetOperation(*node, TKSTQueryExprNode::opIntersect, std::move(right), all, corresponding,
                                        std::move(list));
  }
  return node;
}

std::unique_ptr<TKSTQueryExprNode> TKSTSQLUnion::ParsePrimary() {
  const NestingGuard nesting(*Lexer());
  // The closing parenthesis is consumed only when present.
  if (CurrentToken.Kind == tktLeftParenthesis) {
    ReadNextToken();
    std::unique_ptr<TKSTQueryExprNode> node = ParseQueryExpression();
    if (CurrentToken.Kind == tktRightParenthesis) ReadNextToken();
    return node;
  }
  if (!IsWord(rwSELECT)) RaiseExpected(kErrSelectExpected, "SELECT");
  auto leaf = std::make_unique<TKSTQueryExprNode>();
  leaf->Select = TKSTSQLCommand::Create<TKSTSQLSelect>(Lexer(), Query());
  ReadCurrentToken();
  return leaf;
}

// Reads ALL, then CORRESPONDING, then optionally BY with a name list. The list stays unset for
// CORRESPONDING without BY, which keeps that case distinct from an empty list.
void TKSTSQLUnion::ParseSetQuantifiers(bool& all, bool& corresponding, std::optional<std::vector<std::string>>& list) {
  if (IsWord(rwALL)) {
    all = true;
    ReadNextToken();
  }
  if (!IsWord(rwCORRESPONDING)) return;
  corresponding = true;
  ReadNextToken();
  if (!IsWord(rwBY)) return;
  if (!ReadNextToken() || CurrentToken.Kind != tktLeftParenthesis) RaiseExpected(kErrCorrespondingOpen, "(");
  ReadNextToken();
  list.emplace();
  ParseNameList(*list);
  if (CurrentToken.Kind == tktRightParenthesis) ReadNextToken();
}

}  // namespace kst
