// `TKSTCursorState`: the public state of a cursor, the part the storage
// engine reads and writes.
//
// The abstract cursor of the cursor layer derives from this class and adds
// its operations; the table objects of every engine take a cursor as this
// state. The users of a cursor set CurrentRecord to their own record buffer
// before each record operation; the table reads and writes the position
// (CurrentRecordID, Bof, Eof) and the record bitmap.
//
// Record buffer: the record in memory form (null-flag bytes, then each field
// at its memory offset; FieldDefs.h), then at RecordDataSize the 6-byte
// record id and one byte of the dataset layer. A key buffer holds the same
// image and, at KeyTrailerOffset, a 6-byte key trailer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/IndexPositionCache.h"
#include "engine/core/RecordID.h"
#include "engine/storage/schema/ConstraintDefs.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/IndexDefs.h"
#include "engine/storage/table/RecordBitmap.h"
#include "engine/storage/table/SessionState.h"

namespace kst {

// What a table scanner keeps on a cursor between its moves, of the scanner's
// own kind; the cursor owns it and drops it with itself.
class TKSTScannerMemo {
 public:
  virtual ~TKSTScannerMemo() = default;
};

// The position of a cursor: saved before a look-around and restored after it.
struct TKSTCursorPosition {
  bool Bof = false;
  bool Eof = false;
  TKSTRecordID RecordID;
};

using TKSTExpressionPtr = TKSTDefaultExpressionPtr;

class TKSTCursorState {
 public:
  TKSTCursorState() = default;
  virtual ~TKSTCursorState() = default;
  TKSTCursorState(const TKSTCursorState&) = delete;
  TKSTCursorState& operator=(const TKSTCursorState&) = delete;

  TKSTSessionID SessionID() const { return Session != nullptr ? Session->SessionID : kDatabaseSessionID; }
  bool InTransaction() const { return Session != nullptr && Session->InTransaction; }

  TKSTCursorPosition SavePosition() const { return {Bof, Eof, CurrentRecordID}; }
  void RestorePosition(const TKSTCursorPosition& p) {
    Bof = p.Bof;
    Eof = p.Eof;
    CurrentRecordID = p.RecordID;
  }

  bool IsIndexActive() const { return IndexID != -1; }
  bool IsSortedByFieldList() const { return SortFieldCount > 0; }
  bool IsFilterActive() const {
    return FilterExpression != nullptr || OnFilterRecord != nullptr || ScanCondition != nullptr;
  }
  bool IsRangeActive() const { return RangeStart != nullptr || RangeEnd != nullptr; }
  bool NeedsRecordBitmap() const { return IsFilterActive() || IsRangeActive() || IsSortedByFieldList(); }
  // Clears the record bitmap so that it is rebuilt on its next use.
  void InvalidateRecordBitmap() {
    if (RecordBitmap) RecordBitmap->Clear();
  }

  bool KeepVisibleFields = false;
  std::string TableName;
  std::string IndexName;
  int32_t IndexID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool TemporaryTable = false;
  TKSTSessionState* Session = nullptr;  // not owned
  bool TableOpened = false;
  uint8_t* CurrentRecord = nullptr;     // not owned
  uint8_t* WorkRecord = nullptr;
  uint8_t* OriginalRecord = nullptr;    // not owned
  TKSTConstraintDefs ConstraintDefs;
  TKSTFieldDefs PhysicalFieldDefs;
  TKSTFieldDefs VisibleFieldDefs;
  TKSTIndexDefs IndexDefs;
  std::unique_ptr<TKSTRecordBitmap> RecordBitmap;
  std::unique_ptr<TKSTScannerMemo> ScannerMemo;
  TKSTIndexPositionCache IndexPositionCache;
  // The record data of PositionRecordID as a read in index order last
  // delivered it. Callers point CurrentRecord at the buffer the next record
  // is to go to, which need not hold the current one: when the current
  // record is gone (another process deleted it), the step to its neighbour
  // in the index starts from this copy's key.
  std::vector<uint8_t> PositionRecord;
  TKSTRecordID PositionRecordID;
  bool ImplicitTransactionStarted = false;
  bool DisableTempFiles = false;
  bool RepairOnOpen = false;
  // The cursor holds its open (or exclusive) table lock of a disk table.
  bool HoldsTableLock = false;
  // The table does not commit the cursor's record changes at once (the
  // caller commits them itself).
  bool DeferCommit = false;
  int32_t ResultCode = 0;
  std::string ResultMessage;
  bool DesignMode = false;
  int32_t RecordBufferSize = 0;
  int32_t RecordCompareSize = 0;
  int32_t KeyBufferSize = 0;
  int32_t KeyTrailerOffset = 0;
  int32_t SearchKeyFieldCount = 0;
  int32_t FirstFieldOffset = 0;
  int32_t CalcFieldsOffset = 0;
  int32_t RecordDataSize = 0;
  TKSTExpressionPtr FilterExpression;
  TKSTExpression* ScanCondition = nullptr;  // not owned
  uint8_t* SearchKey = nullptr;
  uint8_t* RangeStart = nullptr;
  uint8_t* RangeEnd = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t RangeStartFieldCount = 0;
  int32_t RangeEndFieldCount = 0;
  int32_t SortFieldCount = 0;
  TKSTRecordID CurrentRecordID;
  bool Bof = false;
  bool Eof = false;
  // The dataset layer's record filter: answers whether the current record
  // belongs to the view. Empty: none.
  std::function<bool()> OnFilterRecord;
};

}  // namespace kst
