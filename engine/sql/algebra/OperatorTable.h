// `TKSTOperatorTable`: what the relational operators need of a table
// component, and `TKSTOperatorTableFactory`, which makes their result tables.
//
// A table operator reads an opened table of the query's database through it;
// every inner operator copies its rows into a result table made by the
// installed factory (a temporary table of TEMP, or the statement's INTO
// table) and its parent reads them back through the same interface. The
// table components of the access layer implement it; tests use a table of
// rows held in memory.
//
// Reading: First, Next and Eof move over the records in the selected order
// (the order set by SetOrder or SelectIndex, else the stored order) under
// the scan condition; ReadField reads a field of the current record.
// Bookmarks are opaque texts valid while the table stays open and unchanged.
// Writing (result tables only): Append starts a record, SetField and
// CopyField fill it, Post stores it (raising on failure) or Cancel drops it.
// CheckConstraints answers whether the record being appended would pass the
// table's unique indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Variant.h"

namespace kst {

class TKSTCursor;
class TKSTCursorTable;
class TKSTExpression;
class TKSTRelationalOperator;

// One field of a table as the operators see it.
struct TKSTOperatorFieldDef {
  std::string Name;
  uint8_t DataType = 0;  // FieldKind
  int32_t Size = 0;
  int32_t Precision = 0;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 0;
};

// An ordering: fields by name, with the subsets that sort descending and
// without case (names compared without case).
struct TKSTOperatorOrder {
  std::vector<std::string> Fields;
  std::vector<std::string> Descending;
  std::vector<std::string> CaseInsensitive;
};

// An index added to a result table.
struct TKSTOperatorIndexDef {
  std::string Name;
  TKSTOperatorOrder Order;
  bool Unique = false;
};

// What a result table is to be.
struct TKSTResultTableSpec {
  std::vector<TKSTOperatorFieldDef> Fields;
  std::vector<TKSTOperatorIndexDef> Indexes;
  std::string SessionName;
  std::string DatabaseName;  // "TEMP" for a temporary table
  std::string TableName;
  bool InMemory = false;
  bool Temporary = true;
  bool DisableTempFiles = false;
};

class TKSTOperatorTable {
 public:
  virtual ~TKSTOperatorTable() = default;

  virtual std::string TableName() = 0;
  virtual std::string SessionName() = 0;
  virtual bool InMemory() = 0;
  virtual bool Temporary() = 0;
  // Whether the table's database component keeps result pages in memory.
  virtual bool DisableTempFiles() = 0;

  virtual bool Active() = 0;
  // Opens the table; raises with the reason when it cannot.
  virtual void Open() = 0;
  virtual void Close() = 0;

  virtual int32_t FieldCount() = 0;
  virtual TKSTOperatorFieldDef FieldDef(int32_t field) = 0;

  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  // At its start and at its end at once: the table shows no record.
  virtual bool IsEmpty() = 0;
  virtual int64_t RecordCount() = 0;
  // A null value (of the field's kind) for a null field.
  virtual void ReadField(int32_t field, TKSTVariant& value) = 0;

  virtual std::string GetBookmark() = 0;
  virtual void GotoBookmark(const std::string& bookmark) = 0;

  // Whether an index is selected (the records come in its order).
  virtual bool HasIndexSelected() = 0;
  // Whether one of the table's indexes serves `order` as it stands.
  virtual bool HasIndexFor(const TKSTOperatorOrder& order) = 0;
  // Orders the records by a temporary index (or sort order) over `order`
  // and selects it.
  virtual void SetOrder(const TKSTOperatorOrder& order) = 0;
  // Whether the order SetOrder set is kept in memory (an order over a memo,
  // which no index holds): First and Next deliver it, the table's own
  // cursor does not.
  virtual bool OrderedInMemory() { return false; }
  // The bookmarks of the first `count` records that an index over `order`
  // would deliver under the scan condition, in that order (equal keys in
  // the order of their records), found in one pass without ordering the
  // whole table. False when the table cannot do this; the caller then
  // orders the table instead.
  virtual bool SelectFirstInOrder(const TKSTOperatorOrder& /*order*/, int64_t /*count*/,
                                  std::vector<std::string>& /*bookmarks*/) {
    return false;
  }
  virtual void AddIndex(const TKSTOperatorIndexDef& index) = 0;
  virtual void SelectIndex(const std::string& name) = 0;
  // The records First and Next deliver are those for which `condition`
  // holds (bound to `relational_operator` and the outer cursor); nullptr
  // delivers all.
  virtual void SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator,
                                TKSTCursor* outer_cursor) = 0;
  // The fields shown to the table's user, with the names they are shown
  // under (an empty display name shows the field's name).
  virtual void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& display_names) = 0;

  virtual void Append() = 0;
  virtual void SetField(int32_t field, const TKSTVariant& value) = 0;
  // Field `source_field` of `source`'s current record into field `field` of
  // the record being appended.
  virtual void CopyField(int32_t field, TKSTOperatorTable& source, int32_t source_field) = 0;
  // Appends every row of source, whose fields stand in this table's order,
  // from its first; a row that fails is cancelled and the error goes on.
  void AppendRowsOf(TKSTOperatorTable& source) {
    for (source.First(); !source.Eof(); source.Next()) {
      Append();
      try {
        for (int32_t i = 0; i < source.FieldCount(); ++i) CopyField(i, source, i);
        Post();
      } catch (...) {
        Cancel();
        throw;
      }
    }
  }
  virtual bool CheckConstraints() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;

  // Table locks of the table's session (lock type 1 is a read lock).
  virtual bool LockTable(uint8_t lock_type, int32_t tries, int32_t sleep_ms) = 0;
  virtual bool UnlockTable(uint8_t lock_type) = 0;

  // Closes a temporary result table and deletes it from its database.
  virtual void DeleteTemporary() = 0;
  // The table component behind this table, when it is one (nullptr for
  // other tables): what reads its cursor directly, as a statement that
  // changes the rows it chose, goes through it.
  virtual TKSTCursorTable* CursorTable() { return nullptr; }
};

class TKSTOperatorTableFactory {
 public:
  virtual ~TKSTOperatorTableFactory() = default;
  // Creates the table as `spec` says and answers it opened.
  virtual std::unique_ptr<TKSTOperatorTable> CreateResultTable(const TKSTResultTableSpec& spec) = 0;
  virtual bool TableExists(const std::string& database_name, const std::string& table_name) = 0;
};

// The factory in use (nullptr: none; making a result table then raises
// 30850). Answers the previous one. The engine's start installs the access
// layer's; tests install their own.
TKSTOperatorTableFactory* InstallOperatorTableFactory(TKSTOperatorTableFactory* factory);
TKSTOperatorTableFactory* OperatorTableFactory();

}  // namespace kst
