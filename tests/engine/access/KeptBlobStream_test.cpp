// A BLOB stream of the table component that its caller keeps while the
// record it belongs to moves on: a write stream kept past Post or Cancel,
// and a read or write stream kept past the table's Close, refuses every
// further read, write, seek and size change with an engine error and is
// destroyed without touching the cursor or the record it came from. The
// record keeps what was written before the Post, and nothing of what the
// stream wrote before a Cancel. (Under the sanitizer build a stream that
// reaches the freed engine stream or record buffer fails these tests.)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/access/DataSetErrors.h"
#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace platform;
using test::CodeOf;

class KeptBlobStreamTest : public test::DatabaseTest {
 protected:
  // Items(ID, Picture) in a database file, records 1 and 2 with pictures.
  KeptBlobStreamTest() {
    auto db = Component("Kept", "kept.kst");
    db->CreateDatabase();
    database_ = std::move(db);
    database_->SilentMode = true;
    auto t = Table();
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Picture", ftGraphic);
    t->CreateTable();
    t->Open();
    for (int id : {1, 2}) {
      t->Append();
      t->FieldByName("ID").SetAsInteger(id);
      t->FieldByName("Picture").SetAsString("picture " + std::to_string(id));
      t->Post();
    }
  }

  std::unique_ptr<TKSTTable> Table() { return test::TableOn("Kept", "Items"); }

  // Every use of a stream whose record has moved on raises the engine error.
  static void ExpectRefused(TStream& stream) {
    char c = 0;
    EXPECT_EQ(CodeOf([&] { stream.Write("x", 1); }), kErrBlobStreamDetached.code);
    EXPECT_EQ(CodeOf([&] { stream.Read(&c, 1); }), kErrBlobStreamDetached.code);
    EXPECT_EQ(CodeOf([&] { stream.Seek(0, 0); }), kErrBlobStreamDetached.code);
    EXPECT_EQ(CodeOf([&] { stream.SetSize(0); }), kErrBlobStreamDetached.code);
  }

  std::unique_ptr<TKSTDatabase> database_;
};

struct Ending {
  const char* name;
  std::function<void(TKSTTable&)> end;
  const char* picture_after;  // of record 1, read again
};

TEST_F(KeptBlobStreamTest, AWriteStreamKeptPastPostOrCancelRefusesUseAndIsDestroyedSafely) {
  const Ending endings[] = {
      {"Post", [](TKSTTable& t) { t.Post(); }, "hello"},
      {"Cancel", [](TKSTTable& t) { t.Cancel(); }, "picture 1"},
      {"Close", [](TKSTTable& t) { t.Close(); }, "picture 1"},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    auto t = Table();
    t->Open();
    ASSERT_TRUE(t->Locate("ID", Variant::FromInteger(1), {}));
    t->Edit();
    auto out = t->CreateBlobStream(t->FieldByName("Picture"), bmWrite);
    out->WriteBuffer("hello", 5);
    e.end(*t);
    ExpectRefused(*out);
    out.reset();
    // The table goes on: the record holds what the ending kept, and a new
    // stream on it works.
    if (!t->Active()) t->Open();
    ASSERT_TRUE(t->Locate("ID", Variant::FromInteger(1), {}));
    EXPECT_EQ(t->FieldByName("Picture").AsString(), e.picture_after);
    t->Edit();
    {
      auto again = t->CreateBlobStream(t->FieldByName("Picture"), bmWrite);
      again->WriteBuffer("picture 1", 9);
    }
    t->Post();
    EXPECT_EQ(t->FieldByName("Picture").AsString(), "picture 1");
    EXPECT_EQ(t->RecordCount(), 2);
  }
}

TEST_F(KeptBlobStreamTest, AStreamOfAnInsertedRecordKeptPastPostOrCancelIsRefused) {
  for (const bool post : {true, false}) {
    SCOPED_TRACE(post ? "Post" : "Cancel");
    auto t = Table();
    t->Open();
    t->Append();
    t->FieldByName("ID").SetAsInteger(3);
    auto out = t->CreateBlobStream(t->FieldByName("Picture"), bmWrite);
    out->WriteBuffer("new", 3);
    if (post)
      t->Post();
    else
      t->Cancel();
    ExpectRefused(*out);
    out.reset();
    EXPECT_EQ(t->RecordCount(), post ? 3 : 2);
    if (post) {
      EXPECT_EQ(t->FieldByName("Picture").AsString(), "new");
      t->Delete();
    }
  }
}

TEST_F(KeptBlobStreamTest, AReadStreamKeptWhileTheTableClosesIsRefusedAndDestroyedSafely) {
  auto t = Table();
  t->Open();
  ASSERT_TRUE(t->Locate("ID", Variant::FromInteger(2), {}));
  auto in = t->CreateBlobStream(t->FieldByName("Picture"), bmRead);
  char first[3] = {};
  in->ReadBuffer(first, 3);
  EXPECT_EQ(std::string(first, 3), "pic");
  // A second stream, also kept, of another record.
  t->First();
  auto other = t->CreateBlobStream(t->FieldByName("Picture"), bmRead);
  t->Close();
  ExpectRefused(*in);
  ExpectRefused(*other);
  in.reset();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  t.reset();
  other.reset();
}

TEST_F(KeptBlobStreamTest, AReadStreamOfABrowsedRecordStaysUsableAcrossAnotherFieldsPost) {
  // Only the write streams go with a Post: a reader of the record opened
  // before the edit reads on.
  auto t = Table();
  t->Open();
  ASSERT_TRUE(t->Locate("ID", Variant::FromInteger(2), {}));
  auto in = t->CreateBlobStream(t->FieldByName("Picture"), bmRead);
  t->Edit();
  t->FieldByName("ID").SetAsInteger(20);
  t->Post();
  std::string back(9, '\0');
  in->ReadBuffer(back.data(), 9);
  EXPECT_EQ(back, "picture 2");
}

}  // namespace
}  // namespace kst
