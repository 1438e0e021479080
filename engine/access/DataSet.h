// `TKSTDataSet`: the dataset model of the platform (platform/db) over an
// engine cursor; the common base of the table and query components.
//
// The platform asks the dataset to open and close, to fetch records into its
// record buffers, to move to an end or a bookmark and to read and write field
// data; the dataset answers with calls on its cursor (TKSTCursor), which a
// descendant creates (CreateCursor) when the dataset opens.
//
// Record buffer (the cursor allocates it, zero-filled):
//
//   [0, RecordDataSize)          the record in the cursor's memory form
//   [RecordDataSize, +6)         the record's TKSTRecordID (the bookmark)
//   [RecordDataSize + 6]         the bookmark flag (0 current, 1 before the
//                                first, 2 after the last, 3 inserted)
//   [CalcFieldsOffset, ...)      the calculated and lookup fields: per field
//                                one not-null byte and the value in the
//                                platform's native form, at the field's
//                                Offset (a wide string holds its characters
//                                in place, so no buffer keeps a pointer)
//
// The cursor's RecordBufferSize is raised by the calculated area at open. A
// bookmark is 7 bytes: the record id and one unused byte.
//
// Database usage: while any usage reason (0 to 15) is held, the dataset holds
// a reference on its database component, which the session opens for it;
// the last reason given back returns the reference.
//
// Record operations of the cursor report through result codes; every
// non-zero code raises EKSTEngineError through CheckEngineResult.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/AdvancedDefs.h"
#include "engine/access/Database.h"
#include "engine/access/Session.h"
#include "engine/cursor/Cursor.h"
#include "platform/db/DataSet.h"
#include "platform/db/IndexDefs.h"

namespace kst {

class TKSTDataSet;

// Usage reasons a dataset holds on its database component.
enum TKSTDatabaseUsageReason : uint8_t {
  urCursorOpen = 0,
  urQueryPrepared = 1,
  urExecSQL = 2,
  urTableDDL = 3,
  urFieldDefs = 4,
  urIndexDDL = 5,
  urProviderTransaction = 10,
  urRepair = 11,
};

// A BLOB field of a dataset's current record as a stream. It forwards to the
// engine's BLOB stream that the cursor opens for the field (none when the
// record no longer exists: it then reads and writes nothing). Freeing it
// closes the engine BLOB; when it wrote anything, the field is flagged
// modified and the dataset sends the field-change event.
//
// The caller owns it and may keep it after the record it belongs to is
// posted, cancelled or closed, which ends the engine stream under it: from
// then on every read, write, seek and size change raises 20289, and freeing
// it touches neither the dataset nor the cursor.
class TKSTBLOBStream : public TKSTStream, private TKSTBlobStreamOwner {
 public:
  // Write and read-write modes on a read-only dataset raise 10106; outside
  // the edit and insert states 10111.
  TKSTBLOBStream(platform::TField& field, platform::TBlobStreamMode mode);
  ~TKSTBLOBStream() override;

  void SetSize(int64_t new_size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

  bool HasEngineStream() const { return engine_stream_ != nullptr; }

 private:
  friend class TKSTDataSet;

  void EngineStreamClosed() noexcept override;
  // The engine stream; nullptr when there never was one; 20289 once it is
  // gone.
  TKSTStream* Engine();

  TKSTStream* engine_stream_ = nullptr;  // the cursor's
  bool closed_ = false;
  std::string field_name_;  // for the message once the field may be gone
  platform::TField* field_;
  TKSTDataSet* dataset_;
};

class TKSTDataSet : public platform::TDataSet, public TKSTDatabaseDataSet, public TKSTSessionClient {
 public:
  using TKSTUpdateRecordEvent = std::function<void(TKSTDataSet&)>;

  static constexpr std::string_view kCurrentVersion = "5.18 ";
  static constexpr int32_t kBookmarkSize = 7;

  explicit TKSTDataSet(platform::TComponent* owner = nullptr);
  ~TKSTDataSet() override;

  // --- Properties ---
  std::string CurrentVersion() const { return std::string(kCurrentVersion); }
  const std::string& DatabaseName() const { return database_name_; }
  // The dataset must be closed and no database component bound ("Cannot
  // perform this operation on an open database"); sets InMemory from the
  // name.
  void SetDatabaseName(const std::string& name);
  const std::string& GetSessionName() const override { return session_name_; }
  void SetSessionName(const std::string& name) override;
  void AdoptSession(TKSTSession& session) override { session_name_ = session.SessionName(); }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }

  // --- Database usage ---
  virtual void SetDatabaseUsage(TKSTDatabaseUsageReason reason, bool on);
  bool HoldsUsage(TKSTDatabaseUsageReason reason) const { return (usage_ & (1u << reason)) != 0; }
  // Whether a usage reason other than `reason` is held.
  bool HoldsOtherUsage(TKSTDatabaseUsageReason reason) const { return (usage_ & ~(1u << reason)) != 0; }
  TKSTDatabase* Database() const { return database_; }

  // --- The cursor ---
  TKSTCursor* Cursor() const { return cursor_; }
  void CloseForDatabase() override { CloseAndUnprepare(); }
  virtual void CloseAndUnprepare() { Close(); }
  // CloseAndUnprepare for a destructor: what it raises is dropped.
  void CloseWhileDestroying() noexcept;

  // --- Searching ---
  bool Locate(std::string_view key_fields, const platform::Variant& key_values,
              platform::TLocateOptions options) override;
  platform::Variant Lookup(std::string_view key_fields, const platform::Variant& key_values,
                           std::string_view result_fields) override;
  bool BookmarkValid(const platform::TBookmark& bookmark) override;
  int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override;

  // --- Filters ---
  void SetFilterText(const std::string& text) override;
  void SetFiltered(bool on) override;
  void SetFilterOptions(platform::TFilterOptions options) override;
  void SetOnFilterRecord(TFilterRecordEvent event) override;

  // --- BLOBs ---
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                      platform::TBlobStreamMode mode) override;

  // --- Field data ---
  using platform::TDataSet::GetFieldData;
  using platform::TDataSet::SetFieldData;
  bool GetFieldData(platform::TField& field, void* buffer) override;
  void SetFieldData(platform::TField& field, const void* buffer) override;
  bool GetIsIndexField(const platform::TField& field) const override;

  void SetActive(bool value) override;

  // --- Services of the SQL layer ---
  // A field of the current state's buffer; a BLOB field is read whole.
  void GetFieldValue(TKSTVariant& value, int32_t field_no, bool physical);
  // Writes a field of the current state's buffer; a BLOB field with a value
  // is written whole through a BLOB stream.
  void SetFieldValue(const TKSTVariant& value, int32_t field_no, bool physical);
  void CopyFieldFromDataSet(int32_t source_field_no, int32_t target_field_no, TKSTDataSet& source,
                            bool physical);
  void SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator, TKSTCursor* outer_cursor);
  bool IsSortedByFieldList() const;
  // Shows only the named fields (under the display names) through the same
  // cursor: the dataset is closed and opened again over it.
  void SetProjection(const TKSTStringList& field_names, const TKSTStringList& display_names);

  // The engine's definitions of the open cursor.
  TKSTFieldDefs& KSTFieldDefs() { return kst_field_defs_; }
  TKSTIndexDefs& KSTIndexDefs() { return kst_index_defs_; }
  TKSTConstraintDefs& KSTConstraintDefs() { return kst_constraint_defs_; }
  TKSTAdvFieldDefs& AdvFieldDefs() { return adv_field_defs_; }
  TKSTAdvIndexDefs& AdvIndexDefs() { return adv_index_defs_; }
  // The definitions kept for copying and restructuring.
  TKSTAdvFieldDefs& SavedAdvFieldDefs() { return saved_adv_field_defs_; }
  TKSTAdvIndexDefs& SavedAdvIndexDefs() { return saved_adv_index_defs_; }
  platform::TIndexDefs& IndexDefs() { return index_defs_; }

  TKSTUpdateRecordEvent OnUpdateRecord;

 protected:
  // Key buffers, allocated while open.
  enum KeyIndex : int { kkSearch, kkRangeStart, kkRangeEnd, kkAppliedStart, kkAppliedEnd, kkSaved, kKeyCount };

  // --- Slots the table and query components fill ---
  virtual std::unique_ptr<TKSTCursor> CreateCursor() { return nullptr; }
  virtual void FreeCursor();
  virtual void AfterOpenCursor() {}
  // Puts a cursor the dataset must not free in place (SetProjection, the
  // SQL layer's result tables). CreateCursor may call it and answer nullptr.
  void SetExternalCursor(TKSTCursor* cursor);
  bool HasExternalCursor() const { return external_cursor_ != nullptr; }

  // --- The platform's protocol ---
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void InitRecord(platform::TRecordBuffer buffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool check) override;
  int32_t GetRecordSize() override;
  void ClearCalcFields(platform::TRecordBuffer buffer) override;
  bool GetCurrentRecord(platform::TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  void OpenCursor(bool info_query) override;
  void CloseCursor() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(platform::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const uint8_t* data) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void DoSetRecNo(int32_t value) override;
  bool FindRecord(bool restart, bool go_forward) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  void InternalHandleException() override;
  bool GetCanModify() override;
  void DataConvert(platform::TField& field, const void* source, void* dest, bool to_native) override;

  // --- Shared with the descendants ---
  // The record buffer of the current state (nullptr for none).
  uint8_t* StateBuffer() const;
  uint8_t* KeyBuffer(KeyIndex k) const { return keys_[static_cast<size_t>(k)]; }
  // The key buffer being edited in the set-key state.
  uint8_t* EditedKey() const { return edited_key_; }
  void SetEditedKey(uint8_t* key) { edited_key_ = key; }
  // Re-initialises the applied range when one was set and clears the
  // cursor's range; true when a range was applied.
  bool ResetRange();
  // Makes index `name` current (range reset, cursor position brought up to
  // date, index-field summary rebuilt).
  void SwitchToIndex(const std::string& name);
  void BuildIndexFieldSummary();
  const std::vector<int32_t>& IndexFieldNos() const { return index_field_nos_; }
  // Puts Filter (when Filtered) into the cursor, or clears it.
  void ApplyFilter();
  // After a search has left the cursor on the record found (or not):
  // shows it and scrolls, or tells the dataset the cursor moved.
  void ShowFoundRecord(bool found);
  // Changes the filter's text or options through `set`: an open dataset
  // must be browsing and have a cursor, and a filter in force is applied
  // again from the first record.
  template <class Set>
  void ChangeFilterSetting(Set&& set);
  // The platform field definitions of `cursor`'s visible fields, and the
  // engine and advanced definitions kept beside them.
  void TakeFieldDefs(TKSTCursor& cursor);
  // Throws `error` when there is no cursor.
  TKSTCursor& RequireCursor(const TKSTError& error) const;
  // Opens the engine BLOB of `field` in the current state's record.
  TKSTStream* OpenEngineBlob(platform::TField& field, platform::TBlobStreamMode mode);
  void CloseEngineBlob(platform::TField& field);

 private:
  friend class TKSTBLOBStream;

  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void FreeOldRecord();
  uint8_t& FlagByte(platform::TRecordBuffer buffer) const;
  // The dataset's record filter, installed in the cursor.
  bool FilterRecord();
  void InstallFilterCallback();
  // The cursor's search for Locate and Lookup into a scratch buffer.
  bool LocateRecord(std::string_view key_fields, const platform::Variant& key_values,
                    platform::TLocateOptions options, uint8_t*& buffer);
  void BindDatabase();
  void UnbindDatabase();

  std::string database_name_;
  std::string session_name_;
  bool in_memory_ = false;
  bool read_only_ = false;

  TKSTCursor* cursor_ = nullptr;
  std::unique_ptr<TKSTCursor> owned_cursor_;
  TKSTCursor* external_cursor_ = nullptr;

  std::vector<int32_t> index_field_nos_;  // 1-based
  int32_t index_fields_size_ = 0;

  uint32_t usage_ = 0;
  TKSTDatabase* database_ = nullptr;

  uint8_t* old_record_ = nullptr;
  std::array<uint8_t*, kKeyCount> keys_{};
  uint8_t* edited_key_ = nullptr;
  uint8_t* filter_buffer_ = nullptr;
  // The dsFilter state over a given record buffer for its scope.
  class FilterStateScope;
  // The BLOB streams handed out that hold an engine stream.
  std::vector<TKSTBLOBStream*> live_blob_streams_;
  // Ends the engine streams of the cursor (telling their owners) and every
  // BLOB stream still handed out, while the record buffers are still there.
  void CloseBlobStreams();

  TKSTFieldDefs kst_field_defs_;
  TKSTIndexDefs kst_index_defs_;
  TKSTConstraintDefs kst_constraint_defs_;
  TKSTAdvFieldDefs adv_field_defs_;
  TKSTAdvIndexDefs adv_index_defs_;
  TKSTAdvFieldDefs saved_adv_field_defs_;
  TKSTAdvIndexDefs saved_adv_index_defs_;
  platform::TIndexDefs index_defs_;
};

// Holds a usage reason on a dataset's database for the scope (nothing more
// when the dataset held it already).
class TKSTUsageScope {
 public:
  TKSTUsageScope(TKSTDataSet& dataset, TKSTDatabaseUsageReason reason)
      : dataset_(dataset), reason_(reason), already_(dataset.HoldsUsage(reason)) {
    dataset.SetDatabaseUsage(reason, true);
  }
  ~TKSTUsageScope() {
    if (!already_) dataset_.SetDatabaseUsage(reason_, false);
  }
  TKSTUsageScope(const TKSTUsageScope&) = delete;
  TKSTUsageScope& operator=(const TKSTUsageScope&) = delete;

 private:
  TKSTDataSet& dataset_;
  TKSTDatabaseUsageReason reason_;
  bool already_;
};

}  // namespace kst
