/*
 * Supplies the default behaviour of every expression node. Each recursive operation visits the
 * operands in grammar order, skips empty slots, and combines or forwards their answers. Every
 * method that changes the operand list, and the destructor, first bumps the shared shape version,
 * so anything cached against an earlier tree shape can see the change.
 */
#include "engine/expr/ExprNode.h"

#include "engine/core/CommonKind.h"
#include "engine/expr/ExprErrors.h"

namespace kst {

TKSTExprNode::TKSTExprNode(uint8_t op, bool case_insensitive, bool partial_compare)
    : Operator(op), CaseInsensitive(case_insensitive), PartialCompare(partial_compare) {}

// Freeing a node also counts as a change of shape, because any tree that held it is now different.
TKSTExprNode::~TKSTExprNode() { Reshaped(); }

TKSTExprNode* TKSTExprNode::AddOperand(std::unique_ptr<TKSTExprNode> operand) {
  // The version is bumped before the change, so no caller can see the new shape under the old
  // version.
  Reshaped();
  // Most nodes are binary: both operands' room at the first, one allocation.
  if (operands_.empty()) operands_.reserve(2);
  operands_.push_back(std::move(operand));
  return operands_.back().get();
}

// The slot stays in place, so the indices of later operands do not move; the recursive walks skip
// the empty slot.
std::unique_ptr<TKSTExprNode> TKSTExprNode::ReleaseOperand(int32_t i) {
  Reshaped();
  return std::move(operands_[static_cast<size_t>(i)]);
}

void TKSTExprNode::SetOperand(int32_t i, std::unique_ptr<TKSTExprNode> operand) {
  Reshaped();
  operands_[static_cast<size_t>(i)] = std::move(operand);
}

// Unlike ReleaseOperand, this shifts every later operand down one index.
void TKSTExprNode::RemoveOperand(int32_t i) {
  Reshaped();
  operands_.erase(operands_.begin() + i);
}

void TKSTExprNode::Prepare() {
  for (auto& o : operands_)
    if (o) o->Prepare();
}

bool TKSTExprNode::IsAggregated() {
  for (auto& o : operands_)
    if (o && o->IsAggregated()) return true;
  return false;
}

void TKSTExprNode::ResetAggregate() {
  for (auto& o : operands_)
    if (o) o->ResetAggregate();
}

void TKSTExprNode::Accumulate() {
  for (auto& o : operands_)
    if (o) o->Accumulate();
}

void TKSTExprNode::BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op,
                                   TKSTCursor* outer_cursor) {
  for (auto& o : operands_)
    if (o) o->BindToOperators(op, other_op, outer_cursor);
}

void TKSTExprNode::BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator* op, TKSTCursor* outer_cursor) {
  for (auto& o : operands_)
    if (o) o->BindToCursor(cursor, op, outer_cursor);
}

void TKSTExprNode::SetRecordBuffer(uint8_t* buffer, bool is_outer) {
  for (auto& o : operands_)
    if (o) o->SetRecordBuffer(buffer, is_outer);
}

// The first non-empty operand's kind is taken as it is, and each later kind is folded in with
// CommonFieldKind. With no non-empty operands the kind stays fkNone, which throws.
uint8_t TKSTExprNode::GetDataType() {
  uint8_t kind = fkNone;
  bool first = true;
  for (auto& o : operands_) {
    if (!o) continue;
    const uint8_t k = o->GetDataType();
    kind = first ? k : static_cast<uint8_t>(CommonFieldKind(kind, k, TKSTCombineMode::Arithmetic));
    first = false;
  }
  if (kind == fkNone) throw EKSTException(kErrNodeTypeUnknown);
  return kind;
}

int32_t TKSTExprNode::GetDataSize() {
  // If both operands are text, 10 + 5 gives a size of 15; any other operator, or a non-text
  // result, gives 0.
  if (Operator != eoAdd && Operator != eoConcat && Operator != eoCast) return 0;
  if (!IsStringKind(FieldKindToValueKind(GetDataType()))) return 0;
  int32_t size = 0;
  for (auto& o : operands_)
    if (o) size += o->GetDataSize();
  return size;
}

bool TKSTExprNode::ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag,
                                 TKSTCursor* outer_cursor) {
  // Stops at the first operand that fails, so the operands after it stay unresolved.
  for (auto& o : operands_)
    if (o && !o->ResolveFields(op, other_op, lookup_flag, outer_cursor)) return false;
  return true;
}

void TKSTExprNode::ResolveAliases(const TKSTSelectList& items, int32_t high_index) {
  for (auto& o : operands_)
    if (o) o->ResolveAliases(items, high_index);
}

// A node with no operands, such as a leaf, answers true here unless its class overrides this.
bool TKSTExprNode::UsesOnlyFields(const std::vector<std::string>& fields) {
  for (auto& o : operands_)
    if (o && !o->UsesOnlyFields(fields)) return false;
  return true;
}

}  // namespace kst
