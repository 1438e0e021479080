// The abstract cursor's shared helpers over a cursor of in-memory records:
// field values in and out of record buffers, projection, positions, and
// the errors of each helper.
#include "engine/cursor/Cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/BufferBits.h"
#include "engine/cursor/CursorErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;
using test::TestCursor;

// Builds the full text a raised engine error carries: the message, then " - Native error: " and
// the error's code. Each refusal below is compared word for word against its named error constant.
std::string Native(const TKSTError& e, const std::string& text) {
  return text + " - Native error: " + std::to_string(e.code);
}

// One column per value kind a record can hold in place.
TestCursor EveryKind() {
  // Twenty-two columns. Each column's index is the case number Sample uses for it, and the last
  // one (G, index 21) falls to Sample's default. The number after a kind gives the text or byte
  // width.
  return TestCursor({{"C", fkChar, 1},        {"S", fkString, 10},  {"WC", fkWideChar, 1},
                     {"WS", fkWideString, 10}, {"SI", fkShortInt},  {"SM", fkSmallInt},
                     {"I", fkInteger},         {"L", fkLargeInt},    {"B", fkByte},
                     {"W", fkWord},            {"CA", fkCardinal},   {"SG", fkSingle},
                     {"F", fkFloat},           {"E", fkExtended},    {"D", fkDate},
                     {"T", fkTime},            {"DT", fkDateTime},   {"LG", fkLogical},
                     {"CU", fkCurrency},       {"BY", fkBytes, 4},   {"VB", fkVarBytes, 6},
                     {"G", fkGuid, 38}});
}

// A value of each column's kind, set through the typed setters.
void Sample(int i, TKSTVariant& v, int32_t memory_size) {
  // Ten source bytes cut to the field's in-memory size, so the byte value written fills the field
  // exactly and can be compared byte for byte after reading back.
  const std::string bytes = std::string("\x02\x00\x01\x02\x03\x04\x05\x06\x07\x08", 10).substr(0, memory_size);
  // Case numbers follow EveryKind's column order. Each text is no longer than its field, so the
  // 1-character columns get one character.
  switch (i) {
    case 0: v.SetAsString("x"); break;
    case 1: v.SetAsString("Kestrel"); break;
    case 2: v.SetAsWideString(u"\u0151"); break;
    case 3: v.SetAsWideString(u"\u00e1rv\u00edz"); break;
    case 4: v.SetAsShortInt(-7); break;
    case 5: v.SetAsSmallInt(-300); break;
    case 6: v.SetAsInteger(-70000); break;
    case 7: v.SetAsLargeint(int64_t{1} << 40); break;
    case 8: v.SetAsByte(200); break;
    case 9: v.SetAsWord(60000); break;
    case 10: v.SetAsCardinal(4000000000u); break;
    case 11: v.SetAsSingle(1.5f); break;
    case 12: v.SetAsDouble(-2.25); break;
    case 13: v.SetAsExtended(3.125L); break;
    case 14: v.SetAsTDate(45000); break;
    case 15: v.SetAsTTime(0.5); break;
    case 16: v.SetAsTDateTime(45000.25); break;
    case 17: v.SetAsBoolean(true); break;
    case 18: v.SetAsCurrency(12.34); break;
    case 19: v.SetBuffer(bytes.data(), memory_size, true, vkBytes); break;
    case 20: v.SetBuffer(bytes.data(), memory_size, true, vkVarBytes); break;
    default: v.SetAsString("{00000000-0000-0000-0000-000000000001}"); break;
  }
}

// The record starts with every null bit set, which is why the fields after the one being written
// are still expected null. A set bit means null; a clear bit means a value.
TEST(CursorFieldValue, EveryKindRoundTripsAndKeepsTheOtherNullBits) {
  TestCursor c = EveryKind();
  const int32_t n = c.PhysicalFieldDefs.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(c.PhysicalFieldDefs.GetFieldDef(i)->Name());
    const uint8_t kind = c.PhysicalFieldDefs.GetFieldDef(i)->BaseType;
    TKSTVariant in{kind};
    Sample(i, in, c.PhysicalFieldDefs.GetFieldDef(i)->MemoryFieldSize);
    ASSERT_FALSE(in.IsNull());
    // true selects physical field numbering; nullptr writes into CurrentRecord.
    c.SetFieldValue(in, i, nullptr, true);
    EXPECT_FALSE(GetBufferBit(i, c.CurrentRecord));
    TKSTVariant out;
    c.GetFieldValue(out, i, true);
    EXPECT_EQ(out.Kind(), kind);
    // The value read owns its bytes instead of pointing into the record buffer.
    EXPECT_FALSE(out.Borrowed());
    ASSERT_EQ(out.DataSize(), in.DataSize());
    // The whole payload is compared, so a conversion or a lost terminator shows up even when the
    // kinds agree.
    EXPECT_EQ(std::memcmp(out.Data(), in.Data(), static_cast<size_t>(in.DataSize())), 0);
    // Only this field's bit moved: the fields after it are still null.
    for (int32_t k = i + 1; k < n; ++k) EXPECT_TRUE(GetBufferBit(k, c.CurrentRecord));
  }
  // And back to null, one by one.
  for (int32_t i = 0; i < n; ++i) {
    // A null variant of any kind nulls a field of any kind: only its null bit is set.
    c.SetFieldValue(TKSTVariant{vkInteger}, i, nullptr, true);
    EXPECT_TRUE(GetBufferBit(i, c.CurrentRecord));
    // Fields after i still hold their values from the first loop, so their bits stay clear.
    for (int32_t k = i + 1; k < n; ++k) EXPECT_FALSE(GetBufferBit(k, c.CurrentRecord));
  }
}

TEST(CursorFieldValue, NullBitGivesANullOfTheFieldsKindWhateverTheBytes) {
  TestCursor c({{"I", fkInteger}, {"S", fkString, 8}});
  TKSTVariant v{vkInteger};
  v.SetAsInteger(42);
  c.SetFieldValue(v, 0, nullptr, true);
  SetBufferBit(true, 0, c.CurrentRecord);  // the bytes still hold 42
  TKSTVariant out{vkFloat};
  // out starts as a float variant; the read replaces both kind and value, giving a null integer.
  c.GetFieldValue(out, 0, true);
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(out.Kind(), vkInteger);
  // Field 1 was never written, so it is still null from construction. With no projection set,
  // visible numbering equals physical.
  c.GetFieldValue(out, 1, false);
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(out.Kind(), vkString);
}

TEST(CursorFieldValue, TextIsReadUpToItsTerminatorNotTheFieldsSize) {
  TestCursor c({{"S", fkString, 20}, {"W", fkWideString, 20}});
  TKSTVariant s{vkString}, w{vkWideString};
  s.SetAsString("abc");
  w.SetAsWideString(u"xy");
  c.SetFieldValue(s, 0, nullptr, true);
  c.SetFieldValue(w, 1, nullptr, true);
  TKSTVariant out;
  c.GetFieldValue(out, 0, true);
  // Three characters plus one terminator byte, not the 20-character field.
  EXPECT_EQ(out.DataSize(), 4);
  EXPECT_EQ(out.GetStringLength(), 3);
  c.GetFieldValue(out, 1, true);
  // Two 2-byte characters plus a 2-byte terminator.
  EXPECT_EQ(out.DataSize(), 6);
  EXPECT_EQ(out.GetAsWideString(), u"xy");
}

TEST(CursorFieldValue, WritingConvertsACopyAndLeavesTheCallersValueAlone) {
  TestCursor c({{"I", fkInteger}, {"S", fkString, 8}});
  TKSTVariant text{vkString};
  text.SetAsString("12");
  // The integer field receives the text "12" converted to 12, while text keeps its kind and
  // contents.
  c.SetFieldValue(text, 0, nullptr, true);
  EXPECT_EQ(text.Kind(), vkString);
  EXPECT_EQ(text.GetAsString(), "12");
  TKSTVariant out;
  c.GetFieldValue(out, 0, true);
  EXPECT_EQ(out.GetAsInteger(), 12);
  // A shorter text over a longer one leaves no tail of the old one.
  text.SetAsString("abcdefg");
  c.SetFieldValue(text, 1, nullptr, true);
  text.SetAsString("xy");
  c.SetFieldValue(text, 1, nullptr, true);
  c.GetFieldValue(out, 1, true);
  EXPECT_EQ(out.GetAsString(), "xy");
}

TEST(CursorFieldValue, AnotherBufferCanBeWritten) {
  TestCursor c({{"I", fkInteger}});
  // Every byte is 0xFF, so every null bit of this buffer starts set.
  std::vector<uint8_t> other(static_cast<size_t>(c.RecordBufferSize), 0xFF);
  TKSTVariant v{vkInteger};
  v.SetAsInteger(5);
  c.SetFieldValue(v, 0, other.data(), true);
  EXPECT_FALSE(GetBufferBit(0, other.data()));
  // Only the passed buffer changed; CurrentRecord's bit for field 0 is still set from
  // construction.
  EXPECT_TRUE(GetBufferBit(0, c.CurrentRecord));
}

TEST(CursorFieldValue, ErrorsByNumberingAndATooLongValue) {
  TestCursor c({{"I", fkInteger}, {"S", fkString, 3}});
  TKSTVariant v{vkInteger};
  v.SetAsInteger(1);
  const std::string text = "Invalid field number - FieldNo = 2, FieldCount = 2";
  // Field 2 is one past the last of two fields. Each pairing of read or write with physical or
  // visible numbering raises its own code.
  EXPECT_EQ(MessageOf([&] { c.GetFieldValue(v, 2, true); }, 20191), Native(kErrGetFieldValuePhysicalNumber, text));
  EXPECT_EQ(MessageOf([&] { c.GetFieldValue(v, 2, false); }, 10317), Native(kErrGetFieldValueVisibleNumber, text));
  EXPECT_EQ(MessageOf([&] { c.SetFieldValue(v, 2, nullptr, true); }, 20192),
            Native(kErrSetFieldValuePhysicalNumber, text));
  EXPECT_EQ(MessageOf([&] { c.SetFieldValue(v, 2, nullptr, false); }, 20193),
            Native(kErrSetFieldValueVisibleNumber, text));
  EXPECT_EQ(CodeOf([&] { c.GetFieldValue(v, -1, true); }), 20191);
  TKSTVariant s{vkString};
  s.SetAsString("abcd");
  // Four characters into a three-character field are refused rather than cut, unlike SetFieldData
  // below.
  EXPECT_EQ(CodeOf([&] { c.SetFieldValue(s, 1, nullptr, true); }), 20056);
}

TEST(CursorFieldData, DatasetFormWidensAndNarrows) {
  TestCursor c({{"SI", fkShortInt}, {"CA", fkCardinal}, {"SG", fkSingle}, {"E", fkExtended},
                {"I", fkInteger}, {"S", fkString, 5}});
  uint8_t* r = c.CurrentRecord;
  int16_t small = -5;
  int64_t cardinal = 4000000000;
  double single = 1.5, extended = -2.75;
  int32_t integer = -70000;
  // SetFieldData takes the dataset form: a short integer as int16_t, a cardinal as int64_t so
  // 4000000000 fits, and single and extended as double. GetFieldData reads back through the same
  // wider types.
  c.SetFieldData(0, r, &small);
  c.SetFieldData(1, r, &cardinal);
  c.SetFieldData(2, r, &single);
  c.SetFieldData(3, r, &extended);
  c.SetFieldData(4, r, &integer);
  c.SetFieldData(5, r, "abcdefgh");  // longer than the field: cut, terminated
  TKSTVariant v;
  c.GetFieldValue(v, 0, true);
  EXPECT_EQ(v.GetAsShortInt(), -5);
  c.GetFieldValue(v, 1, true);
  EXPECT_EQ(v.GetAsCardinal(), 4000000000u);
  c.GetFieldValue(v, 3, true);
  EXPECT_EQ(v.GetAsDouble(), -2.75);
  c.GetFieldValue(v, 5, true);
  EXPECT_EQ(v.GetAsString(), "abcde");
  int16_t small_out = 0;
  int64_t cardinal_out = 0;
  double single_out = 0, extended_out = 0;
  int32_t integer_out = 0;
  // Eight bytes hold the five kept characters and their terminator.
  char text_out[8] = {};
  EXPECT_TRUE(c.GetFieldData(0, r, &small_out));
  EXPECT_TRUE(c.GetFieldData(1, r, &cardinal_out));
  EXPECT_TRUE(c.GetFieldData(2, r, &single_out));
  EXPECT_TRUE(c.GetFieldData(3, r, &extended_out));
  EXPECT_TRUE(c.GetFieldData(4, r, &integer_out));
  EXPECT_TRUE(c.GetFieldData(5, r, text_out));
  EXPECT_EQ(small_out, -5);
  EXPECT_EQ(cardinal_out, 4000000000);
  EXPECT_EQ(single_out, 1.5);
  EXPECT_EQ(extended_out, -2.75);
  EXPECT_EQ(integer_out, -70000);
  EXPECT_STREQ(text_out, "abcde");
}

TEST(CursorFieldData, NullsEmptyTextsAndNumbers) {
  TestCursor c({{"I", fkInteger}, {"S", fkString, 5}});
  uint8_t* r = c.CurrentRecord;
  int32_t i = 3;
  c.SetFieldData(0, r, &i);
  c.SetFieldData(1, r, "x");
  EXPECT_FALSE(GetBufferBit(1, r));
  // An empty text is stored as null, not as a zero-length value.
  c.SetFieldData(1, r, "");
  EXPECT_TRUE(GetBufferBit(1, r));
  // nullptr as the data pointer sets the field to null.
  c.SetFieldData(0, r, nullptr);
  EXPECT_TRUE(GetBufferBit(0, r));
  int32_t out = 77;
  // A null field reports false and leaves the caller's buffer untouched, so out keeps 77.
  EXPECT_FALSE(c.GetFieldData(0, r, &out));
  EXPECT_EQ(out, 77);
  EXPECT_EQ(MessageOf([&] { c.GetFieldData(2, r, &out); }, 10005),
            Native(kErrGetFieldDataNumber, "Invalid field number - FieldNo = 2, FieldCount = 2"));
  EXPECT_EQ(MessageOf([&] { c.SetFieldData(-1, r, &out); }, 10006),
            Native(kErrSetFieldDataNumber, "Invalid field number - FieldNo = -1, FieldCount = 2"));
}

TEST(CursorStrings, UnusedBytesOfTextFieldsAreCleared) {
  TestCursor c({{"S", fkString, 6}, {"I", fkInteger}, {"W", fkWideString, 3}, {"N", fkString, 4}});
  // Everything is 0xAA first, so any byte the clear leaves alone stays visible.
  std::memset(c.CurrentRecord, 0xAA, static_cast<size_t>(c.RecordBufferSize));
  // Byte 0 holds the null bits of all four fields. Zeroing it marks every field as holding a value
  // before N is set null again.
  c.CurrentRecord[0] = 0;
  SetBufferBit(true, 3, c.CurrentRecord);  // N null
  const TKSTFieldDef& s = *c.PhysicalFieldDefs.GetFieldDef(0);
  const TKSTFieldDef& i = *c.PhysicalFieldDefs.GetFieldDef(1);
  const TKSTFieldDef& w = *c.PhysicalFieldDefs.GetFieldDef(2);
  const TKSTFieldDef& n = *c.PhysicalFieldDefs.GetFieldDef(3);
  // "ab" plus its terminator; the rest of S keeps 0xAA until cleared.
  std::memcpy(c.CurrentRecord + s.MemoryOffset, "ab", 3);
  // 'x' as a 2-byte character, then a 2-byte terminator.
  std::memcpy(c.CurrentRecord + w.MemoryOffset, "x\0\0\0", 4);
  c.ClearUnusedStringBytes(c.CurrentRecord);
  const uint8_t* p = c.CurrentRecord;
  // Seven bytes read: after the terminator of "ab", every byte to the field's end is zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + s.MemoryOffset), 7), std::string("ab\0\0\0\0\0", 7));
  for (int k = 0; k < i.MemoryFieldSize; ++k) EXPECT_EQ(p[i.MemoryOffset + k], 0xAA);  // not a text
  EXPECT_EQ(p[w.MemoryOffset], 'x');
  // From byte 2 on, the terminator and the old tail are zero.
  for (int k = 2; k < w.MemoryFieldSize; ++k) EXPECT_EQ(p[w.MemoryOffset + k], 0);
  // A null text field is zeroed in full.
  for (int k = 0; k < n.MemoryFieldSize; ++k) EXPECT_EQ(p[n.MemoryOffset + k], 0);
}

TEST(CursorLayout, TableWithoutFields) {
  TestCursor c({});
  EXPECT_EQ(c.RecordDataSize, 0);
  // With no fields there is no null-bit byte (FirstFieldOffset 0), and the buffers are only their
  // fixed extra bytes: 7 for a record, 6 for a key.
  EXPECT_EQ(c.RecordBufferSize, 7);
  EXPECT_EQ(c.KeyBufferSize, 6);
  EXPECT_EQ(c.FirstFieldOffset, 0);
}

TEST(CursorLayout, SizesFollowTheLastField) {
  TestCursor c({{"A", fkInteger}, {"B", fkString, 9}});
  const TKSTFieldDef& b = *c.PhysicalFieldDefs.GetFieldDef(1);
  // One leading byte holds the null bits of both fields, so field A starts at offset 1.
  EXPECT_EQ(c.FirstFieldOffset, 1);
  // Data ends where the last field ends. The record buffer adds 7 bytes and the key buffer 6, as
  // for the empty table.
  EXPECT_EQ(c.RecordDataSize, b.MemoryOffset + b.MemoryFieldSize);
  EXPECT_EQ(c.KeyTrailerOffset, c.RecordDataSize);
  EXPECT_EQ(c.RecordBufferSize, c.RecordDataSize + 7);
  EXPECT_EQ(c.RecordCompareSize, c.RecordDataSize + 7);
  EXPECT_EQ(c.CalcFieldsOffset, c.RecordDataSize + 7);
  EXPECT_EQ(c.KeyBufferSize, c.RecordDataSize + 6);
  uint8_t* key = c.AllocKeyBuffer();
  c.InitKeyBuffer(key);
  // A fresh key starts with both fields null.
  EXPECT_TRUE(GetBufferBit(0, key) && GetBufferBit(1, key));
  c.FreeRecordBuffer(key);
  // FreeRecordBuffer also frees a key buffer and sets the caller's pointer to null.
  EXPECT_EQ(key, nullptr);
}

TEST(CursorProjection, DisplayNamesAreMadeUnique) {
  TestCursor c({{"A", fkInteger}, {"B", fkInteger}, {"C", fkInteger}});
  // Fields are found without case ("c" is C). An empty display name keeps the field's own name,
  // and the second "X" gets the suffix "_1".
  c.SetProjection({"c", "A", "b"}, {"X", "", "X"});
  ASSERT_EQ(c.VisibleFieldDefs.GetCount(), 3);
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(0)->Name(), "X");
  // FieldNo is the physical index, so visible field 0 maps to C.
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(0)->FieldNo, 2);
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(1)->Name(), "A");
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(1)->FieldNo, 0);
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(2)->Name(), "X_1");
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(2)->FieldNo, 1);
  // Visible numbers now read through the projection.
  TKSTVariant v{vkInteger};
  v.SetAsInteger(9);
  // Visible field 0 is C, so the value lands in physical field 2.
  c.SetFieldValue(v, 0, nullptr, false);
  TKSTVariant out;
  c.GetFieldValue(out, 2, true);
  EXPECT_EQ(out.GetAsInteger(), 9);
}

// A field shown under its own name (in any case) keeps it: only the other
// visible fields count as a collision.
TEST(CursorProjection, ADisplayNameEqualToTheFieldsOwnNameIsKept) {
  TestCursor c({{"A", fkInteger}, {"B", fkInteger}});
  // The second A, shown as "a", collides with the first visible "A" ignoring case and becomes
  // "a_1". "b" for B matches no other visible name and is kept.
  c.SetProjection({"A", "B", "A"}, {"A", "b", "a"});
  ASSERT_EQ(c.VisibleFieldDefs.GetCount(), 3);
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(0)->Name(), "A");
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(1)->Name(), "b");
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(2)->Name(), "a_1");
}

TEST(CursorProjection, RefusalsChangeNothing) {
  TestCursor c({{"A", fkInteger}, {"B", fkInteger}});
  EXPECT_EQ(MessageOf([&] { c.SetProjection({"A", "B"}, {"X"}); }, 10321),
            Native(kErrProjectionListLengths, "Error - different list lengths. L1 = 2, L2 = 1"));
  EXPECT_EQ(MessageOf([&] { c.SetProjection({}, {}); }, 10322),
            Native(kErrProjectionEmpty, "No fields were specified while setting projection"));
  // B is found before Z fails, yet the visible list checked below is unchanged.
  EXPECT_EQ(MessageOf([&] { c.SetProjection({"B", "Z"}, {"", ""}); }, 10323),
            Native(kErrProjectionFieldNotFound, "Cannot find field Z"));
  ASSERT_EQ(c.VisibleFieldDefs.GetCount(), 2);
  EXPECT_EQ(c.VisibleFieldDefs.GetFieldDef(0)->Name(), "A");
}

TEST(CursorFields, RenameField) {
  TestCursor c({{"A", fkInteger}, {"B", fkInteger}});
  // The lookup ignores case; the new name is stored as given.
  c.RenameField("a", "Z");
  EXPECT_EQ(c.PhysicalFieldDefs.GetFieldDef(0)->Name(), "Z");
  EXPECT_EQ(MessageOf([&] { c.RenameField("Q", "R"); }, 30345), Native(kErrCursorRenameFieldNotFound, "Field 'Q' not found"));
  // "b" collides with B ignoring case.
  EXPECT_EQ(MessageOf([&] { c.RenameField("Z", "b"); }, 30346),
            Native(kErrCursorRenameFieldExists, "Cannot rename field 'Z'. Field 'b' already exists"));
}

TEST(CursorIndex, SetIndexByNameIgnoresCaseAndAcceptsUnknownNames) {
  TestCursor c({{"A", fkInteger}});
  TKSTIndexDef* i = c.IndexDefs.AddIndexDef();
  i->SetName("ByA");
  i->ObjectID = 17;
  // The index is found ignoring case, and IndexName keeps the text passed, not the definition's
  // name.
  c.SetIndexByName("bya");
  EXPECT_EQ(c.IndexID, 17);
  EXPECT_EQ(c.IndexName, "bya");
  EXPECT_TRUE(c.IsIndexActive());
  // An unknown name raises no error: it deactivates the index and sets IndexID to -1.
  c.SetIndexByName("none");
  EXPECT_EQ(c.IndexID, -1);
  EXPECT_FALSE(c.IsIndexActive());
}

TEST(CursorPosition, GuardRestoresThePositionWhenAnExceptionPasses) {
  TestCursor c({{"A", fkInteger}});
  c.Bof = true;
  c.CurrentRecordID = {5, 2};
  auto look = [&] {
    // The guard records Bof, Eof and CurrentRecordID when built and puts them back when destroyed,
    // here during unwinding.
    TKSTCursorPositionGuard guard(c);
    c.Bof = false;
    c.Eof = true;
    c.CurrentRecordID = {9, 9};
    throw std::runtime_error("look-around failed");
  };
  EXPECT_THROW(look(), std::runtime_error);
  EXPECT_TRUE(c.Bof);
  EXPECT_FALSE(c.Eof);
  EXPECT_EQ(c.CurrentRecordID.PageNo, 5);
}

TEST(CursorRange, SetAndClearRangeMarkTheRangeAndItsBitmap) {
  TestCursor c({{"A", fkInteger}});
  uint8_t start[8] = {}, end[8] = {};
  // RangeEndFieldCount comes from the fourth argument and RangeStartExclusive from the fifth. An
  // active range needs a record bitmap, and clearing drops both.
  c.SetRange(start, end, 1, 2, true, false);
  EXPECT_TRUE(c.IsRangeActive());
  EXPECT_TRUE(c.NeedsRecordBitmap());
  EXPECT_EQ(c.RangeEndFieldCount, 2);
  EXPECT_TRUE(c.RangeStartExclusive);
  c.ClearRange();
  EXPECT_FALSE(c.IsRangeActive());
  EXPECT_FALSE(c.NeedsRecordBitmap());
}

TEST(CursorScanCondition, NoneClearsAndAConditionNeedsTheExpressionLayer) {
  TestCursor c({{"A", fkInteger}});
  // A null condition clears any filter without needing a binder.
  c.SetScanCondition(nullptr, nullptr, nullptr);
  EXPECT_FALSE(c.IsFilterActive());
  // The binder is installed for the class, not per cursor. With none installed, any non-null
  // condition is refused with 30620, and the message names the cursor's table.
  TKSTCursor::InstallScanConditionBinder(nullptr);
  auto* condition = reinterpret_cast<TKSTExpression*>(&c);  // never touched without a binder
  EXPECT_EQ(MessageOf([&] { c.SetScanCondition(condition, nullptr, nullptr); }, 30620),
            Native(kErrNoScanConditionBinder,
                   "Scan condition of table 'T' cannot be bound: no expression evaluator is installed"));
}

}  // namespace
}  // namespace kst
