// The query component: parameters from the SQL text, ExecSQL and its row
// count, opening and refreshing a result, the result as a dataset (live or a
// read-only copy), a master feeding the parameters, and the game's score row
// written by two processes at once into a password-protected file.
#include "engine/sql/Query.h"

#include <cstdlib>
#include <set>

#include "engine/access/Session.h"
#include "engine/access/DataSetErrors.h"
#include "engine/access/Table.h"
#include "engine/cursor/Cursor.h"
#include "engine/local/EngineError.h"
#include "engine/expr/ExprErrors.h"
#include "engine/sql/LocalSQLProcessor.h"
#include "engine/sql/SQLExecErrors.h"
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrorCapture.h"
#include "platform/sys/Clock.h"

namespace kst::test {
namespace {

constexpr int kScoreRowsPerProcess = 25;

const std::vector<std::string> kScoreSQL = {"INSERT INTO LogInNames (LogInName, Pont, Time)",
                                            "VALUES (:LogInName, :Pont, :Time)"};

// The score table of the game.
void CreateScoreTable(TKSTQuery& query) {
  TKSTFieldDefs fields;
  const std::pair<const char*, uint8_t> columns[] = {{"LogInName", fkString}, {"Pont", fkInteger}, {"Time", fkInteger}};
  for (const auto& [name, kind] : columns) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, kind == fkString ? 30 : 0);
  }
  StatementTable(&query, "", "LogInNames", false)->Cursor().CreateTable(fields, {}, {});
}

void WriteScores(TKSTQuery& query, const std::string& who, int rows) {
  query.SetSQL(kScoreSQL);
  for (int i = 0; i < rows; ++i) {
    query.ParamByName("LogInName").SetAsString(who);
    query.ParamByName("Pont").SetAsInteger(i);
    query.ParamByName("Time").SetAsInteger(1000 + i);
    query.ExecSQL();
    if (query.RowsAffected() != 1) throw std::runtime_error("a score row was not counted");
  }
}

std::unique_ptr<TKSTDatabase> ScoreDatabase(const std::string& path) {
  auto db = std::make_unique<TKSTDatabase>();
  db->SetDatabaseName("Scores");
  db->SetDatabaseFileName(path);
  db->Password = "titok";
  db->MultiUser = true;
  return db;
}

// A new score database at `path`, open.
std::unique_ptr<TKSTDatabase> NewScoreDatabase(const std::string& path) {
  auto db = ScoreDatabase(path);
  db->CreateDatabase();
  db->Open();
  return db;
}

int ScoreChild() {
  const char* op = std::getenv("KST_CHILD_OP");
  if (op == nullptr || std::string(op) != "scores") return kNotMyChildOp;
  try {
    TKSTEngine engine;
    auto db = ScoreDatabase(std::getenv("KST_CHILD_PATH"));
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Scores");
    WriteScores(query, std::getenv("KST_CHILD_NAME"), kScoreRowsPerProcess);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child: %s\n", e.what());
    return 3;
  }
}

TEST(QueryScoreRow, TwoProcessesWriteTheirScoresIntoOneProtectedFile) {
  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/scores.kst";
  {
    auto db = NewScoreDatabase(path);
    TKSTQuery query;
    query.SetDatabaseName("Scores");
    CreateScoreTable(query);
    db->Close();
  }
  {
    RunningChild a({{"KST_CHILD_OP", "scores"}, {"KST_CHILD_PATH", path}, {"KST_CHILD_NAME", "Anna"}});
    RunningChild b({{"KST_CHILD_OP", "scores"}, {"KST_CHILD_PATH", path}, {"KST_CHILD_NAME", "Bela"}});
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
  }
  auto db = ScoreDatabase(path);
  db->Open();
  TKSTQuery query;
  query.SetDatabaseName("Scores");
  query.SetSQL({"SELECT LogInName, Pont FROM LogInNames WHERE Pont = 3"});
  query.Open();
  SqlRows threes = CursorRows(*query.Cursor());
  std::sort(threes.begin(), threes.end());
  EXPECT_EQ(threes, (SqlRows{"'Anna'|3", "'Bela'|3"}));
  query.Close();
  query.SetSQL({"SELECT * FROM LogInNames"});
  query.Open();
  EXPECT_EQ(CursorRows(*query.Cursor()).size(), 2u * kScoreRowsPerProcess);
  query.Close();
  // A wrong password never reaches the rows.
  db->Close();
  db->Password = "wrong";
  db->OnPassword = [](TKSTDatabase&, bool& continue_open) { continue_open = false; };
  EXPECT_NE(CodeOf([&] { db->Open(); }), 0);
}

// Runs `sql` in this (child) process: 0 when it ran and, unless
// `expected_rows` is negative, changed that many rows; 2 when the table
// stayed locked ("Table is locked" of the statement or of the cursor; the
// waits run on a fake clock); 3 on any other failure; 4 for another count.
int RunStatement(const char* who, const char* sql, int64_t expected_rows) {
  try {
    platform::FakeClock clock;
    TKSTEngine engine;
    auto db = ScoreDatabase(std::getenv("KST_CHILD_PATH"));
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Scores");
    query.SetSQL({sql});
    query.ExecSQL();
    return expected_rows < 0 || query.RowsAffected() == expected_rows ? 0 : 4;
  } catch (const EKSTEngineError& e) {
    // A row of INSERT ... VALUES is posted like a table component's.
    std::fprintf(stderr, "%s: %s\n", who, e.what());
    return e.ResultCode() == rcTableLocked ? 2 : 3;
  } catch (const EKSTException& e) {
    std::fprintf(stderr, "%s: %s\n", who, e.what());
    const int32_t code = e.NativeErrorCode();
    return code == kErrChangeTableLocked.code || code == kErrInsertTableLocked.code ? 2 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", who, e.what());
    return 3;
  }
}

// Another process changes every row of t.
int WriterChild() {
  const char* op = std::getenv("KST_CHILD_OP");
  if (op == nullptr || std::string(op) != "writer") return kNotMyChildOp;
  return RunStatement("writer", "UPDATE t SET v = 1", 2);
}

// Another process runs the statement KST_CHILD_SQL.
int StatementChild() {
  const char* op = std::getenv("KST_CHILD_OP");
  if (op == nullptr || std::string(op) != "statement") return kNotMyChildOp;
  return RunStatement("statement", std::getenv("KST_CHILD_SQL"), -1);
}

int Children() {
  for (int (*child)() : {ScoreChild, WriterChild, StatementChild}) {
    const int result = child();
    if (result != kNotMyChildOp) return result;
  }
  return kNotMyChildOp;
}
KST_CHILD_MAIN(Children);

// The table t (id, v), both integers, with the unique index ix_id on id
// and, when `index_v` is set, the index ix_v on v.
void CreateIdValueTable(TKSTQuery& query, bool index_v) {
  TKSTFieldDefs fields;
  for (const char* name : {"id", "v"}) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(fkInteger, 0);
  }
  TKSTIndexDefs indexes;
  TKSTConstraintDefs constraints;
  TKSTIndexDef* unique = indexes.AddIndexDef();
  unique->SetName("ix_id");
  unique->SetColumns({"id"}, {""}, {""});
  unique->IsUnique = 1;
  CreateIndexConstraint(*unique, constraints);
  if (index_v) {
    TKSTIndexDef* by_v = indexes.AddIndexDef();
    by_v->SetName("ix_v");
    by_v->SetColumns({"v"}, {""}, {""});
  }
  StatementTable(&query, "", "t", false)->Cursor().CreateTable(fields, indexes, constraints);
}

// A statement that fails after it took its table locks, in planning, while
// reading, or while writing, gives them all back at once: while the failed
// statement (with its operators' open tables) is still kept by the
// processor, another process changes every row of the table.
TEST(QueryLocks, AFailedStatementGivesItsLocksBack) {
  platform::FakeClock clock;  // a failing UPDATE is tried fifteen times
  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/locks.kst";
  auto db = NewScoreDatabase(path);
  TKSTQuery query;
  query.SetDatabaseName("Scores");
  CreateIdValueTable(query, false);
  query.SetSQL({"INSERT INTO t (id, v) VALUES (1, 0), (2, 0)"});
  query.ExecSQL();
  const char* statements[] = {
      // Planning fails after the tables were opened.
      "SELECT t.id, u.id FROM t, t u ORDER BY nothing",
      // Reading fails: a division by zero, a subquery over a second table
      // that gives two rows, a row source that divides by zero.
      "SELECT id FROM t WHERE 10 / (v - v) > 1",
      "SELECT t.id FROM t WHERE t.v = (SELECT u.v FROM t u)",
      "DELETE FROM t WHERE 1 / (v - v) = 1",
      // Writing fails under the write locks: a duplicate key, a division.
      "INSERT INTO t (id, v) SELECT id, v FROM t",
      "UPDATE t SET v = 1 / (v - v)",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    TKSTLocalSQLProcessor processor(&query);
    processor.SetSQLText(sql);
    EXPECT_THROW(processor.Run(), std::exception);
    EXPECT_EQ(RunChild({{"KST_CHILD_OP", "writer"}, {"KST_CHILD_PATH", path}}), 0);
  }
}

// While a transaction holds uncommitted deletes of a table with two
// indexes, another process's statements that would change the table (a
// delete and an update of neighbouring rows, an insert) are refused as
// "Table is locked" and change nothing; after the commit they run, and both
// indexes hold exactly the rows left.
TEST(QueryLocks, ATransactionsDeletesKeepAnotherProcesssStatementsOffTheTableUntilItEnds) {
  platform::FakeClock clock;
  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/transaction.kst";
  auto db = NewScoreDatabase(path);
  TKSTQuery query;
  query.SetDatabaseName("Scores");
  CreateIdValueTable(query, true);
  std::set<int> live;
  db->StartTransaction();
  for (int first = 1; first <= 600; first += 100) {
    std::string sql = "INSERT INTO t (id, v) VALUES ";
    for (int id = first; id < first + 100; ++id) {
      sql += (id > first ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % 7) + ")";
      live.insert(id);
    }
    query.SetSQL({sql});
    query.ExecSQL();
  }
  db->Commit();
  auto run = [&](const std::string& sql) {
    query.SetSQL({sql});
    query.ExecSQL();
  };
  auto peer = [&](const std::string& sql) {
    return RunChild({{"KST_CHILD_OP", "statement"}, {"KST_CHILD_PATH", path}, {"KST_CHILD_SQL", sql}});
  };
  const std::vector<std::string> others = {"DELETE FROM t WHERE id = 160", "UPDATE t SET v = 9 WHERE id = 170",
                                           "INSERT INTO t (id, v) VALUES (5000, 3)"};
  db->StartTransaction();
  run("DELETE FROM t WHERE id >= 101 AND id <= 150");
  for (const std::string& sql : others) EXPECT_EQ(peer(sql), 2) << sql;
  run("DELETE FROM t WHERE id >= 151 AND id <= 159");
  db->Commit();
  for (int id = 101; id <= 159; ++id) live.erase(id);
  for (const std::string& sql : others) EXPECT_EQ(peer(sql), 0) << sql;
  live.erase(160);
  live.insert(5000);
  SqlRows expected;
  for (const int id : live) expected.push_back(std::to_string(id));
  for (const char* sql : {"SELECT id FROM t ORDER BY id", "SELECT id FROM t WHERE v >= 0 ORDER BY id",
                          "SELECT id FROM t WHERE id >= 0 ORDER BY id"}) {
    SCOPED_TRACE(sql);
    query.SetSQL({sql});
    query.Open();
    EXPECT_EQ(CursorRows(*query.Cursor()), expected);
    query.Close();
  }
  query.SetSQL({"SELECT v FROM t WHERE id = 170"});
  query.Open();
  EXPECT_EQ(CursorRows(*query.Cursor()), SqlRows{"9"});
  query.Close();
}

class QueryComponent : public SQLFixture {
 protected:
  void SetUp() override { Create("t", {"id", "v"}, {fkInteger, fkInteger}); }
};

TEST_F(QueryComponent, TextChangesRebuildTheParametersKeepingValues) {
  query.SetSQL({"SELECT * FROM t WHERE id = :a AND v = :b"});
  ASSERT_EQ(query.Params().Count(), 2);
  query.ParamByName("a").SetAsInteger(5);
  query.SetSQL({"SELECT * FROM t WHERE v = :b OR id = :a OR id = :c"});
  ASSERT_EQ(query.Params().Count(), 3);
  EXPECT_EQ(query.Params()[0].Name(), "b");
  EXPECT_EQ(query.ParamByName("a").AsInteger(), 5);
  EXPECT_TRUE(query.ParamByName("c").IsNull());
  // A colon between double quotes is no parameter.
  query.SetSQL({"SELECT * FROM t WHERE id = :x AND \":\" = \":\""});
  EXPECT_EQ(query.Params().Count(), 1);
}

TEST_F(QueryComponent, ExecSQLCountsAndRefusesWhatItCannotRun) {
  EXPECT_EQ(Exec("INSERT INTO t (id, v) VALUES (1, 10), (2, 20)"), 2);
  EXPECT_FALSE(query.Prepared());
  query.SetSQL({"X"});
  EXPECT_EQ(CodeOf([&] { query.ExecSQL(); }), kErrQueryShortSQL.code);
  // An empty list: the documented code, which callers test by its number.
  query.SetSQL({});
  EXPECT_EQ(CodeOf([&] { query.ExecSQL(); }), 20034);
  EXPECT_EQ(CodeOf([&] { query.Open(); }), 20034);
  query.SetSQL({"SELECT * FROM t"});
  query.Open();
  EXPECT_TRUE(query.ReadOnly());
  // An open query runs nothing more: the dataset's own check refuses it.
  EXPECT_THROW(query.ExecSQL(), platform::EDatabaseError);
  EXPECT_EQ(CodeOf([&] { query.Prepare(); }), kErrQueryOpen.code);
  query.Close();
  EXPECT_EQ(Rows("SELECT id FROM t"), (SqlRows{"1", "2"}));
}

TEST_F(QueryComponent, RefreshRunsOnlyTheStatementWhoseResultIsShown) {
  query.SetSQL({"INSERT INTO t (id, v) VALUES (7, 70);", "SELECT id FROM t"});
  query.Open();
  EXPECT_EQ(CursorRows(*query.Cursor()), (SqlRows{"7"}));
  EXPECT_EQ(query.RowsAffected(), 1);
  query.Refresh();
  query.Refresh();
  EXPECT_EQ(CursorRows(*query.Cursor()), (SqlRows{"7"}));
  query.Close();
  EXPECT_EQ(Rows("SELECT id FROM t"), (SqlRows{"7"}));
}

// The count a refresh leaves is the one of the run whose result is shown:
// the statements before the shown one are not run again, and their rows
// still stand as that run's work.
TEST_F(QueryComponent, RowsAffectedReadsTheSameAfterARefresh) {
  Exec("INSERT INTO t (id, v) VALUES (1, 10), (2, 20), (3, 30)");
  const struct {
    std::vector<std::string> sql;
    int64_t rows;
  } cases[] = {
      {{"SELECT id FROM t"}, 0},
      {{"UPDATE t SET v = v + 1 WHERE id < 3;", "SELECT id FROM t"}, 2},
      {{"INSERT INTO t (id, v) VALUES (8, 80);", "DELETE FROM t WHERE id = 8;", "SELECT id FROM t"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.front());
    query.SetSQL(c.sql);
    query.Open();
    ASSERT_TRUE(query.ReadOnly());
    EXPECT_EQ(query.RowsAffected(), c.rows);
    query.Refresh();
    EXPECT_EQ(query.RowsAffected(), c.rows);
    platform::TDataSet& as_dataset = query;
    as_dataset.Refresh();
    EXPECT_EQ(query.RowsAffected(), c.rows);
    query.Close();
  }
  EXPECT_EQ(Rows("SELECT id, v FROM t"), (SqlRows{"1|11", "2|21", "3|30"}));
}

TEST_F(QueryComponent, BinaryParameterValuesKeepTheirFullLength) {
  Create("b", {"id", "data"}, {fkInteger, fkBlob});
  const std::string bytes("a\0b\0\0c\xff", 7);
  query.SetSQL({"INSERT INTO b (id, data) VALUES (1, :data)"});
  query.ParamByName("data").SetAsBlob(bytes);
  EXPECT_EQ(query.ParamByName("data").AsString(), bytes);
  query.ExecSQL();
  query.SetSQL({"SELECT data FROM b"});
  query.RequestLive = true;
  query.Open();
  TKSTCursor& cursor = *query.Cursor();
  cursor.First();
  ASSERT_EQ(cursor.GetRecord(grmNext), grRecordRead);
  TKSTStream* stream = cursor.OpenBlob(false, false, 0, 1, true);
  ASSERT_NE(stream, nullptr);
  std::string back(static_cast<size_t>(stream->GetSize()), '\0');
  stream->ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
  cursor.CloseBlob(0);
  EXPECT_EQ(back, bytes);
  query.Close();
  // Through the dataset, from the read-only copy too.
  query.RequestLive = false;
  query.Open();
  ASSERT_TRUE(query.ReadOnly());
  {
    std::unique_ptr<platform::TStream> blob = query.CreateBlobStream(query.FieldByName("data"), platform::bmRead);
    std::string copy(static_cast<size_t>(blob->GetSize()), '\0');
    blob->ReadBuffer(copy.data(), static_cast<int32_t>(copy.size()));
    EXPECT_EQ(copy, bytes);
  }
  EXPECT_EQ(CodeOf([&] { query.CreateBlobStream(query.FieldByName("data"), platform::bmWrite); }),
            kErrCreateBlobStreamReadOnly.code);
  query.Close();
}

// ---- the query as a dataset ----

class QueryDataSet : public SQLFixture {
 protected:
  void SetUp() override {
    Create("t", {"id", "name", "v"}, {fkInteger, fkString, fkInteger});
    Exec("INSERT INTO t (id, name, v) VALUES (1, 'alma', 10), (2, 'korte', 20), (3, 'szilva', NULL)");
  }

  // The values of one field of every record, from the first.
  static std::vector<std::string> Column(platform::TDataSet& ds, const char* field) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next())
      out.push_back(ds.FieldByName(field).IsNull() ? "NULL" : ds.FieldByName(field).AsString());
    return out;
  }
};

TEST_F(QueryDataSet, AnOpenResultHasFieldsNavigationAndLocate) {
  query.SetSQL({"SELECT id, name AS who, v * 2 AS twice FROM t ORDER BY id DESC"});
  query.Open();
  ASSERT_TRUE(query.Active());
  ASSERT_EQ(query.FieldCount(), 3);
  EXPECT_EQ(query.Fields()[1]->FieldName(), "who");
  EXPECT_EQ(query.RecordCount(), 3);
  EXPECT_EQ(Column(query, "who"), (std::vector<std::string>{"szilva", "korte", "alma"}));
  EXPECT_EQ(Column(query, "twice"), (std::vector<std::string>{"NULL", "40", "20"}));
  EXPECT_TRUE(query.Eof());
  query.First();
  EXPECT_TRUE(query.Bof());
  EXPECT_EQ(query.FieldByName("id").AsInteger(), 3);
  EXPECT_TRUE(query.Locate("who", platform::Variant::FromString("KORTE"), platform::loCaseInsensitive));
  EXPECT_EQ(query.FieldByName("id").AsInteger(), 2);
  EXPECT_FALSE(query.Locate("who", platform::Variant::FromString("meggy"), 0));
  query.Close();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  // A statement without a result opens nothing.
  query.SetSQL({"DELETE FROM t WHERE id = 99"});
  EXPECT_THROW(query.Open(), EKSTException);
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryDataSet, ALiveResultEditsTheTableAndACopyRefusesEdits) {
  query.SetSQL({"SELECT * FROM t WHERE v >= 10"});
  query.RequestLive = true;
  query.Open();
  ASSERT_FALSE(query.ReadOnly());
  EXPECT_TRUE(query.CanModify());
  EXPECT_EQ(query.RecordCount(), 2);
  ASSERT_TRUE(query.Locate("id", platform::Variant::FromInteger(2), 0));
  query.Edit();
  query.FieldByName("name").SetAsString("birs");
  query.Post();
  query.Append();
  query.FieldByName("id").SetAsInteger(4);
  query.FieldByName("name").SetAsString("dio");
  query.FieldByName("v").SetAsInteger(40);
  query.Post();
  ASSERT_TRUE(query.Locate("id", platform::Variant::FromInteger(1), 0));
  query.Delete();
  query.Close();
  query.RequestLive = false;
  EXPECT_EQ(Rows("SELECT id, name FROM t"), (SqlRows{"2|'birs'", "3|'szilva'", "4|'dio'"}));

  // A join is a copy in TEMP: it can be read but not changed.
  query.SetSQL({"SELECT a.id, b.name FROM t a, t b WHERE a.id = b.id"});
  query.RequestLive = true;
  query.Open();
  EXPECT_TRUE(query.ReadOnly());
  EXPECT_FALSE(query.CanModify());
  EXPECT_THROW(query.Edit(), platform::EDatabaseError);
  EXPECT_THROW(query.Append(), platform::EDatabaseError);
  EXPECT_EQ(CodeOf([&] { query.Delete(); }), kErrDeleteReadOnly.code);
  EXPECT_EQ(query.State(), platform::dsBrowse);
  query.Close();
  query.RequestLive = false;
  // Without RequestLive even a single table comes as a copy.
  query.SetSQL({"SELECT * FROM t"});
  query.Open();
  EXPECT_TRUE(query.ReadOnly());
  EXPECT_THROW(query.Edit(), platform::EDatabaseError);
  query.Close();
  EXPECT_EQ(Rows("SELECT id FROM t"), (SqlRows{"2", "3", "4"}));
  EXPECT_EQ(TempTables(), 0);
}

TEST_F(QueryDataSet, RefreshingTheDataSetRunsOnlyTheShownStatementAgain) {
  query.SetSQL({"INSERT INTO t (id, name, v) VALUES (7, 'meggy', 70);", "SELECT id FROM t WHERE id > 2"});
  query.Open();
  EXPECT_EQ(Column(query, "id"), (std::vector<std::string>{"3", "7"}));
  // Another component's change shows after the refresh.
  TKSTQuery other;
  other.SetDatabaseName("Base");
  other.SetSQL({"UPDATE t SET id = 8 WHERE id = 3"});
  other.ExecSQL();
  platform::TDataSet& as_dataset = query;
  as_dataset.Refresh();
  as_dataset.Refresh();
  ASSERT_TRUE(query.Active());
  std::vector<std::string> ids = Column(query, "id");
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"7", "8"}));
  query.Close();
  EXPECT_EQ(Rows("SELECT id FROM t WHERE id = 7"), (SqlRows{"7"}));
}

TEST_F(QueryDataSet, PreparingUsageAndRowCounts) {
  TKSTQuery fresh;
  EXPECT_EQ(fresh.RowsAffected(), -1);
  query.SetSQL({"X"});
  EXPECT_EQ(CodeOf([&] { query.Prepare(); }), kErrQueryShortSQL.code);
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  // A closed query holds its processor only for the call: the count stays.
  EXPECT_EQ(Exec("INSERT INTO t (id, name, v) VALUES (5, 'eper', 50)"), 1);
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.RowsAffected(), 1);
  EXPECT_EQ(query.Database(), nullptr);
  // An explicit Prepare keeps the processor, and the database, across runs.
  query.SetSQL({"UPDATE t SET v = v + 1 WHERE id < 3"});
  query.Prepare();
  EXPECT_TRUE(query.Prepared());
  EXPECT_NE(query.Database(), nullptr);
  query.ExecSQL();
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(query.RowsAffected(), 2);
  query.Unprepare();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.RowsAffected(), 2);
  EXPECT_EQ(query.Database(), nullptr);
  // The database component is silent only while the query opens.
  db->SilentMode = false;
  bool silent_while_opening = false;
  query.SetSQL({"SELECT * FROM t"});
  query.AfterOpen = [&](platform::TDataSet&) { silent_while_opening = db->SilentMode; };
  query.Open();
  EXPECT_FALSE(silent_while_opening);
  EXPECT_FALSE(db->SilentMode);
  query.AfterOpen = nullptr;
  query.Close();
  // Closing the database component closes and unprepares the query.
  query.Prepare();
  query.Open();
  db->Close();
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
  db->Open();
  EXPECT_EQ(Rows("SELECT id FROM t WHERE id = 5"), (SqlRows{"5"}));
}

TEST_F(QueryDataSet, ParametersArriveAsTheirTypes) {
  // A quoted colon is text, not a parameter.
  query.SetSQL({"SELECT id FROM t WHERE name <> ':x' AND id = :id"});
  ASSERT_EQ(query.Params().Count(), 1);
  query.ParamByName("id").SetAsInteger(2);
  EXPECT_EQ(query.ParamByName("id").DataType(), platform::ftInteger);
  query.Open();
  EXPECT_EQ(Column(query, "id"), (std::vector<std::string>{"2"}));
  query.Close();
  query.SetSQL({"SELECT :n + 1 AS nxt FROM t WHERE id = 1"});
  query.ParamByName("n").SetAsInteger(41);
  query.Open();
  EXPECT_EQ(query.FieldByName("nxt").AsInteger(), 42);
  // An integer sum is LARGEINT, the type that holds every such sum.
  EXPECT_EQ(query.FieldByName("nxt").DataType(), platform::ftLargeint);
  query.Close();
}

// ---- master and detail ----

class QueryMasterDetail : public QueryDataSet {
 protected:
  void SetUp() override {
    QueryDataSet::SetUp();
    Create("d", {"tid", "item"}, {fkInteger, fkString});
    Exec("INSERT INTO d (tid, item) VALUES (1, 'a1'), (1, 'a2'), (2, 'k1'), (3, 's1'), (NULL, 'n1')");
    master.SetDatabaseName("Base");
    master.SetTableName("t");
    source.SetDataSet(&master);
  }
  void TearDown() override {
    query.Close();
    query.SetDataSource(nullptr);
    master.Close();
  }

  TKSTTable master;
  platform::TDataSource source;
};

TEST_F(QueryMasterDetail, UnboundParametersFollowTheMastersRecord) {
  master.Open();
  query.SetSQL({"SELECT item FROM d WHERE tid = :id ORDER BY item"});
  query.SetDataSource(&source);
  query.Open();
  EXPECT_EQ(Column(query, "item"), (std::vector<std::string>{"a1", "a2"}));
  master.Next();
  EXPECT_EQ(Column(query, "item"), (std::vector<std::string>{"k1"}));
  master.Last();
  EXPECT_EQ(Column(query, "item"), (std::vector<std::string>{"s1"}));
  // The parameter stays the master's: it was not given a value.
  EXPECT_FALSE(query.ParamByName("id").Bound());
  // A value of the query's own wins over the master's.
  query.ParamByName("id").SetAsInteger(2);
  master.First();
  EXPECT_EQ(Column(query, "item"), (std::vector<std::string>{"k1"}));
  std::vector<platform::TField*> from, to;
  query.GetDetailLinkFields(from, to);
  EXPECT_TRUE(from.empty());
  query.Close();
  // A parameter named like a field of both sides links them.
  query.SetSQL({"SELECT tid AS id, item FROM d WHERE tid = :id"});
  query.Open();
  query.GetDetailLinkFields(from, to);
  ASSERT_EQ(from.size(), 1u);
  EXPECT_EQ(from[0], master.FindField("id"));
  EXPECT_EQ(to[0], query.FindField("id"));
}

TEST_F(QueryMasterDetail, ANullMasterValueAndAMissingFieldAndACircle) {
  Exec("INSERT INTO t (id, name, v) VALUES (NULL, 'ures', 0)");
  master.Open();
  ASSERT_TRUE(master.Locate("name", platform::Variant::FromString("ures"), 0));
  query.SetSQL({"SELECT item FROM d WHERE tid = :id"});
  query.SetDataSource(&source);
  query.Open();
  // A null is typed as an integer.
  EXPECT_EQ(query.ParamByName("id").DataType(), platform::ftInteger);
  query.Close();
  // A parameter the master has no field for is refused by name.
  query.SetSQL({"SELECT item FROM d WHERE tid = :nosuch"});
  EXPECT_THROW(query.Open(), platform::EDatabaseError);
  EXPECT_FALSE(query.Active());
  // The query cannot follow a source that shows the query itself.
  platform::TDataSource own;
  own.SetDataSet(&query);
  EXPECT_THROW(query.SetDataSource(&own), platform::EDatabaseError);
}

// A memo parameter, set as one or taken from a master's memo field, is its
// whole text: it is compared, stored and linked on like any text.
TEST_F(QueryMasterDetail, MemoParametersCarryTheWholeText) {
  Create("notes", {"id", "m"}, {fkInteger, fkMemo});
  const std::string long_text(9000, 'q');
  query.SetSQL({"INSERT INTO notes (id, m) VALUES (:id, :m)"});
  for (const auto& [id, text] : {std::pair<int, std::string>{1, "alma"}, {2, long_text}, {3, "nincs"}}) {
    query.ParamByName("id").SetAsInteger(id);
    query.ParamByName("m").SetAsMemo(text);
    query.ExecSQL();
  }
  EXPECT_EQ(Rows("SELECT id, LENGTH(m) FROM notes"), (SqlRows{"1|4", "2|9000", "3|5"}));
  query.SetSQL({"SELECT id FROM notes WHERE m = :m"});
  query.ParamByName("m").SetAsMemo(long_text);
  query.Open();
  EXPECT_EQ(Column(query, "id"), (std::vector<std::string>{"2"}));
  query.Close();
  // The detail follows the master's memo field.
  master.SetTableName("notes");
  master.Open();
  Exec("INSERT INTO t (id, name, v) VALUES (7, 'alma', 70)");
  query.SetSQL({"SELECT id FROM t WHERE name = :m ORDER BY id"});
  query.SetDataSource(&source);
  query.Open();
  EXPECT_EQ(query.ParamByName("m").DataType(), platform::ftMemo);
  EXPECT_EQ(Column(query, "id"), (std::vector<std::string>{"1", "7"}));
  master.Next();
  EXPECT_TRUE(Column(query, "id").empty());
}

TEST_F(QueryDataSet, ALoadedQueryTakesTheParametersStoredWithItAndOpensAfterLoading) {
  TKSTQuery loaded;
  loaded.BeginLoading();
  loaded.SetDatabaseName("Base");
  loaded.SetActive(true);
  loaded.Params().CreateParam(platform::ftInteger, "id", platform::ptInput).SetAsInteger(2);
  loaded.SetSQL({"SELECT name FROM t WHERE id = :id"});
  // Reading the text builds no parameters: the stored ones stand.
  EXPECT_EQ(loaded.Params().Count(), 1);
  EXPECT_FALSE(loaded.Active());
  loaded.EndLoading();
  ASSERT_TRUE(loaded.Active());
  EXPECT_EQ(loaded.FieldByName("name").AsString(), "korte");
  loaded.Close();
  // A text changed afterwards builds them again, keeping the value.
  loaded.SetSQL({"SELECT name FROM t WHERE id = :id OR id = :other"});
  ASSERT_EQ(loaded.Params().Count(), 2);
  EXPECT_EQ(loaded.ParamByName("id").AsInteger(), 2);
}

TEST_F(QueryDataSet, AParameterNeverGivenAValueStopsTheStatementThatUsesIt) {
  query.SetSQL({"INSERT INTO t (id, name, v) VALUES (9, :name, :v)"});
  query.ParamByName("name").SetAsString("eper");
  EXPECT_EQ(CodeOf([&] { query.ExecSQL(); }), kErrParameterValueUndefined.code);
  EXPECT_TRUE(Rows("SELECT id FROM t WHERE id = 9").empty());
  // A value that is null on purpose is written as a null.
  query.SetSQL({"INSERT INTO t (id, name, v) VALUES (9, :name, :v)"});
  query.ParamByName("name").SetAsString("eper");
  query.ParamByName("v").SetAsInteger(0);
  query.ParamByName("v").Clear();
  query.ExecSQL();
  EXPECT_EQ(Rows("SELECT name, v FROM t WHERE id = 9"), (SqlRows{"'eper'|NULL"}));
}

// What the query hands to its processor, seen by a stand-in processor.
struct SeenParam {
  std::string name;
  uint8_t kind;
  bool null;
  std::string text;
};
std::vector<SeenParam> g_seen_params;

class RecordingProcessor : public TKSTSQLProcessor {
 public:
  void SetSQLText(std::string text) override { text_ = std::move(text); }
  const std::string& SQLText() const override { return text_; }
  TKSTSQLParams& Params() override { return params_; }
  void SetRequestLive(bool) override {}
  void SetInMemory(bool) override {}
  TKSTCursor* Run() override {
    g_seen_params.clear();
    for (int32_t i = 0; i < params_.Count(); ++i) {
      const TKSTSQLParam& p = *params_.Items(i);
      std::string text;
      if (p.Kind() == vkBlob) text = std::to_string(p.DataSize()) + " bytes";
      else if (!p.IsNull()) text = p.GetAsString();
      g_seen_params.push_back({p.ParamName, p.Kind(), p.IsNull(), text});
    }
    return nullptr;
  }
  void ExecSQL() override { Run(); }
  void FreeStatements() override {}
  int64_t RowsAffected() const override { return 1; }
  bool ReadOnlyResult() const override { return true; }

 private:
  std::string text_;
  TKSTSQLParams params_;
};

std::unique_ptr<TKSTSQLProcessor> NewRecordingProcessor(TKSTQueryContext*) {
  return std::make_unique<RecordingProcessor>();
}

TEST_F(QueryDataSet, EachParameterReachesTheProcessorAsItsTypeAndAnUntypedOneWithoutAValue) {
  query.SetSQL({"INSERT INTO t (id, name, v) VALUES (:i, :s, :never)", "-- :nothing :blob"});
  query.ParamByName("i").SetAsInteger(7);
  query.ParamByName("s").SetAsString("szo");
  query.ParamByName("nothing").SetDataType(platform::ftString);
  query.ParamByName("blob").SetAsBlob(std::string("a\0b", 3));
  struct StandIn {
    StandIn() { InstallSQLProcessorFactory(&NewRecordingProcessor); }
    ~StandIn() { InstallSQLEngine(); }
  } stand_in;
  query.ExecSQL();
  ASSERT_EQ(g_seen_params.size(), 5u);
  const auto& [i, s, never, nothing, blob] =
      std::tie(g_seen_params[0], g_seen_params[1], g_seen_params[2], g_seen_params[3], g_seen_params[4]);
  EXPECT_EQ(i.name, "i");
  EXPECT_EQ(i.kind, vkInteger);
  EXPECT_EQ(i.text, "7");
  EXPECT_EQ(s.text, "szo");
  EXPECT_TRUE(s.kind == vkString || s.kind == vkWideString);
  // Never given a value: no kind at all, which the statement reports as an
  // undefined parameter instead of reading a null.
  EXPECT_EQ(never.name, "never");
  EXPECT_EQ(never.kind, vkNone);
  // Typed but empty: a null of its type.
  EXPECT_TRUE(nothing.null);
  EXPECT_NE(nothing.kind, vkNone);
  EXPECT_EQ(blob.kind, vkBlob);
  EXPECT_EQ(blob.text, "3 bytes");
}

// Each ExecSQL of a closed query runs as if through a new processor: the
// parameters of the run before, whatever their names, count or values, do
// not reach it, and a processor factory installed meanwhile is the one used.
TEST_F(QueryDataSet, EachExecSQLSeesOnlyItsOwnParameters) {
  query.SetSQL({"INSERT INTO t (id, name, v) VALUES (:id, :name, :v)"});
  query.ParamByName("id").SetAsInteger(10);
  query.ParamByName("name").SetAsString("meggy");
  query.ParamByName("v").SetAsInteger(5);
  query.ExecSQL();
  // The same names with other types and a null.
  query.ParamByName("id").SetAsString("11");
  query.ParamByName("name").Clear();
  query.ParamByName("v").SetAsFloat(6);
  query.ExecSQL();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.RowsAffected(), 1);
  // Other names, fewer of them.
  query.SetSQL({"INSERT INTO t (id, v) VALUES (:k, :k)"});
  query.ParamByName("k").SetAsInteger(12);
  query.ExecSQL();
  EXPECT_EQ(Rows("SELECT id, name, v FROM t WHERE id >= 10 ORDER BY id"),
            (SqlRows{"10|'meggy'|5", "11|NULL|6", "12|NULL|12"}));
  // No parameters at all: the value k had is not found either.
  query.SetSQL({"INSERT INTO t (id, v) VALUES (:k, :k)"});
  query.Params().Clear();
  EXPECT_EQ(CodeOf([&] { query.ExecSQL(); }), kErrParameterValueNotFound.code);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t WHERE id >= 10"), (SqlRows{"3"}));

  query.SetSQL({"INSERT INTO t (id, name, v) VALUES (:i, :s, 1)"});
  query.ParamByName("i").SetAsInteger(13);
  query.ParamByName("s").SetAsString("dio");
  struct StandIn {
    StandIn() { InstallSQLProcessorFactory(&NewRecordingProcessor); }
    ~StandIn() { InstallSQLEngine(); }
  };
  {
    const StandIn stand_in;
    g_seen_params.clear();
    query.ExecSQL();
    ASSERT_EQ(g_seen_params.size(), 2u);
    EXPECT_EQ(g_seen_params[1].text, "dio");
  }
  query.ExecSQL();
  EXPECT_EQ(Rows("SELECT name FROM t WHERE id = 13"), (SqlRows{"'dio'"}));
}

}  // namespace
}  // namespace kst::test
