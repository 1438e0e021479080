// `TDataSet`: the dataset model that the engine's table and query components
// implement.
//
// A dataset shows the records of a cursor one at a time through a window of
// record buffers. The base class keeps the window, the state and the events;
// a descendant supplies the cursor through the protected virtuals (record
// buffers, GetRecord, bookmarks, the Internal* operations, Get/SetFieldData).
//
// The buffer window. `BufferCount` buffers (the largest BufferCount of the
// data links, at least 1) plus one spare. The first record_count_ of them hold
// records, in cursor order; active_record_ is the one the fields show,
// current_record_ the one the cursor stands on (-1 when unknown; `UpdateCursorPos` moves the
// cursor back to the active record). Fetching past the window's edge rotates
// the buffers, so a data link with BufferCount n always sees the n records
// around the active one. The spare buffer receives each fetch before it is
// taken into the window.
//
// Record buffers and the cursor (what a descendant must do):
// - AllocRecordBuffer/FreeRecordBuffer/InternalInitRecord: one record's buffer.
// - GetRecord(buffer, mode, check): fill `buffer` with the record at, after or
//   before the cursor and move the cursor there; grBOF / grEOF at the ends
//   (the cursor then stands before the first / after the last record).
//   After InternalOpen and InternalFirst the cursor stands before the first
//   record, after InternalLast after the last one. A descendant computes the
//   calculated fields of a fetched record itself (GetCalcFields).
// - Get/SetBookmarkData, Get/SetBookmarkFlag: a buffer's bookmark (BookmarkSize
//   bytes) and its flag; InternalSetToRecord(buffer) and InternalGotoBookmark
//   put the cursor on that record.
// - Before InternalEdit, InternalPost, InternalCancel and InternalDelete the
//   base puts the cursor on the active record (an inserted buffer carries the
//   bookmark of the record it stands before, or bfBOF / bfEOF).
// - After InternalPost the cursor stands on the posted record; after
//   InternalDelete on the record that followed the deleted one (or after the
//   last). Errors raise; a failing InternalPost, InternalEdit or InternalDelete
//   leaves the state as it was.
// - A descendant's destructor calls Destroying() and Close() first: the base
//   destructor can no longer reach the descendant's virtuals.
//
// Order of events ([x] = the descendant's step; "links" = data events to the
// data sources):
// - Open:    BeforeOpen, [InternalOpen], [InternalFirst], window filled, state
//            dsBrowse (links: deUpdateState), AfterOpen, AfterScroll (only
//            when a record exists).
// - Close:   BeforeClose, state dsInactive (links), [InternalClose], AfterClose.
//            A pending edit or insert is dropped without Cancel.
// - First, Last, MoveBy, Next, Prior, RecNo := n (through the descendant),
//            GotoBookmark: CheckBrowseMode, BeforeScroll, move, links
//            (MoveBy, Next, Prior: deDataSetScroll with how far the buffers
//            shifted; the others: deDataSetChange), AfterScroll. MoveBy that cannot move (Eof forward, Bof back) fires
//            BeforeScroll only.
// - Edit:    CheckBrowseMode, BeforeEdit, [InternalEdit], state dsEdit (links),
//            links deRecordChange, AfterEdit. On an empty dataset Edit is Insert.
// - Insert:  CheckBrowseMode, BeforeInsert, BeforeScroll, [InternalInitRecord],
//            [InternalInsert], state dsInsert (links), OnNewRecord,
//            links deDataSetChange, AfterInsert, AfterScroll. The new buffer
//            sits at the active record's place, flagged bfInserted.
// - Append:  as Insert, but the window is refilled with the new buffer last
//            (flagged bfEOF) after the last records.
// - Post:    links deUpdateRecord, links deCheckBrowseMode, BeforePost,
//            [InternalPost] (the base checks required fields), state dsBrowse
//            (links), Resync (links deDataSetChange), AfterPost.
// - Cancel:  links deCheckBrowseMode, BeforeCancel, [InternalCancel], state
//            dsBrowse (links), Resync (the stored record is read again),
//            AfterCancel.
// - Delete:  (in dsInsert: Cancel) links deCheckBrowseMode, BeforeDelete,
//            BeforeScroll, [InternalDelete], state dsBrowse, Resync,
//            AfterDelete, AfterScroll.
// - Refresh: CheckBrowseMode, BeforeRefresh, [InternalRefresh], Resync,
//            AfterRefresh.
// - CheckBrowseMode: links deCheckBrowseMode; in dsEdit/dsInsert Post when a
//            field was modified, else Cancel.
// InternalPost, InternalEdit and InternalDelete run under CheckOperation: an
// EDatabaseError calls the matching error event (OnPostError, OnEditError,
// OnDeleteError), whose action daFail (the default) re-raises, daAbort raises
// EAbort and daRetry runs the step again.
//
// DisableControls / EnableControls nest; while disabled no data event reaches
// the data sources, and the last EnableControls sends deUpdateState when the
// state differs from the state at the first DisableControls and then one
// deDataSetChange (deLayoutChange when the layout changed meanwhile).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DatabaseError.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"

namespace platform {

class TDataSource;

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};

// Whether fields may be written in `state` (editing, inserting, a key, a
// calculation, a filter or a new value).
bool InWriteMode(TDataSetState state);

enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

using TResyncMode = uint8_t;
inline constexpr TResyncMode rmExact = 1;
inline constexpr TResyncMode rmCenter = 2;
using TLocateOptions = uint8_t;
inline constexpr TLocateOptions loCaseInsensitive = 1;
inline constexpr TLocateOptions loPartialKey = 2;
using TFilterOptions = uint8_t;
inline constexpr TFilterOptions foCaseInsensitive = 1;
inline constexpr TFilterOptions foNoPartialCompare = 2;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // State.
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void CheckActive() const;
  void CheckInactive() const;
  bool Modified() const { return modified_; }

  // Fields and definitions.
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return field_defs_; }
  TField& FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  // The fields named in a ";"-separated list; a missing one raises.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  int32_t CalcFieldsSize() const { return calc_fields_size_; }
  bool DefaultFields() const { return default_fields_; }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool on) { auto_calc_fields_ = on; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return active_record_ >= record_count_; }
  int32_t RecordCount() { return GetRecordCount(); }
  int32_t RecNo() { return GetRecNo(); }
  void SetRecNo(int32_t value) { DoSetRecNo(value); }
  void Resync(TResyncMode mode);
  void UpdateCursorPos();
  void CursorPosChanged() { current_record_ = -1; }
  void CheckBrowseMode();

  // Editing.
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Stores a whole record in one step: the fields get `values` in order (a
  // null or empty value leaves the field null) and the descendant's
  // InternalAddRecord stores it, in the dsInsert state. A failure leaves
  // the dataset browsing where it was.
  void InsertRecord(const std::vector<Variant>& values) { AddRecord(values, false); }
  void AppendRecord(const std::vector<Variant>& values) { AddRecord(values, true); }
  void Refresh();
  void UpdateRecord();
  bool CanModify() { return GetCanModify(); }

  // Bookmarks.
  int32_t BookmarkSize() const { return bookmark_size_; }
  bool BookmarkAvailable();
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // Searching. The base finds nothing; a descendant searches its cursor.
  virtual bool Locate(std::string_view key_fields, const Variant& key_values, TLocateOptions options);
  virtual Variant Lookup(std::string_view key_fields, const Variant& key_values,
                         std::string_view result_fields);
  bool FindFirst() { return SetFound(FindRecord(true, true)); }
  bool FindLast() { return SetFound(FindRecord(true, false)); }
  bool FindNext() { return SetFound(FindRecord(false, true)); }
  bool FindPrior() { return SetFound(FindRecord(false, false)); }
  bool Found() const { return found_; }

  // Filters. The base only keeps the settings; a descendant applies them.
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& text) { filter_text_ = text; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool on) { filtered_ = on; }
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options) { filter_options_ = options; }
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent event) { on_filter_record_ = std::move(event); }

  // BLOB content of the active record (or of the buffer of the current state).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // Data links.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }
  // True when `source` or a master of it along the masters' data sources
  // leads to this dataset.
  bool IsLinkedTo(const TDataSource* source) const;
  // The data source a detail dataset follows (nullptr for none).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // The buffer count the data links ask for (at least 1 while open).
  int BufferCount() const { return buffer_count_; }

  // Field data (the field classes call these). The native form is the one of
  // FieldData.h; the non-native form goes through DataConvert.
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  bool GetFieldData(TField& field, void* buffer, bool native);
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  void SetFieldData(TField& field, const void* buffer, bool native);
  virtual bool GetIsIndexField(const TField&) const { return false; }

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

 protected:
  // Record buffers.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // InternalInitRecord, ClearCalcFields, bookmark flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool check) = 0;
  virtual int32_t GetRecordSize() = 0;
  virtual void ClearCalcFields(TRecordBuffer) {}
  // Reads the record the active buffer shows again into `buffer`; false when
  // it cannot (the base always answers false).
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  // Computes the calculated fields into `buffer` in the dsCalcFields state.
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);

  // Open and close.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Reads the field definitions: from the open cursor, else by opening it for
  // the purpose (OpenCursor(true)) and closing it again.
  virtual void InitFieldDefs();
  // The index definitions' update method (a table reads them); empty here.
  virtual void UpdateIndexDefs() {}
  // Called when definitions were edited outside an update.
  virtual void DefChanged(TDefCollection*) {}
  virtual void OpenCursor(bool info_query);
  virtual void CloseCursor();
  void CreateFields();
  void DestroyFields();
  void BindFields(bool binding);

  // Navigation and bookmarks.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void DoSetRecNo(int32_t) {}
  virtual bool FindRecord(bool restart, bool go_forward);
  void SetBookmarkSize(int32_t size) { bookmark_size_ = size; }
  // For descendants that move the cursor themselves (record numbers).
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }

  // Editing.
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // The base checks the required fields ("Field '%s' must have a value").
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // Stores a whole record (insert or append) in one step.
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalHandleException() { throw; }
  // The new-record step of Insert and Append: fires OnNewRecord.
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual bool GetCanModify() { return true; }
  void CheckRequiredFields();

  // Converts between the native and the non-native form of a field's data
  // (FieldData.h); the base handles ftDate, ftTime, ftDateTime and copies
  // every other type unchanged.
  virtual void DataConvert(TField& field, const void* source, void* dest, bool to_native);

  // Links.
  virtual void DataEvent(TDataEvent event, intptr_t info);
  void SetState(TDataSetState value);
  // A passing state (dsFilter, dsCalcFields...) for reading a buffer that is
  // not the active one: no data event is sent and the links stay disabled
  // until RestoreState(previous) ends it.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState previous);
  void SetBufferCount(int value);
  void UpdateBufferCount();

  // The buffers.
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  TRecordBuffer Buffer(int index) const { return buffers_[static_cast<size_t>(index)]; }
  int ActiveRecordIndex() const { return active_record_; }
  int BufferedRecordCount() const { return record_count_; }
  void ClearBuffers();
  void SetModified(bool on) { modified_ = on; }

  // Opens the dataset when Active was set while loading.
  void Loaded() override;

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void DoInternalOpen();
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void MoveBuffer(int cur_index, int new_index);
  void FreeBuffers();
  // Ends what the fields kept of the record being left (a BLOB's Modified).
  void FreeFieldBuffers();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(const std::vector<Variant>& values, bool append);
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& error_event);
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  bool SetFound(bool found) { return found_ = found; }
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  TDataSetState state_ = dsInactive;
  TDataSetState disable_state_ = dsInactive;
  TDataEvent enable_event_ = deDataSetChange;
  int disable_count_ = 0;
  TFields fields_;
  TFieldDefs field_defs_;
  std::vector<TDataSource*> data_sources_;
  std::vector<TRecordBuffer> buffers_;  // buffer_count_ + 1 once open
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool default_fields_ = false;
  bool internal_open_complete_ = false;
  bool info_query_ = false;
  bool streamed_active_ = false;
  bool auto_calc_fields_ = true;
  TRecordBuffer calc_buffer_ = nullptr;
  int32_t calc_fields_size_ = 0;
  int32_t bookmark_size_ = 0;
  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_ = 0;
  TFilterRecordEvent on_filter_record_;
};

}  // namespace platform
