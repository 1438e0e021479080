// The BLOB space a committed transaction gave back is free after it,
// whoever closed what before the commit: every SQL statement closes the
// table it changed, and a program may close its table component before it
// commits. Ten transactions that each replace a BLOB, and one that deletes
// a record with its BLOB, leave the file with exactly as many pages, and as
// many of them free, as the same work done outside a transaction (on a file
// open for several users, so that the table locks take part).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/sql/Query.h"
#include "engine/sql/SQLTables.h"
#include "engine/storage/file/DiskPageManager.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

constexpr int kTransactions = 10;

struct Space {
  int32_t pages = 0;
  int32_t free = 0;
  bool operator==(const Space&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Space& s) {
  return out << s.pages << " pages, " << s.free << " free";
}

// The closed file's page count and its free pages, as its free-space maps
// say.
Space FileSpace(const std::string& path) {
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path);
  Space space;
  space.pages = pm.GetMainHeader().TotalPageCount;
  for (int32_t p = 0; p < space.pages; ++p)
    if (!pm.FreeSpaceManager()->IsPageUsed(p)) ++space.free;
  pm.CloseDatabaseFile();
  return space;
}

std::string Picture(int n) { return std::string(100 * 1024, static_cast<char>('a' + n)); }

enum class Writer { Sql, TableComponent };

class TransactionBlobSpace : public ::testing::TestWithParam<Writer> {
 protected:
  // Does the work on a new file at `path` and answers the last picture of
  // record 1 as read back.
  std::string Work(const std::string& path, bool in_transactions) {
    TKSTDatabase db;
    db.SetDatabaseName("Space");
    db.SetDatabaseFileName(path);
    db.MultiUser = true;
    db.CreateDatabase();
    db.Open();
    TKSTQuery query;
    query.SetDatabaseName("Space");
    TKSTFieldDefs fields;
    for (const auto& [name, kind] : {std::pair<const char*, uint8_t>{"ID", fkInteger}, {"Pic", fkBlob}}) {
      TKSTFieldDef* f = fields.AddFieldDef();
      f->SetName(name);
      f->SetDataType(kind, 0);
    }
    StatementTable(&query, "", "T", false)->Cursor().CreateTable(fields, {}, {});
    query.SetSQL({"INSERT INTO T (ID, Pic) VALUES (:id, :pic)"});
    for (int id = 1; id <= 3; ++id) {
      query.ParamByName("id").SetAsInteger(id);
      query.ParamByName("pic").SetAsBlob(Picture(20 + id));
      query.ExecSQL();
    }
    auto begin = [&] {
      if (in_transactions) db.StartTransaction();
    };
    auto end = [&] {
      if (in_transactions) db.Commit();
    };
    for (int n = 0; n < kTransactions; ++n) {
      begin();
      if (GetParam() == Writer::Sql) {
        query.SetSQL({"UPDATE T SET Pic = :pic WHERE ID = 1"});
        query.ParamByName("pic").SetAsBlob(Picture(n));
        query.ExecSQL();
      } else {
        TKSTTable table;
        table.SetDatabaseName("Space");
        table.SetTableName("T");
        table.Open();
        table.Edit();
        {
          auto out = table.CreateBlobStream(table.FieldByName("Pic"), platform::bmWrite);
          const std::string picture = Picture(n);
          out->WriteBuffer(picture.data(), static_cast<int32_t>(picture.size()));
        }
        table.Post();
        table.Close();
      }
      end();
    }
    begin();
    if (GetParam() == Writer::Sql) {
      query.SetSQL({"DELETE FROM T WHERE ID = 2"});
      query.ExecSQL();
    } else {
      TKSTTable table;
      table.SetDatabaseName("Space");
      table.SetTableName("T");
      table.Open();
      table.Next();
      table.Delete();
      table.Close();
    }
    end();
    TKSTTable table;
    table.SetDatabaseName("Space");
    table.SetTableName("T");
    table.Open();
    const std::string last = table.FieldByName("Pic").AsString();
    EXPECT_EQ(table.RecordCount(), 2);
    table.Close();
    db.Close();
    return last;
  }

  // A transaction that replaces every picture and rolls back, with its
  // tables closed before the rollback.
  void RolledBack(const std::string& path) {
    TKSTDatabase db;
    db.SetDatabaseName("Space");
    db.SetDatabaseFileName(path);
    db.MultiUser = true;
    db.Open();
    TKSTQuery query;
    query.SetDatabaseName("Space");
    db.StartTransaction();
    query.SetSQL({"UPDATE T SET Pic = :pic"});
    query.ParamByName("pic").SetAsBlob(Picture(30));
    query.ExecSQL();
    EXPECT_EQ(query.RowsAffected(), 2);
    db.Rollback();
    query.SetSQL({"SELECT Pic FROM T WHERE ID = 1"});
    query.Open();
    EXPECT_EQ(query.FieldByName("Pic").AsString(), Picture(kTransactions - 1));
    query.Close();
    db.Close();
  }

  TKSTEngine engine;
  PrivateTempDir dir;
};

TEST_P(TransactionBlobSpace, TransactionsLeaveTheSpaceOfTheSameWorkDoneWithoutThem) {
  const std::string outside = dir.path() + "/outside.kst";
  const std::string inside = dir.path() + "/inside.kst";
  EXPECT_EQ(Work(outside, false), Picture(kTransactions - 1));
  EXPECT_EQ(Work(inside, true), Picture(kTransactions - 1));
  const Space expected = FileSpace(outside);
  EXPECT_EQ(FileSpace(inside), expected);
  // One picture takes some 25 pages: ten left behind would be hundreds.
  EXPECT_LT(expected.pages, 120);
  // A rollback frees none of the old pictures and keeps none of the new.
  RolledBack(inside);
  const Space after = FileSpace(inside);
  EXPECT_EQ(after.pages - after.free, expected.pages - expected.free);
}

INSTANTIATE_TEST_SUITE_P(Writers, TransactionBlobSpace, ::testing::Values(Writer::Sql, Writer::TableComponent),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                           return info.param == Writer::Sql ? std::string("Sql") : std::string("TableComponent");
                         });

}  // namespace
}  // namespace kst::test
