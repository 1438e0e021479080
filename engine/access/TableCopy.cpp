#include "engine/access/TableCopy.h"

#include <algorithm>
#include <exception>

#include "engine/access/DatabaseErrors.h"
#include "engine/access/EngineError.h"
#include "engine/local/LocalCursor.h"
#include "platform/rtl/Format.h"

namespace kst {

namespace {

// A record buffer of a cursor, given back however the copy ends.
class RecordBuffer {
 public:
  explicit RecordBuffer(TKSTCursor& cursor) : cursor_(cursor), buffer_(cursor.AllocRecordBuffer()) {
    cursor_.CurrentRecord = buffer_;
  }
  ~RecordBuffer() {
    cursor_.CurrentRecord = nullptr;
    cursor_.FreeRecordBuffer(buffer_);
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

 private:
  TKSTCursor& cursor_;
  uint8_t* buffer_;
};

constexpr uint8_t kGetNext = 1;
constexpr uint8_t kRecordRead = 0;
constexpr uint8_t kReadError = 3;

}  // namespace

void CopyTableThroughCursors(TKSTTableCopyJob& job) {
  TKSTLocalCursor source;
  source.Session = job.Source.EngineSession();
  source.DatabaseData = job.Source.EngineSession()->DatabaseData;
  source.TableName = job.Table;
  source.RepairOnOpen = job.RepairMode;
  source.OpenTable(TKSTFieldDefs{}, TKSTIndexDefs{}, TKSTConstraintDefs{});
  source.InitFieldDefs();

  if (job.Destination.EngineSession()->TableExists(job.Table))
    throw EKSTException(kErrCopyTableExists, {job.Table});
  TKSTLocalCursor target;
  target.Session = job.Destination.EngineSession();
  target.DatabaseData = job.Destination.EngineSession()->DatabaseData;
  target.TableName = job.Table;
  target.CreateTable(source.PhysicalFieldDefs, source.IndexDefs, source.ConstraintDefs);
  target.OpenTable(TKSTFieldDefs{}, TKSTIndexDefs{}, TKSTConstraintDefs{});
  target.InitFieldDefs();

  RecordBuffer source_record(source);
  RecordBuffer target_record(target);
  const int32_t field_count = source.PhysicalFieldDefs.GetCount();
  const int64_t total = source.GetRecordCount();
  const int32_t span = job.ProgressTo - job.ProgressFrom;
  int32_t reported = -1;
  int64_t copied = 0;
  source.First();
  target.StartImplicitTransaction();
  try {
    while (true) {
      uint8_t read = kReadError;
      try {
        read = source.GetRecord(kGetNext);
      } catch (const std::exception& e) {
        if (!job.RepairMode) throw;
        // What follows a damaged place of the table cannot be reached.
        job.Log += platform::Format(kErrCopyTable.text, {job.Table, std::string(e.what())});
        break;
      }
      if (read != kRecordRead) break;
      target.InitRecord(target.CurrentRecord, false);
      for (int32_t i = 0; i < field_count; ++i) source.CopyFieldValue(i, true, target, i);
      target.PostRecord(true);
      if (target.ResultCode != 0) {
        if (!job.RepairMode) RaiseEngineError(target.ResultCode, target.ResultMessage);
        job.Log += platform::Format(kErrCopyTable.text,
                                    {job.Table, EKSTEngineError(target.ResultCode, target.ResultMessage).what()});
      }
      if (++copied % kCopyBatch == 0) {
        target.CommitImplicitTransaction();
        target.StartImplicitTransaction();
      }
      if (job.Progress && total > 0) {
        const auto percent = static_cast<int32_t>(job.ProgressFrom + span * std::min(copied, total) / total);
        if (percent != reported) {
          reported = percent;
          bool go_on = true;
          job.Progress(job.Source, percent, go_on);
          if (!go_on) {
            job.ContinueCopy = false;
            break;
          }
        }
      }
    }
  } catch (...) {
    target.RollbackImplicitTransaction();
    throw;
  }
  target.CommitImplicitTransaction();
  if (job.Progress && total == 0) {
    bool go_on = true;
    job.Progress(job.Source, job.ProgressTo, go_on);
    job.ContinueCopy = go_on;
  }
}

}  // namespace kst
