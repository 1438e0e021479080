/*
 * Implements the shared part of the process databases: an object-id counter kept in the database
 * object, tables that get a base field manager and an index manager built from the database's
 * index factory over the table's page manager, and structural table operations that take the table
 * lock, call the base implementation and commit for the cursor while the lock is still held.
 */
#include "engine/storage/memory/ProcessDatabaseData.h"

#include <utility>

#include "engine/storage/table/BTreeRecordIndex.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

// ---------------------------------------------------------------- database

TKSTProcessDatabaseData::TKSTProcessDatabaseData(std::string name) : IndexFactory(BTreeRecordIndexFactory()) {
  DatabaseName = std::move(name);
}

// The counter starts at 0 and is raised under the database lock, so the first call returns 1 and
// concurrent callers get distinct ids.
int32_t TKSTProcessDatabaseData::GetNextObjectID() {
  TKSTDatabaseLock lock(*this);
  last_object_id_ = platform::CheckedAdd(last_object_id_, 1);
  return last_object_id_;
}

// ---------------------------------------------------------------- table

TKSTProcessDatabaseData* TKSTProcessTableData::ProcessDatabase() const {
  // The cast holds because the table's only constructor takes a TKSTProcessDatabaseData.
  return static_cast<TKSTProcessDatabaseData*>(Database());
}

void TKSTProcessTableData::CreateFieldManager(const TKSTFieldDefs& definitions) {
  field_manager_ = std::make_unique<TKSTBaseFieldManager>(this);
  TKSTTableData::CreateFieldManager(definitions);
}

void TKSTProcessTableData::CreateIndexManager(const TKSTIndexDefs& definitions) {
  // page_manager_ must already be set here; TKSTTemporaryTableData::CreateTable installs its page
  // store before it calls this.
  index_manager_ = std::make_unique<TKSTBaseIndexManager>(this, page_manager_, page_manager_,
                                                          ProcessDatabase()->IndexFactory);
  TKSTTableData::CreateIndexManager(definitions);
}

void TKSTProcessTableData::DeleteTable(TKSTCursorState* cursor, bool force) {
  // The database pointer is taken first because FreeTable ends this object; the lock lives on the
  // database, which outlasts the table.
  TKSTDatabaseData* database = Database();
  TKSTDatabaseLock lock(*database);
  TKSTTableData::DeleteTable(cursor, force);
  database->FreeTable(this);  // the last use of this object
}

void TKSTProcessTableData::OpenTable(TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  SetTableName(cursor.TableName);
  TKSTTableData::OpenTable(cursor);
}

void TKSTProcessTableData::AddIndex(const TKSTIndexDef& definition, TKSTCursorState& cursor) {
  TKSTTableLock lock(*this);
  TKSTTableData::AddIndex(definition, cursor);
  CommitFor(&cursor);
}

void TKSTProcessTableData::DeleteIndex(int32_t index_id, TKSTCursorState* cursor) {
  TKSTTableLock lock(*this);
  TKSTTableData::DeleteIndex(index_id, cursor);
  CommitFor(cursor);
}

int64_t TKSTProcessTableData::GetLastAutoinc(TKSTSessionState* session, int32_t field_no) {
  TKSTTableLock lock(*this);
  return field_manager_->GetLastAutoinc(session, field_no);
}

const TKSTFieldDef& TKSTProcessTableData::BlobField(int32_t field_no) const {
  return FieldDefOrRaise(field_manager_->FieldDefs(), field_no);
}

}  // namespace kst
