// `TKSTTableScans`: the table scans behind filtered, ranged and
// field-list-sorted views, Locate by condition, FindKey and record-bitmap
// filling (the table layer's TKSTTableScanner, installed by the expression
// layer).
//
// A search is a list of scan search conditions: key conditions (a key range
// of the cursor, a FindKey key, the position of a sorted view) and
// expression entries (the search expression, the cursor's filter and scan
// condition). Parts of the expressions become key conditions for the
// table's indexes (IndexConditions.h); the key conditions of each index are
// reduced (contradictions end the search before any record is read), the
// driving conditions chosen by estimated page reads, and one of four scans
// runs: the whole table in the cursor's order, or an index range walked in
// the cursor's index, in storage order, or in another index. Every
// candidate must pass the conditions the range does not already guarantee.
//
// Moves through a view search from the current record (or an end) without
// filling the record bitmap: a key lookup seeks its index at every move, a
// full scan reads on from the current record, and a walk over an index range
// from an end that must visit the whole range anyway leaves the whole view
// in the bitmap, whose bits then answer later moves until the table changes.
// Counts and record numbers fill the bitmap. A view sorted by a field list
// moves through its filled bitmap. Callers hold the table's lock.
#pragma once

#include <cstdint>

#include "engine/core/ScanSearchCondition.h"
#include "engine/storage/table/TableData.h"

namespace kst {

class TKSTExpression;

class TKSTTableScans : public TKSTTableScanner {
 public:
  uint8_t GetRecordInView(TKSTTableData& table, TKSTCursorState& cursor, uint8_t mode) override;
  bool RecordMatchesCursor(TKSTTableData& table, TKSTCursorState& cursor, const uint8_t* record) override;
  void FillRecordBitmap(TKSTTableData& table, TKSTCursorState& cursor) override;
  bool FindWithCondition(TKSTTableData& table, TKSTCursorState& cursor, TKSTExpression& condition) override;
  bool GotoKey(TKSTTableData& table, TKSTCursorState& cursor, uint8_t search_operator) override;
  int64_t IndexPositionOf(TKSTTableData& table, TKSTCursorState& cursor, const uint8_t* record) override;
  TKSTRecordID RecordAtIndexPosition(TKSTTableData& table, TKSTCursorState& cursor, int64_t position) override;

  // The steps of a search, open to their tests.
  //
  // Collects the search's conditions: the key condition (a copy; index -1
  // raises 20258), the search expression, the cursor's filter and scan
  // condition, its key range, and the position of a sorted view.
  static void BuildScanConditions(TKSTCursorState& cursor, TKSTExpression* search,
                                  const TKSTScanSearchCondition* key_condition, bool forward,
                                  TKSTScanSearchConditionArray& conditions);
  // Merges the key conditions of each index; false (the list unchanged)
  // when they contradict each other.
  static bool ReduceConditions(TKSTTableData& table, TKSTScanSearchConditionArray& conditions);
  // What merging kept condition A with a later condition B on the same
  // index keeps.
  enum class TKSTCombineOutcome { KeepA, KeepB, KeepFewer, KeepMore, KeepMoreAsEqual, KeepBoth, Empty };
  // `r` compares A's key with B's over the smaller key column count.
  static TKSTCombineOutcome CombineOutcome(uint8_t a_operator, uint8_t b_operator, int r, int32_t a_columns,
                                           int32_t b_columns);
  static bool CanCombineConditions(const TKSTScanSearchCondition& a, const TKSTScanSearchCondition& b);
  // The driving conditions (-1: none): `primary` starts the range in the
  // scan's direction, `secondary` ends it.
  static void ChooseConditions(TKSTTableData& table, TKSTCursorState& cursor,
                               const TKSTScanSearchConditionArray& conditions, bool forward, bool from_end,
                               int32_t& primary, int32_t& secondary);
};

// Installs the table scans into the table layer (once, at start-up).
void InstallTableScans();

}  // namespace kst
