// Derived tables and set operations over small fixed tables, on this engine
// and on SQLite 3, results compared as multisets (as lists where ORDER BY
// fixes the order), changes by their counts and the tables afterwards.
//
// A name over a derived table means the column the derived table shows
// under that name, whatever that column is called below it; a WHERE over a
// derived table filters the rows the derived table shows, so it is not
// evaluated below a set operation, a TOP, grouping or a computed column. A
// set operation takes any query as its input, joins of every kind too.
//
// The statements keep to what both dialects mean alike (no comparison that
// meets a NULL under NOT); TOP is written as LIMIT for SQLite.
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

struct Case {
  std::string engine;
  std::string lite;  // empty: the same text
  bool ordered = false;
};

class SQLDerivedTables : public SQLFixture {
 protected:
  void SetUp() override {
    Create("p", {"a", "v"}, {fkInteger, fkString});
    Create("r", {"a", "v"}, {fkInteger, fkString});
    Create("q", {"a", "v"}, {fkInteger, fkString});
    Create("n", {"a"}, {fkInteger});
    Create("t", {"a", "b"}, {fkInteger, fkInteger});
    Create("tt", {"a", "b"}, {fkInteger, fkInteger});
    Create("u", {"a"}, {fkInteger});
    Create("t2", {"id", "s1"}, {fkInteger, fkInteger});
    Create("c", {"g"}, {fkInteger});
    Create("d", {"g"}, {fkInteger});
    Create("e", {"g"}, {fkInteger});
    Fill();
  }

  // The rows every case starts from, on both sides.
  void Fill() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"p", {"(1, 'x')", "(2, 'y')", "(3, NULL)"}},
        {"r", {"(10, 'x')", "(20, 'z')"}},
        {"q", {"(1, 'z')", "(2, 'x')", "(3, 'z')"}},
        {"n", {"(1)", "(2)", "(3)", "(4)", "(5)"}},
        {"t", {"(1, 10)", "(2, 20)", "(3, 30)"}},
        {"tt", {"(1, 30)", "(2, 10)", "(3, 20)", "(4, 20)"}},
        {"u", {"(1)", "(2)", "(3)"}},
        {"t2", {"(1, 2)", "(2, 3)", "(3, 3)", "(4, NULL)"}},
        {"c", {}},
        {"d", {"(8)", "(9)"}},
        {"e", {"(8)", "(10)"}},
    };
    for (const auto& [table, values] : rows) {
      Both("DELETE FROM " + table);
      for (const std::string& v : values) Both("INSERT INTO " + table + " VALUES " + v);
    }
  }

  void CompareQueries(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.engine);
      try {
        EXPECT_EQ(Rows(c.engine, c.ordered), LiteRows(c.lite.empty() ? c.engine : c.lite, c.ordered));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    EXPECT_EQ(TempTables(), 0);
  }
};

// A set operation whose input is an INNER or FULL join, written with JOIN
// or as a comma list, on either side, over empty and filled tables.
TEST_F(SQLDerivedTables, SetOperationsTakeJoinsAsInputs) {
  const std::vector<std::string> joins = {
      "SELECT d.g FROM d JOIN c ON c.g = d.g",       "SELECT d.g FROM d INNER JOIN e ON e.g = d.g",
      "SELECT d.g FROM d FULL JOIN c ON c.g = d.g",  "SELECT e.g FROM d FULL JOIN e ON d.g = e.g",
      "SELECT d.g FROM d, c WHERE c.g = d.g",        "SELECT d.g FROM d, e WHERE d.g = e.g",
      "SELECT e.g FROM e JOIN d ON e.g = d.g AND d.g > 7",
  };
  std::vector<Case> cases;
  for (const char* op : {"UNION ALL", "UNION", "INTERSECT", "EXCEPT"})
    for (const std::string& join : joins)
      for (const char* other : {"SELECT g FROM c", "SELECT g FROM e", "SELECT g FROM d"}) {
        cases.push_back({std::string(other) + " " + op + " " + join});
        cases.push_back({join + " " + op + " " + other});
      }
  cases.push_back({"SELECT d.g FROM d JOIN e ON d.g = e.g UNION SELECT c.g FROM c FULL JOIN d ON c.g = d.g"});
  cases.push_back({"SELECT g FROM (SELECT d.g FROM d JOIN e ON d.g = e.g UNION ALL SELECT g FROM d) x WHERE g < 9"});
  CompareQueries(cases);
}

}  // namespace
}  // namespace kst::test
