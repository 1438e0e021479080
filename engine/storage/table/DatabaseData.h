// `TKSTDatabaseData`: one open database of the process (a database file, or
// the process-wide "MEMORY" and "TEMP"), shared by every session and cursor
// that uses it.
//
// It keeps the connected sessions (not owned), the table objects of the
// database (owned; each removes itself from the list when it is destroyed),
// the database-level page manager where the engine has one, and the
// database's re-entrant lock, which every database, table and cursor
// operation on it takes. The engines derive from it and supply table
// creation and object ids.
//
// The same file holds the record buffer helpers of the cursors: one field of
// a memory record buffer read or written in the dataset layer's field-buffer
// form, and a byte compare of two buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/pager/PageManager.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/table/CursorState.h"
#include "engine/storage/table/SessionState.h"
#include "platform/sys/CriticalSection.h"

namespace kst {

class TKSTTableData;

class TKSTDatabaseData {
 public:
  TKSTDatabaseData() = default;
  // Frees the table objects (always the first of the list, which takes
  // itself out). Sessions are not freed.
  virtual ~TKSTDatabaseData();
  TKSTDatabaseData(const TKSTDatabaseData&) = delete;
  TKSTDatabaseData& operator=(const TKSTDatabaseData&) = delete;

  // Appends the session and sets its id to 0.
  virtual void ConnectSession(TKSTSessionState& session);
  virtual void DisconnectSession(TKSTSessionState& session);
  // Whether the session list is empty, so that the owner may free the object.
  virtual bool IsUnused() const { return sessions_.empty(); }
  virtual void GetTableNames(std::vector<std::string>& names);
  virtual void CreateDatabase() {}
  // The engine's table object for the cursor's table name, appended to the list.
  virtual TKSTTableData* CreateTableData(TKSTCursorState& cursor) = 0;
  // The first table object whose name equals the cursor's (ANSI
  // case-insensitive), or null.
  virtual TKSTTableData* FindTableData(TKSTCursorState& cursor);
  virtual TKSTTableData* GetTableData(TKSTCursorState& cursor);
  virtual int32_t GetNextObjectID() = 0;
  // Lets every table write what it keeps back of the session's changes
  // (BeforeSessionCommit), applies the session's pages, then tells every
  // table (AfterSessionCommit).
  virtual void Commit(TKSTSessionID session, bool flush);
  // What every commit of the session's pages runs first: each table's
  // BeforeSessionCommit.
  void PrepareCommit(TKSTSessionID session);
  // Cancels the session's pages, then tells every table (its temporary
  // indexes may have to be rebuilt).
  virtual void Rollback(TKSTSessionID session);
  virtual void FlushBuffers() {}

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  platform::TCriticalSection& CriticalSection() { return lock_; }
  // Whether a table of the name (ANSI case-insensitive) is among
  // GetTableNames; an engine adds the tables it reaches by names of its own.
  virtual bool TableExists(std::string_view name);

  // Table objects register themselves (TKSTTableData's constructor and
  // destructor).
  void AddTable(TKSTTableData* table);
  void RemoveTable(TKSTTableData* table);
  // Frees a table object of this database.
  void FreeTable(TKSTTableData* table);

  const std::vector<TKSTSessionState*>& Sessions() const { return sessions_; }
  const std::vector<TKSTTableData*>& Tables() const { return tables_; }
  TKSTPageManager* PageManager() const { return page_manager_.get(); }

  std::string DatabaseName;
  bool ReadOnly = false;
  bool MultiUser = false;
  std::string SessionKey;

 protected:
  // Destroys every table object; engines whose table destructors need the
  // engine's own state call it from their destructor.
  void FreeAllTables();

  std::unique_ptr<TKSTPageManager> page_manager_;

 private:
  platform::TCriticalSection lock_;
  std::vector<TKSTSessionState*> sessions_;
  std::vector<TKSTTableData*> tables_;  // owned
};

// Holds a database's lock for a scope.
class TKSTDatabaseLock {
 public:
  explicit TKSTDatabaseLock(TKSTDatabaseData& database) : guard_(database.CriticalSection()) {}

 private:
  platform::CriticalSectionGuard guard_;
};

// The definition of field `field_no`; 10000 for a number out of range.
const TKSTFieldDef& FieldDefOrRaise(const TKSTFieldDefs& fields, int32_t field_no);

// Field N of a memory record buffer into `destination` in the field-buffer
// form (SHORTINT as 16 bits, CARDINAL as 64 bits, SINGLE and EXTENDED as a
// double, every other kind its memory size). False when the field is null;
// true without copying for a nil destination or a BLOB field.
bool GetRecordFieldData(int32_t field_no, const TKSTFieldDefs& fields, void* destination,
                        const uint8_t* record);
// The reverse: a nil source, an empty ANSI text or an empty wide text sets
// the field's null flag; anything else is stored and clears it.
void SetRecordFieldData(int32_t field_no, const TKSTFieldDefs& fields, const void* source, uint8_t* record);
// Whether the first `length` bytes of both buffers are equal.
bool CompareBuffers(const void* a, const void* b, int32_t length);

}  // namespace kst
