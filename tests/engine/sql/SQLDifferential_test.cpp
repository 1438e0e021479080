// Queries and changes over the same generated rows on this engine and on
// SQLite 3, results compared as multisets (as lists where ORDER BY fixes
// the order). The statements keep to the dialects' common ground; TOP and
// LIMIT are the one translation.
#include <random>

#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {

// One statement run on both engines. When `change` is set, the engine's returned row count is
// compared with SQLite's change count. Otherwise the result rows are compared, as lists if
// `ordered` is set and as multisets if not. The tables themselves are compared only by the `SELECT
// *` queries queued after the changes.
struct DiffCase {
  std::string engine;
  std::string lite;  // empty: the same text
  bool ordered = false;
  bool change = false;  // compare the counts, then the tables
};


// A memo and a BLOB of many BLOB blocks.
const std::string& LongNote() {
  // Built once, on the first call, and shared by every later call. Each pass appends " sor N;"
  // until the text holds at least 150000 characters, so the value is the first length at or past
  // that bound.
  static const std::string text = [] {
    std::string t = "nagy";
    for (int i = 0; t.size() < 150000; ++i) t += " sor " + Num(i) + ";";
    return t;
  }();
  return text;
}
const std::string& LongPic() {
  // Same growth rule as the memo, with each appended number taken mod 100003. For example, i = 13
  // gives 102947 % 100003 = 2944.
  static const std::string bytes = [] {
    std::string b = "KEP";
    for (int i = 0; b.size() < 150000; ++i) b += " " + Num(i * 7919 % 100003);
    return b;
  }();
  return bytes;
}

// The cases run in the order they are pushed. Every query ahead of the first `change` therefore
// sees the rows exactly as SetUp wrote them: 80 in a, 50 in b and 34 in m.
std::vector<DiffCase> Cases() {
  std::vector<DiffCase> cases;
  // Queues a query whose text is the same on both sides; `ordered` defaults to a multiset
  // comparison.
  auto q = [&](std::string sql, bool ordered = false) { cases.push_back({std::move(sql), "", ordered, false}); };
  // Each constant instantiates every template below, shifting its thresholds. `c % 5` keeps group
  // numbers within a's generated range of 0 to 4.
  for (int c : {0, 3, 7, 12, 15}) {
    q("SELECT id FROM a WHERE x > " + Num(c));
    q("SELECT id, s FROM a WHERE x <= " + Num(c) + " OR x IS NULL");
    q("SELECT id FROM a WHERE NOT (x = " + Num(c) + " OR x IS NULL)");
    q("SELECT id FROM a WHERE x BETWEEN " + Num(c) + " AND " + Num(c + 5));
    q("SELECT id FROM a WHERE x IN (1, 2, " + Num(c) + ")");
    q("SELECT id, x + " + Num(c) + " AS z FROM a WHERE g = " + Num(c % 5));
    q("SELECT g, COUNT(*) FROM a WHERE x > " + Num(c) + " GROUP BY g");
    q("SELECT g, SUM(x), MIN(x), MAX(x), COUNT(x) FROM a WHERE id > " + Num(c) + " GROUP BY g");
    // `x > c` drops NULL x, so no NULL placement can enter this ordered comparison.
    q("SELECT id, x FROM a WHERE x > " + Num(c) + " ORDER BY x DESC, id", true);
    q("SELECT a.id, b.id FROM a JOIN b ON a.g = b.g WHERE a.x > " + Num(c));
    q("SELECT a.id, b.id FROM a LEFT JOIN b ON a.g = b.g AND b.y > " + Num(c));
    q("SELECT a.id, b.y FROM a JOIN b ON a.g = b.g AND a.x < b.y + " + Num(c));
    q("SELECT a.id, b.y FROM a, b WHERE a.g = b.g AND a.x < b.y + " + Num(c));
    q("SELECT x FROM a WHERE x > " + Num(c) + " UNION SELECT y FROM b");
    q("SELECT x FROM a WHERE x > " + Num(c) + " UNION ALL SELECT y FROM b");
    q("SELECT g FROM a WHERE x > " + Num(c) + " INTERSECT SELECT g FROM b");
    q("SELECT g FROM a WHERE x > " + Num(c) + " EXCEPT SELECT g FROM b WHERE y > " + Num(c));
    // TOP and LIMIT take `c + 1`, so the count starts at 1 (c = 0) and never reaches 0.
    cases.push_back({"SELECT TOP " + Num(c + 1) + " id, x FROM a ORDER BY id",
                     "SELECT id, x FROM a ORDER BY id LIMIT " + Num(c + 1), true, false});
    q("SELECT id FROM a WHERE x > (SELECT MIN(y) FROM b WHERE g = " + Num(c % 5) + ")");
    q("SELECT id FROM a WHERE g IN (SELECT g FROM b WHERE y > " + Num(c) + ")");
    q("SELECT id FROM a WHERE EXISTS (SELECT id FROM b WHERE b.g = a.g AND b.y > " + Num(c) + ")");
    q("SELECT id FROM a WHERE x - " + Num(c) + " > (SELECT COUNT(*) FROM b WHERE b.g = a.g)");
    q("SELECT DISTINCT g FROM a WHERE x > " + Num(c));
    // The bound runs from 10 (c = 0) up to 70 (c = 15).
    q("SELECT DISTINCT s FROM a WHERE id < " + Num(c * 4 + 10));
    q("SELECT s, COUNT(*) FROM a WHERE x <> " + Num(c) + " GROUP BY s");
    q("SELECT g, COUNT(*) FROM b GROUP BY g HAVING COUNT(*) > " + Num(c % 4));
    // s values are generated as 'k0' to 'k12', so c = 15 asks for 'k15' and both engines must
    // return no rows.
    q("SELECT id FROM a WHERE s = 'k" + Num(c) + "'");
    q("SELECT id FROM a WHERE s IS NULL AND x > " + Num(c));
    q("SELECT a.id, b.id FROM a JOIN b ON a.x = b.y WHERE a.g <> " + Num(c % 5));
    q("SELECT a.g, COUNT(*) FROM a JOIN b ON a.g = b.g WHERE b.y > " + Num(c) + " GROUP BY a.g");
    q("SELECT id, g FROM a WHERE g = " + Num(c % 5) + " ORDER BY g, id", true);
    q("SELECT g, COUNT(*) FROM a GROUP BY g ORDER BY 2 DESC, g", true);
    // NULL x is filtered out inside the subquery; one NULL there would make NOT IN unknown for
    // every row of b.
    q("SELECT id FROM b WHERE y IS NOT NULL AND y NOT IN (SELECT x FROM a WHERE x IS NOT NULL AND x < " + Num(c) +
      ")");
    q("SELECT x FROM a WHERE x > " + Num(c) + " UNION SELECT y FROM b ORDER BY 1", true);
    q("SELECT g, x FROM a WHERE x < " + Num(c) + " UNION ALL SELECT g, y FROM b WHERE y < " + Num(c) +
      " ORDER BY 2 DESC, 1", true);
    q("SELECT id, (SELECT MIN(y) FROM b) + " + Num(c) + " FROM a WHERE g = " + Num(c % 5));
    q("SELECT id, (SELECT MAX(y) FROM b WHERE b.g = a.g) * 2 - " + Num(c) + " FROM a");
    q("SELECT g, (SELECT COUNT(*) FROM b WHERE b.g = a.g AND b.y > " + Num(c) + ") FROM a GROUP BY g");
    // HAVING over aggregates of columns the select list may not show.
    q("SELECT g, SUM(x) FROM a GROUP BY g HAVING SUM(x) > " + Num(c * 8));
    q("SELECT g FROM a GROUP BY g HAVING SUM(x) > " + Num(c * 8));
    // With no GROUP BY the whole table is one group. For example, c = 0 keeps the single sum only
    // if it is positive.
    q("SELECT SUM(x) FROM a HAVING SUM(x) > " + Num(c * 30));
    q("SELECT g, COUNT(*) FROM a GROUP BY g HAVING MAX(x) - MIN(x) > " + Num(c) + " AND COUNT(*) > 1");
    q("SELECT s, MIN(id) FROM a GROUP BY s HAVING AVG(x) >= " + Num(c) + " OR s IS NULL");
    q("SELECT a.g, SUM(b.y) FROM a JOIN b ON a.id = b.id GROUP BY a.g HAVING SUM(b.y) > " + Num(c * 2));
    // Outer joins filtered on columns neither shown nor joined on.
    q("SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id WHERE a.x = " + Num(c));
    q("SELECT a.id, b.id FROM a RIGHT JOIN b ON a.id = b.id WHERE b.y > " + Num(c));
    q("SELECT a.id, b.id FROM a FULL JOIN b ON a.g = b.g WHERE a.x < " + Num(c) + " OR b.y < " + Num(c));
    q("SELECT a.id FROM a LEFT JOIN b ON a.id = b.id WHERE b.s IS NULL AND a.g = " + Num(c % 5));
    // Joins whose columns nothing reads, and DISTINCT in a derived table.
    q("SELECT COUNT(*) FROM a CROSS JOIN b WHERE " + Num(c) + " > 2");
    q("SELECT COUNT(*) FROM (SELECT DISTINCT g FROM a WHERE x > " + Num(c) + ") d");
    q("SELECT * FROM (SELECT DISTINCT s, g FROM a WHERE x < " + Num(c) + ") d");
  }
  q("SELECT COUNT(*) FROM a CROSS JOIN b");
  // JOIN without ON counts the same 4000 pairs as the CROSS JOIN above.
  q("SELECT COUNT(*) FROM a JOIN b");
  // 34 × 80 × 50 = 136000 rows.
  q("SELECT COUNT(*) FROM m CROSS JOIN a CROSS JOIN b");
  // Each a id is unique and b ids are unique within 1 to 50, so every one of the 80 a rows appears
  // once.
  q("SELECT COUNT(*) FROM a LEFT JOIN b ON a.id = b.id");
  q("SELECT d.g, COUNT(*) FROM (SELECT DISTINCT g, s FROM a) d GROUP BY d.g");
  // Queries nested deep, planned in time linear in their depth (SQLite's
  // parser refuses WHERE chains much deeper than 8).
  for (int depth : {4, 8}) {
    // For depth 4, `scalar` starts as "12". Each of the three strings is wrapped once per level
    // below.
    std::string scalar = Num(depth + 8), in = "SELECT g FROM b", item = "SELECT MAX(y) FROM b";
    for (int i = 0; i < depth; ++i) {
      scalar = "SELECT MAX(x) FROM a WHERE x < (" + scalar + ")";
      in = "SELECT g FROM a WHERE x > " + Num(i) + " AND g IN (" + in + ")";
      // `WHERE id = i + 1` selects one row of b, so each level remains a scalar subquery.
      item = "SELECT (" + item + ") - 1 FROM b WHERE id = " + Num(i + 1);
    }
    q("SELECT id FROM a WHERE x = (" + scalar + ")");
    q("SELECT id FROM a WHERE g IN (" + in + ")");
    q("SELECT id, (" + item + ") FROM a WHERE id < 5");
  }
  std::string item = "SELECT MIN(y) FROM b";
  // Sixteen levels in the select list, twice the depth of the WHERE chains. Every level reads the
  // one b row with id 3.
  for (int i = 0; i < 16; ++i) item = "SELECT (" + item + ") + " + Num(i) + " FROM b WHERE id = 3";
  q("SELECT id, (" + item + ") FROM a WHERE g = 2");
  // Row-shaping operators over NULLs and repeats: TOP picks its rows from an
  // unindexed order (ties among the keys, so only the keys are compared),
  // DISTINCT and UNION fold NULLs into one row, GROUP BY makes one NULL group.
  auto top = [&](const std::string& columns, const std::string& rest, int n) {
    cases.push_back({"SELECT TOP " + Num(n) + " " + columns + " " + rest,
                     "SELECT " + columns + " " + rest + " LIMIT " + Num(n), true, false});
  };
  // n = 200 exceeds the 80 rows of a and the 50 of b, so the whole ordered result is compared.
  for (int n : {1, 4, 9, 30, 200}) {
    top("x", "FROM a ORDER BY x", n);
    top("x", "FROM a ORDER BY x DESC", n);
    top("s, x", "FROM a ORDER BY s DESC, x", n);
    top("x, id", "FROM a WHERE g <> 2 ORDER BY x, id DESC", n);
    top("g", "FROM b ORDER BY g DESC", n);
    top("g, id", "FROM a ORDER BY g, id", n);
    top("x AS z, id", "FROM a ORDER BY s DESC, id", n);
    top("id", "FROM a WHERE x > 3 ORDER BY x DESC, id", n);
  }
  q("SELECT DISTINCT x FROM a");
  q("SELECT DISTINCT s, g FROM a");
  q("SELECT DISTINCT g FROM a WHERE x IS NULL OR s IS NULL");
  q("SELECT x FROM a UNION SELECT y FROM b WHERE y IS NULL");
  q("SELECT s FROM a WHERE x IS NULL UNION SELECT s FROM b");
  q("SELECT s, x FROM a UNION ALL SELECT s, y FROM b WHERE s IS NULL");
  // a and b have the same four column kinds in the same order, so `*` lines up on both sides.
  q("SELECT * FROM a UNION SELECT * FROM b");
  q("SELECT g, s FROM a INTERSECT SELECT g, s FROM b");
  q("SELECT s FROM a EXCEPT SELECT s FROM b WHERE y > 3");
  q("SELECT DISTINCT s FROM a UNION ALL SELECT s FROM b");
  q("SELECT x, COUNT(*), SUM(id) FROM a GROUP BY x");
  q("SELECT s, g, COUNT(*) FROM a GROUP BY s, g");
  q("SELECT b.g, SUM(a.x), COUNT(*) FROM a JOIN b ON a.id = b.id GROUP BY b.g");
  q("SELECT g, COUNT(*) AS c, AVG(x) FROM a GROUP BY g ORDER BY c DESC, g", true);
  // Queues a statement whose effect is checked by comparing changed-row counts.
  auto change = [&](std::string sql) { cases.push_back({std::move(sql), "", false, true}); };
  // The second round runs on the tables the first round left, so its counts depend on both rounds.
  for (int c : {2, 9}) {
    change("UPDATE a SET x = x + 1 WHERE g = " + Num(c % 5));
    change("UPDATE b SET s = 'u', y = y * 2 WHERE y > " + Num(c));
    change("DELETE FROM b WHERE y < " + Num(c));
    // The +1000 offset moves the inserted ids away from b's original ids of 1 to 50.
    change("INSERT INTO b (id, g, y, s) SELECT id + 1000, g, x, s FROM a WHERE x > " + Num(c));
    change("UPDATE a SET s = NULL WHERE x IS NULL OR x = " + Num(c));
    change("DELETE FROM a WHERE s IS NULL AND g = " + Num(c % 5));
    // c = 2 writes the aggregates of group 2 into b's group 3; c = 9 writes those of group 4 into
    // group 0.
    change("UPDATE b SET (y, s) = (SELECT MAX(x), MIN(s) FROM a WHERE g = " + Num(c % 5) + ") WHERE g = " +
           Num((c + 1) % 5));
    change("UPDATE b SET (y, s) = (SELECT COUNT(*), MAX(s) FROM a WHERE a.g = b.g) WHERE y > " + Num(c));
    q("SELECT * FROM a");
    q("SELECT * FROM b");
  }
  // Memo and BLOB values, read back whole through their streams: plain,
  // long (past one BLOB block), NULL, copied into a result, joined,
  // changed. Every operator reads them whole: functions see a memo's whole
  // text (a null is an empty text to || and LENGTH here), aggregates,
  // grouping, DISTINCT, ORDER BY, joins and set
  // operations compare a memo as text, and subqueries and INSERT ...
  // SELECT hand BLOBs on whole.
  for (int c : {1, 3}) {
    // Group numbers in m are `id % 4`, so n = 1 and n = 3 both exist there.
    const std::string n = Num(c);
    q("SELECT id, note FROM m WHERE g = " + n);
    q("SELECT m.id, m.note, a.x FROM m JOIN a ON a.id = m.id WHERE m.g <> " + n);
    q("SELECT id, note FROM m WHERE id > " + Num(c * 5) + " ORDER BY id", true);
    q("SELECT id, UPPER(note), TRIM(note), LENGTH(note) FROM m WHERE g <> " + n + " AND note IS NOT NULL");
    // A text of 0 characters is stored and read as no value here.
    cases.push_back({"SELECT id, SUBSTRING(note FROM 2 FOR 3), POSITION('o' IN note), CAST(note AS VARCHAR(4)) "
                     "FROM m WHERE note IS NOT NULL AND g = " + n,
                     "SELECT id, NULLIF(substr(note, 2, 3), ''), instr(note, 'o'), substr(note, 1, 4) FROM m WHERE "
                     "note IS NOT NULL AND g = " + n,
                     false, false});
    q("SELECT id, note || '!' FROM m WHERE note IS NOT NULL");
    q("SELECT id, COALESCE(note, 'none') FROM m");
    q("SELECT g, MIN(note), MAX(note), COUNT(note) FROM m GROUP BY g");
    q("SELECT note, COUNT(*), MIN(id) FROM m GROUP BY note");
    q("SELECT DISTINCT note FROM m WHERE g <> " + n);
    q("SELECT id, note FROM m ORDER BY note, id", true);
    // c = 1 takes 5 rows and c = 3 takes 7.
    cases.push_back({"SELECT TOP " + Num(c + 4) + " id, note FROM m ORDER BY note DESC, id",
                     "SELECT id, note FROM m ORDER BY note DESC, id LIMIT " + Num(c + 4), true, false});
    q("SELECT m.id, a.id FROM m JOIN a ON m.note = a.s WHERE a.x > " + n);
    // `x.id < y.id` lists each pair of equal notes once and never pairs a row with itself.
    q("SELECT x.id, y.id FROM m x JOIN m y ON x.note = y.note WHERE x.id < y.id");
    q("SELECT note FROM m UNION SELECT s FROM a WHERE x > " + n);
    q("SELECT note FROM m INTERSECT SELECT s FROM a");
    q("SELECT note FROM m WHERE g <> " + n + " EXCEPT SELECT s FROM a");
    q("SELECT id FROM m WHERE note IN (SELECT s FROM a WHERE x > " + n + ")");
    q("SELECT id, (SELECT MAX(note) FROM m WHERE g = " + n + ") FROM a WHERE id < 5");
    q("SELECT id, pic FROM m WHERE g = " + n);
    // With no ELSE, rows with g ≤ n give NULL for both columns.
    q("SELECT id, CASE WHEN g > " + n + " THEN pic END, CASE WHEN g > " + n + " THEN note END FROM m");
    // ids 7 and 21 are multiples of 7, so each carries a one-letter pic of 7000 + id bytes. The
    // changes above never touch pic for these rows.
    q("SELECT id, (SELECT pic FROM m WHERE id = " + Num(c * 7) + ") FROM a WHERE id < 4");
    change("UPDATE m SET note = 'changed " + n + "' WHERE g = " + n);
    // Memos created from a's strings, at ids from 101 (c = 1) or 301 (c = 3) upward.
    change("INSERT INTO m (id, g, note) SELECT id + " + Num(c * 100) + ", g, s FROM a WHERE x > " + Num(c * 4));
    // Copies memo text into the BLOB column.
    change("UPDATE m SET pic = note WHERE g = " + Num(c + 1));
    change("INSERT INTO m (id, g, note, pic) SELECT id + " + Num(500 + c) + ", g, note, pic FROM m WHERE g = " + n);
    q("SELECT * FROM m");
  }
  // Values of 0 bytes (no value here: NULL to SQLite), 1 byte and of many
  // BLOB blocks, on every road a value leaves an operator by. A BLOB is
  // neither compared nor turned into text here, so only memos meet the
  // functions.
  cases.push_back({"SELECT id, LENGTH(note) FROM m", "SELECT id, COALESCE(LENGTH(note), 0) FROM m", false, false});
  // id > 30 covers rows 31 to 34 and every row inserted by the changes above.
  q("SELECT id, note, pic FROM m WHERE id > 30");
  q("SELECT id, note || '.', UPPER(note), TRIM(note) FROM m WHERE id > 30 AND note IS NOT "
    "NULL");
  q("SELECT id, COALESCE(note, 'none'), CASE WHEN pic IS NULL THEN 'none' END FROM m WHERE id > 30");
  // A text made from a memo is a memo again: ordered, grouped and kept
  // distinct as text.
  q("SELECT id, UPPER(note) AS u FROM m ORDER BY u, id", true);
  q("SELECT DISTINCT note || '.' FROM m WHERE note IS NOT NULL");
  q("SELECT u, COUNT(*) FROM (SELECT COALESCE(note, 'none') AS u FROM m) d GROUP BY u");
  // The literal carries the whole 150000-plus characters of the long note, so only row 33 can
  // match it besides the 'z' rows.
  q("SELECT id FROM m WHERE note = 'z' OR note = '" + LongNote() + "'");
  q("SELECT id, (SELECT note FROM m WHERE id = 33), (SELECT pic FROM m WHERE id = 33) FROM a WHERE id < 3");
  q("SELECT note, COUNT(*), MAX(id) FROM m WHERE id > 28 GROUP BY note");
  q("SELECT DISTINCT note FROM m WHERE id > 28");
  q("SELECT id, note FROM m WHERE id > 28 ORDER BY note DESC, id", true);
  q("SELECT x.id, y.id FROM m x JOIN m y ON x.note = y.note WHERE x.id > 30");
  q("SELECT note FROM m WHERE id > 30 UNION SELECT note FROM m WHERE id < 3");
  q("SELECT note FROM m WHERE id > 30 UNION ALL SELECT s FROM a WHERE id < 3");
  q("SELECT MIN(note), MAX(note), COUNT(note), COUNT(pic) FROM m WHERE id > 30");
  // The copies get ids above 1030. No earlier insert reaches that high, so the next UPDATE touches
  // only these copies.
  change("INSERT INTO m (id, g, note, pic) SELECT id + 1000, g, note, pic FROM m WHERE id > 30");
  change("UPDATE m SET pic = note WHERE id > 1030");
  q("SELECT * FROM m WHERE id > 30");
  return cases;
}

class SQLDifferential : public SQLFixture {
 protected:
  // Rows come from a fixed seed (17), so every run builds the same tables. Each INSERT text is
  // built once and handed to both engines.
  void SetUp() override {
    Create("a", {"id", "g", "x", "s"}, {fkInteger, fkInteger, fkInteger, fkString}, {"g"});
    Create("b", {"id", "g", "y", "s"}, {fkInteger, fkInteger, fkInteger, fkString});
    Create("m", {"id", "g", "note", "pic"}, {fkInteger, fkInteger, fkMemo, fkBlob});
    std::mt19937 random(17);
    // A cell is NULL one time in 7, and otherwise a number from 0 to range − 1.
    auto cell = [&](int range) { return random() % 7 == 0 ? std::string("NULL") : Num(static_cast<int>(random() % range)); };
    // A text is NULL one time in 6, and otherwise one of 'k0' to 'k12', so repeats are common.
    auto text = [&] { return random() % 6 == 0 ? std::string("NULL") : "'k" + Num(static_cast<int>(random() % 13)) + "'"; };
    Exec("START TRANSACTION");
    for (int i = 1; i <= 80; ++i)
      Both("INSERT INTO a (id, g, x, s) VALUES (" + Num(i) + ", " + cell(5) + ", " + cell(16) + ", " + text() + ")");
    for (int i = 1; i <= 50; ++i)
      Both("INSERT INTO b (id, g, y, s) VALUES (" + Num(i) + ", " + cell(6) + ", " + cell(16) + ", " + text() + ")");
    // m rows 1 to 30 are grouped by `i % 4`. Ids 7, 14, 21 and 28 get a long one-letter note of
    // 5000 + i characters and a pic of 7000 + i bytes. These override any NULL choice, including
    // id 21's multiple-of-3 pic.
    for (int i = 1; i <= 30; ++i) {
      std::string note = random() % 5 == 0 ? std::string("NULL") : "'note " + Num(i) + "'";
      if (i % 7 == 0) note = "'" + std::string(5000 + i, static_cast<char>('a' + i % 26)) + "'";
      std::string pic = i % 3 == 0 ? std::string("NULL") : "'pic " + Num(i) + "'";
      if (i % 7 == 0) pic = "'" + std::string(7000 + i, static_cast<char>('A' + i % 26)) + "'";
      Both("INSERT INTO m (id, g, note, pic) VALUES (" + Num(i) + ", " + Num(i % 4) + ", " + note + ", " + pic + ")");
    }
    // An empty memo and BLOB are stored here as no value, so SQLite is given NULL for the same
    // row.
    Exec("INSERT INTO m (id, g, note, pic) VALUES (31, 1, '', '')");
    Lite("INSERT INTO m (id, g, note, pic) VALUES (31, 1, NULL, NULL)");
    // Rows 32 and 34 repeat 'z' and 'Z', so grouping, DISTINCT and the self-joins meet equal
    // values.
    Both("INSERT INTO m (id, g, note, pic) VALUES (32, 1, 'z', 'Z')");
    // Row 33 holds the values that span many BLOB blocks.
    Both("INSERT INTO m (id, g, note, pic) VALUES (33, 3, '" + LongNote() + "', '" + LongPic() + "')");
    Both("INSERT INTO m (id, g, note, pic) VALUES (34, 3, 'z', 'Z')");
    Exec("COMMIT");
  }
};

TEST_F(SQLDifferential, QueriesAndChangesAgreeWithSqlite) {
  const std::vector<DiffCase> cases = Cases();
  // A floor on the generated count, so that a template loop producing nothing fails here instead
  // of passing silently.
  ASSERT_GE(cases.size(), 150u);
  int failures = 0;
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.engine);
    // An empty `lite` means SQLite runs the engine's text.
    const std::string lite = c.lite.empty() ? c.engine : c.lite;
    try {
      if (c.change) {
        // Exec returns the engine's changed-row count; SQLite's count is read only after the same
        // text runs there.
        const int64_t count = Exec(c.engine);
        Lite(lite);
        EXPECT_EQ(count, LiteChanges());
      } else {
        const SqlRows ours = Rows(c.engine, c.ordered);
        const SqlRows theirs = LiteRows(lite, c.ordered);
        EXPECT_EQ(ours, theirs);
        // EXPECT_EQ already reports the case; the counter feeds the single summary check after the
        // loop.
        if (ours != theirs) ++failures;
      }
    } catch (const std::exception& e) {
      ++failures;
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(failures, 0);
  // After every case, no temporary table may be left open.
  EXPECT_EQ(TempTables(), 0);
}

}  // namespace
}  // namespace kst::test
