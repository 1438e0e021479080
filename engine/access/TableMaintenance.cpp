// The table component's maintenance through records: the record copier that CopyTableTo,
// ImportTable and RestructureTable share, their progress handlers, and
// CopyTableTo itself.
#include <algorithm>
#include <cmath>

#include "engine/access/DataSetErrors.h"
#include "engine/access/Table.h"
#include "engine/core/AtExit.h"
#include "engine/core/UniqueName.h"
#include "engine/local/LocalCursor.h"
#include "engine/local/LocalSession.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/disk/RestructureJournal.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/WindowInterface.h"
#include "platform/sys/File.h"
#include "platform/sys/Guid.h"

namespace kst {

using namespace platform;

namespace {

constexpr std::string_view kFieldCopyFailed =
    "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: %s\r\n";
constexpr std::string_view kRecordCopyFailed = "Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n";
// Follows a record that could not be posted: what could be read of it.
constexpr std::string_view kRecordValues = "Record #%d of table \"%s\" held: %s\r\n";
constexpr std::string_view kTerminatedByUser = "Terminated by User.\r\n";
constexpr std::string_view kTableExistsLog = "Table '%s.%s' already exists";
constexpr std::string_view kCreateTableLog = "Create table '%s.%s' error: '%s'";
constexpr std::string_view kIndexNotImported = "Cannot import index '%s'. Index type is not supported, index skipped";
constexpr std::string_view kImportCreateFailed = "Error importing table. Cannot create table due to error: %s\r\n";
constexpr std::string_view kRestructureCreateFailed =
    "Error restructuring table. Cannot create table due to error: %s\r\n";
constexpr std::string_view kRestructureDeleteFailed =
    "Error restructuring table. Cannot delete table due to error: %s\r\n";

// The record copier posts its records in implicit transactions of this many
// records, so that a large table neither commits each record nor keeps all
// its pages for one commit.
constexpr int64_t kCopyBatch = 1000;

// Appends `text` to the log.
void Log(std::string& log, std::string_view text) { log += text; }

// The fields of `source`'s current record as a log shows them: "Name='x',
// Count=3, Picture=(2500 bytes)", NULL for a null field and "(unreadable)"
// for one that cannot be read.
std::string RecordValuesText(TDataSet& source) {
  std::string text;
  for (int i = 0; i < source.FieldCount(); ++i) {
    TField& field = *source.Fields()[i];
    std::string value;
    try {
      if (field.IsNull()) {
        value = "NULL";
      } else {
        const std::string plain = field.AsString();
        switch (field.DataType()) {
          case ftBlob:
          case ftMemo:
          case ftFmtMemo:
          case ftGraphic:
            value = "(" + std::to_string(plain.size()) + " bytes)";
            break;
          case ftString:
          case ftFixedChar:
          case ftWideString:
            value = "'" + plain + "'";
            break;
          default:
            value = plain;
        }
      }
    } catch (const std::exception&) {
      value = "(unreadable)";
    }
    if (!text.empty()) text += ", ";
    text += field.FieldName() + "=" + value;
  }
  return text;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Whether the columns and indexes read earlier (`a`) are those the table
// has now (`b`); indexes are compared only when they were read.
bool SameStructure(const TKSTAdvFieldDefs& a_fields, const TKSTAdvIndexDefs& a_indexes,
                   const TKSTAdvFieldDefs& b_fields, const TKSTAdvIndexDefs& b_indexes) {
  if (a_fields.Count() != b_fields.Count()) return false;
  if (a_indexes.Count() > 0 && a_indexes.Count() != b_indexes.Count()) return false;
  for (int32_t i = 0; i < a_fields.Count(); ++i) {
    const TKSTAdvFieldDef& a = a_fields.Items(i);
    const TKSTAdvFieldDef& b = b_fields.Items(i);
    if (!SameTextNoCase(a.Name, b.Name) || a.DataType != b.DataType || a.Size != b.Size || a.Required != b.Required)
      return false;
  }
  for (int32_t i = 0; i < a_indexes.Count() && i < b_indexes.Count(); ++i) {
    const TKSTAdvIndexDef& a = a_indexes.Items(i);
    const TKSTAdvIndexDef& b = b_indexes.Items(i);
    if (!SameTextNoCase(a.Name, b.Name) || !SameTextNoCase(a.Fields, b.Fields) || a.Options != b.Options) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- progress

TKSTProgressHandlers TKSTTable::Handlers(TKSTMaintenance kind) {
  TKSTDataSetNotifyEvent* before = nullptr;
  TKSTProgressEvent* progress = nullptr;
  TKSTDataSetNotifyEvent* after = nullptr;
  std::string_view caption;
  switch (kind) {
    case TKSTMaintenance::kCopy:
      before = &BeforeCopy, progress = &OnCopyProgress, after = &AfterCopy, caption = "Copy Table...";
      break;
    case TKSTMaintenance::kImport:
      before = &BeforeImport, progress = &OnImportProgress, after = &AfterImport, caption = "Import Table...";
      break;
    case TKSTMaintenance::kRestructure:
      before = &BeforeRestructure, progress = &OnRestructureProgress, after = &AfterRestructure,
      caption = "Restructure Table...";
      break;
  }
  const bool silent = temporary_ || (Database() != nullptr && Database()->SilentMode);
  TKSTProgressHandlers h;
  h.Before = [this, before, caption, silent, kind] {
    if (*before) {
      (*before)(*this);
    } else if (!silent) {
      wait_window_ = Windows().CreateWaitWindow();
      wait_window_->SetProgress(0);
      wait_window_->Start(caption);
      if (kind == TKSTMaintenance::kCopy) Windows().ProcessMessages();
    }
  };
  h.Progress = [this, progress](int32_t percent, bool& continue_work) {
    if (*progress) {
      (*progress)(*this, percent, continue_work);
    } else if (wait_window_ != nullptr) {
      wait_window_->SetProgress(percent);
      Windows().ProcessMessages();
      continue_work = !wait_window_->Aborted();
    }
  };
  h.After = [this, after] {
    if (*after) {
      (*after)(*this);
    } else if (wait_window_ != nullptr) {
      wait_window_->Finish();
      wait_window_.reset();
    }
  };
  return h;
}

// ---------------------------------------------------------------- the record copier

bool TKSTTable::CopyRecords(TDataSet& source, TKSTTable& dest, int32_t max_percent, int32_t min_percent,
                            const std::function<void(int32_t, bool&)>& progress, bool id_matching, bool log_errors,
                            bool& continue_work, std::string& log) {
  bool result = true;
  const std::string table_name = [&] {
    auto* table = dynamic_cast<TKSTTable*>(&source);
    return table != nullptr ? table->TableName() : std::string("unknown");
  }();
  source.CheckBrowseMode();
  int32_t n = 1;
  source.Refresh();
  const int64_t count = source.RecordCount();
  const int32_t span = max_percent - min_percent;
  const int64_t step = span == 0 || count <= 0 ? 1 : count / span + 1;
  const TBookmark bookmark = source.GetBookmark();
  auto* id_source = id_matching ? dynamic_cast<TKSTTable*>(&source) : nullptr;
  // The records go in in implicit transactions of kCopyBatch records: a
  // commit per record would cost a header lock and a write each.
  TKSTCursor* target = dest.Cursor();
  if (target != nullptr) target->StartImplicitTransaction();
  int64_t batch = 0;
  try {
    source.First();
    while (!source.Eof()) {
      if (target != nullptr && ++batch > kCopyBatch) {
        target->CommitImplicitTransaction();
        target->StartImplicitTransaction();
        batch = 1;
      }
      dest.Append();
      TFieldDefs& defs = source.FieldDefs();
      const bool by_position = source.FieldCount() == defs.Count();
      for (int i = 0; i < defs.Count(); ++i) {
        TField* from = by_position ? source.Fields()[i] : source.FindField(defs[i].Name());
        if (from == nullptr) {
          const std::string text = Format(kErrUnsupportedFieldType.text, {table_name, defs[i].Name()});
          Log(log, text);
          result = false;
          if (!log_errors) throw EKSTException(kErrUnsupportedFieldType.code, text);
          continue;
        }
        TField* to = nullptr;
        if (id_source != nullptr) {
          // Renamed fields keep their values: the new structure's definition
          // with the old field's object id names the destination field.
          const TKSTAdvFieldDef* old_def = id_source->AdvFieldDefs().Find(from->FieldName());
          if (old_def != nullptr && old_def->ObjectID >= 0) {
            const TKSTAdvFieldDefs& next = id_source->SavedAdvFieldDefs();
            for (int32_t k = 0; k < next.Count(); ++k)
              if (next.Items(k).ObjectID == old_def->ObjectID) to = dest.FindField(next.Items(k).Name);
          }
        }
        if (to == nullptr) to = dest.FindField(from->FieldName());
        if (to == nullptr) continue;
        try {
          to->Assign(*from);
        } catch (const std::exception& e) {
          Log(log, Format(kFieldCopyFailed, {table_name, n, from->FieldName(), std::string(e.what())}));
          result = false;
          to->Clear();
          if (!log_errors) throw;
        }
      }
      try {
        dest.Post();
      } catch (const std::exception& e) {
        Log(log, Format(kRecordCopyFailed, {table_name, n, std::string(e.what())}));
        Log(log, Format(kRecordValues, {n, table_name, RecordValuesText(source)}));
        Log(log, "\r\n");
        result = false;
        dest.Cancel();
        if (!log_errors) throw;
      }
      ++n;
      source.Next();
      // Progress only for a known count, and never outside its range: a
      // source that cannot count its records copies without reports.
      if (count > 0 && (n - 2) % std::min<int64_t>(step, 30) == 0) {
        const double done = static_cast<double>(n - 1) * span / static_cast<double>(count);
        const auto percent = static_cast<int32_t>(
            std::clamp<double>(min_percent + std::nearbyint(done), std::min(min_percent, max_percent),
                               std::max(min_percent, max_percent)));
        if (progress) progress(percent, continue_work);
        if (!continue_work) {
          Log(log, kTerminatedByUser);
          result = false;
          break;
        }
      }
    }
    // A commit that fails has rolled its batch back (the records of the
    // batches before it stay).
    if (target != nullptr) target->CommitImplicitTransaction();
  } catch (...) {
    try {
      if (target != nullptr) target->RollbackImplicitTransaction();
    } catch (const std::exception&) {
      // The copy's own failure is the one to report; the rollback has
      // brought the table's counters back to the file whatever it raised.
    }
    if (!bookmark.empty() && source.Active()) source.GotoBookmark(bookmark);
    throw;
  }
  if (!bookmark.empty()) source.GotoBookmark(bookmark);
  return result;
}

// ---------------------------------------------------------------- CopyTableTo

bool TKSTTable::IsSameTableAs(const std::string& new_name, const std::string& destination_file) {
  if (!SameTextNoCase(new_name, table_name_)) return false;
  if (destination_file.empty()) return true;
  if (SameTextNoCase(destination_file, "MEMORY")) return InMemory();
  TKSTDatabase* database = Database();
  if (database == nullptr || InMemory() || temporary_) return false;
  // The same file through any link, or by name where it is not there.
  return platform::IsSameFile(destination_file, database->DatabaseFileName()) ||
         platform::AbsolutePath(destination_file) == platform::AbsolutePath(database->DatabaseFileName());
}

void TKSTTable::CopyTable(const std::string& new_name, const std::string& destination_file,
                          const std::string& destination_password) {
  std::string log;
  bool continue_work = true;
  CopyTableTo(new_name, log, 0, 100, true, false, false, destination_password, destination_file, continue_work);
}

bool TKSTTable::CopyTableTo(const std::string& new_name, std::string& log, int32_t min_percent, int32_t max_percent,
                            bool copy_indexes, bool overwrite, bool log_errors,
                            const std::string& destination_password, const std::string& destination_file,
                            bool& continue_work) {
  // Before anything else: a copy onto the table itself would delete the
  // source when it overwrites.
  {
    TKSTUsageScope usage(*this, urTableDDL);
    if (IsSameTableAs(new_name, destination_file)) {
      const std::string file =
          destination_file.empty() ? (InMemory() ? std::string("MEMORY") : Database()->DatabaseFileName())
                                   : destination_file;
      throw EKSTException(kErrCopyTableOntoItself, {file, table_name_});
    }
  }
  const bool was_open = Active();
  TBookmark bookmark;
  if (was_open) {
    bookmark = GetBookmark();
    Close();
  }
  Open();
  std::unique_ptr<TKSTDatabase> temporary_database;
  TKSTProgressHandlers handlers = Handlers(TKSTMaintenance::kCopy);
  bool before_called = false;
  bool result = false;
  auto finish = [&] {
    if (before_called) handlers.After();
    if (was_open) {
      if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
    } else {
      Close();
    }
    temporary_database.reset();
  };
  try {
    const bool to_memory = SameTextNoCase(destination_file, "MEMORY");
    TKSTDatabase* destination = Database();
    std::string destination_alias = DatabaseName();
    if (!destination_file.empty() && !to_memory) {
      auto db = std::make_unique<TKSTDatabase>(nullptr);
      db->SetSessionName(GetSessionName());
      db->SetDatabaseName("TempDb" + GUIDToString(CreateGUID()));
      db->SetDatabaseFileName(destination_file);
      db->Password = destination_password;
      db->SilentMode = true;
      try {
        db->Open();
      } catch (const std::exception& e) {
        if (!log_errors) throw;
        Log(log, e.what());
        finish();
        return false;
      }
      destination_alias = db->DatabaseName();
      destination = db.get();
      temporary_database = std::move(db);
    } else if (to_memory) {
      destination_alias = "MEMORY";
      destination = nullptr;
    }
    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (FindField(FieldDefs()[i].Name()) == nullptr)
        throw EKSTException(kErrCopyNoFieldObject, {table_name_, FieldDefs()[i].Name()});
    handlers.Before();
    before_called = true;

    auto target = std::make_unique<TKSTTable>();
    target->SetSessionName(GetSessionName());
    target->SetTableName(new_name);
    if (destination_file.empty()) {
      target->SetDatabaseName(DatabaseName());
      target->temporary_ = temporary_;
    } else {
      target->SetDatabaseName(destination_alias);
    }
    target->AdvFieldDefs().Assign(SavedAdvFieldDefs());
    if (copy_indexes) target->AdvIndexDefs().Assign(SavedAdvIndexDefs(), true);

    const std::string destination_name =
        to_memory || (destination_file.empty() && InMemory())
            ? std::string("MEMORY")
            : (destination != nullptr ? destination->DatabaseFileName() : destination_file);
    bool exists;
    {
      TKSTUsageScope usage(*target, urTableDDL);
      exists = target->Database() != nullptr && target->Database()->TableExists(new_name);
    }
    if (exists && !overwrite) {
      const std::string text = Format(kTableExistsLog, {destination_name, new_name});
      if (!log_errors) throw EKSTException(destination_name == "MEMORY" ? kErrMemoryTableExists.code
                                                                        : kErrCopyTableToExisting.code,
                                           text);
      Log(log, text);
      finish();
      return false;
    }
    try {
      if (exists) target->DeleteTable();
      target->CreateTable();
    } catch (const std::exception& e) {
      const std::string text = Format(kCreateTableLog, {destination_name, new_name, std::string(e.what())});
      if (!log_errors) throw EKSTException(kErrCopyCreateTable.code, text);
      Log(log, text);
      finish();
      return false;
    }
    target->Open();
    CopyRecords(*this, *target, max_percent, min_percent, handlers.Progress, false, log_errors, continue_work,
                log);
    target->Close();
    result = true;
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

// ---------------------------------------------------------------- ImportTable

bool TKSTTable::ImportTable(TDataSet& source, std::string& log, const TIndexDefs* index_defs) {
  SetFiltered(false);
  const std::string log_before = log;
  CheckInactive();
  TKSTDataSet::IndexDefs().Clear();
  FieldDefs().Clear();
  AdvFieldDefs().Clear();
  AdvIndexDefs().Clear();
  if (auto* engine_source = dynamic_cast<TKSTDataSet*>(&source); engine_source != nullptr) {
    AdvFieldDefs().Assign(engine_source->AdvFieldDefs());
    AdvIndexDefs().Assign(engine_source->AdvIndexDefs(), true);
  } else {
    FieldDefs().Assign(source.FieldDefs());
    bool named_primary = false;
    if (index_defs != nullptr) {
      for (int i = 0; i < index_defs->Count(); ++i) {
        const TIndexDef& from = (*index_defs)[i];
        if (from.Fields().empty()) {
          Log(log, Format(kIndexNotImported, {from.Name()}));
          continue;
        }
        TIndexDef& to = TKSTDataSet::IndexDefs().AddIndexDef();
        to.Assign(from);
        if (to.Name().empty() && !named_primary) {
          to.SetName("idxPrimaryKey");
          named_primary = true;
        }
      }
    }
  }
  try {
    CreateTable();
  } catch (const std::exception& e) {
    Log(log, Format(kImportCreateFailed, {std::string(e.what())}));
    return false;
  }
  Open();
  TKSTCursor& c = *Cursor();
  TKSTProgressHandlers handlers = Handlers(TKSTMaintenance::kImport);
  c.Lock();
  try {
    handlers.Before();
    bool continue_work = true;
    CopyRecords(source, *this, 100, 0, handlers.Progress, false, true, continue_work, log);
    handlers.After();
  } catch (...) {
    c.Unlock();
    Close();
    throw;
  }
  c.Unlock();
  Close();
  return log == log_before;
}

// ---------------------------------------------------------------- RestructureTable

// The table is held exclusively from the start to the end: the records are
// copied from a table nobody changes, and no other dataset or process opens
// it meanwhile (a process that tries waits, then is refused as by any
// exclusive open). The new table is made under a name of its own
// ("NEW_" + name + "_" + GUID) and filled; then it takes the old one's place
// and the old table, now "OLD_" + name + "_" + GUID, is deleted (in a file,
// with the commit that clears the restructure's journal). In a
// database file the new table is in no table list until it takes the old
// one's place, which one change of the table's entry does under the tables
// lock (TKSTDiskDatabaseData, Restructures): another process never finds it
// half-filled, and a process killed at any step leaves the table whole
// under its name, the old or the new one, once the next process opens a
// table of the file. In memory the place is taken by two renames.
bool TKSTTable::RestructureTable(std::string& log) {
  CheckInactive();
  CheckTableName();
  TKSTUsageScope usage(*this, urTableDDL);
  CheckNotInTransaction(kErrRestructureInTransaction);
  const std::string name = table_name_;
  // The new structure, kept apart: opening the table replaces the lists.
  TKSTAdvFieldDefs new_fields;
  new_fields.Assign(SavedAdvFieldDefs());
  TKSTAdvIndexDefs new_indexes;
  new_indexes.Assign(SavedAdvIndexDefs(), true);
  const std::string new_name = RestructureBuildName(name);
  // The same name and GUID after "OLD_".
  const std::string old_name = "OLD_" + new_name.substr(new_name.find('_') + 1);

  auto sibling = [this](const std::string& table) {
    auto t = std::make_unique<TKSTTable>();
    t->SetSessionName(GetSessionName());
    t->SetDatabaseName(DatabaseName());
    t->SetInMemory(InMemory());
    t->temporary_ = temporary_;
    t->SetTableName(table);
    return t;
  };

  // The structure the new one was made from, when the caller read it.
  TKSTAdvFieldDefs read_fields;
  read_fields.Assign(AdvFieldDefs());
  TKSTAdvIndexDefs read_indexes;
  read_indexes.Assign(AdvIndexDefs(), true);
  const bool was_exclusive = exclusive_;
  exclusive_ = true;
  AtExit restore_exclusive([&] { exclusive_ = was_exclusive; });
  Open();
  TKSTLocalSession& session = *Database()->EngineSession();
  auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(session.DatabaseData);
  try {
    // Another process may have restructured the table between the read and
    // this open: made from the older structure, the new one would drop its
    // change (a column added, and its values, gone without a word).
    if (disk != nullptr && read_fields.Count() > 0 &&
        !SameStructure(read_fields, read_indexes, AdvFieldDefs(), AdvIndexDefs()))
      throw EKSTException(kErrRestructureStaleStructure, {name});
    if (disk != nullptr) disk->BeginRestructure(session, name, new_name);
  } catch (...) {
    Close();
    throw;
  }
  SavedAdvFieldDefs().Assign(new_fields);

  std::unique_ptr<TKSTTable> fresh = sibling(new_name);
  bool made = false;
  // Leaves the table as it was: the new table goes.
  auto give_up = [&] {
    try {
      if (fresh->Active()) fresh->Close();
      if (Active()) Close();
      if (disk != nullptr) disk->EndRestructure(session);
      else if (made) fresh->DeleteTable();
    } catch (const std::exception&) {
      // The failure that gave up is the one to report; what is left of the
      // new table is found and dropped by the next open of the file.
    }
  };

  fresh->AdvFieldDefs().Assign(new_fields);
  fresh->AdvIndexDefs().Assign(new_indexes, false);
  try {
    fresh->CreateTable();
  } catch (const EKSTException& e) {
    Log(log, Format(kRestructureCreateFailed, {std::string(e.what())}));
    give_up();
    if (e.NativeErrorCode() == kErrCreateTableInTransaction.code)
      throw EKSTException(kErrRestructureInTransaction, {std::string("RestructureTable")});
    return false;
  } catch (const std::exception& e) {
    Log(log, Format(kRestructureCreateFailed, {std::string(e.what())}));
    give_up();
    return false;
  }
  made = true;
  RestructureStep("replacement-made");

  bool copied = false;
  try {
    fresh->SetExclusive(true);
    fresh->Open();
    TKSTProgressHandlers handlers = Handlers(TKSTMaintenance::kRestructure);
    handlers.Before();
    const bool was_filtered = Filtered();
    SetFiltered(false);
    bool continue_work = true;
    try {
      copied = CopyRecords(*this, *fresh, 99, 0, handlers.Progress, true, false, continue_work, log);
    } catch (...) {
      SetFiltered(was_filtered);
      handlers.After();
      throw;
    }
    SetFiltered(was_filtered);
    handlers.After();
  } catch (...) {
    give_up();
    throw;
  }
  if (!copied) {
    give_up();
    return false;
  }

  // The new table takes the old one's place. An old table left over is
  // reported, never a reason to call the restructure failed once the new
  // table is in place.
  std::string drop_failure;
  try {
    if (disk != nullptr) {
      drop_failure = disk->SwapRestructuredTable(session, old_name, [&] {
        fresh->Close();
        Close();
      });
    } else {
      fresh->Close();
      Close();
      sibling(name)->RenameTable(old_name);
      try {
        fresh->RenameTable(name);
      } catch (...) {
        sibling(old_name)->RenameTable(name);
        throw;
      }
    }
  } catch (...) {
    give_up();
    throw;
  }
  if (disk == nullptr) {
    try {
      sibling(old_name)->DeleteTable();
    } catch (const std::exception& e) {
      drop_failure = e.what();
    }
  }
  if (!drop_failure.empty()) Log(log, Format(kRestructureDeleteFailed, {drop_failure}));
  // The stored definitions changed.
  DataEvent(dePropertyChange, 0);
  return true;
}

}  // namespace kst
