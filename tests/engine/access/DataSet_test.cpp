// The dataset component over a list cursor: record buffers and navigation,
// record numbers and bookmarks, editing with every result code of the
// cursor, whole-record adds, field data of every mapped type, calculated
// fields, filters by callback, and BLOB streams.
#include "engine/access/DataSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/access/DataSetErrors.h"
#include "engine/access/Engine.h"
#include "engine/access/EngineError.h"
#include "engine/core/DataTypes.h"
#include "tests/engine/access/ListCursor.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace platform;
using test::CodeOf;
using test::ListColumn;
using test::ListCursor;

// A dataset whose cursor is a list cursor the test prepared; the test keeps
// it, so that the dataset can close and open again over the same records.
class ListDataSet : public TKSTDataSet {
 public:
  explicit ListDataSet(std::unique_ptr<ListCursor> cursor) : list_(std::move(cursor)) {
    SetDatabaseName("MEMORY");
    SetExternalCursor(list_.get());
  }
  ~ListDataSet() override {
    Destroying();
    Close();
  }
  ListCursor& List() { return *list_; }

 private:
  std::unique_ptr<ListCursor> list_;
};

class DataSetTest : public ::testing::Test {
 protected:
  TKSTEngine engine_;

  // Five records: Id 1..5, Name "n1".."n5".
  static std::unique_ptr<ListCursor> FiveRecords() {
    auto cursor = std::make_unique<ListCursor>(
        std::vector<ListColumn>{{"Id", fkInteger}, {"Name", fkString, 10}, {"Picture", fkGraphic}});
    for (int i = 1; i <= 5; ++i)
      cursor->Add([i](ListCursor& c) {
        c.SetInt(0, i);
        TKSTVariant name;
        name.SetAsString("n" + std::to_string(i));
        c.SetFieldValue(name, 1, nullptr, true);
      });
    return cursor;
  }

  static std::vector<int> ReadForward(TDataSet& ds) {
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("Id").AsInteger());
    return ids;
  }
  static std::vector<int> ReadBackward(TDataSet& ds) {
    std::vector<int> ids;
    for (ds.Last(); !ds.Bof(); ds.Prior()) ids.push_back(ds.FieldByName("Id").AsInteger());
    return ids;
  }
};

TEST_F(DataSetTest, NavigatesBothWaysAndCountsRecords) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ReadForward(ds), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadBackward(ds), (std::vector<int>{5, 4, 3, 2, 1}));
  ds.First();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "n1");
}

TEST_F(DataSetTest, RecordNumberIsSetAndReadAndIsMinusOneWhileInserting) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  for (int n : {4, 1, 5, 2}) {
    ds.SetRecNo(n);
    EXPECT_EQ(ds.RecNo(), n);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), n);
  }
  ds.Insert();
  EXPECT_EQ(ds.RecNo(), -1);
  ds.Cancel();
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(DataSetTest, FilterCallbackShowsOnlyAcceptedRecordsBothWays) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("Id").AsInteger() % 2 == 1; });
  ds.SetFiltered(true);
  EXPECT_EQ(ReadForward(ds), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(ReadBackward(ds), (std::vector<int>{5, 3, 1}));
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Refresh();
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 5);
}

TEST_F(DataSetTest, FilterHandlerThatDecidesNothingShowsEveryRecord) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  int calls = 0;
  ds.SetOnFilterRecord([&](TDataSet&, bool&) { ++calls; });
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_GT(calls, 0);
}

TEST_F(DataSetTest, EveryCursorResultCodeSurfacesAsItsEngineError) {
  for (int32_t code = -1; code >= -13; --code) {
    SCOPED_TRACE(code);
    ListDataSet ds(FiveRecords());
    ds.Open();
    ds.SetRecNo(2);
    // Edit.
    ds.List().next_edit = code;
    try {
      ds.Edit();
      ADD_FAILURE() << "edit raised nothing";
    } catch (const EKSTEngineError& e) {
      EXPECT_EQ(e.ResultCode(), code);
    }
    EXPECT_EQ(ds.State(), dsBrowse);
    // Post: the dataset stays in the edit state.
    ds.Edit();
    ds.FieldByName("Name").SetAsString("x");
    ds.List().next_post = code;
    ds.List().next_message = "Constraint C1 violated";
    try {
      ds.Post();
      ADD_FAILURE() << "post raised nothing";
    } catch (const EKSTEngineError& e) {
      EXPECT_EQ(e.ResultCode(), code);
      if (code == rcConstraintViolated) {
        EXPECT_NE(std::string(e.what()).find("Constraint C1 violated"), std::string::npos);
      }
    }
    EXPECT_EQ(ds.State(), dsEdit);
    // Cancel.
    ds.List().next_cancel = code;
    EXPECT_THROW(ds.Cancel(), EKSTEngineError);
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    // Delete.
    ds.List().next_delete = code;
    try {
      ds.Delete();
      ADD_FAILURE() << "delete raised nothing";
    } catch (const EKSTEngineError& e) {
      EXPECT_EQ(e.ResultCode(), code);
    }
    EXPECT_EQ(ds.RecordCount(), 5);
  }
}

TEST_F(DataSetTest, ClosingWhileEditingGivesTheCursorItsCancel) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  ds.Edit();
  ds.FieldByName("Name").SetAsString("dropped");
  ds.Close();
  EXPECT_EQ(ds.List().cancels, 1);
  ds.Open();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "n1");
}

TEST_F(DataSetTest, EditPostInsertAndDeleteReachTheList) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  ds.SetRecNo(3);
  ds.Edit();
  ds.FieldByName("Id").SetAsInteger(30);
  ds.Post();
  EXPECT_EQ(ds.List().IntOf(2, 0), 30);
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(6);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 6);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 6);
  ds.SetRecNo(1);
  ds.Delete();
  EXPECT_EQ(ReadForward(ds), (std::vector<int>{2, 30, 4, 5, 6}));
}

TEST_F(DataSetTest, AddRecordRaisesEveryRefusal) {
  struct Case {
    int32_t code;
    bool engine_error;
  };
  for (const Case& c : {Case{rcInsertFailed, false}, Case{rcConstraintViolated, true}, Case{rcRecordLocked, true},
                        Case{rcTableLocked, true}}) {
    SCOPED_TRACE(c.code);
    ListDataSet ds(FiveRecords());
    ds.Open();
    ds.List().next_post = c.code;
    ds.List().next_message = "Id must be positive";
    try {
      ds.AppendRecord({Variant::FromInteger(-7)});
      ADD_FAILURE() << "no error";
    } catch (const EKSTEngineError& e) {
      EXPECT_TRUE(c.engine_error);
      EXPECT_EQ(e.ResultCode(), c.code);
    } catch (const EDatabaseError& e) {
      EXPECT_FALSE(c.engine_error);
      EXPECT_STREQ(e.what(), "Error adding record");
    }
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 5);
  }
  ListDataSet ds(FiveRecords());
  ds.Open();
  ds.AppendRecord({Variant::FromInteger(9), Variant::FromString("nine")});
  EXPECT_EQ(ds.RecordCount(), 6);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "nine");
}

TEST_F(DataSetTest, BookmarksStayValidAcrossEditsAndCompareByPosition) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  ds.SetRecNo(4);
  const TBookmark fourth = ds.GetBookmark();
  ASSERT_EQ(fourth.size(), 7u);
  ds.SetRecNo(2);
  const TBookmark second = ds.GetBookmark();
  ds.Edit();
  ds.FieldByName("Name").SetAsString("changed");
  ds.Post();
  EXPECT_TRUE(ds.BookmarkValid(fourth));
  ds.GotoBookmark(fourth);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 4);
  EXPECT_EQ(ds.CompareBookmarks(second, fourth), -1);
  EXPECT_EQ(ds.CompareBookmarks(fourth, second), 1);
  EXPECT_EQ(ds.CompareBookmarks(fourth, fourth), 0);
  EXPECT_EQ(ds.CompareBookmarks(fourth, {}), -1);
  EXPECT_EQ(ds.CompareBookmarks({}, fourth), 1);
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  ds.List().DeleteBehind(1);
  EXPECT_FALSE(ds.BookmarkValid(second));
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 4);
}

TEST_F(DataSetTest, DatabaseNameAndInMemoryFollowEachOther) {
  ListDataSet ds(FiveRecords());
  ds.SetDatabaseName("memory");
  EXPECT_TRUE(ds.InMemory());
  ds.SetDatabaseName("Game");
  EXPECT_FALSE(ds.InMemory());
  ds.SetInMemory(true);
  EXPECT_EQ(ds.DatabaseName(), "MEMORY");
  ds.SetDatabaseName("");
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
}

TEST_F(DataSetTest, OpenHoldsTheDatabaseAndCloseGivesItBack) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  ASSERT_NE(ds.Database(), nullptr);
  EXPECT_TRUE(ds.HoldsUsage(urCursorOpen));
  TKSTDatabase* db = ds.Database();
  EXPECT_EQ(db->DataSetCount(), 1);
  ds.Close();
  EXPECT_EQ(ds.Database(), nullptr);
  EXPECT_FALSE(ds.HoldsUsage(urCursorOpen));
}

// Every platform field type the engine maps, written and read back.
TEST_F(DataSetTest, FieldValuesOfEveryMappedTypeRoundTrip) {
  auto cursor = std::make_unique<ListCursor>(std::vector<ListColumn>{
      {"G", fkGuid, 38}, {"W", fkWideString, 20}, {"D", fkDate}, {"T", fkTime}, {"DT", fkDateTime},
      {"TS", fkTimeStamp}, {"F", fkFloat}, {"C", fkCurrency}, {"B", fkLogical}, {"S", fkSmallInt},
      {"Y", fkByte}, {"U", fkCardinal}, {"L", fkLargeInt}, {"X", fkExtended}, {"Bs", fkBytes, 4},
      {"AS", fkAutoIncSmallInt}, {"AT", fkAutoIncShortInt}});
  ListDataSet ds(std::move(cursor));
  ds.Open();
  EXPECT_EQ(ds.FieldDefs().Find("G").Size(), 38);
  const std::string guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  const std::u16string wide = u"\u0150rz\u0151 \u00e1rv\u00edzt\u0171r\u0151";
  const TDateTime old_date = EncodeDate(1850, 3, 15);
  const TDateTime new_date = EncodeDate(2026, 12, 13);
  const TDateTime time = EncodeTime(13, 45, 12, 345);
  TSQLTimeStamp stamp;
  stamp.Year = 1850, stamp.Month = 3, stamp.Day = 15, stamp.Hour = 23, stamp.Minute = 59, stamp.Second = 58;
  stamp.Fractions = 7;
  ds.Append();
  ds.FieldByName("G").SetAsString(guid);
  ds.FieldByName("W").SetAsWideString(wide);
  ds.FieldByName("D").SetAsDateTime(old_date);
  ds.FieldByName("T").SetAsDateTime(time);
  ds.FieldByName("DT").SetAsDateTime(new_date + time);
  dynamic_cast<TSQLTimeStampField&>(ds.FieldByName("TS")).SetAsSQLTimeStamp(stamp);
  ds.FieldByName("F").SetAsFloat(-1234.5625);
  ds.FieldByName("C").SetAsFloat(19.99);
  ds.FieldByName("B").SetAsBoolean(true);
  ds.FieldByName("S").SetAsInteger(-300);
  ds.FieldByName("Y").SetAsInteger(250);
  ds.FieldByName("U").SetAsLargeInt(4000000000LL);
  ds.FieldByName("L").SetAsLargeInt(-9000000000000LL);
  ds.FieldByName("X").SetAsFloat(2.5);
  ds.FieldByName("Bs").SetAsString(std::string("\x01\x00\xff\x7f", 4));
  ds.FieldByName("AS").SetAsInteger(-1234);
  ds.FieldByName("AT").SetAsInteger(-12);
  ds.Post();
  ds.Close();
  ds.Open();
  ds.First();
  EXPECT_EQ(ds.FieldByName("G").AsString(), guid);
  EXPECT_EQ(ds.FieldByName("W").AsWideString(), wide);
  EXPECT_EQ(ds.FieldByName("D").AsDateTime(), old_date);
  EXPECT_NEAR(ds.FieldByName("T").AsDateTime(), time, 1e-9);
  EXPECT_NEAR(ds.FieldByName("DT").AsDateTime(), new_date + time, 1e-9);
  const TSQLTimeStamp back = dynamic_cast<TSQLTimeStampField&>(ds.FieldByName("TS")).AsSQLTimeStamp();
  EXPECT_EQ(std::memcmp(&back, &stamp, sizeof stamp), 0);
  EXPECT_EQ(ds.FieldByName("F").AsFloat(), -1234.5625);
  EXPECT_EQ(ds.FieldByName("C").AsFloat(), 19.99);
  EXPECT_TRUE(ds.FieldByName("B").AsBoolean());
  EXPECT_EQ(ds.FieldByName("S").AsInteger(), -300);
  EXPECT_EQ(ds.FieldByName("Y").AsInteger(), 250);
  EXPECT_EQ(ds.FieldByName("U").AsLargeInt(), 4000000000LL);
  EXPECT_EQ(ds.FieldByName("L").AsLargeInt(), -9000000000000LL);
  EXPECT_EQ(ds.FieldByName("X").AsFloat(), 2.5);
  EXPECT_EQ(ds.FieldByName("Bs").AsString(), std::string("\x01\x00\xff\x7f", 4));
  EXPECT_EQ(ds.FieldByName("AS").AsInteger(), -1234);
  EXPECT_EQ(ds.FieldByName("AT").AsInteger(), -12);
  // The date keeps its day number in both forms.
  int32_t day = 0;
  ASSERT_TRUE(ds.FieldByName("D").GetData(&day));
  EXPECT_EQ(day, DateTimeToStoredDate(old_date));
}

TEST_F(DataSetTest, CalculatedWideStringAndLookupValuesAreKeptWhole) {
  ListDataSet ds(FiveRecords());
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("Id");
  id->SetDataSet(&ds);
  auto* calc = new TWideStringField(&ds, 60);
  calc->SetFieldName("Caption");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&ds);
  auto* look = new TIntegerField(&ds);
  look->SetFieldName("Twice");
  look->SetFieldKind(fkLookup);
  look->SetDataSet(&ds);
  ds.OnCalcFields = [](TDataSet& d) {
    const int v = d.FieldByName("Id").AsInteger();
    std::u16string text = u"K\u00e9p sz\u00e1ma: ";
    for (int i = 0; i < 40; ++i) text += static_cast<char16_t>(u'0' + (v + i) % 10);
    d.FieldByName("Caption").SetAsWideString(text);
    d.FieldByName("Twice").SetAsInteger(v * 2);
  };
  ds.Open();
  ds.SetRecNo(3);
  const std::u16string caption = ds.FieldByName("Caption").AsWideString();
  EXPECT_EQ(caption.size(), 51u);
  EXPECT_EQ(caption.substr(0, 11), u"K\u00e9p sz\u00e1ma: ");
  EXPECT_EQ(caption.back(), u'2');
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 6);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 8);
  ds.Close();
}

TEST_F(DataSetTest, BlobStreamsWriteReadAndFlagTheField) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  ds.SetRecNo(2);
  TField& picture = ds.FieldByName("Picture");
  // Writing needs the edit or insert state.
  EXPECT_EQ(CodeOf([&] { ds.CreateBlobStream(picture, bmWrite); }), 10111);
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  for (int i = 0; i < 3000; ++i) jpeg += static_cast<char>(i * 7);
  ds.Edit();
  {
    auto out = ds.CreateBlobStream(picture, bmWrite);
    out->WriteBuffer(jpeg.data(), static_cast<int32_t>(jpeg.size()));
  }
  EXPECT_TRUE(picture.Modified());
  ds.Post();
  EXPECT_EQ(ds.List().Blob(1, 2), jpeg);
  // Two readers at once, each from position 0; reading flags nothing.
  auto first = ds.CreateBlobStream(picture, bmRead);
  auto second = ds.CreateBlobStream(picture, bmRead);
  EXPECT_EQ(first->GetPosition(), 0);
  std::string a(jpeg.size(), '\0'), b(10, '\0');
  first->ReadBuffer(a.data(), static_cast<int32_t>(a.size()));
  second->ReadBuffer(b.data(), 10);
  EXPECT_EQ(a, jpeg);
  EXPECT_EQ(b, jpeg.substr(0, 10));
  first.reset();
  second.reset();
  EXPECT_FALSE(picture.Modified());
  EXPECT_EQ(ds.List().open_blobs(), 0u);
  // A stream its caller keeps past the dataset's close is refused.
  auto kept = ds.CreateBlobStream(picture, bmRead);
  ds.Close();
  char c;
  EXPECT_EQ(CodeOf([&] { kept->Read(&c, 1); }), kErrBlobStreamDetached.code);
  EXPECT_EQ(ds.List().open_blobs(), 0u);
}

// A BLOB of a record another session deleted reads nothing, and the dataset
// stays where it stands: in edit the user's change stays pending, and while
// browsing the next move goes on to the record after the vanished one (a
// scan passes over none).
TEST_F(DataSetTest, BlobOfAVanishedRecordReadsNothingAndKeepsThePlace) {
  ListDataSet ds(FiveRecords());
  ds.Open();
  ds.SetRecNo(2);
  ds.Edit();
  ds.FieldByName("Name").SetAsString("pending");
  ds.List().DeleteBehind(1);
  {
    auto stream = ds.CreateBlobStream(ds.FieldByName("Picture"), bmRead);
    char c;
    EXPECT_EQ(stream->Read(&c, 1), 0);
  }
  // The user's change is still pending: no refresh posted or cancelled it.
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "pending");
  ds.Cancel();
  ds.SetRecNo(2);
  ASSERT_EQ(ds.FieldByName("Id").AsInteger(), 3);
  ds.List().DeleteBehind(2);
  {
    auto stream = ds.CreateBlobStream(ds.FieldByName("Picture"), bmRead);
    char c;
    EXPECT_EQ(stream->Read(&c, 1), 0);
  }
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 4);
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, ReadOnlyRefusesEditingAndBlobWriting) {
  ListDataSet ds(FiveRecords());
  ds.SetReadOnly(true);
  ds.Open();
  EXPECT_FALSE(ds.CanModify());
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_EQ(CodeOf([&] { ds.CreateBlobStream(ds.FieldByName("Picture"), bmWrite); }), 10107);
}

}  // namespace
}  // namespace kst
