/*
 * Wraps an expression tree held in Root. Most calls forward to the root node and, when there is no
 * tree, answer a null pointer, zero or false, or do nothing. Binding to operators or a cursor
 * clears the prepared mark, binds the tree, then prepares it again. SetRecordBuffer keeps a list
 * of the nodes that take record buffers and rebuilds it, and prepares again, only when the root or
 * the node shape version has changed. BuildLocate and BuildFieldCompare replace the tree with
 * comparisons of cursor fields against constants. The last part registers the column-default
 * service, the scan-condition binder and the table scans with the layers below.
 */
#include "engine/expr/Expression.h"

#include <atomic>

#include "engine/cursor/Cursor.h"
#include "engine/expr/ExprErrors.h"
#include "engine/expr/ExprNodeBoolean.h"
#include "engine/expr/ExprNodeComparison.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/ExprNodeField.h"
#include "engine/expr/NameList.h"
#include "engine/expr/TableScans.h"
#include "engine/storage/schema/FieldDefs.h"

namespace kst {

// The root node's own Result is returned. When it is null and nulls are not allowed, that Result
// is overwritten in place with logical false, so later reads of the node see false too.
TKSTVariant* TKSTExpression::GetValue(bool allow_null) {
  if (!Root) return nullptr;
  TKSTVariant& v = Root->GetValue();
  if (v.IsNull() && !allow_null) {
    v.Clear(vkLogical);
    v.SetAsBoolean(false);
  }
  return &v;
}

bool TKSTExpression::GetBoolean() {
  // Unlike most accessors this one requires a tree. A null result counts as false because GetValue
  // is called here without nulls.
  if (!Root) throw EKSTException(kErrExpressionNoTree);
  return IsTrue(*GetValue(false));
}

uint8_t TKSTExpression::GetDataType() { return Root ? Root->GetDataType() : 0; }
int32_t TKSTExpression::GetDataSize() { return Root ? Root->GetDataSize() : 0; }
int32_t TKSTExpression::GetReservedValue() { return Root ? Root->GetReservedValue() : 0; }

// A boolean root whose operands are all null counts as empty, like no root at all. Any other root,
// even a constant, does not.
bool TKSTExpression::IsEmpty() const {
  if (!Root) return true;
  if (dynamic_cast<const TKSTExprNodeBoolean*>(Root.get()) == nullptr) return false;
  for (int32_t i = 0; i < Root->OperandCount(); ++i)
    if (Root->Operand(i) != nullptr) return false;
  return true;
}

bool TKSTExpression::IsField() const { return Root && Root->IsFieldNode(); }

// Only the root and its direct operands are examined, not deeper levels of the tree.
bool TKSTExpression::HasFieldAtTop() const {
  if (!Root) return false;
  if (IsField()) return true;
  for (int32_t i = 0; i < Root->OperandCount(); ++i)
    if (Root->Operand(i) != nullptr && Root->Operand(i)->IsFieldNode()) return true;
  return false;
}

void TKSTExpression::GetFieldName(std::string& table_name, std::string& field_name) const {
  // The root must itself be a field node; any other root, or no root, raises kErrNodeNotField.
  const auto* field = dynamic_cast<const TKSTExprNodeField*>(Root.get());
  if (field == nullptr) throw EKSTException(kErrNodeNotField);
  table_name = field->TableName;
  field_name = field->FieldName;
}

void TKSTExpression::BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op,
                                     TKSTCursor* outer_cursor) {
  if (!Root) return;
  // Clearing the mark before binding means that if binding throws, the next SetRecordBuffer still
  // sees an unprepared root and prepares it.
  prepared_root_ = nullptr;
  Root->BindToOperators(op, other_op, outer_cursor);
  Prepare();
}

void TKSTExpression::BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator* op, TKSTCursor* outer_cursor) {
  if (!Root) return;
  prepared_root_ = nullptr;
  Root->BindToCursor(cursor, op, outer_cursor);
  Prepare();
}

void TKSTExpression::CollectBufferTakers(TKSTExprNode* node) {
  // The walk is depth-first and stops at the first taker on each path, so a taker's operands are
  // never listed here.
  if (node == nullptr) return;
  // A taker passes the buffer on below itself as its class decides.
  if (node->TakesRecordBuffer()) {
    buffer_takers_.push_back(node);
    return;
  }
  for (int32_t i = 0; i < node->OperandCount(); ++i) CollectBufferTakers(node->Operand(i));
}

void TKSTExpression::SetRecordBuffer(uint8_t* buffer, bool is_outer) {
  if (!Root) return;
  // The cached list holds raw node pointers, so it is rebuilt whenever the root or the shape
  // version changes; otherwise it would point at replaced nodes.
  if (takers_root_ != Root.get() || takers_version_ != TKSTExprNode::ShapeVersion()) {
    buffer_takers_.clear();
    CollectBufferTakers(Root.get());
    takers_root_ = Root.get();
    takers_version_ = TKSTExprNode::ShapeVersion();
  }
  for (TKSTExprNode* node : buffer_takers_) node->SetRecordBuffer(buffer, is_outer);
  // Preparing is skipped while the prepared mark still matches the root and shape version.
  if (prepared_root_ != Root.get() || prepared_version_ != TKSTExprNode::ShapeVersion()) Prepare();
}

void TKSTExpression::Prepare() {
  if (!Root) return;
  Root->Prepare();
  prepared_root_ = Root.get();
  prepared_version_ = TKSTExprNode::ShapeVersion();
}

bool TKSTExpression::IsAggregated() { return Root && Root->IsAggregated(); }
bool TKSTExpression::IsCountStar() { return Root && Root->IsCountStar(); }
void TKSTExpression::ResetAggregate() {
  if (Root) Root->ResetAggregate();
}
void TKSTExpression::Accumulate() {
  if (Root) Root->Accumulate();
}
void TKSTExpression::SetRowCount(int64_t count) {
  if (Root) Root->SetRowCount(count);
}
void TKSTExpression::LoadValueList() {
  if (Root) Root->LoadValueList();
}
int32_t TKSTExpression::ValueListCount() { return Root ? Root->ValueListCount() : 0; }

TKSTVariant* TKSTExpression::GetValueListItem(int32_t index) {
  return Root ? Root->GetValueListItem(index) : nullptr;
}

void TKSTExpression::ResolveAliases(const TKSTSelectList& items, int32_t high_index) {
  if (Root) Root->ResolveAliases(items, high_index);
}

bool TKSTExpression::UsesOnlyFields(std::string_view field_list) {
  if (!Root) return true;
  std::vector<std::string> fields;
  SplitNameList(fields, field_list);
  return Root->UsesOnlyFields(fields);
}

void TKSTExpression::BuildLocate(TKSTCursor* cursor, std::string_view field_names,
                                 const platform::Variant& key_values, bool case_insensitive, bool partial_compare) {
  Root.reset();
  Cursor = cursor;
  SqlNullSemantics = false;
  std::vector<std::string> names;
  SplitNameList(names, field_names);
  const bool is_array = key_values.IsArray();
  // For example, an array with bounds 1..3 gives 3 keys, and a single value gives 1.
  const int32_t key_count = is_array ? key_values.ArrayHighBound() - key_values.ArrayLowBound() + 1 : 1;
  // A names list of a different length raises an error carrying both counts.
  if (static_cast<int32_t>(names.size()) != key_count)
    throw EKSTException(kErrLocateKeyCount, {static_cast<int32_t>(names.size()), key_count});
  std::unique_ptr<TKSTExprNode> and_node;
  // With an array, each key becomes one operand of an AND, even when there is only one element. A
  // plain value instead becomes the root comparison directly.
  if (is_array) and_node = std::make_unique<TKSTExprNodeBoolean>(eoAnd, true);
  for (int32_t i = 0; i < key_count; ++i) {
    auto field = std::make_unique<TKSTExprNodeField>(cursor, std::string(), names[static_cast<size_t>(i)]);
    const platform::Variant& key = is_array ? key_values[key_values.ArrayLowBound() + i] : key_values;
    auto constant = std::make_unique<TKSTExprNodeConst>();
    // A number given for a date or time field is a platform date-time, not
    // a count to be converted as a number.
    const uint16_t t = key.VarType();
    if (IsDateTimeValueKind(field->ValueKind) && (t == platform::varInteger || t == platform::varDouble))
      constant->Result.SetAsVariant(platform::Variant::FromDate(key.AsDouble()));
    else
      constant->Result.SetAsVariant(key);
    auto comparison = std::make_unique<TKSTExprNodeComparison>(eoEqual, case_insensitive, partial_compare, false,
                                                               std::move(field), std::move(constant));
    if (!is_array) {
      Root = std::move(comparison);
      break;
    }
    and_node->AddOperand(std::move(comparison));
  }
  if (and_node) Root = std::move(and_node);
  // Without a cursor the tree is left unprepared until a later bind.
  if (Cursor != nullptr) Prepare();
}

void TKSTExpression::BuildFieldCompare(TKSTCursor* cursor, std::string_view field_name, const TKSTVariant& value,
                                       uint8_t comparison) {
  Root.reset();
  Cursor = cursor;
  SqlNullSemantics = false;
  auto field = std::make_unique<TKSTExprNodeField>(cursor, std::string(), std::string(field_name));
  auto constant = std::make_unique<TKSTExprNodeConst>();
  // The value is copied into the constant, so the caller's variant need not outlive the
  // expression.
  constant->Result.Assign(value, true);
  Root = std::make_unique<TKSTExprNodeComparison>(comparison, false, false, false, std::move(field),
                                                  std::move(constant));
  if (Cursor != nullptr) Prepare();
}

// ---- installation into the layers below ------------------------------------

namespace {

std::atomic<TKSTDefaultTextCompiler> g_default_compiler{nullptr};

void FreeExpression(TKSTExpression* expression) { delete expression; }

// Column defaults of the storage engine.
class TKSTExpressionDefaults : public TKSTDefaultExpressionService {
 public:
  TKSTDefaultExpressionPtr Compile(const TKSTVariant& value) override {
    TKSTDefaultTextCompiler compiler = g_default_compiler.load();
    // When no compiler is installed, CompileDefaultText is used.
    if (compiler == nullptr) compiler = &CompileDefaultText;
    // A null or non-string default produces no expression.
    if (value.IsNull() || !value.IsString()) return {};
    // The expression is freed through FreeExpression, so deletion happens in this layer rather
    // than in the storage engine.
    return TKSTDefaultExpressionPtr(compiler(value).release(), TKSTExpressionDeleter{&FreeExpression});
  }
  void Evaluate(TKSTExpression& expression, TKSTVariant& result) override {
    const TKSTVariant* v = expression.GetValue(true);
    // Without a tree the result is cleared but keeps its kind.
    if (v == nullptr)
      result.Clear(result.Kind());
    else
      result.Assign(*v, true);
  }
};

void BindScanCondition(TKSTExpression& condition, TKSTCursor& cursor, TKSTRelationalOperator* op,
                       TKSTCursor* outer_cursor) {
  condition.BindToCursor(&cursor, op, outer_cursor);
}

}  // namespace

void InstallDefaultTextCompiler(TKSTDefaultTextCompiler compiler) { g_default_compiler.store(compiler); }

void InstallExpressionLayer() {
  // One static instance serves every call, so installing again registers the same object.
  static TKSTExpressionDefaults defaults;
  InstallDefaultExpressionService(&defaults);
  TKSTCursor::InstallScanConditionBinder(&BindScanCondition);
  InstallTableScans();
}

}  // namespace kst
