// Field manager: autoinc counters, defaults, stored and memory forms, record
// compare.
#include "engine/storage/table/FieldManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/sys/ByteOrder.h"
#include "tests/engine/storage/table/TableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::AddField;
using test::CodeOf;
using test::MessageOf;

// Each case is one autoinc configuration plus the values that successive NextAutoinc calls must
// return.
struct AutoincCase {
  int64_t initial, increment, min, max;
  bool cycled;
  std::vector<int64_t> values;
};

// The members initialise in declaration order. The database comes before the table that registers
// in it, and fm binds to the table's field manager after the table exists.
class FieldManagerTest : public ::testing::Test {
 protected:
  test::FakeDatabase db;
  test::FakeTable* table = new test::FakeTable(&db);
  TKSTBaseFieldManager& fm = *table->FieldManager();
  TKSTSessionState session;
};

// Each case reassigns the definitions, and its expected values start from its own initial value,
// so assignment restarts the counter. For example, initial 100 with step 10 gives 110 and then
// 120. With minimum 1, maximum 3 and cycling on, 3 is followed by 1.
TEST_F(FieldManagerTest, AutoincCountersStepWrapAndCycle) {
  const AutoincCase cases[] = {
      {0, 1, 0, INT64_MAX, false, {1, 2, 3}},
      {0, 0, 0, INT64_MAX, false, {1, 2, 3}},  // increment 0 still advances by 1
      {100, 10, 0, INT64_MAX, false, {110, 120}},
      {0, 1, 1, 3, true, {1, 2, 3, 1, 2}},  // restarts at the minimum itself
      {0, 1, 0, 0, false, {1, 2}},           // maximum 0: no maximum
  };
  for (const AutoincCase& c : cases) {
    TKSTFieldDefs defs;
    TKSTFieldDef* f = AddField(defs, "ID", fkAutoInc);
    f->AutoincInitialValue = c.initial;
    f->AutoincIncrement = c.increment;
    f->AutoincMinValue = c.min;
    f->AutoincMaxValue = c.max;
    f->AutoincCycled = c.cycled;
    fm.AssignFieldDefs(defs);
    std::vector<int64_t> got;
    for (size_t i = 0; i < c.values.size(); ++i) got.push_back(fm.NextAutoinc(0));
    EXPECT_EQ(got, c.values) << "initial " << c.initial << " increment " << c.increment;
  }
}

// No initial value is set, and the first three calls return 1, 2 and 3. The fourth call passes the
// maximum and raises 20160, and a repeated call raises again rather than recovering.
TEST_F(FieldManagerTest, AutoincPastTheMaximumWithoutCyclingRaisesAndKeepsFailing) {
  TKSTFieldDefs defs;
  TKSTFieldDef* f = AddField(defs, "Counter", fkAutoInc);
  f->AutoincMinValue = 1;
  f->AutoincMaxValue = 3;
  fm.AssignFieldDefs(defs);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(fm.NextAutoinc(0), i);
  EXPECT_EQ(MessageOf([&] { fm.NextAutoinc(0); }, 20160),
            "Autoinc max value exceeded for field 'Counter' - Native error: 20160");
  EXPECT_EQ(CodeOf([&] { fm.NextAutoinc(0); }), 20160);
  // The counter is 3 after the three good calls, and each failed call still advanced it by one,
  // giving 5.
  EXPECT_EQ(fm.Counters()[0], 5);
  // The table has only field 0, so field 1 raises 30402.
  EXPECT_EQ(CodeOf([&] { fm.NextAutoinc(1); }), 30402);
}

// An explicit non-null value above the counter lifts the counter to it and becomes the session's
// last value, so 5 becomes 100. A null field then takes 101, its null bit is cleared, and 101
// becomes the last value.
TEST_F(FieldManagerTest, ApplyAutoincsFillsNullsAndRaisesTheCounterToExplicitValues) {
  TKSTFieldDefs defs;
  AddField(defs, "ID", fkAutoInc)->ObjectID = 7;
  fm.AssignFieldDefs(defs);
  fm.SetCounter(0, 5);
  const TKSTFieldDef& f = *fm.FieldDefs().GetFieldDef(0);
  std::vector<uint8_t> record(static_cast<size_t>(fm.FieldDefs().GetRecordBufferSize()), 0);

  platform::EncodeInt32(record.data() + f.MemoryOffset, 100);  // explicit 100, not null
  fm.ApplyAutoincs(&session, record.data());
  EXPECT_EQ(fm.Counters()[0], 100);
  EXPECT_EQ(fm.GetLastAutoinc(&session, 0), 100);

  // 0xFF sets every null bit in the first byte, field 0's included.
  record[0] = 0xFF;  // null: takes the next value
  fm.ApplyAutoincs(&session, record.data());
  EXPECT_FALSE(GetBufferBit(0, record.data()));
  EXPECT_EQ(platform::DecodeInt32(record.data() + f.MemoryOffset), 101);
  EXPECT_EQ(fm.GetLastAutoinc(&session, 0), 101);
  EXPECT_EQ(session.NamedObjectCount(), 1);  // one object per field, replaced
}

TEST_F(FieldManagerTest, ANegativeExplicitAutoincValueDoesNotLiftTheCounter) {
  // Read zero-extended, -1 in a 32-bit field would become 4294967295.
  TKSTFieldDefs defs;
  AddField(defs, "I", fkAutoInc);
  AddField(defs, "S", fkAutoIncShortInt);
  AddField(defs, "W", fkAutoIncWord);
  fm.AssignFieldDefs(defs);
  fm.SetCounter(0, 5);
  fm.SetCounter(1, 5);
  std::vector<uint8_t> record(static_cast<size_t>(fm.FieldDefs().GetRecordBufferSize()), 0);
  platform::EncodeInt32(record.data() + fm.FieldDefs().GetFieldDef(0)->MemoryOffset, -1);
  record[static_cast<size_t>(fm.FieldDefs().GetFieldDef(1)->MemoryOffset)] = 0xFF;
  platform::EncodeFixed16(record.data() + fm.FieldDefs().GetFieldDef(2)->MemoryOffset, 0xFFFF);
  fm.ApplyAutoincs(&session, record.data());
  EXPECT_EQ(fm.Counters()[0], 5);
  EXPECT_EQ(fm.Counters()[1], 5);
  EXPECT_EQ(fm.Counters()[2], 65535);  // WORD is unsigned
}

// The repair's catch-up: a counter behind a stored value moves to it in the
// direction its field counts; a counter ahead, a cycled field, a null value
// and a field that is not autoinc stay as they are. No value is remembered
// for the session: the repair generated none.
TEST_F(FieldManagerTest, CatchingUpMovesOnlyCountersThatAreBehindAStoredValue) {
  struct Case {
    const char* what;
    uint8_t kind;
    int64_t increment;
    bool cycled;
    bool null;
    int64_t counter, stored, expected;
  };
  const Case cases[] = {
      {"behind", fkAutoInc, 1, false, false, 3, 40, 40},
      {"ahead", fkAutoInc, 1, false, false, 50, 40, 50},
      {"step 0 counts up", fkAutoInc, 0, false, false, 3, 40, 40},
      {"counting down, behind", fkAutoInc, -1, false, false, -3, -40, -40},
      {"counting down, ahead", fkAutoInc, -1, false, false, -50, -40, -50},
      {"cycled", fkAutoInc, 1, true, false, 3, 40, 3},
      {"null", fkAutoInc, 1, false, true, 3, 40, 3},
      {"not autoinc", fkInteger, 1, false, false, 0, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKSTFieldDefs defs;
    TKSTFieldDef* f = AddField(defs, "ID", c.kind);
    f->AutoincIncrement = c.increment;
    f->AutoincCycled = c.cycled;
    fm.AssignFieldDefs(defs);
    fm.SetCounter(0, c.counter);
    std::vector<uint8_t> record(static_cast<size_t>(fm.FieldDefs().GetRecordBufferSize()), 0);
    // The value is written before the null bit is set, so a null case still carries 40 in its
    // bytes and shows that the bytes are ignored.
    platform::EncodeInt32(record.data() + fm.FieldDefs().GetFieldDef(0)->MemoryOffset,
                          static_cast<int32_t>(c.stored));
    SetBufferBit(c.null, 0, record.data());
    // Only the plain integer case reports no autoinc field.
    EXPECT_EQ(fm.HasAutoincFields(), c.kind != fkInteger);
    fm.CatchUpAutoincCounters(record.data());
    EXPECT_EQ(fm.Counters()[0], c.expected);
    EXPECT_EQ(session.NamedObjectCount(), 0);
  }
}

// With MultiUser off and no session value, the last value is the counter, 42. A field that is not
// autoinc gives 0. With MultiUser on the session must hold a value, so the call raises 30012 until
// NextAutoincForSession advances the counter to 43 and records it.
TEST_F(FieldManagerTest, LastAutoincComesFromTheSessionOrTheCounter) {
  TKSTFieldDefs defs;
  AddField(defs, "ID", fkAutoInc)->ObjectID = 3;
  AddField(defs, "N", fkInteger);
  fm.AssignFieldDefs(defs);
  fm.SetCounter(0, 42);
  EXPECT_EQ(fm.GetLastAutoinc(&session, 0), 42);
  EXPECT_EQ(fm.GetLastAutoinc(&session, 1), 0);
  session.MultiUser = true;
  EXPECT_EQ(MessageOf([&] { fm.GetLastAutoinc(&session, 0); }, 30012),
            "No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first - Native error: 30012");
  fm.NextAutoincForSession(&session, 0);
  EXPECT_EQ(fm.GetLastAutoinc(&session, 0), 43);
}

TEST_F(FieldManagerTest, FieldNumbersOutsideTheTableRaiseTheirOwnCodePerOperation) {
  TKSTFieldDefs defs;
  AddField(defs, "ID", fkAutoInc);
  fm.AssignFieldDefs(defs);
  // Reading the last value and advancing the counter are different
  // requests: a caller tells them apart by the code.
  for (const int32_t field : {-1, 1}) {
    EXPECT_EQ(MessageOf([&] { fm.GetLastAutoinc(&session, field); }, kErrLastAutoincFieldNo.code),
              "Field #" + std::to_string(field) + " not found - Native error: " +
                  std::to_string(kErrLastAutoincFieldNo.code));
    EXPECT_EQ(CodeOf([&] { fm.NextAutoinc(field); }), kErrAutoincFieldNo.code);
  }
  EXPECT_NE(kErrLastAutoincFieldNo.code, kErrAutoincFieldNo.code);
}

// The buffer has 3 leading bytes plus exactly AutoincCountersSize(), and saving from offset 3
// advances the offset by the size written. The counters are reset before loading, so the load
// alone restores -2 and 2^40. Declaring a length one byte short makes the load raise ERangeError.
TEST_F(FieldManagerTest, AutoincCountersStoredFormRoundTripsAndRefusesShortBuffers) {
  TKSTFieldDefs defs;
  AddField(defs, "A", fkAutoInc);
  AddField(defs, "B", fkAutoIncLargeInt);
  fm.AssignFieldDefs(defs);
  fm.SetCounter(0, -2);
  fm.SetCounter(1, int64_t{1} << 40);
  std::vector<uint8_t> buffer(static_cast<size_t>(fm.AutoincCountersSize()) + 3, 0xAA);
  int32_t offset = 3;
  fm.SaveAutoincCounters(buffer.data(), offset);
  EXPECT_EQ(offset, 3 + 4 + 16);
  fm.InitAutoincCounters();
  offset = 3;
  fm.LoadAutoincCounters(buffer.data(), static_cast<int32_t>(buffer.size()), offset);
  EXPECT_EQ(fm.Counters(), (std::vector<int64_t>{-2, int64_t{1} << 40}));
  offset = 3;
  EXPECT_THROW(fm.LoadAutoincCounters(buffer.data(), static_cast<int32_t>(buffer.size()) - 1, offset),
               platform::ERangeError);
}

// Only the text "SEVEN" compiles; anything else, and a null value, yields an empty handle. The
// handle points at the service itself with a do-nothing deleter, so it owns nothing. Evaluate
// ignores it and always produces the string "7".
class FakeService : public TKSTDefaultExpressionService {
 public:
  TKSTDefaultExpressionPtr Compile(const TKSTVariant& value) override {
    if (value.IsNull() || value.GetAsString() != "SEVEN") return {};
    return TKSTDefaultExpressionPtr(reinterpret_cast<TKSTExpression*>(this), {[](TKSTExpression*) {}});
  }
  void Evaluate(TKSTExpression&, TKSTVariant& result) override {
    result.Clear(vkString);
    result.SetAsString("7");
  }
};

// ApplyDefaults fills fields whose null bit is set and clears that bit. N gets 12, S gets "abc",
// and Small gets -3 converted from an integer value. Plain has no default and stays null, which in
// the low four bits is 0x02, field 1 alone.
TEST_F(FieldManagerTest, DefaultsAreWrittenAtRecordInitialisation) {
  TKSTFieldDefs defs;
  TKSTFieldDef* n = AddField(defs, "N", fkInteger);
  n->DefaultValue.Clear(vkInteger);
  n->DefaultValue.SetAsInteger(12);
  AddField(defs, "Plain", fkInteger);  // no default: stays null
  TKSTFieldDef* s = AddField(defs, "S", fkString, 10);
  s->DefaultValue.Clear(vkString);
  s->DefaultValue.SetAsString("abc");
  TKSTFieldDef* small = AddField(defs, "Small", fkSmallInt);
  small->DefaultValue.Clear(vkInteger);  // another numeric kind converts
  small->DefaultValue.SetAsInteger(-3);
  fm.AssignFieldDefs(defs);
  std::vector<uint8_t> record(static_cast<size_t>(fm.FieldDefs().GetRecordBufferSize()), 0);
  record[0] = 0xFF;
  fm.ApplyDefaults(&session, record.data());
  EXPECT_EQ(record[0] & 0x0F, 0x02);  // only "Plain" still null
  EXPECT_EQ(platform::DecodeInt32(record.data() + fm.FieldDefs().GetFieldDef(0)->MemoryOffset), 12);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + fm.FieldDefs().GetFieldDef(2)->MemoryOffset), "abc");
  EXPECT_EQ(platform::DecodeInt16(record.data() + fm.FieldDefs().GetFieldDef(3)->MemoryOffset), -3);
}

// The default is the text "SEVEN" on an integer field. With no service installed it raises 30596
// and leaves the null byte at 0xFF. Once installed, the text compiles into an expression whose
// result "7" is converted into the integer 7.
TEST_F(FieldManagerTest, ExpressionDefaultsNeedTheInstalledServiceAndFailWithoutIt) {
  TKSTFieldDefs defs;
  TKSTFieldDef* n = AddField(defs, "N", fkInteger);
  n->DefaultValue.Clear(vkString);
  n->DefaultValue.SetAsString("SEVEN");
  std::vector<uint8_t> record(16, 0);
  {
    fm.AssignFieldDefs(defs);  // nothing installed: cannot tell the text from a value
    record[0] = 0xFF;
    EXPECT_EQ(MessageOf([&] { fm.ApplyDefaults(&session, record.data()); }, 30596),
              "Default expression of field 'N' cannot be evaluated: no expression evaluator is installed"
              " - Native error: 30596");
    EXPECT_EQ(record[0], 0xFF);
  }
  FakeService service;
  InstallDefaultExpressionService(&service);
  // Compiling happens during assignment, so the service must be installed before AssignFieldDefs
  // for the default to become an expression.
  fm.AssignFieldDefs(defs);  // compiled now
  ASSERT_NE(fm.FieldDefs().GetFieldDef(0)->DefaultExpression, nullptr);
  fm.ApplyDefaults(&session, record.data());
  EXPECT_EQ(platform::DecodeInt32(record.data() + fm.FieldDefs().GetFieldDef(0)->MemoryOffset), 7);
  InstallDefaultExpressionService(nullptr);
  EXPECT_EQ(CodeOf([&] { fm.ApplyDefaults(&session, record.data()); }), 30596);  // compiled, no evaluator
}

// The stored form is the null byte, A little-endian, B's first 6 bytes and C as -9 (F7 FF): 13
// bytes in all. Both target buffers are prefilled with 0xEE, so the equality checks show every
// byte is written. Reading back zeroes B's last 4 memory bytes, which is why those bytes are
// cleared in the original before comparing.
TEST_F(FieldManagerTest, StoredAndMemoryFormsRoundTrip) {
  TKSTFieldDefs defs;
  AddField(defs, "A", fkInteger);
  AddField(defs, "B", fkBlob);  // 10 bytes in memory, 6 stored
  AddField(defs, "C", fkSmallInt);
  fm.AssignFieldDefs(defs);
  const TKSTFieldDefs& f = fm.FieldDefs();
  std::vector<uint8_t> memory(static_cast<size_t>(f.GetRecordBufferSize()), 0);
  std::vector<uint8_t> stored(static_cast<size_t>(f.GetStoredRecordSize()), 0xEE);
  memory[0] = 0x04;
  platform::EncodeInt32(memory.data() + f.GetFieldDef(0)->MemoryOffset, 0x01020304);
  for (int i = 0; i < 10; ++i) memory[static_cast<size_t>(f.GetFieldDef(1)->MemoryOffset + i)] = static_cast<uint8_t>(i + 1);
  platform::EncodeInt16(memory.data() + f.GetFieldDef(2)->MemoryOffset, -9);
  fm.MemoryToStored(memory.data(), stored.data());
  EXPECT_EQ(stored, (std::vector<uint8_t>{0x04, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 0xF7, 0xFF}));
  std::vector<uint8_t> back(memory.size(), 0xEE);
  fm.StoredToMemory(stored.data(), back.data());
  for (int i = 6; i < 10; ++i) memory[static_cast<size_t>(f.GetFieldDef(1)->MemoryOffset + i)] = 0;
  EXPECT_EQ(back, memory);
}

// 256 and 512 encode little-endian as 00 01 and 00 02, so they differ only in the second byte, and
// the compare still sees it. A difference in the null byte alone also makes records unequal.
TEST_F(FieldManagerTest, CompareRecordsSeesEveryStoredByteAndTheNullFlags) {
  TKSTFieldDefs defs;
  AddField(defs, "A", fkInteger);
  AddField(defs, "B", fkInteger);
  fm.AssignFieldDefs(defs);
  const int32_t off = fm.FieldDefs().GetFieldDef(1)->MemoryOffset;
  std::vector<uint8_t> a(static_cast<size_t>(fm.FieldDefs().GetRecordBufferSize()), 0), b = a;
  EXPECT_TRUE(fm.CompareRecords(a.data(), b.data()));
  platform::EncodeInt32(a.data() + off, 256);
  platform::EncodeInt32(b.data() + off, 512);  // differ only in the second byte
  EXPECT_FALSE(fm.CompareRecords(a.data(), b.data()));
  b = a;
  b[0] = 0x01;
  EXPECT_FALSE(fm.CompareRecords(a.data(), b.data()));
}

// With no BLOB field the check reports false. A BLOB whose block size is 0 raises 10421 naming the
// field.
TEST_F(FieldManagerTest, CheckBlobFieldsFindsBlobsAndRefusesABlockSizeOfZero) {
  TKSTFieldDefs defs;
  AddField(defs, "A", fkInteger);
  fm.AssignFieldDefs(defs);
  EXPECT_FALSE(fm.CheckBlobFields());
  AddField(defs, "Picture", fkBlob)->BlobBlockSize = 0;
  fm.AssignFieldDefs(defs);
  EXPECT_EQ(MessageOf([&] { fm.CheckBlobFields(); }, 10421),
            "BLOB block size should be > 0 for field Picture - Native error: 10421");
}

// The BLOB field numbers and the record size are kept from the layout: a
// new assignment (a restructure) must replace them, not add to them.
TEST_F(FieldManagerTest, BlobFieldNumbersAndRecordSizeFollowEachAssignment) {
  TKSTFieldDefs defs;
  AddField(defs, "A", fkInteger);
  AddField(defs, "Picture", fkBlob);
  AddField(defs, "Name", fkString, 20);
  AddField(defs, "Memo", fkMemo);
  fm.AssignFieldDefs(defs);
  // Picture (1) and Memo (3) are listed, so a memo counts as a BLOB field here.
  EXPECT_EQ(fm.BlobFieldNos(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(fm.MemoryRecordSize(), fm.FieldDefs().GetRecordBufferSize());
  TKSTFieldDefs fewer;
  AddField(fewer, "A", fkInteger);
  AddField(fewer, "Name", fkString, 40);
  fm.AssignFieldDefs(fewer);
  EXPECT_TRUE(fm.BlobFieldNos().empty());
  EXPECT_FALSE(fm.CheckBlobFields());
  EXPECT_EQ(fm.MemoryRecordSize(), fm.FieldDefs().GetRecordBufferSize());
}

}  // namespace
}  // namespace kst
