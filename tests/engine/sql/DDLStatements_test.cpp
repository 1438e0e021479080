/*
 * Checks that DDL and transaction statements parse into the expected statement objects, then runs
 * the transaction words against a live database. Most tests turn a parsed statement's fields into
 * a one-line text with ColumnShape, ClauseShape and TableShape, and compare that text with a
 * written shape. This checks every field at once and shows only the settings the SQL gave. Other
 * tests read single fields directly: bound values, rename and drop lists, and index names. The
 * last test drives an in-memory database through a local SQL processor, one statement at a time.
 */
#include "engine/sql/DDLStatements.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "platform/db/DatabaseError.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "tests/engine/sql/SQLShape.h"

namespace kst {
namespace {

using test::Parse;

// One column's definition as a line: name, kind, size and every setting
// the statement gave.
std::string ColumnShape(const TSQLFieldDef& d) {
  // Each setting is shown only when its Given flag is set. A setting the SQL did not write is
  // therefore absent, and an explicit NULL is not confused with an omitted one: "a FLOAT NOT NULL,
  // b DATE NULL" gives "a FLOAT NOTNULL" and "b DATE NULL", while "a INTEGER" gives just "a
  // INTEGER".
  std::string s = d.Name + " " + FieldKindToName(d.FieldKind);
  if (d.SizeGiven) s += "(" + std::to_string(d.Size) + ")";
  if (d.IfNotExists) s += " IFNOTEXISTS";
  if (d.RequiredGiven) s += d.Required ? " NOTNULL" : " NULL";
  if (d.IncrementGiven) s += " INC=" + std::to_string(d.Increment);
  if (d.InitialValueGiven) s += " INIT=" + std::to_string(d.InitialValue);
  if (d.MinValueGiven) s += " AMIN=" + std::to_string(d.AutoincMinValue);
  if (d.MaxValueGiven) s += " AMAX=" + std::to_string(d.AutoincMaxValue);
  if (d.CycledGiven) s += d.Cycled ? " CYCLED" : " NOCYCLED";
  if (d.BlobBlockSizeGiven) s += " BLOCK=" + std::to_string(d.BlobBlockSize);
  if (d.CompressionAlgorithmGiven) s += " ALG=" + std::to_string(d.CompressionAlgorithm);
  if (d.CompressionModeGiven) s += " MODE=" + std::to_string(d.CompressionMode);
  // A NULL default prints as the bare word NULL. Any other default prints its value as text. The
  // cases expect quoted text to keep its double quotes there, e.g. DEFAULT 'x' becomes
  // DEFAULT="x", and expressions to be evaluated, e.g. 1 + 2 becomes 3.
  if (d.DefaultGiven) s += " DEFAULT=" + (d.DefaultValue.IsNull() ? std::string("NULL") : d.DefaultValue.GetAsString());
  return s;
}

// The kind is picked in this order: PRIMARY wins over UNIQUE, otherwise INDEX. An unnamed clause
// prints no name. ASC and case-sensitive columns add nothing, so "PRIMARY KEY pk (b ASC)" becomes
// "PRIMARY pk(b)".
std::string ClauseShape(const TKSTIndexClause& c) {
  std::string s = c.Primary ? "PRIMARY" : c.Unique ? "UNIQUE" : "INDEX";
  if (!c.Name.empty()) s += " " + c.Name;
  s += "(";
  for (size_t i = 0; i < c.Columns.size(); ++i) {
    // A comma goes only between columns, so (a, b) prints as "a,b" with no leading comma.
    s += (i ? "," : "") + c.Columns[i].Name;
    if (c.Columns[i].Descending) s += " DESC";
    if (c.Columns[i].CaseInsensitive) s += " NOCASE";
  }
  return s + ")";
}

// The order is fixed: MEMORY, then database file with a dot, table, alias, password, every column
// and then every index clause, each after " | ". "DROP TABLE IF EXISTS d.t" therefore gives just
// "d.t".
std::string TableShape(const TKSTDDLTableManipulation& t) {
  std::string s;
  if (t.InMemoryTarget) s += "MEMORY ";
  if (!t.DatabaseFileName.empty()) s += t.DatabaseFileName + ".";
  s += t.TableName;
  if (!t.Alias.empty()) s += " " + t.Alias;
  if (!t.Password.empty()) s += " PASSWORD " + t.Password;
  for (const TSQLFieldDef& d : t.ColumnDefs) s += " | " + ColumnShape(d);
  for (const TKSTIndexClause& c : t.IndexClauses) s += " | " + ClauseShape(c);
  return s;
}

// An empty fixture that groups the parse tests under one name.
class DDLParse : public ::testing::Test {};

// One SQL text and the exact shape TableShape must produce for it.
struct CreateCase {
  const char* sql;
  const char* shape;
};

TEST_F(DDLParse, CreateTableReadsColumnsTypesOptionsAndConstraints) {
  const CreateCase cases[] = {
      {"CREATE TABLE t (a INTEGER, b VARCHAR(20), c CHAR(1), d GUID, e BYTES(16))",
       "t | a INTEGER | b STRING(20) | c CHAR(1) | d GUID | e BYTES(16)"},
      {"CREATE TABLE MEMORY \"other.kst\".t PASSWORD 'pw' (a FLOAT NOT NULL, b DATE NULL)",
       "MEMORY other.kst.t PASSWORD pw | a FLOAT NOTNULL | b DATE NULL"},
      // The AUTOINC list chooses the counter type and its settings.
      {"CREATE TABLE t (id AUTOINC(LARGEINT, INCREMENT 5 MINVALUE 10))",
       "t | id AUTOINCLARGEINT INC=5 AMIN=10"},
      {"CREATE TABLE t (id AUTOINC(STARTVALUE 3, NOMINVALUE, NOMAXVALUE, CYCLED))",
       "t | id AUTOINC INIT=3 AMIN=0 AMAX=9223372036854775807 CYCLED"},
      {"CREATE TABLE t (id AUTOINCWORD(INITIALVALUE 7 NOCYCLED), n AUTOINC(AUTOINCBYTE))",
       "t | id AUTOINCWORD INIT=7 NOCYCLED | n AUTOINCBYTE"},
      {"CREATE TABLE t (p BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6)",
       "t | p BLOB BLOCK=4096 ALG=1 MODE=6"},
      {"CREATE TABLE t (p MEMO BLOBCOMPRESSIONALGORITHM Whatever)", "t | p MEMO ALG=0"},
      // Defaults: the current-time words, quoted text in double quotes, and
      // an expression's value as text.
      {"CREATE TABLE t (a INTEGER DEFAULT 1 + 2, b VARCHAR(5) DEFAULT 'x', c DATE DEFAULT CURRENT_DATE, "
       "d TIMESTAMP DEFAULT 'now', e INTEGER DEFAULT NULL)",
       "t | a INTEGER DEFAULT=3 | b STRING(5) DEFAULT=\"x\" | c DATE DEFAULT=CURRENT_DATE | "
       "d TIMESTAMP DEFAULT=NOW | e INTEGER DEFAULT=NULL"},
      // A fractional default keeps a "." whatever the locale's separator,
      // as the column reads it back.
      {"CREATE TABLE t (f FLOAT DEFAULT 2.5, g FLOAT DEFAULT -0.125)", "t | f FLOAT DEFAULT=2.5 | g FLOAT DEFAULT=-0.125"},
      // A word that is no option is passed over.
      {"CREATE TABLE t (a INTEGER COLLATE NOT NULL)", "t | a INTEGER NOTNULL"},
      // Two columns declared PRIMARY KEY give two one-column clauses.
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER PRIMARY KEY, c INTEGER UNIQUE)",
       "t | a INTEGER | b INTEGER | c INTEGER | PRIMARY(a) | PRIMARY(b) | UNIQUE(c)"},
      {"CREATE TABLE t (a INTEGER, b INTEGER, INDEX (a, b), UNIQUE INDEX u (a DESC NOCASE), PRIMARY KEY pk (b ASC))",
       "t | a INTEGER | b INTEGER | INDEX(a,b) | UNIQUE u(a DESC NOCASE) | PRIMARY pk(b)"},
  };
  for (const CreateCase& c : cases) {
    // Names the failing SQL in the report, since every case shares one EXPECT.
    SCOPED_TRACE(c.sql);
    auto p = Parse(c.sql);
    EXPECT_EQ(TableShape(p->As<TKSTDDLCreateTable>()), c.shape);
  }
  // IfNotExists is set only when the words are written. It lives on the statement, outside the
  // shape.
  EXPECT_TRUE(Parse("CREATE TABLE IF NOT EXISTS t (a INTEGER)")->As<TKSTDDLCreateTable>().IfNotExists);
  EXPECT_FALSE(Parse("CREATE TABLE t (a INTEGER)")->As<TKSTDDLCreateTable>().IfNotExists);
}

// MINVALUE and MAXVALUE keep the value as written: -0.5 on a FLOAT column
// once became 0, and a DATE bound failed.
TEST_F(DDLParse, BoundsKeepTheirWrittenValue) {
  // Three columns cover written FLOAT bounds, a DATE literal with NOMAXVALUE, and NOMINVALUE with
  // an integer maximum.
  auto p = Parse("CREATE TABLE t (f FLOAT MINVALUE -0.5 MAXVALUE 2.25, d DATE MINVALUE DATE '2008-03-15' NOMAXVALUE, "
                 "n INTEGER NOMINVALUE MAXVALUE 10)");
  const auto& t = p->As<TKSTDDLCreateTable>();
  ASSERT_EQ(t.ColumnDefs.size(), 3u);
  const TSQLFieldDef& f = t.ColumnDefs[0];
  // MinGiven is checked before MinValue is read, since the value only counts when the bound was
  // written.
  ASSERT_TRUE(f.MinGiven);
  EXPECT_EQ(f.MinValue.Kind(), vkFloat);
  EXPECT_DOUBLE_EQ(f.MinValue.GetAsDouble(), -0.5);
  EXPECT_DOUBLE_EQ(f.MaxValue.GetAsDouble(), 2.25);
  const TSQLFieldDef& d = t.ColumnDefs[1];
  EXPECT_TRUE(d.MinValue.IsDateTime());
  EXPECT_TRUE(d.MaxGiven);
  // NOMAXVALUE sets the Given flag but leaves a NULL value. This is how "explicitly unbounded"
  // differs from "not written".
  EXPECT_TRUE(d.MaxValue.IsNull());
  const TSQLFieldDef& n = t.ColumnDefs[2];
  EXPECT_TRUE(n.MinGiven);
  EXPECT_TRUE(n.MinValue.IsNull());
  EXPECT_EQ(n.MaxValue.GetAsLargeint(), 10);
}

TEST_F(DDLParse, DropTruncateAndRenameReadTheirTables) {
  // IF EXISTS sets the flag, and the file-qualified name fills DatabaseFileName and TableName.
  auto drop = Parse("DROP TABLE IF EXISTS d.t");
  EXPECT_TRUE(drop->As<TKSTDDLDropTable>().IfExists);
  EXPECT_EQ(TableShape(drop->As<TKSTDDLDropTable>()), "d.t");
  EXPECT_EQ(TableShape(Parse("TRUNCATE TABLE MEMORY t")->As<TKSTDDLTruncateTable>()), "MEMORY t");
  // The TABLE keyword is optional, and keywords are read regardless of case.
  EXPECT_EQ(TableShape(Parse("truncate t")->As<TKSTDDLTruncateTable>()), "t");
  // All three spellings must yield the same rename operation with both names filled.
  for (const char* sql : {"RENAME TABLE t TO u", "RENAME t TO u", "ALTER TABLE t RENAME TO u"}) {
    SCOPED_TRACE(sql);
    auto p = Parse(sql);
    const auto& r = p->As<TKSTDDLAlterTable>();
    EXPECT_EQ(r.AlterOperation, TKSTDDLAlterTable::aoRenameTable);
    EXPECT_EQ(r.TableName, "t");
    EXPECT_EQ(r.NewTableName, "u");
  }
}

TEST_F(DDLParse, AlterTableForms) {
  // ADD takes column definitions and index clauses in one parenthesised list. IF NOT EXISTS
  // attaches to the column, not the table.
  auto add = Parse("ALTER TABLE t ADD (IF NOT EXISTS c INTEGER NOT NULL, UNIQUE INDEX (c))");
  const auto& a = add->As<TKSTDDLAlterTable>();
  EXPECT_EQ(a.AlterOperation, TKSTDDLAlterTable::aoAdd);
  EXPECT_EQ(TableShape(a), "t | c INTEGER IFNOTEXISTS NOTNULL | UNIQUE(c)");
  auto modify = Parse("ALTER TABLE t MODIFY (c VARCHAR(30) DEFAULT 'z')");
  EXPECT_EQ(modify->As<TKSTDDLAlterTable>().AlterOperation, TKSTDDLAlterTable::aoModify);
  EXPECT_EQ(TableShape(modify->As<TKSTDDLAlterTable>()), "t | c STRING(30) DEFAULT=\"z\"");
  // RENAME COLUMN and plain RENAME a TO b both fill the old and new column lists.
  auto rename = Parse("ALTER TABLE t RENAME COLUMN a TO b");
  EXPECT_EQ(rename->As<TKSTDDLAlterTable>().AlterOperation, TKSTDDLAlterTable::aoRenameColumn);
  EXPECT_EQ(rename->As<TKSTDDLAlterTable>().OldColumnNames, std::vector<std::string>{"a"});
  EXPECT_EQ(rename->As<TKSTDDLAlterTable>().NewColumnNames, std::vector<std::string>{"b"});
  EXPECT_EQ(Parse("ALTER TABLE t RENAME a TO b")->As<TKSTDDLAlterTable>().OldColumnNames,
            std::vector<std::string>{"a"});
}

// "DROP a, b" once skipped a, and "DROP (a, b" never looked for its ")".
TEST_F(DDLParse, AlterTableDropNamesEveryColumn) {
  // With or without parentheses or COLUMN, every listed column must land in DroppedColumns, in
  // order.
  for (const char* sql : {"ALTER TABLE t DROP a, b", "ALTER TABLE t DROP (a, b)", "ALTER TABLE t DROP COLUMN a, b"}) {
    SCOPED_TRACE(sql);
    auto p = Parse(sql);
    const auto& d = p->As<TKSTDDLAlterTable>();
    EXPECT_EQ(d.AlterOperation, TKSTDDLAlterTable::aoDrop);
    EXPECT_EQ(d.DroppedColumns, (std::vector<std::string>{"a", "b"}));
  }
  // A single column gives a one-element list.
  EXPECT_EQ(Parse("ALTER TABLE t DROP a")->As<TKSTDDLAlterTable>().DroppedColumns, std::vector<std::string>{"a"});
}

TEST_F(DDLParse, IndexStatements) {
  // PASSWORD may sit inside the column list. CASE and ASC clear the flags that NOCASE and DESC
  // set, which the second column checks.
  auto create = Parse("CREATE UNIQUE INDEX i ON d.t (a DESC NOCASE, b CASE ASC, PASSWORD 'pw')");
  const auto& c = create->As<TKSTDDLCreateIndex>();
  EXPECT_TRUE(c.Unique);
  EXPECT_EQ(c.IndexName, "i");
  EXPECT_EQ(c.DatabaseFileName, "d");
  EXPECT_EQ(c.TableName, "t");
  EXPECT_EQ(c.Password, "pw");
  ASSERT_EQ(c.Columns.size(), 2u);
  EXPECT_TRUE(c.Columns[0].Descending);
  EXPECT_TRUE(c.Columns[0].CaseInsensitive);
  EXPECT_FALSE(c.Columns[1].Descending);
  EXPECT_FALSE(c.Columns[1].CaseInsensitive);
  EXPECT_FALSE(Parse("CREATE INDEX i ON t (a)")->As<TKSTDDLCreateIndex>().Unique);

  // A two-part name is read as table.index, leaving DatabaseFileName empty. A three-part name adds
  // the database file first.
  auto two = Parse("DROP INDEX t.i");
  EXPECT_EQ(two->As<TKSTDDLDropIndex>().TableName, "t");
  EXPECT_EQ(two->As<TKSTDDLDropIndex>().IndexName, "i");
  EXPECT_EQ(two->As<TKSTDDLDropIndex>().DatabaseFileName, "");
  auto three = Parse("DROP INDEX d.t.i PASSWORD 'pw'");
  EXPECT_EQ(three->As<TKSTDDLDropIndex>().DatabaseFileName, "d");
  EXPECT_EQ(three->As<TKSTDDLDropIndex>().TableName, "t");
  EXPECT_EQ(three->As<TKSTDDLDropIndex>().IndexName, "i");
  EXPECT_EQ(three->As<TKSTDDLDropIndex>().Password, "pw");
}

TEST_F(DDLParse, TransactionWords) {
  // Only the statement kind is checked for words that carry no options.
  EXPECT_NO_THROW(Parse("START TRANSACTION")->As<TKSTSQLStartTransaction>());
  // WORK is accepted and ignored, and FLUSH alone sets Flush.
  EXPECT_TRUE(Parse("COMMIT WORK FLUSH")->As<TKSTSQLCommit>().Flush);
  EXPECT_FALSE(Parse("COMMIT")->As<TKSTSQLCommit>().Flush);
  EXPECT_NO_THROW(Parse("rollback")->As<TKSTSQLRollback>());
}

// The transaction words run through the query's database component, one
// statement at a time: a failure in the middle of a text leaves the
// statements before it done.
TEST(SQLTransactions, TheTransactionWordsDriveTheQuerysDatabase) {
  TKSTEngine engine;
  // The database is opened as "MEMORY" while the query names "memory". The test relies on that
  // lookup matching regardless of case.
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("MEMORY");
  db.SilentMode = true;
  db.Open();
  test::TestQuery query;
  query.database = "memory";
  TKSTLocalSQLProcessor processor(&query);
  processor.SetSQLText("START TRANSACTION");
  // START TRANSACTION produces no result set, so Run returns null. The transaction then shows on
  // the database itself.
  EXPECT_EQ(processor.Run(), nullptr);
  EXPECT_TRUE(db.InTransaction());
  processor.SetSQLText("COMMIT FLUSH");
  processor.ExecSQL();
  EXPECT_FALSE(db.InTransaction());
  // This text runs in order: START, ROLLBACK, and start again, which opens a transaction. The
  // second START TRANSACTION then raises, so the final ROLLBACK never runs.
  processor.SetSQLText("START TRANSACTION; ROLLBACK;\nstart transaction; START TRANSACTION; ROLLBACK");
  try {
    processor.ExecSQL();
    FAIL() << "ran";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Database is already within a transaction");
  }
  // Statements before the failure stay done, so the third statement's transaction is still open
  // until the explicit ROLLBACK below.
  EXPECT_TRUE(db.InTransaction());  // the third statement's start stays
  EXPECT_EQ(processor.RowsAffected(), 0);
  processor.SetSQLText("ROLLBACK");
  processor.ExecSQL();
  EXPECT_FALSE(db.InTransaction());

  // A database name with no open database behind it makes even COMMIT fail, with engine error
  // 30782 rather than a platform error.
  query.database = "Elsewhere";
  processor.SetSQLText("COMMIT");
  try {
    processor.ExecSQL();
    FAIL() << "ran";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 30782);
  }
  // Closed explicitly at the end, once the transaction has been rolled back.
  db.Close();
}

}  // namespace
}  // namespace kst
