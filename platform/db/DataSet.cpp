#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/db/DataSource.h"

namespace platform {

bool InWriteMode(TDataSetState state) {
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return true;
    default:
      return false;
  }
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this), field_defs_(this) {
  field_defs_.SetUpdateMethod([this] { InitFieldDefs(); });
  field_defs_.SetOnChanged([this] { DefChanged(&field_defs_); });
}

TDataSet::~TDataSet() {
  // A descendant closes itself in its own destructor (its virtuals are gone
  // by now); what is left here are the links and the fields.
  Destroying();
  while (!data_sources_.empty()) data_sources_.back()->SetDataSet(nullptr);
  for (TField* field : fields_.fields_) field->dataset_ = nullptr;
  fields_.fields_.clear();
}

// ---------------------------------------------------------------- open and close

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(dbtext::kDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(dbtext::kDataSetOpen, this);
}

void TDataSet::SetActive(bool value) {
  if (IsLoading()) {
    streamed_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    try {
      OpenCursor(false);
    } catch (...) {
      SetState(dsInactive);
      CloseCursor();
      throw;
    }
    SetState(dsBrowse);
    Fire(AfterOpen);
    if (!IsEmpty()) Fire(AfterScroll);
  } else {
    if (!IsDestroying()) Fire(BeforeClose);
    SetState(dsInactive);
    CloseCursor();
    if (!IsDestroying()) Fire(AfterClose);
  }
}

void TDataSet::OpenCursor(bool info_query) {
  if (info_query) {
    info_query_ = true;
    InternalInitFieldDefs();
  } else {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  default_fields_ = fields_.Count() == 0;
  InternalOpen();
  internal_open_complete_ = true;
  InternalFirst();
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  internal_open_complete_ = false;
  FreeFieldBuffers();
  FreeBuffers();
  if (!info_query_) InternalClose();
  info_query_ = false;
  default_fields_ = false;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamed_active_) SetActive(true);
}

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_.Count(); ++i)
    if (field_defs_[i].DataType() != ftUnknown) CreateFieldForDef(field_defs_[i], this, this);
}

void TDataSet::DestroyFields() {
  while (!fields_.fields_.empty()) {
    TField* field = fields_.fields_.back();
    fields_.fields_.pop_back();
    field->dataset_ = nullptr;
    delete field;
  }
}

void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  for (TField* field : fields_.fields_) {
    if (!binding) {
      field->field_no_ = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      field->field_no_ = -1;
      field->offset_ = calc_fields_size_;
      calc_fields_size_ += field->DataSize() + 1;
    } else {
      field->field_no_ = field_defs_.Find(field->FieldName()).FieldNo();
    }
  }
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  while (!names.empty()) {
    size_t end = names.find(';');
    std::string_view name = Trim(names.substr(0, end));
    if (!name.empty()) list.push_back(&FieldByName(name));
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return list;
}

// ---------------------------------------------------------------- buffers

void TDataSet::SetBufferCount(int value) {
  if (value == buffer_count_) return;
  if (buffer_count_ > value && record_count_ > 0) {
    // The smaller window keeps the records from `delta` on, so that the
    // active record stays inside it (as its last record at worst).
    int delta = std::max(active_record_ - value + 1, 0);
    std::rotate(buffers_.begin(), buffers_.begin() + delta, buffers_.end());
    record_count_ = std::min(record_count_ - delta, value);
    active_record_ -= delta;
    CursorPosChanged();
    for (TDataSource* source : data_sources_)
      for (TDataLink* link : source->links_)
        if (link->Active()) link->first_record_ = std::max(link->first_record_ - delta, 0);
  }
  // The list holds value + 1 buffers: the window and the spare.
  while (static_cast<int>(buffers_.size()) < value + 1) buffers_.push_back(AllocRecordBuffer());
  while (static_cast<int>(buffers_.size()) > value + 1) {
    TRecordBuffer buffer = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(buffer);
  }
  buffer_count_ = value;
  GetNextRecords();
  int added = GetPriorRecords();
  if (added != 0)
    for (TDataSource* source : data_sources_)
      for (TDataLink* link : source->links_)
        if (link->Active()) link->first_record_ += added;
}

void TDataSet::UpdateBufferCount() {
  // Tested in this order: the flag is false once a descendant has closed,
  // and a descendant being destroyed can no longer answer IsCursorOpen.
  if (!internal_open_complete_ || !IsCursorOpen()) return;
  int count = 1;
  for (TDataSource* source : data_sources_)
    for (TDataLink* link : source->links_) count = std::max(count, link->BufferCount());
  SetBufferCount(count);
}

void TDataSet::FreeBuffers() {
  ClearBuffers();
  while (!buffers_.empty()) {
    TRecordBuffer buffer = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(buffer);
  }
  buffer_count_ = 0;
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
}

void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::MoveBuffer(int cur_index, int new_index) {
  if (cur_index == new_index) return;
  auto cur = buffers_.begin() + cur_index;
  auto dest = buffers_.begin() + new_index;
  if (cur < dest) std::rotate(cur, cur + 1, dest + 1);
  else std::rotate(dest, cur, cur + 1);
}

void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    // An inserted buffer stands before the record the cursor is on.
    if (state_ == dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    MoveBuffer(0, record_count_);
  }
  current_record_ = record_count_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(record_count_, 0);
    if (record_count_ < buffer_count_) {
      ++record_count_;
      ++active_record_;
    }
  }
  current_record_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer spare = buffers_[static_cast<size_t>(record_count_)];
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(dbtext::kRecordNotFound, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  int count = (mode & rmCenter) != 0 ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---------------------------------------------------------------- navigation

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  Fire(AfterScroll);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  Fire(BeforeScroll);
  if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
  bof_ = false;
  eof_ = false;
  int shift = 0;  // how far the records moved inside the buffer list
  try {
    while (distance > 0) {
      if (active_record_ < record_count_ - 1) {
        ++active_record_;
      } else {
        bool full = record_count_ == buffer_count_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        if (full) --shift;
        if (active_record_ < record_count_ - 1) ++active_record_;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (active_record_ > 0) {
        --active_record_;
      } else {
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        ++shift;
        if (active_record_ > 0) --active_record_;
      }
      ++distance;
      --moved;
    }
  } catch (...) {
    DataEvent(deDataSetScroll, shift);
    throw;
  }
  DataEvent(deDataSetScroll, shift);
  Fire(AfterScroll);
  return moved;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) Post();
      else Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- editing

void TDataSet::UpdateRecord() {
  if (!InWriteMode(state_)) DatabaseError(dbtext::kNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& error_event) {
  for (;;) {
    try {
      (this->*operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (error_event) error_event(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort("Operation aborted");
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(dbtext::kDataSetReadOnly, this);
  Fire(BeforeEdit);
  UpdateCursorPos();
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(dbtext::kDataSetReadOnly, this);
  Fire(BeforeInsert);
  Fire(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark current = GetBookmark();
  MoveBuffer(record_count_, active_record_);
  CursorPosChanged();
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  // The new buffer carries the bookmark of the record it stands before, so
  // that the cursor can be put back there (Cancel) or next to it (Post).
  if (record_count_ == 0 || current.empty()) SetBookmarkFlag(buffer, bfBOF);
  else SetBookmarkData(buffer, current.data());
  if (record_count_ < buffer_count_) ++record_count_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::AddRecord(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  UpdateCursorPos();
  MoveBuffer(record_count_, active_record_);
  CursorPosChanged();
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ < buffer_count_) ++record_count_;
  SetState(dsInsert);
  try {
    const size_t count = std::min(values.size(), fields_.fields_.size());
    for (size_t i = 0; i < count; ++i)
      if (!values[i].IsNull() && !values[i].IsEmpty()) fields_.fields_[i]->SetAsVariant(values[i]);
    InternalAddRecord(buffer, append);
  } catch (...) {
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::FreeFieldBuffers() {
  for (TField* field : fields_.fields_) field->SetModified(false);
}

void TDataSet::Post() {
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  UpdateCursorPos();
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(dbtext::kDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  UpdateCursorPos();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterDelete);
  Fire(AfterScroll);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_.fields_)
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
      DatabaseErrorFmt(dbtext::kFieldRequired, {field->DisplayName()});
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ == 0) return;
  TDataSetState saved = state_;
  state_ = dsCalcFields;
  calc_buffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    CalculateFields(buffer);
  } catch (...) {
    state_ = saved;
    throw;
  }
  state_ = saved;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calc_buffer_ = buffer;
  Fire(OnCalcFields);
}

// ---------------------------------------------------------------- bookmarks and searching

bool TDataSet::BookmarkAvailable() {
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  if (BookmarkAvailable()) {
    bookmark.resize(static_cast<size_t>(bookmark_size_));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
  }
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalGotoBookmark(bookmark.data());
  Resync(rmExact | rmCenter);
  Fire(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() == b.empty()) return 0;
  return a.empty() ? 1 : -1;
}

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) { return Variant::Null(); }

bool TDataSet::FindRecord(bool, bool) { return false; }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) { return nullptr; }

// ---------------------------------------------------------------- field data

bool TDataSet::GetFieldData(TField& field, void* buffer, bool native) {
  if (native || buffer == nullptr) return GetFieldData(field, buffer);
  std::vector<uint8_t> data(static_cast<size_t>(std::max(field.DataSize(), 1)));
  if (!GetFieldData(field, data.data())) return false;
  DataConvert(field, data.data(), buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField& field, const void* buffer, bool native) {
  if (native || buffer == nullptr) {
    SetFieldData(field, buffer);
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(std::max(field.DataSize(), 1)));
  DataConvert(field, buffer, data.data(), true);
  SetFieldData(field, data.data());
}

void TDataSet::DataConvert(TField& field, const void* source, void* dest, bool to_native) {
  switch (field.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (to_native) {
        TDateTime value;
        std::memcpy(&value, source, sizeof value);
        DateTimeToNative(field.DataType(), value, dest);
      } else {
        TDateTime value = NativeToDateTime(field.DataType(), source);
        std::memcpy(dest, &value, sizeof value);
      }
      break;
    default:
      std::memcpy(dest, source, static_cast<size_t>(field.DataSize()));
      break;
  }
}

// ---------------------------------------------------------------- links

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState previous = state_;
  state_ = value;
  ++disable_count_;
  modified_ = false;
  return previous;
}

void TDataSet::RestoreState(TDataSetState previous) {
  state_ = previous;
  if (disable_count_ > 0) --disable_count_;
  modified_ = false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deFieldChange: {
      TField* field = reinterpret_cast<TField*>(info);
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
      if (state_ != dsSetKey) {
        if (calc_fields_size_ != 0 && auto_calc_fields_ && field->FieldKind() == fkData)
          GetCalcFields(ActiveBuffer());
        field->Change();
      }
      break;
    }
    case dePropertyChange:
      field_defs_.SetUpdated(false);
      break;
    default:
      break;
  }
  if (disable_count_ == 0) {
    for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) source->DataEvent(event, info);
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    enable_event_ = deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = deDataSetChange;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ != 0) return;
  if (disable_state_ != state_) DataEvent(deUpdateState, 0);
  if (disable_state_ != dsInactive && state_ != dsInactive) DataEvent(enable_event_, 0);
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  for (int guard = 0; source != nullptr && guard < 10000; ++guard) {
    const TDataSet* dataset = source->DataSet();
    if (dataset == nullptr) return false;
    if (dataset == this) return true;
    source = dataset->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  source->dataset_ = this;
  UpdateBufferCount();
  source->UpdateState();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  source->dataset_ = nullptr;
  data_sources_.erase(std::find(data_sources_.begin(), data_sources_.end(), source));
  source->UpdateState();
  UpdateBufferCount();
}

}  // namespace platform
