#include "engine/access/TableCopy.h"

#include <memory>

#include "engine/access/DatabaseErrors.h"
#include "engine/access/Table.h"
#include "engine/local/LocalCursor.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "platform/rtl/Format.h"

namespace kst {

namespace {

constexpr std::string_view kRecordPageLost =
    "Error repairing table \"%s\". Record page %d could not be read, the records on it are lost: %s\r\n";

// A table component on `database`'s table, not open.
std::unique_ptr<TKSTTable> TableOf(const TKSTDatabase& database, const std::string& table_name) {
  auto table = std::make_unique<TKSTTable>(nullptr);
  table->SetSessionName(database.GetSessionName());
  table->SetDatabaseName(database.DatabaseName());
  table->SetTableName(table_name);
  return table;
}

TKSTLocalCursor& LocalCursorOf(TKSTTable& table) { return dynamic_cast<TKSTLocalCursor&>(*table.Cursor()); }

}  // namespace

void CopyTableThroughTableComponent(TKSTTableCopyJob& job) {
  std::unique_ptr<TKSTTable> source = TableOf(job.Source, job.Table);
  if (job.RepairMode) {
    source->RepairTable();
    // Records the repair could not read are lost whatever happens next:
    // the log says where.
    if (auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(job.Source.EngineSession()->DatabaseData))
      for (const auto& page : disk->TakeUnreadableRecordPages(job.Table))
        job.Log += platform::Format(kRecordPageLost, {job.Table, page.page_no, page.reason});
  }
  source->Open();
  // What the copy must hold: every record the (repaired) table lets a scan
  // read, and counters no lower than the table's.
  const int64_t readable = source->RecordCount();
  const std::vector<int64_t> counters = LocalCursorOf(*source).TableData->AutoincCounters(LocalCursorOf(*source));
  source->Close();

  source->BeforeCopy = [](platform::TDataSet&) {};
  source->AfterCopy = [](platform::TDataSet&) {};
  if (job.Progress)
    source->OnCopyProgress = [&job](platform::TComponent&, int32_t percent, bool& go_on) {
      job.Progress(job.Source, percent, go_on);
    };
  bool go_on = true;
  source->CopyTableTo(job.Table, job.Log, job.ProgressFrom, job.ProgressTo, true, false, job.RepairMode,
                      job.Destination.Password, job.Destination.DatabaseFileName(), go_on);
  job.ContinueCopy = go_on;
  if (!go_on) return;  // stopped by the user: the copy is not used

  int64_t copied = 0;
  const bool created = job.Destination.TableExists(job.Table);
  if (created) {
    std::unique_ptr<TKSTTable> copy = TableOf(job.Destination, job.Table);
    copy->Open();
    copied = copy->RecordCount();
    LocalCursorOf(*copy).TableData->ContinueAutoincCounters(LocalCursorOf(*copy), counters);
    copy->Close();
  }
  if (!job.RepairMode) return;
  // What the repaired file lacks is said in so many words: the repair keeps
  // the file as it was whenever its log holds anything.
  // The copy's own messages may end without a line end.
  if (!job.Log.empty() && !job.Log.ends_with("\r\n")) job.Log += "\r\n";
  if (!created)
    job.Log += platform::Format(accesstext::kRepairLostTable, {job.Table});
  else if (copied < readable)
    job.Log += platform::Format(accesstext::kRepairLostRecords, {job.Table, readable - copied, readable});
}

}  // namespace kst
