// Index keys: layout, setup errors and the comparisons, truncated text parts
// with their fall-back to the full values.
#include "engine/storage/btree/RecordKeyRef.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/EngineErrorCapture.h"
#include "tests/support/FakeKeyTable.h"

namespace kst {
namespace {

using test::CodeOf;
using test::FakeKeyTable;
using test::IndexColumnSpec;
using test::MessageOf;

using Bytes = std::vector<uint8_t>;

// A key reference over `table` with `columns`, value size 6.
struct KeyFixture {
  KeyFixture(FakeKeyTable& t, const std::vector<IndexColumnSpec>& columns) : table(t) {
    test::SetIndexColumns(index, columns);
    ref.Setup(index, &table);
    ref.SetValueSize(6);
  }
  // The stored key of `record` in a buffer of exactly the key size, so that
  // the address sanitizer sees any read past it.
  Bytes Key(const Bytes& record) {
    Bytes key(static_cast<size_t>(ref.KeySize()));
    ref.KeyFromRecord(record.data(), key.data());
    return key;
  }
  // Stores `record` under page `page`, slot 0, and answers its encoded id.
  Bytes Store(const Bytes& record, int32_t page) {
    TKSTRecordID id{page, 0};
    table.records[id] = record;
    Bytes value(6);
    id.EncodeTo(value.data());
    return value;
  }
  int Compare(const Bytes& a, const Bytes& b, bool fallback, const Bytes* a_value = nullptr,
              const Bytes* b_value = nullptr) {
    TKSTRecordID a_id;
    if (a_value) a_id = TKSTRecordID::DecodeFrom(a_value->data());
    return ref.CompareKeysEx(a.data(), b.data(), fallback, 0, a_value ? &a_id : nullptr,
                             b_value ? b_value->data() : nullptr);
  }

  FakeKeyTable& table;
  TKSTIndexDef index;
  TKSTRecordKeyRef ref;
};

TEST(RecordKeyRef, PartSizesAndOffsets) {
  FakeKeyTable t;
  t.AddField("ID", fkInteger);
  t.AddField("Name", fkString, 50);
  t.AddField("Wide", fkWideString, 20);
  t.AddField("Big", fkLargeInt);
  KeyFixture k(t, {{"ID"}, {"name"}, {"Wide"}, {"Big", false, false, 2}});
  const auto& p = k.ref.Parts();
  EXPECT_EQ(p[0].PartSize, 5);                              // INTEGER: null byte + 4
  EXPECT_EQ(p[1].PartSize, 23);                             // 20 characters + null byte + 2 spare
  EXPECT_EQ(p[1].FullPartSize, 52);
  EXPECT_EQ(p[1].Truncation, 2);
  EXPECT_EQ(p[2].PartSize, 23);                             // 20 bytes: 10 wide characters
  EXPECT_EQ(p[2].FullPartSize, 43);
  EXPECT_EQ(p[3].PartSize, 9);                              // a number is never cut short
  EXPECT_EQ(p[3].Truncation, 0);
  EXPECT_EQ(p[1].KeyOffset, 5);
  EXPECT_EQ(p[2].FullOffset, 57);
  EXPECT_EQ(k.ref.KeySize(), 5 + 23 + 23 + 9);
  EXPECT_EQ(k.ref.FullKeySize(), 5 + 52 + 43 + 9);
  EXPECT_EQ(p[1].MemoryOffset, t.Field("Name").MemoryOffset);
  EXPECT_EQ(p[3].FieldIndex, 3);

  FakeKeyTable one;
  one.AddField("ID", fkInteger);
  KeyFixture i(one, {{"ID"}});
  EXPECT_EQ(i.ref.KeySize(), 5);
  EXPECT_EQ(i.ref.KeySize() + i.ref.ValueSize(), 11);  // a leaf entry
}

TEST(RecordKeyRef, SetupRefusesWhatCannotBeIndexed) {
  FakeKeyTable t;
  t.AddField("ID", fkInteger);
  t.AddField("Pic", fkBlob);
  TKSTIndexDef index;
  TKSTRecordKeyRef ref;
  test::SetIndexColumns(index, {{"ID"}});
  EXPECT_EQ(CodeOf([&] { ref.Setup(index, nullptr); }), 20044);
  t.has_field_manager = false;
  EXPECT_EQ(CodeOf([&] { ref.Setup(index, &t); }), 20044);
  t.has_field_manager = true;
  t.has_field_defs = false;
  EXPECT_EQ(CodeOf([&] { ref.Setup(index, &t); }), 20045);
  t.has_field_defs = true;
  test::SetIndexColumns(index, {{"Nope"}});
  EXPECT_NE(MessageOf([&] { ref.Setup(index, &t); }, 20043).find("Cannot find index field 'Nope'"),
            std::string::npos);
  test::SetIndexColumns(index, {{"Pic"}});
  EXPECT_NE(MessageOf([&] { ref.Setup(index, &t); }, 20295).find("Cannot index BLOB field 'Pic'"),
            std::string::npos);
}

TEST(RecordKeyRef, TruncatedTextFallsBackToTheFullValues) {
  FakeKeyTable t;
  t.AddField("Name", fkString, 50);
  t.AddField("ID", fkInteger);
  KeyFixture k(t, {{"Name"}, {"ID"}});
  Bytes ra = t.NewRecord(), rb = t.NewRecord();
  t.SetText(ra, "Name", "ABCDEFGHIJKLMNOPQRST-2");
  t.SetText(rb, "Name", "ABCDEFGHIJKLMNOPQRST-1");
  t.SetInt(ra, "ID", 1);
  t.SetInt(rb, "ID", 2);
  const Bytes va = k.Store(ra, 1), vb = k.Store(rb, 2);
  const Bytes ka = k.Key(ra), kb = k.Key(rb);

  EXPECT_EQ(k.Compare(ka, kb, false, &va, &vb), 0);  // ends at the undecided part
  EXPECT_EQ(t.reads, 0);
  EXPECT_EQ(k.Compare(ka, kb, true, &va, &vb), 1);   // "-2" after "-1"
  EXPECT_EQ(t.reads, 2);
  EXPECT_EQ(k.Compare(kb, ka, true, &vb, &va), -1);
  // Without A's RecordID the record A's key was built from stands for it.
  const Bytes kb2 = k.Key(rb);
  EXPECT_EQ(k.Compare(kb2, ka, true, nullptr, &va), -1);

  // A record that cannot be read.
  Bytes missing(6);
  TKSTRecordID{77, 0}.EncodeTo(missing.data());
  EXPECT_EQ(CodeOf([&] { k.Compare(ka, kb, true, &va, &missing); }), 20170);
}

TEST(RecordKeyRef, ShortValuesNeverReadTheRecords) {
  FakeKeyTable t;
  t.AddField("Name", fkString, 50);
  t.AddField("ID", fkInteger);
  KeyFixture k(t, {{"Name"}, {"ID"}});
  Bytes ra = t.NewRecord(), rb = t.NewRecord();
  t.SetText(ra, "Name", "short");
  t.SetText(rb, "Name", "short");
  t.SetInt(ra, "ID", 7);
  t.SetInt(rb, "ID", 3);
  const Bytes va = k.Store(ra, 1), vb = k.Store(rb, 2);
  // Equal names for real: the next part decides, with or without fallback.
  EXPECT_EQ(k.Compare(k.Key(ra), k.Key(rb), true, &va, &vb), 1);
  EXPECT_EQ(k.Compare(k.Key(ra), k.Key(rb), false, &va, &vb), 1);
  // Exactly the prefix length (20 characters) but no more: equal as well.
  t.SetText(ra, "Name", "ABCDEFGHIJKLMNOPQRST");
  t.SetText(rb, "Name", "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(k.Compare(k.Key(ra), k.Key(rb), true, &va, &vb), 1);
  EXPECT_EQ(t.reads, 0);
}

TEST(RecordKeyRef, TruncatedWideTextComparesWholeCharactersOnly) {
  FakeKeyTable t;
  t.AddField("W", fkWideString, 30);
  // 21 bytes: ten whole characters and half of the eleventh. As the last
  // part, any read past its characters would run past the key.
  KeyFixture k(t, {{"W", false, false, 21}});
  ASSERT_EQ(k.ref.KeySize(), 24);
  Bytes ra = t.NewRecord(), rb = t.NewRecord(), rc = t.NewRecord();
  t.SetWide(ra, "W", u"abcdefghij\u0142xyz");   // differs from b in the high byte of character 11
  t.SetWide(rb, "W", u"abcdefghij\u0242xyz");
  t.SetWide(rc, "W", u"abcdefghij");            // exactly ten characters
  const Bytes va = k.Store(ra, 1), vb = k.Store(rb, 2), vc = k.Store(rc, 3);
  EXPECT_EQ(k.Compare(k.Key(ra), k.Key(rb), false, &va, &vb), 0);
  EXPECT_EQ(k.Compare(k.Key(ra), k.Key(rb), true, &va, &vb), -1);
  EXPECT_EQ(k.Compare(k.Key(rb), k.Key(ra), true, &vb, &va), 1);
  EXPECT_EQ(t.reads, 4);
  // A value that ends inside the prefix differs from a longer one there.
  EXPECT_EQ(k.Compare(k.Key(rc), k.Key(ra), true, &vc, &va), -1);
  // Exactly ten characters fill the prefix as well: only the records can
  // tell it from a longer value.
  t.reads = 0;
  EXPECT_EQ(k.Compare(k.Key(rc), k.Key(rc), true, &vc, &vc), 0);
  EXPECT_EQ(t.reads, 2);
  t.reads = 0;
  // Different within the whole characters: decided there.
  t.SetWide(rb, "W", u"abcdXfghij\u0242xyz");
  EXPECT_EQ(k.Compare(k.Key(ra), k.Key(rb), true, &va, &vb), -1);
  EXPECT_EQ(t.reads, 0);
}

TEST(RecordKeyRef, NullsOrderFirstAscendingAndLastDescending) {
  FakeKeyTable t;
  t.AddField("A", fkInteger);
  Bytes rn = t.NewRecord(), rv = t.NewRecord();
  t.SetNull(rn, "A");
  t.SetInt(rv, "A", -5);
  KeyFixture up(t, {{"A"}});
  EXPECT_EQ(up.Compare(up.Key(rn), up.Key(rv), true), -1);
  EXPECT_EQ(up.Compare(up.Key(rn), up.Key(rn), true), 0);
  KeyFixture down(t, {{"A", true}});
  EXPECT_EQ(down.Compare(down.Key(rn), down.Key(rv), true), 1);
  // Full keys follow the same rules.
  Bytes fn(static_cast<size_t>(down.ref.FullKeySize())), fv(fn.size());
  down.ref.FullKeyFromRecord(rn.data(), fn.data());
  down.ref.FullKeyFromRecord(rv.data(), fv.data());
  EXPECT_EQ(down.ref.CompareKeys(fn.data(), fv.data()), 1);
}

TEST(RecordKeyRef, PartialCompareLengthsMatchPrefixes) {
  FakeKeyTable t;
  t.AddField("S", fkString, 30);
  KeyFixture k(t, {{"S", false, true}});
  Bytes search = t.NewRecord();
  t.SetText(search, "S", "Ab");
  const Bytes ks = k.Key(search);
  k.ref.SetCompareLengths(search.data(), true);
  EXPECT_EQ(k.ref.CompareLengths()[0], 2);
  for (const char* text : {"abc", "ABD", "Ac"}) {
    Bytes r = t.NewRecord();
    t.SetText(r, "S", text);
    const bool match = k.Compare(ks, k.Key(r), true) == 0;
    EXPECT_EQ(match, std::string(text) != "Ac") << text;
  }
  k.ref.SetCompareLengths(search.data(), false);
  EXPECT_EQ(k.ref.CompareLengths()[0], -1);
}

TEST(RecordKeyRef, FewerPartsCompareLeadingColumnsOnly) {
  FakeKeyTable t;
  t.AddField("A", fkInteger);
  t.AddField("B", fkInteger);
  KeyFixture k(t, {{"A"}, {"B"}});
  Bytes r1 = t.NewRecord(), r2 = t.NewRecord();
  t.SetInt(r1, "A", 1);
  t.SetInt(r2, "A", 1);
  t.SetInt(r1, "B", 1);
  t.SetInt(r2, "B", 2);
  EXPECT_EQ(k.Compare(k.Key(r1), k.Key(r2), true), -1);
  k.ref.SetPartCount(1);
  EXPECT_EQ(k.Compare(k.Key(r1), k.Key(r2), true), 0);
  k.ref.SetPartCount(2);
  EXPECT_EQ(k.Compare(k.Key(r1), k.Key(r2), true), -1);
}

TEST(BTreeKeyRef, IndexValuesAndPageKeys) {
  uint8_t a[6], b[6];
  TKSTRecordID{5, 0}.EncodeTo(a);
  TKSTRecordID{4, 9}.EncodeTo(b);
  EXPECT_EQ(CompareIndexValues(a, b, 6), 1);
  TKSTRecordID{5, 1}.EncodeTo(b);
  EXPECT_EQ(CompareIndexValues(a, b, 6), -1);
  TKSTRecordID{-1, 0}.EncodeTo(b);
  EXPECT_EQ(CompareIndexValues(a, b, 6), 1);  // signed page numbers
  const uint8_t x[2] = {0x01, 0xFF}, y[2] = {0x02, 0x00};
  EXPECT_EQ(CompareIndexValues(x, y, 2), -1);  // bytes from the first, unsigned

  TKSTPageKeyRef pages;
  EXPECT_EQ(pages.KeySize(), 4);
  EXPECT_EQ(pages.ValueSize(), 2);
  uint8_t p7[4], p9[4];
  platform::EncodeInt32(p7, 7);
  platform::EncodeInt32(p9, -9);
  EXPECT_EQ(pages.CompareKeys(p7, p9), 1);
  EXPECT_EQ(pages.CompareKeysEx(p9, p7, true, 0, nullptr, nullptr), -1);
}

}  // namespace
}  // namespace kst
