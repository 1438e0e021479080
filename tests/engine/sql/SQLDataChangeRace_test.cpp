// DELETE and UPDATE of two processes racing on one table: each statement
// decides its WHERE under the table's write lock, so whatever the timing the
// table ends as one of the two serial orders of the statements leaves it, and
// both row counts are those of that order. Every pair of a set of statements
// over an indexed and an unindexed column runs at once from two processes
// that keep the file open between the trials. Each statement reports how
// often it slept waiting for a lock. In the trials whose first statement
// runs in a transaction, that transaction stays open until the second
// statement has been seen waiting for its lock: those trials show that a
// statement of one process waits on the other's lock and then sees what the
// other committed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLTables.h"
#include "tests/engine/sql/SQLFixture.h"
#include "platform/sys/Clock.h"
#include "tests/support/ChildProcess.h"

namespace kst::test {
namespace {

constexpr int kRows = 150;

std::unique_ptr<TKSTDatabase> RaceDatabase(const std::string& path) { return MultiUserDatabase("Race", path); }

// The lock waits of the statement a child runs: sleeps counted, and "W"
// sent to the parent at the first one when it asked for it.
std::atomic<int> g_sleeps{0};
std::atomic<bool> g_announce_wait{false};

// Child: runs each statement its parent sends and answers "<rows changed>
// <lock waits>", or "E" and the failure. "T " before a statement: inside a
// transaction of its own. "H " before it: inside a transaction that stays
// open after the answer until the parent sends "C" (then "ok"). "W " before
// it: "W" is sent when the statement first waits for a lock. The pauses
// between lock tries are cut to a few milliseconds.
int RaceChild() {
  if (ChildVar("KST_CHILD_OP") != "race-statements") return kNotMyChildOp;
  platform::SetClockHooks({[](uint32_t ms) {
                             if (g_sleeps.fetch_add(1) == 0 && g_announce_wait.exchange(false)) AnswerParent("W");
                             usleep(std::min<uint32_t>(ms, 4) * 1000);
                           },
                           {}});
  try {
    TKSTEngine engine;
    auto db = RaceDatabase(ChildVar("KST_CHILD_PATH"));
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Race");
    std::string sql;
    while (ReadParentLine(&sql)) {
      std::string answer;
      const bool held = sql.rfind("H ", 0) == 0;
      const bool in_transaction = held || sql.rfind("T ", 0) == 0;
      const bool announce = sql.rfind("W ", 0) == 0;
      if (in_transaction || announce) sql = sql.substr(2);
      g_sleeps = 0;
      g_announce_wait = announce;
      try {
        if (in_transaction) db->StartTransaction();
        query.SetSQL({sql});
        query.ExecSQL();
        answer = std::to_string(query.RowsAffected()) + " " + std::to_string(g_sleeps.load());
        if (held) {
          if (!AnswerParent(answer)) return 3;
          std::string go;
          if (!ReadParentLine(&go) || go != "C") return 3;
          answer = "ok";
        }
        if (in_transaction) db->Commit();
      } catch (const std::exception& e) {
        answer = std::string("E ") + e.what();
        if (in_transaction) db->Rollback();
      }
      g_announce_wait = false;
      if (!AnswerParent(answer)) return 3;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "race child: %s\n", e.what());
    return 3;
  }
}
KST_CHILD_MAIN(RaceChild);

struct RaceRow {
  int k = 0;
  int u = 0;
  bool operator==(const RaceRow&) const = default;
};
using TableState = std::map<int, RaceRow>;

// A statement with what it does to the rows, for the serial orders.
struct RaceStatement {
  std::string sql;  // "%t" stands for the table's name
  std::function<bool(const RaceRow&)> where;
  std::function<void(RaceRow&)> set;  // empty: the statement deletes
};

int64_t Apply(const RaceStatement& s, TableState& state) {
  int64_t count = 0;
  for (auto it = state.begin(); it != state.end();) {
    if (!s.where(it->second)) {
      ++it;
      continue;
    }
    ++count;
    if (s.set) {
      s.set(it->second);
      ++it;
    } else {
      it = state.erase(it);
    }
  }
  return count;
}

std::string On(std::string sql, const std::string& table) {
  const size_t at = sql.find("%t");
  return sql.replace(at, 2, table);
}

// k is indexed, u is not; a row starts with k = u, and every statement
// keeps them equal, so each condition can be written on either column.
const std::vector<RaceStatement>& Statements() {
  static const std::vector<RaceStatement> statements = {
      {"DELETE FROM %t WHERE k = 1", [](const RaceRow& r) { return r.k == 1; }, nullptr},
      {"DELETE FROM %t WHERE u = 2", [](const RaceRow& r) { return r.u == 2; }, nullptr},
      {"UPDATE %t SET k = 2, u = 2 WHERE k = 1", [](const RaceRow& r) { return r.k == 1; },
       [](RaceRow& r) { r.k = r.u = 2; }},
      {"UPDATE %t SET k = 3, u = 3 WHERE u = 1", [](const RaceRow& r) { return r.u == 1; },
       [](RaceRow& r) { r.k = r.u = 3; }},
      // Every row moves ahead in the index it is found by: met once all the same.
      {"UPDATE %t SET k = k + 1, u = u + 1 WHERE k >= 1", [](const RaceRow& r) { return r.k >= 1; },
       [](RaceRow& r) {
         ++r.k;
         ++r.u;
       }},
  };
  return statements;
}

TableState InitialState() {
  TableState state;
  for (int id = 1; id <= kRows; ++id) {
    const int v = id % 4 == 0 ? 2 : 1;
    state[id] = {v, v};
  }
  return state;
}

class DataChangeRace : public ::testing::Test {
 protected:
  DataChangeRace() {
    db = RaceDatabase(dir.path() + "/race.kst");
    db->CreateDatabase();
    db->Open();
    query.SetDatabaseName("Race");
    CreateTable("seed");
    std::string values;
    for (const auto& [id, row] : InitialState())
      values += (values.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(row.k) + ", " +
                std::to_string(row.u) + ")";
    Exec("INSERT INTO seed (id, k, u) VALUES " + values);
  }

  // The table (id, k, u) with an index on k.
  void CreateTable(const std::string& name) { CreateIntegerTable(query, name, {"id", "k", "u"}, "k"); }

  int64_t Exec(const std::string& sql) {
    query.SetSQL({sql});
    query.ExecSQL();
    return query.RowsAffected();
  }

  TableState Read(const std::string& table) {
    query.SetSQL({"SELECT id, k, u FROM " + table});
    query.Open();
    TableState state;
    TKSTCursor& cursor = *query.Cursor();
    TKSTVariant id, k, u;
    cursor.First();
    while (cursor.GetRecord(grmNext) == grRecordRead) {
      cursor.GetFieldValue(id, 0, false);
      cursor.GetFieldValue(k, 1, false);
      cursor.GetFieldValue(u, 2, false);
      state[id.GetAsInteger()] = {k.GetAsInteger(), u.GetAsInteger()};
    }
    query.Close();
    return state;
  }

  TKSTEngine engine;
  PrivateTempDir dir;
  std::unique_ptr<TKSTDatabase> db;
  TKSTQuery query;
};

TEST_F(DataChangeRace, EveryPairOfStatementsEndsAsOneOfItsSerialOrders) {
  const std::string path = dir.path() + "/race.kst";
  RunningChild first({{"KST_CHILD_OP", "race-statements"}, {"KST_CHILD_PATH", path}});
  RunningChild second({{"KST_CHILD_OP", "race-statements"}, {"KST_CHILD_PATH", path}});
  const std::vector<RaceStatement>& statements = Statements();
  // Every pair outside transactions, then every ordered pair of two
  // statements whose first runs inside a transaction.
  struct Trial {
    size_t x, y;
    bool transaction;
  };
  std::vector<Trial> trials;
  for (size_t a = 0; a < statements.size(); ++a)
    for (size_t b = a; b < statements.size(); ++b) trials.push_back({a, b, false});
  for (size_t a = 0; a < statements.size(); ++a)
    for (size_t b = 0; b < statements.size(); ++b)
      if (a != b) trials.push_back({a, b, true});
  int number = 0;
  int waited = 0;  // trials in which a statement waited for the other's lock
  for (const Trial& trial : trials) {
    const RaceStatement& x = statements[trial.x];
    const RaceStatement& y = statements[trial.y];
    const std::string table = "r" + std::to_string(number++);
    SCOPED_TRACE(std::string(trial.transaction ? "(in a transaction) " : "") + x.sql + " against " + y.sql +
                 " on " + table);
    CreateTable(table);
    ASSERT_EQ(Exec("INSERT INTO " + table + " SELECT * FROM seed"), kRows);
    std::string x_answer, y_answer;
    if (!trial.transaction) {
      ASSERT_TRUE(first.WriteLine(On(x.sql, table)));
      ASSERT_TRUE(second.WriteLine(On(y.sql, table)));
      x_answer = first.ReadLine();
      y_answer = second.ReadLine();
    } else {
      // x's transaction holds the table until y is seen waiting for it.
      ASSERT_TRUE(first.WriteLine("H " + On(x.sql, table)));
      x_answer = first.ReadLine();
      ASSERT_TRUE(second.WriteLine("W " + On(y.sql, table)));
      ASSERT_EQ(second.ReadLine(), "W") << "the second statement did not wait for the transaction's lock";
      ASSERT_TRUE(first.WriteLine("C"));
      ASSERT_EQ(first.ReadLine(), "ok");
      y_answer = second.ReadLine();
    }
    ASSERT_TRUE(!x_answer.empty() && x_answer[0] != 'E') << x_answer;
    ASSERT_TRUE(!y_answer.empty() && y_answer[0] != 'E') << y_answer;
    int64_t x_count = 0, y_count = 0;
    int x_waits = 0, y_waits = 0;
    std::istringstream(x_answer) >> x_count >> x_waits;
    std::istringstream(y_answer) >> y_count >> y_waits;
    if (x_waits > 0 || y_waits > 0) ++waited;
    if (trial.transaction) {
      EXPECT_GT(y_waits, 0);
    }
    const TableState actual = Read(table);
    bool serial = false;
    for (const bool x_first : {true, false}) {
      TableState state = InitialState();
      int64_t xc = 0, yc = 0;
      if (x_first) {
        xc = Apply(x, state);
        yc = Apply(y, state);
      } else {
        yc = Apply(y, state);
        xc = Apply(x, state);
      }
      serial = serial || (state == actual && xc == x_count && yc == y_count);
    }
    EXPECT_TRUE(serial) << "counts " << x_count << " and " << y_count << ", " << actual.size() << " rows left";
  }
  // At least every held trial overlapped; the others may or may not have.
  EXPECT_GE(waited, static_cast<int>(statements.size() * (statements.size() - 1)));
  std::printf("statements waited for the other process's lock in %d of %zu trials\n", waited, trials.size());
  EXPECT_EQ(first.Finish(), 0);
  EXPECT_EQ(second.Finish(), 0);
}

}  // namespace
}  // namespace kst::test
