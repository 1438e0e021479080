// `TKSTDatabase`: the database component, one database of a program (a file,
// or "MEMORY" / "TEMP"), which datasets find by its DatabaseName within a
// session (Session.h).
//
// Opening builds an engine session (a TKSTLocalSession, through
// EngineSessionFactory so tests can hand it any session) and connects it. On
// the way it checks that the file exists, asks for the password again while
// the one given is wrong (OnPassword, else the password dialog of the window
// interface unless SilentMode), and when the file needs it offers format
// conversion (header version below 2.99: a notice) or repair (a question, or
// OnNeedRepair, which answers no unless the handler says yes). With
// HandleShared, components of one session with one DatabaseName share one
// engine session: each holds a reference and the last to close disconnects it.
//
// The component also creates, deletes, truncates, copies and repairs database
// files, lists tables and runs transactions. A repair writes the rebuilt
// database completely to "<file>.tmp", flushes it to the disk and puts it in
// the file's place with one rename, so a crash at any moment leaves either the
// old or the repaired file; when the rename fails it raises and the old file
// stays. A repair, and a copy, hold the database file to themselves from
// before the first read to the end (for a repair: until the rebuilt file has
// the name), so no other user commits anything the copy would miss; a file
// that another user has open is not repaired or copied (kErrDatabaseFileInUse),
// and a component of this process that opens the file meanwhile is refused
// (kErrDatabaseHeld) until the repair or copy has ended.
//
// A component whose session is gone (the engine stopped) does nothing: it is
// closed, and opening it raises kErrEngineStopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/Session.h"
#include "engine/local/LocalSession.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/WindowInterface.h"

namespace kst {

class TKSTDatabase;

using TKSTNotifyEvent = std::function<void(platform::TComponent& sender)>;
using TKSTPasswordEvent = std::function<void(TKSTDatabase& sender, bool& continue_open)>;
using TKSTProgressEvent = std::function<void(platform::TComponent& sender, int32_t percent_done, bool& continue_work)>;
using TKSTOnNeedRepairEvent = std::function<void(TKSTDatabase& sender, bool& do_repair)>;
// Makes the engine session of an open (and of CreateDatabase).
using TKSTEngineSessionFactory = std::function<std::unique_ptr<TKSTLocalSession>()>;

// A dataset that uses a database component: the component closes it before
// the component itself closes. A dataset leaves the component's list
// (RemoveDataSet) when it closes or goes.
class TKSTDatabaseDataSet {
 public:
  virtual ~TKSTDatabaseDataSet() = default;
  // Closes the dataset; a query also unprepares.
  virtual void CloseForDatabase() = 0;
  // Queries close first.
  virtual bool IsQueryDataSet() const { return false; }
};

// The progress callbacks of CopyDatabase.
struct TKSTCopyCallbacks {
  TKSTNotifyEvent Before;
  TKSTProgressEvent Progress;
  TKSTNotifyEvent After;
};

// One table of a CopyDatabase: copy `Table` of `Source` into `Destination`
// (same name, with its indexes, never over an existing table), reporting
// progress from ProgressFrom to ProgressTo through Progress and leaving
// ContinueCopy false when the user stopped it. In repair mode the table is
// first opened with its record-page index rebuilt, and field and record
// errors are written to Log instead of raised; a table the copy cannot
// carry whole still raises (the repair then keeps the database file).
struct TKSTTableCopyJob {
  TKSTDatabase& Source;
  TKSTDatabase& Destination;
  std::string Table;
  bool RepairMode = false;
  int32_t ProgressFrom = 0;
  int32_t ProgressTo = 100;
  TKSTProgressEvent Progress;
  bool ContinueCopy = true;
  std::string& Log;
};
using TKSTTableCopier = std::function<void(TKSTTableCopyJob& job)>;
// Replaces the copy of a table (nullptr: the table component's copy,
// TableCopy.h); tests install copies of their own.
void InstallTableCopier(TKSTTableCopier copier);

class TKSTDatabase : public platform::TComponent, public TKSTSessionClient {
 public:
  static constexpr std::string_view kCurrentVersion = "5.18 ";

  // Bound to the owner when it is a session, else to the default session
  // (none while the engine is stopped).
  explicit TKSTDatabase(platform::TComponent* owner = nullptr);
  ~TKSTDatabase() override;

  // ---- properties
  bool Connected() const { return engine_session_ != nullptr; }
  void SetConnected(bool value);
  std::string CurrentVersion() const { return std::string(kCurrentVersion); }
  const std::string& DatabaseFileName() const { return database_file_name_; }
  void SetDatabaseFileName(const std::string& value);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool value);
  const std::string& GetSessionName() const override { return session_name_; }
  void SetSessionName(const std::string& value) override;
  void AdoptSession(TKSTSession& session) override;

  bool Exclusive = false;
  std::string Password;
  bool ReadOnly = false;
  bool HandleShared = false;
  int32_t MaxConnections = 500;
  bool MultiUser = false;
  bool SilentMode = false;
  bool DisableTempFiles = false;
  // Not published: passed to the engine session, read back after an open.
  uint8_t CipherID = 0;
  int32_t PageSize = 4096;
  int32_t PagesPerExtent = 8;

  // ---- events
  TKSTPasswordEvent OnPassword;
  TKSTNotifyEvent BeforeRepair;
  TKSTProgressEvent OnRepairProgress;
  TKSTNotifyEvent AfterRepair;
  TKSTOnNeedRepairEvent OnNeedRepair;
  // Published; nothing calls them.
  TKSTNotifyEvent BeforeCompact, AfterCompact, BeforeChangePassword, AfterChangePassword,
      BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
  TKSTProgressEvent OnCompactProgress, OnChangePasswordProgress, OnChangeDatabaseSettingsProgress;

  // Makes engine sessions; a plain TKSTLocalSession unless replaced.
  TKSTEngineSessionFactory EngineSessionFactory;

  // ---- operations
  void Open();
  void Close();
  void CreateDatabase();
  // Deletes the database file; a failure is not reported.
  void DeleteDatabase();
  // Opens exclusively, drops the free pages at the end of the file, closes.
  void TruncateDatabaseFile();
  // Rebuilds the database file (see the header comment); `log` holds what
  // went wrong on the way.
  void RepairDatabase(std::string& log);
  // Copies every table into a new database file with the given settings.
  bool CopyDatabase(const std::string& destination, std::string& log, bool repair_mode,
                    const std::string& password, uint8_t cipher_id, int32_t page_size, int32_t pages_per_extent,
                    int32_t max_connections, const TKSTCopyCallbacks& callbacks);
  // Never raises: what was found before a failure stays in the list.
  void GetTableNames(std::vector<std::string>& list);
  bool TableExists(std::string_view name);
  void StartTransaction();
  void Commit(bool flush = false);
  void Rollback();
  bool InTransaction() const { return engine_session_ && engine_session_->InTransaction; }

  // ---- for the session and the datasets
  TKSTSession* Session() const { return session_; }
  TKSTLocalSession* EngineSession() const { return engine_session_.get(); }
  const std::shared_ptr<TKSTLocalSession>& SharedEngineSession() const { return engine_session_; }
  bool Borrowed() const { return borrowed_; }
  bool CreatedBySession() const { return created_by_session_; }
  int32_t OpenReferenceCount() const { return open_references_; }
  void AddDataSet(TKSTDatabaseDataSet* dataset);
  void RemoveDataSet(TKSTDatabaseDataSet* dataset);
  int DataSetCount() const { return static_cast<int>(datasets_.size()); }
  // Binds the session named by SessionName: the raising form (20002 for a
  // name no session has) also starts it; the quiet one binds when found.
  void BindSession(bool raise);

 protected:
  void Loaded() override;
  void Notification(platform::TComponent* component, platform::TOperation operation) override;

 private:
  friend class TKSTSession;

  std::unique_ptr<TKSTLocalSession> NewEngineSession();
  // Builds and connects an engine session, with the repair and conversion
  // prompts.
  std::unique_ptr<TKSTLocalSession> ConnectEngineSession();
  bool AskRepair(TKSTLocalSession& session);
  bool AskPassword();
  void DoOpen();
  void CheckDatabaseName() const;
  void CheckClosed() const;
  void CheckOpen() const;
  // DatabaseName, session bound and started, component closed.
  void CheckMaintenance();
  void CheckDuplicateName(const std::string& name);
  // The session is going away.
  void DetachSession();
  void JoinSession(TKSTSession* session);
  void CloseDataSets();
  void DropEngineSession();
  // Repair's progress callbacks (the wait window unless replaced).
  TKSTCopyCallbacks RepairCallbacks();
  // Opens the component (silently) with the database file to itself: until
  // it closes, no other user, in this process or another, can open the
  // file, so nothing is committed to it (another component of this process
  // is refused with kErrDatabaseHeld instead of joining this open).
  // kErrDatabaseFileInUse when another user has it open.
  void OpenToItself();
  // CopyDatabase of a closed component, or, with `source_held`, of one that
  // OpenToItself opened (it stays open).
  bool CopyInto(const std::string& destination, std::string& log, bool repair_mode, const std::string& password,
                uint8_t cipher_id, int32_t page_size, int32_t pages_per_extent, int32_t max_connections,
                const TKSTCopyCallbacks& callbacks, bool source_held);

  std::vector<TKSTDatabaseDataSet*> datasets_;
  bool keep_connection_ = true;
  bool created_by_session_ = false;
  bool streamed_connected_ = false;
  bool borrowed_ = false;
  int32_t open_references_ = 0;
  std::shared_ptr<TKSTLocalSession> engine_session_;
  TKSTSession* session_ = nullptr;
  std::string session_name_;
  std::string database_name_;
  std::string database_file_name_;
  bool repairing_ = false;
  std::unique_ptr<platform::TWaitWindow> wait_window_;
};

}  // namespace kst
