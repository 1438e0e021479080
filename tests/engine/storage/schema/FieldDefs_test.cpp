// Field definitions: data types, record layout, copying and the stored form.
#include "engine/storage/schema/FieldDefs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "engine/streams/MemoryStream.h"
#include "platform/rtl/CaseMap.h"
#include "tests/engine/storage/schema/SchemaBytes.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::FillStream;
using test::SchemaBytes;
using test::StreamBytes;

TKSTFieldDef* AddField(TKSTFieldDefs& defs, const std::string& name, uint8_t kind,
                       int32_t size = 0) {
  TKSTFieldDef* f = defs.AddFieldDef();
  f->SetName(name);
  f->SetDataType(kind, size);
  return f;
}

// A fresh definition has no type and no object id, a null default of no kind, no compiled default
// expression, a block size of 102400 and autoinc settings of step 1, ceiling INT64_MAX and no
// cycling; the stored-form test below finds the same 102400 written into a blob's bytes.
TEST(FieldDef, NewDefinitionHasTheDocumentedDefaults) {
  TKSTFieldDef f;
  EXPECT_EQ(f.BaseType, 0);
  EXPECT_EQ(f.AdvancedType, 0);
  EXPECT_EQ(f.ObjectID, -1);
  EXPECT_TRUE(f.DefaultValue.IsNull());
  EXPECT_EQ(f.DefaultValue.Kind(), vkNone);
  EXPECT_EQ(f.DefaultExpression, nullptr);
  EXPECT_EQ(f.BlobBlockSize, 102400);
  EXPECT_EQ(f.AutoincIncrement, 1);
  EXPECT_EQ(f.AutoincMaxValue, INT64_MAX);
  EXPECT_EQ(f.AutoincCycled, 0);
}

// Each declared kind sets AdvancedType and derives the value kind and both sizes, so callers never
// set BaseType, MemoryFieldSize or StoredFieldSize themselves.
TEST(FieldDef, SetDataTypeDerivesKindAndSizes) {
  struct Case {
    uint8_t kind;
    int32_t declared;
    uint8_t base;
    int32_t memory, stored;
  };
  // Worked sizes: string(10) takes 11 bytes and a GUID of 38 takes 39, so one byte is added to the
  // declared size; wide string(20) takes 2*20+2 = 42; blob and memo kinds take 10 bytes in memory
  // but 6 when stored; autoinc shares the integer value kind and its 4 bytes.
  const Case cases[] = {
      {fkWideString, 20, vkWideString, 42, 42}, {fkBlob, 0, vkBlob, 10, 6},
      {fkMemo, 0, vkMemo, 10, 6},               {fkWideMemo, 0, vkWideMemo, 10, 6},
      {fkInteger, 0, vkInteger, 4, 4},          {fkString, 10, vkString, 11, 11},
      {fkAutoInc, 0, vkInteger, 4, 4},          {fkGuid, 38, vkChar, 39, 39},
      {fkExtended, 0, vkExtended, 10, 10},      {fkVarBytes, 100, vkVarBytes, 101, 101},
  };
  for (const Case& c : cases) {
    TKSTFieldDef f;
    f.SetDataType(c.kind, c.declared);
    EXPECT_EQ(f.AdvancedType, c.kind);
    EXPECT_EQ(f.BaseType, c.base) << int(c.kind);
    EXPECT_EQ(f.DeclaredSize, c.declared);
    EXPECT_EQ(f.MemoryFieldSize, c.memory) << int(c.kind);
    EXPECT_EQ(f.StoredFieldSize, c.stored) << int(c.kind);
  }
}

// Kinds 0, 37 and 255 fall outside the type table; the refusal names the type 'Unknown' and leaves
// the earlier integer type and its 4-byte size in place.
TEST(FieldDef, SetDataTypeRefusesKindsOutsideTheTable) {
  for (uint8_t kind : {0, 37, 255}) {
    TKSTFieldDef f;
    f.SetDataType(fkInteger, 0);
    const std::string message = test::MessageOf([&] { f.SetDataType(kind, 5); }, kErrUnsupportedDataType.code);
    EXPECT_NE(message.find("Unsupported data type 'Unknown'"), std::string::npos);
    EXPECT_EQ(f.AdvancedType, fkInteger);  // unchanged
    EXPECT_EQ(f.MemoryFieldSize, 4);
  }
}

// ---------------------------------------------------------------- layout

struct LayoutCase {
  // Label shown through SCOPED_TRACE when a case fails.
  const char* what;
  std::vector<std::pair<uint8_t, int32_t>> fields;  // kind, declared size
  // One null flag bit per field, rounded up to whole bytes; these bytes come first, so the first
  // field sits at that offset.
  int32_t null_bytes;
  std::vector<int32_t> memory_offsets, stored_offsets;
  int32_t buffer_size, stored_size;
};

// Traced case two: one null byte, then integer at 1 (4 bytes), string(10) at 5 (11 bytes), blob at
// 16 (10 bytes) gives a 26-byte buffer, while the blob's 6 stored bytes give 22. With the blob
// first, every later stored offset is 4 less than its memory offset.
TEST(FieldDefs, RecordLayoutOfRepresentativeTables) {
  const LayoutCase cases[] = {
      {"empty", {}, 0, {}, {}, 0, 0},
      {"integer, string(10), blob",
       {{fkInteger, 0}, {fkString, 10}, {fkBlob, 0}},
       1, {1, 5, 16}, {1, 5, 16}, 26, 22},
      {"blob first shifts the stored offsets by 6, not 10",
       {{fkBlob, 0}, {fkInteger, 0}, {fkMemo, 0}, {fkLogical, 0}},
       1, {1, 11, 15, 25}, {1, 7, 11, 17}, 27, 19},
      {"score table",
       {{fkAutoInc, 0}, {fkString, 40}, {fkInteger, 0}, {fkString, 8}},
       1, {1, 5, 46, 50}, {1, 5, 46, 50}, 59, 59},
      {"eight fields take one null byte",
       std::vector<std::pair<uint8_t, int32_t>>(8, {fkSmallInt, 0}),
       1, {1, 3, 5, 7, 9, 11, 13, 15}, {1, 3, 5, 7, 9, 11, 13, 15}, 17, 17},
      {"nine fields take two null bytes",
       std::vector<std::pair<uint8_t, int32_t>>(9, {fkByte, 0}),
       2, {2, 3, 4, 5, 6, 7, 8, 9, 10}, {2, 3, 4, 5, 6, 7, 8, 9, 10}, 11, 11},
      {"wide and fixed text",
       {{fkWideChar, 5}, {fkChar, 3}, {fkDateTime, 0}, {fkWideMemo, 0}},
       1, {1, 13, 17, 25}, {1, 13, 17, 25}, 35, 31},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    TKSTFieldDefs defs;
    int n = 0;
    // Names F0, F1, ... are distinct, so no case trips the repeated-name check.
    for (auto [kind, size] : c.fields) AddField(defs, "F" + std::to_string(n++), kind, size);
    // Offsets are read from the definitions only after this call fills them in.
    defs.CalculateOffsets();
    EXPECT_EQ(defs.NullFlagBytes(), c.null_bytes);
    std::vector<int32_t> memory, stored;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      memory.push_back(defs.GetFieldDef(i)->MemoryOffset);
      stored.push_back(defs.GetFieldDef(i)->StoredOffset);
    }
    EXPECT_EQ(memory, c.memory_offsets);
    EXPECT_EQ(stored, c.stored_offsets);
    EXPECT_EQ(defs.GetRecordBufferSize(), c.buffer_size);
    EXPECT_EQ(defs.GetStoredRecordSize(), c.stored_size);
  }
}

// Each string(2^30) takes 2^30+1 bytes, so the two together plus the null byte pass INT32_MAX;
// both the size query and the offset pass raise EIntOverflow rather than returning a wrapped size.
TEST(FieldDefs, RecordSizesThatLeave32BitsRaiseOverflow) {
  TKSTFieldDefs defs;
  AddField(defs, "A", fkString, 1 << 30);
  AddField(defs, "B", fkString, 1 << 30);
  EXPECT_THROW(defs.GetRecordBufferSize(), platform::EIntOverflow);
  EXPECT_THROW(defs.CalculateOffsets(), platform::EIntOverflow);
}

// ---------------------------------------------------------------- copying

void FillEverything(TKSTFieldDef& f) {
  // Sets every member to a value other than its default, so a copy or a round trip that drops any
  // one of them is caught; the blob type makes the compression settings part of the stored form.
  f.SetName("Picture");
  f.ObjectID = 12;
  f.AuxText = "aux";
  f.AuxInteger = 9;
  f.SetDataType(fkBlob, 0);
  // Set after SetDataType so these hand-set offsets are what Assign must carry over.
  f.MemoryOffset = 7;
  f.StoredOffset = 5;
  f.FieldNo = 3;
  f.DefaultValue.SetAsString("abc");
  f.BlobCompressionAlgorithm = 2;
  f.BlobCompressionMode = 9;
  f.BlobBlockSize = 4096;
  f.AutoincIncrement = -3;
  f.AutoincInitialValue = 100;
  f.AutoincMinValue = -5;
  f.AutoincMaxValue = 1000;
  f.AutoincCycled = 1;
}

// Every member carries over except FieldNo, which stays 0 in the copy; the default value gets a
// buffer of its own rather than borrowing the source's.
TEST(FieldDef, AssignCopiesAllButTheFieldNumber) {
  TKSTFieldDef source;
  FillEverything(source);
  TKSTFieldDef copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Name(), "Picture");
  EXPECT_EQ(copy.ObjectID, 12);
  EXPECT_EQ(copy.AuxText, "aux");
  EXPECT_EQ(copy.AuxInteger, 9);
  EXPECT_EQ(copy.BaseType, vkBlob);
  EXPECT_EQ(copy.AdvancedType, fkBlob);
  EXPECT_EQ(copy.MemoryFieldSize, 10);
  EXPECT_EQ(copy.StoredFieldSize, 6);
  EXPECT_EQ(copy.MemoryOffset, 7);
  EXPECT_EQ(copy.StoredOffset, 5);
  EXPECT_EQ(copy.FieldNo, 0);
  EXPECT_EQ(copy.DefaultValue.GetAsString(), "abc");
  EXPECT_NE(copy.DefaultValue.Data(), source.DefaultValue.Data());  // its own copy
  EXPECT_FALSE(copy.DefaultValue.Borrowed());
  EXPECT_EQ(copy.BlobCompressionAlgorithm, 2);
  EXPECT_EQ(copy.BlobCompressionMode, 9);
  EXPECT_EQ(copy.BlobBlockSize, 4096);
  EXPECT_EQ(copy.AutoincIncrement, -3);
  EXPECT_EQ(copy.AutoincInitialValue, 100);
  EXPECT_EQ(copy.AutoincMinValue, -5);
  EXPECT_EQ(copy.AutoincMaxValue, 1000);
  EXPECT_EQ(copy.AutoincCycled, 1);
}

// Assign clears the target first, so "old" disappears; lookups in the copy ignore case, as "NAME"
// shows.
TEST(FieldDefs, AssignCopiesInOrderAndRefusesRepeatedNames) {
  TKSTFieldDefs source;
  AddField(source, "ID", fkAutoInc);
  AddField(source, "Name", fkString, 20);
  TKSTFieldDefs copy;
  AddField(copy, "old", fkInteger);
  copy.Assign(source);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetFieldDef(1)->Name(), "Name");
  EXPECT_EQ(copy.GetFieldDef(1)->MemoryFieldSize, 21);
  EXPECT_EQ(copy.FindFieldDef("NAME"), copy.GetFieldDef(1));

  // Assigning a list to itself still leaves its two items.
  source.Assign(source);  // clearing first must not free the source
  EXPECT_EQ(source.GetCount(), 2);

  // "id" repeats "ID" when case is ignored, so copying this list raises the repeated-name code.
  AddField(source, "id", fkInteger);
  const std::string message = test::MessageOf([&] { copy.Assign(source); }, kErrDuplicateDefName.code);
  EXPECT_NE(message.find("Duplicate field name id"), std::string::npos);
}

TEST(FieldDefs, ListOperationsAndLookups) {
  TKSTFieldDefs defs;
  // Each ObjectID is the character code of the name, so IndexOfID('C') finds C wherever the moves
  // put it.
  for (const char* n : {"A", "B", "C"}) AddField(defs, n, fkInteger)->ObjectID = n[0];
  // Move takes the item at 0 out and puts it at 2: A B C becomes B C A.
  defs.Move(0, 2);  // B C A
  EXPECT_EQ(defs.GetFieldDef(2)->Name(), "A");
  auto d = std::make_unique<TKSTFieldDef>();
  d->SetName("D");
  // Insert takes the unique_ptr, so d is empty after this line.
  defs.Insert(1, std::move(d));  // B D C A
  EXPECT_EQ(defs.IndexOfName("d"), 1);
  EXPECT_EQ(defs.IndexOfID('C'), 2);
  EXPECT_EQ(defs.FindByID('X'), nullptr);
  EXPECT_EQ(defs.FindFieldDef("missing"), nullptr);
  defs.Delete(0);
  EXPECT_EQ(defs.GetFieldDef(0)->Name(), "D");
  // After the delete only three items remain, so index 3 is out of range, as is -1.
  EXPECT_THROW(defs.GetFieldDef(3), platform::EListError);
  EXPECT_THROW(defs.Delete(-1), platform::EListError);
  defs.Clear();
  EXPECT_EQ(defs.GetCount(), 0);
}

// A long list finds names through its index, a short one in order; both
// must answer what a search in order answers (the first item of the name,
// without case) after every kind of change of the list and of its names.
TEST(FieldDefs, LookupsByNameFollowEveryChange) {
  // The whole sequence runs again on a fresh list for each size.
  for (int size : {5, 40, 100}) {
    SCOPED_TRACE(size);
    TKSTFieldDefs defs;
    // Reference answer: a plain scan that compares upper-cased names and returns the first match,
    // or -1.
    auto expected = [&](const std::string& name) {
      for (int32_t i = 0; i < defs.GetCount(); ++i)
        if (platform::AnsiUpperCase(defs.GetFieldDef(i)->Name()) == platform::AnsiUpperCase(name)) return i;
      return -1;
    };
    // Every stored name, and its lower-case form, must resolve to the first item of that name.
    auto check = [&](const char* step) {
      SCOPED_TRACE(step);
      for (int32_t i = 0; i < defs.GetCount(); ++i) {
        const std::string& name = defs.GetFieldDef(i)->Name();
        EXPECT_EQ(defs.IndexOfName(name), expected(name)) << name;
        EXPECT_EQ(defs.IndexOfName(platform::AnsiLowerCase(name)), expected(name)) << name;
      }
      for (const char* missing : {"", "none", "f_x"}) EXPECT_EQ(defs.IndexOfName(missing), expected(missing));
    };
    for (int i = 0; i < size; ++i) AddField(defs, "F_" + std::to_string(i), fkInteger);
    check("appended");
    // Two items are now called F_1; index 1 must still win over the last one.
    defs.GetFieldDef(size - 1)->SetName("F_1");  // the last renamed to a repeat
    check("last renamed to a repeat");
    // The renamed item was the first F_1, so F_1 must now resolve to the last item and "middle" to
    // index 1.
    defs.GetFieldDef(1)->SetName("middle");  // the first of a repeated name renamed
    check("middle renamed");
    // The item at size/2 (2 for a list of five) now repeats F_0, yet F_0 must still resolve to
    // index 0.
    defs.GetFieldDef(size / 2)->SetName("F_0");  // a middle item repeats the first
    check("middle repeats the first");
    // F_0 moves to the end, so the middle copy becomes the first F_0 and every item in between
    // shifts down one.
    defs.Move(0, size - 1);
    check("moved");
    auto d = std::make_unique<TKSTFieldDef>();
    d->SetName("f_0");
    // "f_0" at index 0 now comes before both F_0 items when case is ignored, and every later index
    // moves up one.
    defs.Insert(0, std::move(d));
    check("inserted");
    // For five items this removes index 1.
    defs.Delete(size / 3);
    check("deleted");
    // Naming an item already in the list must also update the lookups.
    TKSTFieldDef* appended = defs.AddFieldDef();
    check("appended without a name");
    appended->SetName("Appended");
    check("appended and named");
    // The 300 characters are cut to 255, and the cut name is the one that must be found.
    defs.GetFieldDef(0)->SetName(std::string(300, 'z'));
    check("renamed to a long name");
    defs.Clear();
    check("cleared");
    // A copy refuses a repeated name, found through the index it builds.
    for (int i = 0; i < size; ++i) AddField(defs, "G_" + std::to_string(i), fkInteger);
    TKSTFieldDefs copy;
    // The copy builds its own lookup, which must find each name in any case.
    copy.Assign(defs);
    for (int i = 0; i < size; ++i) EXPECT_EQ(copy.IndexOfName("g_" + std::to_string(i)), i);
    // "g_N" repeats "G_N" when case is ignored, so copying again raises the repeated-name code.
    AddField(defs, "g_" + std::to_string(size - 1), fkInteger);
    EXPECT_EQ(test::CodeOf([&] { copy.Assign(defs); }), kErrDuplicateDefName.code);
  }
}

TEST(FieldDefs, NamesCompareThroughTheLocaleUpperCase) {
  TKSTFieldDefs defs;
  // Non-ASCII names compare through the platform's locale upper-case mapping, not an ASCII-only
  // fold.
  AddField(defs, "\xE1rv\xEDzt\xFBr\xF5", fkInteger);  // "árvíztűrő" in cp1250
  EXPECT_EQ(defs.IndexOfName("\xC1RV\xCDZT\xDBR\xD5"), 0);
}

TEST(FieldDef, NamesAreCutAt255Characters) {
  TKSTFieldDef f;
  f.SetName(std::string(300, 'x'));
  // The name keeps only its first 255 characters.
  EXPECT_EQ(f.Name().size(), 255u);
}

// ---------------------------------------------------------------- stream form

TEST(FieldDef, StoredFormOfAnIntegerAndABlobField) {
  TKSTFieldDef integer;
  integer.SetName("Pont");
  integer.ObjectID = 7;
  integer.SetDataType(fkInteger, 0);
  TKSTMemoryStream s;
  integer.SaveToStream(s);
  SchemaBytes want;
  // Stored order: length-prefixed name and object id, value kind, declared kind, declared size,
  // the four 64-bit autoinc values, the cycled byte, then the default value, here null.
  want.Base("Pont", 7).U8(7, 0).U8(7, 0).I32(0, 0);
  want.I64(1, 0).I64(0, 0).I64(0, 0).I64(INT64_MAX, 0).U8(0, 0).NullValue(0);
  EXPECT_EQ(StreamBytes(s), want.Bytes());
  // 9 bytes for a one-byte length, the four letters and the id; 6 for the two kinds and the size;
  // 33 for autoinc; 2 for the null default: 50 in all.
  EXPECT_EQ(s.GetSize(), (1 + 4 + 4) + 1 + 1 + 4 + 32 + 1 + 2);

  TKSTFieldDef blob;
  blob.SetName("Pont");
  blob.ObjectID = 7;
  blob.SetDataType(fkBlob, 0);
  blob.BlobCompressionAlgorithm = 1;
  blob.BlobCompressionMode = 6;
  TKSTMemoryStream b;
  blob.SaveToStream(b);
  // A blob adds six bytes: algorithm, mode and a 4-byte block size.
  EXPECT_EQ(b.GetSize(), s.GetSize() + 6);
  const std::vector<uint8_t> bytes = StreamBytes(b);
  // Those six bytes follow the declared size, at 9+1+1+4 = 15 up to 21.
  const std::vector<uint8_t> settings(bytes.begin() + 15, bytes.begin() + 21);
  // The block size is little-endian: 0x00019000 is 65536 + 9*4096 = 102400.
  EXPECT_EQ(settings, (std::vector<uint8_t>{1, 6, 0x00, 0x90, 0x01, 0x00}));  // 102400
}

TEST(FieldDefs, RoundTripKeepsEverythingStored) {
  TKSTFieldDefs defs;
  FillEverything(*defs.AddFieldDef());
  TKSTFieldDef* name = AddField(defs, "Name", fkWideString, 30);
  name->DefaultValue.SetAsWideString(u"\u0151z");
  AddField(defs, "When", fkDateTime)->DefaultValue.SetAsDateTime({700000, 1000});
  TKSTMemoryStream s;
  defs.SaveToStream(s);
  s.SetPosition(0);

  TKSTFieldDefs loaded;
  // The stale item checks that loading replaces the list rather than appending to it.
  AddField(loaded, "stale", fkInteger);
  loaded.LoadFromStream(s);
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  // LoadedCount is the count read from the stream.
  EXPECT_EQ(loaded.LoadedCount, 3);
  ASSERT_EQ(loaded.GetCount(), 3);
  const TKSTFieldDef& p = *loaded.GetFieldDef(0);
  EXPECT_EQ(p.Name(), "Picture");
  EXPECT_EQ(p.ObjectID, 12);
  EXPECT_EQ(p.AuxText, "");  // never stored
  EXPECT_EQ(p.BaseType, vkBlob);
  // The sizes are derived again from the stored type on load; a wide string(30) gives 2*30+2 = 62.
  EXPECT_EQ(p.MemoryFieldSize, 10);  // sizes computed on load
  EXPECT_EQ(p.StoredFieldSize, 6);
  EXPECT_EQ(p.MemoryOffset, 0);  // offsets are not stored
  EXPECT_EQ(p.DefaultValue.GetAsString(), "abc");
  EXPECT_EQ(p.BlobBlockSize, 4096);
  EXPECT_EQ(p.AutoincMaxValue, 1000);
  EXPECT_EQ(p.AutoincCycled, 1);
  EXPECT_EQ(loaded.GetFieldDef(1)->DefaultValue.GetAsWideString(), u"\u0151z");
  EXPECT_EQ(loaded.GetFieldDef(1)->MemoryFieldSize, 62);
  EXPECT_EQ(loaded.GetFieldDef(2)->DefaultValue.GetAsDateTime(), (TStoredDateTime{700000, 1000}));

  TKSTMemoryStream again;
  loaded.SaveToStream(again);
  // Reloaded definitions write exactly the bytes they were read from.
  EXPECT_EQ(StreamBytes(again), StreamBytes(s));
}

// An autoinc field with an integer default.
void IdField(SchemaBytes& b) {
  // Each piece is paired with the code a stream ending inside it must raise; this type has no blob
  // settings, so the autoinc values follow the declared size.
  b.Base("ID", 1).U8(7, kErrFieldBaseTypeRead.code).U8(12, kErrFieldAdvancedTypeRead.code).I32(0, kErrFieldDeclaredSizeRead.code);
  b.I64(1, kErrFieldAutoincIncrementRead.code).I64(0, kErrFieldAutoincInitialValueRead.code).I64(0, kErrFieldAutoincMinValueRead.code).I64(INT64_MAX, kErrFieldAutoincMaxValueRead.code).U8(0, kErrFieldAutoincCycledRead.code);
  b.Int32Value(5);
}

// A BLOB field with its compression settings.
void PicField(SchemaBytes& b) {
  // Here the compression settings sit between the declared size and the autoinc values.
  b.Base("Pic", 2).U8(18, kErrFieldBaseTypeRead.code).U8(31, kErrFieldAdvancedTypeRead.code).I32(0, kErrFieldDeclaredSizeRead.code);
  b.U8(1, kErrFieldBlobAlgorithmRead.code).U8(9, kErrFieldBlobModeRead.code).I32(8192, kErrFieldBlobBlockSizeRead.code);
  b.I64(1, kErrFieldAutoincIncrementRead.code).I64(0, kErrFieldAutoincInitialValueRead.code).I64(0, kErrFieldAutoincMinValueRead.code).I64(INT64_MAX, kErrFieldAutoincMaxValueRead.code).U8(0, kErrFieldAutoincCycledRead.code);
  b.NullValue(18);
}

SchemaBytes TwoFieldList() {
  SchemaBytes b;
  // The count comes first and must match the two fields that follow.
  b.I32(2, kErrDefListCountRead.code);
  IdField(b);
  PicField(b);
  return b;
}

TEST(FieldDefs, HandBuiltListLoadsAndEveryCutRaisesItsItemsCode) {
  const SchemaBytes form = TwoFieldList();
  TKSTMemoryStream s;
  FillStream(s, form.Bytes());
  TKSTFieldDefs defs;
  defs.LoadFromStream(s);
  ASSERT_EQ(defs.GetCount(), 2);
  EXPECT_EQ(defs.GetFieldDef(0)->DefaultValue.GetAsInteger(), 5);
  EXPECT_EQ(defs.GetFieldDef(1)->BlobBlockSize, 8192);
  TKSTMemoryStream out;
  defs.SaveToStream(out);
  // Saving the hand-built list again reproduces it byte for byte.
  EXPECT_EQ(StreamBytes(out), form.Bytes());

  // The list is cut at each length; each cut must raise the read code of the piece it falls in.
  form.CheckTruncations([](platform::TStream& in) {
    TKSTFieldDefs d;
    d.LoadFromStream(in);
  });
  // Each field on its own, loaded by the definition itself.
  for (auto* field : {&IdField, &PicField}) {
    SchemaBytes single;
    field(single);
    single.CheckTruncations([](platform::TStream& in) {
      TKSTFieldDef d;
      d.LoadFromStream(in);
    });
  }
}

TEST(FieldDefs, FailedLoadKeepsTheFieldsReadCompletely) {
  std::vector<uint8_t> bytes = TwoFieldList().Bytes();
  // Removing the last byte cuts into Pic's default value, so Pic is dropped while ID, read
  // completely, stays.
  bytes.pop_back();  // the last null byte is missing
  TKSTFieldDefs defs;
  EXPECT_EQ(test::LoadCode(defs, bytes), kErrValueNullFlagRead.code);
  ASSERT_EQ(defs.GetCount(), 1);
  EXPECT_EQ(defs.GetFieldDef(0)->Name(), "ID");

  // A count beyond what the stream holds: the fields that are there load,
  // and the one the stream ends in names itself.
  bytes = TwoFieldList().Bytes();
  // Overwrites the count with 3; the third name's length is then read past the end.
  platform::EncodeInt32(bytes.data(), 3);
  EXPECT_EQ(test::LoadCode(defs, bytes), kErrDefNameLengthRead.code);
  ASSERT_EQ(defs.GetCount(), 2);
  // LoadedCount keeps the 3 read from the stream although only two fields arrived.
  EXPECT_EQ(defs.LoadedCount, 3);
  EXPECT_EQ(defs.GetFieldDef(1)->Name(), "Pic");
}

TEST(FieldDefs, DamagedCountsTypesAndSizesRaiseTheirReadCodes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // Returns a copy of the two-field list with patch written over the bytes from offset at.
  auto with = [](size_t at, std::vector<uint8_t> patch) {
    std::vector<uint8_t> b = TwoFieldList().Bytes();
    std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  // Count 4, "ID" with its length byte 3, object id 4: the value kind begins at byte 11.
  const size_t type_at = 4 + 3 + 4;  // count, "ID", object id
  // Type patches write value kind, declared kind and a 4-byte size (six bytes); the last case
  // skips those six, 33 autoinc bytes and the default's kind and null flag, landing on the
  // default's size.
  const Case cases[] = {
      {"count beyond the stream", with(0, {0x00, 0x00, 0x00, 0x01}), kErrDefNameLengthRead.code},
      {"negative count", with(0, {0xFF, 0xFF, 0xFF, 0xFF}), kErrStoredCountInvalid.code},
      {"no value kind", with(type_at, {0}), kErrFieldBaseTypeInvalid.code},
      {"value kind 25", with(type_at, {25}), kErrFieldBaseTypeInvalid.code},
      {"text of a negative size", with(type_at, {3, 2, 0xFF, 0xFF, 0xFF, 0xFF}), kErrFieldDeclaredSizeInvalid.code},
      {"text size beyond any record", with(type_at, {3, 2, 0xFF, 0xFF, 0xFF, 0x7F}), kErrFieldDeclaredSizeInvalid.code},
      {"wide text size beyond any record", with(type_at, {4, 4, 0xFF, 0xFF, 0xFF, 0x3F}), kErrFieldDeclaredSizeInvalid.code},
      {"bytes size beyond any record", with(type_at, {23, 29, 0xFF, 0xFF, 0xFF, 0x7F}), kErrFieldDeclaredSizeInvalid.code},
      {"default size beyond the stream", with(type_at + 6 + 33 + 2, {0xFF, 0xFF, 0xFF, 0x7F}),
       kErrValueSizeInvalid.code},
  };
  for (const Case& c : cases) {
    TKSTFieldDefs defs;
    EXPECT_EQ(test::LoadCode(defs, c.bytes), c.code) << c.what;
  }
}

// The declared size sets the size of texts and byte strings only: every
// definition SetDataType accepts reads back, whatever size another kind was
// given, and a text up to the largest size a record field can have.
TEST(FieldDefs, EveryDeclaredSizeSetDataTypeAcceptsLoadsBack) {
  // Fixed-size kinds keep any declared size, even -1, INT32_MAX or -5, since it does not change
  // their sizes.
  TKSTFieldDefs defs;
  AddField(defs, "A", fkInteger, -1);
  AddField(defs, "B", fkDate, INT32_MAX);
  AddField(defs, "C", fkBlob, -5);
  AddField(defs, "D", fkString, 1 << 30);
  // One byte is added, so this field takes exactly INT32_MAX bytes.
  AddField(defs, "E", fkVarBytes, INT32_MAX - 1);
  // 2*(2^30-2)+2 = 2^31-2 bytes, still within 32 bits.
  AddField(defs, "F", fkWideString, (1 << 30) - 2);
  TKSTMemoryStream s;
  defs.SaveToStream(s);
  s.SetPosition(0);
  TKSTFieldDefs loaded;
  loaded.LoadFromStream(s);
  ASSERT_EQ(loaded.GetCount(), 6);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(loaded.GetFieldDef(i)->DeclaredSize, defs.GetFieldDef(i)->DeclaredSize) << i;
    EXPECT_EQ(loaded.GetFieldDef(i)->MemoryFieldSize, defs.GetFieldDef(i)->MemoryFieldSize) << i;
  }
  EXPECT_EQ(loaded.GetFieldDef(4)->MemoryFieldSize, INT32_MAX);
}

TEST(FieldDefs, ShortWritesRaiseTheirWriteCodes) {
  TKSTFieldDefs defs;
  TKSTFieldDef* f = AddField(defs, "B", fkBlob);
  f->DefaultValue.SetAsString("x");
  // One write code for each piece of the stored form, in order; the blob adds the compression
  // codes and the non-null text default adds its size and data.
  const std::vector<int32_t> want = {kErrDefListCountWrite.code, kErrDefNameLengthWrite.code, kErrDefNameWrite.code, kErrDefObjectIDWrite.code, kErrFieldBaseTypeWrite.code, kErrFieldAdvancedTypeWrite.code, kErrFieldDeclaredSizeWrite.code,
                                     kErrFieldBlobAlgorithmWrite.code, kErrFieldBlobModeWrite.code, kErrFieldBlobBlockSizeWrite.code, kErrFieldAutoincIncrementWrite.code, kErrFieldAutoincInitialValueWrite.code, kErrFieldAutoincMinValueWrite.code, kErrFieldAutoincMaxValueWrite.code,
                                     kErrFieldAutoincCycledWrite.code, kErrValueKindWrite.code, kErrValueNullFlagWrite.code, kErrValueSizeWrite.code, kErrValueDataWrite.code};
  EXPECT_EQ(test::ShortWriteCodes(defs), want);
}

// ---------------------------------------------------------------- defaults

int g_compiled = 0;
// Counters shared with the fake compiler's deleter; the test resets them before use.
int g_freed = 0;
// Only its address is used, as the pointer the fake compiler hands out.
int g_sentinel = 0;

// Compiles only the text CURRENT_DATE and returns an empty pointer for anything else; its deleter
// counts frees instead of freeing, since the pointer refers to g_sentinel.
class FakeCompiler : public TKSTDefaultExpressionService {
 public:
  TKSTDefaultExpressionPtr Compile(const TKSTVariant& value) override {
    if (value.IsNull() || value.GetAsString() != "CURRENT_DATE") return {};
    ++g_compiled;
    return TKSTDefaultExpressionPtr(reinterpret_cast<TKSTExpression*>(&g_sentinel),
                                    {[](TKSTExpression*) { ++g_freed; }});
  }
  void Evaluate(TKSTExpression&, TKSTVariant&) override {}
};

TEST(FieldDef, DefaultsCompileThroughTheInstalledCompiler) {
  // Globals carry over between tests, so both counts start at zero here.
  g_compiled = g_freed = 0;
  TKSTFieldDef f;
  f.SetDataType(fkDate, 0);
  f.DefaultValue.Clear(vkString);
  f.DefaultValue.SetAsString("CURRENT_DATE");
  f.CompileDefault();
  // With no compiler installed, a default stays a plain value.
  EXPECT_EQ(f.DefaultExpression, nullptr);  // nothing installed: a plain value

  FakeCompiler compiler;
  InstallDefaultExpressionService(&compiler);
  {
    TKSTFieldDef copy;
    // Assign compiles the copied default through the compiler now installed.
    copy.Assign(f);
    EXPECT_NE(copy.DefaultExpression, nullptr);
    TKSTMemoryStream s;
    copy.SaveToStream(s);
    s.SetPosition(0);
    // Loading drops the old expression before compiling the loaded default: two compiles, one
    // free.
    copy.LoadFromStream(s);  // frees the old expression, compiles anew
    EXPECT_NE(copy.DefaultExpression, nullptr);
    EXPECT_EQ(g_compiled, 2);
    EXPECT_EQ(g_freed, 1);
    copy.DefaultValue.SetAsString("plain");
    copy.CompileDefault();
    // An empty compile result frees the previous expression and leaves none.
    EXPECT_EQ(copy.DefaultExpression, nullptr);
    EXPECT_EQ(g_freed, 2);
  }
  // Uninstalling keeps later tests from reaching this stack object; the copy already held no
  // expression, so nothing more is freed.
  InstallDefaultExpressionService(nullptr);
  EXPECT_EQ(g_freed, 2);
}

}  // namespace
}  // namespace kst
