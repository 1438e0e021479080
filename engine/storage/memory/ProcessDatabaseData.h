// `TKSTProcessDatabaseData` and `TKSTProcessTableData`: what the two
// process-wide databases, "MEMORY" and "TEMP", and their tables do alike.
//
// Neither database has a file or pages of its own: object ids are counted in
// the object, each table makes its index objects with the database's index
// factory over its own page manager, and a table's structural operations
// (open, add or drop an index, delete) run under the table lock and commit at
// once. The engines derive from these and supply the record and BLOB stores.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/table/DatabaseData.h"
#include "engine/storage/table/IndexManager.h"
#include "engine/storage/table/TableData.h"

namespace kst {

class TKSTProcessDatabaseData : public TKSTDatabaseData {
 public:
  int32_t GetNextObjectID() override;

  // Makes the index objects of this database's tables: the B-tree record
  // index unless replaced; without one, only tables without indexes work.
  TKSTIndexFactory IndexFactory;

 protected:
  explicit TKSTProcessDatabaseData(std::string name);

 private:
  int32_t last_object_id_ = 0;
};

class TKSTProcessTableData : public TKSTTableData {
 public:
  void CreateFieldManager(const TKSTFieldDefs& definitions) override;
  // Index objects from the database's factory over the table's page manager.
  void CreateIndexManager(const TKSTIndexDefs& definitions) override;
  // Frees the table object unless the base refuses (an open table, not forced).
  void DeleteTable(TKSTCursorState* cursor, bool force) override;
  void OpenTable(TKSTCursorState& cursor) override;
  void AddIndex(const TKSTIndexDef& definition, TKSTCursorState& cursor) override;
  void DeleteIndex(int32_t index_id, TKSTCursorState* cursor) override;
  int64_t GetLastAutoinc(TKSTSessionState* session, int32_t field_no) override;

 protected:
  explicit TKSTProcessTableData(TKSTProcessDatabaseData* database) : TKSTTableData(database) {}

  TKSTProcessDatabaseData* ProcessDatabase() const;
  // The definition of field `field_no`; 10000 for a number out of range.
  const TKSTFieldDef& BlobField(int32_t field_no) const;
};

}  // namespace kst
