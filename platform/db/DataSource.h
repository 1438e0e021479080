// `TDataSource` and the data links: how controls and detail datasets follow
// a dataset.
//
// A data source connects one dataset to any number of data links. The dataset
// sends its data events (DataSet.h) to its data sources; a data source passes
// them to its links while it is enabled and its dataset is active, and keeps
// its own copy of the dataset's state (deUpdateState).
//
// A data link sees the dataset through its own window of `BufferCount`
// records: `ActiveRecord` is the active record's place in that window and
// `RecordCount` how many records the window holds. The link's window follows
// the dataset's buffer window: it keeps showing the same records while the
// active record stays inside it and moves just far enough when it leaves.
// Notifications to a link (all virtual, empty or chained by default):
//   ActiveChanged   the dataset opened or closed (or the link was (un)bound);
//   EditingChanged  the dataset entered or left dsEdit / dsInsert / dsSetKey;
//   DataSetChanged  the records changed (default: RecordChanged(nullptr));
//   DataSetScrolled the window moved by `distance` (default: DataSetChanged);
//   LayoutChanged   the fields changed (default: DataSetChanged);
//   RecordChanged   a field (or, for nullptr, the whole record) changed;
//   UpdateData      the dataset is about to post: write pending edits;
//   CheckBrowseMode the dataset is about to leave the record.
//
// `TDetailDataLink` is a link through which a dataset follows a master;
// `TMasterDataLink` is the one whose master fields are named by FieldNames
// and which calls OnMasterChange when the master scrolls or its fields change
// and OnMasterDisable when the master closes. A data source refuses a dataset
// that follows (directly or through its masters) this very data source:
// "Circular datalinks are not allowed".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/rtl/Component.h"

namespace platform {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool on) { auto_edit_ = on; }
  TDataSetState State() const { return state_; }
  // Puts the dataset into dsEdit when AutoEdit is on and it is browsing.
  void Edit();
  // True when `dataset` follows this data source, directly or through its
  // masters' data sources.
  bool IsLinkedTo(const TDataSet* dataset) const;

  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataset_ = nullptr;
  std::vector<TDataLink*> links_;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return data_source_ != nullptr ? data_source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }

  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  int ActiveRecord() const;
  // Makes record `index` of the link's window the dataset's active record
  // (for reading the fields of another row; set it back afterwards).
  void SetActiveRecord(int index);
  int RecordCount() const;
  // Asks the data source to edit; answers Editing.
  bool Edit();
  // Sends deUpdateRecord through the link's own UpdateData.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateActive();
  void SetActive(bool active);
  void SetEditing(bool editing);
  void UpdateRange();

  TDataSource* data_source_ = nullptr;
  int buffer_count_ = 1;
  int first_record_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
};

class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& names);
  // The master's fields named by FieldNames (empty while inactive).
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* GetDetailDataSet() const override { return detail_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

}  // namespace platform
