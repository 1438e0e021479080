// A stand-in for the B-tree record index: it keeps no tree, only a log of the
// calls the table layer makes, each with the first integer field of the
// record it was given, so tests can see which keys went in and out.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/table/CursorState.h"
#include "engine/storage/table/IndexManager.h"

namespace kst::test {

struct FakeIndexLog {
  // The error a call named in `failing` raises.
  static constexpr TKSTError kFailed{99902, "Index call failed on purpose"};

  std::vector<std::string> calls;
  bool unique = true;      // what IsUnique / IsUniqueOnUpdate answer
  int32_t key_offset = 1;  // where the logged int32 sits in a record buffer
  // Calls ("index name:call", e.g. "I2:insert") that raise kFailed instead
  // of being logged.
  std::set<std::string> failing;
};

class FakeIndex : public TKSTIndex {
 public:
  FakeIndex(TKSTBaseIndexManager& manager, FakeIndexLog& log) : TKSTIndex(&manager), log_(log) {}

  void CreateIndex(TKSTCursorState* cursor, const TKSTIndexDef& definition) override {
    TKSTIndex::CreateIndex(cursor, definition);
    Log("create");
  }
  void DropIndex(TKSTSessionID) override { Log("drop"); }
  void EmptyIndex(TKSTSessionID) override { Log("empty"); }
  void RebuildIndex(TKSTCursorState*) override { Log("rebuild"); }
  void CheckIntegrity(TKSTSessionID) override { Log("check"); }
  void GetRecord(TKSTSessionID, TKSTRecordRequest& request, int32_t, TKSTIndexPositionCache*) override {
    request.Result = grNotFound;
  }
  void StepFromKey(TKSTSessionID, TKSTRecordRequest& request, int32_t, TKSTIndexPositionCache*) override {
    request.Result = grNotFound;
  }
  int64_t GetRecNo(TKSTSessionID, const TKSTRecordID&, const uint8_t*) override { return -1; }
  void GotoRecNo(TKSTSessionID, TKSTRecordID&, int64_t) override {}
  bool IsUnique(TKSTSessionID, const uint8_t*) override {
    Log("is-unique");
    return log_.unique;
  }
  bool IsUniqueOnUpdate(TKSTSessionID, const uint8_t*, const uint8_t*) override {
    Log("is-unique-on-update");
    return log_.unique;
  }
  void InsertEntry(TKSTCursorState* cursor) override { Log("insert", cursor->CurrentRecord); }
  void DeleteEntry(TKSTCursorState* cursor) override { Log("delete", cursor->CurrentRecord); }
  void UpdateEntry(TKSTCursorState* cursor, bool remove_phase) override {
    Log(remove_phase ? "remove" : "add", cursor->CurrentRecord);
  }
  // The scans' operations: no tree, so nothing is found.
  bool FindKey(TKSTSessionID, const TKSTRecordID&, TKSTKeyPath&, const uint8_t*) override { return false; }
  int ComparePaths(const TKSTKeyPath*, const TKSTKeyPath*) override { return 0; }
  void PartialKeyScan(TKSTSessionID, TKSTRecordBitmap*, int32_t) override {}
  bool HasEqualKeys(TKSTSessionID) override { return false; }
  bool SeekRange(TKSTSessionID, bool, TKSTIndexPosition*, TKSTRecordID&, const uint8_t*,
                 const TKSTScanSearchCondition*, const TKSTScanSearchCondition&, bool) override {
    return false;
  }
  int CompareRecordKeys(const uint8_t*, const uint8_t*, int32_t) override { return 0; }
  int ConditionDirection(const TKSTScanSearchCondition&) override { return 0; }
  int64_t ApproxCount(TKSTSessionID, const TKSTScanSearchCondition*, const TKSTScanSearchCondition*,
                      int64_t) override {
    return 0;
  }
  int32_t EntriesPerNode() override { return 0; }
  void ReadValue(TKSTSessionID, const TKSTKeyPath&, TKSTRecordID&) override {}

 private:
  void Log(const std::string& what, const uint8_t* record = nullptr) {
    std::string entry = Definition().Name() + ":" + what;
    if (log_.failing.count(entry) != 0) throw EKSTException(FakeIndexLog::kFailed);
    if (record != nullptr) {
      int32_t key = 0;
      std::memcpy(&key, record + log_.key_offset, sizeof key);
      entry += ":" + std::to_string(key);
    }
    log_.calls.push_back(entry);
  }

  FakeIndexLog& log_;
};

inline TKSTIndexFactory FakeIndexFactory(FakeIndexLog& log) {
  return [&log](TKSTBaseIndexManager& manager) -> std::unique_ptr<TKSTIndex> {
    return std::make_unique<FakeIndex>(manager, log);
  };
}

}  // namespace kst::test
