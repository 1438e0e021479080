// `TKSTAOJoin`: CROSS, INNER, LEFT, RIGHT and FULL OUTER join of two inputs.
//
// With key column pairs (from ON, USING, NATURAL or WHERE) it is a merge
// join: both inputs are read in key order (each child is given ORDER BY on
// its keys) and the right input is rewound by bookmark only to the start of
// the current key group. Keys are compared as the ordering compared them
// (the values' own kinds, case-sensitive, the locale's collation), so the
// merge never steps past a partner; a key that is null never matches.
// Without key pairs it is a nested loop: every left row against every right
// row. A residual ON condition decides, among pairs with equal keys, which
// match. Outer joins give every row without a matching partner once, alone,
// the other side's columns null: the standard result, also for FULL with a
// residual condition.
#pragma once

#include "engine/sql/algebra/AO.h"

namespace kst {

enum TKSTJoinType : uint8_t { jtCross = 0, jtInner = 1, jtLeftOuter = 2, jtRightOuter = 3, jtFullOuter = 4 };

class TKSTAOJoin : public TKSTAO {
 public:
  // `left_keys` and `right_keys` name the key columns pair by pair
  // (qualifier and field name), or are null. 10330 when their lengths
  // differ, 10331/10332 for a key not found exactly once, 10334 for a pair
  // from one side.
  TKSTAOJoin(std::unique_ptr<TKSTAO> left, std::unique_ptr<TKSTAO> right, uint8_t join_type, bool natural,
             const TKSTFields* left_keys, const TKSTFields* right_keys, std::unique_ptr<TKSTExpression> on_condition);

  void Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) override;
  bool StopsPushDown() override { return IsOuter; }
  // Names each column after the field it passes through, then renames the
  // clashes. An input that is a join found those fields for its columns
  // when it was made: a chain of joins takes them from there instead of
  // following each column down the whole chain again.
  void MakeNamesUnique() override;

  uint8_t JoinType;
  bool IsCross = false;
  bool IsOuter = false;
  bool IsInner = false;
  std::vector<int32_t> LeftKeys;
  std::vector<int32_t> RightKeys;
  std::unique_ptr<TKSTExpression> OnCondition;
  bool HasKeys = false;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return EofFlag; }
  int64_t InternalRecordCount() override;
  void AfterChildrenExecuted() override;

 private:
  enum Phase : uint8_t { kMerge, kGroupScan, kGroupRest, kEnd };
  enum Pending : uint8_t { kNone, kAdvanceLeft, kAdvanceRight };
  // -1: the left row comes first alone (smaller, or a null key), 0: the
  // keys match, 1: the right row comes first alone.
  int MergeCompare();
  bool KeysMatch() { return MergeCompare() == 0; }
  bool OnHolds() { return !OnCondition || OnCondition->GetBoolean(); }
  void Step();

  // The field each column passes through, by column, as MakeNamesUnique
  // found them (asked only while the join is not materialized).
  std::vector<std::string> source_names_;
  bool EofFlag = false;
  bool emit_left_ = false;   // rows of the left input without partner come out alone
  bool emit_right_ = false;  // the same for the right input
  Phase phase_ = kMerge;
  Pending pending_ = kNone;
  std::string group_start_;            // bookmark of the right input's group's first row
  int64_t group_size_ = -1;            // right rows in the group, -1 while counting
  int64_t scan_index_ = 0;             // the right row's place in the group
  bool scan_advance_ = false;
  bool left_matched_ = false;
  bool left_alone_done_ = false;
  std::vector<bool> matched_right_;    // per right row of the group
  struct KeySource {
    TKSTOperatorTable* table = nullptr;  // nullptr: read through the column
    int32_t field = -1;
  };
  std::vector<KeySource> key_sources_;  // left and right key of each pair, in turn
  TKSTVariant left_value_;
  TKSTVariant right_value_;
};

}  // namespace kst
