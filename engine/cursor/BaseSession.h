// `TKSTBaseSession`: the engine interface of one connection to a database.
//
// Its state (names, id, modes, named objects) is TKSTSessionState, which
// the storage engine reads; this class adds the connection, catalogue and
// transaction operations that every engine implements. A session is
// created closed (SessionID -1), configured, connected once, used,
// disconnected and freed; it is never reconnected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/table/SessionState.h"

namespace kst {

class TKSTBaseSession : public TKSTSessionState {
 public:
  virtual bool IsConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  // The database's skip-record-page-check flag (false when not connected or
  // not a disk database); setting it applies to connected disk databases.
  virtual bool GetSkipPageCheck() = 0;
  virtual void SetSkipPageCheck(bool value) = 0;
  virtual void CreateDatabase() = 0;
  virtual TKSTBaseSession* GetSession() = 0;
  virtual void ReservedStringOperation(std::string_view value) = 0;
  virtual void GetTableNames(std::vector<std::string>& list) = 0;
  virtual bool TableExists(std::string_view name) = 0;
  virtual void StartTransaction() = 0;
  // Both raise 20229 outside a transaction (CheckInTransaction).
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

 protected:
  // 20229 "Database is not within a transaction. Cannot perform operation"
  // unless InTransaction.
  void CheckInTransaction() const;
};

}  // namespace kst
