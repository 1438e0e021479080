/*
 * Tests the local SQL processor: which statement class the leading keywords pick, how a text of
 * several statements is prepared one statement at a time, how Run stops at a failure, how the
 * processor factory is installed, and which code, message, line and column each malformed
 * statement raises. Every test builds a processor over the fixture's query, gives it SQL text,
 * calls StartStatements, then calls PrepareNextStatement until it returns false, reading
 * Statement() after each call. A refusal arrives as an EKSTException that carries a native error
 * code and a message. The fixture switches subqueries to parse-only for each test and switches
 * them back after it.
 */
#include "engine/sql/LocalSQLProcessor.h"

#include <gtest/gtest.h>

#include <typeindex>

#include "engine/core/EngineErrors.h"
#include "engine/expr/ExprErrors.h"
#include "tests/engine/sql/SQLShape.h"

namespace kst {
namespace {

class SQLProcessorTest : public ::testing::Test {
 protected:
  // Runs before every test of the suite, and TearDown runs after it, so the parse-only subquery
  // install never lasts past one test.
  void SetUp() override { test::InstallParseOnlySubqueries(); }
  void TearDown() override { test::RestoreSubqueries(); }
  // Each processor a test makes takes this query by pointer; as a fixture member it outlives every
  // processor made in a test body.
  test::TestQuery query_;
};

// One dispatch expectation: the SQL text and the dynamic class its single prepared statement must
// have.
struct DispatchCase {
  const char* sql;
  // std::type_index wraps a typeid result so that EXPECT_EQ can compare the two and print them.
  std::type_index type;
};

// Every row of the keyword table, keywords in any letter case.
TEST_F(SQLProcessorTest, TheFirstKeywordsChooseTheStatement) {
  // Covers the alternate spellings each keyword row allows: a parenthesized SELECT still gives a
  // union, UNIQUE still gives a create-index, and RENAME and TRUNCATE work with or without TABLE.
  // Letter case varies from row to row so that case-insensitive matching is checked too.
  const DispatchCase cases[] = {
      {"SELECT * FROM t", typeid(TKSTSQLUnion)},
      {"(SELECT * FROM t)", typeid(TKSTSQLUnion)},
      {"sElEcT a FROM t", typeid(TKSTSQLUnion)},
      {"INSERT INTO t VALUES (1)", typeid(TKSTSQLInsert)},
      {"update t set a = 1", typeid(TKSTSQLUpdate)},
      {"DELETE FROM t", typeid(TKSTSQLDelete)},
      {"CREATE TABLE t (a INTEGER)", typeid(TKSTDDLCreateTable)},
      {"create unique index i on t (a)", typeid(TKSTDDLCreateIndex)},
      {"CREATE INDEX i ON t (a)", typeid(TKSTDDLCreateIndex)},
      {"DROP TABLE t", typeid(TKSTDDLDropTable)},
      {"drop index t.i", typeid(TKSTDDLDropIndex)},
      {"ALTER TABLE t ADD (b INTEGER)", typeid(TKSTDDLAlterTable)},
      {"RENAME TABLE t TO u", typeid(TKSTDDLRenameTable)},
      {"rename t to u", typeid(TKSTDDLRenameTable)},
      {"TRUNCATE TABLE t", typeid(TKSTDDLTruncateTable)},
      {"truncate t", typeid(TKSTDDLTruncateTable)},
      {"START TRANSACTION", typeid(TKSTSQLStartTransaction)},
      {"commit", typeid(TKSTSQLCommit)},
      {"ROLLBACK", typeid(TKSTSQLRollback)},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // A fresh processor for each case, so no prepared statement or position in the text carries
    // over from the row before.
    TKSTLocalSQLProcessor processor(&query_);
    processor.SetSQLText(c.sql);
    // Each test calls SetSQLText, then StartStatements, then PrepareNextStatement, in that order.
    processor.StartStatements();
    // Each row is one statement: the first prepare must succeed and the second must report the end
    // of the text.
    ASSERT_TRUE(processor.PrepareNextStatement());
    ASSERT_NE(processor.Statement(), nullptr);
    // typeid of the dereferenced pointer gives the most-derived class, so the match is exact: a
    // subclass of the expected class fails the row.
    EXPECT_EQ(std::type_index(typeid(*processor.Statement())), c.type);
    EXPECT_FALSE(processor.PrepareNextStatement());
  }
}

// Four statements, the third one misspelled: the first two prepare, the third throws, and
// preparing resumes with the fourth.
TEST_F(SQLProcessorTest, AMultiStatementTextPreparesOneStatementAtATimeAndStopsAtAFailure) {
  TKSTLocalSQLProcessor processor(&query_);
  // Lines are counted across the whole text, so the positions reported for a later statement are
  // positions in the full string.
  processor.SetSQLText(
      "CREATE TABLE t (a INTEGER);\n"
      "INSERT INTO t VALUES (1);\n"
      "SELEC a FROM t;\n"
      "DELETE FROM t");
  processor.StartStatements();
  ASSERT_TRUE(processor.PrepareNextStatement());
  TKSTSQLCommand* first = processor.Statement();
  EXPECT_NE(dynamic_cast<TKSTDDLCreateTable*>(first), nullptr);
  ASSERT_TRUE(processor.PrepareNextStatement());
  EXPECT_NE(dynamic_cast<TKSTSQLInsert*>(processor.Statement()), nullptr);
  // The third prepare must throw. If it returns instead, FAIL() ends the test, because everything
  // after it assumes the bad statement was skipped.
  try {
    processor.PrepareNextStatement();
    FAIL() << "parsed";
  } catch (const EKSTException& e) {
    // 30154 is the same code the bad-statement table gives for "SELEC a FROM t" on its own.
    EXPECT_EQ(e.NativeErrorCode(), 30154);
    EXPECT_NE(std::string(e.what()).find("'SELEC' found at line 3, column 1"), std::string::npos) << e.what();
  }
  // A statement that failed to parse is never kept; the next one follows.
  EXPECT_EQ(processor.Statement(), nullptr);
  // The failed prepare still moved past its statement, so the next call yields the DELETE and not
  // the bad text again.
  ASSERT_TRUE(processor.PrepareNextStatement());
  EXPECT_NE(dynamic_cast<TKSTSQLDelete*>(processor.Statement()), nullptr);
  // After three prepared statements and one refusal, the text is used up.
  EXPECT_FALSE(processor.PrepareNextStatement());
}

// Without a running engine the first DROP fails: the run ends there (the
// second statement, which does not parse, would raise 30154), and the
// failed statement is not kept, so that nothing it opened stays open.
TEST_F(SQLProcessorTest, RunStopsAtTheFirstFailingStatementAndFreesIt) {
  TKSTLocalSQLProcessor processor(&query_);
  processor.SetSQLText("DROP TABLE t; SELEC u");
  try {
    // Run is called without StartStatements; the test expects it to raise 30250 from the DROP and
    // never reach the second statement.
    processor.Run();
    FAIL() << "ran";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 30250);
  }
  // The failing DROP is the first statement, so no row count was added before the run stopped.
  EXPECT_EQ(processor.RowsAffected(), 0);
  EXPECT_EQ(processor.Statement(), nullptr);
}

TEST_F(SQLProcessorTest, TheFactoryMakesLocalProcessorsOnceInstalled) {
  // Clears the factory first, so the expected refusal does not depend on what earlier tests
  // installed. The test leaves the SQL layer installed when it ends.
  InstallSQLProcessorFactory(nullptr);
  try {
    CreateSQLProcessor(&query_);
    FAIL() << "made";
  } catch (const EKSTException& e) {
    // The error's code field is compared rather than a literal number, so the test follows any
    // renumbering of kErrSQLProcessorMissing.
    EXPECT_EQ(e.NativeErrorCode(), kErrSQLProcessorMissing.code);
  }
  InstallSQLLayer();
  // Once InstallSQLLayer has run, the factory returns an owned processor whose dynamic class is
  // the local one.
  std::unique_ptr<TKSTSQLProcessor> processor = CreateSQLProcessor(&query_);
  EXPECT_NE(dynamic_cast<TKSTLocalSQLProcessor*>(processor.get()), nullptr);
}

// One refusal expectation: the statement, its native code, and the message text without the
// native-error suffix.
struct BadCase {
  const char* sql;
  int32_t code;
  const char* text;  // the message before " - Native error: "
};

// Bad statements with their codes, texts, lines and columns. Every one is
// refused with nothing left behind (the sanitizers' leak check runs over
// the whole table).
TEST_F(SQLProcessorTest, BadStatementsRaiseTheirCodesAtTheirTokens) {
  const BadCase cases[] = {
      // dispatch
      {"", 30145, "Blank SQL command"},
      {"SELEC a FROM t", 30154, "SQL token expected, but 'SELEC' found at line 1, column 1"},
      {"GRANT a", 30153, "SQL token expected, but 'GRANT' found at line 1, column 1"},
      {"CREATE VIEW v", 30147, "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
      {"  CREATE", 30148, "Unexpected end of SQL command found at line 1, column 3"},
      {"DROP VIEW v", 30149, "Object type keyword expected, but 'VIEW' found at line 1, column 6"},
      {"DROP", 30150, "Unexpected end of SQL command found at line 1, column 1"},
      {"ALTER INDEX i", 30151, "Object type keyword expected, but 'INDEX' found at line 1, column 7"},
      {"ALTER", 30152, "Unexpected end of SQL command found at line 1, column 1"},
      {"RENAME", 30353, "Unexpected end of SQL command found at line 1, column 1"},
      {"SELECT a FROM t x\n  y", 20260, "End of SQL command expected, but 'y' found at line 2, column 3"},
      // SELECT
      {"SELECT", 30160, "Expression expected, but '' found at line 1, column 1"},
      {"SELECT a b c FROM t", 30184, "Token 'FROM' expected, but 'c' found at line 1, column 12"},
      {"SELECT TOP x a FROM t", 30158, "Integer expected, but 'x' found at line 1, column 12"},
      {"SELECT TOP 5, x a FROM t", 30159, "Integer expected, but 'x' found at line 1, column 15"},
      {"SELECT a AS 5 FROM t", 30162, "Field pseudonym expected, but '5' found at line 1, column 13"},
      {"SELECT a INTO 5 FROM t", 30165, "Table name expected, but '5' found at line 1, column 15"},
      {"SELECT a INTO d.FROM t", 30166, "Table name expected, but 'FROM' found at line 1, column 17"},
      {"SELECT a FROM 5", 30180, "Table name expected, but '5' found at line 1, column 15"},
      {"SELECT a FROM t, 5", 30181, "Table name expected, but '5' found at line 1, column 18"},
      {"SELECT a FROM (5)", 30179, "Field name expected, but '5' found at line 1, column 16"},
      {"SELECT a FROM t PASSWORD x", 30178,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 26"},
      {"SELECT a FROM t CROSS x", 30168, "Unexpected token 'x' found at line 1, column 23"},
      {"SELECT a FROM t NATURAL 5", 30169, "Unexpected token '5' found at line 1, column 25"},
      {"SELECT a FROM t INNER 5", 30170, "Unexpected token '5' found at line 1, column 23"},
      {"SELECT a FROM t LEFT 5", 30171, "Unexpected token '5' found at line 1, column 22"},
      {"SELECT a FROM t RIGHT 5", 30172, "Unexpected token '5' found at line 1, column 23"},
      {"SELECT a FROM t FULL 5", 30173, "Unexpected token '5' found at line 1, column 22"},
      {"SELECT a FROM t LEFT OUTER 5", 30174, "Unexpected token '5' found at line 1, column 28"},
      {"SELECT a FROM t OUTER JOIN u", 30175, "Token 'JOIN' expected, but 'OUTER' found at line 1, column 17"},
      {"SELECT a FROM t JOIN 5", 30176, "Table name expected, but '5' found at line 1, column 22"},
      {"SELECT a FROM t JOIN u USING k", 30167, "Token '(' expected, but 'k' found at line 1, column 30"},
      {"SELECT a FROM t WHERE", 30118, "Unexpected end of SQL command found at line 1, column 17"},
      {"SELECT a FROM t GROUP a", 30185, "Token 'BY' expected, but 'a' found at line 1, column 23"},
      {"SELECT a FROM t GROUP BY a + 1", 10409, "Field name expected, but expression 'a...' found at line 1, column 26"},
      {"SELECT a FROM t GROUP BY a, 5", 10410, "Unexpected token '5' found at line 1, column 29"},
      {"SELECT a FROM t ORDER a", 30188, "Token 'BY' expected, but 'a' found at line 1, column 23"},
      {"SELECT a FROM t ORDER BY 1.5", 30187, "Field name expected, but '1.5' found at line 1, column 26"},
      {"SELECT a FROM t ORDER BY a, 1.5", 30189, "Unexpected token '1.5' found at line 1, column 29"},
      {"SELECT a FROM t UNION x", 30194, "Token 'SELECT' expected, but 'x' found at line 1, column 23"},
      {"SELECT a FROM t UNION CORRESPONDING BY a SELECT a FROM u", 30193,
       "Token '(' expected, but 'a' found at line 1, column 40"},
      {"SELECT a FROM t UNION CORRESPONDING BY (5) SELECT a FROM u", 10408,
       "Field name expected, but expression '5...' found at line 1, column 41"},
      {"SELECT a FROM t UNION CORRESPONDING BY (a, 5) SELECT a FROM u", 10406,
       "Unexpected token '5' found at line 1, column 44"},
      {"SELECT * INTO t3 FROM t1 UNION SELECT * FROM t2", 20272,
       "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) instead"},
      // table and index definitions, transactions
      {"CREATE TABLE", 30249, "Blank SQL command"},
      {"CREATE TABLE IF EXISTS t (a BIT)", 30486, "Token 'NOT' expected, but 'EXISTS' found at line 1, column 17"},
      {"CREATE TABLE IF NOT t (a BIT)", 30487, "Token 'EXISTS' expected, but 't' found at line 1, column 21"},
      {"CREATE TABLE 5 (a BIT)", 30230, "Table name expected, but '5' found at line 1, column 14"},
      {"CREATE TABLE MEMORY 5 (a BIT)", 30231, "Table name expected, but '5' found at line 1, column 21"},
      {"CREATE TABLE t PASSWORD x (a BIT)", 30238,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 25"},
      {"CREATE TABLE t AS 5 (a BIT)", 30177, "Field pseudonym expected, but '5' found at line 1, column 19"},
      {"CREATE TABLE t", 30226, "Token '(' expected, but '' found at line 1, column 14"},
      {"CREATE TABLE t (5 BIT)", 30227, "Field name expected, but '5' found at line 1, column 17"},
      {"CREATE TABLE t (a 5)", 30228, "Field type expected, but '5' found at line 1, column 19"},
      {"CREATE TABLE t (a FOO)", 30232, "Unknown field type 'FOO' at line 1, column 19"},
      {"CREATE TABLE t (a VARCHAR)", 30233, "'(' symbol expected, but ')' found at line 1, column 26"},
      {"CREATE TABLE t (a VARCHAR(x))", 30235, "Decimal constant expected, but 'x' found at line 1, column 27"},
      {"CREATE TABLE t (a VARCHAR(10 20))", 30236, "')' or ',' symbol expected, but '20' found at line 1, column 30"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30292, "Integer expected, but 'x' found at line 1, column 37"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))", 30291,
       "Integer expected, but '99999999999999999999' found at line 1, column 37"},
      {"CREATE TABLE t (a AUTOINC(FOO))", 30293, "Unexpected token 'FOO' found at line 1, column 27"},
      {"CREATE TABLE t (a AUTOINC(LARGEINT, INTEGER))", 30294, "Unexpected token 'INTEGER' found at line 1, column 37"},
      {"CREATE TABLE t (a AUTOINC(FLOAT))", 30295, "Unsupported Autoinc DataType (FLOAT) found at line 1, column 27"},
      {"CREATE TABLE t (a BIT NOT 5)", 2011, "'NULL' expected (for NOT NULL), but '5' found at line 1, column 27"},
      {"CREATE TABLE t (a BIT NOT NULL 5)", 30229, "')' or ',' symbol expected, but '5' found at line 1, column 32"},
      {"CREATE TABLE t (a BIT DEFAULT)", 30297, "Error parsing parameter ')' at line 1, column 30"},
      {"CREATE TABLE t (a BIT DEFAULT 1 DEFAULT 2)", 30299, "default value for column 'a' declared twice"},
      {"CREATE TABLE t (a BIT MINVALUE)", 30792, "Error parsing parameter ')' at line 1, column 31"},
      {"CREATE TABLE t (a BLOB BLOBBLOCKSIZE x)", 30787, "Integer expected, but 'x' found at line 1, column 38"},
      {"CREATE TABLE t (a BLOB BLOBCOMPRESSIONALGORITHM 5)", 30788,
       "Compression algorithm expected, but '5' found at line 1, column 49"},
      {"CREATE TABLE t (IF EXISTS a BIT)", 30488, "Token 'NOT' expected, but 'EXISTS' found at line 1, column 20"},
      {"CREATE TABLE t (IF NOT a BIT)", 30489, "Token 'EXISTS' expected, but 'a' found at line 1, column 24"},
      {"CREATE TABLE t (a BIT, PRIMARY KEY pk a)", 30789, "'(' symbol expected, but 'a' found at line 1, column 39"},
      {"CREATE TABLE t (UNIQUE x (a))", 30267, "'INDEX' keyword expected, but 'x' found at line 1, column 24"},
      {"CREATE TABLE t (UNIQUE KEY (a))", 30268, "'INDEX' keyword expected, but 'KEY' found at line 1, column 24"},
      {"CREATE TABLE t (INDEX 5 (a))", 30269, "index name expected, but '5' found at line 1, column 23"},
      {"CREATE TABLE t (INDEX i (5))", 30274, "Field name expected, but '5' found at line 1, column 26"},
      {"CREATE TABLE t (INDEX i (a) b BIT)", 30229, "')' or ',' symbol expected, but 'b' found at line 1, column 29"},
      {"CREATE TABLE t (a BIT) x", 30246, "Unexpected token 'x' found at line 1, column 24"},
      {"DROP TABLE", 30251, "Blank SQL command"},
      {"DROP TABLE IF t", 30485, "Token 'EXISTS' expected, but 't' found at line 1, column 15"},
      {"DROP TABLE t x y", 30246, "Unexpected token 'y' found at line 1, column 16"},
      {"TRUNCATE", 30490, "Blank SQL command"},
      {"TRUNCATE TABLE", 30490, "Blank SQL command"},
      {"ALTER TABLE", 30261, "Blank SQL command"},
      {"ALTER TABLE t SELECT", 30252, "ADD, DROP or MODIFY keyword expected, but 'SELECT' found at line 1, column 15"},
      {"ALTER TABLE t 5", 30253, "ADD, DROP or MODIFY keyword expected, but '5' found at line 1, column 15"},
      {"ALTER TABLE t RENAME a b", 30352, "Token 'TO' expected, but 'b' found at line 1, column 24"},
      {"ALTER TABLE t RENAME COLUMN 5 TO b", 30791, "Field name expected, but '5' found at line 1, column 29"},
      {"ALTER TABLE t DROP (a b)", 30783, "Token ')' expected, but 'b' found at line 1, column 23"},
      {"ALTER TABLE t DROP 5", 10408, "Field name expected, but expression '5...' found at line 1, column 20"},
      {"RENAME TABLE", 30354, "Blank SQL command"},
      {"RENAME TABLE t 5", 30355, "Token 'TO' expected, but '5' found at line 1, column 16"},
      {"RENAME TABLE t TO 5", 30790, "Table name expected, but '5' found at line 1, column 19"},
      {"CREATE UNIQUE x", 30267, "'INDEX' keyword expected, but 'x' found at line 1, column 15"},
      {"CREATE UNIQUE TABLE", 30268, "'INDEX' keyword expected, but 'TABLE' found at line 1, column 15"},
      {"CREATE INDEX 5", 30269, "index name expected, but '5' found at line 1, column 14"},
      {"CREATE INDEX i t", 30270, "'ON' keyword expected, but 't' found at line 1, column 16"},
      {"CREATE INDEX i FROM t", 30271, "'ON' keyword expected, but 'FROM' found at line 1, column 16"},
      {"CREATE INDEX i ON t 5", 30273, "'(' symbol expected, but '5' found at line 1, column 21"},
      {"CREATE INDEX i ON t (5)", 30274, "Field name expected, but '5' found at line 1, column 22"},
      {"CREATE INDEX i ON t (a, PASSWORD x)", 30275,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 34"},
      {"CREATE INDEX i ON t (PASSWORD 'p' x)", 30276, "')' or ',' symbol expected, but 'x' found at line 1, column 35"},
      {"DROP INDEX", 30278, "Unexpected end of SQL command found at line 1, column 6"},
      {"DROP INDEX i", 30498, "Table name expected, but 'i' found at line 1, column 12"},
      {"DROP INDEX d.t.i PASSWORD x", 30282,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 27"},
      {"START", 30459, "Unexpected end of SQL command found at line 1, column 1"},
      {"START WORK", 30460, "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
      // INSERT
      {"INSERT", 30205, "Unexpected end of SQL command found at line 1, column 1"},
      {"INSERT t", 30206, "Token 'INTO' expected, but 't' found at line 1, column 8"},
      {"INSERT INTO 5", 30207, "Table name expected, but '5' found at line 1, column 13"},
      {"INSERT INTO MEMORY 5", 30208, "Table name expected, but '5' found at line 1, column 20"},
      {"INSERT INTO t", 30209, "Unexpected end of SQL command found at line 1, column 13"},
      {"INSERT INTO d.FROM VALUES (1)", 30493, "Table name expected, but 'FROM' found at line 1, column 15"},
      {"INSERT INTO t PASSWORD x", 30210,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 24"},
      {"INSERT INTO t PASSWORD 'x'", 30211, "Unexpected end of SQL command found at line 1, column 24"},
      {"INSERT INTO t (SELECT a FROM u x y)", 20256, "Missing symbol ')' at line 1, column 34"},
      {"INSERT INTO t (5) VALUES (1)", 2156, "Field name expected, but '5' found at line 1, column 16"},
      {"INSERT INTO t (a b) VALUES (1)", 30212, "')' or ',' symbol expected, but 'b' found at line 1, column 18"},
      {"INSERT INTO t (a)", 30213, "Unexpected end of SQL command found at line 1, column 17"},
      {"INSERT INTO t x", 30213, "Unexpected end of SQL command found at line 1, column 15"},
      {"INSERT INTO t VALUES 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {"INSERT INTO t VALUES ()", 30357, "Error parsing parameter ')' at line 1, column 23"},
      // "(1 2 3)" once stored 1 and 3.
      {"INSERT INTO t VALUES (1 2 3)", 30212, "')' or ',' symbol expected, but '2' found at line 1, column 25"},
      {"INSERT INTO t (a, b, c) VALUES (1, 2)", 20259,
       "Number of field names does not equal the number of field values: 3 <> 2. Found at line 1, column 32"},
      // Only the first row was checked.
      {"INSERT INTO t (a) VALUES (1),\n (2, 3)", 20259,
       "Number of field names does not equal the number of field values: 1 <> 2. Found at line 2, column 2"},
      // The column list and the select list were never compared.
      {"INSERT INTO t (a, b) SELECT x FROM u", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1"},
      // Tokens left over were ignored: only the first block was inserted.
      {"INSERT INTO t SELECT a FROM u UNION SELECT a FROM v", 20260,
       "End of SQL command expected, but 'UNION' found at line 1, column 31"},
      {"INSERT INTO t VALUES (1) x", 20260, "End of SQL command expected, but 'x' found at line 1, column 26"},
      // UPDATE
      {"UPDATE", 30161, "Unexpected end of SQL command found at line 1, column 1"},
      {"UPDATE 5 SET a = 1", 30217, "Table name expected, but '5' found at line 1, column 8"},
      {"UPDATE t x = 1", 30220, "Token 'SET' expected, but '=' found at line 1, column 12"},
      {"UPDATE t SET 5 = 1", 30785, "Field name expected, but '5' found at line 1, column 14"},
      {"UPDATE t SET a 1", 30221, "Token '=' expected, but '1' found at line 1, column 16"},
      {"UPDATE t SET u.a = 1", 30221, "Token '=' expected, but '.' found at line 1, column 15"},
      {"UPDATE t SET a = 1 b = 2", 30222, "Token ',' expected, but 'b' found at line 1, column 20"},
      {"UPDATE t SET a = 1,", 30223, "Unexpected end of SQL command found at line 1, column 19"},
      {"UPDATE t SET a =", 30784, "Expression expected, but '' found at line 1, column 16"},
      {"UPDATE t SET (a b) = (SELECT a, b FROM u)", 30494, "Token ')' expected, but 'b' found at line 1, column 17"},
      {"UPDATE t SET (a) 5", 30495, "Token '=' expected, but '5' found at line 1, column 18"},
      // A condition that went on was cut at its end.
      {"UPDATE t SET a = 1 WHERE a = 1 b = 2", 20260, "End of SQL command expected, but 'b' found at line 1, column 32"},
      // DELETE
      {"DELETE", 30224, "Unexpected end of SQL command found at line 1, column 1"},
      {"DELETE t", 30184, "Token 'FROM' expected, but 't' found at line 1, column 8"},
      {"DELETE FROM t WHERE a = 1 b = 2", 20260, "End of SQL command expected, but 'b' found at line 1, column 27"},
  };
  // Same flow as the dispatch test, except that statements are prepared until the text ends, so a
  // refusal in any statement of a case is caught.
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TKSTLocalSQLProcessor processor(&query_);
    processor.SetSQLText(c.sql);
    try {
      // StartStatements sits inside the try too, so a refusal raised while starting counts the
      // same as one raised while preparing.
      processor.StartStatements();
      // Reaching the end of this loop means every statement parsed, which is a failure for this
      // table.
      while (processor.PrepareNextStatement()) {
      }
      // ADD_FAILURE rather than FAIL, so the remaining cases still run and report their own
      // results when one case parses by mistake.
      ADD_FAILURE() << "parsed";
    } catch (const EKSTException& e) {
      EXPECT_EQ(e.NativeErrorCode(), c.code);
      const std::string what = e.what();
      // Keeps the message up to " - Native error: ". When that suffix is missing, find returns
      // npos and substr keeps the whole message, so the comparison still runs.
      EXPECT_EQ(what.substr(0, what.find(" - Native error: ")), c.text);
    }
    // Whether the case threw or not, no prepared statement may be left behind on the processor.
    EXPECT_EQ(processor.Statement(), nullptr);
  }
}

}  // namespace
}  // namespace kst
