// `TKSTRelationalOperator`: what the expression layer needs of a relational
// operator of the SQL layer (a table scan, join, grouping or projection that
// produces rows of columns). The SQL layer's operator base `TKSTAO`
// (engine/sql/algebra) implements it; expressions bind
// field references to its columns and read their values from its current
// row, and the planner pushes conditions into it.
//
// Column numbers are the operator's own, zero-based. Calls come from one
// thread; the operator outlives every expression bound to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Variant.h"

namespace kst {

class TKSTCursor;
class TKSTExpression;

// How FindFields looks and what it marks.
struct TKSTFindFieldsFlags {
  bool SkipHidden = false;  // ignore columns the operator keeps hidden
  bool KeepUnused = false;  // also consider columns not marked used
  bool SetUsed = false;     // mark the columns found as used
};

class TKSTRelationalOperator {
 public:
  virtual ~TKSTRelationalOperator() = default;

  // Appends to `found` every column whose name matches `field_name` (and
  // `table_name` when not empty) and answers how many were found.
  virtual int32_t FindFields(std::string_view field_name, std::string_view table_name,
                             const TKSTFindFieldsFlags& flags, std::vector<int32_t>& found) = 0;
  virtual std::string GetFieldName(int32_t column) = 0;
  virtual uint8_t GetFieldDataType(int32_t column) = 0;  // a FieldKind
  virtual int32_t GetFieldSize(int32_t column) = 0;
  virtual int32_t GetFieldPrecision(int32_t column) = 0;
  // The column's value in the current row.
  virtual void GetFieldValue(TKSTVariant& value, int32_t column, bool allow_hidden) = 0;

  // Takes a condition pushed down from above (ownership passes).
  virtual void AddCondition(TKSTExpression* condition) = 0;
  // Inputs (nullptr where there is none).
  virtual TKSTRelationalOperator* Left() = 0;
  virtual TKSTRelationalOperator* Right() = 0;
  // True for an operator below which conditions must not be pushed (the
  // inner side of an outer join).
  virtual bool StopsPushDown() = 0;
  virtual bool IsGrouping() = 0;

  // The query level around the one this operator belongs to, as its rows
  // are read there: through an operator's current row, a cursor's current
  // record, or both (nullptr where there is none). A subquery's name that
  // neither its own level nor the one around it holds is looked up there,
  // and so on outwards, nearest first. The planner sets it when it places a
  // subquery at this operator, and again when the operator runs.
  virtual TKSTRelationalOperator* EnclosingOperator() { return nullptr; }
  virtual TKSTCursor* EnclosingCursor() { return nullptr; }
  virtual void SetEnclosingLevel(TKSTRelationalOperator*, TKSTCursor*) {}
};

}  // namespace kst
