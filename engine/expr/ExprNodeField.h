// `TKSTExprNodeField`: a reference to a column, bound either to a cursor
// (read from a record buffer at the field's memory offset) or to a
// relational operator (read from its current row).
//
// An outer reference (a column of an enclosing query level: the other
// operator or the outer cursor, or a level around those, nearest first)
// keeps the buffer it was bound to when the table hands the node each record
// it tests (SetRecordBuffer with IsOuter false). A fixed-size field lends
// its bytes from the buffer to the result; a text field lends them up to its
// terminator; memo fields are read whole through the cursor.
#pragma once

#include <string>

#include "engine/expr/ExprNode.h"
#include "engine/expr/RelationalOperator.h"

namespace kst {

class TKSTExprNodeField : public TKSTExprNode {
 public:
  // With a cursor the node binds to it at once (30115 when the cursor has
  // no such field).
  TKSTExprNodeField(TKSTCursor* cursor, std::string table_name, std::string field_name);

  TKSTVariant& GetValue() override;
  void BindToOperators(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, TKSTCursor* outer_cursor) override;
  void BindToCursor(TKSTCursor* cursor, TKSTRelationalOperator* op, TKSTCursor* outer_cursor) override;
  void SetRecordBuffer(uint8_t* buffer, bool is_outer) override;
  bool TakesRecordBuffer() const override { return true; }
  uint8_t GetDataType() override;
  int32_t GetDataSize() override { return Size; }
  bool ResolveFields(TKSTRelationalOperator* op, TKSTRelationalOperator* other_op, bool lookup_flag,
                     TKSTCursor* outer_cursor) override;
  void ResolveAliases(const TKSTSelectList& items, int32_t high_index) override;
  bool UsesOnlyFields(const std::vector<std::string>& fields) override;

  TKSTCursor* Cursor() const { return cursor_; }
  TKSTRelationalOperator* RelationalOperator() const { return operator_; }
  uint8_t* RecordBuffer() const { return buffer_; }

  std::string TableName;
  std::string FieldName;
  std::string ResolvedName;
  int32_t FieldNo = -1;
  int32_t Offset = 0;
  uint8_t FieldKind = 0;
  uint8_t ValueKind = 0;
  int32_t Size = 0;
  int32_t Precision = 0;
  bool OuterReference = false;
  bool LookupFlag = false;
  // Inside an aggregate's argument: the field reads the input rows of a
  // group, so at a grouping operator it names any input column, hidden or
  // not (set when the aggregate is placed there).
  bool GroupInput = false;
  // Set while conditions are placed (PushDownConditions) when an input of
  // the query level being planned holds the name: the field is that level's
  // column, and an operator without it does not resolve it from an
  // enclosing query's row or cursor either.
  bool HeldByQueryLevel = false;

 private:
  // The field's physical number in `cursor`, -1 when it has none.
  int32_t CursorLookup(const TKSTCursor* cursor) const;
  // The same in the cursor of an enclosing statement, whose table a
  // qualifier must name.
  int32_t OuterCursorLookup(const TKSTCursor* outer_cursor) const;
  // Binds to a column of `op`; false when it has none. Hidden columns count
  // when the lookup flag is off or `any_column` is set.
  bool OperatorLookup(TKSTRelationalOperator* op, bool any_column = false);
  void BindToFoundCursor(TKSTCursor* cursor, int32_t field_no);
  // Whether a query level further out than `near_op` and `near_cursor`
  // (the level around the field's own) holds the name once, nearest first.
  bool ResolveBeyond(TKSTRelationalOperator* near_op, TKSTCursor* near_cursor, const TKSTFindFieldsFlags& flags);
  // Binds to the nearest level further out that has the field: its
  // cursor's record when it has one with the field, else its operator's
  // row. False when none has it.
  bool BindBeyond(TKSTRelationalOperator* near_op, TKSTCursor* near_cursor);
  void ReadBlobValue();

  TKSTCursor* cursor_ = nullptr;
  TKSTRelationalOperator* operator_ = nullptr;
  uint8_t* buffer_ = nullptr;
  // Bound to the outer cursor though not an outer reference (the field is
  // not in the cursor the table scans): the node reads the outer record and
  // keeps it, like an outer reference, when the table hands over its own.
  bool reads_outer_record_ = false;
  // The enclosing query's operator an outer reference was resolved in: an
  // outer query without a cursor of its own (a select list's expression
  // layer) hands its row's values through it.
  TKSTRelationalOperator* outer_operator_ = nullptr;
  // An outer reference found further out than the level around the
  // field's own (a subquery inside a correlated subquery naming the row of
  // an outer query): it binds there, level by level outwards.
  bool found_beyond_ = false;
};

}  // namespace kst
