// The engine error of a cursor's result code: its message and what it keeps.
#include "engine/local/EngineError.h"

#include <gtest/gtest.h>

#include "engine/cursor/Cursor.h"

namespace kst {
namespace {

TEST(EngineError, MessageIsThePrefixTheCodeAndTheCodesText) {
  const struct {
    int32_t code;
    const char* given;
    const char* message;
  } cases[] = {
      {rcInsertFailed, "", "Kestrel Engine Error # -1 Error adding record"},
      {rcUpdateChangedByOther, "",
       "Kestrel Engine Error # -4 Error updating record - record was modified by other process"},
      {rcDeleteDeletedByOther, "", "Kestrel Engine Error # -7 Error deleting record - record was deleted by other process"},
      {rcConstraintViolated, "Duplicate key", "Kestrel Engine Error # -8 Duplicate key"},
      {rcCancelTemporary, "", "Kestrel Engine Error # -11 Cannot cancel operation in temporary mode"},
      {rcTableLocked, "ignored", "Kestrel Engine Error # -13 Table is locked"},
      {-14, "", "Kestrel Engine Error # -14 "},
      {0, "", "Kestrel Engine Error # 0 "},
  };
  for (const auto& c : cases) {
    const EKSTEngineError e(c.code, c.given);
    EXPECT_STREQ(e.what(), c.message) << c.code;
    EXPECT_EQ(e.ResultCode(), c.code);
  }
  EXPECT_EQ(EKSTEngineError(rcRecordLocked).EngineText(), "Record is locked");
  // The dataset model's error: callers that catch that one see it.
  EXPECT_THROW(throw EKSTEngineError(rcTableLocked), platform::EDatabaseError);
}

}  // namespace
}  // namespace kst
