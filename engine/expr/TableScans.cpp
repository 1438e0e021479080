#include "engine/expr/TableScans.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/expr/Expression.h"
#include "engine/expr/IndexConditions.h"
#include "engine/expr/ScanErrors.h"
#include "engine/storage/table/BTreeRecordIndex.h"

namespace kst {

namespace {

using Outcome = TKSTTableScans::TKSTCombineOutcome;

bool IsKeyCondition(const TKSTScanSearchCondition& c) { return c.IndexID != -1; }
bool IsExpressionEntry(const TKSTScanSearchCondition& c) { return c.IndexID == -1 && c.Expression != nullptr; }

int32_t ScratchSize(TKSTTableData& table) { return table.GetRecordSize() + TKSTRecordID::kEncodedLength + 1; }

TKSTIndex& IndexOf(TKSTTableData& table, int32_t index_id) {
  if (table.IndexManager() == nullptr) throw EKSTException(kErrScanNoIndexManager);
  return *table.IndexManager()->GetIndex(index_id);
}

// Reads a record in storage form by RecordID; false when it is gone.
bool ReadByID(TKSTTableData& table, TKSTSessionID session, const TKSTRecordID& id, uint8_t* buffer) {
  if (table.RecordManager() == nullptr) throw EKSTException(kErrScanNoRecordManager);
  if (buffer == nullptr) throw EKSTException(kErrScanNoRecordBuffer);
  TKSTRecordRequest request;
  request.Mode = grmCurrent;
  request.RecordID = id;
  request.RecordBuffer = buffer;
  table.RecordManager()->GetRecord(session, request);
  return request.Result == grRecordRead;
}

bool OperatorHolds(uint8_t op, int r) {
  switch (op) {
    case sopEqual: return r == 0;
    case sopLess: return r < 0;
    case sopGreater: return r > 0;
    case sopLessOrEqual: return r <= 0;
    case sopGreaterOrEqual: return r >= 0;
    default: return false;
  }
}

bool KeyConditionMatches(TKSTTableData& table, const TKSTScanSearchCondition& c, const uint8_t* record) {
  const int r = IndexOf(table, c.IndexID)
                    .CompareRecordKeys(record, static_cast<const uint8_t*>(c.KeyBuffer()), c.KeyColumnCount);
  return OperatorHolds(c.SearchOperator, r);
}

// Asks the cursor's filter callback about `record`: the callback reads the
// cursor's own record buffer, so a copy stands there for the call.
bool CallbackAccepts(TKSTTableData& table, TKSTCursorState& cursor, const TKSTRecordID& id, const uint8_t* record) {
  if (!cursor.OnFilterRecord) return true;
  const int32_t size = std::max(cursor.RecordBufferSize, ScratchSize(table));
  KSTBlock copy(size, true);
  std::memcpy(copy.data(), record, static_cast<size_t>(table.GetRecordSize()));
  uint8_t* saved_record = cursor.CurrentRecord;
  const TKSTRecordID saved_id = cursor.CurrentRecordID;
  struct Back {
    TKSTTableData& t;
    TKSTCursorState& c;
    uint8_t* r;
    TKSTRecordID id;
    uint8_t* copy;
    ~Back() {
      c.CurrentRecord = r;
      c.CurrentRecordID = id;
      t.FreeRecordBlobs(copy);
    }
  } back{table, cursor, saved_record, saved_id, static_cast<uint8_t*>(copy.data())};
  cursor.CurrentRecord = static_cast<uint8_t*>(copy.data());
  cursor.CurrentRecordID = id;
  return cursor.OnFilterRecord();
}

bool ExpressionAccepts(TKSTExpression* e, const uint8_t* record) {
  if (e == nullptr || e->IsEmpty()) return true;
  e->SetRecordBuffer(const_cast<uint8_t*>(record), false);
  return e->GetBoolean();
}

// One search over a prepared condition list, forward or backward, from an end
// of the view or from the cursor's current record.
//
// With fill, every passing record goes into the bitmap (from the start,
// forward) and nothing is found. Without fill, the first passing record in
// the direction answers; a walk of an index range from an end that has to
// visit the whole range anyway (storage order, another index than the
// cursor's) also collects every passing record into the bitmap, which then
// holds the whole view and turns later moves into bit searches. A lookup of
// one key (an equality on a single-column index, compared whole) stops at
// its first passing record and leaves the bitmap alone: its moves seek the
// index again, so that their cost does not grow with the table.
class Scan {
 public:
  Scan(TKSTTableData& table, TKSTCursorState& cursor, TKSTScanSearchConditionArray& conditions, int32_t primary,
       int32_t secondary, TKSTRecordBitmap* bitmap, bool fill, bool forward = true, bool from_end = true)
      : table_(table),
        cursor_(cursor),
        session_(cursor.SessionID()),
        conditions_(conditions),
        primary_(primary),
        secondary_(secondary),
        bitmap_(bitmap),
        fill_(fill),
        forward_(forward),
        from_end_(from_end) {}

  bool Run(TKSTRecordID& found) {
    // What every candidate is checked against, in order; the expressions
    // read the scan's record buffer.
    for (int32_t i = 0; i < conditions_.Count(); ++i) {
      if (i == primary_ || i == secondary_) continue;
      TKSTScanSearchCondition& c = conditions_[i];
      if (IsKeyCondition(c)) {
        checks_.push_back({&c, nullptr});
      } else if (!c.Expression->IsEmpty()) {
        c.Expression->SetRecordBuffer(Record(), false);
        checks_.push_back({nullptr, c.Expression});
      }
    }
    if (primary_ < 0) return FullScan(found);
    if (primary_ >= conditions_.Count())
      throw EKSTException(kErrScanConditionNumber, {primary_, conditions_.Count()});
    if (!cursor_.IsIndexActive()) return ScanInStorageOrder(found);
    if (conditions_[primary_].IndexID == cursor_.IndexID) return ScanInCursorIndex(found);
    return ScanInOtherIndex(found);
  }

  // After a forward key lookup from the view's start that found a record:
  // the record's entry was the last of the range, so the view holds no
  // record after it (the entries before it were passed over).
  bool FoundEndsRange() const { return found_ends_range_; }

  bool HasResidualConditions() const { return HasResidual(cursor_, conditions_, primary_, secondary_); }

  // Whether a candidate of the range that `primary` and `secondary` drive
  // must still be checked: by the filter callback, a key condition not made
  // from an expression, or an expression with something left to test.
  static bool HasResidual(const TKSTCursorState& cursor, const TKSTScanSearchConditionArray& conditions,
                          int32_t primary, int32_t secondary) {
    if (cursor.OnFilterRecord) return true;
    for (int32_t i = 0; i < conditions.Count(); ++i) {
      if (i == primary || i == secondary) continue;
      const TKSTScanSearchCondition& c = conditions[i];
      if (IsKeyCondition(c) && !c.FromExpression) return true;
      if (IsExpressionEntry(c) && !c.Expression->IsEmpty()) return true;
    }
    return false;
  }

 private:
  // The scan's record buffer, made when first needed: a key lookup whose
  // index range decides alone never reads a record.
  uint8_t* Record() {
    if (record_.data() == nullptr) record_ = KSTBlock(ScratchSize(table_), true);
    return static_cast<uint8_t*>(record_.data());
  }

  // `record` is the scan's record buffer.
  bool Matches(const TKSTRecordID& id, const uint8_t* record) {
    for (const Check& check : checks_) {
      if (check.Key != nullptr ? !KeyConditionMatches(table_, *check.Key, record) : !check.Expression->GetBoolean())
        return false;
    }
    return CallbackAccepts(table_, cursor_, id, record);
  }

  // Reads the cursor's current record into the scan's buffer; false when it
  // is gone.
  bool ReadCurrent() { return ReadByID(table_, session_, cursor_.CurrentRecordID, Record()); }

  bool FullScan(TKSTRecordID& found) {
    const bool nothing_to_check = !cursor_.OnFilterRecord && checks_.empty();
    if (fill_ && bitmap_ != nullptr && nothing_to_check && !cursor_.IsIndexActive()) {
      table_.IncludeAllRecords(session_, *bitmap_);
      return false;
    }
    const uint8_t step = forward_ ? grmNext : grmPrior;
    TKSTIndexPositionCache cache;
    TKSTRecordRequest request;
    request.Mode = step;
    request.IndexID = cursor_.IndexID;
    request.RecordBuffer = Record();
    if (from_end_) {
      request.Bof = forward_;
      request.Eof = !forward_;
    } else {
      request.RecordID = cursor_.CurrentRecordID;
      // A step in an index starts from the current record's key.
      if (cursor_.IsIndexActive() && !ReadCurrent()) return false;
    }
    int64_t position = -1;
    for (;;) {
      table_.ReadRecord(session_, request, &cache);
      if (request.Result != grRecordRead) return false;
      ++position;
      if (Matches(request.RecordID, Record())) {
        found = request.RecordID;
        if (!fill_) return true;
        Include(request.RecordID, position);
      }
      request.Mode = step;
      request.Bof = request.Eof = false;
    }
  }

  // Walks the primary's range forward, from its start or (`from_current`,
  // the current record in the scan's buffer) from the current record's
  // entry; `visit`(id, record or nullptr when the record was not read)
  // answers whether the walk goes on.
  //
  // With `probe_end`, a walk that a visit stopped looks one entry further:
  // whether the entry it stopped at was the range's last
  // (`FoundEndsRange`).
  template <class Visit>
  void WalkRange(bool read_always, bool from_current, Visit visit, bool probe_end = false) {
    int32_t start = primary_, end_at = secondary_;
    TKSTIndex& index = IndexOf(table_, conditions_[start].IndexID);
    // A backward search starts a pair at its upper bound; the walk runs
    // forward over the same range.
    if (end_at >= 0 && index.ConditionDirection(conditions_[start]) > 0) std::swap(start, end_at);
    const TKSTScanSearchCondition* end = end_at >= 0 ? &conditions_[end_at] : nullptr;
    TKSTIndexPosition position;
    const bool read = read_always || HasResidualConditions();
    TKSTRecordID id = cursor_.CurrentRecordID;
    for (bool first = true;; first = false) {
      const bool started =
          index.SeekRange(session_, first && !from_current, &position, id, first && from_current ? Record() : nullptr,
                          end, conditions_[start], true);
      if (!started) return;
      // An entry naming no record the table can have is damage: raised
      // naming the table before the reference is used.
      table_.CheckedRecordNo(id);
      bool go_on = true;
      if (read) {
        if (!ReadByID(table_, session_, id, Record())) continue;
        if (!Matches(id, Record())) continue;
        go_on = visit(id, Record());
      } else {
        go_on = visit(id, nullptr);
      }
      if (!go_on) {
        TKSTRecordID after;
        if (probe_end)
          found_ends_range_ =
              !index.SeekRange(session_, false, &position, after, nullptr, end, conditions_[start], true);
        return;
      }
    }
  }

  bool ScanInCursorIndex(TKSTRecordID& found) {
    const bool index_mode = fill_ && bitmap_ != nullptr;
    bool any = false;
    int64_t first_position = -1, step = 0;
    TKSTIndex& cursor_index = IndexOf(table_, cursor_.IndexID);
    bool position_read = false;
    TKSTIndexPosition position;
    const TKSTScanSearchCondition* end = secondary_ >= 0 ? &conditions_[secondary_] : nullptr;
    const bool residual = HasResidualConditions();
    TKSTRecordID id = cursor_.CurrentRecordID;
    // Going on from the current record: the range continues at its entry.
    if (!from_end_ && !ReadCurrent()) return false;
    for (bool first = true;; first = false, ++step) {
      if (!cursor_index.SeekRange(session_, first && from_end_, &position, id,
                                  first && !from_end_ ? Record() : nullptr, end, conditions_[primary_], forward_))
        break;
      table_.CheckedRecordNo(id);
      const bool need_record = residual || (index_mode && !position_read);
      if (need_record && !ReadByID(table_, session_, id, Record())) continue;
      if (index_mode && !position_read) {
        // The range's entries are consecutive in the index: the first one's
        // position numbers the rest.
        first_position = cursor_index.GetRecNo(session_, id, Record()) - 1;
        position_read = true;
      }
      if (residual && !Matches(id, Record())) continue;
      found = id;
      any = true;
      if (!fill_) return true;
      if (bitmap_ != nullptr) bitmap_->IncludeAtPosition(first_position + step);
    }
    return fill_ ? false : any;
  }

  // Whether the primary looks up one key of a single-column index, compared
  // whole: its entries are then ordered by RecordID, which is storage order.
  bool PrimaryIsKeyLookup() const {
    const TKSTScanSearchCondition& p = conditions_[primary_];
    const TKSTIndexDef* def = table_.IndexManager()->IndexDefs().FindByID(p.IndexID);
    return p.SearchOperator == sopEqual && !p.PartialCompare && def != nullptr && def->GetColumnCount() == 1 &&
           secondary_ < 0;
  }

  bool ScanInStorageOrder(TKSTRecordID& found) {
    TKSTBaseRecordManager& records = *table_.RecordManager();
    if (fill_) {
      WalkRange(false, false, [&](const TKSTRecordID& id, const uint8_t*) {
        if (bitmap_ != nullptr) bitmap_->IncludeRecord(id);
        return true;
      });
      return false;
    }
    const bool lookup = PrimaryIsKeyLookup();
    // A walk from an end over the whole range gathers the whole view.
    const bool gather = bitmap_ != nullptr && from_end_ && !lookup;
    if (gather) table_.ResetRecordBitmap(*bitmap_, -1);
    // A key lookup going on from the current record starts at its entry
    // when the record still has the key; the first candidate after it is
    // then the next in storage order.
    const bool from_current = lookup && !from_end_ && forward_ && ReadCurrent() &&
                              KeyConditionMatches(table_, conditions_[primary_], Record());
    const TKSTRecordID current = cursor_.CurrentRecordID;
    bool any = false;
    WalkRange(
        false, from_current,
        [&](const TKSTRecordID& id, const uint8_t*) {
          if (gather) bitmap_->IncludeRecord(id);
          if (!from_end_) {
            const int order = records.CompareRecordIDs(id, current);
            if (forward_ ? order <= 0 : order >= 0) return true;
          }
          if (!any || (records.CompareRecordIDs(id, found) < 0) == forward_) found = id;
          any = true;
          // Forward, a lookup's first candidate is the nearest.
          return !(lookup && forward_);
        },
        lookup && forward_ && from_end_);
    if (gather) bitmap_->Active = true;
    return any;
  }

  bool ScanInOtherIndex(TKSTRecordID& found) {
    TKSTIndex& cursor_index = IndexOf(table_, cursor_.IndexID);
    int64_t current = 0;
    if (!fill_ && !from_end_) {
      const TKSTRecordID id = cursor_.CurrentRecordID;
      if (!ReadCurrent()) throw EKSTException(kErrScanCurrentNotRead, {cursor_.IndexID, id.PageNo, id.SlotNo});
      current = cursor_index.GetRecNo(session_, id, Record());
      if (current < 1) throw EKSTException(kErrScanCurrentNotInIndex, {cursor_.IndexID, id.PageNo, id.SlotNo});
    }
    const bool gather = !fill_ && bitmap_ != nullptr && from_end_;
    if (gather) table_.ResetRecordBitmap(*bitmap_, cursor_.IndexID);
    bool any = false;
    int64_t best = 0;
    WalkRange(true, false, [&](const TKSTRecordID& id, const uint8_t* record) {
      const int64_t rec_no = cursor_index.GetRecNo(session_, id, record);
      if (rec_no < 1) throw EKSTException(kErrScanCandidateNotInIndex, {cursor_.IndexID, id.PageNo, id.SlotNo});
      if (fill_ || gather) {
        if (bitmap_ != nullptr) bitmap_->IncludeAtPosition(rec_no - 1);
        if (fill_) return true;
      }
      if (!from_end_ && (forward_ ? rec_no <= current : rec_no >= current)) return true;
      if (!any || (rec_no < best) == forward_) {
        best = rec_no;
        found = id;
      }
      any = true;
      return true;
    });
    if (gather) bitmap_->Active = true;
    return fill_ ? false : any;
  }

  void Include(const TKSTRecordID& id, int64_t position) {
    if (bitmap_ == nullptr) return;
    if (bitmap_->IndexMode)
      bitmap_->IncludeAtPosition(position);
    else
      bitmap_->IncludeRecord(id);
  }

  TKSTTableData& table_;
  TKSTCursorState& cursor_;
  TKSTSessionID session_;
  TKSTScanSearchConditionArray& conditions_;
  int32_t primary_;
  int32_t secondary_;
  TKSTRecordBitmap* bitmap_;
  bool fill_;
  bool forward_;
  bool from_end_;
  KSTBlock record_;
  struct Check {
    const TKSTScanSearchCondition* Key;
    TKSTExpression* Expression;
  };
  std::vector<Check> checks_;
  bool found_ends_range_ = false;
};

// Whether `bound` keeps the null keys out of the range that `open` reaches
// them with: a bound on the other side, strict, or whose first key column is
// not null.
TKSTNullBoundTest NullBoundTest(TKSTTableData& table) {
  return [&table](const TKSTScanSearchCondition& open, const TKSTScanSearchCondition& bound) {
    if (open.IndexID != bound.IndexID) return false;
    TKSTIndex& index = IndexOf(table, open.IndexID);
    if (index.ConditionDirection(open) * index.ConditionDirection(bound) >= 0) return false;
    if (bound.SearchOperator == sopLess || bound.SearchOperator == sopGreater) return true;
    KSTBlock nulls(std::max(bound.KeySize, table.GetRecordSize()), true);
    std::memset(nulls.data(), 0xFF, static_cast<size_t>(table.FieldManager()->FieldDefs().NullFlagBytes()));
    return index.CompareRecordKeys(static_cast<const uint8_t*>(bound.KeyBuffer()),
                                   static_cast<const uint8_t*>(nulls.data()), 1) != 0;
  };
}

// The position (from 0) of the cursor's current record, read into
// `record`, in the cursor's index.
int64_t PositionInCursorIndex(TKSTTableData& table, TKSTCursorState& cursor, const uint8_t* record) {
  const int64_t rec_no = IndexOf(table, cursor.IndexID).GetRecNo(cursor.SessionID(), cursor.CurrentRecordID, record);
  if (rec_no < 1) throw EKSTException(kErrScanRecordPath);
  return rec_no - 1;
}

TKSTRecordID RecordAtPosition(TKSTTableData& table, TKSTCursorState& cursor, int64_t position) {
  TKSTRecordID id;
  IndexOf(table, cursor.IndexID).GotoRecNo(cursor.SessionID(), id, position + 1);
  return id;
}

// Walks an active bitmap from an end or from the current record; false
// when no set bit lies in that direction.
bool WalkRecordBitmap(TKSTTableData& table, TKSTCursorState& cursor, const TKSTRecordBitmap& bitmap, bool forward,
                      bool from_end, TKSTRecordID& found) {
  if (!bitmap.IndexMode) return bitmap.FindNext(forward, from_end, found, cursor.CurrentRecordID);
  int64_t current = 0;
  if (!from_end) {
    KSTBlock buffer(ScratchSize(table), true);
    if (!ReadByID(table, cursor.SessionID(), cursor.CurrentRecordID, static_cast<uint8_t*>(buffer.data())))
      return false;
    current = PositionInCursorIndex(table, cursor, static_cast<uint8_t*>(buffer.data()));
  }
  int64_t next = 0;
  if (!bitmap.FindNextAtPosition(forward, from_end, next, current)) return false;
  found = RecordAtPosition(table, cursor, next);
  return true;
}

// The driving conditions a search of a cursor's view chose, kept on the
// cursor for its next moves: a statement collecting its rows moves through
// one view again and again, and the estimates behind a choice seek the
// indexes as often as the move itself does. The choice is made afresh when
// the reduced conditions differ (index, operator, key columns, key bytes,
// expressions), the direction or the cursor's index differs, or the table
// changed. Every choice finds the same records, since the scan checks each
// condition its range does not guarantee: the memo saves work and never
// decides what a move finds.
//
// A forward key lookup from the view's start whose record was its range's
// last entry leaves that record here: while the conditions and the table
// stay as they were, the next forward move from it ends the view without a
// seek (the next move of a statement's row collection, mostly).
class ChoiceMemo final : public TKSTScannerMemo {
 public:
  bool Recall(const TKSTTableData& table, const TKSTCursorState& cursor,
              const TKSTScanSearchConditionArray& conditions, bool forward, int32_t& primary,
              int32_t& secondary) const {
    if (table_ != &table || stamp_ != table.ChangeCounter() || forward_ != forward ||
        cursor_index_ != cursor.IndexID || entries_.size() != static_cast<size_t>(conditions.Count()))
      return false;
    for (int32_t i = 0; i < conditions.Count(); ++i)
      if (!entries_[static_cast<size_t>(i)].Matches(conditions[i])) return false;
    primary = primary_;
    secondary = secondary_;
    return true;
  }

  void Keep(const TKSTTableData& table, const TKSTCursorState& cursor,
            const TKSTScanSearchConditionArray& conditions, bool forward, int32_t primary, int32_t secondary) {
    table_ = &table;
    stamp_ = table.ChangeCounter();
    forward_ = forward;
    cursor_index_ = cursor.IndexID;
    primary_ = primary;
    secondary_ = secondary;
    ends_range_ = false;
    entries_.resize(static_cast<size_t>(conditions.Count()));
    for (int32_t i = 0; i < conditions.Count(); ++i) entries_[static_cast<size_t>(i)].Take(conditions[i]);
  }

  void SetRangeEnd(const TKSTRecordID& id) {
    ends_range_ = true;
    range_end_ = id;
  }
  bool EndsRange(const TKSTRecordID& id) const { return ends_range_ && range_end_ == id; }

  // The condition list of the cursor's last search, emptied, with the
  // conditions it keeps for the next one (their key buffers and lists).
  std::unique_ptr<TKSTScanSearchConditionArray> TakeList() { return std::move(list_); }
  void GiveList(std::unique_ptr<TKSTScanSearchConditionArray> list) { list_ = std::move(list); }

 private:
  struct Entry {
    int32_t IndexID = -1;
    uint8_t Operator = sopNone;
    int32_t Columns = 0;
    bool Partial = false;
    bool NullsInRange = false;
    TKSTExpression* Expression = nullptr;
    bool HasKey = false;
    std::vector<uint8_t> Key;

    void Take(const TKSTScanSearchCondition& c) {
      IndexID = c.IndexID;
      Operator = c.SearchOperator;
      Columns = c.KeyColumnCount;
      Partial = c.PartialCompare;
      NullsInRange = c.NullsInRange;
      Expression = c.Expression;
      HasKey = c.KeyBuffer() != nullptr;
      const auto* key = static_cast<const uint8_t*>(c.KeyBuffer());
      if (HasKey)
        Key.assign(key, key + c.KeySize);
      else
        Key.clear();
    }

    // The key compared byte for byte: two keys the index takes as equal
    // but stored differently only cost a fresh choice.
    bool Matches(const TKSTScanSearchCondition& c) const {
      if (c.IndexID != IndexID || c.SearchOperator != Operator || c.KeyColumnCount != Columns ||
          c.PartialCompare != Partial || c.NullsInRange != NullsInRange || c.Expression != Expression ||
          (c.KeyBuffer() != nullptr) != HasKey)
        return false;
      if (!HasKey) return true;
      return static_cast<size_t>(c.KeySize) == Key.size() &&
             (Key.empty() || std::memcmp(Key.data(), c.KeyBuffer(), Key.size()) == 0);
    }
  };

  const TKSTTableData* table_ = nullptr;
  int32_t stamp_ = 0;
  bool forward_ = true;
  int32_t cursor_index_ = -1;
  int32_t primary_ = -1;
  int32_t secondary_ = -1;
  bool ends_range_ = false;
  TKSTRecordID range_end_;
  std::vector<Entry> entries_;
  std::unique_ptr<TKSTScanSearchConditionArray> list_;
};

// The cursor's memo of its searches, when it keeps one (the type is final:
// an exact type test answers as a cast would, for less).
ChoiceMemo* MemoOf(const TKSTCursorState& cursor) {
  TKSTScannerMemo* memo = cursor.ScannerMemo.get();
  return memo != nullptr && typeid(*memo) == typeid(ChoiceMemo) ? static_cast<ChoiceMemo*>(memo) : nullptr;
}

// The condition list of one search: the one the cursor's last search left
// (its conditions ready to be used again), or a new one; given back to the
// cursor, emptied, when the search ends.
class ConditionListLease {
 public:
  explicit ConditionListLease(TKSTCursorState& cursor) : cursor_(cursor) {
    if (ChoiceMemo* memo = MemoOf(cursor)) owned_ = memo->TakeList();
  }
  ~ConditionListLease() {
    ChoiceMemo* memo = MemoOf(cursor_);
    if (memo == nullptr) return;
    try {
      if (!owned_) owned_ = std::make_unique<TKSTScanSearchConditionArray>(std::move(local_));
      owned_->Recycle();
      memo->GiveList(std::move(owned_));
    } catch (...) {
      // Without room to keep it the next search makes a new list.
    }
  }
  ConditionListLease(const ConditionListLease&) = delete;
  ConditionListLease& operator=(const ConditionListLease&) = delete;

  TKSTScanSearchConditionArray& List() { return owned_ ? *owned_ : local_; }

 private:
  TKSTCursorState& cursor_;
  std::unique_ptr<TKSTScanSearchConditionArray> owned_;
  TKSTScanSearchConditionArray local_;
};

// The seeks of the indexes that a search's key conditions name, held for
// the rest of the search once held: its estimate and its scan seek the same
// keys, and nothing changes the indexes while the table's lock is held.
class HeldSeeks {
 public:
  HeldSeeks() = default;
  void Hold(TKSTTableData& table, const TKSTScanSearchConditionArray& conditions) {
    try {
      for (int32_t i = 0; i < conditions.Count(); ++i) {
        if (!IsKeyCondition(conditions[i])) continue;
        TKSTIndex* index = &IndexOf(table, conditions[i].IndexID);
        if (std::find(held_.begin(), held_.begin() + count_, index) != held_.begin() + count_) continue;
        // Beyond a few indexes the rest just seek again.
        if (count_ == held_.size()) break;
        index->HoldSeeks();
        held_[count_++] = index;
      }
    } catch (...) {
      // A hold left behind would outlive the lock that makes it sound.
      Release();
      throw;
    }
  }
  ~HeldSeeks() { Release(); }
  HeldSeeks(const HeldSeeks&) = delete;
  HeldSeeks& operator=(const HeldSeeks&) = delete;

 private:
  void Release() noexcept {
    for (size_t i = 0; i < count_; ++i) held_[i]->ReleaseSeeks();
    count_ = 0;
  }

  std::array<TKSTIndex*, 4> held_{};
  size_t count_ = 0;
};

// The driving conditions of a search through the cursor's view: the choice
// its previous move made over the same conditions, or a fresh one, kept.
// Answers the cursor's memo of them (nullptr without key conditions), and
// whether it held them already (`recalled`); a fresh choice holds the seeks
// of the conditions' indexes in `held` for the scan.
ChoiceMemo* ChooseForCursor(TKSTTableData& table, TKSTCursorState& cursor,
                            const TKSTScanSearchConditionArray& conditions, bool forward, bool from_end,
                            int32_t& primary, int32_t& secondary, bool& recalled, HeldSeeks& held) {
  recalled = false;
  primary = secondary = -1;
  bool any_key = false;
  for (int32_t i = 0; i < conditions.Count() && !any_key; ++i) any_key = IsKeyCondition(conditions[i]);
  if (!any_key) return nullptr;
  ChoiceMemo* memo = MemoOf(cursor);
  if (memo != nullptr && memo->Recall(table, cursor, conditions, forward, primary, secondary)) {
    recalled = true;
    return memo;
  }
  // A choice by cost seeks the keys that the scan then seeks again.
  held.Hold(table, conditions);
  TKSTTableScans::ChooseConditions(table, cursor, conditions, forward, from_end, primary, secondary);
  if (memo == nullptr) {
    auto owned = std::make_unique<ChoiceMemo>();
    memo = owned.get();
    cursor.ScannerMemo = std::move(owned);
  }
  memo->Keep(table, cursor, conditions, forward, primary, secondary);
  return memo;
}

// A search of the view, forward or backward, from an end or from the
// current record: the conditions collected, reduced, chosen and run, the
// lent nodes given back whatever happens. With a bitmap and without fill, a
// stale bitmap is reset and an active one answers without a scan.
bool ScanForRecord(TKSTTableData& table, TKSTCursorState& cursor, TKSTExpression* search,
                   const TKSTScanSearchCondition* key_condition, bool fill, TKSTRecordBitmap* bitmap,
                   TKSTRecordID& found, bool forward = true, bool from_end = true) {
  TKSTTableLock lock(table);
  if (table.GetTableRecordCount(&cursor) == 0) return false;
  if (bitmap != nullptr && !fill) {
    if (bitmap->IsStale()) table.ResetRecordBitmap(*bitmap, cursor.IndexID);
    if (bitmap->Active) return WalkRecordBitmap(table, cursor, *bitmap, forward, from_end, found);
  }
  ConditionListLease lease(cursor);
  TKSTScanSearchConditionArray& conditions = lease.List();
  TKSTTableScans::BuildScanConditions(cursor, search, key_condition, forward, conditions);
  if (table.IndexManager() == nullptr) throw EKSTException(kErrScanNoIndexManager);
  CreateIndexConditions(conditions, table.IndexManager()->IndexDefs(), cursor.SessionID());
  if (!TKSTTableScans::ReduceConditions(table, conditions)) return false;
  HeldSeeks held;
  int32_t primary = -1, secondary = -1;
  bool recalled = false;
  ChoiceMemo* memo =
      ChooseForCursor(table, cursor, conditions, forward, from_end, primary, secondary, recalled, held);
  if (recalled && !fill && forward && !from_end && memo->EndsRange(cursor.CurrentRecordID)) return false;
  conditions.DeleteUnusedConditions(primary, secondary);
  TKSTDetachedNodes lent;
  DetachUsedNodes(conditions, primary, secondary, lent, NullBoundTest(table));
  Scan scan(table, cursor, conditions, primary, secondary, bitmap, fill, forward, from_end);
  const bool any = scan.Run(found);
  if (any && memo != nullptr && scan.FoundEndsRange()) memo->SetRangeEnd(found);
  return any;
}

double EntrySize(TKSTTableData& table, int32_t index_id) {
  auto* btree = dynamic_cast<TKSTBTreeRecordIndex*>(&IndexOf(table, index_id));
  const int32_t key = btree != nullptr ? btree->KeyRef().KeySize() : table.GetRecordSize();
  return static_cast<double>(key + TKSTRecordID::kEncodedLength);
}

bool IsUniqueLikeIndex(TKSTTableData& table, const TKSTIndexDef& d) {
  if (d.GetColumnCount() != 1) return false;
  if (d.IsUnique != 0 || d.IsPrimary != 0) return true;
  const TKSTFieldDef* field = table.FieldManager()->FieldDefs().FindFieldDef(d.GetColumn(0).ColumnFieldName());
  return field != nullptr && field->AdvancedType >= fkAutoInc && field->AdvancedType <= fkAutoIncCardinal;
}

}  // namespace

// ---------------------------------------------------------------- conditions

void TKSTTableScans::BuildScanConditions(TKSTCursorState& cursor, TKSTExpression* search,
                                         const TKSTScanSearchCondition* key_condition, bool forward,
                                         TKSTScanSearchConditionArray& conditions) {
  if (key_condition != nullptr) {
    if (key_condition->IndexID == -1) throw EKSTException(kErrScanNoKeyIndex);
    conditions.AddCondition(*key_condition);
  }
  if (search != nullptr) conditions.AddExpression(search);
  if (cursor.FilterExpression) conditions.AddExpression(cursor.FilterExpression.get());
  if (cursor.ScanCondition != nullptr) conditions.AddExpression(cursor.ScanCondition);
  const auto range = [&](uint8_t* key, int32_t columns, uint8_t op) {
    TKSTScanSearchCondition c(true);
    c.SetBorrowedKeyBuffer(key, cursor.KeyBufferSize);
    c.IndexID = cursor.IndexID;
    c.KeyColumnCount = columns;
    c.SearchOperator = op;
    conditions.AddCondition(c);
  };
  if (cursor.RangeStart != nullptr && cursor.IsIndexActive())
    range(cursor.RangeStart, cursor.RangeStartFieldCount,
          cursor.RangeStartExclusive ? sopGreater : sopGreaterOrEqual);
  if (cursor.RangeEnd != nullptr && cursor.IsIndexActive())
    range(cursor.RangeEnd, cursor.RangeEndFieldCount, cursor.RangeEndExclusive ? sopLess : sopLessOrEqual);
  if (cursor.IsSortedByFieldList() && !cursor.Bof && !cursor.Eof && cursor.WorkRecord != nullptr)
    range(cursor.WorkRecord, cursor.SortFieldCount, forward ? sopGreater : sopLess);
}

bool TKSTTableScans::CanCombineConditions(const TKSTScanSearchCondition& a, const TKSTScanSearchCondition& b) {
  const auto strict = [](uint8_t op) { return op == sopLess || op == sopGreater; };
  if (a.SearchOperator == sopEqual && strict(b.SearchOperator) && a.KeyColumnCount < b.KeyColumnCount) return false;
  if (b.SearchOperator == sopEqual && strict(a.SearchOperator) && b.KeyColumnCount < a.KeyColumnCount) return false;
  return true;
}

TKSTTableScans::TKSTCombineOutcome TKSTTableScans::CombineOutcome(uint8_t a, uint8_t b, int r, int32_t ca,
                                                                  int32_t cb) {
  constexpr Outcome A = Outcome::KeepA, B = Outcome::KeepB, Fewer = Outcome::KeepFewer, More = Outcome::KeepMore,
                    Eq = Outcome::KeepMoreAsEqual, Both = Outcome::KeepBoth, Empty = Outcome::Empty;
  const bool lt = r < 0, eq = r == 0, gt = r > 0;
  switch (a) {
    case sopEqual:
      switch (b) {
        case sopEqual: return eq ? More : Empty;
        case sopLess: return lt ? A : Empty;
        case sopGreater: return gt ? A : Empty;
        case sopLessOrEqual: return lt ? A : eq ? (ca >= cb ? A : Both) : Empty;
        case sopGreaterOrEqual: return gt ? A : eq ? (ca >= cb ? A : Both) : Empty;
      }
      break;
    case sopLess:
      switch (b) {
        case sopEqual: return gt ? B : Empty;
        case sopLess: return lt ? A : eq ? Fewer : B;
        case sopGreater: return gt ? Both : Empty;
        case sopLessOrEqual: return gt ? B : A;
        case sopGreaterOrEqual: return gt ? Both : eq ? (ca <= cb ? Empty : Both) : Empty;
      }
      break;
    case sopGreater:
      switch (b) {
        case sopEqual: return lt ? B : Empty;
        case sopLess: return lt ? Both : Empty;
        case sopGreater: return gt ? A : eq ? Fewer : B;
        case sopLessOrEqual: return lt ? Both : eq ? (ca <= cb ? Empty : Both) : Empty;
        case sopGreaterOrEqual: return lt ? B : A;
      }
      break;
    case sopLessOrEqual:
      switch (b) {
        case sopEqual: return lt ? Empty : gt ? B : (cb >= ca ? B : Both);
        case sopLess: return lt ? A : gt ? B : Both;
        case sopGreater: return lt ? Empty : eq ? (cb <= ca ? Empty : Both) : Both;
        case sopLessOrEqual: return lt ? A : eq ? More : B;
        case sopGreaterOrEqual: return lt ? Empty : (eq && ca == cb) ? Eq : Both;
      }
      break;
    case sopGreaterOrEqual:
      switch (b) {
        case sopEqual: return gt ? Empty : lt ? B : (cb >= ca ? B : Both);
        case sopLess: return gt ? Empty : eq ? (cb <= ca ? Empty : Both) : Both;
        case sopGreater: return gt ? A : B;
        case sopLessOrEqual: return gt ? Empty : (eq && ca == cb) ? Eq : Both;
        case sopGreaterOrEqual: return gt ? A : lt ? B : More;
      }
      break;
  }
  return Both;
}

bool TKSTTableScans::ReduceConditions(TKSTTableData& table, TKSTScanSearchConditionArray& conditions) {
  // Expressions alone have nothing to merge, and the list would be rebuilt
  // as it stands: every move through a view over an unindexed filter asks.
  bool expressions_only = true;
  for (int32_t i = 0; i < conditions.Count() && expressions_only; ++i)
    expressions_only = IsExpressionEntry(conditions[i]);
  if (expressions_only) return true;
  // One key condition among expression entries has nothing to merge or
  // repeat either: it only goes before them.
  int32_t key_count = 0, key_at = -1;
  bool plain = true;
  for (int32_t i = 0; i < conditions.Count() && plain; ++i) {
    if (IsKeyCondition(conditions[i])) {
      ++key_count;
      key_at = i;
    } else {
      plain = IsExpressionEntry(conditions[i]);
    }
  }
  if (plain && key_count == 1) {
    conditions.MoveToFront(key_at);
    return true;
  }
  // The kept conditions are the array's own, moved into their new order at
  // the end: a search through a cursor's view reduces its conditions on
  // every move, and copying each key would cost as much as the reduction.
  // Only a condition whose operator changes is copied, so that an empty
  // range leaves the array as it was.
  using Owned = std::unique_ptr<TKSTScanSearchCondition>;
  std::vector<Owned> changed;
  const auto changed_copy = [&changed](const TKSTScanSearchCondition& c) {
    changed.push_back(std::make_unique<TKSTScanSearchCondition>());
    changed.back()->Assign(c);
    return changed.back().get();
  };
  std::vector<int32_t> index_order;
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (IsKeyCondition(conditions[i]) &&
        std::find(index_order.begin(), index_order.end(), conditions[i].IndexID) == index_order.end())
      index_order.push_back(conditions[i].IndexID);

  std::vector<const TKSTScanSearchCondition*> reduced;
  for (const int32_t index_id : index_order) {
    TKSTIndex& index = IndexOf(table, index_id);
    const size_t first_kept = reduced.size();
    for (int32_t i = 0; i < conditions.Count(); ++i) {
      const TKSTScanSearchCondition& b = conditions[i];
      if (!IsKeyCondition(b) || b.IndexID != index_id) continue;
      bool merged = false;
      // Every kept condition of the index it combines with has its say: one
      // merge does not end the comparison (>= 5 and <= 10 with = 20 is empty).
      for (size_t k = first_kept; k < reduced.size(); ++k) {
        const TKSTScanSearchCondition& a = *reduced[k];
        if (!CanCombineConditions(a, b)) continue;
        const int r = index.CompareRecordKeys(static_cast<const uint8_t*>(a.KeyBuffer()),
                                              static_cast<const uint8_t*>(b.KeyBuffer()),
                                              std::min(a.KeyColumnCount, b.KeyColumnCount));
        const bool b_more = b.KeyColumnCount > a.KeyColumnCount;
        switch (CombineOutcome(a.SearchOperator, b.SearchOperator, r, a.KeyColumnCount, b.KeyColumnCount)) {
          case Outcome::Empty: return false;
          case Outcome::KeepA: merged = true; break;
          case Outcome::KeepB: reduced[k] = &b; merged = true; break;
          case Outcome::KeepFewer:
            if (b.KeyColumnCount < a.KeyColumnCount) reduced[k] = &b;
            merged = true;
            break;
          case Outcome::KeepMore:
            if (b_more) reduced[k] = &b;
            merged = true;
            break;
          case Outcome::KeepMoreAsEqual: {
            TKSTScanSearchCondition* equal = changed_copy(b_more ? b : a);
            equal->SearchOperator = sopEqual;
            reduced[k] = equal;
            merged = true;
            break;
          }
          case Outcome::KeepBoth: break;
        }
      }
      if (!merged) reduced.push_back(&b);
    }
  }
  // Repeats of another condition go.
  for (size_t i = 0; i < reduced.size(); ++i) {
    for (size_t j = i + 1; j < reduced.size();) {
      const TKSTScanSearchCondition& a = *reduced[i];
      const TKSTScanSearchCondition& b = *reduced[j];
      const bool same = a.IndexID == b.IndexID && a.SearchOperator != sopNone && a.SearchOperator == b.SearchOperator &&
                        a.KeyColumnCount == b.KeyColumnCount &&
                        IndexOf(table, a.IndexID)
                                .CompareRecordKeys(static_cast<const uint8_t*>(a.KeyBuffer()),
                                                   static_cast<const uint8_t*>(b.KeyBuffer()), a.KeyColumnCount) == 0;
      if (same)
        reduced.erase(reduced.begin() + static_cast<std::ptrdiff_t>(j));
      else
        ++j;
    }
  }
  // The expression entries follow, in their order.
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (IsExpressionEntry(conditions[i])) reduced.push_back(&conditions[i]);
  conditions.Rearrange(reduced, changed);
  return true;
}

void TKSTTableScans::ChooseConditions(TKSTTableData& table, TKSTCursorState& cursor,
                                      const TKSTScanSearchConditionArray& conditions, bool forward, bool from_end,
                                      int32_t& primary, int32_t& secondary) {
  primary = secondary = -1;
  int32_t key_count = 0;
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (IsKeyCondition(conditions[i])) ++key_count;
  if (key_count == 0) return;
  const TKSTIndexDefs& defs = table.IndexManager()->IndexDefs();
  // Obvious choices.
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TKSTScanSearchCondition& c = conditions[i];
    if (!IsKeyCondition(c) || c.SearchOperator != sopEqual) continue;
    const TKSTIndexDef* d = defs.FindByID(c.IndexID);
    if (d != nullptr && IsUniqueLikeIndex(table, *d)) {
      primary = i;
      return;
    }
  }
  if (key_count == 1) {
    for (int32_t i = 0; i < conditions.Count(); ++i)
      if (IsKeyCondition(conditions[i]) && cursor.IsIndexActive() && conditions[i].IndexID == cursor.IndexID) {
        primary = i;
        return;
      }
  }
  // By cost, in page reads.
  const TKSTSessionID session = cursor.SessionID();
  const int64_t n = table.GetTableRecordCount(&cursor);
  const int32_t page_data = table.PageManager() != nullptr ? table.PageManager()->DataSize() : 0;
  const double d = page_data > 0 ? page_data : 4096.0;
  const double s = table.GetRecordSize();
  auto& mutable_conditions = const_cast<TKSTScanSearchConditionArray&>(conditions);
  const auto residual = [&](int32_t a, int32_t b) {
    TKSTDetachedNodes lent;
    DetachUsedNodes(mutable_conditions, a, b, lent, NullBoundTest(table));
    return Scan::HasResidual(cursor, conditions, a, b);
  };
  const auto estimate = [&](int32_t a, int32_t b) {
    const TKSTScanSearchCondition& first = conditions[a];
    // An equality bounds its range on both sides: alone, it would count
    // every entry from the start of the index to its key, and a lookup of
    // a key late in the index would lose to a full scan.
    const TKSTScanSearchCondition* second =
        b >= 0 ? &conditions[b] : (first.SearchOperator == sopEqual ? &first : nullptr);
    const double c = static_cast<double>(IndexOf(table, first.IndexID).ApproxCount(session, &first, second, n));
    const double e = EntrySize(table, first.IndexID);
    double cost = c * e / d;
    const bool other_index = cursor.IsIndexActive() && first.IndexID != cursor.IndexID;
    if (residual(a, b) || other_index || !cursor.IsIndexActive()) cost += c * s / d;
    if (other_index) cost += c * e / d;
    return cost;
  };
  double best = static_cast<double>(n);
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (!IsKeyCondition(conditions[i])) continue;
    int32_t pair = -1;
    // A pair spans a range only as one lower and one upper bound.
    if (i + 1 < conditions.Count() && IsKeyCondition(conditions[i + 1]) &&
        conditions[i + 1].IndexID == conditions[i].IndexID) {
      TKSTIndex& index = IndexOf(table, conditions[i].IndexID);
      const int di = index.ConditionDirection(conditions[i]);
      const int dj = index.ConditionDirection(conditions[i + 1]);
      if (di * dj < 0) pair = i + 1;
    }
    const double cost = estimate(i, pair);
    if (cost < best) {
      best = cost;
      primary = i;
      secondary = pair;
    }
    if (pair >= 0) ++i;
  }
  if (primary >= 0 && page_data > 0) {
    const int64_t done = from_end ? 0 : table.RecordManager()->EstimateRecNo(session, cursor.CurrentRecordID);
    const double remaining = static_cast<double>(n - done);
    const double full = cursor.IsIndexActive() ? remaining : remaining * s / d;
    if (full < best) primary = secondary = -1;
  }
  if (secondary >= 0) {
    TKSTIndex& index = IndexOf(table, conditions[primary].IndexID);
    const bool primary_is_lower = index.ConditionDirection(conditions[primary]) < 0;
    if (primary_is_lower != forward) std::swap(primary, secondary);
  }
}

// ---------------------------------------------------------------- the scanner

bool TKSTTableScans::RecordMatchesCursor(TKSTTableData& table, TKSTCursorState& cursor, const uint8_t* record) {
  if (cursor.IsIndexActive()) {
    TKSTIndex& index = IndexOf(table, cursor.IndexID);
    if (cursor.RangeStart != nullptr) {
      const int r = index.CompareRecordKeys(record, cursor.RangeStart, cursor.RangeStartFieldCount);
      if (cursor.RangeStartExclusive ? r <= 0 : r < 0) return false;
    }
    if (cursor.RangeEnd != nullptr) {
      const int r = index.CompareRecordKeys(record, cursor.RangeEnd, cursor.RangeEndFieldCount);
      if (cursor.RangeEndExclusive ? r >= 0 : r > 0) return false;
    }
  }
  if (!ExpressionAccepts(cursor.FilterExpression.get(), record)) return false;
  if (!ExpressionAccepts(cursor.ScanCondition, record)) return false;
  return CallbackAccepts(table, cursor, cursor.CurrentRecordID, record);
}

void TKSTTableScans::FillRecordBitmap(TKSTTableData& table, TKSTCursorState& cursor) {
  TKSTRecordBitmap& bitmap = *cursor.RecordBitmap;
  const TKSTCursorPosition position = cursor.SavePosition();
  struct Back {
    TKSTCursorState& c;
    TKSTCursorPosition p;
    ~Back() { c.RestorePosition(p); }
  } back{cursor, position};
  cursor.Bof = true;
  cursor.Eof = false;
  TKSTRecordID unused;
  ScanForRecord(table, cursor, nullptr, nullptr, true, &bitmap, unused);
  bitmap.Active = true;
  if (cursor.IsSortedByFieldList() && cursor.IsIndexActive())
    IndexOf(table, cursor.IndexID).PartialKeyScan(cursor.SessionID(), &bitmap, cursor.SortFieldCount);
}

uint8_t TKSTTableScans::GetRecordInView(TKSTTableData& table, TKSTCursorState& cursor, uint8_t mode) {
  const TKSTSessionID session = cursor.SessionID();
  if (mode == grmCurrent) {
    if (!ReadByID(table, session, cursor.CurrentRecordID, cursor.CurrentRecord)) return grNotFound;
    return RecordMatchesCursor(table, cursor, cursor.CurrentRecord) ? grRecordRead : grNotFound;
  }
  if (!cursor.RecordBitmap) cursor.RecordBitmap = std::make_unique<TKSTRecordBitmap>(&table);
  TKSTRecordBitmap& bitmap = *cursor.RecordBitmap;
  const bool forward = mode == grmNext;
  const bool from_end = cursor.Bof || cursor.Eof;
  TKSTRecordID found;
  bool any = false;
  if (cursor.IsSortedByFieldList()) {
    // A view sorted by a field list shows one record per distinct sort key,
    // which its filled bitmap holds (the partial-key scan thins it), the same
    // walked either way.
    table.RefreshRecordBitmap(cursor);
    any = WalkRecordBitmap(table, cursor, bitmap, forward, from_end, found);
  } else {
    any = ScanForRecord(table, cursor, nullptr, nullptr, false, &bitmap, found, forward, from_end);
  }
  if (!any) {
    cursor.Bof = !forward;
    cursor.Eof = forward;
    return forward ? grEof : grBof;
  }
  if (!ReadByID(table, session, found, cursor.CurrentRecord)) return grNotFound;
  cursor.CurrentRecordID = found;
  cursor.Bof = cursor.Eof = false;
  return grRecordRead;
}

bool TKSTTableScans::FindWithCondition(TKSTTableData& table, TKSTCursorState& cursor, TKSTExpression& condition) {
  cursor.Bof = true;
  cursor.Eof = false;
  TKSTRecordID found;
  if (!ScanForRecord(table, cursor, &condition, nullptr, false, nullptr, found)) return false;
  cursor.CurrentRecordID = found;
  return true;
}

bool TKSTTableScans::GotoKey(TKSTTableData& table, TKSTCursorState& cursor, uint8_t search_operator) {
  TKSTScanSearchCondition key(true);
  key.SetBorrowedKeyBuffer(cursor.SearchKey, cursor.KeyBufferSize);
  key.IndexID = cursor.IndexID;
  key.KeyColumnCount = cursor.SearchKeyFieldCount;
  key.SearchOperator = search_operator;
  cursor.Bof = true;
  cursor.Eof = false;
  TKSTRecordID found;
  if (!ScanForRecord(table, cursor, nullptr, &key, false, nullptr, found)) return false;
  cursor.CurrentRecordID = found;
  return true;
}

int64_t TKSTTableScans::IndexPositionOf(TKSTTableData& table, TKSTCursorState& cursor, const uint8_t* record) {
  return PositionInCursorIndex(table, cursor, record);
}

TKSTRecordID TKSTTableScans::RecordAtIndexPosition(TKSTTableData& table, TKSTCursorState& cursor, int64_t position) {
  return RecordAtPosition(table, cursor, position);
}

void InstallTableScans() {
  static TKSTTableScans scans;
  InstallTableScanner(&scans);
}

}  // namespace kst
