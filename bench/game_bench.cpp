// The game's own storage work through the engine's components on a database
// file against SQLite 3 on a database file (synchronous=OFF: the engine's
// commit does not flush either), the same work on the same data in the same
// run.
//
// LevelStartPictures200Rounds: the draw of a round as the login window makes
//   it, 200 times over a group of 40 pictures of 12 KB: sixteen distinct
//   records taken by moving the group's table to a random record number and
//   reading the number back, every picture read whole through a BLOB stream,
//   the target read a second time (17 pictures a round). SQLite: the same
//   record numbers as rowid lookups of a prepared SELECT, the picture read
//   with the row.
// ScoreInsert1000: 1,000 finished games stored as the game stores one: the
//   parameterised INSERT of the score row run by the query component's
//   ExecSQL (parsed and committed on its own each time) into the score table
//   with its three indexes. SQLite: the same INSERT prepared, bound, stepped
//   and finalised each time, in autocommit.
// Top10Read1000: the score list opened 1,000 times as its window opens it:
//   the score table opened on its points index (descending) and its first
//   ten rows read, four fields each, then closed; 5,000 score rows. SQLite:
//   SELECT ... ORDER BY points DESC LIMIT 10 over an index on the points,
//   prepared each time.
// Top10Read1000MultiUser: the same on a database opened multi-user, as the
//   game opens its database: every record read is framed by a table read lock
//   taken and given back in the table's lock file and a reread of the
//   table's change counters, so that other processes' commits are seen.
//
// Counters: kst_ms, sqlite_ms and ratio = kst / sqlite (goal at most 1.0).
// Both sides check that they read the same data.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/sql/Query.h"
#include "platform/sys/File.h"
#include "tests/support/SqlitePeer.h"

namespace {

const kst::bench::Peer kPeer(kst::bench::SqliteVersion() + ", file, synchronous=OFF, journal_mode=DELETE (default), prepared statements");

using namespace kst;
using kst::bench::Clock;
using kst::bench::Seconds;
using kst::bench::TempPath;

constexpr int kPictures = 40;
constexpr int kPictureSize = 12 * 1024;
constexpr int kRounds = 200;
constexpr int kRoundRecords = 16;
constexpr int kScoreInserts = 1000;
constexpr int kScoreRows = 5000;
constexpr int kTopOpens = 1000;


// Bytes that do not compress, as a JPEG's do not.
std::string Picture(int i) {
  std::string bytes(kPictureSize, '\0');
  std::mt19937 gen(static_cast<unsigned>(i));
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

struct Score {
  std::string name;
  int points;
  std::string time;
};
Score ScoreOf(int i) {
  char time[16];
  std::snprintf(time, sizeof time, "00:%02d:%02d", (i / 60) % 60, i % 60);
  return {"player" + std::to_string(i % 997), (i * 7919) % 15 * 1000, time};
}

// The record numbers of every round: sixteen distinct draws below the
// picture count, the target among the first three, as the game draws them.
struct Round {
  std::vector<int> records;
  int target;
};
std::vector<Round> Rounds() {
  std::mt19937 gen(20261213);
  std::vector<Round> rounds(kRounds);
  for (Round& r : rounds) {
    while (static_cast<int>(r.records.size()) < kRoundRecords) {
      const int n = static_cast<int>(gen() % kPictures) + 1;
      if (std::find(r.records.begin(), r.records.end(), n) == r.records.end()) r.records.push_back(n);
    }
    r.target = r.records[gen() % 3];
  }
  return rounds;
}

class Sqlite : public test::SqlitePeer {
 public:
  Sqlite() : SqlitePeer(TempPath()) {
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE Allatok (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(30), Picture BLOB)");
    Exec("CREATE TABLE LogInNames (ID INTEGER PRIMARY KEY AUTOINCREMENT, LogInName VARCHAR(13), Pont INTEGER, "
         "Time VARCHAR(12))");
    Exec("CREATE INDEX ByName ON LogInNames (LogInName)");
    Exec("CREATE INDEX ByPont ON LogInNames (Pont DESC)");
  }
  void FillPictures() {
    sqlite3_stmt* s = Prepare("INSERT INTO Allatok (Name, Picture) VALUES (?, ?)");
    Exec("BEGIN");
    for (int i = 1; i <= kPictures; ++i) {
      const std::string name = "Allatok " + std::to_string(i);
      const std::string bytes = Picture(i);
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      Step(s);
      sqlite3_reset(s);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
  }
  void FillScores() {
    Exec("BEGIN");
    for (int i = 1; i <= kScoreRows; ++i) InsertScore(ScoreOf(i));
    Exec("COMMIT");
  }
  int64_t LevelStarts(const std::vector<Round>& rounds) {
    sqlite3_stmt* s = Prepare("SELECT ID, Picture FROM Allatok WHERE rowid = ?");
    int64_t sum = 0;
    auto load = [&](int n) {
      sqlite3_bind_int(s, 1, n);
      if (sqlite3_step(s) != SQLITE_ROW) throw std::runtime_error("sqlite lookup missed");
      const int size = sqlite3_column_bytes(s, 1);
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, 1));
      sum += sqlite3_column_int(s, 0) + size + bytes[size / 2];
      sqlite3_reset(s);
    };
    for (const Round& r : rounds) {
      for (int n : r.records) load(n);
      load(r.target);
    }
    sqlite3_finalize(s);
    return sum;
  }
  void InsertScore(const Score& score) {
    sqlite3_stmt* s = Prepare("INSERT INTO LogInNames (LogInName, Pont, Time) VALUES (?, ?, ?)");
    sqlite3_bind_text(s, 1, score.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, score.points);
    sqlite3_bind_text(s, 3, score.time.c_str(), -1, SQLITE_TRANSIENT);
    Step(s);
    sqlite3_finalize(s);
  }
  int64_t TopTen() {
    sqlite3_stmt* s = Prepare("SELECT ID, LogInName, Pont, Time FROM LogInNames ORDER BY Pont DESC LIMIT 10");
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 2) + 1;
    sqlite3_finalize(s);
    return sum;
  }
  int64_t Count(const char* table) {
    sqlite3_stmt* s = Prepare((std::string("SELECT COUNT(*) FROM ") + table).c_str());
    Step(s);
    const int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }
};

// The game database as the demo-data tool makes it: a picture group and the
// score table with its three indexes.
class Engine {
 public:
  explicit Engine(bool multi_user = false) : path_(TempPath()) {
    db_ = std::make_unique<TKSTDatabase>(nullptr);
    db_->SetDatabaseName("BrumvestData");
    db_->SetDatabaseFileName(path_);
    db_->SilentMode = true;
    db_->MultiUser = multi_user;
    db_->CreateDatabase();
    db_->Open();
    auto group = Table("Allatok");
    group->FieldDefs().Add("ID", platform::ftAutoInc);
    group->FieldDefs().Add("Name", platform::ftString, 30);
    group->FieldDefs().Add("Picture", platform::ftBlob);
    group->IndexDefs().Add("ByID", "ID", platform::ixPrimary | platform::ixUnique);
    group->CreateTable();
    auto scores = Table("LogInNames");
    scores->FieldDefs().Add("ID", platform::ftAutoInc);
    scores->FieldDefs().Add("LogInName", platform::ftString, 13);
    scores->FieldDefs().Add("Pont", platform::ftInteger);
    scores->FieldDefs().Add("Time", platform::ftString, 12);
    scores->IndexDefs().Add("ByID", "ID", platform::ixPrimary | platform::ixUnique);
    scores->IndexDefs().Add("ByName", "LogInName", 0);
    scores->IndexDefs().Add("ByPont", "Pont", platform::ixDescending);
    scores->CreateTable();
  }
  ~Engine() {
    db_.reset();
    std::remove(path_.c_str());
  }
  std::unique_ptr<TKSTTable> Table(const std::string& name) {
    auto t = std::make_unique<TKSTTable>();
    t->SetDatabaseName("BrumvestData");
    t->SetTableName(name);
    return t;
  }
  void FillPictures() {
    auto t = Table("Allatok");
    t->Open();
    for (int i = 1; i <= kPictures; ++i) {
      t->Append();
      t->FieldByName("Name").SetAsString("Allatok " + std::to_string(i));
      {
        const std::string bytes = Picture(i);
        auto out = t->CreateBlobStream(t->FieldByName("Picture"), platform::bmWrite);
        out->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      }
      t->Post();
    }
  }
  void FillScores() {
    auto t = Table("LogInNames");
    t->Open();
    db_->StartTransaction();
    for (int i = 1; i <= kScoreRows; ++i) {
      const Score s = ScoreOf(i);
      t->AppendRecord({platform::Variant::Null(), platform::Variant::FromString(s.name),
                       platform::Variant::FromInteger(s.points), platform::Variant::FromString(s.time)});
    }
    db_->Commit();
  }
  TKSTDatabase& Database() { return *db_; }

 private:
  std::string path_;
  std::unique_ptr<TKSTDatabase> db_;
};

void Report(benchmark::State& state, double kst, double sqlite) {
  state.counters["kst_ms"] = kst * 1e3;
  state.counters["sqlite_ms"] = sqlite * 1e3;
  state.counters["ratio"] = kst / sqlite;
}

void LevelStartPictures200Rounds(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst;
  Sqlite peer;
  kst.FillPictures();
  peer.FillPictures();
  const std::vector<Round> rounds = Rounds();
  // The group's table is open from the group's choice on.
  auto group = kst.Table("Allatok");
  group->Open();
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::TField& id = group->FieldByName("ID");
    platform::TField& picture = group->FieldByName("Picture");
    std::string buffer(kPictureSize, '\0');
    int64_t sum = 0;
    auto load = [&] {
      auto in = group->CreateBlobStream(picture, platform::bmRead);
      const auto size = static_cast<int32_t>(in->GetSize());
      in->ReadBuffer(buffer.data(), size);
      sum += id.AsInteger() + size + buffer[static_cast<size_t>(size / 2)];
    };
    for (const Round& r : rounds) {
      for (int n : r.records) {
        group->SetRecNo(n);
        if (group->RecNo() != n) throw std::runtime_error("record number not reached");
        load();
      }
      group->SetRecNo(r.target);
      load();
    }
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    const int64_t peer_sum = peer.LevelStarts(rounds);
    const double sqlite_s = Seconds(t0);
    if (sum != peer_sum) state.SkipWithError("the two sides read different pictures");
    Report(state, kst_s, sqlite_s);
  }
}

void ScoreInsert1000(benchmark::State& state) {
  TKSTEngine engine;
  Engine kst;
  Sqlite peer;
  std::vector<Score> scores;
  for (int i = 1; i <= kScoreInserts; ++i) scores.push_back(ScoreOf(i));
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      TKSTQuery query;
      query.SetDatabaseName("BrumvestData");
      query.SetSQL({"INSERT INTO LogInNames (LogInName, Pont, Time)", "VALUES (:LogInName, :Pont, :Time)"});
      for (const Score& s : scores) {
        query.ParamByName("LogInName").SetAsString(s.name);
        query.ParamByName("Pont").SetAsInteger(s.points);
        query.ParamByName("Time").SetAsString(s.time);
        query.ExecSQL();
      }
    }
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    for (const Score& s : scores) peer.InsertScore(s);
    const double sqlite_s = Seconds(t0);
    auto t = kst.Table("LogInNames");
    t->Open();
    if (t->RecordCount() != peer.Count("LogInNames")) state.SkipWithError("the two sides stored different rows");
    Report(state, kst_s, sqlite_s);
  }
}

void Top10Read(benchmark::State& state, bool multi_user) {
  TKSTEngine engine;
  Engine kst(multi_user);
  Sqlite peer;
  kst.FillScores();
  peer.FillScores();
  auto top = kst.Table("LogInNames");
  for (auto _ : state) {
    auto t0 = Clock::now();
    int64_t sum = 0;
    for (int i = 0; i < kTopOpens; ++i) {
      top->SetIndexName("ByPont");
      top->Open();
      platform::TField& points = top->FieldByName("Pont");
      platform::TField& name = top->FieldByName("LogInName");
      platform::TField& time = top->FieldByName("Time");
      platform::TField& id = top->FieldByName("ID");
      int rows = 0;
      int64_t text = 0;
      for (top->First(); !top->Eof() && rows < 10; top->Next(), ++rows) {
        sum += points.AsInteger() + 1;
        text += static_cast<int64_t>(name.AsString().size() + time.AsString().size()) + id.AsInteger();
      }
      benchmark::DoNotOptimize(text);
      top->Close();
    }
    const double kst_s = Seconds(t0);
    t0 = Clock::now();
    int64_t peer_sum = 0;
    for (int i = 0; i < kTopOpens; ++i) peer_sum += peer.TopTen();
    const double sqlite_s = Seconds(t0);
    // Ties among the points may list other players in either order: the
    // check is on the rows read and their points.
    if (sum != peer_sum) state.SkipWithError("the two top tens differ");
    Report(state, kst_s, sqlite_s);
  }
}

void Top10Read1000(benchmark::State& state) { Top10Read(state, false); }
void Top10Read1000MultiUser(benchmark::State& state) { Top10Read(state, true); }

}  // namespace

BENCHMARK(LevelStartPictures200Rounds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ScoreInsert1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Top10Read1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Top10Read1000MultiUser)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
