// LIKE over a table of patterns and lookups by an indexed key, on this engine
// and on SQLite 3 over the same rows, results compared as multisets.
//
// LIKE: SQLite runs with case_sensitive_like=ON, as this engine's LIKE
// compares case. Left out are the corners where the dialects are known to
// part: a pattern that ends in "%%" (here a "%" followed by more pattern needs
// some text left), a constant prefix pattern with "_" in it (here it becomes a
// prefix comparison, "_" taken literally), and NULL values (here matched as an
// empty text, and an empty text is NULL: the empty pattern too). Texts keep to ASCII, where the locale compare of single
// characters is the plain one.
#include <random>

#include "tests/engine/sql/SQLFixture.h"

namespace kst::test {
namespace {


class SQLLookupDifferential : public SQLFixture {
 protected:
  void Compare(const std::string& sql, const std::string& lite = {}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Rows(sql), LiteRows(lite.empty() ? sql : lite));
  }
};

// Whether a constant pattern becomes a prefix comparison: at least two
// characters, and its first "%" is its last character.
bool IsPrefixShape(const std::string& p) { return p.size() >= 2 && p.find('%') == p.size() - 1; }

TEST_F(SQLLookupDifferential, LikeAgreesOverATableOfPatterns) {
  Lite("PRAGMA case_sensitive_like=ON");
  Create("w", {"id", "s"}, {fkInteger, fkString});
  std::mt19937 random(53);
  const std::string alphabet = "abA_%\\ ";
  const auto draw = [&](size_t min_length, size_t max_length) {
    std::string s(min_length + random() % (max_length - min_length + 1), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  Exec("START TRANSACTION");
  for (int i = 1; i <= 120; ++i) Both("INSERT INTO w (id, s) VALUES (" + Num(i) + ", '" + draw(1, 9) + "')");
  Exec("COMMIT");
  // Fixed shapes first (an infix, a suffix, '_', escapes), then random ones.
  std::vector<std::string> patterns = {"%a%",   "%ab",   "%b a%",  "a%",    "%",      "_",      "__%",  "%_",
                                       "%a_b%", "%\\%%", "%\\_%",  "a\\%b", "%\\\\%", "b%a%b",  "% %",  "%A%",
                                       "ab",    "%a%b%a", "_a%",   "%%a",    "%a%%b%", "%_%_"};
  for (int i = 0; i < 120; ++i) patterns.push_back(draw(1, 6));
  int compared = 0;
  for (const std::string& p : patterns) {
    const bool ends_in_two = p.size() >= 2 && p.compare(p.size() - 2, 2, "%%") == 0;
    // A lone escape at the end: the dialects differ in what it means.
    size_t escapes = 0;
    while (escapes < p.size() && p[p.size() - 1 - escapes] == '\\') ++escapes;
    const bool dangling_escape = escapes % 2 == 1;
    if (ends_in_two) continue;
    if (!(IsPrefixShape(p) && p.find('_') != std::string::npos)) {
      Compare("SELECT id FROM w WHERE s LIKE '" + p + "'");
      Compare("SELECT id FROM w WHERE s NOT LIKE '" + p + "'");
      ++compared;
    }
    if (!dangling_escape) {
      Compare("SELECT id FROM w WHERE s LIKE '" + p + "' ESCAPE '\\'");
      Compare("SELECT id, s FROM w WHERE id > 10 AND s NOT LIKE '" + p + "' ESCAPE '\\'");
      ++compared;
    }
  }
  EXPECT_GT(compared, 200);
}

// Lookups of one key and short key ranges through an index, unique and not,
// with residual conditions and ordering, the keys present, absent, repeated
// and at both ends; then the same after changes by key inside a transaction.
TEST_F(SQLLookupDifferential, KeyLookupsAndRangesAgree) {
  Create("u", {"id", "k", "s"}, {fkInteger, fkInteger, fkString}, {"id"}, true);
  Create("d", {"id", "k", "s"}, {fkInteger, fkInteger, fkString}, {"k"});
  std::mt19937 random(8);
  Exec("START TRANSACTION");
  for (int i = 0; i < 300; ++i) {
    Both("INSERT INTO u (id, k, s) VALUES (" + Num(i * 3) + ", " + Num(i % 7) + ", 's" + Num(i % 11) + "')");
    // Repeated keys, inserted out of order.
    Both("INSERT INTO d (id, k, s) VALUES (" + Num(i) + ", " + Num(static_cast<int>(random() % 60)) + ", 's" +
         Num(i % 5) + "')");
  }
  Exec("COMMIT");
  const auto queries = [&] {
    for (const int key : {-1, 0, 3, 4, 30, 31, 450, 897, 898, 2000}) {
      Compare("SELECT * FROM u WHERE id = " + Num(key));
      Compare("SELECT id, s FROM u WHERE id = " + Num(key) + " AND k > 2");
      Compare("SELECT * FROM u WHERE id >= " + Num(key) + " AND id <= " + Num(key + 40));
      Compare("SELECT * FROM u WHERE id > " + Num(key) + " AND id < " + Num(key + 40) + " AND s <> 's3'");
      Compare("SELECT id FROM u WHERE id >= " + Num(key) + " AND id <= " + Num(key + 300) + " ORDER BY id DESC");
    }
    for (const int key : {-1, 0, 17, 59, 60}) {
      Compare("SELECT * FROM d WHERE k = " + Num(key));
      Compare("SELECT id FROM d WHERE k = " + Num(key) + " AND s = 's2'");
      Compare("SELECT * FROM d WHERE k >= " + Num(key) + " AND k <= " + Num(key + 3));
      Compare("SELECT k, COUNT(*) FROM d WHERE k > " + Num(key) + " AND k < " + Num(key + 10) + " GROUP BY k");
    }
  };
  queries();
  Exec("START TRANSACTION");
  Lite("BEGIN");
  for (int i = 0; i < 60; ++i) {
    const int key = static_cast<int>(random() % 320) * 3;
    Both("UPDATE u SET k = k + 1, s = 'changed' WHERE id = " + Num(key));
    Both("UPDATE d SET k = " + Num(static_cast<int>(random() % 60)) + " WHERE k = " + Num(i));
    if (i % 9 == 0) Both("DELETE FROM u WHERE id = " + Num(key + 3));
    if (i % 13 == 0) Both("DELETE FROM d WHERE k = " + Num(i + 1));
  }
  Exec("COMMIT");
  Lite("COMMIT");
  queries();
}

}  // namespace
}  // namespace kst::test
