#include "engine/expr/ExprNodeField.h"

#include "engine/core/BufferBits.h"
#include "engine/cursor/Cursor.h"
#include "engine/expr/ExprErrors.h"
#include "engine/expr/RelationalOperator.h"
#include "platform/rtl/Collation.h"

namespace kst {

TKSTExprNodeField::TKSTExprNodeField(TKSTCursor* cursor, std::string table_name, std::string field_name)
    : TKSTExprNode(eoNone, true, false, ncField), TableName(std::move(table_name)), FieldName(std::move(field_name)) {
  if (cursor != nullptr) BindToCursor(cursor, nullptr, nullptr);
}

int32_t TKSTExprNodeField::CursorLookup(const TKSTCursor* cursor) const {
  if (cursor == nullptr) return -1;
  for (const std::string* name : {&FieldName, &ResolvedName}) {
    if (name->empty()) continue;
    const int32_t n = cursor->PhysicalFieldDefs.IndexOfName(*name);
    if (n >= 0) return n;
    const TKSTFieldDef* visible = cursor->VisibleFieldDefs.FindFieldDef(*name);
    if (visible != nullptr) return visible->FieldNo;
  }
  return -1;
}

int32_t TKSTExprNodeField::OuterCursorLookup(const TKSTCursor* outer_cursor) const {
  if (outer_cursor == nullptr) return -1;
  // The outer cursor is one table of the enclosing statement: a qualified
  // name reaches it only under that table's name or alias. Any other
  // qualifier names a table of this level, maybe one a join's other input
  // holds, and must not read the outer row's column of the same name.
  if (!TableName.empty()) {
    TKSTRelationalOperator* scan = outer_cursor->ScanOperator();
    if (scan != nullptr) {
      std::vector<int32_t> found;
      TKSTFindFieldsFlags flags;
      flags.KeepUnused = true;
      if (scan->FindFields(FieldName, TableName, flags, found) < 1) return -1;
    } else if (!platform::AnsiSameText(TableName, outer_cursor->TableName) &&
               (outer_cursor->WriterAlias.empty() || !platform::AnsiSameText(TableName, outer_cursor->WriterAlias))) {
      return -1;
    }
  }
  return CursorLookup(outer_cursor);
}

bool TKSTExprNodeField::OperatorLookup(TKSTRelationalOperator* op, bool any_column) {
  if (op == nullptr) return false;
  std::vector<int32_t> found;
  TKSTFindFieldsFlags flags;
  flags.SkipHidden = LookupFlag && !any_column && !GroupInput;
  flags.KeepUnused = true;
  flags.SetUsed = !LookupFlag;
  if (op->FindFields(FieldName, TableName, flags, found) < 1 || found.empty()) return false;
  FieldNo = found.front();
  ResolvedName = op->GetFieldName(FieldNo);
  Offset = 0;
  FieldKind = op->GetFieldDataType(FieldNo);
  ValueKind = FieldKindToValueKind(FieldKind);
  Size = op->GetFieldSize(FieldNo);
  Precision = op->GetFieldPrecision(FieldNo);
  operator_ = op;
  return true;
}

namespace {

// Deeper than any nesting the parser takes: a guard against a loop.
constexpr int32_t kMaxEnclosingLevels = 512;

struct QueryLevel {
  TKSTRelationalOperator* op = nullptr;
  TKSTCursor* cursor = nullptr;
  bool Empty() const { return op == nullptr && cursor == nullptr; }
};

// The level around `level`: where its operator (or, without one, the
// operator scanning through its cursor) was run from.
QueryLevel Around(const QueryLevel& level) {
  TKSTRelationalOperator* inner = level.op;
  if (inner == nullptr && level.cursor != nullptr) inner = level.cursor->ScanOperator();
  if (inner == nullptr) return {};
  return {inner->EnclosingOperator(), inner->EnclosingCursor()};
}

}  // namespace

bool TKSTExprNodeField::ResolveBeyond(TKSTRelationalOperator* near_op, TKSTCursor* near_cursor,
                                      const TKSTFindFieldsFlags& flags) {
  QueryLevel level = Around({near_op, near_cursor});
  for (int32_t depth = 0; depth < kMaxEnclosingLevels && !level.Empty(); ++depth, level = Around(level)) {
    std::vector<int32_t> found;
    if (level.op != nullptr && level.op->FindFields(FieldName, TableName, flags, found) == 1) return true;
    if (level.cursor != nullptr && OuterCursorLookup(level.cursor) >= 0) return true;
  }
  return false;
}

bool TKSTExprNodeField::BindBeyond(TKSTRelationalOperator* near_op, TKSTCursor* near_cursor) {
  QueryLevel level = Around({near_op, near_cursor});
  for (int32_t depth = 0; depth < kMaxEnclosingLevels && !level.Empty(); ++depth, level = Around(level)) {
    // The cursor holds the record being tested where that level scans a
    // table; its operator's row is the table's current one.
    if (level.cursor != nullptr) {
      const int32_t n = OuterCursorLookup(level.cursor);
      if (n >= 0) {
        operator_ = nullptr;
        BindToFoundCursor(level.cursor, n);
        return true;
      }
    }
    if (OperatorLookup(level.op, true)) {
      cursor_ = nullptr;
      buffer_ = nullptr;
      return true;
    }
  }
  return false;
}

bool TKSTExprNodeField::ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag,
                                      TKSTCursor* outer_cursor) {
  OuterReference = false;
  outer_operator_ = nullptr;
  found_beyond_ = false;
  std::vector<int32_t> found;
  TKSTFindFieldsFlags flags;
  flags.KeepUnused = lookup_flag;
  // A grouping operator passes its input's columns up hidden: outside an
  // aggregate a field there names a group value, so only the columns it
  // shows (group columns and computed ones) can answer.
  TKSTFindFieldsFlags here = flags;
  here.SkipHidden = op != nullptr && op->IsGrouping() && !GroupInput;
  bool ok = op != nullptr && op->FindFields(FieldName, TableName, here, found) == 1;
  if (!ok && HeldByQueryLevel) return false;
  if (!ok && other_op != nullptr) {
    found.clear();
    ok = other_op->FindFields(FieldName, TableName, flags, found) == 1;
    OuterReference = ok;
    if (ok) outer_operator_ = other_op;
  }
  if (!ok && outer_cursor != nullptr) {
    ok = OuterCursorLookup(outer_cursor) >= 0;
    OuterReference = ok;
  }
  if (!ok) {
    ok = ResolveBeyond(other_op, outer_cursor, flags);
    OuterReference = ok;
    found_beyond_ = ok;
  }
  // A name of a query level around is read from that level's row as it
  // is: its binding there neither skips nor marks columns by this level's
  // lookup (a select item's own columns are marked used as they bind).
  if (ok) LookupFlag = lookup_flag || OuterReference;
  return ok;
}

void TKSTExprNodeField::BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op,
                                        TKSTCursor* outer_cursor) {
  cursor_ = nullptr;
  buffer_ = nullptr;
  reads_outer_record_ = false;
  if (found_beyond_ && OuterReference && BindBeyond(other_op, outer_cursor)) return;
  if (OperatorLookup(op) || OperatorLookup(other_op)) return;
  if (OuterReference) {
    if (outer_cursor != nullptr) {
      BindToCursor(outer_cursor, other_op, outer_cursor);
      return;
    }
    // An enclosing query without a cursor (an expression layer computing
    // its select list) hands over the row it computes, hidden columns
    // included, as a condition bound to a cursor reads it (BindToCursor).
    if (OperatorLookup(other_op, true) || OperatorLookup(outer_operator_, true)) return;
  }
  if (operator_ == nullptr) throw EKSTException(kErrOperatorFieldNotFound, {TableName + "." + FieldName});
}

void TKSTExprNodeField::BindToFoundCursor(TKSTCursor* cursor, int32_t field_no) {
  cursor_ = cursor;
  FieldNo = field_no;
  const TKSTFieldDef& f = *cursor->PhysicalFieldDefs.GetFieldDef(field_no);
  Offset = f.MemoryOffset;
  FieldKind = f.AdvancedType;
  ValueKind = FieldKindToValueKind(FieldKind);
  Size = f.MemoryFieldSize;
  SetRecordBuffer(cursor->CurrentRecord, OuterReference || reads_outer_record_);
}

void TKSTExprNodeField::BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator* op, TKSTCursor* outer_cursor) {
  if (cursor == nullptr) throw EKSTException(kErrBindNoCursor);
  if (op != nullptr) operator_ = nullptr;
  if (outer_cursor != nullptr) cursor_ = nullptr;
  reads_outer_record_ = false;
  if (OuterReference) {
    const int32_t n = OuterCursorLookup(outer_cursor);
    if (n >= 0) {
      BindToFoundCursor(outer_cursor, n);
      return;
    }
    // Further out: `op` scans through `cursor` and was run from the level
    // around it.
    if (found_beyond_ && BindBeyond(op != nullptr ? op->EnclosingOperator() : nullptr, outer_cursor)) return;
    // Bound to the operator, the value comes from its row: a buffer left
    // from an earlier cursor would be read at the operator's column number.
    // An outer query without a cursor (an expression layer computing its
    // select list) reads the row it is computing, hidden columns included.
    if (OperatorLookup(op) || OperatorLookup(outer_operator_, true)) {
      cursor_ = nullptr;
      buffer_ = nullptr;
    }
    return;
  }
  cursor_ = nullptr;
  operator_ = nullptr;
  for (TKSTCursor* c : {cursor, outer_cursor}) {
    const int32_t n = c == cursor ? CursorLookup(c) : OuterCursorLookup(c);
    if (n >= 0) {
      reads_outer_record_ = c != cursor;
      BindToFoundCursor(c, n);
      return;
    }
  }
  throw EKSTException(kErrBindFieldNotFound, {FieldName});
}

void TKSTExprNodeField::SetRecordBuffer(uint8_t* buffer, bool is_outer) {
  if (is_outer == (OuterReference || reads_outer_record_)) buffer_ = buffer;
}

uint8_t TKSTExprNodeField::GetDataType() {
  uint8_t kind = fkNone;
  if (cursor_ != nullptr && FieldNo >= 0 && FieldNo < cursor_->PhysicalFieldDefs.GetCount())
    kind = cursor_->PhysicalFieldDefs.GetFieldDef(FieldNo)->AdvancedType;
  else if (operator_ != nullptr && FieldNo >= 0)
    kind = operator_->GetFieldDataType(FieldNo);
  if (kind == fkNone) throw EKSTException(kErrFieldTypeUnknown);
  return kind;
}

void TKSTExprNodeField::ResolveAliases(const TKSTSelectList& items, int32_t high_index) {
  // A qualified name names a column of that FROM item, whatever the select
  // list calls another one (x.b AS a leaves x.a the column a of x). An alias
  // stands for its column once: the column's own name may be the alias of a
  // later item (x.a AS k, x.b AS a), and k still means x.a.
  if (!TableName.empty()) return;
  for (int32_t i = 0; i <= high_index && i < static_cast<int32_t>(items.size()); ++i) {
    const TKSTSelectListItem& item = items[static_cast<size_t>(i)];
    if (item.IsExpression || !platform::AnsiSameText(FieldName, item.Alias)) continue;
    FieldName = item.FieldName;
    TableName = item.Qualifier;
    return;
  }
}

bool TKSTExprNodeField::UsesOnlyFields(const std::vector<std::string>& fields) {
  for (const std::string& f : fields)
    if (platform::AnsiSameText(f, FieldName)) return true;
  return false;
}

void TKSTExprNodeField::ReadBlobValue() {
  // The cursor's engine caches the BLOB values it opens for a buffer; they
  // are dropped again whether or not the read succeeds.
  struct BlobRelease {
    TKSTCursor* cursor;
    uint8_t* buffer;
    ~BlobRelease() { cursor->FreeRecordBlobs(buffer); }
  } release{cursor_, buffer_};
  std::string text = cursor_->ReadMemoText(buffer_, FieldNo);
  Result.Clear(vkNone);
  if (ValueKind == vkBlob) {
    // A BLOB's bytes, all of them; the record holds only their place.
    Result.Clear(vkBlob);
    if (!text.empty()) Result.SetBuffer(text.data(), static_cast<int32_t>(text.size()), true, vkBlob);
  } else if (ValueKind == vkWideMemo) {
    TKSTVariant ansi{vkString};
    ansi.SetAsString(text);
    Result.SetAsWideString(ansi.GetAsWideString());
  } else {
    Result.SetAsString(text);
  }
}

TKSTVariant& TKSTExprNodeField::GetValue() {
  // The buffer's layout is the bound cursor's: without one, the field number
  // is an operator's column or -1, neither of which names bytes in it.
  if (buffer_ == nullptr || cursor_ == nullptr) {
    Result.Clear(vkNone);
    if (operator_ == nullptr || FieldNo == -1) throw EKSTException(kErrFieldUnbound);
    operator_->GetFieldValue(Result, FieldNo, true);
    return Result;
  }
  // A null keeps the field's kind: text + null must give the text in either
  // order, and a kind-0 null would not combine so.
  if (GetBufferBit(FieldNo, buffer_)) {
    Result.Clear(ValueKind);
    return Result;
  }
  if (ValueKind == vkMemo || ValueKind == vkWideMemo || ValueKind == vkBlob) {
    ReadBlobValue();
    return Result;
  }
  const uint8_t* area = buffer_ + Offset;
  int32_t size = Size;
  if (IsStringKind(ValueKind)) size = FieldTextDataSize(area, Size, IsWideValueKind(ValueKind));
  Result.SetBuffer(area, size, false, ValueKind);
  return Result;
}

}  // namespace kst
