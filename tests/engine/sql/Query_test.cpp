// The query component: parameters from the SQL text, ExecSQL and its row
// count, opening and refreshing a result, and the game's score row written
// by two processes at once into a password-protected file.
#include "engine/sql/Query.h"

#include <cstdlib>

#include "engine/access/Session.h"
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
    auto db = ScoreDatabase(path);
    db->CreateDatabase();
    db->Open();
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

// Another process changes every row of t; 0 when it could, 2 when the
// table stayed locked (its waits run on a fake clock).
int WriterChild() {
  const char* op = std::getenv("KST_CHILD_OP");
  if (op == nullptr || std::string(op) != "writer") return kNotMyChildOp;
  try {
    platform::FakeClock clock;
    TKSTEngine engine;
    auto db = ScoreDatabase(std::getenv("KST_CHILD_PATH"));
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Scores");
    query.SetSQL({"UPDATE t SET v = 1"});
    query.ExecSQL();
    return query.RowsAffected() == 2 ? 0 : 4;
  } catch (const EKSTException& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
    return 3;
  }
}
int Children() {
  const int result = ScoreChild();
  return result != kNotMyChildOp ? result : WriterChild();
}
KST_CHILD_MAIN(Children);

TEST(QueryLocks, AFailedSelectGivesItsReadLocksBack) {
  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/locks.kst";
  auto db = ScoreDatabase(path);
  db->CreateDatabase();
  db->Open();
  TKSTQuery query;
  query.SetDatabaseName("Scores");
  TKSTFieldDefs fields;
  for (const char* name : {"id", "v"}) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(fkInteger, 0);
  }
  StatementTable(&query, "", "t", false)->Cursor().CreateTable(fields, {}, {});
  query.SetSQL({"INSERT INTO t (id, v) VALUES (1, 0), (2, 0)"});
  query.ExecSQL();
  // The ORDER BY names nothing: the statement fails after its tables opened.
  query.SetSQL({"SELECT t.id, u.id FROM t, t u ORDER BY nothing"});
  EXPECT_THROW(query.Open(), EKSTException);
  EXPECT_EQ(RunChild({{"KST_CHILD_OP", "writer"}, {"KST_CHILD_PATH", path}}), 0);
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
  query.SetSQL({});
  EXPECT_EQ(CodeOf([&] { query.ExecSQL(); }), kErrQueryNoSQL.code);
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
  query.Refresh();
  query.Refresh();
  EXPECT_EQ(CursorRows(*query.Cursor()), (SqlRows{"7"}));
  query.Close();
  EXPECT_EQ(Rows("SELECT id FROM t"), (SqlRows{"7"}));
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
}

}  // namespace
}  // namespace kst::test
