// `TKSTRecordRequest` and `TKSTBaseRecordManager`: how a table's record store
// is asked for records.
//
// Each engine derives its record manager (memory slots, disk record pages).
// The base keeps the three numbers every store has: the record count, the
// change counter and the stored record size. The change counter moves with
// every record change; record bitmaps, temporary indexes and cached index
// positions compare it with the value they were made at to know they are
// stale.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/RecordID.h"
#include "engine/storage/pager/SessionID.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

enum TKSTGetRecordMode : uint8_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };

// Results of a record read.
enum TKSTGetRecordResult : uint8_t {
  grRecordRead = 0,
  grBof = 1,       // moved before the first record
  grEof = 2,       // moved past the last record (or the view is empty)
  grNotFound = 3,  // the record asked for does not exist
};

struct TKSTRecordRequest {
  TKSTRecordRequest() = default;
  // Every field given, so that a read of one record does not first clear
  // the whole request.
  TKSTRecordRequest(uint8_t mode, int32_t index_id, TKSTRecordID record_id, uint8_t* buffer, bool bof, bool eof)
      : Mode(mode), IndexID(index_id), RecordID(record_id), RecordBuffer(buffer), Bof(bof), Eof(eof) {}

  uint8_t Mode = grmCurrent;
  int32_t IndexID = -1;          // -1: storage order
  TKSTRecordID RecordID;         // in: the current record; out: the record read
  uint8_t* RecordBuffer = nullptr;  // receives the record read (memory form)
  bool Bof = false;              // in: start before the first record
  bool Eof = false;              // in: start after the last record
  // in: the current record as last read, when the caller kept it; a step in
  // index order from a record that is gone seeks from its key (RecordBuffer
  // is where the record to come goes and may hold anything).
  const uint8_t* KeyRecord = nullptr;
  uint8_t Result = grRecordRead;
};

class TKSTBaseRecordManager {
 public:
  virtual ~TKSTBaseRecordManager() = default;

  virtual void EmptyTable(TKSTSessionID session) = 0;
  // The three writers report failure by answering false.
  virtual bool InsertRecord(TKSTSessionID session, const uint8_t* record, TKSTRecordID& record_id) = 0;
  virtual bool UpdateRecord(TKSTSessionID session, const uint8_t* record, const TKSTRecordID& record_id) = 0;
  virtual bool DeleteRecord(TKSTSessionID session, const TKSTRecordID& record_id) = 0;
  virtual void GetRecord(TKSTSessionID session, TKSTRecordRequest& request) = 0;
  // The record `record_id` read into `into` (false when none stands there)
  // and its neighbour in storage order: the next record, else the prior
  // one, else none. A delete asks for both. This form asks GetRecord for
  // each, the neighbour first so that `into` ends with the record itself; a
  // store that keeps its records in pages answers from one visit of the page.
  virtual bool GetRecordAndNeighbour(TKSTSessionID session, const TKSTRecordID& record_id, uint8_t* into,
                                     std::optional<TKSTRecordID>& neighbour) {
    neighbour.reset();
    for (const uint8_t mode : {grmNext, grmPrior}) {
      TKSTRecordRequest request(mode, -1, record_id, into, false, false);
      GetRecord(session, request);
      if (request.Result == grRecordRead) {
        neighbour = request.RecordID;
        break;
      }
    }
    TKSTRecordRequest current(grmCurrent, -1, record_id, into, false, false);
    GetRecord(session, current);
    return current.Result == grRecordRead;
  }
  // A store may keep what GetRecordAndNeighbour fetched for the DeleteRecord
  // of the same record that follows it in a delete's frame; the frame calls
  // this when it ends, so that nothing stays held past it (a commit or a
  // rollback refuses held pages).
  virtual void ReleaseKeptPage() {}
  // Order in storage: -1, 0 or 1.
  virtual int CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) = 0;
  // An estimate of the record's 1-based number in storage order.
  virtual int64_t EstimateRecNo(TKSTSessionID session, const TKSTRecordID& record_id) = 0;

  // One more record change. The counter only has to differ from the value a
  // bitmap or index was stamped with, so it wraps at the int32 limit (a
  // long-lived table passes it) instead of overflowing.
  void CountChange() { ChangeCounter = platform::WrapAdd(ChangeCounter, int32_t{1}); }

  int64_t RecordCount = 0;
  int32_t ChangeCounter = 0;
  int32_t RecordSize = 0;
};

// Calls ReleaseKeptPage when its scope ends, however it ends.
class TKSTKeptPageRelease {
 public:
  explicit TKSTKeptPageRelease(TKSTBaseRecordManager& records) : records_(records) {}
  ~TKSTKeptPageRelease() { records_.ReleaseKeptPage(); }
  TKSTKeptPageRelease(const TKSTKeptPageRelease&) = delete;
  TKSTKeptPageRelease& operator=(const TKSTKeptPageRelease&) = delete;

 private:
  TKSTBaseRecordManager& records_;
};

}  // namespace kst
