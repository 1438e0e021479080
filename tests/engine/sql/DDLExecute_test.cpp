// The table and index definitions run on a database file and on MEMORY.
#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "tests/engine/sql/SQLFixture.h"

namespace kst {
namespace {

using test::SqlRows;

class DDLRun : public test::SQLFixture {
 protected:
  int64_t Exec(const std::string& sql) {
    SCOPED_TRACE(sql);
    try {
      return SQLFixture::Exec(sql);
    } catch (const platform::Exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
      throw;
    }
  }
  int32_t CodeOf(const std::string& sql) {
    try {
      SQLFixture::Exec(sql);
    } catch (const EKSTException& e) {
      return e.NativeErrorCode();
    }
    return 0;
  }
};

TEST_F(DDLRun, TableStatementsKeepTheOtherColumnsData) {
  EXPECT_EQ(Exec("CREATE TABLE t (id INTEGER, name VARCHAR(20) NOT NULL, f FLOAT, PRIMARY KEY (id))"), 0);
  // Statements of one text run in turn and their counts add up.
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'a', 0.5); INSERT INTO t VALUES (2, 'b', 1.5)"), 2);
  EXPECT_EQ(Rows("SELECT id, name FROM t"), (SqlRows{"1|'a'", "2|'b'"}));
  EXPECT_EQ(CodeOf("CREATE TABLE t (x INTEGER)"), 30247);
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'|0.500000", "2|'b'|1.500000"}));
  EXPECT_EQ(Exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)"), 0);
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'|0.500000", "2|'b'|1.500000"}));

  Exec("ALTER TABLE t ADD (c INTEGER)");
  EXPECT_EQ(Rows("SELECT id, name, c FROM t"), (SqlRows{"1|'a'|NULL", "2|'b'|NULL"}));
  EXPECT_EQ(CodeOf("ALTER TABLE t ADD (c INTEGER)"), 30265);
  Exec("ALTER TABLE t ADD (IF NOT EXISTS c INTEGER)");
  Exec("ALTER TABLE t RENAME name TO nm");
  EXPECT_EQ(Rows("SELECT id, nm FROM t"), (SqlRows{"1|'a'", "2|'b'"}));
  Exec("ALTER TABLE t DROP (c, f)");
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'", "2|'b'"}));
  Exec("ALTER TABLE t MODIFY (nm VARCHAR(30))");
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'", "2|'b'"}));

  Exec("CREATE INDEX ix ON t (nm DESC NOCASE)");
  Exec("DROP INDEX t.ix");
  Exec("CREATE UNIQUE INDEX ux ON t (nm)");
  EXPECT_EQ(Exec("INSERT INTO t VALUES (3, 'c')"), 1);
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'", "2|'b'", "3|'c'"}));

  Exec("TRUNCATE TABLE t");
  EXPECT_EQ(Rows("SELECT * FROM t"), SqlRows{});
  Exec("RENAME TABLE t TO u");
  EXPECT_EQ(Exec("INSERT INTO u VALUES (4, 'd')"), 1);
  EXPECT_EQ(Rows("SELECT * FROM u"), SqlRows{"4|'d'"});
  Exec("DROP TABLE u");
  Exec("DROP TABLE u");  // a missing table is no error
  EXPECT_EQ(CodeOf("SELECT * FROM u"), CodeOf("SELECT * FROM nothing_here"));
}

TEST_F(DDLRun, TableStatementsOnMemory) {
  Exec("CREATE TABLE MEMORY m (a INTEGER, b VARCHAR(10) DEFAULT 'x')");
  EXPECT_EQ(Exec("INSERT INTO MEMORY m (a) VALUES (1)"), 1);
  EXPECT_EQ(Rows("SELECT a FROM MEMORY m"), SqlRows{"1"});
  Exec("DROP TABLE MEMORY m");
  EXPECT_EQ(Exec("CREATE TABLE MEMORY m (a INTEGER)"), 0);
  Exec("DROP TABLE MEMORY m");
}

}  // namespace
}  // namespace kst
