// The planner's reshaping of condition trees: AND combination and merging,
// moving conjuncts down to the relational operators that can evaluate them,
// taking join keys out, and the comparison-code tables. The trees change in
// place; a conjunct that moves keeps the field flags ResolveFields found for
// its new operator.
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ExprErrors.h"
#include "engine/expr/ExprNodeBoolean.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/Expression.h"
#include "engine/expr/RelationalOperator.h"
#include "engine/expr/ScanErrors.h"

namespace kst {

namespace {

// Tolerates null, so callers can test an operand slot that may be empty; only the Operator code is
// checked, so any node carrying eoAnd counts as an AND.
bool IsAnd(const TKSTExprNode* node) { return node != nullptr && node->Operator == eoAnd; }

// Takes the operands for which `take` answers true out of an AND root, in
// order; the slots they leave are closed.
template <class Take>
std::vector<TKSTExprNodePtr> TakeConjuncts(TKSTExprNode& root, Take take) {
  // The index is not advanced after a take: removing slot i moves the next operand into i. With
  // operands [a, b, c] and only b taken: i=0 keeps a, i=1 takes b, c slides to 1 and is tested at
  // i=1.
  std::vector<TKSTExprNodePtr> taken;
  for (int32_t i = 0; i < root.OperandCount();) {
    TKSTExprNode* conjunct = root.Operand(i);
    // Null operand slots are never offered to `take` and stay in the root.
    if (conjunct != nullptr && take(*conjunct)) {
      // Releasing first matters: RemoveOperand frees what its slot still holds, so the conjunct
      // must leave the slot before the slot is closed.
      taken.push_back(root.ReleaseOperand(i));
      root.RemoveOperand(i);
    } else {
      ++i;
    }
  }
  return taken;
}

// The field names of a join key side as a select-list entry.
TKSTSelectListItem KeySide(const TKSTExprNode* node) {
  // Unchecked cast; both callers pass sides that IsJoinCondition has proven to be field nodes.
  const auto* field = static_cast<const TKSTExprNodeField*>(node);
  TKSTSelectListItem item;
  item.Qualifier = field->TableName;
  item.FieldName = field->FieldName;
  return item;
}

// Sides are appended in the comparison's written order, Operand(0) to `left` and Operand(1) to
// `right`, so entry k of both lists comes from the same conjunct.
void AppendKeyPair(const TKSTExprNode& comparison, TKSTSelectList& left, TKSTSelectList& right) {
  left.push_back(KeySide(comparison.Operand(0)));
  right.push_back(KeySide(comparison.Operand(1)));
}

}  // namespace

// With `other` = (b AND c) and this = a: a is wrapped in a new AND, the whole other tree is added
// as its second operand, and merging yields AND(a, b, c).
void TKSTExpression::CombineWithAnd(TKSTExpression& other) {
  if (!other.Root) return;
  if (!Root) {
    Root = std::move(other.Root);
    return;
  }
  if (!IsAnd(Root.get())) {
    // The new AND takes this expression's CaseInsensitive, not `other`'s.
    auto conjunction = std::make_unique<TKSTExprNodeBoolean>(eoAnd, CaseInsensitive);
    conjunction->AddOperand(std::move(Root));
    Root = std::move(conjunction);
  }
  Root->AddOperand(std::move(other.Root));
  // Also flattens any ANDs that were already operands of this root before the call.
  MergeNestedAnds();
}

// Appended operands land at the end and the loop still reaches them, so ANDs nested several levels
// deep are flattened too, but their operands move to the end of the list. AND(x, AND(y, z), w):
// i=1 appends y and z, then removes the emptied AND, giving AND(x, w, y, z).
void TKSTExpression::MergeNestedAnds() {
  if (!IsAnd(Root.get())) return;
  TKSTExprNode& root = *Root;
  for (int32_t i = 0; i < root.OperandCount();) {
    TKSTExprNode* operand = root.Operand(i);
    if (!IsAnd(operand)) {
      ++i;
      continue;
    }
    for (int32_t j = 0; j < operand->OperandCount(); ++j)
      if (operand->Operand(j) != nullptr) root.AddOperand(operand->ReleaseOperand(j));
    root.RemoveOperand(i);  // frees the emptied AND; position i is examined again
  }
}

void TKSTExpression::PushDownConditions(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag,
                                        bool descend, TKSTCursor* outer_cursor) {
  // Without an operator the tree is left untouched and nothing is marked.
  if (op == nullptr) return;
  // A name that some input of `op` holds is a column of this query level:
  // one input lacking it must leave the conjunct to the operator that joins
  // the input holding it, never answer it from an enclosing query's row of
  // the same name.
  if (Root) MarkNamesHeldBy(*Root, *op);
  PlaceConditions(op, other_op, lookup_flag, descend, outer_cursor);
}

bool TKSTExpression::ResolvesAt(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op,
                                TKSTCursor* outer_cursor) {
  // No tree, or no operator to check against, counts as resolvable.
  if (!Root || op == nullptr) return true;
  MarkNamesHeldBy(*Root, *op);
  // Resolution here always uses the lookup flag as true, unlike PushDownConditions, which passes
  // the caller's.
  return Root->ResolveFields(op, other_op, true, outer_cursor);
}

// Field nodes are treated as leaves; every other node is searched through all of its non-null
// operands. The flag is overwritten on each visit, so a second call with another scope replaces
// the first answer.
void TKSTExpression::MarkNamesHeldBy(TKSTExprNode& node, TKSTRelationalOperator& scope) {
  if (node.IsFieldNode()) {
    auto& field = static_cast<TKSTExprNodeField&>(node);
    std::vector<int32_t> found;
    TKSTFindFieldsFlags flags;
    flags.KeepUnused = true;
    // Only the count matters; the positions FindFields fills into `found` are discarded.
    field.HeldByQueryLevel = scope.FindFields(field.FieldName, field.TableName, flags, found) > 0;
    return;
  }
  for (int32_t i = 0; i < node.OperandCount(); ++i)
    if (TKSTExprNode* operand = node.Operand(i)) MarkNamesHeldBy(*operand, scope);
}

void TKSTExpression::PlaceConditions(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag,
                                     bool descend, TKSTCursor* outer_cursor) {
  // Inputs are visited before `op` itself, so a conjunct ends at the deepest operator that
  // resolves it and `op` gets only what remains.
  if (descend && !op->StopsPushDown()) {
    if (TKSTRelationalOperator* left = op->Left()) PlaceConditions(left, other_op, lookup_flag, descend, outer_cursor);
    if (TKSTRelationalOperator* right = op->Right())
      PlaceConditions(right, other_op, lookup_flag, descend, outer_cursor);
  }
  // The inputs may already have taken the whole tree.
  if (!Root) return;
  TKSTExprNodePtr condition;
  if (IsAnd(Root.get())) {
    std::vector<TKSTExprNodePtr> taken = TakeConjuncts(*Root, [&](TKSTExprNode& conjunct) {
      return conjunct.ResolveFields(op, other_op, lookup_flag, outer_cursor);
    });
    // One taken conjunct is placed as is; several go under a new AND in the order they held; none
    // leaves `condition` empty.
    if (taken.size() == 1) {
      condition = std::move(taken.front());
    } else if (!taken.empty()) {
      condition = std::make_unique<TKSTExprNodeBoolean>(eoAnd, CaseInsensitive);
      for (TKSTExprNodePtr& t : taken) condition->AddOperand(std::move(t));
    }
    // An AND root emptied of every conjunct is dropped, so the expression may end without a tree;
    // a single remaining conjunct stays under its AND.
    if (Root->OperandCount() == 0) Root.reset();
  } else if (Root->ResolveFields(op, other_op, lookup_flag, outer_cursor)) {
    condition = std::move(Root);
  }
  if (!condition) return;
  // The operator receives a raw pointer through release; the moved part carries this expression's
  // flags and names.
  op->AddCondition(MovedPart(std::move(condition)).release());
}

// Cursor, Lexer and InMemory are not copied, so the new expression starts unbound, with InMemory
// false.
std::unique_ptr<TKSTExpression> TKSTExpression::MovedPart(std::unique_ptr<TKSTExprNode> root) const {
  auto moved = std::make_unique<TKSTExpression>(std::move(root));
  moved->CaseInsensitive = CaseInsensitive;
  moved->PartialCompare = PartialCompare;
  moved->SqlNullSemantics = SqlNullSemantics;
  moved->Query = Query;
  moved->DatabaseName = DatabaseName;
  moved->SessionName = SessionName;
  return moved;
}

// Only conjuncts directly under an AND root, or the root itself, are examined; an equality inside
// an OR or NOT is never taken as a key.
int32_t TKSTExpression::ExtractJoinKeys(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op,
                                        TKSTSelectList& left_fields, TKSTSelectList& right_fields) {
  if (!Root) return 0;
  if (IsAnd(Root.get())) {
    std::vector<TKSTExprNodePtr> keys = TakeConjuncts(
        *Root, [&](TKSTExprNode& conjunct) { return conjunct.IsJoinCondition(op, other_op); });
    for (const TKSTExprNodePtr& k : keys) AppendKeyPair(*k, left_fields, right_fields);
    if (Root->OperandCount() == 0) Root.reset();
    return static_cast<int32_t>(keys.size());
  }
  if (Root->Operator == eoEqual && Root->IsJoinCondition(op, other_op)) {
    AppendKeyPair(*Root, left_fields, right_fields);
    Root.reset();
    return 1;
  }
  return 0;
}

bool TKSTExprNodeComparison::IsJoinCondition(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op) {
  // A quantified comparison, or one with other than two operands, is never a key.
  if (Operator != eoEqual || Quantifier != qnNone || OperandCount() != 2) return false;
  auto* left = Operand(0);
  auto* right = Operand(1);
  if (left == nullptr || right == nullptr || !left->IsFieldNode() || !right->IsFieldNode()) return false;
  auto* l = static_cast<TKSTExprNodeField*>(left);
  auto* r = static_cast<TKSTExprNodeField*>(right);
  // A field that refers to an enclosing query's row cannot key this join.
  if (l->OuterReference || r->OuterReference) return false;
  TKSTFindFieldsFlags flags;
  flags.SetUsed = true;
  const auto count = [&](TKSTRelationalOperator* where, const TKSTExprNodeField& f) {
    std::vector<int32_t> scratch;
    return where != nullptr ? where->FindFields(f.FieldName, f.TableName, flags, scratch) : 0;
  };
  // a and b count the left and right fields in `op`; c and d count them in `other_op`; a missing
  // operator counts 0.
  const int32_t a = count(op, *l), b = count(op, *r);
  const int32_t c = count(other_op, *l), d = count(other_op, *r);
  // A side found twice over both operators is ambiguous and throws rather than answering false,
  // e.g. a=1 and c=1.
  if (a + c > 1) throw EKSTException(kErrJoinLeftAmbiguous, {l->FieldName});
  if (b + d > 1) throw EKSTException(kErrJoinRightAmbiguous, {r->FieldName});
  // Each side must be found exactly once, and `a != b` demands that they come from different
  // operators: a=1, b=0 (so d=1) is a key; a=1, b=1 puts both in `op` and is not.
  return a + c == 1 && b + d == 1 && a != b;
}

// Swapping the sides mirrors the order, since a > b holds exactly when b < a; equality and
// inequality are symmetric.
uint8_t ReverseComparison(uint8_t op) {
  switch (op) {
    case eoEqual:
    case eoNotEqual: return op;
    case eoGreater: return eoLess;
    case eoLess: return eoGreater;
    case eoGreaterOrEqual: return eoLessOrEqual;
    case eoLessOrEqual: return eoGreaterOrEqual;
    default: return eoNone;
  }
}

// Each code maps to its complement: NOT (a > b) becomes a <= b.
uint8_t NegateComparison(uint8_t op) {
  switch (op) {
    case eoEqual: return eoNotEqual;
    case eoNotEqual: return eoEqual;
    case eoGreater: return eoLessOrEqual;
    case eoLess: return eoGreaterOrEqual;
    case eoGreaterOrEqual: return eoLess;
    case eoLessOrEqual: return eoGreater;
    default: return eoNone;
  }
}

// Null values and non-text values are never expressions.
bool IsExpressionText(const TKSTVariant& value) {
  if (value.IsNull() || !value.IsString()) return false;
  const std::string text = value.GetAsString();
  TKSTExpression expression;
  // A text that fails to parse, parses to no tree, or has a field at its top is a plain value.
  if (!expression.IsValidExpression(text) || !expression.Root || expression.HasFieldAtTop()) return false;
  // GetValue(true) keeps a null result as null instead of turning it false; nullptr comes only
  // without a tree.
  const TKSTVariant* result = expression.GetValue(true);
  if (result == nullptr) return false;
  // The text '5' evaluates to 5, whose text "5" matches, so it is a plain value; CURRENT_DATE
  // evaluates to a date whose text differs.
  return result->GetAsString() != text;
}

// The tree IsExpressionText built was local and is gone, so the text is parsed again into the
// returned expression; the second answer is not checked because the first already was.
std::unique_ptr<TKSTExpression> CompileDefaultText(const TKSTVariant& value) {
  if (!IsExpressionText(value)) return nullptr;
  auto expression = std::make_unique<TKSTExpression>();
  expression->IsValidExpression(value.GetAsString());
  return expression;
}

}  // namespace kst
