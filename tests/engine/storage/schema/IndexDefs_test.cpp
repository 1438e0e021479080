// Index definitions: columns, copying, the index lookup by field list and the
// stored form.
#include "engine/storage/schema/IndexDefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/storage/schema/FieldDefs.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/streams/MemoryStream.h"
#include "tests/engine/storage/schema/SchemaBytes.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::FillStream;
using test::SchemaBytes;
using test::StreamBytes;
using Names = std::vector<std::string>;

// Appends a definition to defs through AddIndexDef, then names it, sets its ObjectID and its
// columns from three parallel lists. It returns that definition so callers can set further fields,
// such as IsTemporary or RootPage, before saving or searching.
TKSTIndexDef* AddIndex(TKSTIndexDefs& defs, const std::string& name, int32_t id,
                       const Names& columns, const Names& directions, const Names& cases) {
  TKSTIndexDef* d = defs.AddIndexDef();
  d->SetName(name);
  d->ObjectID = id;
  d->SetColumns(columns, directions, cases);
  return d;
}

// A fresh definition has no columns, IndexKind 0, IsTemporary 0, and RootPage and OwnerSession
// both at -1.
TEST(IndexDef, NewDefinitionAndColumnCount) {
  TKSTIndexDef d;
  EXPECT_EQ(d.IndexKind, 0);
  EXPECT_EQ(d.RootPage, -1);
  EXPECT_EQ(d.OwnerSession, -1);
  EXPECT_EQ(d.IsTemporary, 0);
  EXPECT_EQ(d.GetColumnCount(), 0);

  // Direction and case texts are compared exactly. "DESC" sets Descending, but "desc" leaves it 0.
  // Likewise "NO_CASE" sets CaseInsensitive, but "no_case" does not. SetColumns also gives each
  // column a MaxIndexedLength of 20.
  d.SetColumns({"A", "B", "C"}, {"DESC", "desc", "ASC"}, {"NO_CASE", "CASE", "no_case"});
  EXPECT_EQ(d.GetColumn(0).Descending, 1);
  EXPECT_EQ(d.GetColumn(1).Descending, 0);  // only "DESC" exactly
  EXPECT_EQ(d.GetColumn(0).CaseInsensitive, 1);
  EXPECT_EQ(d.GetColumn(2).CaseInsensitive, 0);  // only "NO_CASE" exactly
  EXPECT_EQ(d.GetColumn(2).MaxIndexedLength, 20);

  // Shrinking with SetColumnCount keeps the leading columns. Growing again appends blank columns
  // whose name is empty and whose flags and MaxIndexedLength are all 0, not the 20 that SetColumns
  // gives.
  d.SetColumnCount(1);
  EXPECT_EQ(d.GetColumn(0).ColumnFieldName(), "A");
  d.SetColumnCount(2);
  const TKSTIndexColumn& added = d.GetColumn(1);
  EXPECT_EQ(added.ColumnFieldName(), "");
  EXPECT_EQ(added.Descending, 0);
  EXPECT_EQ(added.CaseInsensitive, 0);
  EXPECT_EQ(added.MaxIndexedLength, 0);
  // With two columns, index 2 is past the end, and GetColumn raises platform::EListError rather
  // than returning a blank column.
  EXPECT_THROW(d.GetColumn(2), platform::EListError);
}

// The names list is compared with the directions list first, and the message carries both lengths.
// Here that is 2 names against 1 direction, giving "L1 = 2, L2 = 1".
TEST(IndexDef, SetColumnsRefusesListsOfDifferentLengths) {
  TKSTIndexDef d;
  EXPECT_NE(test::MessageOf([&] { d.SetColumns({"A", "B"}, {""}, {"", ""}); }, kErrSetColumnsDirectionsLength.code)
                .find("L1 = 2, L2 = 1"),
            std::string::npos);
  // When names and directions agree in length, a cases list of a different length raises its own,
  // separate code.
  EXPECT_EQ(CodeOf([&] { d.SetColumns({"A"}, {""}, {}); }), kErrSetColumnsCasesLength.code);
}

TEST(IndexDef, AssignCopiesTheMemoryOnlyFieldsToo) {
  TKSTIndexDef s;
  s.SetName("ByPont");
  s.ObjectID = 4;
  s.IndexKind = 0;
  s.IsUnique = 1;
  s.IsPrimary = 1;
  s.RootPage = 77;
  s.SetColumns({"Pont", "LogInName"}, {"DESC", ""}, {"", "NO_CASE"});
  s.GetColumn(1).MaxIndexedLength = 5;
  // IsTemporary, OwnerSession, ChangeStamp and AuxIndexInteger do not appear in the stored form
  // that ByName lays out, yet Assign copies them as well.
  s.IsTemporary = 255;
  s.OwnerSession = 3;
  s.ChangeStamp = 99;
  s.AuxIndexInteger = 8;
  TKSTIndexDef d;
  // The target starts with 5 columns, so the count of 2 afterwards shows that Assign replaces the
  // column list instead of merging into it.
  d.SetColumnCount(5);
  d.Assign(s);
  EXPECT_EQ(d.Name(), "ByPont");
  EXPECT_EQ(d.ObjectID, 4);
  EXPECT_EQ(d.IsUnique, 1);
  EXPECT_EQ(d.IsPrimary, 1);
  EXPECT_EQ(d.RootPage, 77);
  ASSERT_EQ(d.GetColumnCount(), 2);
  EXPECT_EQ(d.GetColumn(0).Descending, 1);
  EXPECT_EQ(d.GetColumn(1).ColumnFieldName(), "LogInName");
  EXPECT_EQ(d.GetColumn(1).CaseInsensitive, 1);
  EXPECT_EQ(d.GetColumn(1).MaxIndexedLength, 5);
  EXPECT_EQ(d.IsTemporary, 255);
  EXPECT_EQ(d.OwnerSession, 3);
  EXPECT_EQ(d.ChangeStamp, 99);
  EXPECT_EQ(d.AuxIndexInteger, 8);
}

// ---------------------------------------------------------------- lookup

class FindIndex : public ::testing::Test {
 protected:
  // Two fields are set up: A, a string of 10, and B, an integer. Four indexes follow with ids 10,
  // 20, 30 and 40, in that list order, so the lowest id that fits is the first match. PairNoCase
  // names its column "a" in lower case. The temporary index belongs to session 5.
  void SetUp() override {
    fields_.AddFieldDef()->SetName("A");
    fields_.GetFieldDef(0)->SetDataType(fkString, 10);
    fields_.AddFieldDef()->SetName("B");
    fields_.GetFieldDef(1)->SetDataType(fkInteger, 0);
    AddIndex(indexes_, "AscCase", 10, {"A"}, {""}, {""});
    AddIndex(indexes_, "Desc", 20, {"A"}, {"DESC"}, {""});
    AddIndex(indexes_, "PairNoCase", 30, {"a", "B"}, {"", ""}, {"NO_CASE", "NO_CASE"});
    TKSTIndexDef* temp = AddIndex(indexes_, "TEMPORARY_INDEX_X", 40, {"B"}, {"DESC"}, {"NO_CASE"});
    temp->IsTemporary = 255;
    temp->OwnerSession = 5;
  }
  // Wraps the pointer-taking lookup so each case can pass plain vectors. The session defaults to
  // 1, which does not own the temporary index.
  int32_t Find(const Names& names, const Names& directions, const Names& cases,
               int32_t session = 1) {
    return indexes_.FindIndexForFields(&names, &directions, fields_, session, &cases);
  }
  TKSTFieldDefs fields_;
  TKSTIndexDefs indexes_;
};

TEST_F(FindIndex, MatchesLeadingColumnsByNameDirectionAndCase) {
  struct Case {
    Names names, directions, cases;
    int32_t session;
    int32_t want;
  };
  // Two traces. First, {"A"} {"ASC"} {"NO_CASE"}: AscCase keeps case and Desc is descending, so
  // PairNoCase (30) is taken on its leading column. Second, {"A"} {"ASC"} {"CASE"}: PairNoCase
  // ignores case, so AscCase (10) is taken. An empty direction or case accepts any column.
  const Case cases[] = {
      {{"A"}, {""}, {""}, 1, 10},                  // first index with A, any direction
      {{"a"}, {"anything"}, {"x"}, 1, 10},         // names compare without case
      {{"A"}, {"DESC"}, {""}, 1, 20},              // skips the ascending one
      {{"A"}, {"ASC"}, {"NO_CASE"}, 1, 30},        // leading column of a longer index
      {{"A"}, {"ASC"}, {"CASE"}, 1, 10},
      {{"A", "B"}, {"", "ASC"}, {"", ""}, 1, 30},
      {{"A", "B"}, {"", "DESC"}, {"", ""}, 1, -1},
      {{"B"}, {""}, {"CASE"}, 5, 40},              // CASE does not bind a number field
      {{"A"}, {""}, {"NO_CASE"}, 1, 30},           // NO_CASE binds every field
      {{"B"}, {"DESC"}, {""}, 1, -1},              // another session's temporary index
      {{"A", "B", "A"}, {"", "", ""}, {"", "", ""}, 1, -1},  // more names than columns
      {{"C"}, {""}, {""}, 1, -1},
      {{}, {}, {}, 1, 10},                         // no names: the first index
  };
  // HasIndexForFields is checked against the same inputs and must be true exactly when the lookup
  // finds an index.
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.names, c.directions, c.cases, c.session), c.want)
        << c.names.size() << (c.names.empty() ? "" : c.names[0]);
    EXPECT_EQ(indexes_.HasIndexForFields(&c.names, &c.directions, fields_, c.session, &c.cases),
              c.want != -1);
  }
}

// Each missing list raises its own code. Length mismatches are measured against the names list,
// one code for directions and one for cases.
TEST_F(FindIndex, RefusesMissingAndUnequalLists) {
  const Names one = {"A"}, none = {};
  EXPECT_EQ(CodeOf([&] { indexes_.FindIndexForFields(nullptr, &one, fields_, 1, &one); }), kErrFindIndexNamesNil.code);
  EXPECT_EQ(CodeOf([&] { indexes_.FindIndexForFields(&one, nullptr, fields_, 1, &one); }), kErrFindIndexDirectionsNil.code);
  EXPECT_EQ(CodeOf([&] { indexes_.FindIndexForFields(&one, &one, fields_, 1, nullptr); }), kErrFindIndexCasesNil.code);
  EXPECT_EQ(CodeOf([&] { indexes_.FindIndexForFields(&one, &none, fields_, 1, &one); }), kErrFindIndexDirectionsLength.code);
  EXPECT_EQ(CodeOf([&] { indexes_.FindIndexForFields(&one, &one, fields_, 1, &none); }), kErrFindIndexCasesLength.code);
}

// ---------------------------------------------------------------- stream form

// The stored form of one index "ByName" (id 3, unique, root page 9) on
// LogInName descending without case, max length 20.
void ByName(SchemaBytes& b) {
  // The stored order of an index is the common Base (name length byte, name, int32 id), then kind,
  // unique and primary bytes, then the int32 column count and the int32 root page. After those
  // come the columns, each as a name text, a descending byte, a case byte and an int32 max length.
  // Each item carries the code its reader raises when cut.
  b.Base("ByName", 3).U8(0, kErrIndexKindRead.code).U8(1, kErrIndexUniqueRead.code).U8(0, kErrIndexPrimaryRead.code);
  b.I32(1, kErrIndexColumnCountRead.code).I32(9, kErrIndexRootPageRead.code);
  b.Text("LogInName", kErrIndexColumnNameLengthRead.code, kErrIndexColumnNameRead.code).U8(1, kErrIndexColumnDescendingRead.code).U8(1, kErrIndexColumnCaseRead.code).I32(20, kErrIndexColumnMaxLengthRead.code);
}

TEST(IndexDefs, StoredFormLeavesTemporaryIndexesOut) {
  TKSTIndexDefs defs;
  TKSTIndexDef* temp = AddIndex(defs, "TEMPORARY_INDEX_1", 50, {"Pont"}, {""}, {""});
  temp->IsTemporary = 255;
  TKSTIndexDef* by_name = AddIndex(defs, "ByName", 3, {"LogInName"}, {"DESC"}, {"NO_CASE"});
  by_name->IsUnique = 1;
  by_name->RootPage = 9;
  AddIndex(defs, "ByID", 1, {}, {}, {});
  TKSTMemoryStream s;
  defs.SaveToStream(s);

  SchemaBytes want;
  // The saved count is 2 because the temporary index is skipped. Its code is 0 because this form
  // is only compared, never cut.
  want.I32(2, 0);
  ByName(want);
  // ByID has no columns, so its form ends at a column count of 0 and its default root page of -1.
  want.Base("ByID", 1).U8(0, 0).U8(0, 0).U8(0, 0).I32(0, 0).I32(-1, 0);
  EXPECT_EQ(StreamBytes(s), want.Bytes());

  // The save leaves the stream positioned at its end, so it must be rewound before the same bytes
  // can be loaded.
  s.SetPosition(0);
  TKSTIndexDefs loaded;
  loaded.LoadFromStream(s);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.LoadedCount, 2);
  // The lower-case "byname" finds "ByName", so FindIndexDef compares names without case.
  const TKSTIndexDef& d = *loaded.FindIndexDef("byname");
  EXPECT_EQ(d.ObjectID, 3);
  EXPECT_EQ(d.IsUnique, 1);
  EXPECT_EQ(d.RootPage, 9);
  EXPECT_EQ(d.GetColumn(0).ColumnFieldName(), "LogInName");
  EXPECT_EQ(d.GetColumn(0).Descending, 1);
  EXPECT_EQ(d.GetColumn(0).CaseInsensitive, 1);
  EXPECT_EQ(d.GetColumn(0).MaxIndexedLength, 20);
}

// One index with one column yields 14 write codes in stored order, from the list count through the
// column's max length. This shows that every item is written by its own checked write.
TEST(IndexDefs, ShortWritesRaiseTheirWriteCodes) {
  TKSTIndexDefs defs;
  AddIndex(defs, "I", 1, {"A"}, {""}, {""});
  const std::vector<int32_t> want = {kErrIndexListCountWrite.code, kErrDefNameLengthWrite.code, kErrDefNameWrite.code, kErrDefObjectIDWrite.code, kErrIndexKindWrite.code, kErrIndexUniqueWrite.code, kErrIndexPrimaryWrite.code, kErrIndexColumnCountWrite.code,
                                     kErrIndexRootPageWrite.code, kErrIndexColumnNameLengthWrite.code, kErrIndexColumnNameWrite.code, kErrIndexColumnDescendingWrite.code, kErrIndexColumnCaseWrite.code, kErrIndexColumnMaxLengthWrite.code};
  EXPECT_EQ(test::ShortWriteCodes(defs), want);
}

// The stream holds no IsTemporary flag, so loading resets it to 0. It also replaces the 4 pre-set
// columns with the single stored one.
TEST(IndexDef, LoadingClearsTheTemporaryFlag) {
  SchemaBytes form;
  ByName(form);
  TKSTMemoryStream s;
  FillStream(s, form.Bytes());
  TKSTIndexDef d;
  d.IsTemporary = 255;
  d.SetColumnCount(4);
  d.LoadFromStream(s);
  EXPECT_EQ(d.IsTemporary, 0);
  EXPECT_EQ(d.GetColumnCount(), 1);
}

TEST(IndexDefs, EveryCutOfAStoredListRaisesItsItemsCode) {
  SchemaBytes list;
  list.I32(2, kErrDefListCountRead.code);
  ByName(list);
  // The second index, "Two", has two columns and a root page of -1. This way cuts are checked in a
  // later list item and in a column after the first.
  list.Base("Two", 8).U8(0, kErrIndexKindRead.code).U8(0, kErrIndexUniqueRead.code).U8(1, kErrIndexPrimaryRead.code);
  list.I32(2, kErrIndexColumnCountRead.code).I32(-1, kErrIndexRootPageRead.code);
  list.Text("LogInName", kErrIndexColumnNameLengthRead.code, kErrIndexColumnNameRead.code).U8(0, kErrIndexColumnDescendingRead.code).U8(0, kErrIndexColumnCaseRead.code).I32(20, kErrIndexColumnMaxLengthRead.code);
  list.Text("B", kErrIndexColumnNameLengthRead.code, kErrIndexColumnNameRead.code).U8(1, kErrIndexColumnDescendingRead.code).U8(0, kErrIndexColumnCaseRead.code).I32(20, kErrIndexColumnMaxLengthRead.code);
  // Every prefix of the list is loaded into a fresh object and must raise exactly the code of the
  // item the cut falls in. Items whose code is 0 are skipped.
  list.CheckTruncations([](platform::TStream& in) {
    TKSTIndexDefs d;
    d.LoadFromStream(in);
  });
  SchemaBytes single;
  ByName(single);
  single.CheckTruncations([](platform::TStream& in) {
    TKSTIndexDef d;
    d.LoadFromStream(in);
  });
  // Without columns nothing guards the root page: a cut inside it is its own.
  SchemaBytes bare;
  bare.Base("Bare", 4).U8(0, kErrIndexKindRead.code).U8(0, kErrIndexUniqueRead.code).U8(0, kErrIndexPrimaryRead.code);
  bare.I32(0, kErrIndexColumnCountRead.code).I32(7, kErrIndexRootPageRead.code);
  bare.CheckTruncations([](platform::TStream& in) {
    TKSTIndexDef d;
    d.LoadFromStream(in);
  });
}

// A count beyond what the stream holds allocates nothing for it: the items
// that are there load, and the one the stream ends in raises its own code.
// Only a negative count, which no writer produces, is refused as such.
TEST(IndexDefs, CountsBeyondTheStreamEndInTheCodeOfTheItemCut) {
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
    int32_t code;
    int32_t kept;
  };
  const Case cases[] = {
      {"list count", 0, 0x10000000, kErrDefNameLengthRead.code, 1},
      {"negative list count", 0, -1, kErrStoredCountInvalid.code, 0},
      {"column count", 4 + 7 + 4 + 3, 0x7FFFFFFF, kErrIndexColumnNameLengthRead.code, 0},
      {"negative column count", 4 + 7 + 4 + 3, -2, kErrStoredCountInvalid.code, 0},
      {"one column too many", 4 + 7 + 4 + 3, 2, kErrIndexColumnNameLengthRead.code, 0},
  };
  for (const Case& c : cases) {
    SchemaBytes b;
    b.I32(1, 0);
    ByName(b);
    std::vector<uint8_t> bytes = b.Bytes();
    // Overwrites the 4 bytes at the given offset with the case's value, in the same encoding
    // SchemaBytes uses.
    platform::EncodeInt32(bytes.data() + c.at, c.value);
    TKSTIndexDefs defs;
    EXPECT_EQ(test::LoadCode(defs, bytes), c.code) << c.what;
    EXPECT_EQ(defs.GetCount(), c.kept) << c.what;
  }
  // The one index that is there loads whole before the count runs out.
  SchemaBytes b;
  // A count of 2 with only one index stored: the first loads whole, with its column and root page,
  // before the second fails at its name length.
  b.I32(2, 0);
  ByName(b);
  TKSTIndexDefs defs;
  EXPECT_EQ(test::LoadCode(defs, b.Bytes()), kErrDefNameLengthRead.code);
  ASSERT_EQ(defs.GetCount(), 1);
  EXPECT_EQ(defs.GetItem(0)->GetColumnCount(), 1);
  EXPECT_EQ(defs.GetItem(0)->RootPage, 9);
}

}  // namespace
}  // namespace kst
