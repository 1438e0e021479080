// Index search conditions made from expressions: the drivers that walk a
// condition tree for comparisons, IS NULL and IS NOT NULL nodes an index can
// answer, and the steps of a scan's condition array that use them.
//
// A comparison (or null test) that an index range answers exactly is lent
// out of its tree while the scan runs on that range (DetachUsedNodes), so it
// is not evaluated twice; TKSTDetachedNodes gives every lent node back
// exactly once, also when the scan raises. A comparison whose range also
// holds the null keys it rejects (f < 5 under SQL null semantics) is lent
// only while another bound keeps the nulls out of the range; otherwise it
// stays in its tree as a check.
//
// Only conjuncts are used: the walk descends through AND nodes and stops at
// any other kind, so conditions under OR or NOT never narrow a scan.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/ScanSearchCondition.h"
#include "engine/expr/ExprNode.h"
#include "engine/storage/schema/IndexDefs.h"

namespace kst {

// Appends a condition for every usable candidate of `expression` and every
// index of `indexes`, in tree order then index order.
void CreateIndexConditionsFor(TKSTExpression& expression, const TKSTIndexDefs& indexes,
                              TKSTScanSearchConditionArray& conditions, TKSTSessionID session);
// Adds the next key column of `index` to `condition` from the first
// candidate of `expression` that can supply it; answers whether one did.
bool ExtendIndexCondition(TKSTExpression& expression, TKSTScanSearchCondition& condition,
                          const TKSTIndexDef& index);

// The array's steps. CreateIndexConditions: index conditions from every
// expression entry, then (with an expression entry) every index condition
// extended by further key columns as long as any expression can add one.
void CreateIndexConditions(TKSTScanSearchConditionArray& conditions, const TKSTIndexDefs& indexes,
                           TKSTSessionID session);

// The nodes lent out of their expressions; the destructor restores those not
// yet restored.
class TKSTDetachedNodes {
 public:
  TKSTDetachedNodes() = default;
  ~TKSTDetachedNodes() { Restore(); }
  TKSTDetachedNodes(const TKSTDetachedNodes&) = delete;
  TKSTDetachedNodes& operator=(const TKSTDetachedNodes&) = delete;

  // Takes `node` out of `expression` (the root becomes empty when it is the
  // node, otherwise the node leaves its parent's operand list). A node that
  // is already lent, or that is not in the tree, is left alone.
  void Detach(TKSTExpression& expression, TKSTExprNode* node);
  // Gives every lent node back: to an empty root as the root, else as a
  // further conjunct of the root (the order of conjuncts may change).
  void Restore() noexcept;
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

 private:
  struct Entry {
    TKSTExpression* Expression;
    TKSTExprNodePtr Node;
  };
  std::vector<Entry> entries_;
};

// Whether `bound` closes the range of `open` (a condition whose range
// reaches the null keys) before the nulls: the table answers, knowing the
// index.
using TKSTNullBoundTest =
    std::function<bool(const TKSTScanSearchCondition& open, const TKSTScanSearchCondition& bound)>;

// Lends the consumed nodes of the chosen conditions (positions `first` and
// `second`, -1 for none) out of their expressions into `detached`. A chosen
// condition whose range reaches the nulls lends its nodes only when the
// other one closes the range before them (`closes_nulls`; none: never).
void DetachUsedNodes(TKSTScanSearchConditionArray& conditions, int32_t first, int32_t second,
                     TKSTDetachedNodes& detached, const TKSTNullBoundTest& closes_nulls = nullptr);
// Gives them back.
inline void RestoreUsedNodes(TKSTDetachedNodes& detached) { detached.Restore(); }

}  // namespace kst
