// `TKSTCursorTable`: the operators' table interface over the engine's local
// cursor, and `TKSTCursorTableFactory`, which makes result tables with it in
// a database object (the process's TEMP, or the INTO table's database).
//
// The table keeps one record buffer of its own as the cursor's current
// record. A bookmark is the cursor's position (its record's id), from which
// it reads on in its order. An order over a memo field, which no index can
// hold, is kept in memory: the records' keys are read whole and sorted as
// the engine compares them (a memo by its text), and First and Next visit
// the records by their bookmarks in that order. Values are read and written by physical field
// number, BLOB and memo fields whole through the field's BLOB; a field
// copied from another cursor table goes cursor to cursor, BLOBs included. A record the cursor
// refuses to store raises the engine error of its result code.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/local/LocalCursor.h"
#include "engine/sql/algebra/OperatorTable.h"

namespace kst {

class TKSTCursorTable : public TKSTOperatorTable {
 public:
  // Takes over a cursor that names its table, session and database object;
  // the table is opened by Open.
  explicit TKSTCursorTable(std::unique_ptr<TKSTLocalCursor> cursor);
  ~TKSTCursorTable() override;
  TKSTCursorTable(const TKSTCursorTable&) = delete;
  TKSTCursorTable& operator=(const TKSTCursorTable&) = delete;

  std::string TableName() override { return cursor_->TableName; }
  std::string SessionName() override;
  bool InMemory() override { return cursor_->InMemory; }
  bool Temporary() override { return cursor_->TemporaryTable; }
  bool DisableTempFiles() override { return false; }
  bool Active() override { return cursor_->TableOpened; }
  void Open() override;
  void Close() override;
  int32_t FieldCount() override;
  TKSTOperatorFieldDef FieldDef(int32_t field) override;
  void First() override;
  void Next() override;
  bool Eof() override { return !positioned_; }
  bool IsEmpty() override { return !positioned_; }
  int64_t RecordCount() override { return cursor_->GetRecordCount(); }
  // A BLOB or memo field whole, as the dataset component reads it: its
  // stored bytes in a value of the field's kind (the record holds only the
  // value's place, never to be taken for the value).
  void ReadField(int32_t field, TKSTVariant& value) override;
  std::string GetBookmark() override;
  void GotoBookmark(const std::string& bookmark) override;
  bool HasIndexSelected() override { return cursor_->IsIndexActive() || ordered_in_memory_; }
  bool HasIndexFor(const TKSTOperatorOrder& order) override;
  void SetOrder(const TKSTOperatorOrder& order) override;
  bool OrderedInMemory() override { return ordered_in_memory_; }
  bool SelectFirstInOrder(const TKSTOperatorOrder& order, int64_t count, std::vector<std::string>& bookmarks) override;
  void AddIndex(const TKSTOperatorIndexDef& index) override;
  void SelectIndex(const std::string& name) override;
  void SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator,
                        TKSTCursor* outer_cursor) override;
  void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& display_names) override;
  void Append() override;
  void SetField(int32_t field, const TKSTVariant& value) override;
  void CopyField(int32_t field, TKSTOperatorTable& source, int32_t source_field) override;
  bool CheckConstraints() override { return cursor_->CheckConstraints(true); }
  void Post() override;
  void Cancel() override { cursor_->CancelRecord(true); }
  bool LockTable(uint8_t lock_type, int32_t tries, int32_t sleep_ms) override {
    return cursor_->LockTable(lock_type, tries, sleep_ms, true);
  }
  bool UnlockTable(uint8_t lock_type) override { return cursor_->UnlockTable(lock_type, true); }
  void DeleteTemporary() override;
  TKSTCursorTable* CursorTable() override { return this; }

  TKSTLocalCursor& Cursor() { return *cursor_; }

 private:
  void Read(uint8_t mode);
  // Reads the record a bookmark names, wherever an order stands.
  void GotoRecord(const std::string& bookmark);
  // The physical field behind an order's field name (a visible name
  // answers the field it shows); -1 when there is none.
  int32_t OrderField(const std::string& name);
  // Whether every field of the order is found and one of them is a memo.
  bool OrdersByMemo(const TKSTOperatorOrder& order);
  void SortInMemory(const TKSTOperatorOrder& order);
  // Reads the next record of the in-memory order (none at its end).
  void StepInOrder();
  void WriteBlobDefaults();
  void FreeBuffer();

  std::unique_ptr<TKSTLocalCursor> cursor_;
  uint8_t* record_ = nullptr;  // the cursor's CurrentRecord, owned here
  bool positioned_ = false;    // the current record was read
  TKSTVariant value_;
  // The in-memory order: the records' bookmarks in order, and the next.
  bool ordered_in_memory_ = false;
  TKSTOperatorOrder memory_order_;
  std::vector<std::string> ordered_;
  std::unordered_map<std::string, size_t> ordered_at_;  // bookmark -> its place in ordered_
  size_t ordered_next_ = 0;
};

class TKSTCursorTableFactory : public TKSTOperatorTableFactory {
 public:
  // Result tables go into `temporary` (and INTO tables, for want of another
  // database object, into `into`), in `session`, which is connected to
  // both; neither is owned.
  TKSTCursorTableFactory(TKSTDatabaseData& temporary, TKSTDatabaseData& into, TKSTSessionState& session)
      : temporary_(temporary), into_(into), session_(session) {}

  std::unique_ptr<TKSTOperatorTable> CreateResultTable(const TKSTResultTableSpec& spec) override;
  bool TableExists(const std::string& database_name, const std::string& table_name) override;

  // A cursor table on an existing table of `database`, not yet opened.
  std::unique_ptr<TKSTCursorTable> TableOf(TKSTDatabaseData& database, const std::string& table_name);

 private:
  TKSTDatabaseData& temporary_;
  TKSTDatabaseData& into_;
  TKSTSessionState& session_;
};

}  // namespace kst
