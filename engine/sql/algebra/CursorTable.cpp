#include "engine/sql/algebra/CursorTable.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/local/EngineError.h"
#include "engine/local/LocalBLOBStream.h"
#include "engine/sql/algebra/AO.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "engine/storage/btree/RecordKeyRef.h"
#include "engine/storage/memory/TemporaryDatabaseData.h"
#include "engine/storage/table/ConstraintManager.h"

namespace kst {

namespace {

void OrderLists(const TKSTOperatorOrder& order, std::vector<std::string>& directions,
                std::vector<std::string>& cases) {
  for (const std::string& f : order.Fields) {
    directions.push_back(NameListHas(order.Descending, f) ? "DESC" : "ASC");
    cases.push_back(NameListHas(order.CaseInsensitive, f) ? "NO_CASE" : "CASE");
  }
}

}  // namespace

TKSTCursorTable::TKSTCursorTable(std::unique_ptr<TKSTLocalCursor> cursor) : cursor_(std::move(cursor)) {}

TKSTCursorTable::~TKSTCursorTable() {
  // Nothing here may raise (the process would end): the table is being
  // given up, whatever its close raised (the engine, the platform under it,
  // a failed allocation).
  try {
    if (cursor_->TableOpened) cursor_->CloseTable();
  } catch (const std::exception&) {
  }
  FreeBuffer();
}

std::string TKSTCursorTable::SessionName() {
  return cursor_->Session != nullptr ? cursor_->Session->SessionName : std::string();
}

void TKSTCursorTable::FreeBuffer() {
  if (record_ == nullptr) return;
  cursor_->CurrentRecord = nullptr;
  cursor_->FreeRecordBuffer(record_);
  record_ = nullptr;
}

void TKSTCursorTable::Open() {
  if (cursor_->TableOpened) return;
  cursor_->OpenTable({}, {}, {});
  cursor_->InitFieldDefs();
  FreeBuffer();
  record_ = cursor_->AllocRecordBuffer();
  cursor_->CurrentRecord = record_;
  positioned_ = false;
}

void TKSTCursorTable::Close() {
  positioned_ = false;
  cursor_->CloseTable();
}

int32_t TKSTCursorTable::FieldCount() { return cursor_->PhysicalFieldDefs.GetCount(); }

TKSTOperatorFieldDef TKSTCursorTable::FieldDef(int32_t field) {
  const TKSTFieldDef& f = *cursor_->PhysicalFieldDefs.GetFieldDef(field);
  TKSTOperatorFieldDef d;
  d.Name = f.Name();
  d.DataType = f.AdvancedType;
  d.Size = f.DeclaredSize;
  d.BlobCompressionAlgorithm = f.BlobCompressionAlgorithm;
  d.BlobCompressionMode = f.BlobCompressionMode;
  d.BlobBlockSize = f.BlobBlockSize;
  return d;
}

void TKSTCursorTable::Read(uint8_t mode) {
  if (positioned_) cursor_->FreeRecordBlobs(record_);
  positioned_ = cursor_->GetRecord(mode) == grRecordRead;
}

void TKSTCursorTable::First() {
  if (ordered_in_memory_) {
    ordered_next_ = 0;
    StepInOrder();
    return;
  }
  cursor_->First();
  Read(grmNext);
}

void TKSTCursorTable::Next() {
  if (ordered_in_memory_)
    StepInOrder();
  else
    Read(grmNext);
}

void TKSTCursorTable::StepInOrder() {
  positioned_ = false;
  // A record gone since the order was taken is passed over.
  while (!positioned_ && ordered_next_ < ordered_.size()) GotoRecord(ordered_[ordered_next_++]);
}

// Bookmark bytes: the record id's encoded form.
std::string TKSTCursorTable::GetBookmark() {
  std::string bookmark(TKSTRecordID::kEncodedLength, '\0');
  cursor_->CurrentRecordID.EncodeTo(reinterpret_cast<uint8_t*>(bookmark.data()));
  return bookmark;
}

void TKSTCursorTable::GotoBookmark(const std::string& bookmark) {
  GotoRecord(bookmark);
  // An order kept in memory reads on after the record gone to.
  if (!ordered_in_memory_) return;
  const auto at = ordered_at_.find(bookmark);
  ordered_next_ = at == ordered_at_.end() ? ordered_.size() : at->second + 1;
}

void TKSTCursorTable::GotoRecord(const std::string& bookmark) {
  if (bookmark.size() != TKSTRecordID::kEncodedLength) throw EKSTException(kErrAOBookmark);
  TKSTCursorPosition position = cursor_->SavePosition();
  position.Bof = false;
  position.Eof = false;
  position.RecordID = TKSTRecordID::DecodeFrom(reinterpret_cast<const uint8_t*>(bookmark.data()));
  cursor_->RestorePosition(position);
  Read(grmCurrent);
}

bool TKSTCursorTable::HasIndexFor(const TKSTOperatorOrder& order) {
  std::vector<std::string> directions, cases;
  OrderLists(order, directions, cases);
  return cursor_->FindTemporaryIndex(order.Fields, directions, cases);
}

int32_t TKSTCursorTable::OrderField(const std::string& name) {
  if (const TKSTFieldDef* def = cursor_->PhysicalFieldDefs.FindFieldDef(name)) return def->FieldNo;
  if (const TKSTFieldDef* visible = cursor_->VisibleFieldDefs.FindFieldDef(name)) return visible->FieldNo;
  return -1;
}

bool TKSTCursorTable::OrdersByMemo(const TKSTOperatorOrder& order) {
  bool memo = false;
  for (const std::string& f : order.Fields) {
    const int32_t n = OrderField(f);
    if (n < 0) return false;  // the index refuses the order with its reason
    const uint8_t kind = cursor_->PhysicalFieldDefs.GetFieldDef(n)->BaseType;
    memo = memo || kind == vkMemo || kind == vkWideMemo;
  }
  return memo;
}

void TKSTCursorTable::SelectIndex(const std::string& name) {
  ordered_in_memory_ = false;
  cursor_->SetIndexByName(name);
}

void TKSTCursorTable::SortInMemory(const TKSTOperatorOrder& order) {
  struct Key {
    int32_t field;
    bool descending;
    bool case_insensitive;
  };
  std::vector<Key> keys;
  for (const std::string& f : order.Fields)
    keys.push_back({OrderField(f), NameListHas(order.Descending, f), NameListHas(order.CaseInsensitive, f)});
  struct Row {
    std::vector<TKSTVariant> values;
    std::string bookmark;
  };
  std::vector<Row> rows;
  ordered_in_memory_ = false;
  for (First(); !Eof(); Next()) {
    Row row;
    row.values.resize(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      ReadField(keys[k].field, row.values[k]);
      // Compared as text: converted once, not at every comparison.
      if (row.values[k].Kind() == vkMemo) row.values[k].ConvertTo(vkString);
    }
    row.bookmark = GetBookmark();
    rows.push_back(std::move(row));
  }
  // Equal keys keep the records' own order, as an index breaks ties by the
  // record; nulls come first.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const CompareResult r = a.values[k].Compare(b.values[k], false, keys[k].case_insensitive, false);
      if (r == crEqual) continue;
      return (r == crLess) != keys[k].descending;
    }
    return false;
  });
  ordered_.clear();
  ordered_at_.clear();
  ordered_.reserve(rows.size());
  for (Row& row : rows) {
    ordered_at_.emplace(row.bookmark, ordered_.size());
    ordered_.push_back(std::move(row.bookmark));
  }
  ordered_next_ = 0;
  if (&order != &memory_order_) memory_order_ = order;
  ordered_in_memory_ = true;
  positioned_ = false;
}

void TKSTCursorTable::SetOrder(const TKSTOperatorOrder& order) {
  if (OrdersByMemo(order)) {
    SortInMemory(order);
    return;
  }
  ordered_in_memory_ = false;
  std::vector<std::string> directions, cases;
  OrderLists(order, directions, cases);
  bool created = false;
  std::string name;
  cursor_->CreateTemporaryIndex(order.Fields, directions, cases, created, name);
  cursor_->SetIndexByName(name);
  positioned_ = false;
}

namespace {

// The table's fields for a key over the cursor's records. Only whole keys
// built from records in hand are compared, so no record is ever read back.
class CursorKeyTable : public TKSTKeyTable {
 public:
  explicit CursorKeyTable(TKSTTableData* table) : table_(table) {}
  bool HasFieldManager() const override { return table_ != nullptr && table_->FieldManager() != nullptr; }
  const TKSTFieldDefs* KeyFieldDefs() const override { return &table_->FieldManager()->FieldDefs(); }
  bool ReadKeyRecord(TKSTSessionID, const TKSTRecordID&, uint8_t*) override { return false; }

 private:
  TKSTTableData* table_;
};

// Beyond this many rows the kept keys cost more than the index they save.
constexpr int64_t kMaxRowsKeptInOrder = 100000;

}  // namespace

bool TKSTCursorTable::SelectFirstInOrder(const TKSTOperatorOrder& order, int64_t count,
                                         std::vector<std::string>& bookmarks) {
  bookmarks.clear();
  if (count < 0 || count > kMaxRowsKeptInOrder || order.Fields.empty()) return false;
  // No key holds a memo: the table is ordered in memory instead.
  if (OrdersByMemo(order)) return false;
  if (cursor_->TableData == nullptr || cursor_->IsIndexActive()) return false;
  // The key an index over the order would hold: the same definition, so
  // the same comparison of every kind, collation, null and direction.
  std::vector<std::string> fields, directions, cases;
  OrderLists(order, directions, cases);
  for (const std::string& f : order.Fields) {
    const TKSTFieldDef* def = cursor_->PhysicalFieldDefs.FindFieldDef(f);
    if (def == nullptr) {
      const TKSTFieldDef* visible = cursor_->VisibleFieldDefs.FindFieldDef(f);
      if (visible != nullptr) def = cursor_->PhysicalFieldDefs.GetFieldDef(visible->FieldNo);
    }
    if (def == nullptr) return false;
    fields.push_back(def->Name());
  }
  TKSTIndexDef definition;
  definition.SetColumns(fields, directions, cases);
  CursorKeyTable key_table(cursor_->TableData);
  TKSTRecordKeyRef key_ref;
  key_ref.Setup(definition, &key_table);
  if (count == 0) return true;

  // A heap of the best rows so far, the worst on top. Each kept row is a
  // slot of `keys` (its full key) and its record id; equal keys go by
  // record id, as an index breaks ties.
  const size_t key_size = static_cast<size_t>(key_ref.FullKeySize());
  constexpr size_t kIdSize = TKSTRecordID::kEncodedLength;
  const size_t slot_size = key_size + kIdSize;
  std::vector<uint8_t> keys;
  std::vector<uint8_t> candidate(slot_size);
  std::vector<size_t> heap;  // slot numbers
  auto slot = [&](size_t n) { return keys.data() + n * slot_size; };
  auto before = [&](const uint8_t* a, const uint8_t* b) {
    const int r = key_ref.CompareKeys(a, b);
    if (r != 0) return r < 0;
    return CompareIndexValues(a + key_size, b + key_size, static_cast<int32_t>(kIdSize)) < 0;
  };
  auto heap_less = [&](size_t a, size_t b) { return before(slot(a), slot(b)); };
  const size_t limit = static_cast<size_t>(count);
  for (First(); !Eof(); Next()) {
    key_ref.FullKeyFromRecord(record_, candidate.data());
    cursor_->CurrentRecordID.EncodeTo(candidate.data() + key_size);
    if (heap.size() < limit) {
      keys.insert(keys.end(), candidate.begin(), candidate.end());
      heap.push_back(heap.size());
      std::push_heap(heap.begin(), heap.end(), heap_less);
    } else if (before(candidate.data(), slot(heap.front()))) {
      std::pop_heap(heap.begin(), heap.end(), heap_less);
      std::memcpy(slot(heap.back()), candidate.data(), slot_size);
      std::push_heap(heap.begin(), heap.end(), heap_less);
    }
  }
  std::sort_heap(heap.begin(), heap.end(), heap_less);
  bookmarks.reserve(heap.size());
  for (size_t n : heap) bookmarks.emplace_back(reinterpret_cast<const char*>(slot(n) + key_size), kIdSize);
  return true;
}

void TKSTCursorTable::AddIndex(const TKSTOperatorIndexDef& index) {
  TKSTIndexDef def;
  def.SetName(index.Name);
  std::vector<std::string> directions, cases;
  OrderLists(index.Order, directions, cases);
  def.SetColumns(index.Order.Fields, directions, cases);
  def.IsUnique = index.Unique ? 1 : 0;
  cursor_->AddIndex(def);
}

void TKSTCursorTable::SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator,
                                       TKSTCursor* outer_cursor) {
  cursor_->SetScanCondition(condition, relational_operator, outer_cursor);
  positioned_ = false;
  // An order kept in memory holds the records of the old condition.
  if (ordered_in_memory_) SortInMemory(memory_order_);
}

void TKSTCursorTable::SetProjection(const std::vector<std::string>& names,
                                    const std::vector<std::string>& display_names) {
  cursor_->SetProjection(names, display_names);
}

void TKSTCursorTable::Append() {
  if (positioned_) cursor_->FreeRecordBlobs(record_);
  positioned_ = false;
  // A new record starts from the columns' declared defaults, so that a
  // column an INSERT leaves out takes its default; result tables of TEMP
  // declare none.
  cursor_->InitRecord(record_, true);
  WriteBlobDefaults();
}

// The record holds only a BLOB's place, so a BLOB or memo default is written
// through a stream of the cursor; a value stored later replaces it.
void TKSTCursorTable::WriteBlobDefaults() {
  if (cursor_->TemporaryTable) return;
  for (int32_t i = 0; i < cursor_->VisibleFieldDefs.GetCount(); ++i) {
    const TKSTFieldDef& def = *cursor_->VisibleFieldDefs.GetFieldDef(i);
    if ((def.BaseType != vkBlob && def.BaseType != vkMemo) || def.DefaultValue.IsNull()) continue;
    const std::string text = def.BlobDefaultText();
    if (text.empty()) continue;
    TKSTStream* stream = cursor_->OpenBlob(true, false, i, TKSTLocalBLOBStream::kModeWrite, false);
    if (stream == nullptr) throw EKSTEngineError(cursor_->ResultCode, cursor_->ResultMessage);
    stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    cursor_->CloseBlobStream(stream);
  }
}

void TKSTCursorTable::ReadField(int32_t field, TKSTVariant& value) {
  if (field < 0 || field >= cursor_->PhysicalFieldDefs.GetCount() ||
      !IsBlobValueKind(cursor_->PhysicalFieldDefs.GetFieldDef(field)->BaseType)) {
    cursor_->GetFieldValue(value, field, true);
    return;
  }
  const uint8_t kind = cursor_->PhysicalFieldDefs.GetFieldDef(field)->BaseType;
  value.Clear(kind);
  const std::string bytes = cursor_->ReadMemoText(record_, field);
  if (bytes.empty()) return;
  if (kind == vkWideMemo) {
    // Stored as ANSI text, as the statements write it and the expression
    // evaluator reads it.
    TKSTVariant ansi{vkString};
    ansi.SetAsString(bytes);
    value.Clear(vkNone);
    value.SetAsWideString(ansi.GetAsWideString());
    return;
  }
  value.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), true, kind);
}

void TKSTCursorTable::SetField(int32_t field, const TKSTVariant& value) { cursor_->StoreFieldValue(value, field); }

void TKSTCursorTable::CopyField(int32_t field, TKSTOperatorTable& source, int32_t source_field) {
  if (auto* other = source.CursorTable()) {
    // Stored bytes go across as they are; BLOBs are copied by the cursor.
    other->cursor_->CopyFieldValue(source_field, true, *cursor_, field);
    return;
  }
  source.ReadField(source_field, value_);
  SetField(field, value_);
  value_.Clear(vkNone);
}

void TKSTCursorTable::Post() {
  cursor_->PostRecord(true);
  if (cursor_->ResultCode != rcOK) throw EKSTEngineError(cursor_->ResultCode, cursor_->ResultMessage);
}

void TKSTCursorTable::DeleteTemporary() {
  positioned_ = false;
  FreeBuffer();
  cursor_->DeleteTable();
}

std::unique_ptr<TKSTOperatorTable> TKSTCursorTableFactory::CreateResultTable(const TKSTResultTableSpec& spec) {
  TKSTDatabaseData& database = spec.Temporary ? temporary_ : into_;
  TKSTFieldDefs fields;
  for (const TKSTOperatorFieldDef& f : spec.Fields) {
    TKSTFieldDef* def = fields.AddFieldDef();
    def->SetName(f.Name);
    def->SetDataType(f.DataType, f.Size);
    def->BlobCompressionAlgorithm = f.BlobCompressionAlgorithm;
    def->BlobCompressionMode = f.BlobCompressionMode;
    if (f.BlobBlockSize > 0) def->BlobBlockSize = f.BlobBlockSize;
  }
  TKSTIndexDefs indexes;
  TKSTConstraintDefs constraints;
  for (const TKSTOperatorIndexDef& i : spec.Indexes) {
    TKSTIndexDef* def = indexes.AddIndexDef();
    def->SetName(i.Name);
    std::vector<std::string> directions, cases;
    OrderLists(i.Order, directions, cases);
    def->SetColumns(i.Order.Fields, directions, cases);
    def->IsUnique = i.Unique ? 1 : 0;
    if (i.Unique) CreateIndexConstraint(*def, constraints);
  }
  auto table = TableOf(database, spec.TableName);
  table->Cursor().CreateTable(fields, indexes, constraints);
  table->Open();
  return table;
}

bool TKSTCursorTableFactory::TableExists(const std::string& database_name, const std::string& table_name) {
  TKSTDatabaseData& database = database_name == "TEMP" ? temporary_ : into_;
  return database.TableExists(table_name);
}

std::unique_ptr<TKSTCursorTable> TKSTCursorTableFactory::TableOf(TKSTDatabaseData& database,
                                                                 const std::string& table_name) {
  auto cursor = std::make_unique<TKSTLocalCursor>();
  cursor->Session = &session_;
  cursor->DatabaseData = &database;
  cursor->TableName = table_name;
  cursor->InMemory = database.DatabaseName == "MEMORY";
  cursor->TemporaryTable = dynamic_cast<TKSTTemporaryDatabaseData*>(&database) != nullptr;
  return std::make_unique<TKSTCursorTable>(std::move(cursor));
}

}  // namespace kst
