/*
 * Raises the not-in-transaction error when the session's InTransaction flag is clear.
 */
#include "engine/cursor/BaseSession.h"

#include "engine/cursor/CursorErrors.h"

namespace kst {

void TKSTBaseSession::CheckInTransaction() const {
  if (!InTransaction) throw EKSTException(kErrNotInTransaction);
}

}  // namespace kst
