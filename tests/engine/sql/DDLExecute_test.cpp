// The table and index definitions run on a database file and on MEMORY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/access/Table.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/UniqueName.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "tests/engine/sql/SQLFixture.h"
#include "tests/engine/storage/disk/DiskFixture.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using test::SqlRows;

// What a table shows of its constraints: each as "<name> on <table>", in
// order, then the text an INSERT of a record without an ID (Score 1) is
// refused with, and the table's records.
std::vector<std::string> ConstraintView(const std::string& database, const std::string& table, bool in_memory) {
  TKSTTable t;
  t.SetDatabaseName(database);
  t.SetTableName(table);
  t.SetInMemory(in_memory);
  t.Open();
  std::vector<std::string> view;
  const TKSTConstraintDefs& defs = t.KSTConstraintDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    view.push_back(defs.GetConstraintDef(i)->Name() + " on " + defs.GetConstraintDef(i)->Reference(1).Name);
  t.Close();
  TKSTQuery insert;
  insert.SetDatabaseName(database);
  insert.SetSQL({"INSERT INTO " + std::string(in_memory ? "MEMORY " : "") + table + " (Score) VALUES (1)"});
  try {
    insert.ExecSQL();
    view.push_back("inserted");
  } catch (const std::exception& e) {
    view.push_back(e.what());
  }
  t.Open();
  view.push_back("records " + std::to_string(t.RecordCount()));
  t.Close();
  return view;
}

// The plain bytes of the stored definitions of table `table` of the closed
// file at `path`, read without the engine's database object.
std::string StoredDefinitions(const std::string& path, const std::string& table) {
  int32_t metadata_start = -1;
  for (const TableListEntry& e : test::StoredTableList(path).value_or(std::vector<TableListEntry>{}))
    if (e.TableName == table) metadata_start = e.MetadataStartPageNo;
  EXPECT_GE(metadata_start, 0) << table;
  if (metadata_start < 0) return {};
  TKSTDiskPageManager pages;
  test::OpenTestDatabase(pages, path);
  TKSTInternalDBTransactedAccessFile metadata(pages, kPageTypeTableMetaData);
  metadata.Open(metadata_start);
  const std::vector<uint8_t> bytes = metadata.ReadRecords(kDatabaseSessionID, 1);
  pages.CloseDatabaseFile();
  return std::string(bytes.begin(), bytes.end());
}

// Child: answers ConstraintView of table KST_CHILD_TABLE of the file
// KST_CHILD_PATH, a line each, then "end".
int ConstraintViewChild() {
  if (test::ChildVar("KST_CHILD_OP") != "constraint-view") return test::kNotMyChildOp;
  TKSTEngine engine;
  auto db = test::MultiUserDatabase("Other", test::ChildVar("KST_CHILD_PATH"));
  db->SilentMode = true;
  db->Open();
  for (const std::string& line : ConstraintView("Other", test::ChildVar("KST_CHILD_TABLE"), false))
    if (!test::AnswerParent(line)) return 3;
  db->Close();
  test::AnswerParent("end");
  return 0;
}
KST_CHILD_MAIN(ConstraintViewChild);

class DDLRun : public test::SQLFixture {
 protected:
  // ConstraintView of table `table` of the fixture's file, as another
  // process that opens the file at rest sees it.
  std::vector<std::string> ConstraintViewOfAnotherProcess(const std::string& table) {
    test::RunningChild other({{"KST_CHILD_OP", "constraint-view"},
                              {"KST_CHILD_PATH", dir.path() + "/base.kst"},
                              {"KST_CHILD_TABLE", table}});
    std::vector<std::string> view;
    for (std::string line = other.ReadLine(); !line.empty() && line != "end"; line = other.ReadLine())
      view.push_back(line);
    EXPECT_EQ(other.Finish(), 0);
    return view;
  }
  int64_t Exec(const std::string& sql) {
    SCOPED_TRACE(sql);
    try {
      return SQLFixture::Exec(sql);
    } catch (const platform::Exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
      throw;
    }
  }
  int32_t CodeOf(const std::string& sql) {
    try {
      SQLFixture::Exec(sql);
    } catch (const EKSTException& e) {
      return e.NativeErrorCode();
    }
    return 0;
  }
  // The native code a statement fails with, also where it reaches the
  // caller inside another error's text (a post's constraint violation);
  // -1 for an error without one.
  int32_t NativeCodeOf(const std::string& sql) {
    try {
      return CodeOf(sql);
    } catch (const platform::Exception& e) {
      const std::string text = e.what();
      const size_t at = text.rfind("Native error: ");
      return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 14);
    }
  }
};

TEST_F(DDLRun, TableStatementsKeepTheOtherColumnsData) {
  EXPECT_EQ(Exec("CREATE TABLE t (id INTEGER, name VARCHAR(20) NOT NULL, f FLOAT, PRIMARY KEY (id))"), 0);
  // Statements of one text run in turn and their counts add up.
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'a', 0.5); INSERT INTO t VALUES (2, 'b', 1.5)"), 2);
  EXPECT_EQ(Rows("SELECT id, name FROM t"), (SqlRows{"1|'a'", "2|'b'"}));
  EXPECT_EQ(CodeOf("CREATE TABLE t (x INTEGER)"), 30247);
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'|0.500000", "2|'b'|1.500000"}));
  EXPECT_EQ(Exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)"), 0);
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'|0.500000", "2|'b'|1.500000"}));

  Exec("ALTER TABLE t ADD (c INTEGER)");
  EXPECT_EQ(Rows("SELECT id, name, c FROM t"), (SqlRows{"1|'a'|NULL", "2|'b'|NULL"}));
  EXPECT_EQ(CodeOf("ALTER TABLE t ADD (c INTEGER)"), 30265);
  Exec("ALTER TABLE t ADD (IF NOT EXISTS c INTEGER)");
  Exec("ALTER TABLE t RENAME name TO nm");
  EXPECT_EQ(Rows("SELECT id, nm FROM t"), (SqlRows{"1|'a'", "2|'b'"}));
  Exec("ALTER TABLE t DROP (c, f)");
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'", "2|'b'"}));
  Exec("ALTER TABLE t MODIFY (nm VARCHAR(30))");
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'", "2|'b'"}));

  Exec("CREATE INDEX ix ON t (nm DESC NOCASE)");
  Exec("DROP INDEX t.ix");
  Exec("CREATE UNIQUE INDEX ux ON t (nm)");
  EXPECT_EQ(Exec("INSERT INTO t VALUES (3, 'c')"), 1);
  EXPECT_EQ(Rows("SELECT * FROM t"), (SqlRows{"1|'a'", "2|'b'", "3|'c'"}));

  Exec("TRUNCATE TABLE t");
  EXPECT_EQ(Rows("SELECT * FROM t"), SqlRows{});
  Exec("RENAME TABLE t TO u");
  EXPECT_EQ(Exec("INSERT INTO u VALUES (4, 'd')"), 1);
  EXPECT_EQ(Rows("SELECT * FROM u"), SqlRows{"4|'d'"});
  Exec("DROP TABLE u");
  Exec("DROP TABLE u");  // a missing table is no error
  EXPECT_EQ(CodeOf("SELECT * FROM u"), CodeOf("SELECT * FROM nothing_here"));
}

// A table's constraints belong to it under its own name before and after
// ALTER TABLE ADD, DROP and MODIFY (which rebuild the table under a name of their
// own and put it in the table's place): a NOT NULL on Docs.ID is
// "$C_NotNull$Docs$ID" of table Docs, and a record without an ID is
// refused in its name; so also in another process that opens the file at
// rest, and in the in-memory database.
TEST_F(DDLRun, AlterTableAddDropAndModifyKeepTheConstraintsTheTablesOwn) {
  const std::string refused =
      platform::Format(kErrNotNullViolated.text, {std::string("$C_NotNull$Docs$ID"), std::string("ID")});
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "MEMORY" : "file");
    const std::string table = in_memory ? "MEMORY Docs" : "Docs";
    Exec("CREATE TABLE " + table + " (ID INTEGER NOT NULL, Title VARCHAR(20), Score INTEGER MINVALUE 0, PRIMARY KEY (ID))");
    Exec("INSERT INTO " + table + " VALUES (1, 'one', 5)");
    const std::vector<std::string> before = ConstraintView("Base", "Docs", in_memory);
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(before[0], "$C_NotNull$Docs$ID on Docs");
    EXPECT_EQ(before[1], "$C_Check$Docs$Score on Docs");
    EXPECT_EQ(before[2], "C_PK$ID on Docs");
    EXPECT_NE(before[3].find(refused), std::string::npos) << before[3];
    EXPECT_EQ(before[4], "records 1");
    for (const std::string alter : {"ADD (Extra INTEGER)", "DROP (Title)", "ADD (Note VARCHAR(5))",
                                    "MODIFY (Note VARCHAR(9))", "DROP (Extra, Note)"}) {
      SCOPED_TRACE(alter);
      Exec("ALTER TABLE " + table + " " + alter);
      EXPECT_EQ(ConstraintView("Base", "Docs", in_memory), before);
    }
    if (!in_memory) {
      db->Close();
      // Stored so: the table's definitions never name the build.
      EXPECT_EQ(StoredDefinitions(dir.path() + "/base.kst", "Docs").find("NEW_"), std::string::npos);
      EXPECT_EQ(ConstraintViewOfAnotherProcess("Docs"), before);
      db->Open();
    }
  }
}

// A file written while ALTER TABLE left the rebuilt table's constraints
// with the name it was built under ("$C_NotNull$NEW_Old_{GUID}$ID" of a
// table NEW_Old_{GUID}, under the entry Old) opens and works, and shows
// them as the table's own; the next change of its definitions stores them
// so.
TEST_F(DDLRun, AFileWhoseRestructuredTableKeptItsBuildNameShowsTheTablesOwnConstraints) {
  const std::string build = RestructureBuildName("Old");
  {
    // The table as such a restructure left it: made under the build name
    // (its constraints named after it), then put under the table's name
    // without its definitions being written again.
    TKSTTable t;
    t.SetDatabaseName("Base");
    t.SetTableName(build);
    TKSTAdvFieldDef& id = t.AdvFieldDefs().Add();
    id.Name = "ID";
    id.DataType = fkInteger;
    id.Required = true;
    TKSTAdvFieldDef& score = t.AdvFieldDefs().Add();
    score.Name = "Score";
    score.DataType = fkInteger;
    score.MinValue.SetAsInteger(0);
    t.CreateTable();
    t.RenameTable("Old");
  }
  Exec("INSERT INTO Old VALUES (1, 5)");
  db->Close();
  EXPECT_NE(StoredDefinitions(dir.path() + "/base.kst", "Old").find("$C_NotNull$" + build + "$ID"),
            std::string::npos);
  db->Open();
  const std::vector<std::string> own{
      "$C_NotNull$Old$ID on Old", "$C_Check$Old$Score on Old",
      platform::Format(kErrNotNullViolated.text, {std::string("$C_NotNull$Old$ID"), std::string("ID")}), "records 1"};
  auto expect_own = [&](const std::vector<std::string>& view) {
    ASSERT_EQ(view.size(), own.size());
    EXPECT_EQ(view[0], own[0]);
    EXPECT_EQ(view[1], own[1]);
    EXPECT_NE(view[2].find(own[2]), std::string::npos) << view[2];
    EXPECT_EQ(view[3], own[3]);
  };
  db->Close();
  expect_own(ConstraintViewOfAnotherProcess("Old"));
  db->Open();
  expect_own(ConstraintView("Base", "Old", false));
  EXPECT_EQ(NativeCodeOf("INSERT INTO Old VALUES (2, -1)"), kErrCheckBelowMin.code);
  EXPECT_EQ(Exec("INSERT INTO Old VALUES (2, 7)"), 1);
  EXPECT_EQ(Rows("SELECT * FROM Old"), (SqlRows{"1|5", "2|7"}));
  Exec("CREATE INDEX ByScore ON Old (Score)");
  db->Close();
  const std::string stored = StoredDefinitions(dir.path() + "/base.kst", "Old");
  EXPECT_EQ(stored.find(build), std::string::npos);
  EXPECT_NE(stored.find("$C_NotNull$Old$ID"), std::string::npos);
  std::vector<std::string> after = ConstraintViewOfAnotherProcess("Old");
  db->Open();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], own[0]);
  EXPECT_EQ(after[1], own[1]);
  EXPECT_EQ(after[3], "records 2");
}

// Every table and index statement with the MEMORY keyword changes the table
// of the in-memory database and leaves the file's table of the same name as
// it was.
TEST_F(DDLRun, TableStatementsOnMemory) {
  Exec("CREATE TABLE m (a INTEGER, b VARCHAR(10))");
  Exec("INSERT INTO m VALUES (100, 'file')");
  const SqlRows file_rows{"100|'file'"};

  Exec("CREATE TABLE MEMORY m (a INTEGER, b VARCHAR(10))");
  EXPECT_EQ(Exec("INSERT INTO MEMORY m (a, b) VALUES (1, 'x')"), 1);
  EXPECT_EQ(Rows("SELECT a, b FROM MEMORY m"), SqlRows{"1|'x'"});
  EXPECT_EQ(CodeOf("CREATE TABLE MEMORY m (a INTEGER)"), 30247);
  EXPECT_EQ(Exec("CREATE TABLE IF NOT EXISTS MEMORY m (a INTEGER)"), 0);

  Exec("ALTER TABLE MEMORY m ADD (c INTEGER)");
  EXPECT_EQ(Rows("SELECT a, b, c FROM MEMORY m"), SqlRows{"1|'x'|NULL"});
  Exec("ALTER TABLE MEMORY m MODIFY (b VARCHAR(30))");
  EXPECT_EQ(Exec("INSERT INTO MEMORY m VALUES (2, 'a longer text than ten', 5)"), 1);
  Exec("ALTER TABLE MEMORY m RENAME b TO bb");
  EXPECT_EQ(Rows("SELECT a, bb FROM MEMORY m"), (SqlRows{"1|'x'", "2|'a longer text than ten'"}));
  Exec("ALTER TABLE MEMORY m DROP (c)");
  EXPECT_EQ(Rows("SELECT * FROM MEMORY m"), (SqlRows{"1|'x'", "2|'a longer text than ten'"}));
  EXPECT_EQ(Rows("SELECT * FROM m"), file_rows);

  Exec("CREATE UNIQUE INDEX ux ON MEMORY m (a)");
  EXPECT_ANY_THROW(SQLFixture::Exec("INSERT INTO MEMORY m (a) VALUES (1)"));
  EXPECT_EQ(Exec("INSERT INTO m (a) VALUES (100)"), 1);  // the file's table has no such index
  Exec("DELETE FROM m WHERE b IS NULL");
  Exec("DROP INDEX MEMORY m.ux");
  EXPECT_EQ(Exec("INSERT INTO MEMORY m (a) VALUES (1)"), 1);
  Exec("CREATE INDEX ix ON MEMORY m (bb DESC NOCASE)");
  Exec("DROP INDEX MEMORY m.ix");
  EXPECT_EQ(Rows("SELECT * FROM m"), file_rows);

  Exec("TRUNCATE TABLE MEMORY m");
  EXPECT_EQ(Rows("SELECT * FROM MEMORY m"), SqlRows{});
  EXPECT_EQ(Rows("SELECT * FROM m"), file_rows);

  Exec("RENAME TABLE MEMORY m TO n");
  EXPECT_EQ(Exec("INSERT INTO MEMORY n (a) VALUES (7)"), 1);
  EXPECT_EQ(Rows("SELECT a FROM MEMORY n"), SqlRows{"7"});
  EXPECT_NE(CodeOf("SELECT * FROM MEMORY m"), 0);
  Exec("ALTER TABLE MEMORY n RENAME TO m");
  EXPECT_EQ(Rows("SELECT a FROM MEMORY m"), SqlRows{"7"});
  EXPECT_EQ(Rows("SELECT * FROM m"), file_rows);

  Exec("DROP TABLE MEMORY m");
  EXPECT_NE(CodeOf("SELECT * FROM MEMORY m"), 0);
  Exec("DROP TABLE MEMORY m");  // a missing table is no error
  EXPECT_EQ(Rows("SELECT * FROM m"), file_rows);
  EXPECT_EQ(Exec("CREATE TABLE MEMORY m (a INTEGER)"), 0);
  Exec("DROP TABLE MEMORY m");
}

// A unique index made over records that already hold a key twice is refused
// with the duplicate-key error a second insert of that key gets, and leaves
// no index behind: the same records that an existing unique index refuses
// one at a time (NULLs, case, texts longer than the indexed prefix alike).
TEST_F(DDLRun, AUniqueIndexOverRepeatedKeysIsRefusedAsTheirInsertIs) {
  struct UniqueCase {
    const char* column;  // the type of v
    const char* order;   // the index column's options
    std::vector<std::string> values;
  };
  const std::string prefix(24, 'p');
  const UniqueCase cases[] = {
      {"INTEGER", "", {"10", "10", "30"}},
      {"INTEGER", "", {"10", "20", "30"}},
      {"INTEGER", "DESC", {"30", "10", "30"}},
      {"INTEGER", "", {"NULL", "5", "NULL"}},
      {"VARCHAR(40)", "", {"'Abc'", "'abc'"}},
      {"VARCHAR(40)", "NOCASE", {"'Abc'", "'abc'"}},
      {"VARCHAR(40)", "", {"'" + prefix + "x'", "'" + prefix + "y'"}},
      {"VARCHAR(40)", "", {"'" + prefix + "x'", "'a'", "'" + prefix + "x'"}},
  };
  for (const char* where : {"", "MEMORY "}) {
    for (const UniqueCase& c : cases) {
      const std::string table = std::string(where) + "t";
      const std::string create_index =
          std::string("CREATE UNIQUE INDEX ux ON ") + table + " (v " + c.order + ")";
      SCOPED_TRACE(create_index + " over " + std::to_string(c.values.size()) + " values, the first " +
                   c.values.front());
      // What an existing unique index refuses, value by value.
      Exec("CREATE TABLE " + table + " (id INTEGER, v " + c.column + ")");
      Exec(create_index);
      int32_t refused = 0;
      for (size_t i = 0; i < c.values.size(); ++i)
        if (NativeCodeOf("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + c.values[i] + ")") ==
            kErrUniqueDuplicate.code)
          ++refused;
      Exec("DROP TABLE " + table);
      // The index made afterwards over all of them.
      Exec("CREATE TABLE " + table + " (id INTEGER, v " + c.column + ")");
      for (size_t i = 0; i < c.values.size(); ++i)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + c.values[i] + ")");
      EXPECT_EQ(CodeOf(create_index), refused > 0 ? kErrUniqueDuplicate.code : 0);
      if (refused > 0) {
        // No index and no constraint stayed: the repeated key goes in once
        // more, and the index is made once the repeats are gone.
        EXPECT_EQ(Exec("INSERT INTO " + table + " VALUES (99, " + c.values.front() + ")"), 1);
        EXPECT_NE(CodeOf("DROP INDEX " + table + ".ux"), 0);
        Exec("DELETE FROM " + table);
        Exec(create_index);
        Exec("INSERT INTO " + table + " VALUES (1, " + c.values.front() + ")");
        EXPECT_EQ(NativeCodeOf("INSERT INTO " + table + " VALUES (2, " + c.values.front() + ")"),
                  kErrUniqueDuplicate.code);
      }
      Exec("DROP TABLE " + table);
    }
  }
}

// A column left out of an INSERT takes its declared default, a memo its text;
// a column given NULL keeps NULL. Both on the file and in MEMORY.
TEST_F(DDLRun, InsertFillsTheDeclaredDefaults) {
  struct DefaultCase {
    const char* insert;  // into t (id, s, n, f, e, d)
    const char* row;     // SELECT id, s, n, f, e
    bool dated;          // whether d holds today's date
    const char* memo;    // the text m holds; nullptr: NULL
  };
  const DefaultCase cases[] = {
      {"INSERT INTO %t (id) VALUES (1)", "1|'x'|5|2.500000|NULL", true, "memo text"},
      {"INSERT INTO %t (id, s, n) VALUES (2, NULL, NULL)", "2|NULL|NULL|2.500000|NULL", true, "memo text"},
      {"INSERT INTO %t (id, s, n, f, e, d, m) VALUES (3, 'y', 7, 1, 4, NULL, NULL)", "3|'y'|7|1|4", false, nullptr},
      {"INSERT INTO %t (n, id, m) VALUES (-1, 4, 'other')", "4|'x'|-1|2.500000|NULL", true, "other"},
      {"INSERT INTO %t (id, d) SELECT 5, NULL FROM %t WHERE id = 1", "5|'x'|5|2.500000|NULL", false, "memo text"},
  };
  for (const char* where : {"", "MEMORY "}) {
    SCOPED_TRACE(where);
    const std::string table = std::string(where) + "t";
    Exec("CREATE TABLE " + table +
         " (id INTEGER, s VARCHAR(10) DEFAULT 'x', n INTEGER DEFAULT 5, f FLOAT DEFAULT 2.5, "
         "e INTEGER DEFAULT NULL, d DATE DEFAULT CURRENT_DATE, m MEMO DEFAULT 'memo text')");
    for (const DefaultCase& c : cases) {
      std::string sql = c.insert;
      for (size_t at = sql.find("%t"); at != std::string::npos; at = sql.find("%t"))
        sql.replace(at, 2, table);
      SCOPED_TRACE(sql);
      EXPECT_EQ(Exec(sql), 1);
      const std::string id = std::to_string(&c - cases + 1);
      EXPECT_EQ(Rows("SELECT id, s, n, f, e FROM " + table + " WHERE id = " + id), SqlRows{c.row});
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + table + " WHERE id = " + id + " AND d = CURRENT_DATE"),
                SqlRows{c.dated ? "1" : "0"});
      const std::string memo = c.memo != nullptr ? std::string("'") + c.memo + "'" : "NULL";
      EXPECT_EQ(Rows("SELECT m FROM " + table + " WHERE id = " + id), SqlRows{memo});
    }
    Exec("DROP TABLE " + table);
  }
}

// A minimum and a maximum on a memo hold its text, whichever road the
// value comes by: the record holds only the memo's place.
TEST_F(DDLRun, AMemosMinimumAndMaximumHoldItsText) {
  for (const char* where : {"", "MEMORY "}) {
    SCOPED_TRACE(where);
    const std::string table = std::string(where) + "t";
    Exec("CREATE TABLE " + table + " (id INTEGER, m MEMO MINVALUE 'b' MAXVALUE 'q')");
    auto refused = [&](const std::string& sql) {
      try {
        SQLFixture::Exec(sql);
      } catch (const platform::Exception& e) {
        return std::string(e.what());
      }
      return std::string("accepted");
    };
    for (const char* ok : {"(1, 'c')", "(2, 'bb')", "(3, NULL)", "(4, 'p')"})
      EXPECT_EQ(Exec("INSERT INTO " + table + " (id, m) VALUES " + ok), 1) << ok;
    EXPECT_EQ(Exec("INSERT INTO " + table + " (id, m) VALUES (5, '" + std::string(5000, 'e') + "')"), 1);
    EXPECT_NE(refused("INSERT INTO " + table + " (id, m) VALUES (6, 'a')").find("cannot be lower than 'b'"),
              std::string::npos);
    EXPECT_NE(refused("INSERT INTO " + table + " (id, m) VALUES (6, 'zzz')").find("cannot be greater than 'q'"),
              std::string::npos);
    EXPECT_NE(refused("UPDATE " + table + " SET m = 'a' WHERE id = 1").find("cannot be lower"), std::string::npos);
    EXPECT_EQ(Exec("UPDATE " + table + " SET m = m || 'x' WHERE id = 2"), 1);
    // Through the table component: the text written into the BLOB stream.
    TKSTTable component(nullptr);
    component.SetDatabaseName(*where ? "MEMORY" : "Base");
    component.SetTableName("t");
    component.Open();
    ASSERT_TRUE(component.Locate("id", platform::Variant::FromInteger(4), 0));
    component.Edit();
    component.FieldByName("m").SetAsString("zz");
    EXPECT_THROW(component.Post(), platform::Exception);
    component.Cancel();
    component.Edit();
    component.FieldByName("m").SetAsString("h");
    component.Post();
    component.Close();
    EXPECT_EQ(Rows("SELECT id, m FROM " + table + " WHERE id <> 5"),
              (SqlRows{"1|'c'", "2|'bbx'", "3|NULL", "4|'h'"}));
    Exec("DROP TABLE " + table);
  }
}

// The process's date and time formats replaced for a scope.
class DateFormatsScope {
 public:
  explicit DateFormatsScope(const platform::TFormatSettings& settings) : saved_(platform::FormatSettings()) {
    platform::FormatSettings() = settings;
  }
  ~DateFormatsScope() { platform::FormatSettings() = saved_; }
  DateFormatsScope(const DateFormatsScope&) = delete;
  DateFormatsScope& operator=(const DateFormatsScope&) = delete;

 private:
  platform::TFormatSettings saved_;
};

// Month-first dates with slashes, a dot between the parts of a time.
platform::TFormatSettings MonthFirstFormats() {
  platform::TFormatSettings s = platform::TFormatSettings::Hungarian();
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.TimeSeparator = '.';
  s.ShortTimeFormat = "h.mm";
  s.LongTimeFormat = "h.mm.ss";
  return s;
}

// A date, time or timestamp default given as a literal (or, through the
// table-definition API, as the locale's text or the literal's text) is the
// same value whatever date formats are in force when a row takes it: the
// table keeps it in a form that does not depend on them.
TEST_F(DDLRun, DateAndTimeDefaultsDoNotDependOnTheDateFormats) {
  const platform::TDateTime date = platform::EncodeDate(2008, 3, 9);
  const platform::TDateTime time = platform::EncodeTime(13, 45, 10, 0);
  const std::string expected =
      "SELECT id FROM %t WHERE d = DATE '2008-03-09' AND t = TIME '13:45:10' AND "
      "ts = TIMESTAMP '2008-03-09 13:45:10'";
  const platform::TFormatSettings formats[] = {platform::TFormatSettings::Hungarian(), MonthFirstFormats()};
  int table_no = 0;
  for (const platform::TFormatSettings& written : formats) {
    for (const platform::TFormatSettings& read : formats) {
      for (const char* form : {"sql", "sql added", "locale text", "literal text"}) {
        const std::string table = "dd" + std::to_string(++table_no);
        SCOPED_TRACE(table + " " + form + " written " + written.ShortDateFormat + " read " + read.ShortDateFormat);
        {
          DateFormatsScope scope(written);
          if (std::string(form) == "sql") {
            Exec("CREATE TABLE " + table +
                 " (id INTEGER, d DATE DEFAULT DATE '2008-03-09', t TIME DEFAULT TIME '13:45:10', "
                 "ts TIMESTAMP DEFAULT TIMESTAMP '2008-03-09 13:45:10')");
          } else if (std::string(form) == "sql added") {
            Exec("CREATE TABLE " + table + " (id INTEGER)");
            Exec("ALTER TABLE " + table +
                 " ADD (d DATE DEFAULT DATE '2008-03-09', t TIME DEFAULT TIME '13:45:10', "
                 "ts TIMESTAMP DEFAULT TIMESTAMP '2008-03-09 13:45:10')");
          } else {
            const bool locale = std::string(form) == "locale text";
            TKSTTable api;
            api.SetDatabaseName("Base");
            api.SetTableName(table);
            const struct {
              const char* name;
              uint8_t kind;
              std::string text;
            } columns[] = {
                {"id", fkInteger, ""},
                {"d", fkDate, locale ? platform::DateToStr(date) : "2008-03-09"},
                {"t", fkTime, locale ? platform::TimeToStr(time) : "13:45:10"},
                {"ts", fkTimeStamp, locale ? platform::DateTimeToStr(date + time) : "2008-03-09 13:45:10"},
            };
            for (const auto& c : columns) {
              TKSTAdvFieldDef& def = api.AdvFieldDefs().Add();
              def.Name = c.name;
              def.DataType = c.kind;
              if (!c.text.empty()) def.DefaultValue.SetAsString(c.text);
            }
            api.CreateTable();
          }
          Exec("INSERT INTO " + table + " (id) VALUES (1)");
        }
        // Read back by a database opened afresh under the other formats.
        DateFormatsScope scope(read);
        db->Close();
        db->Open();
        Exec("INSERT INTO " + table + " (id) VALUES (2)");
        std::string sql = expected;
        sql.replace(sql.find("%t"), 2, table);
        EXPECT_EQ(Rows(sql), (SqlRows{"1", "2"}));
      }
    }
  }
}

}  // namespace
}  // namespace kst
