// `TKSTAOGroupBy`: GROUP BY and aggregates over one input.
//
// With group columns the child is ordered by them and read once: a group
// ends at the first row whose group values differ from the group's, which
// are kept, so that the group is returned (its group columns read from the
// kept values) after every aggregate of the select list and of HAVING (the
// filter) has accumulated its rows. Null group values form one group of
// their own. Without group columns the whole
// input is one group, returned once even when the input is empty; when
// every aggregate is COUNT(*) and the input's count is the filtered count,
// no row is read.
#pragma once

#include "engine/sql/algebra/AO.h"

namespace kst {

class TKSTAOGroupBy : public TKSTAO {
 public:
  // Resolves the group fields (20245 when one is found neither among the
  // columns nor as a select-list alias) and orders the child by them.
  TKSTAOGroupBy(std::unique_ptr<TKSTAO> child, const TKSTFields* group_fields, const TKSTSelectList& select_items,
                int32_t high_index);

  // The base list (every expression item becomes a column here), then the
  // checks: 20269 for an expression using a column outside the groups and
  // its aggregates, 10341 and 10342 for a plain item.
  void SetSelectList(TKSTSelectList& items, int32_t high_index, bool make_distinct) override;
  void GetFieldValue(TKSTVariant& value, int32_t column, bool allow_hidden) override;

  bool NoGroupFields = false;
  std::vector<int32_t> GroupColumns;
  std::string GroupNames;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return EofFlag; }

 private:
  void ResetAggregates();
  void Accumulate();
  bool SameGroup();
  void GroupScan();
  // Whether every aggregate of the columns and the filter is COUNT(*).
  bool OnlyCountStar();

  bool Started = false;
  bool EofFlag = false;
  bool group_open_ = false;                 // a group is being returned
  std::vector<TKSTVariant> group_values_;  // its group columns' values
  TKSTVariant child_value_;
};

}  // namespace kst
