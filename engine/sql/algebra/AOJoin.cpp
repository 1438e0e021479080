#include "engine/sql/algebra/AOJoin.h"

#include <algorithm>

#include "engine/core/UniqueName.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "platform/rtl/Collation.h"

namespace kst {

namespace {

int32_t FindKey(TKSTAO& join, const TKSTSelectListItem& key, const TKSTError& error, int32_t i) {
  std::vector<int32_t> found;
  TKSTFindFieldsFlags flags;
  flags.SetUsed = true;
  const int32_t n = join.FindFields(key.FieldName, key.Qualifier, flags, found);
  if (n != 1 || found.size() != 1) throw EKSTException(error, {key.Qualifier, key.FieldName, i, n});
  return found.front();
}

}  // namespace

TKSTAOJoin::TKSTAOJoin(std::unique_ptr<TKSTAO> left, std::unique_ptr<TKSTAO> right, uint8_t join_type, bool natural,
                       const TKSTFields* left_keys, const TKSTFields* right_keys,
                       std::unique_ptr<TKSTExpression> on_condition)
    : TKSTAO(std::move(left), std::move(right), "", ""), JoinType(join_type), OnCondition(std::move(on_condition)) {
  const size_t left_count = left_keys ? left_keys->size() : 0;
  const size_t right_count = right_keys ? right_keys->size() : 0;
  if (JoinType == jtInner && !natural && !OnCondition && left_count == 0 && right_count == 0) JoinType = jtCross;
  IsCross = JoinType == jtCross;
  IsInner = JoinType == jtInner;
  IsOuter = JoinType >= jtLeftOuter && JoinType <= jtFullOuter;
  if (!IsCross && !natural && left_count != right_count)
    throw EKSTException(kErrJoinKeyListLengths, {static_cast<int32_t>(left_count), static_cast<int32_t>(right_count)});

  for (int32_t a = 0; a < LeftChild->ColumnCount(); ++a) AddChildColumn(LeftChild.get(), a);
  for (int32_t a = 0; a < RightChild->ColumnCount(); ++a) AddChildColumn(RightChild.get(), a);
  const int32_t lc = LeftChild->ColumnCount();

  if (natural) {
    for (int32_t i = 0; i < RightChild->ColumnCount(); ++i)
      for (int32_t j = 0; j < lc; ++j)
        if (platform::AnsiSameText(Column(j).Name, Column(lc + i).Name)) {
          LeftKeys.push_back(j);
          RightKeys.push_back(lc + i);
          MarkUsed(j);
          MarkUsed(lc + i);
        }
  } else if (!IsCross) {
    for (size_t i = 0; i < left_count; ++i)
      LeftKeys.push_back(FindKey(*this, (*left_keys)[i], kErrJoinLeftKeyField, static_cast<int32_t>(i)));
    for (size_t i = 0; i < right_count; ++i)
      RightKeys.push_back(FindKey(*this, (*right_keys)[i], kErrJoinRightKeyField, static_cast<int32_t>(i)));
  }
  for (size_t k = 0; k < LeftKeys.size(); ++k) {
    const bool a_left = LeftKeys[k] < lc;
    const bool b_left = RightKeys[k] < lc;
    if (a_left == b_left)
      throw EKSTException(kErrJoinKeysSameSide,
                          {Column(LeftKeys[k]).Name, Column(RightKeys[k]).Name, LeftKeys[k], RightKeys[k]});
    if (!a_left) std::swap(LeftKeys[k], RightKeys[k]);
  }
  HasKeys = !LeftKeys.empty();
  if (HasKeys) {
    std::vector<std::string> left_names, right_names;
    for (int32_t k : LeftKeys) left_names.push_back(LeftChild->Column(Column(k).SourceColumn).Name);
    for (int32_t k : RightKeys) right_names.push_back(RightChild->Column(Column(k).SourceColumn).Name);
    LeftChild->SetOrderBy(JoinNames(left_names), "", "");
    RightChild->SetOrderBy(JoinNames(right_names), "", "");
  }
  // The residual ON condition reads columns of both inputs that nothing
  // above may name; an input that is itself a join lets go of its own
  // inputs once it has stored its rows, so they must be among them.
  if (OnCondition) UseColumnsReadBy(*OnCondition);
  MakeNamesUnique();
  Materialized = false;
}

void TKSTAOJoin::MakeNamesUnique() {
  source_names_.clear();
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    TKSTFieldLink& c = Column(i);
    const auto* input = dynamic_cast<const TKSTAOJoin*>(c.SourceOperator);
    const bool known = c.SourceDataSet == nullptr && input != nullptr && !input->Materialized &&
                       input->source_names_.size() == static_cast<size_t>(input->ColumnCount());
    source_names_.push_back(known ? input->source_names_[static_cast<size_t>(c.SourceColumn)]
                                  : GetSourceFieldName(i, false));
    c.Name = source_names_.back().empty() ? MakeUniqueName("Expr") : source_names_.back();
  }
  MakeNamesDistinct();
}

void TKSTAOJoin::Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) {
  if (OnCondition && !HasRun()) OnCondition->BindToOperators(this, outer_context, outer_cursor);
  TKSTAO::Execute(top_level, outer_context, outer_cursor);
}

void TKSTAOJoin::AfterChildrenExecuted() {
  // The smaller input drives; the columns name their child directly, so
  // they keep their order.
  if ((JoinType == jtInner || JoinType == jtFullOuter) && RightChild->RecordCount() < LeftChild->RecordCount()) {
    std::swap(LeftChild, RightChild);
    std::swap(LeftKeys, RightKeys);
  }
}

int64_t TKSTAOJoin::InternalRecordCount() {
  if (IsCross) return LeftChild->RecordCount() * RightChild->RecordCount();
  return 0;
}

int TKSTAOJoin::MergeCompare() {
  if (!HasKeys) return 0;
  for (size_t k = 0; k < LeftKeys.size(); ++k) {
    const KeySource& ls = key_sources_[2 * k];
    const KeySource& rs = key_sources_[2 * k + 1];
    if (ls.table != nullptr)
      ls.table->ReadField(ls.field, left_value_);
    else
      GetFieldValue(left_value_, LeftKeys[k], true);
    if (rs.table != nullptr)
      rs.table->ReadField(rs.field, right_value_);
    else
      GetFieldValue(right_value_, RightKeys[k], true);
    CompareResult r;
    try {
      r = left_value_.Compare(right_value_, true, false, false);
    } catch (const EKSTException& e) {
      throw EKSTException(kErrJoinKeyCompare, {Column(LeftKeys[k]).Name, Column(RightKeys[k]).Name,
                                               std::string(e.what())});
    }
    switch (r) {
      case crEqual:
        continue;
      case crLess:
      case crLeftNull:
      case crBothNull:  // nulls sort first and never match: the left one goes alone first
        return -1;
      default:
        return 1;
    }
  }
  return 0;
}

void TKSTAOJoin::InternalFirst() {
  emit_left_ = JoinType == jtLeftOuter || JoinType == jtFullOuter;
  emit_right_ = JoinType == jtRightOuter || JoinType == jtFullOuter;
  LeftChild->First();
  RightChild->First();
  // The inputs stand on stored rows while the join runs: read their keys
  // straight from their tables.
  key_sources_.clear();
  for (size_t k = 0; k < LeftKeys.size(); ++k)
    for (int32_t column : {LeftKeys[k], RightKeys[k]}) {
      KeySource source;
      source.table = ValueTable(column, source.field);
      key_sources_.push_back(source);
    }
  EofFlag = false;
  phase_ = kMerge;
  pending_ = kNone;
  InternalNext();
}

void TKSTAOJoin::InternalNext() {
  LeftMissing = false;
  RightMissing = false;
  Step();
}

// One row per call: a pair, a left row alone or a right row alone. The
// action that follows a row (moving an input) is kept in pending_ and the
// scan flags and done at the start of the next call, so that the inputs
// stay on the row's records while it is copied.
void TKSTAOJoin::Step() {
  TKSTAO& l = *LeftChild;
  TKSTAO& r = *RightChild;
  for (;;) {
    switch (phase_) {
      case kMerge: {
        if (pending_ == kAdvanceLeft) l.Next();
        if (pending_ == kAdvanceRight) r.Next();
        pending_ = kNone;
        const bool left_end = l.Eof();
        const bool right_end = r.Eof();
        if (left_end && right_end) {
          phase_ = kEnd;
          continue;
        }
        if (left_end || right_end) {
          const bool alone_ok = left_end ? emit_right_ : emit_left_;
          if (!alone_ok) {
            phase_ = kEnd;
            continue;
          }
          pending_ = left_end ? kAdvanceRight : kAdvanceLeft;
          (left_end ? LeftMissing : RightMissing) = true;
          return;
        }
        const int c = MergeCompare();
        if (c != 0) {
          pending_ = c < 0 ? kAdvanceLeft : kAdvanceRight;
          if (c < 0 && emit_left_) {
            RightMissing = true;
            return;
          }
          if (c > 0 && emit_right_) {
            LeftMissing = true;
            return;
          }
          continue;
        }
        group_start_ = r.ResultTable->GetBookmark();
        group_size_ = -1;
        scan_index_ = 0;
        scan_advance_ = false;
        left_matched_ = false;
        left_alone_done_ = false;
        matched_right_.clear();
        phase_ = kGroupScan;
        continue;
      }
      case kGroupScan: {
        if (scan_advance_) {
          r.Next();
          ++scan_index_;
          scan_advance_ = false;
        }
        const bool in_group = !r.Eof() && (group_size_ >= 0 ? scan_index_ < group_size_ : KeysMatch());
        if (in_group) {
          if (matched_right_.size() <= static_cast<size_t>(scan_index_)) matched_right_.push_back(false);
          scan_advance_ = true;
          if (OnHolds()) {
            matched_right_[static_cast<size_t>(scan_index_)] = true;
            left_matched_ = true;
            return;
          }
          continue;
        }
        if (group_size_ < 0) group_size_ = scan_index_;
        if (!left_matched_ && emit_left_ && !left_alone_done_) {
          left_alone_done_ = true;
          RightMissing = true;
          return;
        }
        l.Next();
        r.ResultTable->GotoBookmark(group_start_);
        scan_index_ = 0;
        scan_advance_ = false;
        left_matched_ = false;
        left_alone_done_ = false;
        if (!l.Eof() && group_size_ > 0 && KeysMatch()) continue;
        phase_ = kGroupRest;
        continue;
      }
      case kGroupRest: {
        // The right input walks its group once more: its unmatched rows
        // come out alone, and it ends on the first row after the group.
        if (scan_advance_) {
          r.Next();
          ++scan_index_;
          scan_advance_ = false;
        }
        if (scan_index_ >= group_size_) {
          phase_ = kMerge;
          continue;
        }
        scan_advance_ = true;
        if (emit_right_ && !matched_right_[static_cast<size_t>(scan_index_)]) {
          LeftMissing = true;
          return;
        }
        continue;
      }
      case kEnd:
        EofFlag = true;
        return;
    }
  }
}

}  // namespace kst
