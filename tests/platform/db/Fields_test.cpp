/*
 * Tests the field classes over an in-memory dataset: the bytes each field type stores, conversions
 * between a field's value types and the errors they raise, range checks, validation, lookup by
 * name, BLOB editing, and persistent and calculated fields. Values are written while the dataset
 * is in edit or append mode and reach the stored row on Post; FieldsTest opens its dataset in
 * dsEdit and cancels in TearDown. Native dates count days with 0001-01-01 as day 1, so TDateTime
 * day 0 is native day 693594, and native times count milliseconds since midnight.
 */
#include "platform/db/Fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/db/DataSet.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/FieldData.h"
#include "platform/rtl/Cp1250.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Stream.h"
#include "tests/support/MemDataSet.h"

namespace platform {
namespace {

using kst::test::MemDataSet;

// Low n bytes of v, least significant first; Le(7, 4) gives {7, 0, 0, 0}.
std::vector<uint8_t> Le(uint64_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
// Copies n bytes as they sit in memory, so doubles and the timestamp struct compare in host byte
// order.
std::vector<uint8_t> Raw(const void* p, size_t n) { return MemDataSet::Bytes(p, n); }
std::vector<uint8_t> DoubleBytes(double d) { return Raw(&d, 8); }

// The native form of every field type: the value is written through the
// field class, posted, and the bytes the dataset stored are compared with the
// contract of FieldData.h; then the value is read back through the field.
struct NativeCase {
  const char* name;
  TFieldType type;
  int32_t size;
  std::function<void(TField&)> write;
  // The exact bytes the row must hold after Post, including any terminator or padding of sized
  // types.
  std::vector<uint8_t> stored;
  std::function<void(const TField&)> check;
};

TEST(Fields, NativeFormOfEveryFieldType) {
  const TDateTime day = EncodeDate(2008, 1, 2);  // 39449 days after 1899-12-30
  // Native day number of day: its 39449 days after TDateTime zero plus 693594, the native number
  // of that zero day.
  const int32_t day_number = 39449 + 693594;
  const TSQLTimeStamp stamp{2008, 1, 2, 3, 4, 5, 6};
  // The 38 characters of the GUID text plus a zero byte, so size 38 stores 39 bytes.
  std::vector<uint8_t> guid(39, 0);
  std::memcpy(guid.data(), "{00000000-0000-0000-0000-000000000001}", 38);
  std::vector<uint8_t> stamp_bytes = Raw(&stamp, sizeof stamp);
  // Wide strings store size + 1 two-byte units, so size 3 takes 8 bytes, the unused ones zero.
  std::vector<uint8_t> wide = {0x50, 0x01, 'b', 0, 0, 0, 0, 0};  // u"Őb", size 3
  // The size-5 string keeps its first 5 bytes and a zero; ftFixedChar pads "ab" to 3 bytes plus a
  // zero; Currency{22500} is stored as the double 2.25, its value divided by 10000; booleans take
  // two bytes, all ones for true; ftBytes pads to 3 bytes with no terminator; ftVarBytes puts a
  // 2-byte length, {2, 0}, before its 3 data bytes; BLOB types store their content alone.
  std::vector<NativeCase> cases = {
      {"Str", ftString, 5, [](TField& f) { f.SetAsString("\xC1rv\xEDzt\xFBr\xF5"); },
       {0xC1, 'r', 'v', 0xED, 'z', 0}, [](const TField& f) { EXPECT_EQ(f.AsString(), "\xC1rv\xEDz"); }},
      {"Fix", ftFixedChar, 3, [](TField& f) { f.SetAsString("ab"); }, {'a', 'b', 0, 0},
       [](const TField& f) { EXPECT_EQ(f.AsString(), "ab"); }},
      {"Guid", ftGuid, 38, [](TField& f) { f.SetAsString("{00000000-0000-0000-0000-000000000001}"); }, guid,
       [](const TField& f) { EXPECT_EQ(f.Size(), 38); }},
      {"Wide", ftWideString, 3, [](TField& f) { f.SetAsWideString(u"\u0150b"); }, wide,
       [](const TField& f) { EXPECT_EQ(f.AsWideString(), u"\u0150b"); EXPECT_EQ(f.AsString(), "\xD5" "b"); }},
      {"Small", ftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, {0xFE, 0xFF},
       [](const TField& f) { EXPECT_EQ(f.AsInteger(), -2); }},
      {"Wrd", ftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, {0xFF, 0xFF},
       [](const TField& f) { EXPECT_EQ(f.AsInteger(), 65535); }},
      {"Int", ftInteger, 0, [](TField& f) { f.SetAsInteger(123456); }, Le(123456, 4),
       [](const TField& f) { EXPECT_EQ(f.AsString(), "123456"); }},
      {"Auto", ftAutoInc, 0, [](TField& f) { f.SetAsInteger(7); }, Le(7, 4),
       [](const TField& f) { EXPECT_EQ(f.AsInteger(), 7); }},
      {"Large", ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(int64_t{1} << 40); }, Le(uint64_t{1} << 40, 8),
       [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), int64_t{1} << 40); }},
      {"Flt", ftFloat, 0, [](TField& f) { f.SetAsFloat(1.5); }, DoubleBytes(1.5),
       [](const TField& f) { EXPECT_EQ(f.AsFloat(), 1.5); }},
      {"Cur", ftCurrency, 0, [](TField& f) { f.SetAsCurrency(Currency{22500}); }, DoubleBytes(2.25),
       [](const TField& f) { EXPECT_EQ(f.AsCurrency().scaled, 22500); }},
      {"BoolT", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, {0xFF, 0xFF},
       [](const TField& f) { EXPECT_TRUE(f.AsBoolean()); EXPECT_EQ(f.AsString(), "True"); }},
      {"BoolF", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(false); }, {0, 0},
       [](const TField& f) { EXPECT_FALSE(f.AsBoolean()); EXPECT_FALSE(f.IsNull()); }},
      {"Dt", ftDate, 0, [&](TField& f) { f.SetAsDateTime(day + 0.75); }, Le(static_cast<uint32_t>(day_number), 4),
       [&](const TField& f) { EXPECT_EQ(f.AsDateTime(), day); }},
      {"Tm", ftTime, 0, [](TField& f) { f.SetAsDateTime(EncodeTime(12, 34, 56, 789)); }, Le(45296789, 4),
       [](const TField& f) { EXPECT_EQ(f.AsDateTime(), EncodeTime(12, 34, 56, 789)); }},
      {"DtTm", ftDateTime, 0, [&](TField& f) { f.SetAsDateTime(day + 0.25); },
       DoubleBytes(static_cast<double>(day_number) * 86400000.0 + 21600000.0),
       [&](const TField& f) { EXPECT_EQ(f.AsDateTime(), day + 0.25); }},
      {"Early", ftDateTime, 0, [](TField& f) { f.SetAsDateTime(-1.25); },  // 1899-12-29 06:00
       DoubleBytes((693594.0 - 1) * 86400000.0 + 21600000.0),
       [](const TField& f) { EXPECT_EQ(f.AsDateTime(), -1.25); }},
      {"Stamp", ftTimeStamp, 0, [&](TField& f) { static_cast<TSQLTimeStampField&>(f).SetAsSQLTimeStamp(stamp); },
       stamp_bytes, [](const TField& f) { EXPECT_EQ(f.AsDateTime(), EncodeDateTime(2008, 1, 2, 3, 4, 5, 6)); }},
      {"Byt", ftBytes, 3, [](TField& f) { f.SetAsString(std::string("\x01\x02", 2)); }, {1, 2, 0},
       [](const TField& f) { EXPECT_EQ(f.AsString(), std::string("\x01\x02\x00", 3)); }},
      {"VarByt", ftVarBytes, 3, [](TField& f) { f.SetAsString(std::string("\x01\x02", 2)); }, {2, 0, 1, 2, 0},
       [](const TField& f) { EXPECT_EQ(f.AsString(), std::string("\x01\x02", 2)); }},
      {"Blb", ftBlob, 0, [](TField& f) { f.SetAsString("JPEG"); }, {'J', 'P', 'E', 'G'},
       [](const TField& f) { EXPECT_EQ(f.AsString(), "JPEG"); EXPECT_EQ(static_cast<const TBlobField&>(f).BlobSize(), 4); }},
      {"Mem", ftMemo, 0, [](TField& f) { f.SetAsString("text"); }, {'t', 'e', 'x', 't'},
       [](const TField& f) { EXPECT_EQ(f.AsString(), "text"); }},
      {"FMem", ftFmtMemo, 0, [](TField& f) { f.SetAsString("{\\rtf}"); }, {'{', '\\', 'r', 't', 'f', '}'},
       [](const TField& f) { EXPECT_EQ(f.DataType(), ftFmtMemo); }},
      {"Pic", ftGraphic, 0, [](TField& f) { f.SetAsString("\xFF\xD8"); }, {0xFF, 0xD8},
       [](const TField& f) { EXPECT_FALSE(f.IsNull()); }},
  };
  MemDataSet ds;
  // Columns are added in case order, so values[i] below is the column of cases[i].
  for (const NativeCase& c : cases) ds.AddColumn(c.name, c.type, c.size);
  ds.Open();
  ds.Append();
  // All values go into one appended record; nothing reaches Rows() until Post.
  for (const NativeCase& c : cases) c.write(ds.FieldByName(c.name));
  ds.Post();
  ASSERT_EQ(ds.Rows().size(), 1u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const TField& field = ds.FieldByName(cases[i].name);
    EXPECT_EQ(field.DataType(), cases[i].type);
    // BLOB and memo types report DataSize 0, as NativeFieldDataSize(ftBlob, 0) does, so only
    // fixed-size types are checked against the native size and the stored length.
    if (field.DataSize() > 0) {
      EXPECT_EQ(field.DataSize(), NativeFieldDataSize(cases[i].type, cases[i].size));
      EXPECT_EQ(static_cast<size_t>(field.DataSize()), cases[i].stored.size());
    }
    ASSERT_TRUE(ds.Rows()[0].values[i].has_value());
    // Date forms: ftDate keeps only day_number, dropping the 0.75; 12:34:56.789 is 12*3600000 +
    // 34*60000 + 56*1000 + 789 = 45296789 ms; ftDateTime is day_number*86400000 plus 21600000 ms
    // for 0.25 of a day; -1.25 stores 693593 days plus the same 6 hours, so the fraction counts
    // forward within day -1.
    EXPECT_EQ(*ds.Rows()[0].values[i], cases[i].stored);
    cases[i].check(field);
  }
}

TEST(Fields, NativeDateFormsConvertBothWays) {
  uint8_t buf[8];
  // EncodeDate(1, 1, 1) is native day 1, and TDateTime 0 is native day 693594, which reads back as
  // 0.
  DateTimeToNative(ftDate, EncodeDate(1, 1, 1), buf);
  int32_t d;
  std::memcpy(&d, buf, 4);
  EXPECT_EQ(d, 1);
  DateTimeToNative(ftDate, 0, buf);
  std::memcpy(&d, buf, 4);
  EXPECT_EQ(d, 693594);
  EXPECT_EQ(NativeToDateTime(ftDate, buf), 0);
  std::memset(buf, 0, sizeof buf);  // a zero-filled buffer holds no valid date
  // Native day 0, and 0 ms for ftDateTime, fall before day 1, so both reads raise.
  EXPECT_THROW(NativeToDateTime(ftDate, buf), EConvertError);
  EXPECT_THROW(NativeToDateTime(ftDateTime, buf), EConvertError);
  EXPECT_EQ(NativeFieldDataSize(ftBlob, 0), 0);
  // A wide string of size 20 takes (20 + 1) * 2 = 42 bytes.
  EXPECT_EQ(NativeFieldDataSize(ftWideString, 20), 42);
}

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.SetComponentName("mem");
    ds_.AddColumn("Name", ftString, 13);
    // Pont is required; the row gives values only to Name and Pont, so Small, Ok and Price start
    // null.
    ds_.AddColumn("Pont", ftInteger, 0, true);
    ds_.AddColumn("Small", ftSmallint);
    ds_.AddColumn("Ok", ftBoolean);
    ds_.AddColumn("Price", ftFloat);
    int32_t pont = 1000;
    ds_.AddRow({std::vector<uint8_t>{'A', 'n', 'n', 'a', 0}, MemDataSet::Bytes(&pont, 4)});
    ds_.Open();
    // Each test starts in dsEdit so setters may write; TearDown cancels, discarding the edits.
    ds_.Edit();
  }
  void TearDown() override { ds_.Cancel(); }

  // Returns the Message of the Exception f throws, or "(no error)", so tests compare whole
  // messages.
  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }

  MemDataSet ds_;
};

TEST_F(FieldsTest, NullReadsAsEmptyValues) {
  TField& small = ds_.FieldByName("Small");
  EXPECT_TRUE(small.IsNull());
  EXPECT_EQ(small.AsString(), "");
  EXPECT_EQ(small.AsInteger(), 0);
  EXPECT_TRUE(small.AsVariant().IsNull());
  // A null boolean reads as false.
  EXPECT_FALSE(ds_.FieldByName("Ok").AsBoolean());
}

TEST_F(FieldsTest, ConversionErrorsNameTheField) {
  TField& pont = ds_.FieldByName("Pont");
  TField& small = ds_.FieldByName("Small");
  EXPECT_EQ(ErrorOf([&] { pont.SetAsString("12x"); }), "'12x' is not a valid integer value for field 'Pont'");
  EXPECT_EQ(ErrorOf([&] { small.SetAsInteger(40000); }),
            "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767");
  EXPECT_EQ(ErrorOf([&] { ds_.FieldByName("Ok").SetAsString("maybe"); }),
            "'maybe' is not a valid boolean value for field 'Ok'");
  EXPECT_EQ(ErrorOf([&] { ds_.FieldByName("Price").SetAsString("1.2.3"); }),
            "'1.2.3' is not a valid floating point value for field 'Price'");
  // Reading an integer as Boolean is refused rather than converted.
  EXPECT_EQ(ErrorOf([&] { (void)pont.AsBoolean(); }), "Cannot access field 'Pont' as type Boolean");
  pont.SetDisplayLabel("Pontszám");
  // Once a display label is set, messages use it instead of the field name.
  EXPECT_EQ(ErrorOf([&] { (void)pont.AsDateTime(); }), "Cannot access field 'Pontszám' as type DateTime");
  EXPECT_EQ(pont.AsInteger(), 1000);  // nothing was written by the refused values
}

TEST_F(FieldsTest, UserRangeReplacesTheTypeRange) {
  auto& pont = static_cast<TIntegerField&>(ds_.FieldByName("Pont"));
  pont.SetMinValue(0);
  pont.SetMaxValue(14000);
  // The upper limit itself is accepted.
  pont.SetAsInteger(14000);
  EXPECT_EQ(ErrorOf([&] { pont.SetAsInteger(14001); }),
            "14001 is not a valid value for field 'Pont'. The allowed range is 0 to 14000");
  auto& price = static_cast<TFloatField&>(ds_.FieldByName("Price"));
  price.SetMaxValue(9.5);
  EXPECT_THROW(price.SetAsFloat(10), EDatabaseError);
  EXPECT_THROW(price.SetAsFloat(-3), EDatabaseError);  // MinValue 0 holds once MaxValue is set
  price.SetAsFloat(9.5);
  EXPECT_EQ(price.AsFloat(), 9.5);
}

TEST_F(FieldsTest, TextConversions) {
  TField& name = ds_.FieldByName("Name");
  name.SetAsString("Kovács Jánosné Nagy");  // cut to 13 bytes
  // Name has size 13, so the stored text is cut to 13 bytes.
  EXPECT_EQ(name.AsString().size(), 13u);
  TField& ok = ds_.FieldByName("Ok");
  // Both "t" and "FAL" are accepted, one lower and one upper case, while "maybe" was refused.
  ok.SetAsString("t");
  EXPECT_TRUE(ok.AsBoolean());
  ok.SetAsString("FAL");
  EXPECT_FALSE(ok.AsBoolean());
  TField& pont = ds_.FieldByName("Pont");
  // An empty string makes an integer field null rather than raising.
  pont.SetAsString("");
  EXPECT_TRUE(pont.IsNull());
  pont.SetAsFloat(2.5);  // rounds half to even
  EXPECT_EQ(pont.AsInteger(), 2);
  // A string variant is parsed as SetAsString would parse it.
  pont.SetValue(Variant::FromString("77"));
  EXPECT_EQ(pont.AsInteger(), 77);
  pont.SetValue(Variant::Null());
  EXPECT_TRUE(pont.IsNull());
  // The string field stores 42 as text and parses it back.
  name.SetAsInteger(42);
  EXPECT_EQ(name.AsInteger(), 42);
  // Assign takes name's text "42" and stores it in the smallint field as 42.
  ds_.FieldByName("Small").Assign(name);
  EXPECT_EQ(ds_.FieldByName("Small").AsInteger(), 42);
}

TEST_F(FieldsTest, OnValidateSeesTheNewValueAndCanRefuseIt) {
  TField& pont = ds_.FieldByName("Pont");
  int seen = -1;
  // f already shows the new value here; throwing keeps it from being stored.
  pont.OnValidate = [&](TField& f) {
    seen = f.AsInteger();
    if (f.AsInteger() < 0) throw EDatabaseError("negative");
  };
  pont.SetAsInteger(5);
  EXPECT_EQ(seen, 5);
  EXPECT_THROW(pont.SetAsInteger(-1), EDatabaseError);
  // The handler saw -1 before it raised, and the stored value stayed 5.
  EXPECT_EQ(seen, -1);
  EXPECT_EQ(pont.AsInteger(), 5);
}

TEST_F(FieldsTest, FieldsFindByNameIgnoringCase) {
  EXPECT_EQ(ds_.FindField("PONT"), &ds_.FieldByName("pont"));
  EXPECT_EQ(ds_.FindField("Time"), nullptr);
  EXPECT_EQ(ErrorOf([&] { ds_.FieldByName("Time"); }), "mem: Field 'Time' not found");
  // FieldByNumber is 1-based, Pont being column 2, while IndexOf is 0-based, Small being at 2.
  EXPECT_EQ(ds_.Fields().FieldByNumber(2), ds_.FindField("Pont"));
  EXPECT_EQ(ds_.Fields().IndexOf(ds_.FindField("Small")), 2);
  // No persistent fields exist, so the dataset made default fields from its columns.
  EXPECT_TRUE(ds_.DefaultFields());
}

TEST_F(FieldsTest, RequiredFieldRefusesPost) {
  ds_.FieldByName("Pont").Clear();
  EXPECT_EQ(ErrorOf([&] { ds_.Post(); }), "Field 'Pont' must have a value");
  // A refused Post leaves the record in edit.
  EXPECT_EQ(ds_.State(), dsEdit);
}

TEST(BlobFields, ModifiedUntilTheRecordIsLeftAndNullWhenEmptied) {
  MemDataSet ds;
  ds.AddColumn("Picture", ftBlob);
  // The row holds three bytes for the BLOB.
  ds.AddRow({std::vector<uint8_t>{1, 2, 3}});
  ds.Open();
  auto& picture = static_cast<TBlobField&>(ds.FieldByName("Picture"));
  EXPECT_FALSE(picture.IsNull());
  EXPECT_EQ(picture.BlobSize(), 3);
  EXPECT_FALSE(picture.Modified());
  EXPECT_THROW(picture.SetAsString("x"), EDatabaseError);  // writing needs dsEdit
  ds.Edit();
  picture.Clear();  // an emptied BLOB of this edit reads as null
  EXPECT_TRUE(picture.Modified());
  EXPECT_TRUE(picture.IsNull());
  ds.Cancel();
  // Cancel restores the stored bytes and clears Modified.
  EXPECT_FALSE(picture.Modified());
  EXPECT_EQ(picture.AsString(), std::string("\x01\x02\x03"));
  ds.Edit();
  // A minimal read-only stream over "JFIF": Write stores nothing and SetSize is ignored.
  struct Source : TStream {
    std::string data = "JFIF";
    int64_t pos = 0;
    void SetSize(int64_t) override {}
    int32_t Read(void* b, int32_t n) override {
      // Reads at most the bytes left after pos, so it returns 0 at the end.
      int32_t k = std::min<int32_t>(n, static_cast<int32_t>(data.size() - pos));
      std::memcpy(b, data.data() + pos, static_cast<size_t>(k));
      pos += k;
      return k;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t o, uint16_t origin) override {
      // Any origin other than beginning or current counts from the end.
      pos = origin == soFromBeginning ? o : origin == soFromCurrent ? pos + o : static_cast<int64_t>(data.size()) + o;
      return pos;
    }
  } source;
  picture.LoadFromStream(source);
  ds.Post();
  // Post stores the loaded bytes and clears Modified.
  EXPECT_FALSE(picture.Modified());
  EXPECT_EQ(picture.AsString(), "JFIF");
  EXPECT_EQ(*ds.Rows()[0].values[0], (std::vector<uint8_t>{'J', 'F', 'I', 'F'}));
}

TEST(FieldsOfClosedDataSet, DefinitionsChangeOnlyWhileClosed) {
  MemDataSet ds;
  ds.SetComponentName("ds");
  ds.AddColumn("A", ftInteger);
  // Persistent fields are created with ds as owner and bound by SetDataSet while ds is closed.
  auto* persistent = new TIntegerField(&ds);
  persistent->SetFieldName("A");
  persistent->SetDataSet(&ds);
  auto* calc = new TIntegerField(&ds);
  calc->SetFieldName("Twice");
  // A calculated field has no column; OnCalcFields fills its value.
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&ds);
  auto* dup = new TIntegerField(&ds);
  dup->SetFieldName("a");
  // "a" clashes with "A" ignoring case, so binding is refused; dup stays unbound and is deleted
  // here.
  EXPECT_THROW(dup->SetDataSet(&ds), EDatabaseError);
  delete dup;
  // Twice is A doubled: 21 gives 42 when the record is read.
  ds.OnCalcFields = [&](TDataSet& d) { d.FieldByName("Twice").SetAsInteger(d.FieldByName("A").AsInteger() * 2); };
  ds.AddIntRow({21});
  ds.Open();
  // Persistent fields replace default ones, so only A and Twice exist.
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 2);
  // A calculated field has no column number, so FieldNo is -1.
  EXPECT_EQ(calc->FieldNo(), -1);
  // The one integer calculated field takes 5 bytes, one more than its 4-byte value.
  EXPECT_EQ(ds.CalcFieldsSize(), 5);
  EXPECT_EQ(calc->AsInteger(), 42);
  ds.Edit();
  persistent->SetAsInteger(5);  // recalculated on the change
  EXPECT_EQ(calc->AsInteger(), 10);
  ds.Cancel();
  // Cancel restores A to 21, and Twice is recalculated as 42.
  EXPECT_EQ(calc->AsInteger(), 42);
  // A field's name and size can't change while its dataset is open.
  EXPECT_THROW(persistent->SetFieldName("B"), EDatabaseError);
  EXPECT_THROW(persistent->SetSize(3), EDatabaseError);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 2);  // persistent fields outlive the cursor
}

}  // namespace
}  // namespace platform
