// The abstract session: the transaction check every engine's Commit and
// Rollback make (its named objects are the session state's, tested there).
#include "engine/cursor/BaseSession.h"

#include <gtest/gtest.h>

#include "engine/cursor/CursorErrors.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::MessageOf;

// Transactions as an engine keeps them; the rest does nothing.
class TestSession : public TKSTBaseSession {
 public:
  bool IsConnected() override { return true; }
  void SetConnected(bool) override {}
  bool GetSkipPageCheck() override { return false; }
  void SetSkipPageCheck(bool) override {}
  void CreateDatabase() override {}
  TKSTBaseSession* GetSession() override { return this; }
  void ReservedStringOperation(std::string_view) override {}
  void GetTableNames(std::vector<std::string>&) override {}
  bool TableExists(std::string_view) override { return false; }
  void StartTransaction() override { InTransaction = true; }
  void Commit(bool) override {
    CheckInTransaction();
    InTransaction = false;
  }
  void Rollback() override {
    CheckInTransaction();
    InTransaction = false;
  }
  void FlushBuffers() override {}
};

TEST(BaseSession, CommitAndRollbackOutsideATransactionAreRefused) {
  TestSession s;
  EXPECT_EQ(s.SessionID, -1);
  const std::string text = "Database is not within a transaction. Cannot perform operation - Native error: 20229";
  EXPECT_EQ(MessageOf([&] { s.Commit(false); }, 20229), text);
  EXPECT_EQ(MessageOf([&] { s.Rollback(); }, 20229), text);
  s.StartTransaction();
  s.Commit(true);
  EXPECT_FALSE(s.InTransaction);
  EXPECT_EQ(MessageOf([&] { s.Commit(false); }, 20229), text);
}

}  // namespace
}  // namespace kst
