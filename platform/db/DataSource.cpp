/*
 * Connects one dataset to any number of data links. The dataset sends its data events to each
 * source that registered with it. The source mirrors the dataset's state and passes events on to
 * its links and to its handlers. Each TDataLink keeps a window into the dataset's record buffers,
 * `first_record_` plus its own `buffer_count_`, and moves that window so the active record stays
 * inside it. TMasterDataLink uses the same notifications to tell a detail dataset that its master
 * changed.
 */
#include "platform/db/DataSource.h"

#include <algorithm>

#include "platform/db/DatabaseError.h"

namespace platform {

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // The check runs before the old dataset is left, so a refused chain keeps the current binding.
  // Example: if dataset D follows source S2, whose dataset M follows this source, then D cannot
  // become this source's dataset.
  if (dataset != nullptr && IsLinkedTo(dataset)) DatabaseError(dbtext::kCircularDataLink, this);
  if (dataset_ != nullptr) dataset_->RemoveDataSource(this);
  if (dataset != nullptr) dataset->AddDataSource(this);
}

void TDataSource::SetEnabled(bool enabled) {
  enabled_ = enabled;
  UpdateState();
}

void TDataSource::Edit() {
  if (auto_edit_ && state_ == dsBrowse) dataset_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
  // Bounded by the number of datasets that can be on the road: a chain that
  // is already circular (refused elsewhere) cannot loop here.
  for (int guard = 0; dataset != nullptr && guard < 10000; ++guard) {
    const TDataSource* source = dataset->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataset = source->DataSet();
  }
  return false;
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // deUpdateState must pass even while inactive, because it is the event that takes the source out
  // of dsInactive.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      // For deFieldChange, `info` carries the changed field.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // A link may unbind itself (or others) while it is notified.
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
}

void TDataSource::UpdateState() {
  // A disabled or unbound source reports dsInactive, whatever the dataset's state.
  TDataSetState state = enabled_ && dataset_ != nullptr ? dataset_->State() : dsInactive;
  if (state == state_) return;
  state_ = state;
  // The links are updated before OnStateChange runs, so the handler sees their new active and
  // editing flags.
  NotifyDataLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  link->data_source_ = this;
  // The dataset's buffer count is recomputed before the link activates, so UpdateRange sees the
  // new buffer count.
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
  link->UpdateActive();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  link->data_source_ = nullptr;
  links_.erase(std::find(links_.begin(), links_.end(), link));
  link->UpdateActive();
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
  // A derived link is gone by now: unbind without calling its notifications.
  if (data_source_ != nullptr) {
    TDataSource* source = data_source_;
    source->links_.erase(std::find(source->links_.begin(), source->links_.end(), this));
    data_source_ = nullptr;
    if (source->dataset_ != nullptr && !source->IsDestroying()) source->dataset_->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
  if (source != nullptr) source->AddDataLink(this);
}

// The count is clamped to at least 1. The first UpdateRange fits the window to the new size.
// UpdateBufferCount may then resize the dataset's buffers, and the second UpdateRange fits the
// window again.
void TDataLink::SetBufferCount(int count) {
  if (count < 1) count = 1;
  if (count == buffer_count_) return;
  buffer_count_ = count;
  if (active_) {
    UpdateRange();
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_ || data_source_->State() == dsSetKey) return 0;
  // Example: active_record_ 5 and first_record_ 3 give index 2. In dsSetKey the link sees a single
  // record at 0.
  return DataSet()->active_record_ - first_record_;
}

void TDataLink::SetActiveRecord(int index) {
  if (active_ && data_source_->State() != dsSetKey) DataSet()->active_record_ = index + first_record_;
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  if (data_source_->State() == dsSetKey) return 1;
  // Example: 10 buffered records, first_record_ 3 and buffer_count_ 5 give min(7, 5) = 5.
  return std::min(DataSet()->record_count_ - first_record_, buffer_count_);
}

bool TDataLink::Edit() {
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  // editing_ turns true only when the new state reaches this link as deUpdateState. So the result
  // tells whether the edit took effect.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While updating_ is set, RecordChanged is suppressed, so field writes made by UpdateData do not
  // echo back to this link. The flag is also cleared on an exception.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::UpdateActive() {
  SetActive(data_source_ != nullptr && data_source_->Enabled() && data_source_->State() != dsInactive);
  SetEditing(active_ && (data_source_->State() == dsEdit || data_source_->State() == dsInsert ||
                         data_source_->State() == dsSetKey));
}

void TDataLink::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active) UpdateRange();
  else first_record_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  const TDataSet* ds = DataSet();
  int lo = std::max(ds->active_record_ - buffer_count_ + 1, 0);
  // Example: dataset active_record_ 7, link count 3, dataset buffer_count_ 10 give lo 5 and hi
  // min(7, 7) = 7. first_record_ is clamped into 5..7, which keeps the active record inside the
  // window. max(lo, hi) keeps clamp's bounds ordered.
  int hi = std::min(std::max(ds->buffer_count_ - buffer_count_, 0), ds->active_record_);
  first_record_ = std::clamp(first_record_, lo, std::max(lo, hi));
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateActive();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int moved = 0;
      if (data_source_->State() != dsSetKey) {
        // `info` of a scroll is how far the dataset's buffers shifted; the
        // window keeps its records and then moves only to keep the active one.
        int active = DataSet()->active_record_;
        // Example: first_record_ 2, count 3 and scroll info 1 give first 3 and last 5. An active
        // record of 6 gives moved 1, first_record_ 4, and DataSetScrolled(1).
        int first = first_record_ + (event == deDataSetScroll ? static_cast<int>(info) : 0);
        int last = first + buffer_count_ - 1;
        if (active > last) moved = active - last;
        else if (active < first) moved = active - first;
        first_record_ = std::max(first + moved, 0);
      }
      if (event == deDataSetChange) DataSetChanged();
      else if (event == deDataSetScroll) DataSetScrolled(moved);
      else LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == field_names_) return;
  // Changing the names rebuilds the field list through ActiveChanged. GetFieldList raises for a
  // missing name.
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) fields_ = DataSet()->GetFieldList(field_names_);
  // The detail is told only while it is open and not being destroyed. It gets OnMasterChange when
  // master fields resolve, else OnMasterDisable.
  if (detail_->Active() && !detail_->IsDestroying()) {
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Before the master leaves its record, the detail's pending edit or insert is posted or
  // cancelled.
  if (detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  // Only a null field (a whole-record change) or one of the master fields fires OnMasterChange.
  // Edits to other fields do not.
  if (DataSource()->State() != dsSetKey && detail_->Active() && !fields_.empty() &&
      (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()))
    if (OnMasterChange) OnMasterChange();
}

}  // namespace platform
