/*
 * Adapts the platform's TDataSet record-buffer protocol to an engine TKSTCursor, and wraps the
 * engine's BLOB streams as platform streams. Opening binds the dataset to a database through the
 * session list, creates or borrows a cursor, then builds field definitions, key buffers and the
 * filter. Each record buffer holds the cursor's record data, then the encoded record ID that
 * serves as the bookmark, then a flag byte. Most operations point the cursor's CurrentRecord at
 * the buffer of the current dataset state, call the cursor, and turn its result code into an
 * exception; guards restore the cursor's position and buffer afterwards.
 */
#include "engine/access/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/access/DataSetErrors.h"
#include "engine/access/EngineError.h"
#include "engine/access/MetadataConverters.h"
#include "engine/access/PlatformDefConverters.h"
#include "engine/core/BufferBits.h"
#include "engine/cursor/CursorErrors.h"
#include "engine/core/DataTypes.h"
#include "engine/core/MemoryManager.h"
#include "platform/rtl/WindowInterface.h"

namespace kst {

using namespace platform;

namespace {

constexpr std::string_view kDatabaseNameBlank = "DatabaseName property is blank";
constexpr std::string_view kOpenDatabase = "Cannot perform this operation on an open database";
constexpr std::string_view kErrorAddingRecord = "Error adding record";
// 24 × 60 × 60 × 1000 = 86,400,000 milliseconds in one day. This is the scale between the
// platform's millisecond date-times and the stored {day, time} pairs.
constexpr double kMsPerDay = 86400000.0;

// Folds only ASCII letters, so "memory" and "Memory" both match "MEMORY". Strings of different
// lengths are rejected before any character is compared.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool IsCalcKind(const TField& field) { return field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup; }

// The returned codes are the cursor's GetRecord modes: 0 for the current record, 1 for the next
// and 2 for the prior. FindRecord uses 1 and 2 directly. A value outside the enum falls back to 0.
uint8_t EngineGetMode(TGetMode mode) {
  switch (mode) {
    case gmCurrent: return 0;
    case gmNext: return 1;
    case gmPrior: return 2;
  }
  return 0;
}

// The platform's read, write and read-write modes become the engine's 1, 0 and 2. A value outside
// the enum is treated as read.
uint8_t EngineBlobMode(TBlobStreamMode mode) {
  switch (mode) {
    case bmRead: return 1;
    case bmWrite: return 0;
    case bmReadWrite: return 2;
  }
  return 1;
}

// A zero-filled scratch area for one field value: in the object for the
// usual sizes, an engine block for long texts.
using ScratchArea = KSTScratchBuffer<256>;

// A scratch record buffer of the cursor, freed with the scope.
class ScratchRecord {
 public:
  // The buffer comes from this cursor and goes back to the same cursor. Copying is deleted so that
  // the buffer is freed exactly once.
  explicit ScratchRecord(TKSTCursor& cursor) : cursor_(cursor), buffer_(cursor.AllocRecordBuffer()) {}
  ~ScratchRecord() { cursor_.FreeRecordBuffer(buffer_); }
  ScratchRecord(const ScratchRecord&) = delete;
  ScratchRecord& operator=(const ScratchRecord&) = delete;
  uint8_t* get() const { return buffer_; }

 private:
  TKSTCursor& cursor_;
  uint8_t* buffer_;
};

// Restores the cursor's current-buffer pointer when the scope ends.
class CurrentRecordGuard {
 public:
  // Many methods point CurrentRecord at a scratch buffer or a state buffer. This guard puts back
  // the pointer saved at construction, including when an exception leaves the scope.
  explicit CurrentRecordGuard(TKSTCursor& cursor) : cursor_(cursor), saved_(cursor.CurrentRecord) {}
  ~CurrentRecordGuard() { cursor_.CurrentRecord = saved_; }
  CurrentRecordGuard(const CurrentRecordGuard&) = delete;
  CurrentRecordGuard& operator=(const CurrentRecordGuard&) = delete;

 private:
  TKSTCursor& cursor_;
  uint8_t* saved_;
};

}  // namespace

// ======================================================================= TKSTBLOBStream

TKSTBLOBStream::TKSTBLOBStream(TField& field, TBlobStreamMode mode) {
  // Only a field of a TKSTDataSet can be streamed.
  auto* dataset = dynamic_cast<TKSTDataSet*>(field.DataSet());
  if (dataset == nullptr) DatabaseErrorFmt(dbtext::kDataSetMissing, {field.FieldName()});
  if (mode != bmRead && dataset->ReadOnly()) throw EKSTException(kErrBlobStreamReadOnly);
  dataset_ = dataset;
  // The field is looked up again by name in its dataset. The name is also kept in field_name_, so
  // Engine() can still report it after EngineStreamClosed has cleared field_.
  field_ = &dataset->FieldByName(field.FieldName());
  field_name_ = field_->FieldName();
  engine_stream_ = dataset->OpenEngineBlob(*field_, mode);
  // With no engine stream, the object is not registered anywhere. Engine() then returns null, so
  // Read, Write and Seek give 0 and SetSize does nothing.
  if (engine_stream_ == nullptr) return;
  // The registration lets CloseBlobStreams detach this stream. It also lets the destructor of
  // another stream on the same field see that the field is still in use.
  dataset->live_blob_streams_.push_back(this);
  // From here on the cursor tells this stream when it closes the engine
  // stream on its own (a post, cancel or close of the record).
  dataset->cursor_->SetBlobOwner(engine_stream_, this);
  SetBlockSize(engine_stream_->BlockSize());
  // Write mode replaces the content: the stream starts empty, and the
  // emptied BLOB is stored even when nothing is written.
  if (mode == bmWrite) SetSize(0);
}

TKSTBLOBStream::~TKSTBLOBStream() {
  // Detached: the record was posted, cancelled or closed, and the cursor
  // freed the engine stream.
  if (engine_stream_ == nullptr || dataset_ == nullptr) return;
  // Modified is read while the engine stream is still open, because CloseEngineBlob below may
  // close it.
  const bool modified = engine_stream_->Modified();
  TKSTStream* const engine = std::exchange(engine_stream_, nullptr);
  std::vector<TKSTBLOBStream*>& live = dataset_->live_blob_streams_;
  // This stream leaves the live list before the shared test, so the test only sees other streams.
  std::erase(live, this);
  try {
    // Once the owner is cleared, the cursor no longer calls EngineStreamClosed on this object,
    // which is being destroyed.
    if (dataset_->cursor_ != nullptr) dataset_->cursor_->SetBlobOwner(engine, nullptr);
    // The cursor closes every engine stream open on the field: while another
    // stream of this dataset reads or writes the field it stays open, and
    // the last one to go closes them all.
    const bool shared = std::any_of(live.begin(), live.end(),
                                    [&](const TKSTBLOBStream* s) { return s->field_ == field_; });
    if (!shared) dataset_->CloseEngineBlob(*field_);
    // A written BLOB counts as an edit of its field: the field is marked modified, and the dataset
    // sends deFieldChange with the field's address as the event data.
    if (modified) {
      field_->SetModified(true);
      dataset_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
    }
  } catch (const std::exception& e) {
    // A destructor cannot pass the failure on: the application shows it.
    Windows().ShowException(e);
  }
}

// Called by the cursor when it closes the engine stream itself. Afterwards Engine() raises
// kErrBlobStreamDetached, and the destructor returns at once because engine_stream_ is null.
void TKSTBLOBStream::EngineStreamClosed() noexcept {
  engine_stream_ = nullptr;
  closed_ = true;
  if (dataset_ != nullptr) std::erase(dataset_->live_blob_streams_, this);
  dataset_ = nullptr;
  field_ = nullptr;
}

TKSTStream* TKSTBLOBStream::Engine() {
  // Two cases are kept apart here. A stream that never received an engine stream quietly does
  // nothing, while one detached later by the cursor raises with the field's name.
  if (closed_) throw EKSTException(kErrBlobStreamDetached, {field_name_});
  return engine_stream_;
}

void TKSTBLOBStream::SetSize(int64_t new_size) {
  TKSTStream* engine = Engine();
  if (engine == nullptr) return;
  engine->SetSize(new_size);
  // The flag is set only when the new size actually took effect. For example, SetSize(0) on a
  // 10-byte BLOB that then reports size 0 is marked modified, so the emptied value is stored.
  if (engine->GetSize() == new_size) engine->SetModified(true);
}

int32_t TKSTBLOBStream::Read(void* buffer, int32_t count) {
  TKSTStream* engine = Engine();
  return engine == nullptr ? 0 : engine->Read(buffer, count);
}

int32_t TKSTBLOBStream::Write(const void* buffer, int32_t count) {
  TKSTStream* engine = Engine();
  if (engine == nullptr) return 0;
  const int32_t written = engine->Write(buffer, count);
  // A write of zero bytes leaves the modified flag as it was.
  if (written > 0) engine->SetModified(true);
  return written;
}

int64_t TKSTBLOBStream::Seek(int64_t offset, uint16_t origin) {
  TKSTStream* engine = Engine();
  return engine == nullptr ? 0 : engine->Seek(offset, origin);
}

// ======================================================================= TKSTDataSet

TKSTDataSet::TKSTDataSet(TComponent* owner) : TDataSet(owner), index_defs_(this) {}

TKSTDataSet::~TKSTDataSet() {
  // The old record is freed while cursor_ still points at the cursor that allocated it. After the
  // close, FreeOldRecord would hand it to the memory manager instead.
  Destroying();
  FreeOldRecord();
  CloseWhileDestroying();
}

void TKSTDataSet::CloseWhileDestroying() noexcept {
  try {
    CloseAndUnprepare();
  } catch (const std::exception&) {
    // A component that goes cannot report. Its close gives back what it
    // can (a lock the file refuses to give back stays with the session,
    // which gives it back when it ends); raising out of a destructor would
    // end the process.
  }
}

// ---------------------------------------------------------------- properties

void TKSTDataSet::SetDatabaseName(const std::string& name) {
  // While properties are being loaded, the name is taken without the active-state or database
  // checks, and no property event is sent.
  if (IsLoading()) {
    database_name_ = name;
    // The in-memory flag follows the name: "MEMORY" in any ASCII case selects it, and any other
    // name clears it.
    in_memory_ = EqualsNoCase(name, "MEMORY");
    return;
  }
  if (name == database_name_) return;
  CheckInactive();
  // A dataset that is still bound to a database refuses a new name, even while inactive.
  if (database_ != nullptr) DatabaseError(kOpenDatabase, this);
  database_name_ = name;
  in_memory_ = EqualsNoCase(name, "MEMORY");
  DataEvent(dePropertyChange, 0);
}

void TKSTDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  session_name_ = name;
  DataEvent(dePropertyChange, 0);
}

void TKSTDataSet::SetInMemory(bool value) {
  CheckInactive();
  in_memory_ = value;
  // SetInMemory(false) leaves the database name unchanged. SetInMemory(true) also renames the
  // database to "MEMORY", which sets the flag again through SetDatabaseName.
  if (value) SetDatabaseName("MEMORY");
}

// ---------------------------------------------------------------- database usage

void TKSTDataSet::SetDatabaseUsage(TKSTDatabaseUsageReason reason, bool on) {
  // Each usage reason is one bit in usage_, so a reason must be below 32. The first reason
  // switched on binds the database and the last one switched off unbinds it. Repeated calls for
  // the same reason change nothing. For example, A on binds, B on only sets its bit, A off keeps
  // the binding, and B off unbinds.
  const uint32_t bit = 1u << reason;
  if (on) {
    if ((usage_ & bit) != 0) return;
    if (usage_ == 0) BindDatabase();
    usage_ |= bit;
    return;
  }
  if ((usage_ & bit) == 0) return;
  usage_ &= ~bit;
  if (usage_ == 0) UnbindDatabase();
}

void TKSTDataSet::BindDatabase() {
  TKSTSessionList& sessions = RequireSessions();
  // A database component of that name living in the default session joins
  // the named session first, as the dataset asks for it there.
  if (!session_name_.empty() && !database_name_.empty()) {
    TKSTSession* named = sessions.FindSession(session_name_);
    TKSTSession* fallback = DefaultSession();
    if (named != nullptr && fallback != nullptr && named != fallback &&
        named->FindDatabaseForOwner(database_name_, Owner()) == nullptr) {
      TKSTDatabase* other = fallback->FindDatabaseForOwner(database_name_, Owner());
      if (other != nullptr) other->BindSession(true);
    }
  }
  // GetSession resolves the session name and OpenDatabase gives the database for this owner.
  // AddDataSet then registers the dataset with that database, and UnbindDatabase undoes this with
  // RemoveDataSet.
  TKSTSession* session = sessions.GetSession(session_name_);
  TKSTDatabase* database = session->OpenDatabase(database_name_, Owner());
  database_ = database;
  database_->AddDataSet(this);
}

void TKSTDataSet::UnbindDatabase() {
  if (database_ == nullptr) return;
  TKSTDatabase* database = database_;
  // database_ is cleared before the database is told, so the dataset counts as unbound from this
  // point on.
  database_ = nullptr;
  database->RemoveDataSet(this);
  TKSTSession* session = database->Session();
  if (session == nullptr) return;
  // The session stays locked while it closes the database. A database without a session is only
  // detached from the dataset.
  TKSTSessionLock lock(*session);
  session->CloseDatabase(database);
}

// ---------------------------------------------------------------- the cursor

TKSTCursor& TKSTDataSet::RequireCursor(const TKSTError& error) const {
  // Each caller passes its own error, so a missing cursor is reported with a message that names
  // the operation that needed it.
  if (cursor_ == nullptr) throw EKSTException(error);
  return *cursor_;
}

void TKSTDataSet::FreeCursor() {
  // Only a cursor the dataset created is destroyed here. An external cursor is only dropped,
  // because its owner keeps it.
  if (external_cursor_ == nullptr) owned_cursor_.reset();
  cursor_ = nullptr;
}

void TKSTDataSet::SetExternalCursor(TKSTCursor* cursor) { external_cursor_ = cursor; }

void TKSTDataSet::OpenCursor(bool info_query) {
  // An info query goes straight to the platform, without the database-name check and without
  // binding a database.
  if (info_query) {
    TDataSet::OpenCursor(true);
    return;
  }
  if (database_name_.empty()) DatabaseError(kDatabaseNameBlank, this);
  // The database is bound before the cursor is made. CloseCursor clears the same usage bit again.
  SetDatabaseUsage(urCursorOpen, true);
  if (cursor_ == nullptr) {
    // CreateCursor either hands over a cursor of its own or puts one in
    // place that it keeps (a query's result belongs to its processor).
    if (external_cursor_ == nullptr) owned_cursor_ = CreateCursor();
    // An external cursor takes precedence over a cursor the dataset created itself.
    cursor_ = external_cursor_ != nullptr ? external_cursor_ : owned_cursor_.get();
  }
  if (cursor_ == nullptr) throw EKSTException(kErrCreateTableHandle);
  TDataSet::OpenCursor(false);
}

void TKSTDataSet::CloseBlobStreams() {
  if (cursor_ != nullptr && cursor_->TableOpened) {
    // A closed stream releases the BLOB values cached for the record it
    // was read into: that buffer must still be there.
    CurrentRecordGuard current(*cursor_);
    // If the dataset has no active buffer, the cursor's current buffer is left as it was.
    if (uint8_t* buffer = ActiveBuffer(); buffer != nullptr) cursor_->CurrentRecord = buffer;
    try {
      cursor_->CloseBlobs(false);
    } catch (const std::exception& e) {
      // Closing goes on: the streams are out of the cursor's list whatever
      // the store raised.
      Windows().ShowException(e);
    }
  }
  // Streams of a cursor that keeps no owners are let go here.
  for (TKSTBLOBStream* stream : std::vector<TKSTBLOBStream*>(live_blob_streams_)) stream->EngineStreamClosed();
  live_blob_streams_.clear();
}

void TKSTDataSet::CloseCursor() {
  // The cursor finishes with the record buffers before the platform frees
  // them.
  CloseBlobStreams();
  TDataSet::CloseCursor();
  // FreeCursor runs after the platform's close, since that close still frees record buffers
  // through this dataset and therefore through the cursor.
  if (cursor_ != nullptr) FreeCursor();
  SetDatabaseUsage(urCursorOpen, false);
}

void TKSTDataSet::SetActive(bool value) {
  // Closing while editing gives the cursor back what the edit took (a
  // record lock) before the platform drops the pending changes.
  if (!value && cursor_ != nullptr && (State() == dsEdit || State() == dsInsert)) {
    // The cancel works on the active buffer, where the edit is held. The guard then returns the
    // cursor's buffer pointer to what it was.
    CurrentRecordGuard guard(*cursor_);
    cursor_->CurrentRecord = ActiveBuffer();
    cursor_->CancelRecord(State() == dsInsert);
    FreeOldRecord();
  }
  TDataSet::SetActive(value);
}

void TKSTDataSet::InternalOpen() {
  if (cursor_ == nullptr) return;
  TKSTCursor& c = *cursor_;
  // Field definitions are read again and the index summary is rebuilt before the fields are
  // created.
  SetBookmarkSize(kBookmarkSize);
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  BuildIndexFieldSummary();
  FreeOldRecord();
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i].DataType() == ftGuid) FieldDefs()[i].SetSize(kGuidFieldSize);
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // The calculated-field area sits after the cursor's own data. Its size is known only once the
  // fields exist and are bound, so RecordBufferSize is set only now.
  c.RecordBufferSize = c.CalcFieldsOffset + CalcFieldsSize();
  if (Filtered()) ApplyFilter();
  else {
    c.ClearFilter();
    c.OnFilterRecord = nullptr;
  }
  // The key buffers must exist before ResetRange, which reads the applied range keys.
  AllocKeyBuffers();
  ResetRange();
  AfterOpenCursor();
}

void TKSTDataSet::InternalClose() {
  CloseBlobStreams();
  FreeOldRecord();
  FreeKeyBuffers();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // All definition caches are emptied, so the next open reads them afresh from the cursor.
  kst_field_defs_.Clear();
  kst_index_defs_.Clear();
  kst_constraint_defs_.Clear();
  adv_field_defs_.Clear();
  adv_index_defs_.Clear();
  saved_adv_field_defs_.Clear();
  saved_adv_index_defs_.Clear();
  index_field_nos_.clear();
  index_fields_size_ = 0;
}

void TKSTDataSet::InternalInitFieldDefs() { TakeFieldDefs(RequireCursor(kErrNilFieldDefs)); }

void TKSTDataSet::TakeFieldDefs(TKSTCursor& cursor) {
  FieldDefs().Clear();
  // DesignMode is set before InitFieldDefs so that the cursor builds its definitions for the right
  // mode. All of the copies below are then taken from what the cursor built.
  cursor.DesignMode = IsDesignTime();
  cursor.InitFieldDefs();
  kst_field_defs_.Assign(cursor.VisibleFieldDefs);
  kst_constraint_defs_.Assign(cursor.ConstraintDefs);
  ConvertKSTFieldDefsToFieldDefs(cursor.VisibleFieldDefs, cursor.ConstraintDefs, FieldDefs());
  ConvertKSTFieldDefsToAdvFieldDefs(cursor.VisibleFieldDefs, cursor.PhysicalFieldDefs, cursor.ConstraintDefs,
                                    adv_field_defs_);
  // A second copy of the advanced field definitions is kept in saved_adv_field_defs_, apart from
  // the working list.
  saved_adv_field_defs_.Assign(adv_field_defs_);
}

// The numbers kept are 1-based visible field numbers, the same numbering as TField::FieldNo, which
// GetIsIndexField compares against. Index columns that are not visible are skipped. For example,
// an index on (B, D) over visible fields A, B, C gives {2}, and the size adds only B's
// MemoryFieldSize.
void TKSTDataSet::BuildIndexFieldSummary() {
  index_field_nos_.clear();
  index_fields_size_ = 0;
  if (cursor_ == nullptr || cursor_->IndexID == -1) return;
  const TKSTIndexDefs& indexes = cursor_->IndexDefs;
  const int32_t at = indexes.IndexOfID(cursor_->IndexID);
  // An index ID that the definitions do not know raises an error naming the cursor's index.
  if (at < 0) throw EKSTException(kErrCannotFindIndex, {cursor_->IndexName});
  const TKSTIndexDef& index = *indexes.GetItem(at);
  for (int32_t i = 0; i < index.GetColumnCount(); ++i) {
    const std::string& name = index.GetColumn(i).ColumnFieldName();
    const int32_t visible = cursor_->VisibleFieldDefs.IndexOfName(name);
    if (visible < 0) continue;
    index_field_nos_.push_back(visible + 1);
    index_fields_size_ += cursor_->VisibleFieldDefs.GetFieldDef(visible)->MemoryFieldSize;
  }
}

void TKSTDataSet::AllocKeyBuffers() {
  try {
    // Every key slot receives a buffer and is initialised. If an allocation or initialisation
    // fails, the buffers already made are freed before the failure passes on.
    for (uint8_t*& key : keys_) {
      key = cursor_->AllocKeyBuffer();
      cursor_->InitKeyBuffer(key);
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
}

void TKSTDataSet::FreeKeyBuffers() {
  for (uint8_t*& key : keys_) MemoryManager().FreeAndNillMem(key);
  // edited_key_ points into keys_, so it is cleared together with them.
  edited_key_ = nullptr;
}

void TKSTDataSet::FreeOldRecord() {
  if (old_record_ == nullptr) return;
  if (cursor_ != nullptr) cursor_->FreeRecordBuffer(old_record_);
  else MemoryManager().FreeAndNillMem(old_record_);
}

// A nonzero trailer byte in either applied key means a range is in force. Only then are both keys
// reset and true returned. The cursor's range is cleared in every case.
bool TKSTDataSet::ResetRange() {
  bool applied = false;
  if (cursor_ == nullptr) return false;
  uint8_t* start = keys_[kkAppliedStart];
  uint8_t* end = keys_[kkAppliedEnd];
  if (start != nullptr && end != nullptr) {
    const int32_t at = cursor_->KeyTrailerOffset;
    if (start[at] != 0 || end[at] != 0) {
      cursor_->InitKeyBuffer(start);
      cursor_->InitKeyBuffer(end);
      applied = true;
    }
  }
  cursor_->ClearRange();
  return applied;
}

void TKSTDataSet::SwitchToIndex(const std::string& name) {
  TKSTCursor& c = RequireCursor(kErrNilSwitchIndex);
  // The range is dropped first, and UpdateCursorPos puts the cursor on the dataset's current
  // record before the index changes. The summary is then rebuilt for the new index.
  ResetRange();
  UpdateCursorPos();
  c.SetIndexByName(name);
  BuildIndexFieldSummary();
}

// ---------------------------------------------------------------- record buffers

uint8_t& TKSTDataSet::FlagByte(TRecordBuffer buffer) const { return buffer[cursor_->RecordDataSize + 6]; }

TRecordBuffer TKSTDataSet::AllocRecordBuffer() { return RequireCursor(kErrNilAllocRecordBuffer).AllocRecordBuffer(); }

void TKSTDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (cursor_ != nullptr) cursor_->FreeRecordBuffer(buffer);
  else MemoryManager().FreeAndNillMem(buffer);
}

void TKSTDataSet::InternalInitRecord(TRecordBuffer buffer) {
  RequireCursor(kErrNilInitRecord).InitRecord(buffer, true);
}

void TKSTDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // The bookmark area is filled with the ID {-1, 0xFFFF}, so a fresh buffer holds no stale record
  // ID.
  TKSTRecordID{-1, 0xFFFF}.EncodeTo(buffer + cursor_->RecordDataSize);
}

int32_t TKSTDataSet::GetRecordSize() {
  // The size reported to the platform leaves out the cursor's record trailer.
  return RequireCursor(kErrNilAllocRecordBuffer).RecordBufferSize - TKSTCursor::kRecordTrailerSize;
}

void TKSTDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (cursor_ == nullptr || CalcFieldsSize() == 0) return;
  // Zeroing the area clears each calculated field's leading flag byte, which GetFieldData reads as
  // null.
  std::memset(buffer + cursor_->CalcFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

TGetResult TKSTDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool check) {
  TKSTCursor& c = RequireCursor(kErrNilGetRecord);
  // Code 0 means the record was read into the buffer: its ID is stored as the buffer's bookmark,
  // the buffer is flagged current, and the calculated fields are computed afresh. Codes 1 and 2
  // are BOF and EOF. Any other code raises only when check is set, and otherwise returns grError.
  c.CurrentRecord = buffer;
  switch (c.GetRecord(EngineGetMode(mode))) {
    case 0:
      c.CurrentRecordID.EncodeTo(buffer + c.RecordDataSize);
      FlagByte(buffer) = bfCurrent;
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      return grOK;
    case 1: return grBOF;
    case 2: return grEOF;
    default:
      if (check) throw EKSTException(kErrCannotRetrieveRecord);
      return grError;
  }
}

bool TKSTDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // Only a non-empty dataset whose active buffer holds a real record (flag bfCurrent) can be read
  // again. Inserted or boundary buffers answer false.
  if (cursor_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  CurrentRecordGuard guard(*cursor_);
  cursor_->CurrentRecord = buffer;
  return cursor_->GetRecord(0) == 0;
}

void TKSTDataSet::InternalFirst() { RequireCursor(kErrNilFirst).First(); }

void TKSTDataSet::InternalLast() { RequireCursor(kErrNilLast).Last(); }

// Only the cursor's record ID and its Bof and Eof flags change here; the record itself is read by
// the next GetRecord.
void TKSTDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  TKSTCursor& c = RequireCursor(kErrNilGotoBookmark);
  c.CurrentRecordID = TKSTRecordID::DecodeFrom(bookmark);
  c.Bof = false;
  c.Eof = false;
}

void TKSTDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + RequireCursor(kErrNilSetToRecord).RecordDataSize);
}

void TKSTDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer + cursor_->RecordDataSize, TKSTRecordID::kEncodedLength);
  // A zero is written just past the record ID, so the target must hold kEncodedLength + 1 bytes.
  data[TKSTRecordID::kEncodedLength] = 0;
}

void TKSTDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + cursor_->RecordDataSize, data, TKSTRecordID::kEncodedLength);
}

TBookmarkFlag TKSTDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(FlagByte(buffer));
}

void TKSTDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { FlagByte(buffer) = flag; }

// ---------------------------------------------------------------- counts, numbers, bookmarks

int32_t TKSTDataSet::GetRecordCount() {
  if (cursor_ == nullptr) return 0;
  // The cursor counts in 64 bits. A count of 3,000,000,000, for example, is reported as
  // 2,147,483,647.
  return static_cast<int32_t>(std::min<int64_t>(cursor_->GetRecordCount(), INT32_MAX));
}

int32_t TKSTDataSet::GetRecNo() {
  // There is no record number while inserting, without a cursor, or when no buffer holds a record.
  // In those cases the answer is -1.
  if (State() == dsInsert || cursor_ == nullptr) return -1;
  uint8_t* buffer = State() == dsCalcFields ? CalcBuffer() : (IsEmpty() ? nullptr : ActiveBuffer());
  if (buffer == nullptr) return -1;
  TKSTCursor& c = *cursor_;
  // The cursor is moved to the record in the buffer only to ask its number. The guard then puts
  // the cursor back, so the dataset does not move.
  TKSTCursorPositionGuard guard(c);
  c.CurrentRecordID = TKSTRecordID::DecodeFrom(buffer + c.RecordDataSize);
  c.Bof = false;
  c.Eof = false;
  return static_cast<int32_t>(std::clamp<int64_t>(c.GetRecNo(), -1, INT32_MAX));
}

void TKSTDataSet::DoSetRecNo(int32_t value) {
  CheckBrowseMode();
  TKSTCursor& c = RequireCursor(kErrNilSetRecNo);
  DoBeforeScroll();
  c.SetRecNo(value);
  Resync(rmCenter);
  DoAfterScroll();
}

bool TKSTDataSet::BookmarkValid(const TBookmark& bookmark) {
  // A bookmark shorter than an encoded record ID is invalid. Otherwise the record is read into a
  // scratch buffer under both guards, so neither the position nor the dataset's buffers change.
  if (cursor_ == nullptr || bookmark.size() < TKSTRecordID::kEncodedLength) return false;
  TKSTCursor& c = *cursor_;
  TKSTCursorPositionGuard guard(c);
  CurrentRecordGuard current(c);
  ScratchRecord scratch(c);
  c.CurrentRecord = scratch.get();
  c.CurrentRecordID = TKSTRecordID::DecodeFrom(bookmark.data());
  c.Bof = false;
  c.Eof = false;
  return c.GetRecord(0) == 0;
}

int TKSTDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks sort after all others, and two empty bookmarks are equal.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (cursor_ == nullptr) return 0;
  TKSTCursor& c = *cursor_;
  TKSTCursorPositionGuard guard(c);
  CurrentRecordGuard current(c);
  ScratchRecord scratch(c);
  // A bookmark that is too short or unreadable gets the number -1, so it sorts before every
  // readable one. For example, a on record 5 and b unreadable gives 5 > -1, so the result is 1.
  auto number = [&](const TBookmark& bookmark) -> int64_t {
    if (bookmark.size() < TKSTRecordID::kEncodedLength) return -1;
    c.CurrentRecord = scratch.get();
    c.CurrentRecordID = TKSTRecordID::DecodeFrom(bookmark.data());
    c.Bof = false;
    c.Eof = false;
    if (c.GetRecord(0) != 0) return -1;
    return c.GetRecNo();
  };
  const int64_t na = number(a);
  const int64_t nb = number(b);
  return na > nb ? 1 : na < nb ? -1 : 0;
}

void TKSTDataSet::InternalRefresh() {
  // A text filter keeps its record bitmap across a refresh. Only when an OnFilterRecord handler
  // takes part is the bitmap invalidated.
  if (cursor_ != nullptr && Active() && Filtered() && OnFilterRecord()) cursor_->InvalidateRecordBitmap();
}

bool TKSTDataSet::GetCanModify() { return TDataSet::GetCanModify() && !read_only_; }

bool TKSTDataSet::GetIsIndexField(const TField& field) const {
  // Compares the field's 1-based FieldNo with the list that BuildIndexFieldSummary built.
  return std::find(index_field_nos_.begin(), index_field_nos_.end(), field.FieldNo()) != index_field_nos_.end();
}

// ---------------------------------------------------------------- editing

void TKSTDataSet::InternalEdit() {
  // On a read-only dataset the edit is silently not started.
  if (read_only_) return;
  TKSTCursor& c = RequireCursor(kErrEditNoCursor);
  uint8_t* buffer = ActiveBuffer();
  if (buffer == nullptr) throw EKSTException(kErrEditNoBuffer);
  FreeOldRecord();
  old_record_ = c.AllocRecordBuffer();
  // The whole buffer, trailer included, is copied as the pre-edit record. InternalPost hands it to
  // the cursor as OriginalRecord, and it is freed again if the cursor refuses the edit.
  std::memcpy(old_record_, buffer, static_cast<size_t>(c.RecordBufferSize));
  try {
    c.CurrentRecord = buffer;
    c.EditRecord();
    CheckEngineResult(c.ResultCode, c.ResultMessage);
  } catch (...) {
    FreeOldRecord();
    throw;
  }
}

void TKSTDataSet::InternalInsert() {
  // Inserting does nothing on a read-only dataset or without a cursor.
  if (!read_only_ && cursor_ != nullptr) cursor_->InsertRecord();
}

void TKSTDataSet::InternalCancel() {
  TKSTCursor& c = RequireCursor(kErrCancelNoCursor);
  FreeOldRecord();
  c.CurrentRecord = StateBuffer();
  // The flag tells the cursor whether it is dropping a new record or undoing an edit.
  c.CancelRecord(State() == dsInsert);
  CheckEngineResult(c.ResultCode, c.ResultMessage);
}

void TKSTDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (!Active()) throw EKSTException(kErrPostNotOpen);
  if (State() != dsEdit && State() != dsInsert) throw EKSTException(kErrPostNotEditing);
  if (read_only_) throw EKSTException(kErrPostReadOnly);
  TKSTCursor& c = RequireCursor(kErrPostNoCursor);
  const bool inserting = State() == dsInsert;
  c.CurrentRecord = ActiveBuffer();
  // The pre-edit copy goes to the cursor only for edits, and the pointer is cleared right after
  // the post. The copy is freed only after a successful edit, so a refused post still has it for a
  // cancel or a retry.
  c.OriginalRecord = inserting ? nullptr : old_record_;
  c.PostRecord(inserting);
  c.OriginalRecord = nullptr;
  if (!inserting && c.ResultCode == rcOK) FreeOldRecord();
  CheckEngineResult(c.ResultCode, c.ResultMessage);
}

void TKSTDataSet::InternalDelete() {
  if (!Active()) throw EKSTException(kErrDeleteNotOpen);
  if (read_only_) throw EKSTException(kErrDeleteReadOnly);
  TKSTCursor& c = RequireCursor(kErrDeleteNoCursor);
  uint8_t* buffer = ActiveBuffer();
  if (buffer == nullptr) throw EKSTException(kErrDeleteNoBuffer);
  c.CurrentRecord = buffer;
  c.DeleteRecord();
  CheckEngineResult(c.ResultCode, c.ResultMessage);
}

void TKSTDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  if (!Active()) throw EKSTException(kErrAddRecordNotOpen);
  if (State() != dsInsert) throw EKSTException(kErrAddRecordNotInserting);
  if (read_only_) throw EKSTException(kErrAddRecordReadOnly);
  TKSTCursor& c = RequireCursor(kErrAddRecordNoCursor);
  c.CurrentRecord = buffer;
  c.OriginalRecord = nullptr;
  c.PostRecord(true);
  // Every refusal reaches the caller: a constraint violation or a lock must
  // not lose the record silently.
  if (c.ResultCode == rcInsertFailed) DatabaseError(kErrorAddingRecord);
  CheckEngineResult(c.ResultCode, c.ResultMessage);
}

void TKSTDataSet::InternalHandleException() {
  try {
    // Rethrows the exception being handled so its type can be tested. Exceptions derived from
    // std::exception are shown, and any other type passes on to the caller.
    throw;
  } catch (const std::exception& e) {
    Windows().ShowException(e);
  }
}

// ---------------------------------------------------------------- field data

uint8_t* TKSTDataSet::StateBuffer() const {
  // Picks the record buffer that field reads and writes use in the current state. In browse mode
  // an empty dataset has none, and unlisted states give null as well.
  switch (State()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert: return ActiveBuffer();
    case dsSetKey: return edited_key_;
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return filter_buffer_;
    case dsOldValue: return old_record_;
    default: return nullptr;
  }
}

bool TKSTDataSet::GetFieldData(TField& field, void* buffer) {
  uint8_t* record = StateBuffer();
  if (record == nullptr) return false;
  TKSTCursor& c = RequireCursor(kErrGetFieldDataNoCursor);
  const auto size = static_cast<size_t>(field.DataSize());
  if (IsCalcKind(field)) {
    // A calculated field's area is one flag byte followed by the value. A flag of 0 means null.
    const uint8_t* area = record + c.CalcFieldsOffset + field.Offset();
    if (area[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, area + 1, size);
    return true;
  }
  const int32_t field_no = field.FieldNo() - 1;
  // With no target buffer, only the null state is asked for. The engine field number is used for
  // the bit, where a set bit means null, so a clear bit answers true.
  if (buffer == nullptr) {
    if (field_no < 0 || field_no >= c.VisibleFieldDefs.GetCount())
      throw EKSTException(kErrGetFieldDataNumber, {field_no, c.VisibleFieldDefs.GetCount()});
    return !GetBufferBit(c.VisibleFieldDefs.GetFieldDef(field_no)->FieldNo, record);
  }
  // The engine's memory form can be larger than the platform's (a byte
  // string keeps a terminator byte, a BYTE is narrower than its field), so
  // the value passes through a scratch area.
  const TKSTFieldDef* def = field_no >= 0 && field_no < c.VisibleFieldDefs.GetCount()
                                ? c.VisibleFieldDefs.GetFieldDef(field_no)
                                : nullptr;
  const size_t memory = def != nullptr ? static_cast<size_t>(def->MemoryFieldSize) : 0;
  // Where both forms have the same size the cursor writes the value whole
  // into the caller's buffer (the usual integer, float and text fields).
  if (memory == size && field.DataType() != ftDateTime) return c.GetFieldData(field_no, record, buffer);
  // The scratch area is at least 8 bytes, enough to hold the converted double of a date-time.
  ScratchArea scratch(std::max({memory, size, size_t{8}}));
  if (!c.GetFieldData(field_no, record, scratch.data())) return false;
  if (field.DataType() == ftDateTime) {
    const TStoredDateTime stored = TStoredDateTime::DecodeFrom(scratch.data());
    // The stored day number becomes milliseconds: day 2, for example, gives 172,800,000, plus the
    // time of day that StoredTimeOfDay gives.
    const double ms = static_cast<double>(stored.Date) * kMsPerDay + StoredTimeOfDay(stored.Time);
    std::memcpy(scratch.data(), &ms, sizeof ms);
  } else if (size == sizeof(int32_t) && def != nullptr &&
             (def->BaseType == vkShortInt || def->BaseType == vkSmallInt)) {
    // A narrow signed column under a 32-bit field (an autoinc of a small
    // kind) keeps its sign; the cursor gives it as 16 bits.
    int16_t narrow;
    // Widening through int16_t keeps the sign. A stored 0xFFFF is -1 as 16 bits and becomes -1 as
    // 32 bits, not 65,535.
    std::memcpy(&narrow, scratch.data(), sizeof narrow);
    const int32_t wide = narrow;
    std::memcpy(scratch.data(), &wide, sizeof wide);
  }
  std::memcpy(buffer, scratch.data(), size);
  return true;
}

void TKSTDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState state = State();
  if (!platform::InWriteMode(state)) throw EKSTException(kErrSetFieldDataNotEditing);
  // In dsSetKey only index fields may be set. A field with a negative number is always refused,
  // and an empty index summary lets every field through.
  if (state == dsSetKey &&
      (field.FieldNo() < 0 || (!index_field_nos_.empty() && !GetIsIndexField(field))))
    throw EKSTException(kErrFieldNotInIndex, {field.DisplayName()});
  TKSTCursor& c = RequireCursor(kErrSetFieldDataNoCursor);
  uint8_t* record = StateBuffer();
  if (record == nullptr) throw EKSTException(kErrSetFieldDataNoCursor);
  const auto size = static_cast<size_t>(field.DataSize());
  if (IsCalcKind(field)) {
    uint8_t* area = record + c.CalcFieldsOffset + field.Offset();
    // A null calculated value is stored as flag 0 with its bytes zeroed. A non-null value is
    // stored as flag 1 with the value copied after it.
    area[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(area + 1, buffer, size);
    else std::memset(area + 1, 0, size);
  } else {
    // The field validates the new value before the record changes.
    field.Validate(buffer);
    const int32_t field_no = field.FieldNo() - 1;
    if (buffer == nullptr) {
      c.SetFieldData(field_no, record, nullptr);
    } else {
      const TKSTFieldDef* def = field_no >= 0 && field_no < c.VisibleFieldDefs.GetCount()
                                    ? c.VisibleFieldDefs.GetFieldDef(field_no)
                                    : nullptr;
      const size_t memory = def != nullptr ? static_cast<size_t>(def->MemoryFieldSize) : 0;
      ScratchArea scratch(std::max({memory, size, size_t{8}}));
      std::memcpy(scratch.data(), buffer, size);
      if (field.DataType() == ftDateTime) {
        double ms;
        std::memcpy(&ms, buffer, sizeof ms);
        TStoredDateTime stored;
        // floor keeps the time of day non-negative for dates before day 0. For example, -1 ms
        // becomes day -1 at 86,399,999 ms.
        const double days = std::floor(ms / kMsPerDay);
        stored.Date = static_cast<int32_t>(days);
        stored.Time = static_cast<int32_t>(std::llround(ms - days * kMsPerDay));
        // Rounding can reach a whole day. For example, 86,399,999.6 ms rounds to 86,400,000, which
        // becomes day 1 at time 0.
        if (stored.Time >= static_cast<int32_t>(kMsPerDay)) {
          ++stored.Date;
          stored.Time -= static_cast<int32_t>(kMsPerDay);
        }
        stored.EncodeTo(scratch.data());
      }
      c.SetFieldData(field_no, record, scratch.data());
    }
  }
  // Writes made while calculating fields, filtering or setting new values send no field-change
  // event.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
}

void TKSTDataSet::DataConvert(TField& field, const void* source, void* dest, bool to_native) {
  if (field.DataType() != ftTimeStamp) {
    TDataSet::DataConvert(field, source, dest, to_native);
    return;
  }
  // The record keeps a time stamp as the engine's {day number, milliseconds}.
  if (to_native) {
    TSQLTimeStamp stamp;
    std::memcpy(&stamp, source, sizeof stamp);
    // The target is zeroed to the full size of a TSQLTimeStamp first, so any bytes past the
    // encoded stored value are zero.
    std::memset(dest, 0, sizeof(TSQLTimeStamp));
    DateTimeToStoredDateTime(SQLTimeStampToDateTime(stamp)).EncodeTo(static_cast<uint8_t*>(dest));
  } else {
    const TSQLTimeStamp stamp =
        DateTimeToSQLTimeStamp(StoredDateTimeToDateTime(TStoredDateTime::DecodeFrom(static_cast<const uint8_t*>(source))));
    std::memcpy(dest, &stamp, sizeof stamp);
  }
}

// ---------------------------------------------------------------- filters

// The fields read `buffer` while the scope lasts: the dataset is in the
// dsFilter state, and its previous state comes back when the scope ends.
class TKSTDataSet::FilterStateScope {
 public:
  // SetTempState returns the state it replaces, and the destructor restores it. This holds even
  // when the filter handler or the search in between raises.
  FilterStateScope(TKSTDataSet& data_set, uint8_t* buffer)
      : data_set_(data_set), previous_(data_set.SetTempState(dsFilter)) {
    data_set_.filter_buffer_ = buffer;
  }
  ~FilterStateScope() {
    data_set_.filter_buffer_ = nullptr;
    data_set_.RestoreState(previous_);
  }
  FilterStateScope(const FilterStateScope&) = delete;
  FilterStateScope& operator=(const FilterStateScope&) = delete;

 private:
  TKSTDataSet& data_set_;
  TDataSetState previous_;
};

bool TKSTDataSet::FilterRecord() {
  if (!Filtered() || !OnFilterRecord()) return true;
  // A handler that decides nothing shows the record.
  bool accept = true;
  // The fields read the cursor's current record, the one the cursor is testing.
  const FilterStateScope filter_state(*this, cursor_->CurrentRecord);
  try {
    // If the handler raises, the error is shown and the decision the handler had already made is
    // kept. A handler that clears accept and then raises still hides the record.
    OnFilterRecord()(*this, accept);
  } catch (const std::exception& e) {
    Windows().ShowException(e);
  }
  return accept;
}

void TKSTDataSet::InstallFilterCallback() {
  // The callback captures this dataset. It is replaced or cleared by InstallFilterCallback,
  // ClearCursorFilter and InternalOpen.
  if (OnFilterRecord()) cursor_->OnFilterRecord = [this] { return FilterRecord(); };
  else cursor_->OnFilterRecord = nullptr;
}

void TKSTDataSet::ApplyFilter() {
  TKSTCursor& c = RequireCursor(kErrApplyFilterNoCursor);
  // foCaseInsensitive makes the filter ignore case. Partial compare stays on unless
  // foNoPartialCompare is set.
  if (!Filter().empty())
    c.SetFilter(Filter(), (FilterOptions() & foCaseInsensitive) != 0, (FilterOptions() & foNoPartialCompare) == 0);
  else
    c.ClearFilter();
  InstallFilterCallback();
  // The bitmap is invalidated, so the next scan evaluates the new filter.
  c.InvalidateRecordBitmap();
}

namespace {
void ClearCursorFilter(TKSTCursor& c) {
  c.ClearFilter();
  c.OnFilterRecord = nullptr;
  c.InvalidateRecordBitmap();
}
}  // namespace

void TKSTDataSet::SetFiltered(bool on) {
  // While inactive only the property changes. InternalOpen applies the filter when the dataset
  // opens.
  if (!Active()) {
    TDataSet::SetFiltered(on);
    return;
  }
  CheckBrowseMode();
  TKSTCursor& c = RequireCursor(kErrFilteredNoCursor);
  if (on != Filtered()) {
    TDataSet::SetFiltered(on);
    if (on) ApplyFilter();
    else ClearCursorFilter(c);
  }
  // The dataset goes to its first record even when the filter state did not change.
  First();
}

template <class Set>
void TKSTDataSet::ChangeFilterSetting(Set&& set) {
  if (Active()) {
    // The checks run before the property changes, so a refused change leaves the filter text and
    // options as they were.
    CheckBrowseMode();
    RequireCursor(kErrFilterTextNoCursor);
  }
  set();
  if (Active() && Filtered()) {
    ApplyFilter();
    First();
  }
}

void TKSTDataSet::SetFilterText(const std::string& text) {
  ChangeFilterSetting([&] { TDataSet::SetFilterText(text); });
}

void TKSTDataSet::SetFilterOptions(TFilterOptions options) {
  ChangeFilterSetting([&] { TDataSet::SetFilterOptions(options); });
}

void TKSTDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(event));
    return;
  }
  TKSTCursor& c = RequireCursor(kErrFilterEventNoCursor);
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord());
  const bool has = static_cast<bool>(event);
  TDataSet::SetOnFilterRecord(std::move(event));
  // Only adding or removing a handler matters here. FilterRecord looks up OnFilterRecord() on
  // every call, so swapping one handler for another needs no new callback.
  if (had != has) {
    if (Filtered()) ApplyFilter();
    else ClearCursorFilter(c);
  }
  if (Filtered()) First();
}

// ---------------------------------------------------------------- finding

void TKSTDataSet::ShowFoundRecord(bool found) {
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  } else {
    CursorPosChanged();
  }
}

bool TKSTDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  TKSTCursor& c = RequireCursor(kErrFindRecordNoCursor);
  UpdateCursorPos();
  const bool temporary_filter = !Filtered();
  // Without an active filter, the filter text is applied only for this search. It is cleared again
  // on both the normal path and the failure path.
  if (temporary_filter) ApplyFilter();
  try {
    CurrentRecordGuard current(c);
    ScratchRecord scratch(c);
    // The record is read into a scratch buffer, so the dataset's buffers stay unchanged.
    // ShowFoundRecord then resyncs them to where the cursor stopped.
    c.CurrentRecord = scratch.get();
    if (go_forward) {
      if (restart) c.First();
      found = c.GetRecord(1) == 0;
    } else {
      if (restart) c.Last();
      found = c.GetRecord(2) == 0;
    }
  } catch (...) {
    if (temporary_filter) ClearCursorFilter(c);
    throw;
  }
  if (temporary_filter) ClearCursorFilter(c);
  ShowFoundRecord(found);
  return found;
}

bool TKSTDataSet::LocateRecord(std::string_view key_fields, const Variant& key_values, TLocateOptions options,
                               uint8_t*& buffer) {
  TKSTCursor& c = *cursor_;
  CurrentRecordGuard current(c);
  // While the cursor searches, the fields read the candidate buffer in the dsFilter state. The
  // guard then returns the cursor's buffer pointer.
  const FilterStateScope filter_state(*this, buffer);
  c.CurrentRecord = buffer;
  return c.Locate(key_fields, key_values, (options & loCaseInsensitive) != 0, (options & loPartialKey) != 0);
}

bool TKSTDataSet::Locate(std::string_view key_fields, const Variant& key_values, TLocateOptions options) {
  DoBeforeScroll();
  if (!Active()) throw EKSTException(kErrLocateClosed);
  CheckBrowseMode();
  TKSTCursor& c = RequireCursor(kErrNilLocate);
  bool found;
  {
    // The scratch buffer is freed before ShowFoundRecord. The cursor stays on the record it found,
    // and Resync reads that record into the dataset's own buffers.
    ScratchRecord scratch(c);
    uint8_t* buffer = scratch.get();
    found = LocateRecord(key_fields, key_values, options, buffer);
  }
  ShowFoundRecord(found);
  return found;
}

Variant TKSTDataSet::Lookup(std::string_view key_fields, const Variant& key_values, std::string_view result_fields) {
  Variant result = Variant::Null();
  if (!Active()) return result;
  CheckBrowseMode();
  TKSTCursor& c = RequireCursor(kErrNilLookup);
  // Looking up does not move the dataset: the cursor goes back where it was.
  TKSTCursorPositionGuard position(c);
  ScratchRecord scratch(c);
  uint8_t* buffer = scratch.get();
  // A key with no match returns Null.
  if (!LocateRecord(key_fields, key_values, 0, buffer)) return result;
  // The calculated fields are computed into the scratch buffer first, so result fields of that
  // kind have values to read.
  GetCalcFields(buffer);
  const std::vector<TField*> fields = GetFieldList(result_fields);
  const FilterStateScope filter_state(*this, buffer);
  // One result field gives a plain value. Any other count, including zero, gives an array of the
  // values in field-list order.
  if (fields.size() == 1) {
    result = fields[0]->AsVariant();
  } else {
    std::vector<Variant> values;
    for (TField* f : fields) values.push_back(f->AsVariant());
    result = Variant::ArrayOf(std::move(values));
  }
  return result;
}

// ---------------------------------------------------------------- BLOBs

std::unique_ptr<TStream> TKSTDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (mode != bmRead && read_only_) throw EKSTException(kErrCreateBlobStreamReadOnly);
  // No engine stream: the record is gone (another session deleted it), and
  // the stream reads nothing. The dataset stays where it stands: a refresh
  // would move it on to the next record, which a scan's Next would then
  // pass over, and in edit or insert it would post or cancel the user's
  // changes. The next move shows the record gone.
  return std::make_unique<TKSTBLOBStream>(field, mode);
}

TKSTStream* TKSTDataSet::OpenEngineBlob(TField& field, TBlobStreamMode mode) {
  TKSTCursor& c = RequireCursor(kErrOpenBlobNoCursor);
  const TDataSetState state = State();
  // Writing needs an edit or an insert in progress. Reading is allowed in any state.
  if (mode != bmRead && state != dsEdit && state != dsInsert) throw EKSTException(kErrOpenBlobNotEditing);
  const int32_t field_no = field.FieldNo() - 1;
  uint8_t* buffer = StateBuffer();
  // Without a state buffer, the cursor opens the BLOB where it stands: the first flag is true and
  // the last is false.
  if (buffer == nullptr) return c.OpenBlob(true, false, field_no, EngineBlobMode(mode), false);
  TKSTCursorPositionGuard position(c);
  CurrentRecordGuard current(c);
  // The cursor is moved to the buffer's record only for the open. Both guards then restore its
  // position and its buffer pointer.
  c.CurrentRecordID = TKSTRecordID::DecodeFrom(buffer + c.RecordDataSize);
  c.CurrentRecord = buffer;
  return c.OpenBlob(state == dsInsert, state == dsEdit, field_no, EngineBlobMode(mode), state == dsBrowse);
}

void TKSTDataSet::CloseEngineBlob(TField& field) {
  TKSTCursor& c = RequireCursor(kErrOpenBlobNoCursor);
  CurrentRecordGuard current(c);
  if (uint8_t* buffer = StateBuffer(); buffer != nullptr) c.CurrentRecord = buffer;
  // The cursor closes the BLOB by its 0-based field number, with the state buffer as its current
  // record when there is one.
  c.CloseBlob(field.FieldNo() - 1);
}

// ---------------------------------------------------------------- services of the SQL layer

void TKSTDataSet::GetFieldValue(TKSTVariant& value, int32_t field_no, bool physical) {
  TKSTCursor& c = RequireCursor(kErrGetFieldValueNoCursor);
  c.CurrentRecord = StateBuffer();
  const TKSTFieldDefs& defs = physical ? c.PhysicalFieldDefs : c.VisibleFieldDefs;
  const TKSTFieldDef* def = field_no >= 0 && field_no < defs.GetCount() ? defs.GetFieldDef(field_no) : nullptr;
  // Non-BLOB values come straight from the cursor. A BLOB is read whole through a read stream
  // instead, and an empty one leaves a cleared value of the column's type.
  if (def == nullptr || !IsBlobValueKind(def->BaseType)) {
    c.GetFieldValue(value, field_no, physical);
    return;
  }
  value.Clear(def->BaseType);
  TField* field = FindField(def->Name());
  if (field == nullptr) DatabaseErrorFmt(dbtext::kFieldNotFound, {def->Name()}, this);
  TKSTBLOBStream stream(*field, bmRead);
  const int64_t size = stream.GetSize();
  if (size <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
  value.SetBuffer(bytes.data(), static_cast<int32_t>(size), true, def->BaseType);
}

void TKSTDataSet::SetFieldValue(const TKSTVariant& value, int32_t field_no, bool physical) {
  TKSTCursor& c = RequireCursor(kErrSetFieldValueNoCursor);
  uint8_t* buffer = StateBuffer();
  const TKSTFieldDefs& defs = physical ? c.PhysicalFieldDefs : c.VisibleFieldDefs;
  const TKSTFieldDef* def = field_no >= 0 && field_no < defs.GetCount() ? defs.GetFieldDef(field_no) : nullptr;
  // Nulls and non-BLOB values go straight to the cursor. Other BLOB values go through a write
  // stream, which starts empty, so the new bytes replace the old content.
  if (def == nullptr || !IsBlobValueKind(def->BaseType) || value.IsNull()) {
    c.SetFieldValue(value, field_no, buffer, physical);
    return;
  }
  TField* field = FindField(def->Name());
  if (field == nullptr) DatabaseErrorFmt(dbtext::kFieldNotFound, {def->Name()}, this);
  TKSTBLOBStream stream(*field, bmWrite);
  stream.WriteBuffer(value.Data(), value.DataSize());
}

void TKSTDataSet::CopyFieldFromDataSet(int32_t source_field_no, int32_t target_field_no, TKSTDataSet& source,
                                       bool physical) {
  // Each combination of missing cursors raises its own error.
  if (cursor_ == nullptr && source.cursor_ == nullptr) throw EKSTException(kErrCopyFieldNoCursor);
  if (source.cursor_ == nullptr) throw EKSTException(kErrCopyFieldNoSourceCursor);
  if (cursor_ == nullptr) throw EKSTException(kErrCopyFieldNoTargetCursor);
  source.cursor_->CurrentRecord = source.StateBuffer();
  cursor_->CurrentRecord = StateBuffer();
  // The value is copied from the source's state buffer into this dataset's state buffer.
  source.cursor_->CopyFieldValue(source_field_no, physical, *cursor_, target_field_no);
}

void TKSTDataSet::SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator,
                                   TKSTCursor* outer_cursor) {
  RequireCursor(kErrScanConditionNoCursor).SetScanCondition(condition, relational_operator, outer_cursor);
}

bool TKSTDataSet::IsSortedByFieldList() const { return RequireCursor(kErrSortedNoCursor).IsSortedByFieldList(); }

void TKSTDataSet::SetProjection(const TKSTStringList& field_names, const TKSTStringList& display_names) {
  TKSTCursor& c = RequireCursor(kErrProjectionNoCursor);
  // The projection is set on the cursor first; the close and reopen below then rebuild the
  // dataset's fields from it.
  c.SetProjection(field_names, display_names);
  // The same cursor serves the reopened dataset: it is kept aside while the
  // dataset closes (which then only drops its reference).
  std::unique_ptr<TKSTCursor> kept = std::move(owned_cursor_);
  TKSTCursor* cursor = &c;
  external_cursor_ = cursor;
  c.KeepVisibleFields = true;
  std::exception_ptr failure;
  try {
    Close();
    Open();
    // After the reopen, the cursor takes the session of the database the dataset is now bound to.
    if (database_ != nullptr && database_->EngineSession() != nullptr) cursor->Session = database_->EngineSession();
  } catch (...) {
    failure = std::current_exception();
  }
  // These are reset on both the success path and the failure path.
  cursor->KeepVisibleFields = false;
  external_cursor_ = nullptr;
  if (failure == nullptr) {
    // On success the dataset owns its cursor again.
    owned_cursor_ = std::move(kept);
    return;
  }
  // On failure the kept cursor is closed and destroyed, and the dataset reopens with a cursor it
  // creates itself. An error from that reopen is dropped.
  Close();
  kept.reset();
  try {
    Open();
  } catch (const std::exception&) {
    // The first failure is the one the caller hears of.
  }
  std::rethrow_exception(failure);
}

}  // namespace kst
