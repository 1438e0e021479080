// Execution of INSERT, UPDATE and DELETE through the engine's cursor: every
// record change takes the path of a record edited through a table (table
// locks, autoinc values, constraint checks, the storage engine's commit).
//
// UPDATE and DELETE first collect the positions of the rows their row
// source delivers, then change the rows through a second cursor on the
// table: a row whose change moves it ahead in the row source's order is
// not met again, and a right-hand side of SET always reads the row as it
// was before the statement touched it; when a subquery of SET reads the
// table itself, every row's values are computed before the first row is
// written, so that each reads the whole table as it was. The rows are chosen under the lock
// that keeps other writers off the table until the changes are written
// (the write lock, or inside the session's transaction its write-intent
// lock): a row another process changed in between would otherwise be
// changed or deleted though it no longer meets the WHERE. Outside the
// session's transaction the rows of INSERT ... SELECT, UPDATE and DELETE
// are written inside one implicit transaction, so a failing row leaves the
// table as it was.
#include <typeinfo>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/ExprNodeSubquery.h"
#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/local/EngineError.h"
#include "engine/sql/SQLDataChange.h"
#include "engine/sql/SQLExecErrors.h"
#include "engine/sql/SQLSelect.h"
#include "engine/sql/SQLTables.h"
#include "engine/sql/algebra/AO.h"
#include "platform/sys/Clock.h"

namespace kst {

namespace {

constexpr uint8_t kWriteLock = 4;
constexpr uint8_t kWriteIntentLock = 3;
constexpr int32_t kWriteLockTries = 1125;
constexpr uint32_t kWriteLockWait = 80;
constexpr int32_t kUpdateAttempts = 15;
constexpr uint32_t kUpdateRetryWait = 100;

bool QueryInMemory(const TKSTQueryContext* query) { return query != nullptr && query->InMemory(); }

void CheckResult(TKSTLocalCursor& cursor) {
  if (cursor.ResultCode != rcOK) throw EKSTEngineError(cursor.ResultCode, cursor.ResultMessage);
}

// The physical number of the field named `name` (the platform's lookup
// error when there is none).
int32_t FieldNumber(TKSTLocalCursor& cursor, const std::string& name) {
  const TKSTFieldDef* def = cursor.PhysicalFieldDefs.FindFieldDef(name);
  if (def == nullptr) throw EKSTException(kErrSQLFieldNotFound, {name});
  return def->FieldNo;
}

// Takes `type` on the cursor's table, one try at a time, `kWriteLockTries`
// times with a pause between; raises `locked` when every try failed.
void TakeTableLock(TKSTLocalCursor& cursor, uint8_t type, const TKSTError& locked) {
  for (int32_t attempt = 0; attempt < kWriteLockTries; ++attempt) {
    if (cursor.LockTable(type, 1, 0, true)) return;
    platform::Sleep(kWriteLockWait);
  }
  throw EKSTException(locked);
}

// Gives back a table lock a statement took, as the statement ends. Never
// raises: by then the rows are committed, or the statement's own failure is
// on its way out. A lock that cannot be given back stays in the session's
// lock list (which gives it back when the session ends); raising would tell
// the caller that committed rows failed, and a destructor that raises ends
// the process.
void GiveBack(TKSTLocalCursor& cursor, uint8_t type) {
  try {
    cursor.UnlockTable(type, false);
  } catch (const std::exception&) {
  }
}

// The write lock and the write-intent lock of a statement outside the
// session's transaction, given back when it ends.
class WriteLocks {
 public:
  WriteLocks(TKSTLocalCursor& cursor, const TKSTError& locked) : cursor_(cursor) {
    TakeTableLock(cursor_, kWriteLock, locked);
    try {
      intent_ = cursor_.LockTable(kWriteIntentLock, 1, 0, false);
    } catch (...) {
      GiveBack(cursor_, kWriteLock);
      throw;
    }
  }
  ~WriteLocks() {
    if (intent_) GiveBack(cursor_, kWriteIntentLock);
    GiveBack(cursor_, kWriteLock);
  }
  WriteLocks(const WriteLocks&) = delete;
  WriteLocks& operator=(const WriteLocks&) = delete;

 private:
  TKSTLocalCursor& cursor_;
  bool intent_ = false;
};

// Inside the session's transaction: the write-intent lock a change of the
// table takes and the transaction keeps until it ends, taken before the
// rows are chosen. This statement's own count of it is given back when the
// statement ends; the transaction's stays with its changes.
class IntentLock {
 public:
  IntentLock(TKSTLocalCursor& cursor, const TKSTError& locked) : cursor_(cursor) {
    TakeTableLock(cursor_, kWriteIntentLock, locked);
  }
  ~IntentLock() { GiveBack(cursor_, kWriteIntentLock); }
  IntentLock(const IntentLock&) = delete;
  IntentLock& operator=(const IntentLock&) = delete;

 private:
  TKSTLocalCursor& cursor_;
};

// The operator tree of a statement's own SELECT (the source of INSERT ...
// SELECT, the row source of UPDATE and DELETE), which is no result of the
// statement: it goes when the statement ends, well or not, with the tables,
// read locks and temporary tables it holds. A statement kept after it ran
// (by a prepared query) holds none of them.
// An UPDATE that tries again makes its row source anew for each attempt:
// its guard follows the owner, so that the tree of the last one goes.
class SourceTree {
 public:
  explicit SourceTree(TKSTSQLCursorCommand& source) : source_(&source) {}
  explicit SourceTree(std::unique_ptr<TKSTSQLSelect>& owner) : owner_(&owner) {}
  ~SourceTree() {
    TKSTSQLCursorCommand* source = owner_ != nullptr ? owner_->get() : source_;
    if (source != nullptr) source->OperatorTree.reset();
  }
  SourceTree(const SourceTree&) = delete;
  SourceTree& operator=(const SourceTree&) = delete;

 private:
  TKSTSQLCursorCommand* source_ = nullptr;
  std::unique_ptr<TKSTSQLSelect>* owner_ = nullptr;
};

// The table an UPDATE or DELETE writes through, opened before its rows are
// chosen, since its lock is taken first; inside the session's transaction
// the session keeps it (`owned` stays empty), and the row source's table too.
// A table that cannot be opened is reported as the row source reports it,
// as any SELECT would: the row source is run for its failure (and when it
// opens the table after all, the writer's own failure is raised).
template <class ChooseRows>
TKSTCursorTable& OpenWriter(const TKSTQueryContext* query, const std::string& database_name,
                            const std::string& table_name, bool in_memory, ChooseRows& choose_rows,
                            std::unique_ptr<TKSTCursorTable>& owned) {
  try {
    return OpenStatementTable(query, database_name, table_name, in_memory, TKSTKeptTableRole::kChangeTarget, owned);
  } catch (const EKSTException&) {
    choose_rows();
    throw;
  }
}

// Inside the session's transaction: the statement's work through kept
// tables, which the session closes after a failure, so that the next
// statement starts from a fresh open. The row source's operators, which
// borrow a kept table, are gone before: the table they borrowed is given
// back as it was lent, whether the statement ends well or not.
template <class F>
void ThroughKeptTables(const TKSTQueryContext* query, const std::string& database_name, TKSTSQLSelect& row_source,
                       F&& work) {
  try {
    const SourceTree drop(row_source);
    work();
  } catch (...) {
    try {
      ReleaseKeptTables(query, database_name);
    } catch (const std::exception&) {
      // The write's own failure is the one to report; the tables are closed
      // whatever their closing said.
    }
    throw;
  }
}

// Runs `write` inside the cursor's implicit transaction: committed when it
// returns, rolled back when it raises (a commit that fails rolls itself
// back), so that a failed statement leaves the process reading the tables
// as the file holds them.
template <class F>
void InImplicitTransaction(TKSTLocalCursor& cursor, F&& write) {
  cursor.StartImplicitTransaction();
  try {
    write();
  } catch (...) {
    try {
      cursor.RollbackImplicitTransaction();
    } catch (const std::exception&) {
      // The write's own failure is the one to report.
    }
    throw;
  }
  cursor.CommitImplicitTransaction();
}

// The positions of the rows the live row source delivers.
std::vector<TKSTRecordID> CollectRows(TKSTAO& root) {
  std::vector<TKSTRecordID> rows;
  TKSTCursorTable* table = root.ResultTable ? root.ResultTable->CursorTable() : nullptr;
  if (table == nullptr) return rows;
  for (table->First(); !table->Eof(); table->Next()) rows.push_back(table->Cursor().CurrentRecordID);
  return rows;
}

// The value of an expression for field `field`, nulls allowed. A parameter
// that was given no value is reported with the field it was to fill (30356).
void Evaluate(TKSTExpression& expression, TKSTLocalCursor& cursor, int32_t field, TKSTVariant& into) {
  if (dynamic_cast<const TKSTExprNodeUnsetParam*>(expression.Root.get()) != nullptr) {
    const TKSTFieldDef* def = cursor.PhysicalFieldDefs.GetFieldDef(field);
    TKSTExprNodeUnsetParam::RaiseUndefined(def->Name(), FieldKindToName(def->AdvancedType));
  }
  into.Assign(*expression.GetValue(true), true);
}

// The value an INSERT stores into field `field`, as Evaluate finds it. A
// constant (a literal or a parameter's value) is stored from the node
// itself; anything else may read the record being filled and is copied
// into `scratch` first.
const TKSTVariant& InsertValue(TKSTExpression& expression, TKSTLocalCursor& cursor, int32_t field,
                               TKSTVariant& scratch) {
  const TKSTExprNode* root = expression.Root.get();
  if (root != nullptr && typeid(*root) == typeid(TKSTExprNodeConst)) return *expression.GetValue(true);
  Evaluate(expression, cursor, field, scratch);
  return scratch;
}

// Whether a subquery of the tree may read the table `name` (its text names
// it somewhere).
bool ReadsTable(const TKSTExprNode* node, const std::string& name) {
  if (node == nullptr) return false;
  if (const auto* subquery = dynamic_cast<const TKSTExprNodeSubquery*>(node))
    if (subquery->MentionsName(name)) return true;
  for (int32_t i = 0; i < node->OperandCount(); ++i)
    if (ReadsTable(node->Operand(i), name)) return true;
  return false;
}

bool ReadsTable(const TKSTExpression* expression, const std::string& name) {
  return expression != nullptr && ReadsTable(expression->Root.get(), name);
}

}  // namespace

// ---- INSERT -----------------------------------------------------------------------

void TKSTSQLInsert::Execute(TKSTQueryContext* query, bool, bool, bool&, TKSTAO*, TKSTCursor*) {
  RowCount = 0;
  const bool in_memory = InMemoryTarget || QueryInMemory(query);
  if (!Source) {
    std::unique_ptr<TKSTCursorTable> owned;
    TKSTCursorTable& target =
        OpenStatementTable(query, DatabaseName, TableName, in_memory, TKSTKeptTableRole::kInsertTarget, owned);
    TKSTLocalCursor& cursor = target.Cursor();
    // Every row is measured before any is written.
    const int32_t fields = cursor.PhysicalFieldDefs.GetCount();
    for (size_t r = 0; r < ValueRows.size(); ++r) {
      const auto values = static_cast<int32_t>(ValueRows[r].size());
      if (ColumnNames.size() != ValueRows[r].size() && values > fields) {
        const auto [line, column] = r < ValueRowPlaces.size() ? ValueRowPlaces[r] : std::pair<int32_t, int32_t>{0, 0};
        throw EKSTException(kErrInsertTooManyValues, {TableName, fields, values, line, column});
      }
    }
    TKSTVariant value;
    for (auto& row : ValueRows) {
      target.Append();
      try {
        const bool named = ColumnNames.size() == row.size();
        for (size_t k = 0; k < row.size(); ++k) {
          const int32_t field = named ? FieldNumber(cursor, ColumnNames[k]) : static_cast<int32_t>(k);
          row[k]->BindToCursor(&cursor, nullptr, nullptr);
          cursor.StoreFieldValue(InsertValue(*row[k], cursor, field, value), field);
        }
        target.Post();
      } catch (...) {
        target.Cancel();
        if (!owned) {
          try {
            ReleaseKeptTables(query, DatabaseName);
          } catch (const std::exception&) {
            // The row's own failure is the one to report; the tables are
            // closed whatever their closing said.
          }
        }
        throw;
      }
      ++RowCount;
    }
    if (owned) owned->Close();
    return;
  }

  const SourceTree source_tree(*Source);
  std::unique_ptr<TKSTCursorTable> table = StatementTable(query, DatabaseName, TableName, in_memory);
  table->Open();
  TKSTLocalCursor& cursor = table->Cursor();

  // The source runs to its own copy in TEMP first, so a source that reads
  // the target sees none of the rows this statement adds.
  bool read_only = true;
  Source->Execute(query, true, false, read_only, nullptr, nullptr);
  TKSTAO& root = *Source->OperatorTree;
  const int32_t width = root.VisibleCount() > 0 ? root.VisibleCount() : root.ColumnCount();
  CheckSourceFieldCount(width);
  if (ColumnNames.empty() && width > cursor.PhysicalFieldDefs.GetCount())
    throw EKSTException(kErrInsertSourceTooWide,
                        {TableName, cursor.PhysicalFieldDefs.GetCount(), width, SourceLine, SourceColumn});
  std::vector<int32_t> source_columns, target_fields;
  for (int32_t k = 0; k < width; ++k) {
    const int32_t column = root.VisibleCount() > 0 ? root.GetOutputFieldNo(k) : k;
    source_columns.push_back(column);
    target_fields.push_back(ColumnNames.empty() ? k : FieldNumber(cursor, ColumnNames[static_cast<size_t>(k)]));
  }
  // Field to field, as a table's rows are imported: a BLOB or memo value
  // goes across whole.
  auto copy_rows = [&] {
    for (root.First(); !root.Eof(); root.Next()) {
      table->Append();
      try {
        for (size_t k = 0; k < source_columns.size(); ++k) root.CopyFieldTo(source_columns[k], *table, target_fields[k]);
        table->Post();
      } catch (...) {
        table->Cancel();
        throw;
      }
      ++RowCount;
    }
  };
  if (QueryInTransaction(query, in_memory)) {
    copy_rows();
  } else {
    const WriteLocks locks(cursor, kErrInsertTableLocked);
    try {
      InImplicitTransaction(cursor, copy_rows);
    } catch (...) {
      RowCount = 0;
      throw;
    }
  }
  table->Close();
}

// ---- UPDATE -----------------------------------------------------------------------

void TKSTSQLUpdate::Execute(TKSTQueryContext* query, bool, bool, bool&, TKSTAO*, TKSTCursor*) {
  RowCount = 0;
  const bool in_memory = InMemoryTarget || QueryInMemory(query);
  // Called with the table's lock held.
  std::vector<TKSTRecordID> rows;
  auto choose_rows = [&] {
    bool read_only = false;
    RowSource->Execute(query, true, true, read_only, nullptr, nullptr);
    rows = CollectRows(*RowSource->OperatorTree);
  };
  const SourceTree row_source(RowSource);
  std::unique_ptr<TKSTCursorTable> owned;
  TKSTLocalCursor& writer = OpenWriter(query, DatabaseName, TableName, in_memory, choose_rows, owned).Cursor();
  RowSource->KeepTableInTransaction = true;
  // After the rows are chosen the first time, so that a WHERE that cannot
  // be applied is reported before a SET target the table lacks.
  std::vector<int32_t> fields;
  std::vector<TKSTVariant> values;
  bool bound = false;
  bool set_reads_target = false;
  auto bind_targets = [&] {
    if (bound) return;
    bound = true;
    for (const std::string& name : ColumnNames) fields.push_back(FieldNumber(writer, name));
    values.resize(fields.size());
    for (auto& e : SetExpressions) e->BindToCursor(&writer, nullptr, nullptr);
    if (RowSubqueryForm && RowSubquery) RowSubquery->BindToCursor(&writer, nullptr, nullptr);
    for (auto& e : SetExpressions) set_reads_target = set_reads_target || ReadsTable(e.get(), TableName);
    if (RowSubqueryForm) set_reads_target = set_reads_target || ReadsTable(RowSubquery.get(), TableName);
  };
  // The right-hand sides of the writer's current row, into `into`.
  auto compute = [&](std::vector<TKSTVariant>& into) {
    if (RowSubqueryForm) {
      RowSubquery->LoadValueList();
      CheckFieldValueCount(fields.size(), RowSubquery->ValueListCount());
      for (size_t k = 0; k < fields.size(); ++k)
        into[k].Assign(*RowSubquery->GetValueListItem(static_cast<int32_t>(k)), true);
    } else {
      for (size_t k = 0; k < fields.size(); ++k) Evaluate(*SetExpressions[k], writer, fields[k], into[k]);
    }
  };
  auto update_rows = [&] {
    // A subquery of SET names the row being changed by the statement's
    // alias too, while the rows are written; a table the session keeps for
    // its transaction forgets it after.
    struct AliasScope {
      TKSTLocalCursor& cursor;
      ~AliasScope() { cursor.WriterAlias.clear(); }
    } alias_scope{writer};
    writer.WriterAlias = Alias;
    int32_t count = 0;
    // A row is read as its edit begins, under the edit's locks; every
    // right-hand side reads that row as it was, evaluated before the first
    // is stored.
    auto edit = [&](const TKSTRecordID& id, const std::vector<TKSTVariant>* planned) {
      if (!writer.EditRecordAt(id)) return false;
      CheckResult(writer);
      try {
        if (planned == nullptr) compute(values);
        const std::vector<TKSTVariant>& from = planned ? *planned : values;
        for (size_t k = 0; k < fields.size(); ++k) writer.StoreFieldValue(from[k], fields[k]);
        writer.PostRecord(false);
        CheckResult(writer);
      } catch (...) {
        writer.CancelRecord(false);
        throw;
      }
      return true;
    };
    if (!set_reads_target) {
      for (const TKSTRecordID& id : rows)
        if (edit(id, nullptr)) ++count;
    } else {
      // A subquery of SET reads the table itself, which must be the table
      // before the statement for every row: all rows are computed before
      // the first is written.
      std::vector<TKSTRecordID> found;
      std::vector<std::vector<TKSTVariant>> planned;
      found.reserve(rows.size());
      planned.reserve(rows.size());
      for (const TKSTRecordID& id : rows) {
        writer.RestorePosition({false, false, id});
        if (writer.GetRecord(grmCurrent) != grRecordRead) continue;
        planned.emplace_back(fields.size());
        compute(planned.back());
        found.push_back(id);
      }
      for (size_t r = 0; r < found.size(); ++r)
        if (edit(found[r], &planned[r])) ++count;
    }
    RowCount = count;
  };

  if (QueryInTransaction(query, in_memory)) {
    ThroughKeptTables(query, DatabaseName, *RowSource, [&] {
      const IntentLock lock(writer, kErrChangeTableLocked);
      choose_rows();
      bind_targets();
      update_rows();
    });
  } else {
    for (int32_t attempt = 1;; ++attempt) {
      {
        const WriteLocks locks(writer, kErrChangeTableLocked);
        // A WHERE that fails fails the statement at once; only the writing
        // is tried again, with the rows chosen again under the new lock (by
        // a row source of the attempt's own, which applies the WHERE again).
        if (attempt > 1) RenewRowSource();
        choose_rows();
        bind_targets();
        try {
          InImplicitTransaction(writer, update_rows);
          break;
        } catch (const std::exception&) {
          // Whatever failed, the attempt is repeated as a whole.
          RowCount = 0;
          if (attempt >= kUpdateAttempts) throw;
        }
      }
      // The pause runs without the table locks: an attempt that met a
      // record another process edits would otherwise keep that process's
      // post waiting for the write lock, and so its record lock, through
      // every attempt.
      platform::Sleep(kUpdateRetryWait);
    }
  }
  if (owned) owned->Close();
}

// ---- DELETE -----------------------------------------------------------------------

void TKSTSQLDelete::Execute(TKSTQueryContext* query, bool, bool, bool&, TKSTAO*, TKSTCursor*) {
  RowCount = 0;
  // Only a single stored table has rows to delete: the rows of a join, of
  // several tables or of a derived table are copies.
  if (RowSource->TableReferences.size() != 1 ||
      RowSource->TableReferences.front()->RefKind != TKSTTableReference::rkTable) {
    std::string name = "(";
    for (size_t i = 0; i < RowSource->TableReferences.size(); ++i)
      name += (i ? ", " : "") + RowSource->TableReferences[i]->TableName;
    throw EKSTException(kErrDeleteSourceNotTable, {name + ")"});
  }
  const TKSTTableReference& target = *RowSource->TableReferences.front();
  const bool in_memory = target.InMemory || QueryInMemory(query);
  // Called with the table's lock held.
  std::vector<TKSTRecordID> rows;
  auto choose_rows = [&] {
    bool read_only = false;
    RowSource->Execute(query, true, true, read_only, nullptr, nullptr);
    rows = CollectRows(*RowSource->OperatorTree);
  };
  const SourceTree row_source(*RowSource);
  std::unique_ptr<TKSTCursorTable> owned;
  TKSTLocalCursor& writer =
      OpenWriter(query, target.DatabaseName, target.TableName, in_memory, choose_rows, owned).Cursor();
  RowSource->KeepTableInTransaction = true;
  auto delete_rows = [&] {
    for (const TKSTRecordID& id : rows) {
      // The row is read under the delete's locks, as it goes.
      if (!writer.DeleteRecordAt(id)) continue;
      CheckResult(writer);
      ++RowCount;
    }
  };
  if (QueryInTransaction(query, in_memory)) {
    ThroughKeptTables(query, target.DatabaseName, *RowSource, [&] {
      const IntentLock lock(writer, kErrChangeTableLocked);
      choose_rows();
      delete_rows();
    });
  } else {
    const WriteLocks locks(writer, kErrChangeTableLocked);
    choose_rows();
    try {
      InImplicitTransaction(writer, delete_rows);
    } catch (...) {
      RowCount = 0;
      throw;
    }
  }
  if (owned) owned->Close();
}

}  // namespace kst
