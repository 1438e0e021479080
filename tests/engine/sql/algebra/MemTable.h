// A table component holding its rows in memory, and the factory that makes
// the operators' result tables among them, for tests and the benchmark.
//
// Orders are stable sorts by the values' own comparison (nulls first),
// which is how an index over the fields orders them; unique indexes treat
// nulls as equal. A scan condition is evaluated once per First over every
// record, with the table standing on that record. RecordCount is the count
// of stored records, as a table's record count is, whatever the condition.
// An autoinc field given no value is numbered on Post, as a table does.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/expr/Expression.h"
#include "engine/sql/algebra/OperatorTable.h"
#include "platform/rtl/Collation.h"

namespace kst::test {

// One stored table's definition and rows, shared through shared_ptr by the factory's map and every
// MemTable opened on it. Each row holds one value per field, in field order.
struct MemData {
  std::string name;
  bool temporary = false;
  std::vector<TKSTOperatorFieldDef> fields;
  std::vector<std::vector<TKSTVariant>> rows;
  std::vector<TKSTOperatorIndexDef> indexes;
  // The last autoinc number given out; Post pre-increments it, so the first number is 1.
  int64_t next_autoinc = 0;
};

class MemFactory;

// Keeps the cursor state (view, position, order, condition, pending record) per instance, while
// the rows are shared. Two MemTables on the same data therefore see each other's posts, and each
// rebuilds its own view.
class MemTable : public TKSTOperatorTable {
 public:
  MemTable(std::shared_ptr<MemData> data, MemFactory* factory) : data_(std::move(data)), factory_(factory) {}

  std::string TableName() override { return data_->name; }
  std::string SessionName() override { return "Default"; }
  bool InMemory() override { return false; }
  bool Temporary() override { return data_->temporary; }
  bool DisableTempFiles() override { return false; }
  bool Active() override { return active_; }
  void Open() override {
    // fail_open lets a test make Open raise error 99999 before the table becomes active. A
    // successful open marks the view for a rebuild.
    if (fail_open) throw EKSTException(99999, "cannot open");
    active_ = true;
    dirty_ = true;
  }
  void Close() override {
    active_ = false;
    // on_give_up runs after the table is inactive, so the hook sees it already closed.
    if (on_give_up) on_give_up();
  }

  int32_t FieldCount() override { return static_cast<int32_t>(data_->fields.size()); }
  TKSTOperatorFieldDef FieldDef(int32_t field) override { return data_->fields.at(static_cast<size_t>(field)); }

  void First() override {
    // A rebuild happens only when the rows, the order or the condition changed since the last one;
    // BuildView also resets the position.
    if (dirty_) BuildView();
    pos_ = 0;
  }
  void Next() override {
    // The position never passes the end of the view, so repeated Next calls at the end keep Eof
    // true.
    if (pos_ < view_.size()) ++pos_;
  }
  bool Eof() override {
    // Eof also rebuilds, so asking before First already reflects the current rows and condition.
    if (dirty_) BuildView();
    return pos_ >= view_.size();
  }
  bool IsEmpty() override {
    // While BuildView is evaluating the condition, the table stands on a record, so it reports
    // being non-empty without looking at the half-built view.
    if (evaluating_ >= 0) return false;
    if (dirty_) BuildView();
    return view_.empty();
  }
  int64_t RecordCount() override { return static_cast<int64_t>(data_->rows.size()); }
  void ReadField(int32_t field, TKSTVariant& value) override {
    // During condition evaluation the record under evaluation is read; otherwise the view's
    // current one. Past the end there is none, and error 99998 is raised.
    const int64_t row = evaluating_ >= 0 ? evaluating_ : (pos_ < view_.size() ? view_[pos_] : -1);
    if (row < 0) throw EKSTException(99998, "no current record");
    const TKSTVariant& v = data_->rows[static_cast<size_t>(row)][static_cast<size_t>(field)];
    value.Clear(vkNone);
    value.Assign(v, true);
  }

  // A bookmark is the position in the view as decimal text. It stays meaningful only until the
  // next rebuild reorders or filters the view.
  std::string GetBookmark() override { return std::to_string(pos_); }
  void GotoBookmark(const std::string& bookmark) override { pos_ = std::stoul(bookmark); }

  bool HasIndexSelected() override { return index_selected_; }
  bool HasIndexFor(const TKSTOperatorOrder&) override { return false; }
  // Sorting is deferred to the next rebuild; orders_set counts the calls so tests can see how
  // often an order was asked for.
  void SetOrder(const TKSTOperatorOrder& order) override {
    order_ = order;
    index_selected_ = true;
    dirty_ = true;
    ++orders_set;
  }
  void AddIndex(const TKSTOperatorIndexDef& index) override {
    // The index goes into the shared data, so other tables on it see the index too. The unique
    // sets are dropped and rebuilt at the next CheckConstraints or Post.
    data_->indexes.push_back(index);
    unique_sets_built_ = false;
    unique_sets_.clear();
  }
  void SelectIndex(const std::string& name) override {
    // An unknown name leaves the order unchanged; if several indexes share the name, each is
    // applied and the last one wins.
    for (const TKSTOperatorIndexDef& i : data_->indexes)
      if (i.Name == name) SetOrder(i.Order);
  }
  void SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* op, TKSTCursor* outer) override {
    condition_ = condition;
    // The table keeps only the pointer and never deletes the condition, so the caller must keep it
    // alive while the table scans.
    if (condition_ != nullptr) condition_->BindToOperators(op, nullptr, outer);
    dirty_ = true;
  }
  void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& display_names) override {
    // The projection is only recorded, for tests to inspect; ReadField still serves every field.
    projection = names;
    projection_display = display_names;
  }

  void Append() override {
    // Starts a pending record with one empty value of each field's kind, so fields never set stay
    // null.
    pending_.clear();
    for (const TKSTOperatorFieldDef& f : data_->fields) pending_.emplace_back(FieldKindToValueKind(f.DataType));
  }
  void SetField(int32_t field, const TKSTVariant& value) override {
    TKSTVariant& p = pending_.at(static_cast<size_t>(field));
    const uint8_t kind = FieldKindToValueKind(data_->fields[static_cast<size_t>(field)].DataType);
    // Clearing to the field's kind first means a null value leaves a typed null rather than the
    // value's own kind.
    p.Clear(kind);
    if (value.IsNull()) return;
    p.Assign(value, true);
    if (p.Kind() != kind && !p.IsString()) p.ConvertTo(kind);  // texts stay as given (memo)
  }
  void CopyField(int32_t field, TKSTOperatorTable& source, int32_t source_field) override {
    TKSTVariant v;
    // Reads through the source's ReadField, so the source must stand on a record; otherwise error
    // 99998 is raised.
    source.ReadField(source_field, v);
    SetField(field, v);
  }
  bool CheckConstraints() override;
  void Post() override;
  void Cancel() override { pending_.clear(); }

  bool LockTable(uint8_t, int32_t, int32_t) override {
    // Every call counts, refused ones included; refuse_lock makes the lock fail while still
    // raising the count.
    ++locks_held;
    return !refuse_lock;
  }
  bool UnlockTable(uint8_t) override {
    --locks_held;
    if (on_give_up) on_give_up();
    return true;
  }
  void DeleteTemporary() override;
  MemData& Data() { return *data_; }

  bool fail_open = false;
  bool refuse_lock = false;
  // Called after the table was closed, unlocked or deleted (a failure of
  // the platform under the close, say); nothing when empty.
  std::function<void()> on_give_up;
  // -1 means never. From n on, Post raises "disk full" once the table already holds n rows.
  int64_t fail_post_after = -1;
  // Net lock count: each LockTable call adds one and each UnlockTable removes one.
  int32_t locks_held = 0;
  int32_t orders_set = 0;
  std::vector<std::string> projection;
  std::vector<std::string> projection_display;

 private:
  // Field names match without regard to case. An unknown name raises std::runtime_error, so a bad
  // order fails at the rebuild.
  int32_t FieldNo(const std::string& name) const {
    for (size_t i = 0; i < data_->fields.size(); ++i)
      if (platform::AnsiSameText(data_->fields[i].Name, name)) return static_cast<int32_t>(i);
    throw std::runtime_error("no field " + name);
  }
  // An order with its field numbers looked up once.
  struct Compiled {
    std::vector<int32_t> fields;
    std::vector<bool> descending;
    std::vector<bool> case_insensitive;
  };
  // For each order field, records its number and whether its name appears in the Descending and
  // CaseInsensitive lists, also matched without regard to case.
  Compiled Compile(const TKSTOperatorOrder& order) const {
    Compiled c;
    for (const std::string& f : order.Fields) {
      c.fields.push_back(FieldNo(f));
      c.descending.push_back(NameListHasName(order.Descending, f));
      c.case_insensitive.push_back(NameListHasName(order.CaseInsensitive, f));
    }
    return c;
  }
  // -1, 0, 1 of two stored rows (or the pending one, -1) under `order`.
  int CompareRows(int64_t a, int64_t b, const Compiled& order) const {
    for (size_t k = 0; k < order.fields.size(); ++k) {
      const size_t n = static_cast<size_t>(order.fields[k]);
      const TKSTVariant& x = a < 0 ? pending_[n] : data_->rows[static_cast<size_t>(a)][n];
      const TKSTVariant& y = b < 0 ? pending_[n] : data_->rows[static_cast<size_t>(b)][n];
      const CompareResult r = x.Compare(y, false, order.case_insensitive[k], false);
      // The first field that differs decides, and a descending field flips the sign. Under (k
      // descending, s), k=2 against k=1 gives crGreater, so 1, flipped to -1: the row with k=2
      // sorts first.
      int c = r == crLess ? -1 : r == crGreater ? 1 : 0;
      if (order.descending[k]) c = -c;
      if (c != 0) return c;
    }
    return 0;
  }
  static bool NameListHasName(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& n : list)
      if (platform::AnsiSameText(n, name)) return true;
    return false;
  }
  void BuildView();
  void BuildUniqueSets();

  // A unique index: the stored rows (and the pending one as -1) by key.
  struct RowLess {
    const MemTable* table;
    Compiled order;
    // Rows with equal keys are one element of the set. Inserting a second row with the same key
    // leaves the set unchanged, and find(-1) locates a stored row whose key equals the pending
    // record's.
    bool operator()(int64_t a, int64_t b) const { return table->CompareRows(a, b, order) < 0; }
  };
  using RowSet = std::set<int64_t, RowLess>;
  // One set per unique index, in the order of the indexes; non-unique indexes get none.
  std::vector<std::unique_ptr<RowSet>> unique_sets_;
  bool unique_sets_built_ = false;

  std::shared_ptr<MemData> data_;
  MemFactory* factory_;
  bool active_ = false;
  // True while the view no longer matches the rows, order or condition; First, Eof and IsEmpty
  // rebuild on it.
  bool dirty_ = true;
  bool index_selected_ = false;
  TKSTOperatorOrder order_;
  std::vector<int64_t> view_;
  size_t pos_ = 0;
  // The row the scan condition is being evaluated on, or -1; ReadField serves this row first.
  int64_t evaluating_ = -1;
  TKSTExpression* condition_ = nullptr;
  // The record being built between Append and Post or Cancel; empty otherwise.
  std::vector<TKSTVariant> pending_;
};

// Tables by name; result tables come and go through the operators.
class MemFactory : public TKSTOperatorTableFactory {
 public:
  // Each factory replaces the global one for its lifetime. Factories must therefore be destroyed
  // in the reverse order of their construction for the right one to be restored.
  MemFactory() { previous_ = InstallOperatorTableFactory(this); }
  ~MemFactory() override { InstallOperatorTableFactory(previous_); }

  std::unique_ptr<TKSTOperatorTable> CreateResultTable(const TKSTResultTableSpec& spec) override {
    // A forced failure raises before anything is recorded, so created and tables stay unchanged.
    if (fail_create) throw EKSTException(99997, "cannot create");
    auto data = std::make_shared<MemData>();
    data->name = spec.TableName;
    data->temporary = spec.Temporary;
    data->fields = spec.Fields;
    data->indexes = spec.Indexes;
    // A spec with an existing name replaces the map entry, while tables already open on the old
    // data keep it through their shared_ptr.
    tables[spec.TableName] = data;
    last_spec = spec;
    ++created;
    auto t = std::make_unique<MemTable>(data, this);
    t->Open();
    // The failure threshold is copied at creation, so changing the factory's value later affects
    // only tables created afterwards.
    t->fail_post_after = fail_post_after;
    return t;
  }
  // Only the table name is looked up; the first argument is ignored.
  bool TableExists(const std::string&, const std::string& name) override { return tables.count(name) != 0; }

  // A stored table with fields (name, kind) and rows of values.
  std::shared_ptr<MemData> Add(const std::string& name, std::vector<TKSTOperatorFieldDef> fields) {
    auto data = std::make_shared<MemData>();
    data->name = name;
    data->fields = std::move(fields);
    tables[name] = data;
    return data;
  }
  std::unique_ptr<MemTable> Open(const std::string& name) {
    auto t = std::make_unique<MemTable>(tables.at(name), this);
    t->Open();
    return t;
  }
  // Counts temporary tables still in the map. DeleteTemporary erases a table's entry, so the count
  // drops as result tables are deleted.
  int32_t TemporaryCount() const {
    int32_t n = 0;
    for (const auto& [name, data] : tables) n += data->temporary ? 1 : 0;
    return n;
  }

  std::map<std::string, std::shared_ptr<MemData>> tables;
  TKSTResultTableSpec last_spec;
  int32_t created = 0;
  bool fail_create = false;
  int64_t fail_post_after = -1;  // result tables raise on the Post after this many rows

 private:
  TKSTOperatorTableFactory* previous_;
};

inline void MemTable::BuildView() {
  // dirty_ is cleared first, so an Eof or IsEmpty call made by the condition during evaluation
  // does not start a second rebuild.
  dirty_ = false;
  view_.clear();
  for (int64_t i = 0; i < static_cast<int64_t>(data_->rows.size()); ++i) view_.push_back(i);
  if (!order_.Fields.empty()) {
    const Compiled order = Compile(order_);
    // The stable sort keeps rows that compare equal in their stored order, and nulls sort first
    // through Compare.
    std::stable_sort(view_.begin(), view_.end(), [&](int64_t a, int64_t b) { return CompareRows(a, b, order) < 0; });
  }
  // The filter runs after the sort, so kept rows stay in order. The condition is evaluated once
  // per row, with evaluating_ naming that row.
  if (condition_ != nullptr) {
    std::vector<int64_t> kept;
    for (int64_t r : view_) {
      evaluating_ = r;
      const bool keep = condition_->GetBoolean();
      evaluating_ = -1;
      if (keep) kept.push_back(r);
    }
    view_ = std::move(kept);
  }
  // Every rebuild returns to the first row of the new view.
  pos_ = 0;
}

inline bool MemTable::CheckConstraints() {
  BuildUniqueSets();
  for (auto& set : unique_sets_)
    if (set->find(-1) != set->end()) return false;
  return true;
}

inline void MemTable::BuildUniqueSets() {
  // Built once, from the stored rows, until AddIndex drops the sets.
  if (unique_sets_built_) return;
  unique_sets_built_ = true;
  for (const TKSTOperatorIndexDef& index : data_->indexes) {
    if (!index.Unique) continue;
    auto set = std::make_unique<RowSet>(RowLess{this, Compile(index.Order)});
    for (int64_t r = 0; r < static_cast<int64_t>(data_->rows.size()); ++r) set->insert(r);
    unique_sets_.push_back(std::move(set));
  }
}

inline void MemTable::Post() {
  // The check comes before any change. With fail_post_after 2, the first two posts store rows and
  // the third raises, leaving the table at two rows.
  if (fail_post_after >= 0 && static_cast<int64_t>(data_->rows.size()) >= fail_post_after)
    throw EKSTException(99996, "disk full");
  for (size_t f = 0; f < data_->fields.size(); ++f)
    if (IsAutoincFieldKind(data_->fields[f].DataType) && pending_[f].IsNull()) {
      pending_[f].Clear(FieldKindToValueKind(data_->fields[f].DataType));
      pending_[f].SetAsLargeint(++data_->next_autoinc);
    }
  // The sets must exist before the new row is added, so that they are built from the older rows
  // and then receive the new row's index. Post does not call CheckConstraints itself.
  BuildUniqueSets();
  data_->rows.push_back(std::move(pending_));
  pending_.clear();
  for (auto& set : unique_sets_) set->insert(static_cast<int64_t>(data_->rows.size()) - 1);
  dirty_ = true;
}

inline void MemTable::DeleteTemporary() {
  active_ = false;
  // The shared data stays alive while this table holds it; only the factory's map entry goes, so
  // TableExists and TemporaryCount stop seeing it.
  if (factory_ != nullptr) factory_->tables.erase(data_->name);
  if (on_give_up) on_give_up();
}

}  // namespace kst::test
