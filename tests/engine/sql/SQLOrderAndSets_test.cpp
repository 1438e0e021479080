// ORDER BY over explicit joins and over set operations, set operations over
// BLOB columns, correlated subqueries over several FROM items, long chains
// of joins and negated dates, through the query component: queries and
// changes compared with SQLite 3 on the same rows, and the engine's own
// errors where its SQL refuses a statement.
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

// One statement for Compare. A second braced value, as in {sql, true}, sets ordered. Change cases
// are written {sql, false, true}.
struct SetCase {
  std::string sql;
  bool ordered = false;
  bool change = false;  // compare the counts, then the tables
};

// dt's row is written with Exec alone, so SQLite never has it. Only the negated-date test reads
// dt, and it checks the engine's own errors and results.
class SQLOrderAndSets : public SQLFixture {
 protected:
  void SetUp() override {
    Create("a", {"id", "x"}, {fkInteger, fkInteger});
    Create("b", {"id", "aid", "y"}, {fkInteger, fkInteger, fkInteger});
    Create("t", {"a", "b"}, {fkInteger, fkInteger});
    Create("p", {"id", "i"}, {fkInteger, fkInteger});
    Create("r", {"id", "f"}, {fkInteger, fkInteger});
    Create("u", {"k", "v"}, {fkInteger, fkInteger});
    Create("mt", {"a", "bl"}, {fkInteger, fkBlob});
    Create("dt", {"id", "born"}, {fkInteger, fkDate});
    // The engine's inserts run inside one transaction that ends at the COMMIT below. Both
    // statements go through Exec, so SQLite sees neither.
    Exec("START TRANSACTION");
    Both("INSERT INTO a (id, x) VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50)");
    Both("INSERT INTO b (id, aid, y) VALUES (1, 4, 5), (2, 3, 7), (3, 2, 6), (4, 1, 8), (5, 1, 9), (6, 9, 1)");
    Both("INSERT INTO t (a, b) VALUES (1, 10), (2, 20), (3, 30), (2, 20), (4, 3)");
    Both("INSERT INTO p (id, i) VALUES (1, 2), (2, 3), (3, 1), (4, NULL), (5, 5)");
    Both("INSERT INTO r (id, f) VALUES (1, 1), (2, 3), (3, 2), (5, 4)");
    Both("INSERT INTO u (k, v) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0)");
    Both("INSERT INTO mt (a, bl) VALUES (1, 'b1'), (1, 'b2'), (2, 'b3'), (3, 'b4'), (3, 'b5')");
    Exec("INSERT INTO dt (id, born) VALUES (1, DATE '2000-01-01')");
    Exec("COMMIT");
  }

  // Runs each case on both engines. A change case compares the count from Exec with LiteChanges
  // and then table u on each side. A query case compares the rows, passing ordered to both Rows
  // and LiteRows. Any std::exception is recorded as a failure for that case, and the loop goes on
  // to the next one.
  void Compare(const std::vector<SetCase>& cases) {
    for (const SetCase& c : cases) {
      SCOPED_TRACE(c.sql);
      try {
        if (c.change) {
          const int64_t count = Exec(c.sql);
          Lite(c.sql);
          EXPECT_EQ(count, LiteChanges());
          // Only u is compared after a change, so every change case here writes to u. A change to
          // another table would go unchecked.
          EXPECT_EQ(Rows("SELECT * FROM u"), LiteRows("SELECT * FROM u"));
        } else {
          EXPECT_EQ(Rows(c.sql, c.ordered), LiteRows(c.sql, c.ordered));
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    // Checked once, after every case has run: no case leaves a temporary table behind.
    EXPECT_EQ(TempTables(), 0);
  }

  // The engine exception's code and message; 0 and "" when the query runs.
  std::pair<int32_t, std::string> Failure(const std::string& sql) {
    // Goes through Rows, so it suits queries only. It catches only EKSTException; any other
    // exception passes to the caller.
    try {
      Rows(sql);
    } catch (const EKSTException& e) {
      return {e.NativeErrorCode(), e.what()};
    }
    return {0, ""};
  }
};

// Compares ORDER BY on a column the select list leaves out, and on a position when two items share
// a column name.
TEST_F(SQLOrderAndSets, OrderByAColumnNotShownOrByAPlace) {
  Compare({
      // A column of the right input of an explicit join that the select
      // list leaves out.
      {"SELECT a.x FROM a JOIN b ON a.id = b.aid ORDER BY b.y DESC", true},
      {"SELECT a.x FROM a INNER JOIN b ON a.id = b.aid ORDER BY b.y", true},
      {"SELECT a.x FROM a LEFT JOIN b ON a.id = b.aid ORDER BY b.y DESC, a.x", true},
      {"SELECT b.y FROM a LEFT OUTER JOIN b ON a.id = b.aid WHERE a.x > 10 ORDER BY a.x DESC, b.id", true},
      {"SELECT a.x FROM a JOIN b ON a.id = b.aid ORDER BY y", true},
      {"SELECT a.x FROM a, b WHERE a.id = b.aid ORDER BY b.y DESC", true},
      // A place whose item shares its name with another item.
      {"SELECT b.id, a.id FROM a, b WHERE a.id = b.aid ORDER BY 1 DESC", true},
      {"SELECT b.id, a.id FROM a, b WHERE a.id = b.aid ORDER BY 2, 1", true},
      {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid ORDER BY 2 DESC", true},
      {"SELECT b.aid, a.id, b.id FROM a JOIN b ON a.id = b.aid ORDER BY 3", true},
  });
}

// ORDER BY resolves against the first block's names. In the EXCEPT case, m is the first block's b.
TEST_F(SQLOrderAndSets, OrderByOverASetOperationWhoseFirstBlockRenames) {
  Compare({
      {"SELECT a AS k FROM t UNION SELECT a AS k FROM t ORDER BY 1", true},
      {"SELECT a AS k FROM t UNION SELECT b AS k FROM t ORDER BY k DESC", true},
      {"SELECT a AS k FROM t UNION ALL SELECT b FROM t ORDER BY 1 DESC", true},
      {"SELECT a AS k, b AS m FROM t EXCEPT SELECT a, b FROM t WHERE a = 2 ORDER BY m DESC", true},
      {"SELECT a AS k FROM t INTERSECT SELECT a FROM t WHERE a > 1 ORDER BY 1 DESC", true},
      {"SELECT b AS a, a AS b FROM t UNION SELECT a, b FROM t ORDER BY 2, 1", true},
  });
}

// The last three cases are changes to u. Their subqueries pick rows through the same correlated
// shapes as the queries above.
TEST_F(SQLOrderAndSets, CorrelatedSubqueriesOverThreeOrMoreFromItems) {
  Compare({
      {"SELECT x.id FROM p x, p y, p z WHERE z.i IN (SELECT w.id FROM r w WHERE w.f >= x.id)"},
      {"SELECT x.id, y.id, z.id FROM p x, p y, p z WHERE z.i IN (SELECT w.id FROM r w WHERE w.f >= y.id)"},
      {"SELECT x.id, v.id FROM p x, p y, p z, p v WHERE v.i IN (SELECT w.id FROM r w WHERE w.f >= x.id AND "
       "w.id <> y.id) AND z.id = 2"},
      {"SELECT x.id FROM p x, p y, p z WHERE x.id = y.id AND y.id = z.id AND z.i IN (SELECT w.id FROM r w "
       "WHERE w.f >= x.id)"},
      {"SELECT x.id FROM p x LEFT JOIN p y ON x.id = y.id LEFT JOIN p z ON y.id = z.id WHERE EXISTS (SELECT 1 "
       "FROM r w WHERE w.id = y.i)"},
      {"SELECT x.id, z.i FROM p x JOIN p y ON x.id = y.id JOIN p z ON y.id = z.id WHERE z.i IN (SELECT w.id "
       "FROM r w WHERE w.f >= x.id)"},
      {"SELECT x.id FROM p x, p y, p z WHERE EXISTS (SELECT 1 FROM r w WHERE w.id = x.i AND w.f = z.id) AND "
       "y.id = 1"},
      // The same rows choose what UPDATE and DELETE change.
      {"UPDATE u SET v = v + 1 WHERE k IN (SELECT x.id FROM p x, p y, p z WHERE z.i IN (SELECT w.id FROM r w "
       "WHERE w.f >= x.id) AND y.id = 2)",
       false, true},
      {"UPDATE u SET v = v + 10 WHERE k IN (SELECT x.id FROM p x LEFT JOIN p y ON x.id = y.id LEFT JOIN p z "
       "ON y.id = z.id WHERE EXISTS (SELECT 1 FROM r w WHERE w.id = y.i))",
       false, true},
      {"DELETE FROM u WHERE k IN (SELECT z.id FROM p x, p y, p z WHERE x.id = 3 AND y.id = 1 AND z.i IN "
       "(SELECT w.id FROM r w WHERE w.f > x.i))",
       false, true},
  });
}

// UNION ALL compares nothing and carries a BLOB column through; the forms
// that compare rows refuse it with an error that names it.
TEST_F(SQLOrderAndSets, SetOperationsOverBlobColumns) {
  // These forms pass: UNION ALL carries bl through without comparing it, and the plain UNION
  // compares only the integer a.
  Compare({
      {"SELECT a, bl FROM mt UNION ALL SELECT a, bl FROM mt"},
      {"SELECT bl FROM mt UNION ALL SELECT bl FROM mt WHERE a > 2"},
      {"SELECT a, bl FROM mt WHERE a < 3 UNION ALL SELECT a + 10, bl FROM mt"},
      {"SELECT bl, a FROM mt UNION ALL SELECT bl, a FROM mt WHERE a = 1 ORDER BY 2"},
      {"SELECT a FROM mt UNION SELECT a FROM mt"},
  });
  // The message names the column by the first block's name, so the alias pic appears rather than
  // bl. For CORRESPONDING, only the message's tail is checked.
  const struct {
    std::string sql;
    std::string message;
  } refused[] = {
      {"SELECT 1 AS k, bl FROM mt UNION SELECT 1, bl FROM mt", "UNION cannot compare the BLOB column bl"},
      {"SELECT a, bl FROM mt INTERSECT SELECT a, bl FROM mt", "INTERSECT cannot compare the BLOB column bl"},
      {"SELECT a, bl FROM mt EXCEPT SELECT a, bl FROM mt WHERE a = 1", "EXCEPT cannot compare the BLOB column bl"},
      {"SELECT a, bl AS pic FROM mt EXCEPT ALL SELECT a, bl FROM mt", "EXCEPT cannot compare the BLOB column pic"},
      {"SELECT bl FROM mt UNION SELECT bl FROM mt", "UNION cannot compare the BLOB column bl"},
      {"SELECT a, bl FROM mt UNION CORRESPONDING SELECT bl, a FROM mt", "the BLOB column bl"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.sql);
    const auto [code, message] = Failure(c.sql);
    // Every refused form here has the same native code.
    EXPECT_EQ(code, 30857) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  EXPECT_EQ(TempTables(), 0);
}

// Explicit joins are taken in the order written, each table keyed to the one
// before it.
TEST_F(SQLOrderAndSets, ALongChainOfJoinsAgreesWithSqlite) {
  // Builds tables j1 to j40, each with columns id and v.
  constexpr int kChain = 40;
  for (int i = 1; i <= kChain; ++i) Create("j" + std::to_string(i), {"id", "v"}, {fkInteger, fkInteger});
  Exec("START TRANSACTION");
  // Row k of table ji is skipped when (k + i) % 7 == 0. So id 4 is missing from j3, id 3 from j4,
  // id 2 from j5 and id 1 from j6. As a result, the inner chain yields no rows, and the left chain
  // yields j1's ids 1 to 4 with a NULL j40.v.
  for (int i = 1; i <= kChain; ++i)
    for (int k = 1; k <= 4; ++k)
      if ((k + i) % 7 != 0)
        Both("INSERT INTO j" + std::to_string(i) + " (id, v) VALUES (" + std::to_string(k) + ", " +
             std::to_string(i * 10 + k) + ")");
  Exec("COMMIT");
  // Both queries share one select list and start at j1. The loop appends one join per table.
  std::string inner = "SELECT j1.id, j" + std::to_string(kChain) + ".v FROM j1";
  std::string left = inner;
  for (int i = 2; i <= kChain; ++i) {
    // Keys each table's id to the id of the table before it, so the chain runs in written order.
    const std::string on = " ON j" + std::to_string(i - 1) + ".id = j" + std::to_string(i) + ".id";
    inner += " JOIN j" + std::to_string(i) + on;
    left += " LEFT JOIN j" + std::to_string(i) + on;
  }
  // The ORDER BY rests on ties: only id 1 reaches j5 (v 51), and the three NULLs fall back to the
  // first column.
  Compare({{inner}, {left}, {left + " ORDER BY j5.v DESC, 1", true}});
}

TEST_F(SQLOrderAndSets, ANegatedDateIsNoDayOfTheCalendar) {
  // Each literal becomes a std::string, so SCOPED_TRACE and Failure take it directly.
  for (const std::string sql : {"SELECT -born FROM dt", "SELECT id FROM dt WHERE -born < born",
                                "SELECT -CAST('2000-01-01' AS DATE) FROM dt"}) {
    SCOPED_TRACE(sql);
    const auto [code, message] = Failure(sql);
    // The same code for a negated column, a negated column inside a comparison, and a negated
    // cast.
    EXPECT_EQ(code, 30932) << message;
    EXPECT_NE(message.find("out of the date range 0001-01-01 to 9999-12-31 at line 1, column "), std::string::npos)
        << message;
  }
  // Column 8 is the minus sign of "-born" in "SELECT -born", so the error points at the negation
  // itself.
  EXPECT_NE(Failure("SELECT -born FROM dt").second.find("at line 1, column 8 - Native error: 30932"),
            std::string::npos);
  // A date moved back by days, and a number negated, are values as before.
  EXPECT_EQ(Rows("SELECT born - 1 FROM dt"), Rows("SELECT DATE '1999-12-31' FROM dt"));
  // dt holds one row, with id 1, so negating id gives -1.
  EXPECT_EQ(Rows("SELECT -id FROM dt"), SqlRows{"-1"});
}

}  // namespace
}  // namespace kst::test
