// Hostile SQL texts through the query component on a database file: table,
// index and column names that look like paths, quotes, nulls and very long
// names, and broken statements, either run or raise the system's own
// exceptions, and nothing is written outside the database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/sql/Query.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

// Each statement runs on a fresh query. After each one, the test scans for stray files whose names
// begin with the tag, and checks that the private directory holds only h.kst.
TEST(HostileSql, NamesThatLookLikePathsStayInsideTheDatabaseFile) {
  InstallSQLEngine();
  TKSTEngine engine;
  test::PrivateTempDir dir;
  const std::string parent = std::filesystem::path(dir.path()).parent_path().string();
  // The tag joins a fixed prefix to this run's temp directory name, so the scan matches only names
  // this run's statements could produce.
  const std::string tag = "kst-hostile-sql-" + std::filesystem::path(dir.path()).filename().string();
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("H");
  db.SetDatabaseFileName(dir.path() + "/h.kst");
  db.CreateDatabase();
  db.Open();
  // up would resolve beside the temp directory and abs inside /tmp, the two folders scanned below;
  // deep climbs far enough to reach /tmp from the root.
  const std::string up = "\"../" + tag + "\"";
  const std::string abs = "\"/tmp/" + tag + "\"";
  const std::string deep = "\"../../../../../../../tmp/" + tag + "-deep\"";
  // The explicit length of 5 keeps the embedded zero byte between a and b.
  const std::string nul = std::string("\"a\0b\"", 5);
  const std::string lng = "\"" + std::string(5000, 'L') + "\"";
  std::vector<std::string> statements;
  for (const std::string& name : {up, abs, deep, nul, lng, std::string("\"a/b\""), std::string("\"\"\"\""),
                                  std::string("\"%s%n\""), std::string("\"..\""), std::string("\".\"")}) {
    statements.push_back("CREATE TABLE " + name + " (a INTEGER, b BLOB, c VARCHAR(10))");
    statements.push_back("INSERT INTO " + name + " (a, c) VALUES (1, 'x')");
    statements.push_back("CREATE INDEX " + name + " ON " + name + " (a)");
    statements.push_back("SELECT * FROM " + name);
    // Each table is also renamed to up, so a rename that created a file under that name would show
    // in the scan.
    statements.push_back("ALTER TABLE " + name + " RENAME TO " + up);
    statements.push_back("DROP INDEX " + name);
    statements.push_back("DROP TABLE " + name);
  }
  // Broken or oversized statements; the length 15 keeps the zero byte inside the SELECT text.
  for (const std::string& text :
       {std::string("SELECT * FROM"), std::string("CREATE TABLE t (a INTEGER"), std::string(4000, '('),
        std::string("SELECT 'unterminated"), std::string("SELECT \0 FROM t", 15),
        "SELECT " + std::string(20000, '9'), std::string("INSERT INTO t VALUES (1, 2, 3, 4, 5)"),
        std::string("SELECT * FROM t WHERE a = :p :q ::")})
    statements.push_back(text);
  for (const std::string& text : statements) {
    // Texts are cut to 60 characters so that failure traces stay short.
    SCOPED_TRACE(text.size() > 60 ? text.substr(0, 60) : text);
    TKSTQuery query;
    query.SetDatabaseName("H");
    try {
      query.SetSQL({text});
      // Only texts starting with SELECT open a cursor; everything else goes through ExecSQL.
      if (text.rfind("SELECT", 0) == 0) {
        query.Open();
        query.Close();
      } else {
        query.ExecSQL();
      }
    } catch (const platform::Exception&) {
    }
    // Any platform::Exception above counts as a refusal, while other exception types escape the
    // loop and fail the test.
    std::vector<std::string> escaped;
    for (const std::string& folder : {parent, std::string("/tmp")})
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(tag, 0) == 0) escaped.push_back(e.path().string());
    EXPECT_EQ(escaped, std::vector<std::string>{});
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"h.kst"});
  }
}

}  // namespace
}  // namespace kst
