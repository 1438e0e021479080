// A table kept open only so that a transaction's commit can free the BLOB
// values it replaced (its last cursor closed before the commit) cannot be
// dropped, emptied or renamed by another session of the process until that
// transaction ends: the drop would free the values and the commit would free
// them again, after the pages had gone to other tables. The refusal is the
// engine error 20356; once the transaction has committed (or rolled back)
// the same drop goes through, and every record and BLOB value of the file
// stands on pages of its own that the free-space maps mark in use.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/storage/disk/DiskTableErrors.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/engine/access/PageOwners.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace platform;
using test::CodeOf;

std::string Picture(int n, int size = 30000) { return std::string(static_cast<size_t>(size), static_cast<char>('a' + n)); }

void WritePicture(TKSTTable& t, const std::string& bytes) {
  auto stream = t.CreateBlobStream(t.FieldByName("Pic"), bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::string ReadPicture(TKSTTable& t) {
  auto stream = t.CreateBlobStream(t.FieldByName("Pic"), bmRead);
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

class KeptTableDrop : public test::DatabaseTest {
 protected:
  // Two database components on one file: two engine sessions of this
  // process sharing its database object.
  KeptTableDrop() {
    writer = Component("Writer", "kept.kst");
    writer->CreateDatabase();
    writer->Open();
    other = Component("Other", "kept.kst");
    other->Open();
    Create("T", 3);
  }
  ~KeptTableDrop() override {
    if (writer->InTransaction()) writer->Rollback();
  }

  void Create(const std::string& name, int records) {
    auto t = test::TableOn("Writer", name);
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Pic", ftBlob);
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= records; ++id) {
      t->Append();
      t->FieldByName("ID").SetAsInteger(id);
      WritePicture(*t, Picture(id));
      t->Post();
    }
    t->Close();
  }

  // The writer's transaction replaces record 1's picture and closes the
  // table before it ends: the table stays, owing the old picture's free.
  void ReplaceInTransaction() {
    writer->StartTransaction();
    auto t = test::TableOn("Writer", "T");
    t->Open();
    t->Edit();
    WritePicture(*t, Picture(20));
    t->Post();
    t->Close();
  }

  std::unique_ptr<TKSTDatabase> writer;
  std::unique_ptr<TKSTDatabase> other;
};

TEST_F(KeptTableDrop, AnotherSessionCannotDropEmptyOrRenameTheTableUntilTheTransactionEnds) {
  ReplaceInTransaction();
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"drop", [&] { test::TableOn("Other", "T")->DeleteTable(); }},
      {"empty", [&] { test::TableOn("Other", "T")->EmptyTable(); }},
      {"rename", [&] { test::TableOn("Other", "T")->RenameTable("U"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    EXPECT_EQ(CodeOf(change), kErrTableOwedByTransaction.code);
  }
  // The refused changes left the transaction whole: its commit frees the
  // old picture once, and the table holds the new one.
  writer->Commit();
  {
    auto t = test::TableOn("Other", "T");
    t->Open();
    EXPECT_EQ(t->RecordCount(), 3);
    EXPECT_EQ(ReadPicture(*t), Picture(20));
  }
  test::TableOn("Other", "T")->DeleteTable();
  // The pages the drop gave back go to a new table.
  Create("V", 4);
  writer->Close();
  other->Close();
  const test::PageOwnersReport report = test::CheckPageOwners(Path("kept.kst"));
  EXPECT_TRUE(report.faults.empty()) << report.Text();
  EXPECT_GT(report.owned_pages, 4);
}

TEST_F(KeptTableDrop, AfterARollbackTheDropGoesThroughAndEveryPageHasOneOwner) {
  ReplaceInTransaction();
  EXPECT_EQ(CodeOf([&] { test::TableOn("Other", "T")->DeleteTable(); }), kErrTableOwedByTransaction.code);
  writer->Rollback();
  test::TableOn("Other", "T")->DeleteTable();
  Create("V", 4);
  auto v = test::TableOn("Other", "V");
  v->Open();
  for (int id = 1; id <= 4; ++id) {
    ASSERT_TRUE(v->Locate("ID", Variant::FromInteger(id), {}));
    EXPECT_EQ(ReadPicture(*v), Picture(id));
  }
  v->Close();
  writer->Close();
  other->Close();
  const test::PageOwnersReport report = test::CheckPageOwners(Path("kept.kst"));
  EXPECT_TRUE(report.faults.empty()) << report.Text();
}

// The session that owes the frees itself may still work on its table.
TEST_F(KeptTableDrop, TheTransactionsOwnSessionStillOpensTheTable) {
  ReplaceInTransaction();
  auto t = test::TableOn("Writer", "T");
  t->Open();
  EXPECT_EQ(ReadPicture(*t), Picture(20));
  t->Close();
  writer->Commit();
}

}  // namespace
}  // namespace kst
