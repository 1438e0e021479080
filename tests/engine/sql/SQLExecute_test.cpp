// SELECT, INSERT, UPDATE and DELETE run end to end through the query
// component on a database file, checked against SQLite on the same rows.
#include "tests/engine/sql/SQLFixture.h"

#include "tests/support/EngineErrorCapture.h"

namespace kst::test {
namespace {

class SQLExecute : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t1", {"id", "k", "v", "s"}, {fkInteger, fkInteger, fkInteger, fkString}, {"k"});
    Create("t2", {"id2", "k", "w", "s"}, {fkInteger, fkInteger, fkInteger, fkString});
    for (const char* row : {"(1, 1, 1, 'cs')", "(2, 1, 7, 'Cs')", "(3, 2, 2, 'b')", "(4, NULL, 8, 'a')",
                            "(5, 4, 1, NULL)", "(6, 2, NULL, 'cs')"})
      Both(std::string("INSERT INTO t1 (id, k, v, s) VALUES ") + row);
    for (const char* row : {"(10, 1, 5, 'cs')", "(11, 1, 0, 'x')", "(12, NULL, 9, 'a')", "(13, 2, 5, 'Cs')",
                            "(14, 3, 5, NULL)"})
      Both(std::string("INSERT INTO t2 (id2, k, w, s) VALUES ") + row);
  }
};

TEST_F(SQLExecute, QueriesMatchSqlite) {
  const char* queries[] = {
      "SELECT * FROM t1",
      "SELECT id, v FROM t1 WHERE v > 1",
      "SELECT id FROM t1 WHERE k IS NULL",
      "SELECT a.id, b.id2 FROM t1 a JOIN t2 b ON a.k = b.k",
      "SELECT a.id, b.id2 FROM t1 a LEFT JOIN t2 b ON a.k = b.k",
      "SELECT t1.id, t2.id2 FROM t1, t2 WHERE t1.k = t2.k",
      "SELECT k FROM t1 UNION SELECT k FROM t2",
      "SELECT k FROM t1 UNION ALL SELECT k FROM t2",
      "SELECT DISTINCT k FROM t1",
      "SELECT id, v + 1 AS c FROM t1",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Rows(sql), LiteRows(sql));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, OrderByFixesTheOrder) {
  const char* sql = "SELECT id, v FROM t1 ORDER BY v DESC, id";
  EXPECT_EQ(Rows(sql, true), LiteRows("SELECT id, v FROM t1 ORDER BY v IS NULL, v DESC, id", true));
}

TEST_F(SQLExecute, ChangesCountTheirRows) {
  EXPECT_EQ(Exec("UPDATE t1 SET v = v + 10 WHERE k = 1"), 2);
  Lite("UPDATE t1 SET v = v + 10 WHERE k = 1");
  EXPECT_EQ(Exec("DELETE FROM t1 WHERE id > 4"), 2);
  Lite("DELETE FROM t1 WHERE id > 4");
  EXPECT_EQ(Exec("INSERT INTO t1 (id, k, v, s) SELECT id2, k, w, s FROM t2 WHERE w = 5"), 3);
  Lite("INSERT INTO t1 (id, k, v, s) SELECT id2, k, w, s FROM t2 WHERE w = 5");
  EXPECT_EQ(Rows("SELECT * FROM t1"), LiteRows("SELECT * FROM t1"));
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(SQLExecute, ParametersReachTheStatement) {
  query.SetSQL({"INSERT INTO t1 (id, k, v, s)", "VALUES (:id, :k, :v, :s)"});
  ASSERT_EQ(query.Params().Count(), 4);
  query.ParamByName("id").SetAsInteger(100);
  query.ParamByName("k").SetAsInteger(7);
  query.ParamByName("v").SetAsInteger(70);
  query.ParamByName("s").SetAsString("p");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  EXPECT_EQ(Rows("SELECT id, k, v, s FROM t1 WHERE id = 100"), (SqlRows{"100|7|70|'p'"}));
}

}  // namespace
}  // namespace kst::test
