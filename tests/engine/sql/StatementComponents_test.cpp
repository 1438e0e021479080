#include "engine/sql/StatementComponents.h"

#include <gtest/gtest.h>

#include "engine/access/Database.h"
#include "engine/access/DatabaseErrors.h"
#include "engine/access/Engine.h"
#include "platform/db/DatabaseError.h"
#include "platform/rtl/Format.h"
#include "tests/engine/sql/SQLShape.h"

namespace kst {
namespace {

[[noreturn]] void RaiseDuplicate(const std::string& name) {
  platform::DatabaseErrorFmt(accesstext::kDuplicateDatabaseName, {name});
}

// A name the session holds already is drawn again; once repeated "for as
// long as setting the name raises", which never ended on another failure.
TEST(AssignUniqueName, RetriesOnlyAClashAndOnlyAFewTimes) {
  int calls = 0;
  std::string taken;
  const std::string name = AssignUniqueName("TEMP_DB", [&](const std::string& n) {
    if (++calls == 1) RaiseDuplicate(n);
    taken = n;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(name, taken);
  EXPECT_EQ(name.rfind("TEMP_DB{", 0), 0u);

  calls = 0;
  EXPECT_THROW(AssignUniqueName("TEMP_DB",
                                [&](const std::string&) {
                                  ++calls;
                                  platform::DatabaseError("Cannot perform this operation on an open database");
                                }),
               platform::EDatabaseError);
  EXPECT_EQ(calls, 1);

  calls = 0;
  EXPECT_THROW(AssignUniqueName("TEMP_DB",
                                [&](const std::string& n) {
                                  ++calls;
                                  RaiseDuplicate(n);
                                }),
               platform::EDatabaseError);
  EXPECT_EQ(calls, kUniqueNameTries);
}

TEST(MakeStatementDatabase, TakesTheQuerysSessionAndSettings) {
  TKSTEngine engine;
  TKSTDatabase own(nullptr);
  own.SetDatabaseName("Game");
  own.MultiUser = true;
  own.DisableTempFiles = true;
  test::TestQuery query;
  query.database = "game";
  std::unique_ptr<TKSTDatabase> made = MakeStatementDatabase(query, "/tmp/other.kst", "pw");
  EXPECT_EQ(made->DatabaseName().rfind("TEMP_DB{", 0), 0u);
  EXPECT_EQ(made->DatabaseFileName(), "/tmp/other.kst");
  EXPECT_EQ(made->Password, "pw");
  EXPECT_TRUE(made->SilentMode);
  EXPECT_TRUE(made->MultiUser);
  EXPECT_TRUE(made->DisableTempFiles);
  EXPECT_FALSE(made->Connected());
  query.database = "none";
  std::unique_ptr<TKSTDatabase> plain = MakeStatementDatabase(query, "/tmp/other.kst", "");
  EXPECT_FALSE(plain->MultiUser);
  EXPECT_NE(plain->DatabaseName(), made->DatabaseName());
}

}  // namespace
}  // namespace kst
