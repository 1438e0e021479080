// Execution of an operator tree: children first, then each inner operator
// copies its rows once into a result table (Materialize), shaped by
// DISTINCT, ORDER BY and TOP on the way.
//
// DISTINCT drops a row equal to the row just before it at once and leaves
// every other duplicate to the result table's unique index (the first of
// equal rows stays); with a memo among the distinct columns, which no index
// can order, the operator keeps the value sets it stored and compares each
// row with them, a memo by its text. ORDER BY on a result table is an index
// over it; when the operator also has DISTINCT or a row limit, the order is
// applied after the fill by a temporary index. An order over a memo is kept
// in memory by the table, and the statement's own result is stored again
// in that order. A row limit stops the fill early; rows before FirstRow are
// skipped once, by the lowest operator that fills under the limit.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/UniqueName.h"
#include "engine/expr/NameList.h"
#include "engine/sql/algebra/AO.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "engine/sql/algebra/SlowRowTrace.h"
#include "platform/rtl/Collation.h"
#include "platform/sys/Clock.h"

namespace kst {

namespace {

TKSTOperatorTableFactory* g_factory = nullptr;

// Kinds whose values the unique index of DISTINCT cannot order.
bool IsUnorderedKind(uint8_t kind) { return kind == fkBlob || kind == fkGraphic; }

// Memo kinds: no index orders them either, but their values compare as text.
bool IsMemoKind(uint8_t kind) {
  const uint8_t v = FieldKindToValueKind(kind);
  return v == vkMemo || v == vkWideMemo;
}

uint8_t PlainKind(uint8_t kind) {
  if (!IsAutoincFieldKind(kind)) return kind;
  return ValueKindToFieldKind(FieldKindToValueKind(kind));
}

}  // namespace

TKSTOperatorTableFactory* InstallOperatorTableFactory(TKSTOperatorTableFactory* factory) {
  TKSTOperatorTableFactory* previous = g_factory;
  g_factory = factory;
  return previous;
}

TKSTOperatorTableFactory* OperatorTableFactory() { return g_factory; }

void TKSTAO::First() {
  if (Materialized)
    ResultTable->First();
  else
    InternalFirst();
}

void TKSTAO::Next() {
  if (Materialized)
    ResultTable->Next();
  else
    InternalNext();
}

bool TKSTAO::Eof() { return Materialized ? ResultTable->Eof() : InternalEof(); }

int64_t TKSTAO::RecordCount() { return Materialized ? ResultTable->RecordCount() : InternalRecordCount(); }

int64_t TKSTAO::InternalRecordCount() { return Materialized && ResultTable ? ResultTable->RecordCount() : 0; }

void TKSTAO::SetResultTable(bool in_memory, bool immediate, std::string table_name, std::string database_name) {
  Into.InMemory = in_memory;
  Into.Immediate = immediate;
  Into.TableName = std::move(table_name);
  Into.DatabaseName = std::move(database_name);
}

void TKSTAO::SetTop(int64_t first_row, int64_t row_count) {
  if (Distinct || !Order.Fields.empty()) return;
  RowLimit = row_count;
  FirstRow = first_row < 0 ? 1 : first_row;
}

void TKSTAO::PassTopTo(TKSTAO& child, int64_t first_row, int64_t row_count) {
  child.SetTop(first_row, row_count);
  if (child.RowLimit >= 0 && !child.IsTableOperator) FirstRow = 1;
}

void TKSTAO::SetDistinct(std::string_view names) {
  std::vector<std::string> list;
  SplitNameList(list, names);
  Distinct = !list.empty();
  if (!Distinct) return;
  DistinctNames = std::string(names);
  DistinctColumns.clear();
  for (const std::string& n : list) {
    int32_t found = -1;
    for (int32_t i = 0; i < ColumnCount() && found < 0; ++i)
      if (platform::AnsiSameText(Column(i).Name, n)) found = i;
    DistinctColumns.push_back(found);
  }
}

void TKSTAO::SetOrderBy(std::string_view field_list, std::string_view descending_list,
                        std::string_view case_insensitive_list) {
  Order = {};
  std::vector<std::string> fields, descending, insensitive;
  SplitNameList(fields, field_list);
  SplitNameList(descending, descending_list);
  SplitNameList(insensitive, case_insensitive_list);
  for (const std::string& f : fields) {
    Order.Fields.push_back(f);
    if (NameListHas(descending, f)) Order.Descending.push_back(f);
    if (NameListHas(insensitive, f)) Order.CaseInsensitive.push_back(f);
  }
  if (Distinct) SetDistinct(std::string(DistinctNames));
}

void TKSTAO::ApplyOrderBy(bool clear_after) {
  struct Clear {
    TKSTAO* op;
    bool on;
    ~Clear() {
      if (on) op->Order = {};
    }
  } clear{this, clear_after};
  if (!ResultTable) throw EKSTException(kErrAONoResultTable);
  if (!Order.Fields.empty() && !ResultTable->HasIndexSelected()) ResultTable->SetOrder(Order);
}

void TKSTAO::Execute(bool top_level, TKSTRelationalOperator* outer_context, TKSTCursor* outer_cursor) {
  // A set operation runs its inputs as soon as it is built and orders them
  // afterwards; its own run reaches them again. An input that already
  // filled its result table has given up its children: only that order is
  // left to apply.
  if (HasRun()) {
    if (!Order.Fields.empty()) ApplyOrderBy(true);
    return;
  }
  TopLevel = top_level;
  OuterContext = outer_context;
  OuterCursor = outer_cursor;
  if (!IsTableOperator && Filter) Filter->BindToOperators(this, outer_context, outer_cursor);
  if (!Materialized) {
    UseColumnsReadBelow();
    // A result table needs a field to hold rows: when nothing above reads a
    // column (COUNT(*) over a join), the first one is kept, so that the rows
    // are still there to be counted.
    if (LeftChild && ColumnCount() > 0 &&
        std::all_of(Columns.begin(), Columns.end(), [](const TKSTFieldLink& c) { return c.Hidden; }))
      MarkUsed(0);
  }
  if (LeftChild) LeftChild->Execute(false, outer_context, outer_cursor);
  if (RightChild) RightChild->Execute(false, outer_context, outer_cursor);
  AfterChildrenExecuted();
  if (LeftChild) Materialize();
  if (!Order.Fields.empty()) ApplyOrderBy(true);
  // The statement's result is read through its table's own cursor, which
  // sees no order kept in memory: the rows are stored again in that order.
  if (TopLevel && !IsTableOperator && ResultTable && ResultTable->Temporary() && ResultTable->OrderedInMemory())
    StoreInOrder();
}

namespace {

std::string NewTemporaryTableName(TKSTOperatorTableFactory& factory) {
  // A GUID never repeats in practice; the bound only stops a broken
  // existence test from looping.
  for (int32_t attempt = 0;; ++attempt) {
    if (attempt == 100) throw EKSTException(kErrAOTempNameTaken);
    std::string name = MakeUniqueName("TEMPORARY_TABLE_");
    if (!factory.TableExists("TEMP", name)) return name;
  }
}

}  // namespace

void TKSTAO::StoreInOrder() {
  TKSTOperatorTableFactory* factory = OperatorTableFactory();
  if (factory == nullptr) throw EKSTException(kErrAONoTableFactory);
  TKSTOperatorTable& unordered = *ResultTable;
  TKSTResultTableSpec spec;
  for (int32_t i = 0; i < unordered.FieldCount(); ++i) spec.Fields.push_back(unordered.FieldDef(i));
  spec.SessionName = SessionName;
  spec.DatabaseName = "TEMP";
  spec.Temporary = true;
  spec.DisableTempFiles = DisableTempFiles;
  spec.TableName = NewTemporaryTableName(*factory);
  std::unique_ptr<TKSTOperatorTable> ordered = factory->CreateResultTable(spec);
  try {
    ordered->AppendRowsOf(unordered);
    ordered->SetProjection(ProjectionNames, ProjectionDisplayNames);
  } catch (...) {
    ordered->DeleteTemporary();
    throw;
  }
  for (TKSTFieldLink& c : Columns)
    if (c.SourceDataSet == &unordered) c.SourceDataSet = ordered.get();
  unordered.DeleteTemporary();
  ResultTable = std::move(ordered);
  ResultTable->First();
}

void TKSTAO::Materialize() {
  if (Materialized) return;
  std::vector<std::string> names, display_names;
  CreateResultTable(names, display_names);
  FillResultTable();
  FinishResultTable(names, display_names);
}

void TKSTAO::CreateResultTable(std::vector<std::string>& names, std::vector<std::string>& display_names) {
  TKSTOperatorTableFactory* factory = OperatorTableFactory();
  if (factory == nullptr) throw EKSTException(kErrAONoTableFactory);
  TKSTResultTableSpec spec;
  if (HasSelectList()) {
    if (!(TopLevel && Into.Immediate)) {
      Into.TableName.clear();
      Into.DatabaseName.clear();
    }
    for (int32_t n : VisibleColumns) {
      const TKSTFieldLink& c = Column(n);
      if (c.Hidden) throw EKSTException(kErrAOHiddenResultField, {TableName, c.Name, c.DisplayName, n});
      if (!c.DisplayName.empty()) {
        names.push_back(c.Name);
        display_names.push_back(c.DisplayName);
      }
    }
  }
  for (const TKSTFieldLink& c : Columns) {
    if (c.Hidden) continue;
    TKSTOperatorFieldDef f;
    f.Name = c.Name;
    // A result holds values, not counters: an outer join's null must stay
    // null, so every autoinc kind becomes its plain integer kind.
    f.DataType = PlainKind(c.DataType);
    f.Size = c.Size;
    f.Precision = c.Precision;
    f.BlobCompressionAlgorithm = c.BlobCompressionAlgorithm;
    f.BlobCompressionMode = c.BlobCompressionMode;
    f.BlobBlockSize = c.BlobBlockSize;
    spec.Fields.push_back(std::move(f));
    if (!HasSelectList()) {
      names.push_back(c.Name);
      display_names.emplace_back();
    }
  }
  spec.SessionName = SessionName;
  if (!Into.TableName.empty()) {
    spec.DatabaseName = Into.DatabaseName;
    spec.TableName = Into.TableName;
    spec.InMemory = Into.InMemory;
    spec.Temporary = false;
  } else {
    spec.DatabaseName = "TEMP";
    spec.Temporary = true;
    spec.DisableTempFiles = DisableTempFiles;
    spec.TableName = NewTemporaryTableName(*factory);
  }
  DistinctKeptByOperator = false;
  if (Distinct) {
    for (int32_t n : DistinctColumns) {
      if (n >= 0 && IsUnorderedKind(Column(n).DataType)) throw EKSTException(kErrAODistinctBlob, {Column(n).Name});
      if (n >= 0 && IsMemoKind(Column(n).DataType)) DistinctKeptByOperator = true;
    }
  }
  if (Distinct && !DistinctKeptByOperator) {
    TKSTOperatorIndexDef index;
    index.Name = MakeUniqueName("TEMPORARY_INDEX_");
    SplitNameList(index.Order.Fields, DistinctNames);
    index.Unique = true;
    spec.Indexes.push_back(std::move(index));
  }
  ResultTable.reset();
  ResultTable = factory->CreateResultTable(spec);
}

namespace {

// Appends what identifies a value byte for byte: its kind, whether it is
// null, and its bytes (a text up to its end). Values with the same bytes
// are equal under every comparison, so a row whose distinct values were
// all seen before is a duplicate without asking the unique index; values
// that differ in bytes may still be equal there (case, collation), and the
// index decides them as before. False for a BLOB, whose bytes are not here.
bool AppendValueBytes(const TKSTVariant& value, std::string& key) {
  if (value.IsBlob()) return false;
  key.push_back(static_cast<char>(value.Kind()));
  if (value.IsNull()) {
    key.push_back('\0');
    return true;
  }
  key.push_back('\1');
  size_t size = static_cast<size_t>(value.DataSize());
  const auto* data = reinterpret_cast<const char*>(value.Data());
  if (value.IsWide()) {
    size_t n = 0;
    while (n + 1 < size && (data[n] != 0 || data[n + 1] != 0)) n += 2;
    size = n;
  } else if (value.IsString()) {
    size = strnlen(data, size);
  }
  const auto length = static_cast<uint32_t>(size);
  key.append(reinterpret_cast<const char*>(&length), sizeof length);
  key.append(data, size);
  return true;
}

// Orders value sets as the engine compares values (nulls first and equal
// to each other, a memo by its text).
struct ValueSetLess {
  bool operator()(const std::vector<TKSTVariant>& a, const std::vector<TKSTVariant>& b) const {
    for (size_t k = 0; k < a.size(); ++k) {
      const CompareResult r = a[k].Compare(b[k], false, false, false);
      if (r == crLess) return true;
      if (r == crGreater) return false;
    }
    return false;
  }
};

}  // namespace

void TKSTAO::FillResultTable() {
  std::vector<TKSTVariant> previous, current;
  if (Distinct) {
    previous.resize(DistinctColumns.size());
    current.resize(DistinctColumns.size());
  }
  // The distinct value sets met so far (see AppendValueBytes).
  std::unordered_set<std::string> seen;
  // Every distinct value set stored, when the operator decides duplicates
  // itself (a memo among the distinct columns, which no index orders).
  std::set<std::vector<TKSTVariant>, ValueSetLess> stored_sets;
  std::string key;
  const bool trace = SlowRowTraceInstalled();
  int64_t row = 0;
  int64_t stored = 0;  // records the result table holds
  First();
  while (!Eof()) {
    if (RowLimit >= 0 && stored >= RowLimit) break;
    const uint32_t started = trace ? platform::GetTickCount() : 0;
    if (Filter && !Filter->GetBoolean()) {
      Next();
      continue;
    }
    ++row;
    if (FirstRow > 0 && row < FirstRow) {
      Next();
      continue;
    }
    if (Distinct && DistinctKeptByOperator) {
      std::vector<TKSTVariant> values(DistinctColumns.size());
      for (size_t k = 0; k < DistinctColumns.size(); ++k) {
        GetFieldValue(current[k], DistinctColumns[k], true);
        values[k].Assign(current[k], true);
        // Compared as text: converted once, not at every comparison.
        if (values[k].Kind() == vkMemo) values[k].ConvertTo(vkString);
      }
      if (!stored_sets.insert(std::move(values)).second) {
        Next();
        continue;
      }
    } else if (Distinct) {
      // A value set met before byte for byte is a repeat at once; any other
      // is compared with the row before it, then left to the unique index.
      bool keyed = true;
      key.clear();
      for (size_t k = 0; k < DistinctColumns.size(); ++k) {
        GetFieldValue(current[k], DistinctColumns[k], true);
        if (keyed) keyed = AppendValueBytes(current[k], key);
      }
      bool same = keyed && !seen.insert(key).second;
      if (!same) {
        same = stored > 0;
        for (size_t k = 0; k < DistinctColumns.size() && same; ++k)
          if (current[k].Compare(previous[k], false, false, false) != crEqual &&
              !(current[k].IsNull() && previous[k].IsNull()))
            same = false;
      }
      previous.swap(current);
      if (same) {
        Next();
        continue;
      }
    }
    ResultTable->Append();
    int32_t field = 0;
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (!Column(i).Hidden) CopyFieldToResult(i, field++);
    if (!Distinct || ResultTable->CheckConstraints()) {
      ResultTable->Post();
      ++stored;
    } else {
      ResultTable->Cancel();
    }
    Next();
    if (trace) {
      const uint32_t took = platform::GetTickCount() - started;
      if (took != 0) TraceSlowRow(row, took);
    }
  }
  if (RowLimit >= 0) {
    RowLimit = -1;
    FirstRow = -1;
  }
}

void TKSTAO::FinishResultTable(std::vector<std::string>& names, std::vector<std::string>& display_names) {
  if (!Order.Fields.empty() && RowLimit < 0 && !Distinct) {
    TKSTOperatorIndexDef index;
    index.Name = MakeUniqueName("TEMPORARY_INDEX_");
    index.Order = Order;
    for (std::string& f : index.Order.Fields) {
      // An order field named by its display name orders by the field.
      if (NameListHas(names, f)) continue;
      for (size_t k = 0; k < display_names.size(); ++k)
        if (platform::AnsiSameText(display_names[k], f)) {
          for (auto* subset : {&index.Order.Descending, &index.Order.CaseInsensitive})
            for (std::string& s : *subset)
              if (platform::AnsiSameText(s, f)) s = names[k];
          f = names[k];
          break;
        }
    }
    bool by_memo = false;
    for (const std::string& f : index.Order.Fields) {
      const int32_t n = ColumnByName(f);
      by_memo = by_memo || (n >= 0 && IsMemoKind(Column(n).DataType));
    }
    if (by_memo) {
      // No index holds a memo: the table orders its records in memory.
      ResultTable->SetOrder(index.Order);
    } else {
      ResultTable->AddIndex(index);
      ResultTable->SelectIndex(index.Name);
    }
  }
  ResultTable->SetProjection(names, display_names);
  ProjectionNames = names;
  ProjectionDisplayNames = display_names;
  auto point = [&](int32_t n, int32_t field) {
    TKSTFieldLink& c = Column(n);
    c.SourceDataSet = ResultTable.get();
    c.SourceColumn = field;
    c.SourceOperator = nullptr;
    c.Expression.reset();
    c.OwnsExpression = false;
    c.IsAggregated = false;
  };
  // Used columns lie in the result table in column order; the projection
  // shows the visible ones in select-list order.
  std::vector<int32_t> field_of(Columns.size(), -1);
  int32_t fields = 0;
  for (int32_t i = 0; i < ColumnCount(); ++i)
    if (!Column(i).Hidden) field_of[static_cast<size_t>(i)] = fields++;
  if (TopLevel && HasSelectList()) {
    for (int32_t n : VisibleColumns) {
      const TKSTFieldLink& c = Column(n);
      if (c.Hidden) throw EKSTException(kErrAOHiddenFinishedField, {TableName, c.Name, c.DisplayName, n});
    }
  }
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    if (field_of[static_cast<size_t>(i)] < 0) continue;
    TKSTFieldLink& c = Column(i);
    // A derived table answers to its own alias alone.
    if (Alias.empty() && c.SourceDataSet == nullptr && c.SourceOperator != nullptr && c.SourceOperator != this)
      c.SourceOperator->CollectQualifiedNames(c.SourceColumn, c.QualifiedNames);
    point(i, field_of[static_cast<size_t>(i)]);
  }
  Materialized = true;
  LeftChild.reset();
  RightChild.reset();
  ResultTable->First();
}

bool TKSTAO::OpenTables() {
  bool ok = true;
  for (TKSTAO* child : {LeftChild.get(), RightChild.get()})
    if (child != nullptr) ok = child->OpenTables() && ok;
  if (IsTableOperator && ResultTable && !ResultTable->Active()) {
    try {
      ResultTable->Open();
    } catch (const EKSTException&) {
      ResultTable->Close();
      return false;
    }
  }
  return ok;
}

bool TKSTAO::LockTables() {
  for (TKSTAO* child : {LeftChild.get(), RightChild.get()})
    if (child != nullptr && !child->LockTables()) return false;
  if (!IsTableOperator) return true;
  if (!ResultTable || !ResultTable->Active()) return false;
  TablesLocked = ResultTable->LockTable(1, 2, 20);
  return TablesLocked;
}

bool TKSTAO::UnlockTables() {
  bool ok = true;
  for (TKSTAO* child : {LeftChild.get(), RightChild.get()})
    if (child != nullptr) ok = child->UnlockTables() && ok;
  if (!IsTableOperator || !TablesLocked) return ok;
  if (!ResultTable || !ResultTable->Active()) return false;
  TablesLocked = !ResultTable->UnlockTable(1);
  return ok && !TablesLocked;
}

}  // namespace kst
