// The ways this engine's SQL answers differently from standard SQL that the
// random-query test models when it compares an answer with SQLite's: one
// entry per line of the README's list "What the system does not do" that
// generated statements can meet, each saying how the SQLite side is written
// so that it asks what the engine is documented to answer.
//
// Everything the engine does differently and that no entry covers is a
// finding of the test. Engine behaviour that the README does not state yet
// stands in the second table, each entry marked as such: it is modelled so
// that the short run stays quiet about it, and KST_SQLFUZZ_README_ONLY=1
// turns every such entry off so that a long run reports each of them.
#pragma once

#include <cstdlib>
#include <string>

namespace kst::test {

enum class DialectRule {
  // README: "A table keeps its own name beside its alias ..."
  kTableNameBesideAlias,
  // README: "A simple CASE takes `WHEN NULL` for a NULL input ..."
  kSimpleCaseWhenNull,
  // README: "SQL compares with NULL the engine's way: a comparison with a
  // NULL is false, not unknown ..."
  kComparisonWithNullIsFalse,
  // README: "In a WHERE clause a scalar subquery stands alone as a
  // comparison's operand ..."
  kScalarSubqueryAloneInWhere,
  // README: a text of no characters is stored and read as no
  // value.
  kEmptyTextIsNull,
  // README: a column compared with a text constant or with NULL
  // orders NULL below every value instead of failing the comparison, so
  // `s <> 'a'`, `s < 'a'` and `s = NULL` select rows whose s is NULL, and
  // `x <> NULL` selects every row whose x is not NULL.
  kColumnAgainstConstantFoldsNull,
  // README: LIKE matches a NULL value as a text of no characters.
  kLikeMatchesNullAsEmpty,
  // README: || and LENGTH take a NULL text as a text of no
  // characters (and a text of no characters is NULL again).
  kConcatAndLengthTakeNullAsEmpty,
  // README: BETWEEN with a NULL among its three values is
  // unknown, also where one bound alone already fails (`4 BETWEEN NULL AND
  // 0` is unknown, not false).
  kBetweenWithNullIsUnknown,
  // README: a join without a condition (CROSS JOIN) takes the
  // rest of the chain as its right item, so `a CROSS JOIN b JOIN c ON
  // a.x = c.x` cannot see a in the ON (standard SQL joins left to right).
  kCrossJoinNestsRight,
  // README: a column the select list shows a second time is
  // named name_1 (name_2, ...), also where the first one has an alias, so
  // `SELECT x.b AS k, x.b FROM t x` shows k and b_1.
  kRepeatedColumnGetsSuffix,
  // README: "A searched CASE whose WHEN condition is unknown raises an
  // error ..."
  kSearchedCaseUnknownRaises,
  // README: "NULL stands where a whole value does ..."
  kNullOnlyAsWholeValue,
  // README: "A NULL written alone is an INTEGER NULL ..."
  kBareNullIsInteger,
  kCount
};

struct DialectRuleInfo {
  DialectRule rule;
  const char* name;
  // The README's words, or empty where the README does not say it yet.
  const char* readme;
  // How the SQLite side, or the generator, follows the rule.
  const char* model;
};

inline constexpr DialectRuleInfo kDialectRules[] = {
    {DialectRule::kTableNameBesideAlias, "table name beside alias",
     "A table keeps its own name beside its alias, so inside a subquery over `t1 AS x` the name `t1` means that "
     "inner table",
     "every FROM item gets an alias of its own and every column is qualified by it; a correlated reference to an "
     "UPDATE or DELETE target by its table name is written only when no subquery between reads that table"},
    {DialectRule::kSimpleCaseWhenNull, "simple CASE WHEN NULL",
     "A simple CASE takes `WHEN NULL` for a NULL input",
     "SQLite gets the searched form, WHEN NULL becoming WHEN x IS NULL"},
    {DialectRule::kComparisonWithNullIsFalse, "comparison with NULL is false",
     "a comparison with a NULL is false, not unknown, so `NOT x = 3` and `x NOT IN (...)` also select rows whose "
     "`x` is NULL",
     "SQLite gets COALESCE(a op b, 0) for each comparison, COALESCE(x IN (SELECT ...), 0) for a subquery, and "
     "for a list, whose NULL items match nothing: CASE WHEN x IS NULL THEN NULL ELSE COALESCE(x IN (list), 0) END"},
    {DialectRule::kScalarSubqueryAloneInWhere, "scalar subquery alone in WHERE",
     "In a WHERE clause a scalar subquery stands alone as a comparison's operand",
     "the generator writes a scalar subquery in a condition only as a comparison's operand"},
    {DialectRule::kEmptyTextIsNull, "empty text is NULL", "A text of no characters is stored and read as NULL",
     "a '' the generator stores goes to SQLite as NULL"},
    {DialectRule::kColumnAgainstConstantFoldsNull, "column against text or NULL constant folds NULL",
     "A column compared with a text constant or with NULL takes NULL as equal to NULL and below every value",
     "SQLite gets CASE WHEN col IS NULL THEN <NULL below every value> ELSE COALESCE(col op 'c', 0) END, and "
     "col op NULL the answer of NULL being below col"},
    {DialectRule::kLikeMatchesNullAsEmpty, "LIKE matches NULL as empty", "LIKE matches a NULL value as a text of no characters",
     "SQLite gets COALESCE(x, '') LIKE p"},
    {DialectRule::kConcatAndLengthTakeNullAsEmpty, "|| and LENGTH take NULL as empty",
     "`||` and LENGTH take a NULL text as one of no characters",
     "SQLite gets NULLIF(COALESCE(a, '') || COALESCE(b, ''), '') and COALESCE(LENGTH(x), 0)"},
    {DialectRule::kBetweenWithNullIsUnknown, "BETWEEN with NULL is unknown", "BETWEEN with a NULL among its three values is unknown",
     "SQLite gets CASE WHEN x IS NULL OR lo IS NULL OR hi IS NULL THEN NULL ELSE x BETWEEN lo AND hi END"},
    {DialectRule::kCrossJoinNestsRight, "CROSS JOIN nests to the right",
     "A join without a condition (CROSS JOIN) takes the rest of the chain as its right item",
     "the generator's ON conditions see the items from the last comma or CROSS JOIN on"},
    {DialectRule::kRepeatedColumnGetsSuffix, "a repeated column is named name_1",
     "A column the select list shows a second time is named with a suffix",
     "a derived table the generator writes shows a column under its own name only once"},
    {DialectRule::kSearchedCaseUnknownRaises, "searched CASE over an unknown WHEN raises",
     "A searched CASE whose WHEN condition is unknown raises an error",
     "an IN list or BETWEEN in a WHEN condition comes guarded, `x IS NOT NULL AND x IN (...)`, on both sides"},
    {DialectRule::kNullOnlyAsWholeValue, "NULL only as a whole value",
     "NULL stands where a whole value does; as an operand of an operator or a function it is refused",
     "a NULL text the generator writes as such an operand is CAST(NULL AS VARCHAR(8))"},
    {DialectRule::kBareNullIsInteger, "a bare NULL is an INTEGER",
     "A NULL written alone is an INTEGER NULL",
     "a NULL text in the first block of a set operation is CAST(NULL AS VARCHAR(8))"},
};
static_assert(sizeof kDialectRules / sizeof kDialectRules[0] == static_cast<size_t>(DialectRule::kCount));

// Which rules the SQLite side follows in this run: all of them, or with
// KST_SQLFUZZ_README_ONLY=1 only those the README states.
class DialectRules {
 public:
  static DialectRules FromEnvironment() {
    const char* only = std::getenv("KST_SQLFUZZ_README_ONLY");
    return DialectRules(only != nullptr && std::string(only) == "1");
  }
  explicit DialectRules(bool readme_only = false) : readme_only_(readme_only) {}
  bool Models(DialectRule rule) const {
    return !readme_only_ || kDialectRules[static_cast<size_t>(rule)].readme[0] != '\0';
  }
  bool readme_only() const { return readme_only_; }

 private:
  bool readme_only_;
};

}  // namespace kst::test
