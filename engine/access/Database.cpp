#include "engine/access/Database.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include "engine/access/DatabaseErrors.h"
#include "engine/access/TableCopy.h"
#include "engine/core/UniqueName.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/file/DatabaseFile.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "platform/db/DatabaseError.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Format.h"
#include "platform/sys/File.h"
#include "platform/sys/FileSystem.h"
#include "platform/sys/SystemError.h"

namespace kst {

namespace {

TKSTTableCopier& InstalledCopier() {
  static TKSTTableCopier copier;
  return copier;
}

bool IsEngineDatabaseName(const std::string& name) { return name == "MEMORY" || name == "TEMP"; }

// The version in the main header of the connected disk database; the
// current version for the other engines.
double FormatVersionOf(TKSTLocalSession& session) {
  auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(session.DatabaseData);
  if (disk == nullptr || disk->DiskPages() == nullptr) return kCurrentFormatVersion;
  return disk->DiskPages()->GetMainHeader().FormatVersion;
}

// fsync(2) of a file, and of the folder that holds its name so that a rename
// into it is on the disk too. 0 or the errno.
int SyncPath(const std::string& path, bool directory) {
  platform::TFileSystem& fs = platform::FileSystem();
  const int fd = fs.Open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int result = fs.Sync(fd) == 0 ? 0 : errno;
  fs.Close(fd);
  return result;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The open file of a connected disk database; nullptr for the other
// engines.
TKSTDatabaseFile* DiskFileOf(TKSTLocalSession& session) {
  auto* disk = dynamic_cast<TKSTDiskDatabaseData*>(session.DatabaseData);
  if (disk == nullptr || disk->DiskPages() == nullptr) return nullptr;
  return &disk->DiskPages()->File();
}

// Copies the whole file open as `in` into `to` (made anew) through the
// file-system seam; 0 or the error.
uint32_t CopyWholeFile(const platform::TFileHandle& in, const std::string& to) {
  platform::TFileHandle out;
  uint32_t error = out.Create(to, platform::TFileAccess::kWrite, platform::TFileShare::kExclusive);
  std::vector<uint8_t> buffer(size_t{1} << 20);
  for (int64_t at = 0; error == 0;) {
    size_t got = 0;
    error = in.ReadAt(buffer.data(), buffer.size(), at, &got);
    if (error != 0 || got == 0) break;
    error = out.WriteAt(buffer.data(), got, at);
    at += static_cast<int64_t>(got);
  }
  out.Close();
  return error;
}

// A name beside `path` for the file as it was before a repair: "<path>.bak",
// or "<path>.bak2", "<path>.bak3", ... when that is taken by an earlier one.
std::string FreeBackupName(const std::string& path) {
  std::string name = path + ".bak";
  for (int n = 2; platform::FileExists(name); ++n) name = path + ".bak" + std::to_string(n);
  return name;
}

}  // namespace

void InstallTableCopier(TKSTTableCopier copier) { InstalledCopier() = std::move(copier); }

// ---------------------------------------------------------------- life

TKSTDatabase::TKSTDatabase(platform::TComponent* owner) : platform::TComponent(owner) {
  TKSTSession* session = dynamic_cast<TKSTSession*>(owner);
  if (session == nullptr && owner != nullptr)
    for (int i = 0; i < owner->ComponentCount() && session == nullptr; ++i) {
      auto* s = dynamic_cast<TKSTSession*>(owner->Components(i));
      if (s != nullptr && s->AutoSessionName()) session = s;
    }
  if (session == nullptr) session = DefaultSession();
  if (owner != nullptr && owner->IsDesigning()) SetDesignTime(true);
  if (session != nullptr) {
    session_name_ = session->SessionName();
    JoinSession(session);
  }
}

TKSTDatabase::~TKSTDatabase() {
  Destroying();
  try {
    Close();
  } catch (const std::exception&) {
    // A component that goes cannot report; its engine session is gone
    // below whatever the disconnect said.
  }
  engine_session_.reset();
  if (session_ != nullptr) {
    TKSTSession* session = session_;
    RemoveFreeNotification(session);
    session_ = nullptr;
    session->RemoveDatabase(this);
  }
}

void TKSTDatabase::JoinSession(TKSTSession* session) {
  session_ = session;
  FreeNotification(session);
  session->AddDatabase(this);
}

void TKSTDatabase::DetachSession() {
  TKSTSession* session = session_;
  if (session == nullptr) return;
  try {
    Close();
  } catch (const std::exception&) {
    // The session goes: the engine session is dropped below regardless.
  }
  engine_session_.reset();
  RemoveFreeNotification(session);
  session_ = nullptr;
  session->RemoveDatabase(this);
}

void TKSTDatabase::Notification(platform::TComponent* component, platform::TOperation operation) {
  platform::TComponent::Notification(component, operation);
  if (operation == platform::opRemove && component == session_) {
    // The session is being destroyed (only its address may be used).
    const bool was_default = session_ == DefaultSession();
    session_ = nullptr;
    engine_session_.reset();
    if (!was_default) session_name_.clear();
  }
}

void TKSTDatabase::Loaded() {
  platform::TComponent::Loaded();
  if (streamed_connected_)
    SetConnected(true);
  else
    BindSession(false);
}

// ---------------------------------------------------------------- properties

void TKSTDatabase::SetConnected(bool value) {
  if (IsLoading()) {
    streamed_connected_ = value;
    return;
  }
  if (value)
    Open();
  else
    Close();
}

void TKSTDatabase::SetDatabaseFileName(const std::string& value) {
  if (IsLoading()) {
    database_file_name_ = value;
    return;
  }
  if (value == database_file_name_) return;
  Close();
  database_file_name_ = value;
}

void TKSTDatabase::SetDatabaseName(const std::string& value) {
  if (IsLoading()) {
    database_name_ = value;
    return;
  }
  if (value == database_name_) return;
  if (IsDesigning())
    Close();
  else
    CheckClosed();
  CheckDuplicateName(value);
  database_name_ = value;
}

void TKSTDatabase::SetKeepConnection(bool value) {
  keep_connection_ = value;
  if (!value && open_references_ == 0) Close();
}

void TKSTDatabase::SetSessionName(const std::string& value) {
  if (IsLoading()) {
    session_name_ = value;
    return;
  }
  CheckClosed();
  if (value == session_name_) return;
  session_name_ = value;
  if (!IsDestroying()) BindSession(false);
}

void TKSTDatabase::AdoptSession(TKSTSession& session) {
  if (&session == session_) return;
  CheckClosed();
  session_name_ = session.SessionName();
  BindSession(false);
}

void TKSTDatabase::BindSession(bool raise) {
  TKSTSessionList* list = raise ? &RequireSessions() : Sessions();
  if (list == nullptr) return;
  TKSTSession* found = raise ? list->GetSession(session_name_) : list->FindSession(session_name_);
  if (found != nullptr && found != session_) {
    if (session_ != nullptr) {
      TKSTSession* old = session_;
      RemoveFreeNotification(old);
      session_ = nullptr;
      old->RemoveDatabase(this);
    }
    JoinSession(found);
    try {
      CheckDuplicateName(database_name_);
    } catch (...) {
      database_name_.clear();
      throw;
    }
  }
  if (raise) session_->SetActive(true);
}

void TKSTDatabase::CheckDuplicateName(const std::string& name) {
  if (session_ == nullptr || name.empty()) return;
  TKSTSessionLock lock(*session_);
  for (int i = session_->DatabaseCount() - 1; i >= 0; --i) {
    if (i >= session_->DatabaseCount()) continue;
    TKSTDatabase* other = session_->Databases(i);
    if (other == this || !platform::AnsiSameText(other->DatabaseName(), name)) continue;
    if (other->HandleShared && HandleShared) continue;
    if (other->CreatedBySession() && other->OpenReferenceCount() == 0) {
      delete other;
      continue;
    }
    platform::DatabaseErrorFmt(accesstext::kDuplicateDatabaseName, {name}, this);
  }
}

void TKSTDatabase::CheckDatabaseName() const {
  if (database_name_.empty() && !created_by_session_) platform::DatabaseError(accesstext::kDatabaseNameMissing, this);
}

void TKSTDatabase::CheckClosed() const {
  if (Connected()) platform::DatabaseError(accesstext::kDatabaseOpen, this);
}

void TKSTDatabase::CheckOpen() const {
  if (!Connected()) platform::DatabaseError(accesstext::kDatabaseClosed, this);
}

void TKSTDatabase::CheckMaintenance() {
  CheckDatabaseName();
  BindSession(true);
  CheckClosed();
}

void TKSTDatabase::AddDataSet(TKSTDatabaseDataSet* dataset) {
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end()) datasets_.push_back(dataset);
}

void TKSTDatabase::RemoveDataSet(TKSTDatabaseDataSet* dataset) { std::erase(datasets_, dataset); }

// ---------------------------------------------------------------- open

std::unique_ptr<TKSTLocalSession> TKSTDatabase::NewEngineSession() {
  std::unique_ptr<TKSTLocalSession> s =
      EngineSessionFactory ? EngineSessionFactory() : std::make_unique<TKSTLocalSession>();
  if (!s) return nullptr;
  s->DatabaseName = database_name_;
  s->DatabaseFileName = database_file_name_;
  s->Password.Password = Password;
  s->Password.CipherID = CipherID;
  s->PageSize = PageSize;
  s->PagesPerExtent = PagesPerExtent;
  s->MaxConnections = MaxConnections;
  s->ReadOnly = ReadOnly;
  s->Exclusive = Exclusive;
  s->MultiUser = MultiUser;
  if (MultiUser) s->SessionName = session_name_;
  borrowed_ = false;
  return s;
}

bool TKSTDatabase::AskRepair(TKSTLocalSession& session) {
  if (FormatVersionOf(session) < kOldFormatVersionLimit) {
    if (repairing_) return false;
    platform::Windows().MessageDlg(accesstext::kOldFormatNotice, platform::mtInformation,
                                   platform::MsgDlgButtons({platform::mbOK}));
    return true;
  }
  if (OnNeedRepair) {
    // Only an explicit yes rewrites the file.
    bool do_repair = false;
    OnNeedRepair(*this, do_repair);
    return do_repair;
  }
  if (repairing_) return false;
  return platform::Windows().MessageDlg(accesstext::kRepairQuestion, platform::mtConfirmation,
                                        platform::MsgDlgButtons({platform::mbYes, platform::mbNo})) ==
         platform::mrYes;
}

std::unique_ptr<TKSTLocalSession> TKSTDatabase::ConnectEngineSession() {
  std::unique_ptr<TKSTLocalSession> s = NewEngineSession();
  if (!s) platform::DatabaseError(accesstext::kDatabaseOpenError, this);
  s->SetConnected(true);
  if (!s->NeedsRepair || SilentMode || IsDesignTime()) return s;
  if (!AskRepair(*s)) return s;
  s->SetConnected(false);
  s.reset();
  const bool was_repairing = repairing_;
  repairing_ = true;
  try {
    std::string log;
    RepairDatabase(log);
    if (!log.empty())
      platform::Windows().MessageDlg(log, platform::mtWarning, platform::MsgDlgButtons({platform::mbOK}));
  } catch (const std::exception&) {
    repairing_ = was_repairing;
    throw EKSTException(kErrConvertDatabase, {std::string(accesstext::kHelpDeskAddress)});
  }
  repairing_ = was_repairing;
  s = NewEngineSession();
  if (!s) platform::DatabaseError(accesstext::kDatabaseOpenError, this);
  s->SetConnected(true);
  return s;
}

bool TKSTDatabase::AskPassword() {
  if (OnPassword) {
    bool continue_open = false;
    OnPassword(*this, continue_open);
    return continue_open;
  }
  if (SilentMode) return false;
  return platform::Windows().ExecutePassword("", Password);
}

void TKSTDatabase::Open() {
  if (Connected()) return;
  if (!IsDesigning()) {
    DoOpen();
    return;
  }
  try {
    DoOpen();
  } catch (const std::exception& e) {
    platform::Windows().MessageDlg(e.what(), platform::mtError, platform::MsgDlgButtons({platform::mbOK}));
  }
}

void TKSTDatabase::DoOpen() {
  CheckDatabaseName();
  BindSession(true);
  if (HandleShared) {
    if (std::shared_ptr<TKSTLocalSession> shared = session_->FindSharedEngineSession(database_name_)) {
      engine_session_ = std::move(shared);
      borrowed_ = true;
      return;
    }
  }
  TKSTSessionLock lock(*session_);
  // MEMORY and TEMP have no file.
  if (!created_by_session_ && !IsEngineDatabaseName(database_name_) && !platform::FileExists(database_file_name_))
    platform::DatabaseErrorFmt(accesstext::kDatabaseFileMissing, {database_file_name_}, this);
  std::unique_ptr<TKSTLocalSession> s;
  while (!s) {
    try {
      s = ConnectEngineSession();
    } catch (const EKSTException& e) {
      if (e.NativeErrorCode() != kErrIncorrectPassword.code || !AskPassword()) throw;
    }
  }
  if (!IsDesignTime()) ReadOnly = s->ReadOnly;
  CipherID = s->Password.CipherID;
  PageSize = s->PageSize;
  PagesPerExtent = s->PagesPerExtent;
  MaxConnections = s->MaxConnections;
  engine_session_ = std::move(s);
  session_->FireDatabaseEvent(TKSTSession::kOpened, this);
}

// ---------------------------------------------------------------- close

void TKSTDatabase::CloseDataSets() {
  // Queries first, looking again from the start after each one.
  for (bool found = true; found;) {
    found = false;
    for (TKSTDatabaseDataSet* d : datasets_)
      if (d->IsQueryDataSet()) {
        RemoveDataSet(d);
        d->CloseForDatabase();
        found = true;
        break;
      }
  }
  while (!datasets_.empty()) {
    TKSTDatabaseDataSet* d = datasets_.back();
    RemoveDataSet(d);
    d->CloseForDatabase();
  }
}

void TKSTDatabase::DropEngineSession() {
  std::shared_ptr<TKSTLocalSession> s = std::move(engine_session_);
  borrowed_ = false;
  open_references_ = 0;
  // The last component that uses a shared engine session disconnects it.
  if (s && s.use_count() == 1) s->SetConnected(false);
}

void TKSTDatabase::Close() {
  if (!Connected()) return;
  if (session_ != nullptr) session_->FireDatabaseEvent(TKSTSession::kClosing, this);
  try {
    CloseDataSets();
  } catch (...) {
    DropEngineSession();
    throw;
  }
  DropEngineSession();
}

// ---------------------------------------------------------------- files

void TKSTDatabase::CreateDatabase() {
  CheckMaintenance();
  TKSTSessionLock lock(*session_);
  std::unique_ptr<TKSTLocalSession> s = NewEngineSession();
  if (!s) platform::DatabaseError(accesstext::kCannotCreateDatabase, this);
  s->CreateDatabase();
}

void TKSTDatabase::DeleteDatabase() {
  CheckMaintenance();
  platform::DeleteFile(database_file_name_);
}

void TKSTDatabase::TruncateDatabaseFile() {
  CheckMaintenance();
  const bool was_exclusive = Exclusive;
  Exclusive = true;
  try {
    Open();
    engine_session_->TruncateFile();
  } catch (...) {
    Exclusive = was_exclusive;
    Close();
    throw;
  }
  Exclusive = was_exclusive;
  Close();
}

TKSTCopyCallbacks TKSTDatabase::RepairCallbacks() {
  TKSTCopyCallbacks callbacks;
  callbacks.Before = [this](platform::TComponent& sender) {
    if (BeforeRepair) {
      BeforeRepair(sender);
    } else if (!SilentMode) {
      wait_window_ = platform::Windows().CreateWaitWindow();
      wait_window_->SetProgress(0);
      wait_window_->Start(accesstext::kRepairingDatabase);
      wait_window_->ShowNow();
      platform::Windows().ProcessMessages();
    }
  };
  callbacks.Progress = [this](platform::TComponent& sender, int32_t percent, bool& continue_work) {
    if (OnRepairProgress) {
      OnRepairProgress(sender, percent, continue_work);
    } else if (!SilentMode && wait_window_) {
      wait_window_->ShowNow();
      wait_window_->SetProgress(percent);
      platform::Windows().ProcessMessages();
      continue_work = !wait_window_->Aborted();
    }
  };
  callbacks.After = [this](platform::TComponent& sender) {
    if (AfterRepair) {
      AfterRepair(sender);
    } else if (!SilentMode && wait_window_) {
      wait_window_->Finish();
      wait_window_.reset();
    }
  };
  return callbacks;
}

void TKSTDatabase::OpenToItself() {
  // Whether another user has the file open, asked with a handle that wants
  // it to itself (a file nobody may write, or none at all, is left to the
  // open to judge).
  auto in_use = [&] {
    if (IsEngineDatabaseName(database_name_)) return false;
    platform::TFileHandle probe;
    return probe.Open(database_file_name_, platform::TFileAccess::kReadWrite, platform::TFileShare::kExclusive) ==
           platform::kErrorSharingViolation;
  };
  if (in_use()) throw EKSTException(kErrDatabaseFileInUse, {database_file_name_});
  const bool was_exclusive = Exclusive;
  const bool was_silent = SilentMode;
  Exclusive = true;
  SilentMode = true;
  try {
    Open();
  } catch (const EKSTException& e) {
    Exclusive = was_exclusive;
    SilentMode = was_silent;
    // A user who opened the file since the question above.
    if (e.NativeErrorCode() == kErrCannotOpenFile.code && in_use())
      throw EKSTException(kErrDatabaseFileInUse, {database_file_name_});
    throw;
  } catch (...) {
    Exclusive = was_exclusive;
    SilentMode = was_silent;
    throw;
  }
  Exclusive = was_exclusive;
  SilentMode = was_silent;
  // Such a user may also have made the exclusive open a shared one for
  // reading (a file nobody may write is opened so anyway, and nobody can
  // commit to it).
  TKSTDatabaseFile* file = DiskFileOf(*engine_session_);
  if (file != nullptr && file->ShareMode() != TKSTDatabaseFile::kShareExclusive &&
      !platform::FileIsReadOnly(database_file_name_)) {
    Close();
    throw EKSTException(kErrDatabaseFileInUse, {database_file_name_});
  }
  // Components of this process share one database object per file: one
  // opened meanwhile (from a timer while the progress pumps messages, say)
  // would join this open and commit to the file. The object takes no other
  // session until this component closes.
  try {
    engine_session_->HoldDatabase();
  } catch (...) {
    Close();
    throw;
  }
}

void TKSTDatabase::RepairDatabase(std::string& log) {
  log.clear();
  const std::string temporary = database_file_name_ + ".tmp";
  CheckMaintenance();
  // The file is this component's alone from before the copy reads it until
  // the rebuilt file has taken its name: nobody can commit anything to it
  // that the rebuilt file would not hold.
  OpenToItself();
  std::string backup;
  auto drop = [&] {
    platform::DeleteFile(temporary);
    if (!backup.empty()) platform::DeleteFile(backup);
  };
  try {
    // The file as it is now, before the repair touches it (opening a table
    // for repair mends its directory in place): kept when the repair cannot
    // copy everything, so that nothing is destroyed.
    // It is read through the repair's own handle: no other may open the
    // file now.
    TKSTDatabaseFile* file = DiskFileOf(*engine_session_);
    uint32_t copied = platform::kErrorFileNotFound;
    if (file != nullptr) {
      backup = FreeBackupName(database_file_name_);
      copied = CopyWholeFile(file->Handle(), backup);
    }
    if (copied != 0) throw EKSTException(kErrRepairBackup, {database_file_name_, static_cast<int32_t>(copied)});
    if (!CopyInto(temporary, log, true, Password, CipherID, PageSize, PagesPerExtent, MaxConnections,
                  RepairCallbacks(), true)) {
      if (log.empty()) log = accesstext::kUnknownError;
      drop();
      Close();
      return;
    }
    // The rebuilt file is on the disk before it takes the database file's
    // place in one step: a crash leaves one of the two whole, never neither.
    if (const int error = SyncPath(temporary, false); error != 0)
      throw EKSTException(kErrRepairFlush, {temporary, error});
    if (const uint32_t error = platform::RenameFile(temporary, database_file_name_); error != 0)
      throw EKSTException(kErrRepairReplace, {database_file_name_, static_cast<int32_t>(error)});
  } catch (...) {
    drop();
    Close();
    throw;
  }
  // Only now may others open the file: they find the rebuilt one (File.h).
  Close();
  // Whatever the log names (a record or table not copied, a field copied as
  // null, a record page lost) is still in the kept file.
  if (log.empty()) {
    platform::DeleteFile(backup);
  } else {
    SyncPath(backup, false);
    log += platform::Format(accesstext::kRepairBackupKept, {backup});
  }
  SyncPath(FolderOf(database_file_name_), true);
}

bool TKSTDatabase::CopyDatabase(const std::string& destination, std::string& log, bool repair_mode,
                                const std::string& password, uint8_t cipher_id, int32_t page_size,
                                int32_t pages_per_extent, int32_t max_connections,
                                const TKSTCopyCallbacks& callbacks) {
  CheckMaintenance();
  return CopyInto(destination, log, repair_mode, password, cipher_id, page_size, pages_per_extent, max_connections,
                  callbacks, false);
}

bool TKSTDatabase::CopyInto(const std::string& destination, std::string& log, bool repair_mode,
                            const std::string& password, uint8_t cipher_id, int32_t page_size,
                            int32_t pages_per_extent, int32_t max_connections, const TKSTCopyCallbacks& callbacks,
                            bool source_held) {
  bool result = false;
  if (callbacks.Before) callbacks.Before(*this);
  log.clear();
  try {
    // The source holds still while it is read: no other user can commit to
    // it between the first table copied and the last. Taken before the
    // destination is made, so that a refusal leaves nothing behind.
    if (!source_held) OpenToItself();
    try {
      TKSTDatabase target(nullptr);
      target.SetDatabaseFileName(destination);
      target.SetSessionName(session_name_);
      target.SetDatabaseName(MakeUniqueName("TempDatabase"));
      target.Password = password;
      target.CipherID = cipher_id;
      target.PageSize = page_size;
      target.PagesPerExtent = pages_per_extent;
      target.MaxConnections = max_connections;
      target.EngineSessionFactory = EngineSessionFactory;
      target.CreateDatabase();
      target.Open();

      bool all_done = true;
      engine_session_->SetSkipPageCheck(true);
      std::vector<std::string> tables;
      engine_session_->GetTableNames(tables);
      const auto n = static_cast<int32_t>(tables.size());
      for (int32_t i = 0; i < n; ++i) {
        TKSTTableCopyJob job{*this, target, tables[static_cast<size_t>(i)], repair_mode, i * 100 / n,
                             (i + 1) * 100 / n, callbacks.Progress, true, log};
        try {
          if (InstalledCopier())
            InstalledCopier()(job);
          else
            CopyTableThroughTableComponent(job);
        } catch (const std::exception& e) {
          const std::string text = platform::Format(kErrCopyTable.text, {job.Table, std::string(e.what())});
          log += text;
          if (!repair_mode) throw EKSTException(kErrCopyTable.code, text);
          // A repair goes on with the other tables; the table is named as
          // missing, and the file as it was is kept (RepairDatabase).
          log += "\r\n";
          log += platform::Format(accesstext::kRepairLostTable, {job.Table});
        }
        if (!job.ContinueCopy) {
          all_done = false;
          break;
        }
      }
      engine_session_->SetSkipPageCheck(false);
      if (!source_held) Close();

      if (all_done) {
        bool ignored = true;
        if (callbacks.Progress) callbacks.Progress(*this, 100, ignored);
        target.Close();
        target.TruncateDatabaseFile();
        result = repair_mode || log.empty();
      }
    } catch (...) {
      if (engine_session_) engine_session_->SetSkipPageCheck(false);
      if (!source_held) Close();
      throw;
    }
  } catch (...) {
    if (callbacks.After) callbacks.After(*this);
    throw;
  }
  if (callbacks.After) callbacks.After(*this);
  return result;
}

// ---------------------------------------------------------------- tables

void TKSTDatabase::GetTableNames(std::vector<std::string>& list) {
  const bool opened_here = !Connected();
  try {
    if (opened_here) Open();
    engine_session_->GetTableNames(list);
    if (opened_here) Close();
  } catch (const std::exception&) {
    // Listing never fails its caller: the list holds what was found, and
    // a component opened here is closed again.
    if (opened_here && Connected()) {
      try {
        Close();
      } catch (const std::exception&) {
        // Closing after a failed listing: nothing more to give back.
      }
    }
  }
}

bool TKSTDatabase::TableExists(std::string_view name) {
  if (!Connected()) Open();
  return engine_session_->TableExists(name);
}

void TKSTDatabase::StartTransaction() {
  CheckOpen();
  if (engine_session_->InTransaction) platform::DatabaseError(accesstext::kAlreadyInTransaction);
  engine_session_->StartTransaction();
}

void TKSTDatabase::Commit(bool flush) {
  CheckOpen();
  engine_session_->Commit(flush);
}

void TKSTDatabase::Rollback() {
  CheckOpen();
  engine_session_->Rollback();
}

}  // namespace kst
