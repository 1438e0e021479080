#include "engine/expr/IndexConditions.h"

#include <cstring>
#include <memory>
#include <set>

#include "engine/core/MemoryManager.h"
#include "engine/core/ValueConvert.h"
#include "engine/cursor/Cursor.h"
#include "engine/expr/ExprNodeBoolean.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/Expression.h"
#include "engine/expr/ScanErrors.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Collation.h"

namespace kst {

namespace {

// A field node of the scanned cursor (no outer reference).
TKSTExprNodeField* InnerField(TKSTExprNode* node) {
  if (node == nullptr || !node->IsFieldNode()) return nullptr;
  auto* field = static_cast<TKSTExprNodeField*>(node);
  return field->OuterReference ? nullptr : field;
}

// The key side of a node: the field itself, or the field under UPPER or
// LOWER; `folding` tells which (0 none).
TKSTExprNodeField* KeyField(TKSTExprNode* node, uint8_t& folding) {
  folding = eoNone;
  if (TKSTExprNodeField* field = InnerField(node)) return field;
  if (node == nullptr || (node->Operator != eoUpper && node->Operator != eoLower) || node->OperandCount() != 1)
    return nullptr;
  TKSTExprNodeField* field = InnerField(node->Operand(0));
  if (field != nullptr) folding = node->Operator;
  return field;
}

bool IsValueSide(TKSTExprNode* node) {
  if (node == nullptr) return false;
  if (node->IsConstNode()) return true;
  return node->IsFieldNode() && static_cast<TKSTExprNodeField*>(node)->OuterReference;
}

bool IsCandidate(const TKSTExprNode* node) {
  return node != nullptr && ((node->Operator >= eoEqual && node->Operator <= eoLessOrEqual) ||
                             node->Operator == eoIsNull || node->Operator == eoIsNotNull);
}

// Calls `visit` for each candidate of the tree, in order, through AND nodes;
// stops when `visit` answers true.
template <class Visit>
bool WalkCandidates(TKSTExprNode* node, Visit& visit) {
  if (node == nullptr) return false;
  if (node->Operator == eoAnd) {
    for (int32_t i = 0; i < node->OperandCount(); ++i)
      if (WalkCandidates(node->Operand(i), visit)) return true;
    return false;
  }
  return IsCandidate(node) && visit(*node);
}

bool NamesColumn(const TKSTExprNodeField& field, const TKSTIndexDef& index, int32_t k) {
  return k < index.GetColumnCount() &&
         platform::AnsiSameText(field.FieldName, index.GetColumn(k).ColumnFieldName());
}

// A temporary index of another session is never used.
bool IndexVisibleTo(const TKSTIndexDef& index, TKSTSessionID session) {
  return index.IsTemporary == 0 || index.OwnerSession == session;
}

// Whether `value` can stand as a key of the field's kind: a text only for a
// text key and the other way round, and a value that converts to the key's
// kind and back unchanged (2.5 is no INTEGER key, 70000 no SMALLINT key).
bool KeepsValueAsKey(const TKSTVariant& value, uint8_t key_kind) {
  if (value.IsNull()) return true;
  if (value.IsString() != IsStringKind(key_kind)) return false;
  return ConvertsExactly(value, key_kind);
}

void NewKeyBuffer(TKSTScanSearchCondition& condition, const TKSTCursor& cursor) {
  condition.NewOwnedKeyBuffer(cursor.RecordBufferSize);
}

// Writes one more key column; `consumed` is the node the column makes
// redundant.
void AddKeyColumn(const TKSTVariant& value, TKSTCursor& cursor, TKSTScanSearchCondition& condition,
                  TKSTExpression* source, int32_t field_no, TKSTExprNode* consumed) {
  cursor.SetFieldValue(value, field_no, static_cast<uint8_t*>(condition.KeyBuffer()), true);
  ++condition.KeyColumnCount;
  condition.SourceExpressions.push_back(source);
  condition.ConsumedNodes.push_back(consumed);
}

uint8_t SearchOperatorFor(uint8_t comparison, bool descending) {
  switch (comparison) {
    case eoEqual: return sopEqual;
    case eoGreater: return descending ? sopLess : sopGreater;
    case eoLess: return descending ? sopGreater : sopLess;
    case eoGreaterOrEqual: return descending ? sopLessOrEqual : sopGreaterOrEqual;
    case eoLessOrEqual: return descending ? sopGreaterOrEqual : sopLessOrEqual;
    default: return sopNone;
  }
}

// Removes `node` from the tree under `parent`; answers it, or nullptr when
// it is not there.
TKSTExprNodePtr TakeFromTree(TKSTExprNode& parent, TKSTExprNode* node) {
  for (int32_t i = 0; i < parent.OperandCount(); ++i) {
    TKSTExprNode* operand = parent.Operand(i);
    if (operand == nullptr) continue;
    if (operand == node) {
      TKSTExprNodePtr taken = parent.ReleaseOperand(i);
      parent.RemoveOperand(i);
      return taken;
    }
    if (operand->Operator == eoAnd)
      if (TKSTExprNodePtr taken = TakeFromTree(*operand, node)) return taken;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- comparison

TKSTExprNodeComparison::Split TKSTExprNodeComparison::SplitForIndex() {
  Split split;
  if (Quantifier != qnNone || OperandCount() != 2) return split;
  TKSTExprNode* first = Operand(0);
  TKSTExprNode* second = Operand(1);
  TKSTExprNode* value = IsValueSide(second) ? second : (IsValueSide(first) ? first : nullptr);
  uint8_t folding = eoNone;
  TKSTExprNodeField* key = KeyField(second, folding);
  split.KeyIsSecond = key != nullptr;
  if (key == nullptr) key = KeyField(first, folding);
  if (key == nullptr || value == nullptr || value == (split.KeyIsSecond ? second : first)) return split;
  if (folding != eoNone) {
    // UPPER(f) = 'AB' is what a case-insensitive index on f can answer; a
    // value that UPPER could never give ('Ab') matches no key at all.
    if (!value->IsConstNode()) return split;
    const TKSTVariant& v = value->GetValue();
    if (v.IsNull() || !v.IsString()) return split;
    const std::string text = v.GetAsString();
    const std::string folded = folding == eoUpper ? platform::AnsiUpperCase(text) : platform::AnsiLowerCase(text);
    if (folded != text) return split;
    CaseInsensitive = true;
  }
  split.Key = key;
  split.Value = value;
  // The operator with the key on the left: "5 < f" asks f > 5.
  split.Operator = split.KeyIsSecond ? ReverseComparison(Operator) : Operator;
  return split;
}

bool TKSTExprNodeComparison::CanUseIndex(int32_t k, uint8_t p, TKSTSessionID session, const TKSTIndexDef& index) {
  const Split split = SplitForIndex();
  if (split.Key == nullptr) return false;
  const TKSTExprNodeField& key = *split.Key;
  if (!NamesColumn(key, index, k)) return false;
  if (k == 0 && !IndexVisibleTo(index, session)) return false;
  if (IsBlobValueKind(key.ValueKind)) return false;
  const bool text = IsStringKind(key.ValueKind);
  if (text && (index.GetColumn(k).CaseInsensitive != 0) != CaseInsensitive) return false;
  if (PartialCompare) return false;
  if (SearchOperatorFor(split.Operator, false) == sopNone) return false;
  const TKSTVariant& value = split.Value->GetValue();
  // Under SQL null semantics no record compares with a null: a null key
  // would find the null records instead.
  if (value.IsNull() && SqlNullSemantics) return false;
  if (!KeepsValueAsKey(value, key.ValueKind)) return false;
  if (text && value.DataSize() >= key.Size) return false;
  if (k > 0 && (p != sopEqual || split.Operator != eoEqual)) return false;
  return true;
}

void TKSTExprNodeComparison::CreateSearchCondition(TKSTScanSearchConditionArray& conditions,
                                                   const TKSTIndexDef& index, TKSTExpression* source) {
  const Split split = SplitForIndex();
  if (split.Key == nullptr || split.Value == nullptr) throw EKSTException(kErrCompareConditionNoSides);
  TKSTCursor* cursor = split.Key->Cursor();
  if (cursor == nullptr) throw EKSTException(kErrCompareConditionNoCursor);
  if (index.GetColumnCount() == 0) throw EKSTException(kErrCompareConditionNoColumns);
  auto condition = conditions.NewCondition();
  condition->SearchOperator = SearchOperatorFor(split.Operator, index.GetColumn(0).Descending != 0);
  NewKeyBuffer(*condition, *cursor);
  condition->IndexID = index.ObjectID;
  condition->FromExpression = true;
  condition->PartialCompare = PartialCompare;
  // An index range below a value also holds the null keys (they sort
  // first), which f < v and f <= v reject under SQL null semantics.
  condition->NullsInRange = SqlNullSemantics && (split.Operator == eoLess || split.Operator == eoLessOrEqual);
  AddKeyColumn(split.Value->GetValue(), *cursor, *condition, source, split.Key->FieldNo, this);
  conditions.AddCondition(std::move(condition));
}

void TKSTExprNodeComparison::AddToSearchCondition(TKSTScanSearchCondition& condition, const TKSTIndexDef&,
                                                  TKSTExpression* source) {
  const Split split = SplitForIndex();
  if (split.Key == nullptr || split.Key->Cursor() == nullptr) return;
  AddKeyColumn(split.Value->GetValue(), *split.Key->Cursor(), condition, source, split.Key->FieldNo, this);
}

// ---------------------------------------------------------------- IS [NOT] NULL

TKSTExprNodeField* TKSTExprNodeBoolean::NullTestKey() {
  if ((Operator != eoIsNull && Operator != eoIsNotNull) || OperandCount() != 1) return nullptr;
  uint8_t folding = eoNone;
  return KeyField(Operand(0), folding);
}

bool TKSTExprNodeBoolean::CanUseIndex(int32_t k, uint8_t p, TKSTSessionID session, const TKSTIndexDef& index) {
  TKSTExprNodeField* key = NullTestKey();
  if (key == nullptr || !NamesColumn(*key, index, k)) return false;
  if (k == 0 && !IndexVisibleTo(index, session)) return false;
  if (k > 0 && (Operator != eoIsNull || p != sopEqual)) return false;
  return true;
}

void TKSTExprNodeBoolean::CreateSearchCondition(TKSTScanSearchConditionArray& conditions, const TKSTIndexDef& index,
                                                TKSTExpression* source) {
  TKSTExprNodeField* key = NullTestKey();
  if (key == nullptr || key->Cursor() == nullptr) throw EKSTException(kErrNullConditionNoCursor);
  if (index.GetColumnCount() == 0) throw EKSTException(kErrNullConditionNoColumns);
  auto condition = conditions.NewCondition();
  const bool descending = index.GetColumn(0).Descending != 0;
  // Nulls sort first: every key after the null key is not null.
  condition->SearchOperator = Operator == eoIsNull ? sopEqual : (descending ? sopLess : sopGreater);
  NewKeyBuffer(*condition, *key->Cursor());
  condition->IndexID = index.ObjectID;
  condition->FromExpression = true;
  AddKeyColumn(TKSTVariant(key->ValueKind), *key->Cursor(), *condition, source, key->FieldNo, this);
  conditions.AddCondition(std::move(condition));
}

void TKSTExprNodeBoolean::AddToSearchCondition(TKSTScanSearchCondition& condition, const TKSTIndexDef&,
                                               TKSTExpression* source) {
  TKSTExprNodeField* key = NullTestKey();
  if (key == nullptr || key->Cursor() == nullptr) return;
  AddKeyColumn(TKSTVariant(key->ValueKind), *key->Cursor(), condition, source, key->FieldNo, this);
}

// ---------------------------------------------------------------- drivers

void CreateIndexConditionsFor(TKSTExpression& expression, const TKSTIndexDefs& indexes,
                              TKSTScanSearchConditionArray& conditions, TKSTSessionID session) {
  auto visit = [&](TKSTExprNode& node) {
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TKSTIndexDef& index = *indexes.GetItem(i);
      if (node.CanUseIndex(0, sopNone, session, index)) node.CreateSearchCondition(conditions, index, &expression);
    }
    return false;
  };
  WalkCandidates(expression.Root.get(), visit);
}

bool ExtendIndexCondition(TKSTExpression& expression, TKSTScanSearchCondition& condition,
                          const TKSTIndexDef& index) {
  auto visit = [&](TKSTExprNode& node) {
    if (condition.KeyColumnCount >= index.GetColumnCount()) return false;
    if (!node.CanUseIndex(condition.KeyColumnCount, condition.SearchOperator, -1, index)) return false;
    node.AddToSearchCondition(condition, index, &expression);
    return true;
  };
  return WalkCandidates(expression.Root.get(), visit);
}

void CreateIndexConditions(TKSTScanSearchConditionArray& conditions, const TKSTIndexDefs& indexes,
                           TKSTSessionID session) {
  // The expression entries as they stand before the key conditions made
  // from them are appended: the first ones of the list.
  const int32_t expression_end = conditions.Count();
  const auto each_expression = [&](auto visit) {
    for (int32_t i = 0; i < expression_end; ++i)
      if (conditions[i].Expression != nullptr && conditions[i].IndexID == -1) visit(*conditions[i].Expression);
  };
  bool any = false;
  each_expression([&](TKSTExpression& e) {
    any = true;
    CreateIndexConditionsFor(e, indexes, conditions, session);
  });
  if (!any) return;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    TKSTScanSearchCondition& condition = conditions[i];
    if (condition.IndexID == -1) continue;
    const TKSTIndexDef* index = indexes.FindByID(condition.IndexID);
    if (index == nullptr || index->GetColumnCount() < 2) continue;
    // A key column is added only to a buffer of a whole record; a borrowed
    // key (a cursor's range) is never written.
    if (condition.BufferBorrowed || condition.KeyBuffer() == nullptr) continue;
    for (bool grown = true; grown;) {
      grown = false;
      each_expression([&](TKSTExpression& e) {
        if (ExtendIndexCondition(e, condition, *index)) grown = true;
      });
    }
  }
}

// ---------------------------------------------------------------- lending nodes

void TKSTDetachedNodes::Detach(TKSTExpression& expression, TKSTExprNode* node) {
  if (node == nullptr || !expression.Root) return;
  for (const Entry& e : entries_)
    if (e.Node.get() == node) return;
  TKSTExprNodePtr taken;
  if (expression.Root.get() == node)
    taken = std::move(expression.Root);
  else
    taken = TakeFromTree(*expression.Root, node);
  if (taken) entries_.push_back({&expression, std::move(taken)});
}

void TKSTDetachedNodes::Restore() noexcept {
  // Newest first, so that a root lent last comes back before the conjuncts
  // lent from under it... and every node exactly once.
  while (!entries_.empty()) {
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    TKSTExpression& e = *entry.Expression;
    if (!e.Root) {
      e.Root = std::move(entry.Node);
    } else {
      if (e.Root->Operator != eoAnd) {
        auto conjunction = std::make_unique<TKSTExprNodeBoolean>(eoAnd, e.CaseInsensitive);
        conjunction->AddOperand(std::move(e.Root));
        e.Root = std::move(conjunction);
      }
      e.Root->AddOperand(std::move(entry.Node));
    }
  }
}

void DetachUsedNodes(TKSTScanSearchConditionArray& conditions, int32_t first, int32_t second,
                     TKSTDetachedNodes& detached, const TKSTNullBoundTest& closes_nulls) {
  for (const int32_t chosen : {first, second}) {
    if (chosen < 0 || chosen >= conditions.Count()) continue;
    const TKSTScanSearchCondition& c = conditions[chosen];
    if (c.NullsInRange) {
      const int32_t other = chosen == first ? second : first;
      if (other < 0 || other >= conditions.Count() || other == chosen || !closes_nulls ||
          !closes_nulls(c, conditions[other]))
        continue;
    }
    for (size_t i = 0; i < c.ConsumedNodes.size() && i < c.SourceExpressions.size(); ++i)
      if (c.SourceExpressions[i] != nullptr) detached.Detach(*c.SourceExpressions[i], c.ConsumedNodes[i]);
  }
}

}  // namespace kst
