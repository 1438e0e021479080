// `TKSTTable`: one table of a database as a dataset, in the order of an
// index, optionally restricted to a key range or following a master dataset.
//
// The table creates its cursor (a TKSTLocalCursor on the engine session of
// its database component) when it opens, and keeps the platform's field and
// index definitions in step with the engine's: both are read from the table
// on demand, through a transient cursor while the table is closed.
//
// Ranges. Key buffers hold a key in the record image of the cursor followed
// by a trailer: a set flag, an exclusive flag and the number of leading index
// fields compared (0: all). SetRangeStart / SetRangeEnd (or the Edit forms,
// which keep the key) put the table into the dsSetKey state, in which field
// writes go to the key (only the current index's fields); Post keeps it,
// Cancel restores it, ApplyRange gives it to the cursor. SetRange does all of
// that for two lists of values, which set the leading fields and the field
// count. A key left unset is an open end.
//
// Master-detail: with MasterSource and MasterFields set, the table shows the
// records whose leading index fields equal the master's fields, following
// the master as it moves (a range from the master's values).
//
// Maintenance (CreateTable, DeleteTable, EmptyTable, RenameTable) works
// through a transient cursor on the closed table; each holds a database
// usage reason for its duration and is refused inside a transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/WindowInterface.h"

namespace kst {

class TKSTLocalCursor;

enum class TKSTMaintenance : uint8_t { kCopy, kImport, kRestructure };

// The before, progress and after steps of a copy, import or restructure.
struct TKSTProgressHandlers {
  std::function<void()> Before;
  std::function<void(int32_t percent, bool& continue_work)> Progress;
  std::function<void()> After;
};

// Options kept for exporting a table as SQL (nothing in the system exports).
struct TKSTExportToSqlOptions {
  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
};

class TKSTTable : public TKSTDataSet {
 public:
  using TKSTDataSetNotifyEvent = std::function<void(platform::TDataSet&)>;

  explicit TKSTTable(platform::TComponent* owner = nullptr);
  ~TKSTTable() override;

  // --- Properties ---
  const std::string& TableName() const { return table_name_; }
  // A changed name needs the table closed.
  void SetTableName(const std::string& name);
  std::string IndexName() const { return index_by_fields_ ? std::string() : index_text_; }
  void SetIndexName(const std::string& name) { SetIndex(name, false); }
  std::string IndexFieldNames() const { return index_by_fields_ ? index_text_ : std::string(); }
  // Orders by an index found for these ";"-separated fields; an empty text
  // is the natural order (as IndexName "").
  void SetIndexFieldNames(const std::string& names) { SetIndex(names, !names.empty()); }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool StoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool value) { store_defs_ = value; }
  // The table exists in its database; false on any error (for showing only:
  // nothing that decides to create or replace a table may rely on it).
  bool Exists();
  // The index definitions; Update() reads them from the table when stale.
  platform::TIndexDefs& IndexDefs() { return TKSTDataSet::IndexDefs(); }
  platform::TDataSource* MasterSource() const { return master_link_.DataSource(); }
  // Refuses a source that leads back to this table ("Circular datalinks are
  // not allowed").
  void SetMasterSource(platform::TDataSource* source);
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(const std::string& names) { master_link_.SetFieldNames(names); }
  platform::TDataSource* GetDataSource() const override { return MasterSource(); }
  bool TemporaryTable() const { return temporary_; }
  // Used by the SQL layer: the table lives in "TEMP".
  void SetTemporaryTable(bool value);
  // Used instead of the database's DisableTempFiles when the session made the
  // database component.
  bool NoTempFiles = false;
  TKSTExportToSqlOptions ExportToSqlOptions;

  TKSTDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport;
  TKSTDataSetNotifyEvent BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
  TKSTProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress,
      OnBatchMoveProgress;

  // --- Keys and ranges ---
  void SetKey() { StartKeyEdit(kkSearch, true); }
  void EditKey() { StartKeyEdit(kkSearch, false); }
  void SetRangeStart() { StartKeyEdit(kkRangeStart, true); }
  void SetRangeEnd() { StartKeyEdit(kkRangeEnd, true); }
  void EditRangeStart() { StartKeyEdit(kkRangeStart, false); }
  void EditRangeEnd() { StartKeyEdit(kkRangeEnd, false); }
  // The key being edited: its end excluded, its leading fields compared.
  bool KeyExclusive() const;
  void SetKeyExclusive(bool value);
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t value);
  void ApplyRange();
  void CancelRange();
  // Range from the leading index fields' values (either list may be empty:
  // an open end).
  void SetRange(const std::vector<platform::Variant>& start, const std::vector<platform::Variant>& end);
  void Post() override;
  void Cancel() override;

  // The value this session last generated for an autoinc field.
  int64_t GetLastAutoincValue(std::string_view field_name);

  // --- Services of the SQL layer ---
  void CreateTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                            const TKSTStringList& case_options, bool& created, std::string& index_name);
  bool FindTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                          const TKSTStringList& case_options);
  void SetSortOrder(const TKSTStringList& field_names, const TKSTStringList& directions,
                    const TKSTStringList& case_options);
  // Takes over another open table's order (its index and sort field count).
  void TakeOrderFrom(TKSTTable& other);

  // --- Maintenance ---
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& new_name);
  // Renames a field of the closed table (opened exclusively for it).
  void RenameField(const std::string& old_name, const std::string& new_name);
  // Adds and builds an index under an exclusive table lock (20228 when
  // another user has the table open).
  void AddIndex(const std::string& name, const std::string& fields, const std::string& desc_fields = "",
                const std::string& case_ins_fields = "", platform::TIndexOptions options = 0);
  void DeleteIndex(const std::string& name);
  // Opens the table once with its record-page directory rebuilt.
  void RepairTable();
  // Creates the table with `source`'s structure (and the given indexes for
  // a source of another kind) and copies its records; true when nothing was
  // logged.
  bool ImportTable(platform::TDataSet& source, std::string& log, const platform::TIndexDefs* index_defs = nullptr);
  // Rebuilds the table with the structure in SavedAdvFieldDefs and
  // SavedAdvIndexDefs, copying the records (a field keeps its values when
  // its definition keeps its ObjectID, also under a new name).
  bool RestructureTable(std::string& log);
  // CopyTableTo with progress 0 to 100, indexes, no overwriting, errors
  // raised.
  void CopyTable(const std::string& new_name, const std::string& destination_file = "",
                 const std::string& destination_password = "");
  // Copies the table (structure, indexes when asked, records) as `new_name`
  // into the database file `destination_file` ("" for the table's own
  // database, "MEMORY" for the in-memory one). A copy onto the table itself
  // raises 30447 before anything changes. With `log_errors` problems go to
  // `log` (and the answer is false) instead of raising.
  bool CopyTableTo(const std::string& new_name, std::string& log, int32_t min_percent, int32_t max_percent,
                   bool copy_indexes, bool overwrite, bool log_errors, const std::string& destination_password,
                   const std::string& destination_file, bool& continue_work);

  // The record copier: appends every record of `source` to `dest` (an open
  // table), matching fields by name (or, with `id_matching` and a table
  // source, through the object ids of the source's new structure),
  // reporting progress from `min_percent` to `max_percent`. False when
  // something went wrong (logged; raised unless `log_errors`).
  static bool CopyRecords(platform::TDataSet& source, TKSTTable& dest, int32_t max_percent, int32_t min_percent,
                          const std::function<void(int32_t, bool&)>& progress, bool id_matching, bool log_errors,
                          bool& continue_work, std::string& log);

 protected:
  std::unique_ptr<TKSTCursor> CreateCursor() override;
  void AfterOpenCursor() override;
  void InternalInitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DefChanged(platform::TDefCollection*) override { store_defs_ = true; }
  void DataEvent(platform::TDataEvent event, intptr_t info) override;
  void DoOnNewRecord() override;

  // A cursor on this table in the database's engine session, not opened;
  // 20001 without a connected database.
  std::unique_ptr<TKSTLocalCursor> NewSessionCursor();
  // A cursor on this table opened as the component's settings say.
  std::unique_ptr<TKSTLocalCursor> NewTableCursor();
  TKSTCursor* IndexDDLCursor(std::unique_ptr<TKSTLocalCursor>& transient);
  // "Missing TableName property" for a name of blanks only.
  void CheckTableName() const;
  // The transient cursor of a maintenance operation: exclusive, writable,
  // not opened.
  std::unique_ptr<TKSTLocalCursor> NewMaintenanceCursor();
  // "Cannot perform '%s' operation on a database in transaction".
  void CheckNotInTransaction(const TKSTError& error) const;

  bool repair_ = false;

  // The events of `kind`, else the wait window (unless silent).
  TKSTProgressHandlers Handlers(TKSTMaintenance kind);
  // `new_name` in `destination_file` is this very table.
  bool IsSameTableAs(const std::string& new_name, const std::string& destination_file);

 private:
  void SetIndex(const std::string& text, bool by_fields);
  // The index name that the index text stands for ("" for the natural order).
  std::string ResolveIndexName();
  void ReadIndexDefs(TKSTCursor& cursor);
  void StartKeyEdit(KeyIndex k, bool clear);
  void EndKeyEdit(bool keep);
  // Gives the edited range to the cursor; false when it equals the applied one.
  bool SetCursorRange();
  void SetRangeFromMaster();
  void ApplyMasterRange(bool move);
  void MasterChanged();
  void MasterDisabled();
  platform::TField& IndexField(size_t position);
  uint8_t* KeyTrailer(uint8_t* key) const;
  // Locks the table (for reading) around `step`; unlocked when refused.
  void WithTableLock(const std::function<void()>& step);
  void WriteBlobDefaults();

  std::string table_name_;
  std::string index_text_;
  bool index_by_fields_ = false;
  bool exclusive_ = false;
  bool store_defs_ = false;
  bool temporary_ = false;
  KeyIndex edited_index_ = kkSearch;
  platform::TMasterDataLink master_link_;
  std::unique_ptr<platform::TWaitWindow> wait_window_;
};

// Installs what the layers below ask of the table component (the table
// behind LASTAUTOINC of the expression grammar); the engine's start calls it.
void InstallTableServices();

}  // namespace kst
