// `TKSTCursor`: the engine interface through which the dataset components,
// the SQL statements and the expression evaluator reach one table.
//
// The cursor's public state (current record buffer, buffer sizes, range,
// filter, position, definitions) is TKSTCursorState, which the storage
// engine reads and writes; this class adds the operations every engine
// implements (abstract) and the helpers they share (plain members).
//
// Record operations report expected outcomes through ResultCode (below)
// instead of raising. Field numbers are tested against the field count
// before a buffer is touched. FieldNo arguments are zero-based; "physical"
// numbers index PhysicalFieldDefs, "visible" ones VisibleFieldDefs, whose
// entries carry their physical number in FieldNo.
//
// Callers guarantee that CurrentRecord (or the buffer they pass) holds at
// least RecordBufferSize bytes laid out as CursorState.h describes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Variant.h"
#include "engine/storage/table/CursorState.h"
#include "engine/streams/EngineStream.h"
#include "platform/rtl/Variant.h"

namespace kst {

// ResultCode of the record operations.
enum TKSTResultCode : int32_t {
  rcOK = 0,
  rcInsertFailed = -1,
  rcUpdateFailed = -2,
  rcDeleteFailed = -3,
  rcUpdateChangedByOther = -4,
  rcDeleteChangedByOther = -5,
  rcUpdateDeletedByOther = -6,
  rcDeleteDeletedByOther = -7,
  rcConstraintViolated = -8,  // ResultMessage holds the constraint's message
  rcUpdateTemporary = -9,
  rcDeleteTemporary = -10,
  rcCancelTemporary = -11,
  rcRecordLocked = -12,
  rcTableLocked = -13,
};

using TKSTStringList = std::vector<std::string>;

class TKSTRelationalOperator;  // a relational operator of the SQL layer

// The object that wraps a cursor's BLOB stream for a caller who may keep it
// longer than the cursor keeps the stream (the dataset layer's BLOB stream).
// A post, cancel or close ends the streams of a record without asking their
// wrappers: the cursor tells the wrapper first, and the wrapper never
// touches the stream again.
class TKSTBlobStreamOwner {
 public:
  virtual void EngineStreamClosed() noexcept = 0;

 protected:
  ~TKSTBlobStreamOwner() = default;
};

// Bytes of a text field's value in its memory area of `memory_size` bytes:
// up to and including the terminator (ANSI: characters + 1; UTF-16:
// (characters + 1) * 2), or the whole area when it holds no terminator. 0
// for an empty text, which a value never holds.
int32_t FieldTextDataSize(const uint8_t* area, int32_t memory_size, bool wide);

// Points `value` at a non-null field of `record` (or copies it when `copy`),
// with the field's value kind; a text field takes its bytes up to the
// terminator, and an empty text leaves a null of the field's kind.
void LoadFieldValue(TKSTVariant& value, const TKSTFieldDef& field, const uint8_t* record, bool copy);

class TKSTCursor : public TKSTCursorState {
 public:
  // Bytes after RecordDataSize: the record id and the dataset's flag byte.
  static constexpr int32_t kRecordTrailerSize = 7;
  // Bytes after KeyTrailerOffset: modified flag, exclusive flag, int32 count.
  static constexpr int32_t kKeyTrailerSize = 6;

  // --- Table structure (on a cursor that is not open) ---
  virtual void CreateTable(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                           const TKSTConstraintDefs& constraints) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(std::string_view new_name) = 0;
  virtual void InitFieldDefs() = 0;
  virtual void OpenTable(const TKSTFieldDefs& fields, const TKSTIndexDefs& indexes,
                         const TKSTConstraintDefs& constraints) = 0;
  virtual void CloseTable() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool LockTable(uint8_t lock_type, int32_t tries, int32_t sleep_base, bool flag) = 0;
  virtual bool UnlockTable(uint8_t lock_type, bool flag) = 0;
  // Renames a field of PhysicalFieldDefs: 30345 when the old name is not
  // there, 30346 when the new one is.
  virtual void RenameField(std::string_view old_name, std::string_view new_name);
  virtual TKSTIndexDefs& GetIndexDefs() { return IndexDefs; }
  virtual void AddIndex(const TKSTIndexDef& index) = 0;
  virtual void DeleteIndex(std::string_view name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual void CreateTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                                    const TKSTStringList& case_options, bool& created,
                                    std::string& index_name) = 0;
  virtual bool FindTemporaryIndex(const TKSTStringList& field_names, const TKSTStringList& directions,
                                  const TKSTStringList& case_options) = 0;

  // --- Records ---
  virtual void CopyFieldValue(int32_t field_no, bool physical, TKSTCursor& target, int32_t target_field_no) = 0;
  virtual void InitRecord(uint8_t* buffer, bool apply_defaults) = 0;
  // Base: gives the buffer back to the engine memory manager.
  virtual void FreeRecordBuffer(uint8_t*& buffer);
  virtual int64_t GetRecordCount() = 0;
  virtual uint8_t GetRecord(uint8_t get_mode) = 0;
  virtual void SetRecNo(int64_t rec_no) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void InsertRecord() = 0;
  virtual void EditRecord() = 0;
  virtual void CancelRecord(bool is_insert) = 0;
  virtual void PostRecord(bool is_insert) = 0;
  virtual void DeleteRecord() = 0;
  virtual void SetSortOrder(const TKSTStringList& field_names, const TKSTStringList& directions,
                            const TKSTStringList& case_options) = 0;
  virtual void SetFilter(std::string_view text, bool case_insensitive, bool partial_compare) = 0;
  virtual void ClearFilter() = 0;
  virtual bool Locate(std::string_view field_names, const platform::Variant& key_values, bool case_insensitive,
                      bool partial_key) = 0;
  virtual bool FindKey(uint8_t search_operator) = 0;
  virtual bool LocateByCompare(std::string_view field_name, uint8_t comparison, const TKSTVariant& value) = 0;

  // --- BLOBs ---
  // The stream stays the cursor's (in OpenBlobs) until CloseBlob/CloseBlobs;
  // nullptr when the record no longer exists.
  virtual TKSTStream* OpenBlob(bool is_inserting, bool is_editing, int32_t field_no, uint8_t mode,
                               bool is_browsing) = 0;
  // Closes the field's streams that no owner wraps.
  virtual void CloseBlob(int32_t field_no) = 0;
  // Closes every stream (or only the writable ones), telling their owners.
  virtual void CloseBlobs(bool only_writable) = 0;
  // Registers (or, with nullptr, unregisters) the owner of a stream this
  // cursor opened. Base: cursors that never close a stream on their own
  // need no owners.
  virtual void SetBlobOwner(TKSTStream* stream, TKSTBlobStreamOwner* owner);
  // The whole stored bytes of a BLOB or memo field (physical number) of
  // `buffer` (a memo's as its ANSI text); empty for a null field. The
  // record holds only the value's place: the expression evaluator and the
  // relational operators read BLOB and memo fields this way.
  virtual std::string ReadMemoText(uint8_t* buffer, int32_t field_no) = 0;
  // Drops the BLOB values the engine cached for `buffer`.
  virtual void FreeRecordBlobs(uint8_t* buffer) = 0;

  // --- Sequences, transactions, constraints ---
  virtual int64_t GetLastAutoincValue(int32_t field_no) = 0;
  virtual void StartImplicitTransaction() = 0;
  // A commit that raises has rolled the implicit transaction back.
  virtual void CommitImplicitTransaction() = 0;
  virtual void RollbackImplicitTransaction() = 0;
  virtual bool CheckConstraints(bool is_insert) = 0;

  // --- Shared helpers ---
  // IndexName := name; IndexID := the id of that index in IndexDefs (without
  // case), -1 when there is none. Another index invalidates the bitmap.
  void SetIndexByName(std::string_view name);

  // Zero-fills, in every ANSI or wide text field (value kinds 1-4) of
  // `buffer`, the bytes after the terminator, or the whole area of a null
  // field, so that equal keys compare equal byte by byte.
  void ClearUnusedStringBytes(uint8_t* buffer) const;

  // Copies visible field `field_no` of `record` into `dest` in the dataset
  // layer's form: the memory bytes, except SHORTINT widened to 16 bits,
  // CARDINAL to 64 bits, SINGLE and EXTENDED to double. False (nothing
  // copied) for a null field; 10005 for a bad number. `dest` must hold the
  // field's memory size or its widened form.
  bool GetFieldData(int32_t field_no, const uint8_t* record, void* dest) const;
  // The reverse: narrows `source` into the field and clears its null bit;
  // a nullptr source or an empty text sets the null bit. 10006 for a bad
  // number.
  void SetFieldData(int32_t field_no, uint8_t* record, const void* source);

  // A field of CurrentRecord. A null field gives a null of the field's own
  // kind; otherwise an owned copy of the field's bytes (a text up to its
  // terminator). Bad number: 20191 (physical) or 10317 (visible).
  void GetFieldValue(TKSTVariant& value, int32_t field_no, bool physical) const;
  // Writes `value` into `buffer` (nullptr: CurrentRecord). A null value sets
  // the null bit; otherwise a converted copy of `value` (the caller's value
  // keeps its kind) is written, at most the field's memory size (20056 when
  // longer); a number an integer field cannot hold raises 10565. Bad
  // number: 20192 (physical) or 20193 (visible).
  void SetFieldValue(const TKSTVariant& value, int32_t field_no, uint8_t* buffer, bool physical);

  // The field part of InitFieldDefs: PhysicalFieldDefs := a copy of
  // `table_fields` with memory offsets computed; unless KeepVisibleFields,
  // VisibleFieldDefs := another copy numbered 0, 1, 2, ...; then the buffer
  // sizes and offsets from RecordDataSize (the end of the last field, 0
  // without fields).
  void LayoutFields(const TKSTFieldDefs& table_fields);

  uint8_t* AllocRecordBuffer() const;
  uint8_t* AllocKeyBuffer() const;
  // Zero-fills KeyBufferSize bytes and empties the record part.
  void InitKeyBuffer(uint8_t* key);

  // Rebuilds VisibleFieldDefs from the physical fields named in
  // `field_names` (in that order). A non-empty display name renames the
  // copy, made unique among the visible fields with "_1", "_2", ...
  void SetProjection(const TKSTStringList& field_names, const TKSTStringList& display_names);

  void SetRange(uint8_t* start_key, uint8_t* end_key, int32_t start_field_count, int32_t end_field_count,
                bool start_exclusive, bool end_exclusive);
  void ClearRange();

  // Stores the condition (not owned) and, when there is one, binds it to
  // this cursor (the two arguments are passed on) and prepares it. The
  // binding is the expression layer's, which installs it (see below).
  void SetScanCondition(TKSTExpression* condition, TKSTRelationalOperator* relational_operator,
                        TKSTCursor* outer_cursor);
  // The SQL operator that set the scan condition (nullptr when none did, or
  // without a condition). A subquery in the condition reads this cursor's
  // record as its outer row; the operator knows the names (the table's and
  // the alias the statement gave it) by which the subquery may qualify it.
  TKSTRelationalOperator* ScanOperator() const { return scan_operator_; }
  // The alias an UPDATE gives the table it writes through this cursor
  // (`UPDATE t o SET ...`), for the statement's time: a subquery of SET
  // reads the row being changed under that name as well as the table's own.
  // Empty otherwise.
  std::string WriterAlias;

  // What SetScanCondition asks of the expression layer.
  using TKSTScanConditionBinder = void (*)(TKSTExpression& condition, TKSTCursor& cursor,
                                           TKSTRelationalOperator* relational_operator, TKSTCursor* outer_cursor);
  static void InstallScanConditionBinder(TKSTScanConditionBinder binder);

 protected:
  // The physical number behind a field number, range-checked (the error
  // of the numbering raises).
  int32_t PhysicalNo(int32_t field_no, bool physical, const TKSTError& physical_error,
                     const TKSTError& visible_error) const;

 private:
  TKSTRelationalOperator* scan_operator_ = nullptr;  // not owned
};

// Holds a cursor's position and puts it back when the scope ends, also
// when an exception passes: every operation that moves the cursor only to
// look (locate, find, record count, index build) runs under one.
class TKSTCursorPositionGuard {
 public:
  explicit TKSTCursorPositionGuard(TKSTCursorState& cursor) : cursor_(cursor), saved_(cursor.SavePosition()) {}
  ~TKSTCursorPositionGuard() { cursor_.RestorePosition(saved_); }
  TKSTCursorPositionGuard(const TKSTCursorPositionGuard&) = delete;
  TKSTCursorPositionGuard& operator=(const TKSTCursorPositionGuard&) = delete;

 private:
  TKSTCursorState& cursor_;
  TKSTCursorPosition saved_;
};

}  // namespace kst
