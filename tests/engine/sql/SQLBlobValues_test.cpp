// MEMO and BLOB values through the statements and the relational operators.
// A record holds only a BLOB's place; every value must leave an operator
// whole: in copies into result tables, INSERT ... SELECT and SELECT INTO,
// in expressions, aggregates, grouping, DISTINCT, ORDER BY, joins, set
// operations and subqueries, and in UPDATE ... SET. Each runs on a plain
// file, on an encrypted file whose BLOB fields are compressed, and on
// MEMORY tables, over NULL, 0 bytes (stored as no value, so NULL), 1 byte,
// a short value and a value of more than a megabyte.
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "engine/access/Table.h"
#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

enum class Store { Plain, EncryptedCompressed, Memory };

using Cell = std::optional<std::string>;  // nullopt: NULL
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

struct Values {
  int id;
  Cell m;
  Cell bl;
};

std::string LongText() {
  std::string text;
  for (int i = 0; text.size() < 1050000; ++i) text += "sor " + std::to_string(i) + " a hosszu szovegben; ";
  return text;
}

std::string LongBytes() {
  std::mt19937 random(50);
  std::string bytes(1100000, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string EveryByte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// What the rows hold once stored: a value of 0 bytes is no value.
const std::vector<Values>& Stored() {
  static const std::vector<Values> rows = {
      {1, std::nullopt, std::nullopt},
      {2, std::nullopt, std::nullopt},  // written with 0 bytes
      {3, "x", std::string(1, '\0')},
      {4, "memo text", EveryByte()},
      {5, LongText(), LongBytes()},
  };
  return rows;
}

std::string Id(int id) { return std::to_string(id); }

class BlobValues : public ::testing::TestWithParam<Store> {
 protected:
  BlobValues() {
    InstallSQLEngine();
    db = std::make_unique<TKSTDatabase>();
    db->SetDatabaseName("Blobs");
    db->SetDatabaseFileName(dir.path() + "/blobs.kst");
    if (GetParam() == Store::EncryptedCompressed) db->Password = "titkos";
    db->CreateDatabase();
    db->Open();
    query.SetDatabaseName("Blobs");
    CreateTable("t");
    auto table = Table("t");
    table->Open();
    for (const Values& v : Stored()) {
      table->Append();
      TKSTLocalCursor& c = table->Cursor();
      TKSTVariant id;
      id.SetAsInteger(v.id);
      c.SetFieldValue(id, 0, nullptr, true);
      // Row 2 writes 0 bytes into both fields.
      if (v.m || v.id == 2) WriteBlob(c, 1, v.m.value_or(""));
      if (v.bl || v.id == 2) WriteBlob(c, 2, v.bl.value_or(""));
      table->Post();
    }
    table->Close();
  }
  ~BlobValues() override {
    query.Close();
    db.reset();
  }

  bool Memory() const { return GetParam() == Store::Memory; }
  // A table's name as the statements write it.
  std::string T(const std::string& name) const { return (Memory() ? "MEMORY " : "") + name; }
  std::unique_ptr<TKSTCursorTable> Table(const std::string& name) {
    return StatementTable(&query, "", name, Memory());
  }

  // (id, m, bl, m2, bl2): MEMO and BLOB twice; compressed on the encrypted
  // file.
  void CreateTable(const std::string& name) {
    TKSTFieldDefs fields;
    const std::pair<const char*, uint8_t> columns[] = {
        {"id", fkInteger}, {"m", fkMemo}, {"bl", fkBlob}, {"m2", fkMemo}, {"bl2", fkBlob}};
    for (const auto& [column, kind] : columns) {
      TKSTFieldDef* f = fields.AddFieldDef();
      f->SetName(column);
      f->SetDataType(kind, 0);
      if (kind != fkInteger && GetParam() == Store::EncryptedCompressed) {
        f->BlobCompressionAlgorithm = 1;
        f->BlobCompressionMode = 6;
      }
    }
    Table(name)->Cursor().CreateTable(fields, {}, {});
  }

  static void WriteBlob(TKSTLocalCursor& c, int32_t field, const std::string& bytes) {
    TKSTStream* stream = c.OpenBlob(true, false, field, TKSTLocalBLOBStream::kModeWrite, false);
    ASSERT_NE(stream, nullptr);
    if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    c.CloseBlobStream(stream);
  }

  int64_t Exec(const std::string& sql) {
    query.Close();
    query.SetSQL({sql});
    query.ExecSQL();
    return query.RowsAffected();
  }

  // Every row of the result; a BLOB or memo field read through its stream,
  // any other as its text.
  Rows Result(const std::string& sql, bool keep_order = false) {
    query.Close();
    query.SetSQL({sql});
    query.Open();
    TKSTCursor& cursor = *query.Cursor();
    Rows rows;
    const int32_t n = cursor.VisibleFieldDefs.GetCount();
    TKSTVariant v;
    cursor.First();
    while (cursor.GetRecord(grmNext) == grRecordRead) {
      Row row;
      for (int32_t i = 0; i < n; ++i) {
        cursor.GetFieldValue(v, i, false);
        if (v.IsNull())
          row.emplace_back(std::nullopt);
        else if (IsBlobValueKind(cursor.VisibleFieldDefs.GetFieldDef(i)->BaseType))
          row.emplace_back(BlobBytes(cursor, i));
        else
          row.emplace_back(v.GetAsString());
      }
      rows.push_back(std::move(row));
    }
    query.Close();
    if (!keep_order) std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The stored rows as (id, m, bl).
  static Rows Expected() {
    Rows rows;
    for (const Values& v : Stored()) rows.push_back({Id(v.id), v.m, v.bl});
    return rows;
  }

  TKSTEngine engine;
  PrivateTempDir dir;
  std::unique_ptr<TKSTDatabase> db;
  TKSTQuery query;
};

// A mismatch names the row and the sizes, not megabytes of bytes.
std::string Describe(const Rows& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += "(";
    for (const Cell& c : row) out += (c ? std::to_string(c->size()) + "b:" + c->substr(0, 12) : "NULL") + " ";
    out += ")\n";
  }
  return out;
}

#define EXPECT_ROWS(actual, expected)                                              \
  do {                                                                             \
    const Rows a_ = (actual);                                                      \
    const Rows e_ = (expected);                                                    \
    EXPECT_TRUE(a_ == e_) << "got\n" << Describe(a_) << "expected\n" << Describe(e_); \
  } while (false)

TEST_P(BlobValues, CopiesIntoTablesKeepEveryValueWhole) {
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("t")), Expected());
  CreateTable("c1");
  EXPECT_EQ(Exec("INSERT INTO " + T("c1") + " SELECT * FROM " + T("t")), 5);
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("c1")), Expected());
  CreateTable("c2");
  EXPECT_EQ(Exec("INSERT INTO " + T("c2") + " (id, bl, m) SELECT id, bl, m FROM " + T("t") + " WHERE id > 0"), 5);
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("c2")), Expected());
  // From a result table of an operator (a join) rather than a stored table.
  CreateTable("c3");
  Exec("INSERT INTO " + T("c3") + " (id, m, bl) SELECT a.id, a.m, b.bl FROM " + T("t") + " a JOIN " + T("t") +
       " b ON a.id = b.id");
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("c3")), Expected());
  Exec("SELECT id, m, bl INTO " + T("i1") + " FROM " + T("t"));
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("i1")), Expected());
  Exec("SELECT a.id, a.m, b.bl INTO " + T("i2") + " FROM " + T("t") + " a, " + T("t") + " b WHERE a.id = b.id");
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("i2")), Expected());
  // Into a table of the other engine (the file's or MEMORY), whose fields
  // keep their BLOBs another way (uncompressed), and back.
  const std::string other = Memory() ? "o" : "MEMORY o";
  Exec("CREATE TABLE " + other + " (id INTEGER, m MEMO, bl BLOB)");
  EXPECT_EQ(Exec("INSERT INTO " + other + " SELECT id, m, bl FROM " + T("t")), 5);
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + other), Expected());
  CreateTable("c4");
  EXPECT_EQ(Exec("INSERT INTO " + T("c4") + " (id, m, bl) SELECT id, m, bl FROM " + other), 5);
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("c4")), Expected());
}

TEST_P(BlobValues, ExpressionsAggregatesAndSubqueriesReadTheWholeValue) {
  const std::string t = T("t");
  // Values that an expression, an aggregate or a subquery hands on.
  for (const std::string& sql : {
           "SELECT id, CASE WHEN id > 0 THEN m END, CASE WHEN id > 0 THEN bl END FROM " + t,
           "SELECT id, MIN(m), MAX(m) FROM " + t + " GROUP BY id",
           "SELECT id, (SELECT u.m FROM " + t + " u WHERE u.id = o.id), (SELECT u.bl FROM " + t +
               " u WHERE u.id = o.id) FROM " + t + " o",
       }) {
    SCOPED_TRACE(sql);
    Rows expected;
    for (const Values& v : Stored())
      expected.push_back({Id(v.id), v.m, sql.find("MIN(m)") != std::string::npos ? v.m : v.bl});
    EXPECT_ROWS(Result(sql), expected);
  }
  // Functions over a memo see its text.
  Rows lengths;
  for (const Values& v : Stored())
    lengths.push_back({Id(v.id), v.m ? Cell(std::to_string(v.m->size())) : Cell("0")});
  EXPECT_ROWS(Result("SELECT id, LENGTH(m) FROM " + t), lengths);
  EXPECT_ROWS(Result("SELECT UPPER(m), TRIM(m), SUBSTRING(m FROM 2 FOR 3), POSITION('text' IN m), m || '!', "
                     "COALESCE(m, 'q'), CAST(m AS VARCHAR(4)) FROM " + t + " WHERE id = 4"),
              (Rows{{"MEMO TEXT", "memo text", "emo", "6", "memo text!", "memo text", "memo"}}));
  EXPECT_ROWS(Result("SELECT COUNT(m), COUNT(bl), MAX(m) FROM " + t), (Rows{{"3", "3", "x"}}));
  EXPECT_ROWS(Result("SELECT id FROM " + t + " WHERE m IN (SELECT m FROM " + t + " WHERE id >= 4)"),
              (Rows{{"4"}, {"5"}}));
}

// The components' own roads to a memo or BLOB: the query's fields over a
// result table and over the live table, locating, looking up and filtering
// on a memo, a filter event that reads both, the record copier (import
// from a query, table copy, a restructure), and an index over a memo,
// which is refused.
TEST_P(BlobValues, TheComponentsReadFilterAndCopyValuesWhole) {
  auto component = [&](const std::string& name) {
    auto table = std::make_unique<TKSTTable>(nullptr);
    table->SetDatabaseName(Memory() ? "MEMORY" : "Blobs");
    table->SetTableName(name);
    return table;
  };
  // Every row's (id, m, bl) through the platform's fields.
  auto read = [](platform::TDataSet& ds) {
    Rows rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      Row row{ds.FieldByName("id").AsString()};
      for (const char* f : {"m", "bl"})
        row.push_back(ds.FieldByName(f).IsNull() ? Cell() : Cell(ds.FieldByName(f).AsString()));
      rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (const bool live : {false, true}) {
    query.Close();
    query.RequestLive = live;
    query.SetSQL({"SELECT id, m, bl FROM " + T("t")});
    query.Open();
    EXPECT_ROWS(read(query), Expected());
  }
  query.Close();
  query.RequestLive = false;

  auto t = component("t");
  t->Open();
  ASSERT_TRUE(t->Locate("m", platform::Variant::FromString("memo text"), 0));
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 4);
  EXPECT_EQ(t->Lookup("m", platform::Variant::FromString("x"), "id").AsString(), "3");
  EXPECT_EQ(t->Lookup("id", platform::Variant::FromInteger(5), "m").AsString(), *Stored()[4].m);
  t->SetFilterText("m = 'memo text'");
  t->SetFiltered(true);
  EXPECT_ROWS(read(*t), (Rows{Expected()[3]}));
  t->SetFiltered(false);
  t->SetFilterText("");
  t->SetOnFilterRecord([](platform::TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("m").AsString().size() > 1 && ds.FieldByName("bl").AsString().size() > 256;
  });
  t->SetFiltered(true);
  EXPECT_ROWS(read(*t), (Rows{Expected()[4]}));
  t->SetFiltered(false);
  t->SetOnFilterRecord(nullptr);
  EXPECT_THROW(t->SetIndexFieldNames("m"), std::exception);
  t->Close();

  CreateTable("imported");
  query.SetSQL({"SELECT id, m, bl FROM " + T("t")});
  query.Open();
  auto imported = component("imported");
  std::string log;
  EXPECT_TRUE(imported->ImportTable(query, log)) << log;
  query.Close();
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("imported")), Expected());
  t->CopyTable("copied");
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("copied")), Expected());
  Exec("ALTER TABLE " + T("t") + " ADD (extra INTEGER)");
  EXPECT_ROWS(Result("SELECT id, m, bl FROM " + T("t")), Expected());
}

// A text made from a memo's text is a memo: no text column size cuts it in
// a result or in INSERT ... SELECT.
TEST_P(BlobValues, TextFunctionsOverAMemoKeepAllOfIt) {
  const std::string t = T("t");
  std::string upper = *Stored()[4].m;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  const std::string& text = *Stored()[4].m;
  const std::string trimmed = text.substr(0, text.find_last_not_of(' ') + 1);
  const Rows expected = {{upper, text + "!", "<" + text, text, text.substr(1), trimmed, text}};
  const std::string list = "UPPER(m), m || '!', '<' || m, COALESCE(m, 'q'), SUBSTRING(m FROM 2), TRIM(m), "
                           "CASE WHEN id = 5 THEN m ELSE 'other' END";
  EXPECT_ROWS(Result("SELECT " + list + " FROM " + t + " WHERE id = 5"), expected);
  Exec("SELECT " + list + " INTO " + T("f") + " FROM " + t + " WHERE id = 5");
  EXPECT_ROWS(Result("SELECT * FROM " + T("f")), expected);
  EXPECT_EQ(Exec("INSERT INTO " + t + " (id, m) SELECT 6, m || '!' FROM " + t + " WHERE id = 5"), 1);
  EXPECT_ROWS(Result("SELECT m FROM " + t + " WHERE id = 6"), (Rows{{text + "!"}}));
  // The short ones and a null, as before.
  EXPECT_ROWS(Result("SELECT id, UPPER(m), m || '!' FROM " + t + " WHERE id < 5"),
              (Rows{{"1", std::nullopt, "!"}, {"2", std::nullopt, "!"}, {"3", "X", "x!"}, {"4", "MEMO TEXT", "memo text!"}}));
}

// A memo compares as text in DISTINCT, GROUP BY, ORDER BY, joins and set
// operations; a BLOB still cannot be compared there.
TEST_P(BlobValues, AMemoComparesAsTextWhereRowsAreMatched) {
  const std::string t = T("t");
  Exec("INSERT INTO " + t + " (id, m) SELECT id + 10, m FROM " + t);
  const Rows distinct_memos = {{std::nullopt}, {"memo text"}, {Stored()[4].m}, {"x"}};
  EXPECT_ROWS(Result("SELECT DISTINCT m FROM " + t), distinct_memos);
  EXPECT_ROWS(Result("SELECT m FROM " + t + " UNION SELECT m FROM " + t), distinct_memos);
  EXPECT_ROWS(Result("SELECT m FROM " + t + " WHERE id < 10 INTERSECT SELECT m FROM " + t + " WHERE id > 13"),
              (Rows{{"memo text"}, {Stored()[4].m}}));
  EXPECT_ROWS(Result("SELECT m FROM " + t + " WHERE id < 10 EXCEPT SELECT m FROM " + t + " WHERE id > 13"),
              (Rows{{std::nullopt}, {"x"}}));
  EXPECT_ROWS(Result("SELECT m, COUNT(*) FROM " + t + " GROUP BY m"),
              (Rows{{std::nullopt, "4"}, {"memo text", "2"}, {Stored()[4].m, "2"}, {"x", "2"}}));
  EXPECT_ROWS(Result("SELECT a.id, b.id FROM " + t + " a JOIN " + t + " b ON a.m = b.m WHERE a.id < 10 AND b.id > 10"),
              (Rows{{"3", "13"}, {"4", "14"}, {"5", "15"}}));
  // Nulls first, then by text ("memo text" < "sor 0 ..." < "x"); equal
  // memos in the order of the second key.
  const Rows ordered = {{"1"}, {"2"}, {"11"}, {"12"}, {"4"}, {"14"}, {"5"}, {"15"}, {"3"}, {"13"}};
  EXPECT_ROWS(Result("SELECT id FROM " + t + " ORDER BY m, id", true), ordered);
  EXPECT_ROWS(Result("SELECT TOP 3 id FROM " + t + " WHERE id > 2 ORDER BY m DESC, id", true),
              (Rows{{"3"}, {"13"}, {"5"}}));
  EXPECT_ROWS(Result("SELECT id, m FROM " + t + " WHERE id = 5 OR id = 4 ORDER BY m DESC", true),
              (Rows{{"5", Stored()[4].m}, {"4", "memo text"}}));
  EXPECT_THROW(Result("SELECT DISTINCT bl FROM " + t), EKSTException);
}

TEST_P(BlobValues, UpdateSetsAFieldFromAnotherWhole) {
  const std::string t = T("t");
  EXPECT_EQ(Exec("UPDATE " + t + " SET m2 = m, bl2 = bl"), 5);
  Rows expected;
  for (const Values& v : Stored()) expected.push_back({Id(v.id), v.m, v.bl});
  EXPECT_ROWS(Result("SELECT id, m2, bl2 FROM " + t), expected);
  EXPECT_EQ(Exec("UPDATE " + t + " SET bl2 = (SELECT bl FROM " + t + " WHERE id = 5), m2 = m || '!' WHERE id = 4"),
            1);
  EXPECT_ROWS(Result("SELECT m2, bl2 FROM " + t + " WHERE id = 4"), (Rows{{"memo text!", Stored()[4].bl}}));
  // The row-subquery form takes its values from the subquery's row.
  EXPECT_EQ(Exec("UPDATE " + t + " SET (m2, bl2) = (SELECT m, bl FROM " + t + " WHERE id = 5) WHERE id = 3"), 1);
  EXPECT_ROWS(Result("SELECT m2, bl2 FROM " + t + " WHERE id = 3"), (Rows{{Stored()[4].m, Stored()[4].bl}}));
  // A WHERE over the whole values: the long BLOB against itself.
  EXPECT_ROWS(Result("SELECT id FROM " + t + " WHERE bl2 IS NOT NULL AND m2 = 'memo text!'"), (Rows{{"4"}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, BlobValues,
                         ::testing::Values(Store::Plain, Store::EncryptedCompressed, Store::Memory),
                         [](const ::testing::TestParamInfo<Store>& info) {
                           switch (info.param) {
                             case Store::Plain: return std::string("Plain");
                             case Store::EncryptedCompressed: return std::string("EncryptedCompressed");
                             case Store::Memory: return std::string("Memory");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace kst::test
