// Base database object: table bookkeeping, commit and rollback dispatch,
// sessions and their named objects, and the record buffer helpers.
#include "engine/storage/table/DatabaseData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/BufferBits.h"
#include "platform/sys/ByteOrder.h"
#include "tests/engine/storage/table/TableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::AddField;
using test::CodeOf;
using test::MessageOf;

// Lookups by name ignore letter case and return the first matching table in registration order.
// GetTableNames lists every registered table with its own spelling, in that order.
TEST(DatabaseData, TablesAreFoundIgnoringLetterCaseFirstOneWinning) {
  test::FakeDatabase db;
  TKSTCursorState cursor;
  cursor.TableName = "Scores";
  // No table is registered yet, and the call yields one named as the cursor asks.
  TKSTTableData* first = db.GetTableData(cursor);
  EXPECT_EQ(first->TableName(), "Scores");
  // Constructing a FakeTable with the database registers it there, after the first one.
  auto* second = new test::FakeTable(&db);
  second->SetTableName("SCORES");
  cursor.TableName = "sCoReS";
  EXPECT_EQ(db.FindTableData(cursor), first);
  EXPECT_EQ(db.GetTableData(cursor), first);
  EXPECT_TRUE(db.TableExists("scores"));
  EXPECT_FALSE(db.TableExists("Pictures"));  // not open: the base does not know it
  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Scores", "SCORES"}));
  delete second;  // takes itself out of the list
  EXPECT_EQ(db.Tables().size(), 1u);
}

// Commit with no page manager raises nothing. Rollback still passes session 3 to each table, and
// each records it exactly once.
TEST(DatabaseData, RollbackWithoutPageManagerStillReachesEveryTable) {
  test::FakeDatabase db;
  auto* a = new test::FakeTable(&db);
  auto* b = new test::FakeTable(&db);
  db.Commit(3, true);  // nothing to commit, nothing raised
  db.Rollback(3);
  EXPECT_EQ(a->rollbacks, std::vector<TKSTSessionID>{3});
  EXPECT_EQ(b->rollbacks, std::vector<TKSTSessionID>{3});
}

// The three tables are created with new and never kept, so only the database can free them when it
// is reset.
TEST(DatabaseData, DestructionFreesEveryTable) {
  auto db = std::make_unique<test::FakeDatabase>();
  for (int i = 0; i < 3; ++i) new test::FakeTable(db.get());
  EXPECT_EQ(db->Tables().size(), 3u);
  db.reset();  // ASan reports any table left behind
}

// A session state starts with id -1 until connected, and the first connection gets 0. The database
// counts as unused only while no session is connected.
TEST(DatabaseData, SessionsConnectWithIdZeroAndLeave) {
  test::FakeDatabase db;
  TKSTSessionState s;
  EXPECT_EQ(s.SessionID, -1);
  db.ConnectSession(s);
  EXPECT_EQ(s.SessionID, 0);
  EXPECT_FALSE(db.IsUnused());
  db.DisconnectSession(s);
  EXPECT_TRUE(db.IsUnused());
}

// Adding an object with an id already present replaces it, so the count stays 1 and the last value
// is 2. Objects with id -1 are matched by name ignoring case, and the later spelling "SEQ" is the
// one kept. Deleting by id 5 leaves only the named object.
TEST(SessionState, NamedObjectsReplaceByIdOrByNameIgnoringCase) {
  TKSTSessionState s;
  s.AddNamedObject(std::make_unique<TKSTSessionNamedObjectSequenceValue>(5, 1));
  s.AddNamedObject(std::make_unique<TKSTSessionNamedObjectSequenceValue>(5, 2));
  EXPECT_EQ(s.NamedObjectCount(), 1);
  EXPECT_EQ(static_cast<TKSTSessionNamedObjectSequenceValue*>(s.FindNamedObjectByID(5))->LastValue, 2);
  s.AddNamedObject(std::make_unique<TKSTSessionNamedObject>(-1, "Seq"));
  s.AddNamedObject(std::make_unique<TKSTSessionNamedObject>(-1, "SEQ"));
  EXPECT_EQ(s.NamedObjectCount(), 2);
  EXPECT_EQ(s.FindNamedObjectByName("seq")->Name, "SEQ");
  s.DeleteNamedObject(5);
  EXPECT_EQ(s.FindNamedObjectByID(5), nullptr);
}

// The fields cover a 1-byte integer, an unsigned 32-bit integer, a 5-character text, a 3-character
// wide text, a single-precision float and a BLOB. Offsets are calculated before the buffer size is
// read, so the size reflects this layout.
class FieldDataTest : public ::testing::Test {
 protected:
  FieldDataTest() {
    AddField(fields, "S", fkShortInt);
    AddField(fields, "C", fkCardinal);
    AddField(fields, "T", fkString, 5);
    AddField(fields, "W", fkWideString, 3);
    AddField(fields, "F", fkSingle);
    AddField(fields, "B", fkBlob);
    fields.CalculateOffsets();
    record.assign(static_cast<size_t>(fields.GetRecordBufferSize()), 0);
  }
  TKSTFieldDefs fields;
  std::vector<uint8_t> record;
};

// The field-buffer form is wider than the record form. A ShortInt is passed as 16 bits, a Cardinal
// as 64 bits and a Single as a double. Each is narrowed into the record and widened back on read.
// 3000000000 fits only an unsigned 32-bit field, so reading it back as 3000000000 shows the
// Cardinal is kept unsigned.
TEST_F(FieldDataTest, NumbersWidenAndNarrowBetweenRecordAndFieldBuffer) {
  uint8_t buf[16] = {};
  platform::EncodeInt16(buf, -5);
  SetRecordFieldData(0, fields, buf, record.data());
  platform::EncodeFixed64(buf, 3000000000u);
  SetRecordFieldData(1, fields, buf, record.data());
  platform::EncodeDouble(buf, 1.5);
  SetRecordFieldData(4, fields, buf, record.data());
  std::memset(buf, 0, sizeof buf);
  ASSERT_TRUE(GetRecordFieldData(0, fields, buf, record.data()));
  EXPECT_EQ(platform::DecodeInt16(buf), -5);
  ASSERT_TRUE(GetRecordFieldData(1, fields, buf, record.data()));
  EXPECT_EQ(platform::DecodeInt64(buf), 3000000000);
  ASSERT_TRUE(GetRecordFieldData(4, fields, buf, record.data()));
  EXPECT_EQ(platform::DecodeDouble(buf), 1.5);
  EXPECT_TRUE(GetRecordFieldData(5, fields, nullptr, record.data()));  // BLOB: nothing copied
}

// The text buffers are 6 bytes: five characters plus a terminator. A non-empty text clears the
// null bit, while an empty text, an empty wide text or a nil buffer sets it. Reading a null field
// returns false.
TEST_F(FieldDataTest, EmptyTextsSetTheNullFlagAndValuesClearIt) {
  SetBufferBit(true, 2, record.data());
  const char text[6] = "abc";  // the field-buffer form holds the whole field
  SetRecordFieldData(2, fields, text, record.data());
  EXPECT_FALSE(GetBufferBit(2, record.data()));
  const char empty_text[6] = "";
  SetRecordFieldData(2, fields, empty_text, record.data());
  EXPECT_TRUE(GetBufferBit(2, record.data()));
  const char16_t empty[4] = {};
  SetRecordFieldData(3, fields, empty, record.data());
  EXPECT_TRUE(GetBufferBit(3, record.data()));
  SetRecordFieldData(0, fields, nullptr, record.data());
  EXPECT_TRUE(GetBufferBit(0, record.data()));
  uint8_t buf[8] = {};
  EXPECT_FALSE(GetRecordFieldData(0, fields, buf, record.data()));
}

// Field number 6 equals the field count, so it is already out of range and raises 10000 with both
// numbers in the text. A nil record gives 10003 and field -1 gives 10004. CompareBuffers raises
// 10122 or 10123 depending on which pointer is nil, and reports two buffers as equal when the
// length is 0.
TEST_F(FieldDataTest, BadFieldNumbersAndNilBuffersAreRefused) {
  uint8_t buf[8] = {};
  EXPECT_EQ(MessageOf([&] { GetRecordFieldData(6, fields, buf, record.data()); }, 10000),
            "Invalid field number - FieldNo = 6, FieldCount = 6 - Native error: 10000");
  EXPECT_EQ(CodeOf([&] { GetRecordFieldData(0, fields, buf, nullptr); }), 10003);
  EXPECT_EQ(CodeOf([&] { SetRecordFieldData(-1, fields, buf, record.data()); }), 10004);
  EXPECT_EQ(CodeOf([&] { CompareBuffers(nullptr, buf, 1); }), 10122);
  EXPECT_EQ(CodeOf([&] { CompareBuffers(buf, nullptr, 1); }), 10123);
  EXPECT_TRUE(CompareBuffers(buf, record.data(), 0));
}

}  // namespace
}  // namespace kst
