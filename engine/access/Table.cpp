/*
 * Implements TKSTTable, a dataset over one named table of its database component. CreateCursor and
 * the definition readers go through NewTableCursor, which builds a local cursor with
 * NewSessionCursor and opens it; index definitions flow from the cursor through the KST, Adv and
 * platform forms and are reread lazily whenever they are marked not updated. Key buffers hold
 * range bounds, each followed by a trailer; StartKeyEdit/EndKeyEdit edit them, and SetCursorRange
 * hands a range to the cursor only when it differs from the one applied. A master link rebuilds
 * the range from the master's fields. DDL calls use an exclusive writable cursor and are refused
 * inside a transaction.
 */
#include "engine/access/Table.h"

#include <cstring>

#include "engine/access/DataSetErrors.h"
#include "engine/access/MetadataConverters.h"
#include "engine/access/PlatformDefConverters.h"
#include "engine/core/DataTypes.h"
#include "engine/local/LocalCursor.h"

namespace kst {

using namespace platform;

namespace {

// The exclusive table lock of AddIndex.
constexpr uint8_t kExclusiveLockType = 6;
// Passed unchanged to LockTable, with the lock type above, when AddIndex takes its exclusive table
// lock.
constexpr int32_t kExclusiveLockTries = 50;
constexpr int32_t kExclusiveLockSleep = 100;

// The table lock taken around moves over a new range (a shared read lock).
constexpr uint8_t kRangeLockType = 1;
// Passed unchanged to LockTable for the shared lock that WithTableLock takes around a move.
constexpr int32_t kRangeLockTries = 900;
constexpr int32_t kRangeLockSleep = 100;

// Key trailer: set flag, exclusive flag, int32 field count.
constexpr int kTrailerSet = 0;
// Byte offsets inside a key's trailer. Byte 0 is the set flag and byte 1 the exclusive flag; bytes
// 2 to 5 hold the int32 field count.
constexpr int kTrailerExclusive = 1;
constexpr int kTrailerCount = 2;

// Strips only spaces and tabs, so a table or index name made only of these counts as missing.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The count sits at offset 2, which is not int32-aligned, so it is copied out with memcpy instead
// of being read through a cast pointer.
int32_t TrailerCount(const uint8_t* trailer) {
  int32_t n;
  std::memcpy(&n, trailer + kTrailerCount, sizeof n);
  return n;
}

}  // namespace

// The master link's callbacks route master changes to MasterChanged and MasterDisabled. The update
// method lets IndexDefs().Update() call UpdateIndexDefs, which opens a cursor if needed.
TKSTTable::TKSTTable(TComponent* owner) : TKSTDataSet(owner), master_link_(this) {
  master_link_.OnMasterChange = [this] { MasterChanged(); };
  master_link_.OnMasterDisable = [this] { MasterDisabled(); };
  TKSTDataSet::IndexDefs().SetUpdateMethod([this] { UpdateIndexDefs(); });
}

// Closes before detaching the master link, so no master callback reaches the table after the
// close.
TKSTTable::~TKSTTable() {
  Destroying();
  CloseWhileDestroying();
  master_link_.SetDataSource(nullptr);
}

// ---------------------------------------------------------------- properties

void TKSTTable::SetTableName(const std::string& name) {
  // While streaming in, the name is stored without the inactive check or the property event.
  if (IsLoading()) {
    table_name_ = name;
    return;
  }
  // An unchanged name returns before CheckInactive, so assigning the same name to an open table
  // does not raise.
  if (name == table_name_) return;
  CheckInactive();
  table_name_ = name;
  // Goes through this class's DataEvent, which marks the index definitions stale for the new
  // table.
  DataEvent(dePropertyChange, 0);
}

void TKSTTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

// Setting the flag also points the table at the database "TEMP"; clearing it leaves DatabaseName
// as it is.
void TKSTTable::SetTemporaryTable(bool value) {
  CheckInactive();
  temporary_ = value;
  if (value) SetDatabaseName("TEMP");
}

void TKSTTable::SetMasterSource(TDataSource* source) {
  // The link is refused before it changes, so a circular source never gets attached.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(dbtext::kCircularDataLink, this);
  master_link_.SetDataSource(source);
}

void TKSTTable::CheckTableName() const {
  if (Trim(table_name_).empty()) DatabaseError(dbtext::kMissingTableName, this);
}

// An empty database name gives false without touching a database.
bool TKSTTable::Exists() {
  if (DatabaseName().empty()) return false;
  try {
    TKSTUsageScope usage(*this, urFieldDefs);
    return Database() != nullptr && Database()->TableExists(table_name_);
  } catch (const std::exception&) {
    // Shown as a property only: a table that cannot be reached "does not
    // exist" here.
    return false;
  }
}

void TKSTTable::DataEvent(TDataEvent event, intptr_t info) {
  // Any property change marks the index definitions stale, so the next read fetches them from a
  // cursor again.
  if (event == dePropertyChange) TKSTDataSet::IndexDefs().SetUpdated(false);
  TKSTDataSet::DataEvent(event, info);
}

// ---------------------------------------------------------------- cursor and definitions

std::unique_ptr<TKSTLocalCursor> TKSTTable::NewSessionCursor() {
  // Only fills in the cursor's settings from the database's engine session; the cursor is not
  // opened here. Without a database or an engine session it raises kErrCreateTableHandle.
  TKSTDatabase* database = Database();
  if (database == nullptr || database->EngineSession() == nullptr) throw EKSTException(kErrCreateTableHandle);
  auto cursor = std::make_unique<TKSTLocalCursor>();
  cursor->Session = database->EngineSession();
  cursor->DatabaseData = database->EngineSession()->DatabaseData;
  cursor->TableName = table_name_;
  cursor->InMemory = InMemory();
  cursor->TemporaryTable = temporary_;
  return cursor;
}

// Builds and opens a cursor. Temp files are always disabled in memory. Otherwise the table's
// NoTempFiles is used when the session made the database, and the database's DisableTempFiles when
// it did not.
std::unique_ptr<TKSTLocalCursor> TKSTTable::NewTableCursor() {
  std::unique_ptr<TKSTLocalCursor> cursor = NewSessionCursor();
  TKSTDatabase* database = Database();
  cursor->Exclusive = exclusive_;
  cursor->ReadOnly = ReadOnly() || database->ReadOnly;
  if (InMemory()) cursor->DisableTempFiles = true;
  else if (database->CreatedBySession()) cursor->DisableTempFiles = NoTempFiles;
  else cursor->DisableTempFiles = database->DisableTempFiles;
  cursor->DesignMode = IsDesignTime();
  cursor->RepairOnOpen = repair_;
  // Persistent data fields describe columns too.
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields()[i];
    if (f->FieldKind() != fkData || FieldDefs().IndexOf(f->FieldName()) >= 0) continue;
    FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
  }
  // Temporary and in-memory tables take their definitions from the component. With no FieldDefs
  // they are filled from AdvFieldDefs; otherwise FieldDefs become KSTFieldDefs. Index definitions
  // are converted only when some exist.
  if (temporary_ || InMemory()) {
    if (FieldDefs().Count() == 0) ConvertAdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
    else ConvertFieldDefsToKSTFieldDefs(FieldDefs(), KSTFieldDefs());
    if (TKSTDataSet::IndexDefs().Count() > 0) {
      ConvertIndexDefsToAdvIndexDefs(TKSTDataSet::IndexDefs(), AdvIndexDefs());
      ConvertAdvIndexDefsToKSTIndexDefs(AdvIndexDefs(), FieldDefs(), KSTIndexDefs());
    }
  }
  cursor->OpenTable(KSTFieldDefs(), KSTIndexDefs(), KSTConstraintDefs());
  // The cursor may end up read-only even when that was not asked for; the dataset follows it.
  SetReadOnly(cursor->ReadOnly);
  return cursor;
}

// The index definitions are read from this cursor before the index name is resolved. A field-based
// index name can then be found without IndexDefs opening a second cursor.
std::unique_ptr<TKSTCursor> TKSTTable::CreateCursor() {
  CheckTableName();
  TKSTDataSet::IndexDefs().SetUpdated(false);
  std::unique_ptr<TKSTLocalCursor> cursor = NewTableCursor();
  ReadIndexDefs(*cursor);
  const std::string index = ResolveIndexName();
  if (!index.empty()) cursor->SetIndexByName(index);
  return cursor;
}

// An open table takes its definitions from its cursor; a closed one opens a cursor only to read
// them, and the cursor is freed at the end of this scope.
void TKSTTable::InternalInitFieldDefs() {
  if (Cursor() != nullptr) {
    TKSTDataSet::InternalInitFieldDefs();
    return;
  }
  TKSTUsageScope usage(*this, urFieldDefs);
  CheckTableName();
  std::unique_ptr<TKSTLocalCursor> cursor = NewTableCursor();
  TakeFieldDefs(*cursor);
}

// Converts the cursor's definitions KST to Adv to platform, keeps a copy of the Adv form in
// SavedAdvIndexDefs, and marks the platform definitions updated.
void TKSTTable::ReadIndexDefs(TKSTCursor& cursor) {
  KSTIndexDefs().Assign(cursor.GetIndexDefs());
  ConvertKSTIndexDefsToAdvIndexDefs(KSTIndexDefs(), AdvIndexDefs());
  ConvertAdvIndexDefsToIndexDefs(AdvIndexDefs(), TKSTDataSet::IndexDefs());
  SavedAdvIndexDefs().Assign(AdvIndexDefs(), false);
  TKSTDataSet::IndexDefs().SetUpdated(true);
}

// Does nothing while the definitions are marked updated; otherwise it reads them from the open
// cursor or from a cursor opened only for this.
void TKSTTable::UpdateIndexDefs() {
  if (TKSTDataSet::IndexDefs().Updated()) return;
  TKSTUsageScope usage(*this, urIndexDDL);
  if (Cursor() != nullptr) {
    ReadIndexDefs(*Cursor());
    return;
  }
  CheckTableName();
  std::unique_ptr<TKSTLocalCursor> cursor = NewTableCursor();
  ReadIndexDefs(*cursor);
}

// An index given by name is returned as written. An index given by fields is looked up among the
// index definitions, which are refreshed first if stale, and the found index's name is returned.
std::string TKSTTable::ResolveIndexName() {
  if (!index_by_fields_) return index_text_;
  if (index_text_.empty()) return {};
  if (!IndexDefs().Updated()) IndexDefs().Update();
  return IndexDefs().FindIndexForFields(index_text_).Name();
}

// On an active table a failed switch restores the old text and kind before rethrowing. An active
// table resyncs even when nothing changed.
void TKSTTable::SetIndex(const std::string& text, bool by_fields) {
  if (Active()) CheckBrowseMode();
  if (text != index_text_ || by_fields != index_by_fields_) {
    const std::string old_text = index_text_;
    const bool old_kind = index_by_fields_;
    index_text_ = text;
    index_by_fields_ = by_fields;
    if (Active()) {
      try {
        SwitchToIndex(ResolveIndexName());
        ApplyMasterRange(false);
      } catch (...) {
        index_text_ = old_text;
        index_by_fields_ = old_kind;
        throw;
      }
    }
  }
  if (Active()) Resync(0);
}

// Reapplies the master range to a freshly opened cursor without moving; the dataset's own open
// positions the record.
void TKSTTable::AfterOpenCursor() { ApplyMasterRange(false); }

// ---------------------------------------------------------------- keys and ranges

uint8_t* TKSTTable::KeyTrailer(uint8_t* key) const { return key + Cursor()->KeyTrailerOffset; }

// The key is first copied into kkSaved so that Cancel can restore it. Modified starts from the
// key's set flag, so an already-set bound counts as modified.
void TKSTTable::StartKeyEdit(KeyIndex k, bool clear) {
  CheckBrowseMode();
  TKSTCursor& c = RequireCursor(kErrTableNilRange);
  uint8_t* key = KeyBuffer(k);
  std::memcpy(KeyBuffer(kkSaved), key, static_cast<size_t>(c.KeyBufferSize));
  if (clear) c.InitKeyBuffer(key);
  edited_index_ = k;
  SetEditedKey(key);
  SetState(dsSetKey);
  SetModified(KeyTrailer(key)[kTrailerSet] != 0);
}

// deCheckBrowseMode comes first so pending field edits land in the key buffer. Keeping stores
// Modified as the set flag; otherwise the saved copy is restored.
void TKSTTable::EndKeyEdit(bool keep) {
  TKSTDataSet::DataEvent(deCheckBrowseMode, 0);
  uint8_t* key = EditedKey();
  if (keep) KeyTrailer(key)[kTrailerSet] = Modified() ? 1 : 0;
  else std::memcpy(key, KeyBuffer(kkSaved), static_cast<size_t>(Cursor()->KeyBufferSize));
  SetEditedKey(nullptr);
  SetState(dsBrowse);
}

// False whenever no key is being edited.
bool TKSTTable::KeyExclusive() const {
  return EditedKey() != nullptr && KeyTrailer(EditedKey())[kTrailerExclusive] != 0;
}

void TKSTTable::SetKeyExclusive(bool value) {
  if (State() != dsSetKey) DatabaseError(dbtext::kNotEditing, this);
  KeyTrailer(EditedKey())[kTrailerExclusive] = value ? 1 : 0;
}

// 0 outside key editing. Inside it, the count stored in the edited key's trailer.
int32_t TKSTTable::KeyFieldCount() const { return EditedKey() != nullptr ? TrailerCount(KeyTrailer(EditedKey())) : 0; }

void TKSTTable::SetKeyFieldCount(int32_t value) {
  if (State() != dsSetKey) DatabaseError(dbtext::kNotEditing, this);
  std::memcpy(KeyTrailer(EditedKey()) + kTrailerCount, &value, sizeof value);
}

// The base Post runs first; only a table still in dsSetKey afterwards ends its key edit, keeping
// the key.
void TKSTTable::Post() {
  TKSTDataSet::Post();
  if (State() == dsSetKey) EndKeyEdit(true);
}

void TKSTTable::Cancel() {
  TKSTDataSet::Cancel();
  if (State() == dsSetKey) EndKeyEdit(false);
}

// Returns false, and leaves the cursor alone, when both range keys equal the applied ones. Unused
// string bytes are cleared first so stale bytes do not make equal keys compare different. An unset
// bound is passed as null, and a count of 0 becomes the index's field count: with a 3-field index,
// 0 gives 3.
bool TKSTTable::SetCursorRange() {
  TKSTCursor& c = RequireCursor(kErrTableNilRange);
  for (KeyIndex k : {kkRangeStart, kkRangeEnd, kkAppliedStart, kkAppliedEnd}) c.ClearUnusedStringBytes(KeyBuffer(k));
  const auto size = static_cast<size_t>(c.KeyBufferSize);
  if (std::memcmp(KeyBuffer(kkRangeStart), KeyBuffer(kkAppliedStart), size) == 0 &&
      std::memcmp(KeyBuffer(kkRangeEnd), KeyBuffer(kkAppliedEnd), size) == 0)
    return false;
  std::memcpy(KeyBuffer(kkAppliedStart), KeyBuffer(kkRangeStart), size);
  std::memcpy(KeyBuffer(kkAppliedEnd), KeyBuffer(kkRangeEnd), size);
  uint8_t* start = KeyBuffer(kkAppliedStart);
  uint8_t* end = KeyBuffer(kkAppliedEnd);
  const uint8_t* st = KeyTrailer(start);
  const uint8_t* et = KeyTrailer(end);
  // A count of 0 in a key means every field of the index.
  const auto all = static_cast<int32_t>(IndexFieldNos().size());
  const int32_t start_count = TrailerCount(st) > 0 ? TrailerCount(st) : all;
  const int32_t end_count = TrailerCount(et) > 0 ? TrailerCount(et) : all;
  c.SetRange(st[kTrailerSet] != 0 ? start : nullptr, et[kTrailerSet] != 0 ? end : nullptr, start_count, end_count,
             st[kTrailerExclusive] != 0, et[kTrailerExclusive] != 0);
  return true;
}

// When the lock cannot be had, the step still runs, only unlocked. The lock is released on both
// the normal and the exception path.
void TKSTTable::WithTableLock(const std::function<void()>& step) {
  TKSTCursor& c = RequireCursor(kErrTableNilRange);
  if (!c.LockTable(kRangeLockType, kRangeLockTries, kRangeLockSleep, true)) {
    step();
    return;
  }
  try {
    step();
  } catch (...) {
    c.UnlockTable(kRangeLockType, true);
    throw;
  }
  c.UnlockTable(kRangeLockType, true);
}

// Moves to the first record only when the range actually changed.
void TKSTTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) WithTableLock([this] { First(); });
}

// The position is saved first. The lock is taken only when ResetRange reports a range was removed;
// otherwise it is a plain resync.
void TKSTTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (ResetRange()) WithTableLock([this] { Resync(0); });
  else Resync(0);
}

// Each list fills the leading index fields and sets the key count to its length. An empty list
// leaves Modified false, so that bound stays unset: SetRange({10}, {}) gives a start on the first
// index field and no end.
void TKSTTable::SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) {
  auto fill = [this](const std::vector<Variant>& values) {
    for (size_t i = 0; i < values.size(); ++i) IndexField(i).SetAsVariant(values[i]);
    SetKeyFieldCount(static_cast<int32_t>(values.size()));
    SetModified(!values.empty());
  };
  SetRangeStart();
  fill(start);
  SetRangeEnd();
  fill(end);
  ApplyRange();
}

// Maps a position in the current index to a field through IndexFieldNos. The field def is looked
// up at number - 1. When no TField exists, the error names the column from the cursor's visible
// field definitions.
TField& TKSTTable::IndexField(size_t position) {
  const std::vector<int32_t>& numbers = IndexFieldNos();
  if (position >= numbers.size()) DatabaseError(dbtext::kFieldIndexError, this);
  TField* field = Fields().FieldByNumber(numbers[position]);
  if (field == nullptr) {
    const TKSTFieldDef* def = Cursor()->VisibleFieldDefs.GetFieldDef(numbers[position] - 1);
    DatabaseErrorFmt(dbtext::kIndexFieldAccess, {def != nullptr ? def->Name() : std::string()}, this);
  }
  return *field;
}

// ---------------------------------------------------------------- master-detail

void TKSTTable::SetRangeFromMaster() {
  // Writes the master values into the range start by making it the edited key under a temporary
  // dsSetKey state. The previous state and edited key come back on both paths. The end becomes a
  // copy of the start, so the range selects rows equal to the master's values on the first
  // master.size() index fields.
  TKSTCursor& c = RequireCursor(kErrTableNilMaster);
  const std::vector<TField*>& master = master_link_.Fields();
  uint8_t* start = KeyBuffer(kkRangeStart);
  const TDataSetState previous = SetTempState(dsSetKey);
  uint8_t* edited = EditedKey();
  SetEditedKey(start);
  try {
    c.InitKeyBuffer(start);
    KeyTrailer(start)[kTrailerSet] = 1;
    for (size_t i = 0; i < master.size(); ++i) IndexField(i).Assign(*master[i]);
    const auto count = static_cast<int32_t>(master.size());
    std::memcpy(KeyTrailer(start) + kTrailerCount, &count, sizeof count);
  } catch (...) {
    SetEditedKey(edited);
    RestoreState(previous);
    throw;
  }
  SetEditedKey(edited);
  RestoreState(previous);
  std::memcpy(KeyBuffer(kkRangeEnd), start, static_cast<size_t>(c.KeyBufferSize));
}

// A no-op without an active link or with no master fields. With move, the range is applied and the
// cursor goes to the first record; without it, the range is only set.
void TKSTTable::ApplyMasterRange(bool move) {
  if (!master_link_.Active() || master_link_.Fields().empty()) return;
  SetRangeFromMaster();
  if (move) ApplyRange();
  else SetCursorRange();
}

// Like ApplyRange, but the key comes from the master; an unchanged master key causes no move.
void TKSTTable::MasterChanged() {
  CheckBrowseMode();
  SetRangeFromMaster();
  if (SetCursorRange()) WithTableLock([this] { First(); });
}

// Losing the master drops the range, so the detail shows all rows again.
void TKSTTable::MasterDisabled() { CancelRange(); }

// ---------------------------------------------------------------- new records

void TKSTTable::DoOnNewRecord() {
  // The master's values go into the detail's index fields before the OnNewRecord handling, which
  // can still overwrite them.
  if (master_link_.Active() && !master_link_.Fields().empty()) {
    const std::vector<TField*>& master = master_link_.Fields();
    for (size_t i = 0; i < master.size(); ++i) IndexField(i).Assign(*master[i]);
  }
  TKSTDataSet::DoOnNewRecord();
  WriteBlobDefaults();
}

// Gives new records their BLOB and memo defaults through a write stream. Fields with no TField are
// skipped, and an empty default text writes no bytes.
void TKSTTable::WriteBlobDefaults() {
  TKSTCursor* c = Cursor();
  if (c == nullptr) return;
  // Every visible field, the last one included.
  for (int32_t i = 0; i < c->VisibleFieldDefs.GetCount(); ++i) {
    const TKSTFieldDef& def = *c->VisibleFieldDefs.GetFieldDef(i);
    if ((def.BaseType != vkBlob && def.BaseType != vkMemo) || def.DefaultValue.IsNull()) continue;
    TField* field = FindField(def.Name());
    if (field == nullptr) continue;
    const std::string text = def.BlobDefaultText();
    TKSTBLOBStream stream(*field, bmWrite);
    if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  }
}

// ---------------------------------------------------------------- services

int64_t TKSTTable::GetLastAutoincValue(std::string_view field_name) {
  // The name is looked up among the physical field definitions; an unknown name raises
  // kErrFieldNotFound.
  TKSTCursor& c = RequireCursor(kErrTableNilAutoinc);
  const int32_t n = c.PhysicalFieldDefs.IndexOfName(field_name);
  if (n < 0) DatabaseErrorFmt(dbtext::kFieldNotFound, {std::string(field_name)}, this);
  return c.GetLastAutoincValue(n);
}

void TKSTTable::CreateTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                                     const TKSTStringList& case_options, bool& created, std::string& index_name) {
  RequireCursor(kErrTableNilCreateTemporaryIndex)
      .CreateTemporaryIndex(field_names, directions, case_options, created, index_name);
}

bool TKSTTable::FindTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                                   const TKSTStringList& case_options) {
  return RequireCursor(kErrTableNilFindTemporaryIndex).FindTemporaryIndex(field_names, directions, case_options);
}

void TKSTTable::SetSortOrder(const TKSTStringList& field_names, const TKSTStringList& directions,
                             const TKSTStringList& case_options) {
  // The cursor picks the index itself. The definitions are marked stale and the dataset's index
  // name is taken from the cursor.
  TKSTCursor& c = RequireCursor(kErrTableNilSetSortOrder);
  c.SetSortOrder(field_names, directions, case_options);
  TKSTDataSet::IndexDefs().SetUpdated(false);
  SetIndexName(c.IndexName);
}

void TKSTTable::TakeOrderFrom(TKSTTable& other) {
  // Copies the other table's index and sort field count into this cursor and invalidates its
  // record bitmap. index_text_ is set directly, without SetIndex's resync or master range.
  TKSTCursor& c = RequireCursor(kErrTableNilTakeOrder);
  TKSTCursor& o = other.RequireCursor(kErrTableNilTakeOrder);
  c.SetIndexByName(o.IndexName);
  c.SortFieldCount = o.SortFieldCount;
  c.InvalidateRecordBitmap();
  index_text_ = o.IndexName;
  index_by_fields_ = false;
  BuildIndexFieldSummary();
}

// ---------------------------------------------------------------- maintenance

void TKSTTable::CheckNotInTransaction(const TKSTError& error) const {
  // Only raises while the database is in a transaction. The error's code picks the operation name
  // shown; any code not listed gives "RestructureTable".
  TKSTDatabase* database = Database();
  if (database != nullptr && database->InTransaction()) {
    std::string operation;
    switch (error.code) {
      case kErrCreateTableInTransaction.code: operation = "CreateTable"; break;
      case kErrDeleteTableInTransaction.code: operation = "DeleteTable"; break;
      case kErrRenameTableInTransaction.code: operation = "RenameTable"; break;
      case kErrRenameFieldInTransaction.code: operation = "RenameField"; break;
      case kErrAddIndexInTransaction.code: operation = "AddIndex"; break;
      case kErrDeleteIndexInTransaction.code: operation = "DeleteIndex"; break;
      default: operation = "RestructureTable";
    }
    throw EKSTException(error, {operation});
  }
}

// The maintenance cursor is writable and exclusive, and is not opened here; the DDL call on it
// does the work.
std::unique_ptr<TKSTLocalCursor> TKSTTable::NewMaintenanceCursor() {
  std::unique_ptr<TKSTLocalCursor> cursor = NewSessionCursor();
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  return cursor;
}

namespace {

bool IsSizedValueKind(uint8_t kind) { return IsStringKind(kind) || kind == vkBytes || kind == vkVarBytes; }

// A bound or default given as an empty text means none.
bool IsEmptyText(const TKSTVariant& value) {
  // Only a non-null text value with no characters counts; null or non-text values do not.
  return !value.IsNull() && IsStringKind(value.Kind()) && value.GetAsString().empty();
}

// Null stays null, empty text is cleared to the kind, BLOB text is kept as text, and any other
// value is converted to the kind.
void NormalizeValue(TKSTVariant& value, uint8_t kind) {
  if (value.IsNull()) return;
  if (IsEmptyText(value)) {
    value.Clear(kind);
    return;
  }
  // A BLOB's default is its text; the variant has no BLOB form to convert to.
  if (IsBlobValueKind(kind) && IsStringKind(value.Kind())) return;
  if (value.Kind() != kind) value.ConvertTo(kind);
}

// True when `value` is a text that reads as a value of the date or time
// kind `kind` ("2008-03-09", or the date formats' own form). Such a text is
// that date, never an expression: read as one, "2008-03-09" would be 1996
// and "3/9/2008" a fraction, and the column would default to a day near 1900.
bool ReadsAsDateTime(const TKSTVariant& value, uint8_t kind) {
  // Converts a copy, so the checked value keeps its text. A conversion that throws, or one that
  // gives null, means the text is not a date.
  if (!IsDateTimeValueKind(kind) || !IsStringKind(value.Kind()) || value.IsNull()) return false;
  TKSTVariant converted;
  converted.Assign(value, true);
  try {
    converted.ConvertTo(kind);
  } catch (const platform::Exception&) {
    return false;
  }
  return !converted.IsNull();
}

// Values of the field's own kind, sizes only where the kind has one. A
// default is converted here, under the date formats in force, and kept in
// the column's own kind, so that a row reads it the same under any others.
void NormalizeAdvFieldDef(TKSTAdvFieldDef& def) {
  // A text default stays an expression only if a service exists, the text is not empty, it does
  // not read as a date or time, and it compiles; otherwise it is converted to the kind. Sizes are
  // zeroed for unsized kinds, and a GUID always gets kGuidFieldSize.
  const uint8_t kind = FieldKindToValueKind(def.DataType);
  if (!def.DefaultValue.IsNull()) {
    TKSTDefaultExpressionService* service = DefaultExpressionService();
    const bool expression = service != nullptr && IsStringKind(def.DefaultValue.Kind()) &&
                            !IsEmptyText(def.DefaultValue) && !ReadsAsDateTime(def.DefaultValue, kind) &&
                            service->Compile(def.DefaultValue) != nullptr;
    if (!expression) NormalizeValue(def.DefaultValue, kind);
  }
  NormalizeValue(def.MinValue, kind);
  NormalizeValue(def.MaxValue, kind);
  if (!IsSizedValueKind(kind)) def.Size = 0;
  if (def.DataType == fkGuid) def.Size = kGuidFieldSize;
}

// Checks that each field has a name, a size of at least 1 for sized kinds, and a BLOB compression
// mode of 1 to 9 whenever an algorithm is set.
void CheckAdvFieldDef(const TKSTAdvFieldDef& def, int32_t i, const std::string& table) {
  const uint8_t kind = FieldKindToValueKind(def.DataType);
  if (def.Name.empty()) throw EKSTException(kErrMissingFieldName, {i, table});
  if (IsSizedValueKind(kind) && def.Size < 1)
    throw EKSTException(kErrCreateTableFieldSize, {table, def.Name, ValueKindToName(kind), def.Size});
  if (IsBlobValueKind(kind) && def.BlobCompressionAlgorithm != 0 &&
      (def.BlobCompressionMode == 0 || def.BlobCompressionMode > 9))
    throw EKSTException(kErrBlobCompressionMode, {def.Name, table});
}

}  // namespace

// Field definitions come from whichever form holds them. Without Adv definitions they are built
// from FieldDefs, with GUID sizes set first. With Adv definitions these are normalized, checked
// and copied back into FieldDefs. Index definitions follow the same rule, and the index
// definitions are marked stale afterwards.
void TKSTTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  TKSTUsageScope usage(*this, urTableDDL);
  CheckNotInTransaction(kErrCreateTableInTransaction);
  // Persistent data fields describe columns too.
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields()[i];
    if (f->FieldKind() != fkData || FieldDefs().IndexOf(f->FieldName()) >= 0) continue;
    FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
  }
  TKSTAdvFieldDefs& adv = AdvFieldDefs();
  if (adv.Count() == 0) {
    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (FieldDefs()[i].DataType() == ftGuid) FieldDefs()[i].SetSize(kGuidFieldSize);
    ConvertFieldDefsToAdvFieldDefs(FieldDefs(), adv);
    for (int32_t i = 0; i < adv.Count(); ++i) CheckAdvFieldDef(adv.Items(i), i, table_name_);
  } else {
    for (int32_t i = 0; i < adv.Count(); ++i) {
      NormalizeAdvFieldDef(adv.Items(i));
      CheckAdvFieldDef(adv.Items(i), i, table_name_);
    }
    ConvertAdvFieldDefsToFieldDefs(adv, FieldDefs());
  }
  TIndexDefs& platform_indexes = TKSTDataSet::IndexDefs();
  if (AdvIndexDefs().Count() == 0) ConvertIndexDefsToAdvIndexDefs(platform_indexes, AdvIndexDefs());
  else ConvertAdvIndexDefsToIndexDefs(AdvIndexDefs(), platform_indexes);
  TKSTIndexDefs indexes;
  ConvertAdvIndexDefsToKSTIndexDefs(AdvIndexDefs(), FieldDefs(), indexes);
  TKSTFieldDefs fields;
  TKSTConstraintDefs constraints;
  ConvertAdvFieldDefsToKSTFieldDefs(AdvFieldDefs(), fields, indexes, constraints, temporary_);
  std::unique_ptr<TKSTLocalCursor> cursor = NewMaintenanceCursor();
  // Unlike NewTableCursor, the table's NoTempFiles applies here whatever made the database.
  cursor->DisableTempFiles = InMemory() || NoTempFiles;
  cursor->CreateTable(fields, indexes, constraints);
  platform_indexes.SetUpdated(false);
}

void TKSTTable::DeleteTable() {
  // An open table is closed first, since its cursor holds the table.
  if (Active()) Close();
  CheckTableName();
  TKSTUsageScope usage(*this, urTableDDL);
  CheckNotInTransaction(kErrDeleteTableInTransaction);
  NewMaintenanceCursor()->DeleteTable();
}

void TKSTTable::EmptyTable() {
  CheckInactive();
  TKSTUsageScope usage(*this, urTableDDL);
  // Unlike DeleteTable, this needs the table already inactive.
  NewMaintenanceCursor()->EmptyTable();
}

void TKSTTable::RenameField(const std::string& old_name, const std::string& new_name) {
  // The table is opened exclusively for the call and closed afterwards; the previous Exclusive
  // value is restored whether the rename succeeds or fails.
  CheckInactive();
  const bool was_exclusive = exclusive_;
  exclusive_ = true;
  try {
    Open();
    CheckNotInTransaction(kErrRenameFieldInTransaction);
    Cursor()->RenameField(old_name, new_name);
  } catch (...) {
    Close();
    exclusive_ = was_exclusive;
    throw;
  }
  Close();
  exclusive_ = was_exclusive;
}

// Index changes go through the open cursor (browse mode, position given up)
// or, on a closed table, through a cursor made for the call and held in
// `transient`.
TKSTCursor* TKSTTable::IndexDDLCursor(std::unique_ptr<TKSTLocalCursor>& transient) {
  // The open cursor is used in browse mode, and CursorPosChanged gives up the current position.
  if (TKSTCursor* c = Cursor()) {
    CheckBrowseMode();
    CursorPosChanged();
    return c;
  }
  CheckTableName();
  // The transient cursor lives until the caller's unique_ptr leaves scope.
  transient = NewTableCursor();
  return transient.get();
}

void TKSTTable::AddIndex(const std::string& name, const std::string& fields, const std::string& desc_fields,
                         const std::string& case_ins_fields, TIndexOptions options) {
  // The field definitions are refreshed first because BuildKSTIndexDef resolves the index's field
  // names against them.
  FieldDefs().Update();
  TKSTUsageScope usage(*this, urIndexDDL);
  std::unique_ptr<TKSTLocalCursor> transient;
  TKSTCursor* c = IndexDDLCursor(transient);
  if (Trim(name).empty()) throw EKSTException(kErrAddIndexName, {name});
  if (Trim(fields).empty()) throw EKSTException(kErrAddIndexFields, {fields});
  CheckNotInTransaction(kErrAddIndexInTransaction);
  TKSTIndexDef def;
  BuildKSTIndexDef(def, name, fields, FieldDefs(), "", case_ins_fields, desc_fields, false, options);
  c->InitFieldDefs();
  // A failure to get the exclusive lock raises kErrAddIndexExclusive; once taken, the lock is
  // released on both paths.
  if (!c->LockTable(kExclusiveLockType, kExclusiveLockTries, kExclusiveLockSleep, true))
    throw EKSTException(kErrAddIndexExclusive, {table_name_});
  try {
    c->AddIndex(def);
  } catch (...) {
    c->UnlockTable(kExclusiveLockType, true);
    throw;
  }
  c->UnlockTable(kExclusiveLockType, true);
  TKSTDataSet::IndexDefs().SetUpdated(false);
}

void TKSTTable::DeleteIndex(const std::string& name) {
  // Unlike AddIndex, it takes no exclusive table lock and does not check the name.
  TKSTUsageScope usage(*this, urIndexDDL);
  std::unique_ptr<TKSTLocalCursor> transient;
  TKSTCursor* c = IndexDDLCursor(transient);
  CheckNotInTransaction(kErrDeleteIndexInTransaction);
  c->InitFieldDefs();
  c->DeleteIndex(name);
  TKSTDataSet::IndexDefs().SetUpdated(false);
}

void TKSTTable::RepairTable() {
  // Opening a cursor with RepairOnOpen set does the repair; the cursor is dropped at once, and
  // repair_ is cleared on both paths.
  TKSTUsageScope usage(*this, urRepair);
  CheckTableName();
  repair_ = true;
  try {
    NewTableCursor();
  } catch (...) {
    repair_ = false;
    throw;
  }
  repair_ = false;
}

void TKSTTable::RenameTable(const std::string& new_name) {
  // The table must be inactive, so SetTableName afterwards passes its check and fires the property
  // change.
  CheckInactive();
  CheckTableName();
  TKSTUsageScope usage(*this, urTableDDL);
  CheckNotInTransaction(kErrRenameTableInTransaction);
  NewMaintenanceCursor()->RenameTable(new_name);
  SetTableName(new_name);
}

}  // namespace kst
