// Random schemas, rows and statements over the SQL this engine and SQLite 3
// share, each statement written twice: in the engine's dialect and in
// SQLite's, the latter following the engine's documented differences
// (SqlDialectRules.h) so that both must give the same answer. TOP and LIMIT
// are the one translation of syntax.
//
// The generator keeps to a domain where the two engines agree on everything
// the rules do not cover: small integers and lower-case texts of the letters
// a to c (so that text order and case never differ), no division, no
// floating-point columns, no dates and no BLOBs. Every column reference is
// qualified by the alias of its FROM item.
//
// Statements: SELECT blocks over one to three FROM items (tables, and
// derived tables whose bodies group, keep DISTINCT or TOP rows, compute
// items or are set operations), joined by commas, [INNER] JOIN, LEFT [OUTER]
// JOIN and CROSS JOIN (RIGHT and FULL are not written); conditions of
// comparisons, IS [NOT] NULL, IN lists, BETWEEN, LIKE, AND, OR and NOT,
// EXISTS, [NOT] IN and scalar subqueries, correlated or not, and chains of
// them two and three deep whose innermost WHERE reads every level around it;
// subquery select lists that read the levels around (a column of theirs
// alone, an expression over it and the subquery's own columns, beside or
// inside an aggregate over the subquery's rows, the innermost level of a
// chain reading every level), and chains that go on through a select item;
// CASE, COALESCE, ABS, LENGTH, EXTRACT of a date, || and + - *; NULL, bare
// where a whole value stands and CAST(NULL AS ...) elsewhere; parameters
// (integers, texts, dates and NULLs of each kind) where a literal stands,
// TOP's count included; grouping with HAVING (comparisons and subqueries over
// the group columns) and select lists that show a group column again under
// its own name, another name or none, GROUP BY naming it by either
// showing's alias; DISTINCT, ORDER BY positions and
// columns with TOP; UNION [ALL], EXCEPT and INTERSECT with ORDER BY, whose
// blocks may group; UPDATE and DELETE whose WHERE and SET hold such
// expressions.
//
// A statement carries the shape
// tags that classify what it is made of, and, where it applies, the parts
// the partitioning oracle splits it into.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlDialectRules.h"

namespace kst::test {

// Statement shapes known to fail on this engine: while a shape's switch is
// on, the generator leaves it out, so that a short run stays quiet about
// faults already known. Each shape is to be switched back on once its fault
// is mended. KST_SQLFUZZ_KNOWN_SHAPES=1 generates every shape;
// KST_SQLFUZZ_KNOWN_SHAPES=name,name generates the named ones.
enum class KnownShape {
  // -- Faults known before this test (the mended ones have `open` false
  // in kKnownShapes below and are generated again):
  // A set operation one of whose blocks reads an explicit or comma join
  // (a crash).
  kSetOperationOverJoin,
  // A derived table whose body is a set operation, a join, TOP, DISTINCT,
  // grouping or a computed item, filtered (WHERE or ON) in the block that
  // reads it: the filter is pushed below the body.
  kFilterOverDerivedTable,
  // A derived table that shows a column under the name of another column of
  // its FROM items.
  kDerivedColumnRenamedToSibling,
  // ORDER BY over a set operation whose first block renames a column.
  kOrderByOverRenamedSetOperation,
  // ORDER BY a column the select list does not show, over an explicit join
  // or beside a computed item: 20043 "Cannot find index field".
  kOrderByUnselectedColumn,
  // A derived table over a join that shows a column of a later FROM item
  // under a name the items share (`SELECT d.b FROM (SELECT f.b AS b FROM t
  // e, u f) d`), or under its own name: the block above cannot find it
  // (10305, 30197) or reads the other item's column.
  kDerivedJoinColumnByName,
  // ORDER BY a position whose select item's name another item shares, or
  // whose column's name a column of another FROM item has (also below an
  // alias, and below a derived table): the order follows the other column.
  kOrderByPositionOfSharedName,
  // A correlated subquery in the WHERE (or, found here, in a select item)
  // of a block of three or more FROM items.
  kCorrelatedSubqueryOverThreeItems,
  // -- Faults this test found:
  // CASE WHEN over a condition that may be unknown (an IN list or BETWEEN
  // over a NULL): the engine raises 30016 "Value is Null" there, as its
  // README says, so the generator writes such a condition guarded by IS
  // NOT NULL (DialectRule::kSearchedCaseUnknownRaises).
  kCaseWhenUnknownCondition,
  // A NULL text as an operand of || or of a function (`'a' || NULL`,
  // `LENGTH(NULL)`): the grammar takes NULL only as a whole value, as the
  // README says, so the generator writes CAST(NULL AS VARCHAR(8)) there
  // (DialectRule::kNullOnlyAsWholeValue).
  kNullLiteralAsOperand,
  // The same column of a FROM item after the first shown twice over a join
  // (`SELECT y.b, y.b FROM x, y`) raises 10424 "Duplicate field name b_1".
  kRepeatedColumnOverJoin,
  // TOP over a join whose select list shows two columns of the same name
  // (`SELECT TOP 4 x.c, y.c FROM t x, t y`) raises 10424.
  kTopOverJoinWithSharedNames,
  // A computed select item (an expression or an aggregate) named after a
  // column of its FROM items (`SELECT (x.a + 1) AS b, x.b FROM t x`,
  // `SELECT COUNT(*) AS c FROM t GROUP BY t.c`, `SELECT (y.k + 1) AS k FROM
  // (SELECT x.a AS k FROM t x) y`) raises 10424 "Duplicate field name".
  kComputedItemNamedAfterColumn,
  // A select item that shows a column of a table under the name of another
  // column of that table (`SELECT x.b AS a, x.a AS b FROM t x`) gives the
  // wrong column's values.
  kItemRenamedToSibling,
  // A column shown twice, the later one under an alias that is the
  // column's own name (`SELECT x.b AS k, x.b AS b FROM t x`), raises 10424.
  kRepeatedColumnAliasedToOwnName,
  // A subquery over two FROM items whose WHERE filters the second item
  // alone (`x.c IN (SELECT y.b FROM t y, t z WHERE z.b <> 3)`, also EXISTS
  // and scalar subqueries, and UPDATE or DELETE with them) finds no row.
  kSubqueryOverJoinFilteringOneItem,
  // A LEFT JOIN over a join whose ON tests, beside or instead of a key
  // equality, a column of the items on its left (`t x JOIN u y ON x.a = y.a
  // LEFT JOIN t z ON x.b > 2`, `... LEFT JOIN t z ON x.a = z.a AND y.b > 0`)
  // reads freed memory.
  kLeftJoinOverJoinTestingLeftColumn,
  // ORDER BY over grouping of a join that reads a derived table
  // (`SELECT d.k, COUNT(*) FROM (SELECT x.a AS k FROM t x) e, (SELECT y.a AS
  // k FROM u y) d GROUP BY d.k ORDER BY 1`): 20043 "Cannot find index field".
  kOrderByGroupedJoinOverDerived,
  // An UPDATE whose SET reads the target through a subquery evaluated after
  // some rows changed (`UPDATE t SET c = CASE WHEN t.a = 2 THEN (SELECT
  // SUM(x.c) FROM t x) ELSE 0 END`) sees the new values, not those before the
  // statement.
  kUpdateSeesItsOwnChanges,
  // A correlated subquery of two FROM items in a select item over a derived
  // table (`SELECT (SELECT COUNT(*) FROM p z, p w WHERE y.d = w.a) FROM
  // (SELECT x.d FROM t x) y`) raises 30144.
  kCorrelatedItemOverDerivedTable,
  // EXTRACT (a WORD) as the value of a column of a set operation's first
  // block, which gives the column its kind: a negative number of another
  // block is stored in it wrapped (`SELECT EXTRACT(MONTH FROM d) FROM t UNION
  // SELECT t.a - 9 FROM t` shows 65528 for -8).
  kExtractHeadingSetOperation,
  // GROUP BY naming the alias of a group column the select list shows
  // again (`SELECT x.a AS k, x.a AS j FROM t x GROUP BY j`, also `GROUP BY
  // x.a, j`) raised 20245 "Invalid field for 'GROUP BY.'".
  kGroupByRepeatedItemAlias,
  kCount
};

struct KnownShapeInfo {
  KnownShape shape;
  const char* name;
  bool open;  // still failing: left out unless asked for
};
inline constexpr KnownShapeInfo kKnownShapes[] = {
    {KnownShape::kSetOperationOverJoin, "set_operation_over_join", false},
    {KnownShape::kFilterOverDerivedTable, "filter_over_derived_table", false},
    {KnownShape::kDerivedColumnRenamedToSibling, "derived_column_renamed_to_sibling", false},
    {KnownShape::kOrderByOverRenamedSetOperation, "order_by_over_renamed_set_operation", false},
    {KnownShape::kOrderByUnselectedColumn, "order_by_unselected_column", false},
    {KnownShape::kDerivedJoinColumnByName, "derived_join_column_by_name", false},
    {KnownShape::kOrderByPositionOfSharedName, "order_by_position_of_shared_name", false},
    {KnownShape::kCorrelatedSubqueryOverThreeItems, "correlated_subquery_over_three_items", false},
    {KnownShape::kCaseWhenUnknownCondition, "case_when_unknown_condition", false},
    {KnownShape::kNullLiteralAsOperand, "null_literal_as_operand", false},
    {KnownShape::kRepeatedColumnOverJoin, "repeated_column_over_join", false},
    {KnownShape::kTopOverJoinWithSharedNames, "top_over_join_with_shared_names", false},
    {KnownShape::kComputedItemNamedAfterColumn, "computed_item_named_after_column", false},
    {KnownShape::kItemRenamedToSibling, "item_renamed_to_sibling", false},
    {KnownShape::kRepeatedColumnAliasedToOwnName, "repeated_column_aliased_to_own_name", false},
    {KnownShape::kSubqueryOverJoinFilteringOneItem, "subquery_over_join_filtering_one_item", false},
    {KnownShape::kLeftJoinOverJoinTestingLeftColumn, "left_join_over_join_testing_left_column", false},
    {KnownShape::kOrderByGroupedJoinOverDerived, "order_by_grouped_join_over_derived", false},
    {KnownShape::kUpdateSeesItsOwnChanges, "update_sees_its_own_changes", false},
    {KnownShape::kCorrelatedItemOverDerivedTable, "correlated_item_over_derived_table", false},
    {KnownShape::kExtractHeadingSetOperation, "extract_heading_set_operation", false},
    {KnownShape::kGroupByRepeatedItemAlias, "group_by_repeated_item_alias", false},
};
static_assert(sizeof kKnownShapes / sizeof kKnownShapes[0] == static_cast<size_t>(KnownShape::kCount));

class KnownOpenShapes {
 public:
  // Every shape still failing left out.
  static KnownOpenShapes All() {
    KnownOpenShapes k;
    for (const KnownShapeInfo& info : kKnownShapes) k.excluded_[static_cast<size_t>(info.shape)] = info.open;
    return k;
  }
  // None left out.
  static KnownOpenShapes None() { return KnownOpenShapes(); }
  // All, less those KST_SQLFUZZ_KNOWN_SHAPES names ("1": every one).
  static KnownOpenShapes FromEnvironment() {
    KnownOpenShapes k = All();
    const char* v = std::getenv("KST_SQLFUZZ_KNOWN_SHAPES");
    const std::string names = v != nullptr ? v : "";
    if (names == "1") return None();
    for (const KnownShapeInfo& info : kKnownShapes)
      if (("," + names + ",").find("," + std::string(info.name) + ",") != std::string::npos)
        k.excluded_[static_cast<size_t>(info.shape)] = false;
    return k;
  }
  bool Excludes(KnownShape shape) const { return excluded_[static_cast<size_t>(shape)]; }

 private:
  std::array<bool, static_cast<size_t>(KnownShape::kCount)> excluded_{};
};

// One text in the engine's dialect and in SQLite's.
struct Dual {
  std::string eng;
  std::string lite;
};

struct RandomColumn {
  std::string name;
  bool text = false;
};

struct RandomTable {
  std::string name;
  std::vector<RandomColumn> columns;
  std::vector<std::string> indexed;  // columns that get an index on the indexed side
  std::vector<std::vector<std::string>> rows;  // engine literals; '' is kept as such
};

// A parameter of a statement, `:name` in the engine's text; SQLite's text
// holds the value written out.
struct RandomParam {
  enum Kind : char { kInt = 'i', kText = 's', kDate = 'd', kNullInt = 'I', kNullText = 'S', kNullDate = 'D' };
  std::string name;
  Kind kind = kInt;
  std::string value;  // the integer, the text without quotes, or YYYY-MM-DD; empty for a NULL
  std::string Text() const {
    switch (kind) {
      case kInt: return ":" + name + " = " + value;
      case kText: return ":" + name + " = '" + value + "'";
      case kDate: return ":" + name + " = DATE '" + value + "'";
      case kNullInt: return ":" + name + " = NULL (INTEGER)";
      case kNullText: return ":" + name + " = NULL (VARCHAR)";
      default: return ":" + name + " = NULL (DATE)";
    }
  }
};

struct RandomStatement {
  bool change = false;  // UPDATE or DELETE: compared by count and tables afterwards
  Dual sql;
  // ORDER BY: the 0-based select-list positions whose sequence the order
  // fixes (empty: compared as a multiset).
  std::vector<int> order_keys;
  bool limited = false;  // TOP/LIMIT: only the row count and the key sequence are compared
  // The partitioning oracle (engine side): `head` WHERE (`where`) AND (p),
  // AND NOT (p), and AND p IS NULL; empty `head` when the statement is not
  // additive in its rows.
  std::string head;
  std::string where;  // may be empty
  std::string predicate;
  std::vector<std::string> tags;  // shape tags, sorted, no repeats
  std::vector<RandomParam> params;  // of the statement and of its partitioning parts
};

class RandomSqlGenerator {
 public:
  RandomSqlGenerator(uint32_t seed, KnownOpenShapes known, DialectRules rules)
      : random_(seed), known_(known), rules_(rules) {}

  // A new schema of 2 to 4 tables with their rows.
  std::vector<RandomTable> Schema() {
    static const char* const kNames[] = {"a", "b", "c", "d"};
    tables_.clear();
    const int count = 2 + Below(3);
    for (int t = 0; t < count; ++t) {
      RandomTable table;
      table.name = "t" + std::to_string(t);
      const int columns = 2 + Below(3);
      for (int c = 0; c < columns; ++c) table.columns.push_back({kNames[c], Below(3) == 0});
      for (const RandomColumn& c : table.columns)
        if (Below(3) == 0) table.indexed.push_back(c.name);
      const int rows = Below(9);
      for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (const RandomColumn& c : table.columns) row.push_back(c.text ? TextValue(true) : IntValue());
        table.rows.push_back(std::move(row));
      }
      tables_.push_back(std::move(table));
    }
    return tables_;
  }

  // The CREATE TABLE (and index) statements and INSERTs of `table`, for the
  // engine (with or without indexes) and for SQLite.
  static std::vector<std::string> CreateEngine(const RandomTable& table, bool with_indexes) {
    std::vector<std::string> out;
    std::string create = "CREATE TABLE " + table.name + " (";
    for (size_t i = 0; i < table.columns.size(); ++i)
      create += (i ? ", " : "") + table.columns[i].name + (table.columns[i].text ? " VARCHAR(8)" : " INTEGER");
    out.push_back(create + ")");
    if (with_indexes)
      for (const std::string& c : table.indexed)
        out.push_back("CREATE INDEX ix_" + table.name + "_" + c + " ON " + table.name + " (" + c + ")");
    for (const auto& row : table.rows) out.push_back("INSERT INTO " + table.name + " VALUES (" + JoinList(row) + ")");
    return out;
  }
  std::vector<std::string> CreateLite(const RandomTable& table) const {
    std::vector<std::string> out;
    std::string create = "CREATE TABLE " + table.name + " (";
    for (size_t i = 0; i < table.columns.size(); ++i)
      create += (i ? ", " : "") + table.columns[i].name + (table.columns[i].text ? " TEXT" : " INTEGER");
    out.push_back(create + ")");
    for (const std::string& c : table.indexed)
      out.push_back("CREATE INDEX ix_" + table.name + "_" + c + " ON " + table.name + " (" + c + ")");
    for (const auto& row : table.rows) {
      std::vector<std::string> lite = row;
      for (std::string& v : lite)
        if (v == "''" && rules_.Models(DialectRule::kEmptyTextIsNull)) v = "NULL";
      out.push_back("INSERT INTO " + table.name + " VALUES (" + JoinList(lite) + ")");
    }
    return out;
  }

  RandomStatement Next() {
    tags_.clear();
    params_.clear();
    RandomStatement s;
    const int kind = Below(20);
    if (kind < 3)
      s = Update();
    else if (kind < 5)
      s = Delete();
    else if (kind < 8)
      s = SetOperation();
    else
      s = TopSelect();
    std::sort(tags_.begin(), tags_.end());
    tags_.erase(std::unique(tags_.begin(), tags_.end()), tags_.end());
    s.tags = tags_;
    s.params = params_;
    return s;
  }

 private:
  // A FROM item as a block sees it: its alias and the columns it shows.
  struct Source {
    std::string alias;
    std::vector<RandomColumn> columns;
    std::string table;      // the table read, empty for a derived table
    bool complex = false;   // a derived table whose body the known filter fault meets
  };
  struct Scope {
    std::vector<Source> sources;
    const Scope* outer = nullptr;
    int from_items = 0;  // FROM items of the block the scope belongs to
    bool in_where = false;
    bool never_unknown = false;  // conditions must be true or false, never unknown
    bool correlated_used = false;
  };
  struct Column {
    Dual ref;
    bool text = false;
    bool plain = false;  // a bare column reference (the engine's field node)
  };
  // A select list item: its two texts and whether it is a text.
  struct Item {
    Dual sql;
    bool text = false;
    bool aggregate = false;
    std::string plain_name;  // the name shown: a bare column's or an alias, else empty
    bool computed = false;
  };
  struct FromClause {
    Dual sql;
    std::vector<Source> sources;
    bool has_join = false;        // explicit or comma join
    bool explicit_join = false;
  };

  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }
  void Tag(const std::string& tag) { tags_.push_back(tag); }

  static std::string JoinList(const std::vector<std::string>& items, const char* sep = ", ") {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) s += (i ? sep : "") + items[i];
    return s;
  }
  std::string IntValue() { return OneIn(6) ? "NULL" : std::to_string(Below(5)); }
  std::string TextValue(bool stored) {
    static const char* const kTexts[] = {"'a'", "'b'", "'c'", "'ab'", "'ba'", "'bc'"};
    if (OneIn(6)) return "NULL";
    if (stored && OneIn(10)) return "''";
    return kTexts[Below(6)];
  }
  std::string NewAlias() { return "x" + std::to_string(alias_counter_++); }

  // ---- parameters -------------------------------------------------------

  // A new parameter: `:pN` on the engine's side, `lite` on SQLite's.
  Dual Param(RandomParam::Kind kind, const std::string& value, const std::string& lite) {
    RandomParam p;
    p.name = "p" + std::to_string(params_.size());
    p.kind = kind;
    p.value = value;
    params_.push_back(p);
    static const char* const kTags[] = {"param-int", "param-text", "param-date", "param-null-int", "param-null-text",
                                        "param-null-date"};
    const std::string kinds = "isdISD";
    Tag(kTags[kinds.find(static_cast<char>(kind))]);
    return {":" + p.name, lite};
  }
  // An integer literal, now and then as a parameter.
  Dual IntLiteral(const std::string& v) {
    if (v == "NULL") return OneIn(4) ? Param(RandomParam::kNullInt, "", "NULL") : Dual{v, v};
    if (OneIn(5)) return Param(RandomParam::kInt, v, v);
    return {v, v};
  }
  // A quoted text literal (or NULL), now and then as a parameter.
  Dual TextLiteral(const std::string& v) {
    if (v == "NULL") return OneIn(4) ? Param(RandomParam::kNullText, "", "NULL") : Dual{v, v};
    if (OneIn(5)) return Param(RandomParam::kText, v.substr(1, v.size() - 2), v);
    return {v, v};
  }

  // ---- expressions ------------------------------------------------------

  std::vector<Column> ColumnsOf(const Scope& scope, bool text) const {
    std::vector<Column> out;
    for (const Source& s : scope.sources)
      for (const RandomColumn& c : s.columns)
        if (c.text == text) out.push_back({{s.alias + "." + c.name, s.alias + "." + c.name}, text, true});
    return out;
  }
  // The levels around `scope` whose columns a name there may read, nearest
  // first, each with its depth (1: the level just around). A level whose
  // table some level from `scope` outwards reads under that table's own
  // name is hidden from here (an UPDATE or DELETE target has no alias: the
  // name means the inner item), and a level the known faults leave out is
  // skipped.
  std::vector<std::pair<const Scope*, int>> Reachable(const Scope& scope) const {
    std::vector<std::pair<const Scope*, int>> out;
    int depth = 0;
    for (const Scope* level = scope.outer; level != nullptr; level = level->outer) {
      ++depth;
      if (!MayCorrelate(*level)) continue;
      bool hidden = false;
      for (const Scope* s = &scope; s != level && !hidden; s = s->outer) hidden = ReadsUnaliasedTarget(*s, *level);
      if (!hidden) out.emplace_back(level, depth);
    }
    return out;
  }

  // A column of the scope or (rarely, for correlation) of a level around
  // it, at any depth.
  bool PickColumn(Scope& scope, bool text, Column& out, bool allow_outer = true) {
    std::vector<Column> own = ColumnsOf(scope, text);
    std::vector<std::pair<Column, int>> outer;
    if (allow_outer)
      for (const auto& [level, depth] : Reachable(scope))
        for (const Column& c : ColumnsOf(*level, text)) outer.emplace_back(c, depth);
    if (!outer.empty() && (own.empty() || OneIn(3))) {
      const auto& [c, depth] = outer[static_cast<size_t>(Below(static_cast<int>(outer.size())))];
      out = c;
      scope.correlated_used = true;
      Tag("correlated");
      if (depth > 1) Tag("correlated-depth-" + std::to_string(depth));
      return true;
    }
    if (own.empty()) return false;
    out = own[static_cast<size_t>(Below(static_cast<int>(own.size())))];
    return true;
  }

  // Where an expression stands, for a NULL written in it: as an operand of
  // an operator or a function, where the grammar takes no NULL; as a whole
  // value (a select item, SET, THEN, ELSE, COALESCE's argument); or as a
  // whole value whose type matters, a column of a set operation's first
  // block, where a bare NULL would make a text column INTEGER.
  enum class NullPlace { kOperand, kValue, kTypedValue };
  // The place of a THEN, an ELSE or a COALESCE argument of an expression in
  // `place`: a whole value, whose type is the expression's.
  static NullPlace Whole(NullPlace place) { return place == NullPlace::kTypedValue ? place : NullPlace::kValue; }

  // A NULL text in `place`: bare where the engine takes it, else written
  // CAST(NULL AS VARCHAR(8)) as the README advises.
  Dual NullText(NullPlace place) {
    // A NULL parameter where a whole value stands. (As an operand it could
    // be a comparison's side, where a NULL constant folds: CompareWithNull
    // writes it there, and the operators NullOperand.)
    if (place != NullPlace::kOperand && OneIn(4))
      return Param(RandomParam::kNullText, "", place == NullPlace::kValue ? "NULL" : "CAST(NULL AS TEXT)");
    const bool bare = place == NullPlace::kValue ||
                      (place == NullPlace::kOperand && !rules_.Models(DialectRule::kNullOnlyAsWholeValue)) ||
                      (place == NullPlace::kTypedValue && !rules_.Models(DialectRule::kBareNullIsInteger));
    if (place == NullPlace::kOperand && known_.Excludes(KnownShape::kNullLiteralAsOperand)) return {"'c'", "'c'"};
    Tag(place == NullPlace::kOperand ? "null-literal-operand" : "null-literal");
    if (bare) return {"NULL", "NULL"};
    return {"CAST(NULL AS VARCHAR(8))", "CAST(NULL AS TEXT)"};
  }

  // A NULL integer in `place`, bare where the engine takes it.
  Dual NullInt(NullPlace place) {
    if (place != NullPlace::kOperand && OneIn(4)) return Param(RandomParam::kNullInt, "", "NULL");
    Tag(place == NullPlace::kOperand ? "null-literal-operand" : "null-literal");
    if (place != NullPlace::kOperand || !rules_.Models(DialectRule::kNullOnlyAsWholeValue)) return {"NULL", "NULL"};
    return {"CAST(NULL AS INTEGER)", "CAST(NULL AS INTEGER)"};
  }

  Dual IntExpr(Scope& scope, int depth, NullPlace place = NullPlace::kOperand) {
    Column c;
    const int pick = depth <= 0 ? Below(2) : Below(10);
    if (pick == 0 && PickColumn(scope, false, c)) return c.ref;
    if (pick <= 1) {
      if (OneIn(10) && !(place == NullPlace::kOperand && known_.Excludes(KnownShape::kNullLiteralAsOperand)))
        return NullInt(place);
      return IntLiteral(std::to_string(Below(5)));
    }
    switch (pick) {
      case 2:
      case 3: {
        static const char* const kOps[] = {" + ", " - ", " * "};
        const char* op = kOps[Below(3)];
        // A NULL parameter has its kind: it is an operand where a bare NULL
        // is refused.
        const Dual l = IntExpr(scope, depth - 1);
        const Dual r = OneIn(12) ? Param(RandomParam::kNullInt, "", "CAST(NULL AS INTEGER)") : IntExpr(scope, depth - 1);
        return {"(" + l.eng + op + r.eng + ")", "(" + l.lite + op + r.lite + ")"};
      }
      case 4: {
        const Dual e = IntExpr(scope, depth - 1, Whole(place));
        const Dual v = IntLiteral(std::to_string(Below(5)));
        return {"COALESCE(" + e.eng + ", " + v.eng + ")", "COALESCE(" + e.lite + ", " + v.lite + ")"};
      }
      case 5: {
        if (OneIn(2)) {
          Tag("length");
          const Dual t = TextExpr(scope, depth - 1);
          return {"LENGTH(" + t.eng + ")", rules_.Models(DialectRule::kConcatAndLengthTakeNullAsEmpty)
                                               ? "COALESCE(LENGTH(" + t.lite + "), 0)"
                                               : "LENGTH(" + t.lite + ")"};
        }
        const Dual e = IntExpr(scope, depth - 1);
        return {"ABS(" + e.eng + ")", "ABS(" + e.lite + ")"};
      }
      case 6: {
        Tag("case");
        const Dual p = CaseCondition(scope, depth - 1);
        const Dual a = IntExpr(scope, depth - 1, Whole(place)), b = IntExpr(scope, depth - 1, Whole(place));
        return {"CASE WHEN " + p.eng + " THEN " + a.eng + " ELSE " + b.eng + " END",
                "CASE WHEN " + p.lite + " THEN " + a.lite + " ELSE " + b.lite + " END"};
      }
      case 7: {
        Tag("case-simple");
        const Dual e = IntExpr(scope, depth - 1);
        const Dual v = IntLiteral(std::to_string(Below(5)));
        const Dual a = IntExpr(scope, 0), b = IntExpr(scope, 0), d = IntExpr(scope, 0);
        const bool when_null = OneIn(2);
        Dual out{"CASE " + e.eng + " WHEN " + v.eng + " THEN " + a.eng,
                 "CASE WHEN " + e.lite + " = " + v.lite + " THEN " + a.lite};
        if (when_null) {
          const Dual null = OneIn(3) ? Param(RandomParam::kNullInt, "", "NULL") : Dual{"NULL", "NULL"};
          out.eng += " WHEN " + null.eng + " THEN " + b.eng;
          out.lite += rules_.Models(DialectRule::kSimpleCaseWhenNull) ? " WHEN " + e.lite + " IS NULL THEN " + b.lite
                                                                        : " WHEN NULL THEN " + b.lite;
        }
        out.eng += " ELSE " + d.eng + " END";
        out.lite += " ELSE " + d.lite + " END";
        return out;
      }
      case 8:
        if (!no_extract_) return Extract();
        return IntExpr(scope, 0);
      default:
        if (!scope.in_where && depth >= 1) {
          // Now and then a chain two or three deep whose innermost WHERE
          // reads every level around it.
          const int levels = 2 + Below(2);
          if (OneIn(3) && subquery_nesting_ + levels <= kMaxSubqueryNesting) {
            Tag("nested-" + std::to_string(levels + subquery_nesting_) + "-deep");
            return ScalarSubquery(scope, false, levels - 1);
          }
          return ScalarSubquery(scope, false);
        }
        return IntExpr(scope, 0);
    }
  }

  // EXTRACT(MONTH or DAY FROM a date literal or parameter), a number 1 to 4
  // (or NULL) like the other integers; SQLite reads the date with strftime.
  Dual Extract() {
    Tag("extract");
    if (heading_set_block_) Tag("extract-heading-set-operation");
    const std::string date = "2008-0" + std::to_string(1 + Below(4)) + "-0" + std::to_string(1 + Below(4));
    Dual d{"DATE '" + date + "'", "'" + date + "'"};
    const int form = Below(6);
    if (form == 0) d = Param(RandomParam::kNullDate, "", "NULL");
    else if (form <= 3) d = Param(RandomParam::kDate, date, "'" + date + "'");
    const bool month = OneIn(2);
    return {std::string("EXTRACT(") + (month ? "MONTH" : "DAY") + " FROM " + d.eng + ")",
            std::string("CAST(strftime('") + (month ? "%m" : "%d") + "', " + d.lite + ") AS INTEGER)"};
  }

  Dual TextExpr(Scope& scope, int depth, NullPlace place = NullPlace::kOperand) {
    Column c;
    const int pick = depth <= 0 ? Below(2) : Below(5);
    if (pick == 0 && PickColumn(scope, true, c)) return c.ref;
    if (pick == 4) {
      const Dual a = TextExpr(scope, depth - 1);
      const Dual b = OneIn(10) ? Param(RandomParam::kNullText, "", "CAST(NULL AS TEXT)") : TextExpr(scope, depth - 1);
      return Concat(a, b);
    }
    if (pick <= 1) {
      const std::string v = TextValue(false);
      if (v == "NULL") return NullText(place);
      return TextLiteral(v);
    }
    if (pick == 2) {
      const std::string v = TextValue(false);
      if (v == "NULL") return TextExpr(scope, depth - 1, place);
      const Dual e = TextExpr(scope, depth - 1, Whole(place));
      const Dual l = TextLiteral(v);
      return {"COALESCE(" + e.eng + ", " + l.eng + ")", "COALESCE(" + e.lite + ", " + l.lite + ")"};
    }
    Tag("case");
    const Dual p = CaseCondition(scope, depth - 1);
    const Dual a = TextExpr(scope, depth - 1, Whole(place)), b = TextExpr(scope, depth - 1, Whole(place));
    return {"CASE WHEN " + p.eng + " THEN " + a.eng + " ELSE " + b.eng + " END",
            "CASE WHEN " + p.lite + " THEN " + a.lite + " ELSE " + b.lite + " END"};
  }

  // a || b, with the engine's rule for a NULL text on the SQLite side.
  Dual Concat(const Dual& a, const Dual& b) {
    Tag("concat");
    if (!rules_.Models(DialectRule::kConcatAndLengthTakeNullAsEmpty))
      return {"(" + a.eng + " || " + b.eng + ")", "(" + a.lite + " || " + b.lite + ")"};
    return {"(" + a.eng + " || " + b.eng + ")",
            "NULLIF(COALESCE(" + a.lite + ", '') || COALESCE(" + b.lite + ", ''), '')"};
  }

  // A comparison of `l` with `r`, with the engine's null rules on the
  // SQLite side. `l_column` and `r_text_constant` (or the mirror) select the
  // folded form of a column against a text constant.
  Dual Compare(const Dual& l, const std::string& op, const Dual& r, bool l_column, bool r_column,
               bool l_text_constant, bool r_text_constant) {
    Dual out{l.eng + " " + op + " " + r.eng, ""};
    const bool folded = (l_column && r_text_constant) || (r_column && l_text_constant);
    std::string lite = l.lite + " " + op + " " + r.lite;
    if (folded && rules_.Models(DialectRule::kColumnAgainstConstantFoldsNull)) {
      // NULL sorts below every value: the column side null means "less" on
      // its side.
      const bool column_left = l_column && r_text_constant;
      const std::string& column = column_left ? l.lite : r.lite;
      bool holds;  // the comparison's answer when the column is NULL
      if (op == "=") holds = false;
      else if (op == "<>") holds = true;
      else if (op == "<" || op == "<=") holds = column_left;
      else holds = !column_left;
      out.lite = "(CASE WHEN " + column + " IS NULL THEN " + (holds ? "1" : "0") + " ELSE COALESCE(" + lite +
                 ", 0) END)";
      Tag("compare-text-constant");
    } else if (rules_.Models(DialectRule::kComparisonWithNullIsFalse)) {
      out.lite = "COALESCE(" + lite + ", 0)";
    } else {
      out.lite = "(" + lite + ")";
    }
    return out;
  }

  // `column` op NULL (or NULL op `column` when `null_left`): the engine
  // orders the NULL constant below every value and equal to a NULL.
  Dual CompareWithNull(const Dual& column, const std::string& op, bool null_left, bool text) {
    Tag("compare-null-constant");
    // A NULL parameter of the column's kind is such a constant too.
    const std::string null =
        OneIn(3) ? Param(text ? RandomParam::kNullText : RandomParam::kNullInt, "", "NULL").eng : "NULL";
    Dual out{null_left ? null + " " + op + " " + column.eng : column.eng + " " + op + " " + null, ""};
    if (!rules_.Models(DialectRule::kColumnAgainstConstantFoldsNull)) {
      out.lite = rules_.Models(DialectRule::kComparisonWithNullIsFalse) ? "0" : "(NULL = NULL)";
      return out;
    }
    const std::string is_null = "(" + column.lite + " IS NULL)", not_null = "(" + column.lite + " IS NOT NULL)";
    std::string o = op;
    if (null_left) {  // NULL < col is col > NULL
      if (o == "<") o = ">";
      else if (o == ">") o = "<";
      else if (o == "<=") o = ">=";
      else if (o == ">=") o = "<=";
    }
    if (o == "=" || o == "<=") out.lite = is_null;
    else if (o == "<>" || o == ">") out.lite = not_null;
    else if (o == "<") out.lite = "0";
    else out.lite = "1";
    return out;
  }

  std::string ComparisonOp() {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    return kOps[Below(6)];
  }

  // The condition of a CASE WHEN.
  Dual CaseCondition(Scope& scope, int depth) {
    const bool saved = scope.never_unknown;
    scope.never_unknown = saved || rules_.Models(DialectRule::kSearchedCaseUnknownRaises);
    const Dual p = Predicate(scope, depth);
    scope.never_unknown = saved;
    return p;
  }

  Dual Predicate(Scope& scope, int depth) {
    int pick = depth <= 0 ? Below(6) : Below(17);
    // A chain of subqueries two or three deep, where SQLite's parser still
    // takes it.
    const int chain = 2 + Below(2);
    if (pick == 16 && subquery_nesting_ + chain > kMaxSubqueryNesting) pick = 15;
    // An IN list or BETWEEN over a NULL is unknown: where a condition must
    // not be, they come guarded by IS NOT NULL (or not at all while that
    // shape is left out).
    bool guarded = scope.never_unknown && (pick == 4 || pick == 5);
    if (guarded && known_.Excludes(KnownShape::kCaseWhenUnknownCondition)) {
      pick = 0;
      guarded = false;
    }
    if (guarded) Tag("guarded-unknown");
    switch (pick) {
      case 0:
      case 1: {  // integer comparison
        Column c;
        const bool column = PickColumn(scope, false, c);
        if (column && OneIn(8)) return CompareWithNull(c.ref, ComparisonOp(), OneIn(2), false);
        const Dual l = column ? c.ref : IntExpr(scope, depth - 1);
        const Dual r = IntExpr(scope, depth - 1);
        return Compare(l, ComparisonOp(), r, column, false, false, false);
      }
      case 2: {  // text comparison, with a column or a constant
        Column c;
        if (!PickColumn(scope, true, c)) return Predicate(scope, 0);
        if (OneIn(2)) {
          const std::string v = TextValue(false);
          if (v == "NULL") return CompareWithNull(c.ref, ComparisonOp(), OneIn(2), true);
          const Dual l = TextLiteral(v);
          if (OneIn(3)) return Compare(l, ComparisonOp(), c.ref, false, true, true, false);
          return Compare(c.ref, ComparisonOp(), l, true, false, false, true);
        }
        Column d;
        if (!PickColumn(scope, true, d)) return IsNull(c.ref);
        return Compare(c.ref, ComparisonOp(), d.ref, true, true, false, false);
      }
      case 3: {
        Column c;
        if (!PickColumn(scope, OneIn(3), c)) return Predicate(scope, 0);
        return IsNull(c.ref);
      }
      case 4: {  // IN list
        Tag("in-list");
        const bool text = OneIn(3);
        Column c;
        if (!PickColumn(scope, text, c)) return Predicate(scope, 0);
        std::vector<std::string> items, eng_items;
        const int n = 1 + Below(3);
        for (int i = 0; i < n; ++i) {
          items.push_back(text ? TextValue(false) : IntValue());
          eng_items.push_back((text ? TextLiteral(items.back()) : IntLiteral(items.back())).eng);
        }
        const bool negated = OneIn(3);
        const std::string list = JoinList(items);
        Dual out{c.ref.eng + (negated ? " NOT IN (" : " IN (") + JoinList(eng_items) + ")", ""};
        const std::string in = c.ref.lite + " IN (" + list + ")";
        if (rules_.Models(DialectRule::kComparisonWithNullIsFalse))
          out.lite = "(CASE WHEN " + c.ref.lite + " IS NULL THEN NULL ELSE " + std::string(negated ? "NOT " : "") +
                     "COALESCE(" + in + ", 0) END)";
        else
          out.lite = "(" + std::string(negated ? "NOT " : "") + "(" + in + "))";
        if (guarded)
          out = {"(" + c.ref.eng + " IS NOT NULL AND " + out.eng + ")", "((" + c.ref.lite + " IS NOT NULL) AND " + out.lite + ")"};
        return out;
      }
      case 5: {  // BETWEEN
        Tag("between");
        const Dual e = IntExpr(scope, depth - 1);
        const std::string lo = guarded ? std::to_string(Below(5)) : IntValue();
        const std::string hi = guarded ? std::to_string(Below(5)) : IntValue();
        const std::string between = "(" + e.lite + " BETWEEN " + lo + " AND " + hi + ")";
        Dual out{e.eng + " BETWEEN " + IntLiteral(lo).eng + " AND " + IntLiteral(hi).eng, between};
        if (rules_.Models(DialectRule::kBetweenWithNullIsUnknown))
          out.lite = "(CASE WHEN " + e.lite + " IS NULL OR " + lo + " IS NULL OR " + hi + " IS NULL THEN NULL ELSE " +
                     between + " END)";
        if (guarded)
          out = {"(" + e.eng + " IS NOT NULL AND " + out.eng + ")", "((" + e.lite + " IS NOT NULL) AND " + out.lite + ")"};
        return out;
      }
      case 6:
      case 7: {  // AND, OR
        const Dual l = Predicate(scope, depth - 1), r = Predicate(scope, depth - 1);
        const char* op = OneIn(2) ? " AND " : " OR ";
        return {"(" + l.eng + op + r.eng + ")", "(" + l.lite + op + r.lite + ")"};
      }
      case 8: {
        Tag("not");
        const Dual p = Predicate(scope, depth - 1);
        return {"NOT (" + p.eng + ")", "NOT (" + p.lite + ")"};
      }
      case 9: {  // LIKE
        Column c;
        if (!PickColumn(scope, true, c)) return Predicate(scope, 0);
        Tag("like");
        static const char* const kPatterns[] = {"'a%'", "'%b'", "'_'", "'%'", "'a_'", "'%a%'"};
        const std::string p = kPatterns[Below(6)];
        const bool negated = OneIn(4);
        const std::string value =
            rules_.Models(DialectRule::kLikeMatchesNullAsEmpty) ? "COALESCE(" + c.ref.lite + ", '')" : c.ref.lite;
        return {c.ref.eng + (negated ? " NOT LIKE " : " LIKE ") + TextLiteral(p).eng,
                "(" + value + (negated ? " NOT LIKE " : " LIKE ") + p + ")"};
      }
      case 10:
      case 11:
        return ExistsSubquery(scope);
      case 12:
      case 13:
        return InSubquery(scope);
      case 14: {  // a scalar subquery as a comparison's operand
        const Dual l = IntExpr(scope, 0);
        const Dual r = ScalarSubquery(scope, true);
        return Compare(l, ComparisonOp(), r, false, false, false, false);
      }
      case 16:
        return NestedPredicate(scope, chain);
      default: {
        const Dual l = IntExpr(scope, depth - 1), r = IntExpr(scope, depth - 1);
        return Compare(l, ComparisonOp(), r, false, false, false, false);
      }
    }
  }

  Dual IsNull(const Dual& e) {
    const bool negated = OneIn(2);
    const char* t = negated ? " IS NOT NULL" : " IS NULL";
    return {e.eng + t, "(" + e.lite + t + ")"};
  }

  // ---- subqueries -------------------------------------------------------

  // FROM of a subquery: one or two tables (never derived), each with an
  // alias of its own.
  FromClause SubqueryFrom(Scope& inner) {
    FromClause from;
    const int n = OneIn(4) ? 2 : 1;
    std::vector<std::string> eng, lite;
    for (int i = 0; i < n; ++i) {
      const RandomTable* t = &tables_[static_cast<size_t>(Below(static_cast<int>(tables_.size())))];
      if (t->name == update_target_) {
        if (known_.Excludes(KnownShape::kUpdateSeesItsOwnChanges))
          t = &tables_[(static_cast<size_t>(t - tables_.data()) + 1) % tables_.size()];
        else
          Tag("update-subquery-reads-target");
      }
      Source s{NewAlias(), t->columns, t->name, false};
      eng.push_back(t->name + " " + s.alias);
      inner.sources.push_back(s);
      from.sources.push_back(s);
    }
    from.sql = {JoinList(eng), JoinList(eng)};
    return from;
  }

  // Whether a correlated subquery may stand in this scope.
  bool MayCorrelate(const Scope& scope) const {
    if (known_.Excludes(KnownShape::kCorrelatedSubqueryOverThreeItems) && scope.from_items >= 3) return false;
    if (!scope.in_where && known_.Excludes(KnownShape::kCorrelatedItemOverDerivedTable))
      for (const Source& s : scope.sources)
        if (s.table.empty()) return false;
    return true;
  }

  // Whether `inner` reads a table that `outer` names by its own name (the
  // target of an UPDATE or DELETE): that name would mean the inner item.
  static bool ReadsUnaliasedTarget(const Scope& inner, const Scope& outer) {
    for (const Source& o : outer.sources)
      if (o.alias == o.table)
        for (const Source& i : inner.sources)
          if (i.table == o.table) return true;
    return false;
  }

  // WHERE of a subquery over `inner`, possibly correlated with `outer` and
  // the levels around it. `below` >= 0 makes the subquery a level of a
  // chain: its WHERE holds the next level (`below` more levels), or, at the
  // innermost level (0), reads a column of every level around it.
  Dual SubqueryWhere(Scope& inner, Scope& outer, bool& has_where, int below = -1) {
    has_where = false;
    if (inner.sources.size() > 1) {
      if (known_.Excludes(KnownShape::kSubqueryOverJoinFilteringOneItem) && below < 0) return {};
      Tag("subquery-over-join-with-where");
    }
    if (below >= 0 || !OneIn(4)) {
      has_where = true;
      Scope probe = inner;
      probe.outer = &outer;
      probe.in_where = true;
      // A subquery's WHERE may hold a subquery again: past a few levels it
      // holds none, since SQLite's parser refuses a statement nested deeper
      // than its stack ("parser stack overflow").
      ++subquery_nesting_;
      struct Leave {
        int& n;
        ~Leave() { --n; }
      } leave{subquery_nesting_};
      Dual w;
      if (below > 0)
        w = NestedPredicate(probe, below);
      else if (below == 0)
        w = ReadEveryLevel(probe);
      else
        w = Predicate(probe, subquery_nesting_ > kMaxSubqueryNesting ? 0 : 1);
      if (below >= 0 && OneIn(3)) {
        const Dual more = Predicate(probe, 0);
        w = {"(" + w.eng + " AND " + more.eng + ")", "(" + w.lite + " AND " + more.lite + ")"};
      }
      if (probe.correlated_used) Tag("correlated");
      return w;
    }
    return {};
  }

  // `levels` subqueries, each in the WHERE of the one before: EXISTS, IN or
  // a comparison with a scalar subquery at each level, the innermost WHERE
  // reading every level around it.
  Dual NestedPredicate(Scope& scope, int levels) {
    Tag("nested-" + std::to_string(levels + subquery_nesting_) + "-deep");
    const int below = levels - 1;
    switch (Below(3)) {
      case 0: return ExistsSubquery(scope, below);
      case 1: return InSubquery(scope, below);
      default: {
        const Dual l = IntExpr(scope, 0);
        const Dual r = ScalarSubquery(scope, true, below);
        return Compare(l, ComparisonOp(), r, false, false, false, false);
      }
    }
  }

  // The innermost WHERE of a chain: a column of its own compared with a
  // column of each level around it that it may reach.
  Dual ReadEveryLevel(Scope& scope) {
    Dual w;
    for (const auto& [level, depth] : Reachable(scope)) {
      bool text = OneIn(4);
      if (ColumnsOf(*level, text).empty() || ColumnsOf(scope, text).empty()) text = !text;
      const std::vector<Column> theirs = ColumnsOf(*level, text), ours = ColumnsOf(scope, text);
      if (theirs.empty() || ours.empty()) continue;
      const Column& o = theirs[static_cast<size_t>(Below(static_cast<int>(theirs.size())))];
      const Column& i = ours[static_cast<size_t>(Below(static_cast<int>(ours.size())))];
      Tag("reads-level-" + std::to_string(depth));
      scope.correlated_used = true;
      const Dual c = OneIn(2) ? Compare(i.ref, OneIn(3) ? ComparisonOp() : "=", o.ref, true, true, false, false)
                              : Compare(o.ref, OneIn(3) ? ComparisonOp() : "=", i.ref, true, true, false, false);
      if (w.eng.empty()) {
        w = c;
      } else {
        const char* op = OneIn(4) ? " OR " : " AND ";
        w = {"(" + w.eng + op + c.eng + ")", "(" + w.lite + op + c.lite + ")"};
      }
    }
    if (w.eng.empty()) return Predicate(scope, 0);
    return w;
  }

  Dual ExistsSubquery(Scope& scope, int below = -1) {
    Tag("exists");
    Scope inner;
    const FromClause from = SubqueryFrom(inner);
    // The select list: 1, or a value that reads the levels around, or (a
    // level of a chain) the next level.
    Dual item{"1", "1"};
    Scope probe = ItemScope(inner, scope);
    const bool chain_in_item = below > 0 && OneIn(3);
    if (chain_in_item) {
      item = ChainItem(probe, below - 1);
    } else if (OneIn(3)) {
      item = OuterReadingItem(probe, OneIn(3), below == 0);
      Tag("exists-item-reads-outer");
    }
    bool has_where;
    Dual w = SubqueryWhere(inner, scope, has_where, chain_in_item ? -1 : below);
    const bool negated = OneIn(3);
    const std::string where_e = has_where ? " WHERE " + w.eng : "", where_l = has_where ? " WHERE " + w.lite : "";
    return {std::string(negated ? "NOT " : "") + "EXISTS (SELECT " + item.eng + " FROM " + from.sql.eng + where_e + ")",
            std::string(negated ? "NOT " : "") + "EXISTS (SELECT " + item.lite + " FROM " + from.sql.lite + where_l +
                ")"};
  }

  Dual InSubquery(Scope& scope, int below = -1) {
    Tag("in-subquery");
    const bool text = OneIn(3);
    Column probe;
    if (!PickColumn(scope, text, probe, false)) return Predicate(scope, 0);
    Scope inner;
    const FromClause from = SubqueryFrom(inner);
    Column c;
    if (!PickColumn(inner, text, c, false)) return Predicate(scope, 0);
    // The select list: a column of its own, or a value that reads the
    // levels around, or (an integer level of a chain) the next level.
    Dual item = c.ref;
    Scope item_scope = ItemScope(inner, scope);
    const bool chain_in_item = below > 0 && !text && OneIn(3);
    if (chain_in_item) {
      item = ChainItem(item_scope, below - 1);
    } else if (OneIn(3)) {
      item = OuterReadingItem(item_scope, text, below == 0);
      Tag("in-item-reads-outer");
    }
    bool has_where;
    Dual w = SubqueryWhere(inner, scope, has_where, chain_in_item ? -1 : below);
    const bool negated = OneIn(3);
    if (negated) Tag("not-in-subquery");
    const std::string where_e = has_where ? " WHERE " + w.eng : "";
    const Dual body{"SELECT " + item.eng + " FROM " + from.sql.eng + where_e,
                    "SELECT " + item.lite + " FROM " + from.sql.lite + (has_where ? " WHERE " + w.lite : "")};
    Dual out{probe.ref.eng + (negated ? " NOT IN (" : " IN (") + body.eng + ")", ""};
    const std::string in = probe.ref.lite + " IN (" + body.lite + ")";
    const std::string no = negated ? "NOT " : "";
    if (rules_.Models(DialectRule::kComparisonWithNullIsFalse)) {
      out.lite = "(" + no + "COALESCE(" + in + ", 0))";
    } else {
      out.lite = "(" + no + "(" + in + "))";
    }
    return out;
  }

  // A subquery that gives one row and one integer column: an aggregate
  // without grouping, which may read the levels around beside it or in its
  // argument, or (a level of a chain) hold the next level in its argument.
  Dual ScalarSubquery(Scope& scope, bool in_comparison, int below = -1) {
    Tag(in_comparison ? "scalar-subquery-where" : "scalar-subquery-item");
    Scope inner;
    const FromClause from = SubqueryFrom(inner);
    Scope probe = ItemScope(inner, scope);
    Dual agg;
    Column c;
    bool chain_in_item = below > 0 && OneIn(3);
    if (chain_in_item && PickColumn(probe, false, c, false)) {
      static const char* const kAggs[] = {"MAX", "MIN", "SUM", "COUNT"};
      const std::string f = kAggs[Below(4)];
      // An argument with a column of its own: the aggregate is this level's.
      const Dual nested = ChainItem(probe, below - 1);
      agg = {f + "(" + c.ref.eng + " + " + nested.eng + ")", f + "(" + c.ref.lite + " + " + nested.lite + ")"};
    } else {
      chain_in_item = false;
      agg = AggregateItem(probe, below == 0);
    }
    bool has_where;
    Dual w = SubqueryWhere(inner, scope, has_where, chain_in_item ? -1 : below);
    return {"(SELECT " + agg.eng + " FROM " + from.sql.eng + (has_where ? " WHERE " + w.eng : "") + ")",
            "(SELECT " + agg.lite + " FROM " + from.sql.lite + (has_where ? " WHERE " + w.lite : "") + ")"};
  }

  // ---- select items of subqueries -------------------------------------------

  // The scope a subquery's select list is written in: its own FROM items
  // inside `outer`, whose levels (nearest first) its names may read as its
  // WHERE's do. Subqueries come there only as chains written on purpose.
  static Scope ItemScope(const Scope& inner, Scope& outer) {
    Scope probe = inner;
    probe.outer = &outer;
    probe.in_where = true;
    probe.correlated_used = false;
    return probe;
  }

  // A column of a level around `probe` of kind `text`, tagged with its
  // depth; false when no level it may reach has one.
  bool OuterColumn(const Scope& probe, bool text, Column& out) {
    std::vector<std::pair<Column, int>> all;
    for (const auto& [level, depth] : Reachable(probe))
      for (const Column& c : ColumnsOf(*level, text)) all.emplace_back(c, depth);
    if (all.empty()) return false;
    const auto& [c, depth] = all[static_cast<size_t>(Below(static_cast<int>(all.size())))];
    out = c;
    Tag("correlated");
    Tag("subquery-item-reads-level-" + std::to_string(depth));
    return true;
  }

  // The sum of an integer column of every level around `probe` it may
  // reach (the innermost level of a chain); false when fewer than two.
  bool EveryLevelSum(const Scope& probe, Dual& out) {
    std::vector<Column> picked;
    std::vector<int> depths;
    for (const auto& [level, depth] : Reachable(probe)) {
      const std::vector<Column> theirs = ColumnsOf(*level, false);
      if (theirs.empty()) continue;
      picked.push_back(theirs[static_cast<size_t>(Below(static_cast<int>(theirs.size())))]);
      depths.push_back(depth);
    }
    if (picked.size() < 2) return false;
    Tag("correlated");
    Tag("subquery-item-reads-every-level");
    out = {"(", "("};
    for (size_t i = 0; i < picked.size(); ++i) {
      Tag("subquery-item-reads-level-" + std::to_string(depths[i]));
      out.eng += (i ? " + " : "") + picked[i].ref.eng;
      out.lite += (i ? " + " : "") + picked[i].ref.lite;
    }
    out.eng += ")";
    out.lite += ")";
    return true;
  }

  // What a subquery's item reads of the levels around: one column, or (at
  // the innermost level of a chain, `every_level`) a column of each.
  bool OuterValue(const Scope& probe, bool text, bool every_level, Dual& out) {
    Column o;
    if (!text && every_level && EveryLevelSum(probe, out)) return true;
    if (!OuterColumn(probe, text, o)) return false;
    out = o.ref;
    return true;
  }

  // A select item of a subquery (EXISTS, IN) of kind `text` that reads the
  // levels around: a column of theirs alone, or an expression over its own
  // columns with one of theirs.
  Dual OuterReadingItem(Scope& probe, bool text, bool every_level) {
    Dual outer;
    if (!OuterValue(probe, text, every_level, outer))
      return text ? TextExpr(probe, 1, NullPlace::kTypedValue) : IntExpr(probe, 1, NullPlace::kValue);
    Tag("subquery-item-reads-outer");
    if (OneIn(3)) {
      Tag("subquery-item-outer-alone");
      return outer;
    }
    const Dual own = text ? TextExpr(probe, 1) : IntExpr(probe, 1);
    if (text) return OneIn(2) ? Concat(own, outer) : Concat(outer, own);
    static const char* const kOps[] = {" + ", " - ", " * "};
    const char* op = kOps[Below(3)];
    return {"(" + own.eng + op + outer.eng + ")", "(" + own.lite + op + outer.lite + ")"};
  }

  // The aggregate item of a scalar subquery. Now and then it reads the
  // levels around: beside the aggregate, inside its argument with a column
  // of its own (an argument of outer columns alone would aggregate the
  // outer query's rows, which the engine refuses), as COALESCE's fallback,
  // or beside COUNT(*).
  Dual AggregateItem(Scope& probe, bool every_level) {
    Column c;
    const bool own = PickColumn(probe, false, c, false);
    static const char* const kAggs[] = {"MAX", "MIN", "SUM", "COUNT"};
    const std::string f = kAggs[Below(4)];
    Dual outer;
    const bool reads = (every_level || OneIn(3)) && OuterValue(probe, false, every_level, outer);
    if (reads) {
      Tag("subquery-item-reads-outer");
      Tag("scalar-item-reads-outer");
    }
    static const char* const kOps[] = {" + ", " - ", " * "};
    const char* op = kOps[Below(3)];
    if (!own) {
      if (!reads) return {"COUNT(*)", "COUNT(*)"};
      Tag("scalar-item-outer-beside-count");
      return {"(COUNT(*)" + std::string(op) + outer.eng + ")", "(COUNT(*)" + std::string(op) + outer.lite + ")"};
    }
    const Dual a{f + "(" + c.ref.eng + ")", f + "(" + c.ref.lite + ")"};
    if (!reads) return a;
    switch (Below(3)) {
      case 0:
        Tag("scalar-item-outer-beside-aggregate");
        return {"(" + a.eng + op + outer.eng + ")", "(" + a.lite + op + outer.lite + ")"};
      case 1:
        Tag("scalar-item-outer-in-aggregate");
        return {f + "(" + c.ref.eng + op + outer.eng + ")", f + "(" + c.ref.lite + op + outer.lite + ")"};
      default:
        Tag("scalar-item-outer-coalesce");
        return {"COALESCE(" + a.eng + ", " + outer.eng + ")", "COALESCE(" + a.lite + ", " + outer.lite + ")"};
    }
  }

  // The next `below` + 1 levels of a chain as a subquery's select item: a
  // scalar subquery inside `probe`, whose innermost level reads every level
  // around it, added to a column of `probe`'s own where it has one.
  Dual ChainItem(Scope& probe, int below) {
    Tag("item-nested-" + std::to_string(below + 2 + subquery_nesting_) + "-deep");
    ++subquery_nesting_;
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{subquery_nesting_};
    const Dual nested = ScalarSubquery(probe, false, below);
    Column c;
    if (!PickColumn(probe, false, c, false)) return nested;
    return {"(" + c.ref.eng + " + " + nested.eng + ")", "(" + c.ref.lite + " + " + nested.lite + ")"};
  }

  // ---- FROM -------------------------------------------------------------

  Source TableSource(Dual& text) {
    const RandomTable& t = tables_[static_cast<size_t>(Below(static_cast<int>(tables_.size())))];
    Source s{NewAlias(), t.columns, t.name, false};
    text = {t.name + " " + s.alias, t.name + " " + s.alias};
    return s;
  }

  // A derived table: a block (or a set operation) over tables, its columns
  // named k0, k1, ... or after the column they show.
  Source DerivedSource(Dual& text, int depth) {
    Tag("derived");
    Scope inner_scope;
    std::vector<Item> items;
    Dual body;
    bool complex = false;
    const int kind = depth > 0 ? Below(8) : 0;
    if (kind == 7) {
      Tag("derived-set-operation");
      RandomStatement set = SetOperationBody();
      body = set.sql;
      complex = true;
      Source s{NewAlias(), set_columns_, "", complex};
      text = {"(" + body.eng + ") " + s.alias, "(" + body.lite + ") " + s.alias};
      return s;
    }
    FromClause from = From(inner_scope, depth - 1);
    if (from.sources.size() > 1) complex = true;
    for (const Source& below : from.sources) complex = complex || below.complex;  // a filter goes down through it
    const bool grouped = kind == 5 || kind == 6;
    std::vector<std::string> eng_items, lite_items;
    std::vector<RandomColumn> shown;
    std::string group_e, group_l;
    if (grouped) {
      Tag("derived-group");
      complex = true;
      Column g;
      const bool text_group = OneIn(3);
      if (!PickColumn(inner_scope, text_group, g, false)) PickColumn(inner_scope, !text_group, g, false);
      const std::string own = g.ref.eng.substr(g.ref.eng.find('.') + 1);
      const std::string n0 = ItemName("k0", inner_scope, own, true), n1 = ItemName("k1", inner_scope, "", true),
                        n2 = ItemName("k2", inner_scope, "", true);
      eng_items.push_back(g.ref.eng + " AS " + n0);
      lite_items.push_back(g.ref.lite + " AS " + n0);
      shown.push_back({n0, g.text});
      eng_items.push_back("COUNT(*) AS " + n1);
      lite_items.push_back("COUNT(*) AS " + n1);
      shown.push_back({n1, false});
      Column v;
      if (PickColumn(inner_scope, false, v, false)) {
        static const char* const kAggs[] = {"MAX", "MIN", "SUM"};
        const std::string agg = kAggs[Below(3)];
        eng_items.push_back(agg + "(" + v.ref.eng + ") AS " + n2);
        lite_items.push_back(agg + "(" + v.ref.lite + ") AS " + n2);
        shown.push_back({n2, false});
      }
      if (OneIn(3)) {
        // The group column again, under its own name, first or last.
        Tag("derived-group-repeat");
        const std::string name = ItemName(own, inner_scope, own, true);
        const size_t at = OneIn(2) ? 1 : eng_items.size();
        eng_items.insert(eng_items.begin() + static_cast<std::ptrdiff_t>(at), g.ref.eng + " AS " + name);
        lite_items.insert(lite_items.begin() + static_cast<std::ptrdiff_t>(at), g.ref.lite + " AS " + name);
        shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(at), RandomColumn{name, g.text});
      }
      group_e = " GROUP BY " + g.ref.eng;
      group_l = " GROUP BY " + g.ref.lite;
    } else {
      const int n = 1 + Below(3);
      std::vector<std::string> used_names;
      for (int i = 0; i < n; ++i) {
        const bool text = OneIn(3);
        Column c;
        if (!PickColumn(inner_scope, text, c, false)) continue;
        std::string column_name = c.ref.eng.substr(c.ref.eng.find('.') + 1);
        std::string name = "k" + std::to_string(i);
        Dual e = c.ref;
        bool computed = false;
        if (OneIn(4)) {  // a computed item
          complex = computed = true;
          e = text ? TextExpr(inner_scope, 1, NullPlace::kValue) : IntExpr(inner_scope, 1, NullPlace::kValue);
        } else if (OneIn(3) &&
                   !(inner_scope.sources.size() > 1 && known_.Excludes(KnownShape::kDerivedJoinColumnByName)) &&
                   !Shows(eng_items, e.eng) &&
                   std::find(used_names.begin(), used_names.end(), column_name) == used_names.end()) {
          if (inner_scope.sources.size() > 1) Tag("derived-join-column-by-name");
          name = column_name;  // shown under its own name, no alias
          used_names.push_back(name);
          eng_items.push_back(e.eng);
          lite_items.push_back(e.lite);
          shown.push_back({name, text});
          continue;
        } else if (!known_.Excludes(KnownShape::kDerivedColumnRenamedToSibling) && OneIn(4)) {
          // Shown under the name of another column of the tables below.
          std::vector<std::string> siblings;
          for (const Source& src : inner_scope.sources)
            for (const RandomColumn& col : src.columns) siblings.push_back(col.name);
          const std::string other = siblings[static_cast<size_t>(Below(static_cast<int>(siblings.size())))];
          if (other != column_name &&
              std::find(used_names.begin(), used_names.end(), other) == used_names.end()) {
            Tag("derived-renamed-to-sibling");
            name = other;
          }
        }
        name = ItemName(name, inner_scope, computed ? "" : column_name, true);
        if (std::find(used_names.begin(), used_names.end(), name) != used_names.end()) continue;
        if (!computed && name == column_name) {
          bool repeated = false;
          for (const std::string& shown_item : eng_items)
            if (shown_item.rfind(e.eng + " ", 0) == 0 || shown_item == e.eng) repeated = true;
          if (repeated && known_.Excludes(KnownShape::kRepeatedColumnAliasedToOwnName)) continue;
          if (repeated) Tag("repeated-column-aliased-to-own-name");
        }
        used_names.push_back(name);
        eng_items.push_back(e.eng + " AS " + name);
        lite_items.push_back(e.lite + " AS " + name);
        shown.push_back({name, text});
      }
      if (eng_items.empty()) {
        const Source& first = inner_scope.sources.front();
        const std::string ref = first.alias + "." + first.columns.front().name;
        eng_items.push_back(ref + " AS k9");
        lite_items.push_back(ref + " AS k9");
        shown.push_back({"k9", first.columns.front().text});
      }
    }
    std::string where_e, where_l;
    Dual p;
    if (OneIn(2) && Where(inner_scope, p, 1)) {
      where_e = " WHERE " + p.eng;
      where_l = " WHERE " + p.lite;
    }
    const bool distinct = !grouped && OneIn(6);
    if (distinct) {
      Tag("derived-distinct");
      complex = true;
    }
    std::string top_e, limit_l;
    if (!grouped && OneIn(6)) {
      Tag("derived-top");
      complex = true;
      const std::string n = std::to_string(1 + Below(4));
      // The rows TOP keeps are fixed by an order over every shown column.
      std::string order;
      for (size_t i = 0; i < shown.size(); ++i) order += (i ? ", " : "") + std::to_string(i + 1);
      top_e = "TOP " + IntLiteral(n).eng + " ";
      where_e += group_e + " ORDER BY " + order;
      limit_l = " ORDER BY " + order + " LIMIT " + n;
      group_e.clear();
    }
    body.eng = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + top_e + JoinList(eng_items) + " FROM " +
               from.sql.eng + where_e + group_e;
    body.lite = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + JoinList(lite_items) + " FROM " +
                from.sql.lite + where_l + group_l + limit_l;
    Source s{NewAlias(), shown, "", complex};
    text = {"(" + body.eng + ") " + s.alias, "(" + body.lite + ") " + s.alias};
    return s;
  }

  // Whether a select list already shows the column `ref` (a later item of
  // the same column is named `name_1` by the engine's own rule).
  static bool Shows(const std::vector<std::string>& items, const std::string& ref) {
    for (const std::string& i : items)
      if (i == ref || i.rfind(ref + " ", 0) == 0) return true;
    return false;
  }

  // The name under which an item is shown: `base`, unless a column of
  // `inner` other than the item's own (`own`, empty for a computed item)
  // has that name and the known fault of that shape is left out; then a
  // name no column there has.
  std::string ItemName(const std::string& base, const Scope& inner, const std::string& own, bool derived) {
    auto taken = [&](const std::string& name) {
      for (const Source& s : inner.sources)
        for (const RandomColumn& c : s.columns)
          if (c.name == name) return true;
      return false;
    };
    if (derived && inner.sources.size() > 1 && taken(base)) {
      if (known_.Excludes(KnownShape::kDerivedJoinColumnByName)) {
        std::string name = base;
        while (taken(name)) name += "j";
        return name;
      }
      Tag("derived-join-shared-name");
    }
    if (base == own || !taken(base)) return base;
    const KnownShape shape = own.empty()  ? KnownShape::kComputedItemNamedAfterColumn
                             : derived    ? KnownShape::kDerivedColumnRenamedToSibling
                                          : KnownShape::kItemRenamedToSibling;
    if (!known_.Excludes(shape)) {
      Tag(own.empty() ? "computed-item-named-after-column" : derived ? "derived-renamed-to-sibling"
                                                                       : "item-renamed-to-sibling");
      return base;
    }
    std::string name = base;
    while (taken(name)) name += "g";
    return name;
  }

  // One FROM item (a table, a derived table or an explicit join).
  Source FromItem(Dual& text, std::vector<Source>& sources, int depth) {
    if (depth > 0 && OneIn(4)) {
      Source s = DerivedSource(text, depth);
      sources.push_back(s);
      return s;
    }
    Source s = TableSource(text);
    sources.push_back(s);
    return s;
  }

  // Whether a filter may name columns of `s` (the known push-down fault).
  bool Filterable(const Source& s) const { return !(known_.Excludes(KnownShape::kFilterOverDerivedTable) && s.complex); }
  bool AllFilterable(const Scope& scope) const {
    for (const Source& s : scope.sources)
      if (!Filterable(s)) return false;
    return true;
  }

  FromClause From(Scope& scope, int depth) {
    FromClause from;
    const int items = 1 + (OneIn(2) ? 1 : 0) + (OneIn(5) ? 1 : 0);
    // An ON condition sees the items of its own join chain only: a comma
    // starts a new chain (as in standard SQL, where the comma binds looser
    // than JOIN).
    size_t chain_start = scope.sources.size();
    for (int i = 0; i < items; ++i) {
      Dual text;
      std::vector<Source> added;
      FromItem(text, added, depth);
      if (i == 0) {
        from.sql = text;
        for (Source& a : added) scope.sources.push_back(a);
        continue;
      }
      from.has_join = true;
      const int join = Below(6);
      if (join == 0) {  // comma
        Tag("join-comma");
        chain_start = scope.sources.size();
        from.sql.eng += ", " + text.eng;
        from.sql.lite += ", " + text.lite;
        for (Source& a : added) scope.sources.push_back(a);
        continue;
      }
      static const char* const kJoins[] = {"", "JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN", "CROSS JOIN"};
      const std::string kw = kJoins[join];
      Tag(join >= 3 && join <= 4 ? "join-left" : join == 5 ? "join-cross" : "join-inner");
      from.explicit_join = true;
      if (join == 5) {
        // The engine nests the items after a CROSS JOIN to the right: an ON
        // further on sees the items from the CROSS JOIN's right on only.
        chain_start = scope.sources.size();
        from.sql.eng += " CROSS JOIN " + text.eng;
        from.sql.lite += " CROSS JOIN " + text.lite;
        for (Source& a : added) scope.sources.push_back(a);
        continue;
      }
      // ON: a key equality between the new item and one before it, and
      // sometimes a further condition.
      Scope on_scope;
      const std::vector<Source> chain(scope.sources.begin() + static_cast<std::ptrdiff_t>(chain_start),
                                      scope.sources.end());
      for (const Source& a : chain)
        if (Filterable(a)) on_scope.sources.push_back(a);
      for (const Source& a : added)
        if (Filterable(a)) on_scope.sources.push_back(a);
      Dual on{"1 = 1", "1 = 1"};
      std::vector<Column> left_cols, right_cols;
      for (const Source& a : chain)
        if (Filterable(a))
          for (const RandomColumn& c : a.columns) left_cols.push_back({{a.alias + "." + c.name, a.alias + "." + c.name}, c.text, true});
      for (const Source& a : added)
        if (Filterable(a))
          for (const RandomColumn& c : a.columns) right_cols.push_back({{a.alias + "." + c.name, a.alias + "." + c.name}, c.text, true});
      bool keyed = false;
      for (int tries = 0; tries < 6 && !keyed && !left_cols.empty() && !right_cols.empty(); ++tries) {
        const Column& l = left_cols[static_cast<size_t>(Below(static_cast<int>(left_cols.size())))];
        const Column& r = right_cols[static_cast<size_t>(Below(static_cast<int>(right_cols.size())))];
        if (l.text != r.text) continue;
        on = Compare(l.ref, "=", r.ref, true, true, false, false);
        keyed = true;
      }
      const bool left = join == 3 || join == 4;
      if (left && chain.size() > 1) {
        if (known_.Excludes(KnownShape::kLeftJoinOverJoinTestingLeftColumn)) {
          on_scope.sources.clear();  // a further condition on the new item alone
          for (const Source& a : added)
            if (Filterable(a)) on_scope.sources.push_back(a);
        } else {
          Tag("left-join-over-join");
        }
      }
      // A condition that names no column is pushed below such a body too.
      bool over_complex = false;
      for (const Source& a : chain) over_complex = over_complex || !Filterable(a);
      for (const Source& a : added) over_complex = over_complex || !Filterable(a);
      if (over_complex) on_scope.sources.clear();
      if (!on_scope.sources.empty() && (!keyed || OneIn(3))) {
        on_scope.in_where = true;
        const Dual extra = Predicate(on_scope, 0);
        on = keyed ? Dual{on.eng + " AND " + extra.eng, on.lite + " AND " + extra.lite} : extra;
      }
      if (!keyed && on_scope.sources.empty()) {
        chain_start = scope.sources.size();
        from.sql.eng += " CROSS JOIN " + text.eng;
        from.sql.lite += " CROSS JOIN " + text.lite;
        for (Source& a : added) scope.sources.push_back(a);
        continue;
      }
      from.sql.eng += " " + kw + " " + text.eng + " ON " + on.eng;
      from.sql.lite += " " + kw + " " + text.lite + " ON " + on.lite;
      for (Source& a : added) scope.sources.push_back(a);
    }
    scope.from_items = items;
    if (items >= 3) Tag("three-items");
    from.sources = scope.sources;
    return from;
  }

  // ---- statements -------------------------------------------------------

  // A WHERE over the filterable sources of `scope`, empty when none.
  bool Where(Scope& scope, Dual& where, int depth = 2) {
    // A condition that names no column at all is pushed below such a body
    // too.
    if (!AllFilterable(scope)) return false;
    Scope w;
    for (const Source& s : scope.sources)
      if (Filterable(s)) w.sources.push_back(s);
    if (w.sources.empty()) return false;
    w.from_items = scope.from_items;
    w.in_where = true;
    where = Predicate(w, depth);
    return true;
  }

  // Whether `item`, a column of one FROM item, shares its column's name with
  // a column of another FROM item (a derived table may hold any name below).
  static bool NameElsewhere(const Item& item, const Scope& scope) {
    const std::string& ref = item.sql.eng;
    const size_t dot = ref.find('.');
    if (item.computed || dot == std::string::npos || ref.find_first_of(" (") < dot) return false;
    const std::string alias = ref.substr(0, dot);
    const std::string column = ref.substr(dot + 1, ref.find(' ') == std::string::npos ? std::string::npos : ref.find(' ') - dot - 1);
    for (const Source& s : scope.sources) {
      if (s.alias == alias) continue;
      if (s.table.empty()) return true;
      for (const RandomColumn& c : s.columns)
        if (c.name == column) return true;
    }
    return false;
  }

  // Over a join, the same column shown twice under its own name.
  void AvoidRepeatedColumns(std::vector<Item>& items, const Scope& scope) {
    if (scope.sources.size() < 2) return;
    for (size_t i = 0; i < items.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (!items[i].plain_name.empty() && items[i].sql.eng == items[j].sql.eng) {
          if (!known_.Excludes(KnownShape::kRepeatedColumnOverJoin)) {
            Tag("repeated-column-over-join");
            continue;
          }
          const std::string v = items[i].text ? "'c'" : "0";
          items[i].sql = {"COALESCE(" + items[i].sql.eng + ", " + v + ")", "COALESCE(" + items[i].sql.lite + ", " + v + ")"};
          items[i].plain_name.clear();
        }
  }

  // Aliases for some items of a block's select list: a fresh name, or the
  // name of a column of the FROM items.
  void NameItems(std::vector<Item>& items, const Scope& scope) {
    std::vector<std::string> names;
    for (const Source& s : scope.sources)
      for (const RandomColumn& c : s.columns) names.push_back(c.name);
    std::vector<std::string> used;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!OneIn(4)) continue;
      Item& item = items[i];
      std::string base = OneIn(2) ? "v" + std::to_string(i) : names[static_cast<size_t>(Below(static_cast<int>(names.size())))];
      base = ItemName(base, scope, item.plain_name, false);
      if (std::find(used.begin(), used.end(), base) != used.end()) continue;
      if (base == item.plain_name) {
        bool repeated = false;
        for (size_t j = 0; j < items.size(); ++j)
          if (j != i && items[j].sql.eng.rfind(item.sql.eng, 0) == 0) repeated = true;
        if (repeated && known_.Excludes(KnownShape::kRepeatedColumnAliasedToOwnName)) continue;
        if (repeated) Tag("repeated-column-aliased-to-own-name");
      }
      used.push_back(base);
      item.sql.eng += " AS " + base;
      item.sql.lite += " AS " + base;
      item.plain_name = base;
      Tag("item-alias");
    }
  }

  // GROUP BY `group` (the engine's and SQLite's lists) with the group
  // column `ref` named by the alias `name` instead, or beside it.
  void GroupByAlias(Dual& group, const Dual& ref, const std::string& name, bool beside) {
    auto rewrite = [&](std::string& list, const std::string& column) {
      const std::string head = " GROUP BY ";
      std::vector<std::string> parts;
      std::string rest = list.substr(head.size());
      for (size_t at; (at = rest.find(", ")) != std::string::npos; rest.erase(0, at + 2)) parts.push_back(rest.substr(0, at));
      parts.push_back(rest);
      for (std::string& part : parts)
        if (part == column && !beside) part = name;
      if (beside) parts.push_back(name);
      list = head + JoinList(parts);
    };
    rewrite(group.eng, ref.eng);
    rewrite(group.lite, ref.lite);
  }

  // Whether `name` is a column of some FROM item: GROUP BY such a name
  // means the column, not an alias.
  static bool NamesAColumn(const std::string& name, const Scope& scope) {
    for (const Source& src : scope.sources)
      for (const RandomColumn& c : src.columns)
        if (c.name == name) return true;
    return false;
  }

  // A grouped select list shows a group column again: under the column's own
  // name, under another name or under none, anywhere in the list, the first
  // showing maybe renamed (x.a AS k, x.a AS a); or an expression over it is
  // named after a column. GROUP BY (`group`) may then name the column by the
  // alias of either showing, alone or beside the column.
  void RepeatGroupColumns(std::vector<Item>& items, const Scope& scope, Dual& group) {
    std::vector<size_t> group_items;
    for (size_t i = 0; i < items.size(); ++i)
      if (!items[i].aggregate) group_items.push_back(i);
    if (group_items.empty()) return;
    // The expression over a group column, chosen before the list changes.
    const Item over = items[group_items[static_cast<size_t>(Below(static_cast<int>(group_items.size())))]];
    if (OneIn(2)) {
      const size_t g = group_items[static_cast<size_t>(Below(static_cast<int>(group_items.size())))];
      const Dual ref = items[g].sql;
      const std::string own = items[g].plain_name;
      Item repeat{ref, items[g].text, false, own};
      const int form = Below(4);
      if (form == 0 || form == 3) {
        Tag("grouped-repeat-own-name");
        repeat.sql = {ref.eng + " AS " + own, ref.lite + " AS " + own};
        if (form == 3) {
          Tag("grouped-repeat-after-rename");
          const std::string k = ItemName("v" + std::to_string(items.size()), scope, own, false);
          items[g].sql = {ref.eng + " AS " + k, ref.lite + " AS " + k};
          items[g].plain_name = k;
          if (OneIn(3) && !NamesAColumn(k, scope)) {
            Tag("group-by-renamed-item-alias");
            GroupByAlias(group, ref, k, OneIn(2));
          }
        }
      } else if (form == 1) {
        std::vector<std::string> names;
        for (const Source& src : scope.sources)
          for (const RandomColumn& c : src.columns) names.push_back(c.name);
        const std::string base = OneIn(2) ? "v9" : names[static_cast<size_t>(Below(static_cast<int>(names.size())))];
        const std::string name = ItemName(base, scope, own, false);
        Tag("grouped-repeat-renamed");
        repeat.sql = {ref.eng + " AS " + name, ref.lite + " AS " + name};
        repeat.plain_name = name;
        if (OneIn(2) && !NamesAColumn(name, scope) && !known_.Excludes(KnownShape::kGroupByRepeatedItemAlias)) {
          Tag("group-by-repeated-item-alias");
          GroupByAlias(group, ref, name, OneIn(2));
        }
      } else {
        Tag("grouped-repeat");
      }
      items.insert(items.begin() + Below(static_cast<int>(items.size()) + 1), repeat);
    }
    if (OneIn(4) && !over.text) {
      {
        const std::string ref_e = over.sql.eng.substr(0, over.sql.eng.find(' '));
        const std::string ref_l = over.sql.lite.substr(0, over.sql.lite.find(' '));
        std::vector<std::string> names;
        for (const Source& src : scope.sources)
          for (const RandomColumn& c : src.columns) names.push_back(c.name);
        const std::string name = ItemName(names[static_cast<size_t>(Below(static_cast<int>(names.size())))], scope,
                                          "", false);
        const std::string n = std::to_string(Below(5));
        Tag("grouped-computed-named-after-column");
        Item computed{{"(" + ref_e + " + " + n + ") AS " + name, "(" + ref_l + " + " + n + ") AS " + name}, false, false,
                      name};
        computed.computed = true;
        items.insert(items.begin() + Below(static_cast<int>(items.size()) + 1), computed);
      }
    }
  }

  Item SelectItem(Scope& scope, bool text, NullPlace place = NullPlace::kValue) {
    Item item;
    item.text = text;
    Column c;
    if (OneIn(2) && PickColumn(scope, text, c, false)) {
      item.sql = c.ref;
      item.plain_name = c.ref.eng.substr(c.ref.eng.find('.') + 1);
      return item;
    }
    item.sql = text ? TextExpr(scope, 2, place) : IntExpr(scope, 2, place);
    const std::string& e = item.sql.eng;
    if (e.find_first_of(" ('") == std::string::npos && e.find('.') != std::string::npos) {
      item.plain_name = e.substr(e.find('.') + 1);  // an expression that came out a bare column
      return item;
    }
    item.computed = true;
    return item;
  }

  RandomStatement TopSelect() {
    RandomStatement st;
    Scope scope;
    const FromClause from = From(scope, 2);
    const int shape = Below(10);
    std::vector<Item> items;
    const bool grouped = shape >= 7;
    std::string group_e, group_l, having_e, having_l;
    if (grouped) {
      Tag("group");
      Column g;
      const bool text = OneIn(3);
      if (!PickColumn(scope, text, g, false) && !PickColumn(scope, !text, g, false)) return TopSelect();
      items.push_back({g.ref, g.text, false, g.ref.eng.substr(g.ref.eng.find('.') + 1)});
      group_e = " GROUP BY " + g.ref.eng;
      group_l = " GROUP BY " + g.ref.lite;
      if (OneIn(3)) {  // a second group column
        Column h;
        if (PickColumn(scope, false, h, false) && h.ref.eng != g.ref.eng) {
          items.push_back({h.ref, false, false, h.ref.eng.substr(h.ref.eng.find('.') + 1)});
          group_e += ", " + h.ref.eng;
          group_l += ", " + h.ref.lite;
        }
      }
      items.push_back({{"COUNT(*)", "COUNT(*)"}, false, true, ""});
      Column v;
      std::string agg_e;
      if (PickColumn(scope, false, v, false)) {
        static const char* const kAggs[] = {"MAX", "MIN", "SUM", "COUNT", "AVG"};
        const std::string agg = kAggs[Below(5)];
        items.push_back({{agg + "(" + v.ref.eng + ")", agg + "(" + v.ref.lite + ")"}, false, true, ""});
        agg_e = agg + "(" + v.ref.eng + ")";
      }
      // The group columns, as a scope of their own for HAVING's subqueries.
      Scope groups;
      groups.in_where = true;
      groups.from_items = scope.from_items;
      for (const Item& i : items) {
        if (i.aggregate) continue;
        const std::string& ref = i.sql.eng;
        const std::string alias = ref.substr(0, ref.find('.'));
        for (const Source& src : scope.sources)
          if (src.alias == alias) groups.sources.push_back({alias, {{i.plain_name, i.text}}, src.table, false});
      }
      Dual group{group_e, group_l};
      RepeatGroupColumns(items, scope, group);
      group_e = group.eng;
      group_l = group.lite;
      if (OneIn(2)) {
        Tag("having");
        Dual having;
        if (!OneIn(3)) {
          const Dual n = IntLiteral(std::to_string(Below(4)));
          const std::string h = OneIn(2) || agg_e.empty() ? "COUNT(*)" : agg_e;
          having = Compare({h, h}, ComparisonOp(), n, false, false, false, false);
        }
        if (having.eng.empty() || OneIn(3)) {
          // A subquery that may read the group's values, at any depth.
          Tag("having-subquery");
          const int levels = 1 + Below(3);
          Dual sub;
          if (levels > 1 && subquery_nesting_ + levels <= kMaxSubqueryNesting)
            sub = NestedPredicate(groups, levels);
          else
            sub = OneIn(2) ? ExistsSubquery(groups) : InSubquery(groups);
          having = having.eng.empty() ? sub : Dual{having.eng + " AND " + sub.eng, having.lite + " AND " + sub.lite};
        }
        having_e = " HAVING " + having.eng;
        having_l = " HAVING " + having.lite;
      }
    } else {
      const int n = 1 + Below(3);
      for (int i = 0; i < n; ++i) items.push_back(SelectItem(scope, OneIn(3)));
      AvoidRepeatedColumns(items, scope);
      NameItems(items, scope);
    }
    Dual where;
    const bool has_where = !OneIn(4) && Where(scope, where);
    const bool distinct = !grouped && OneIn(7);
    if (distinct) Tag("distinct");
    // ORDER BY positions (or a shown column's name), and TOP n.
    std::vector<std::string> order_e;
    std::vector<int> keys;
    bool derived_read = false;
    for (const Source& src : scope.sources) derived_read = derived_read || src.table.empty();
    const bool grouped_join_over_derived = grouped && scope.sources.size() > 1 && derived_read;
    if (OneIn(3) && !(grouped_join_over_derived && known_.Excludes(KnownShape::kOrderByGroupedJoinOverDerived))) {
      Tag("order-by");
      if (grouped_join_over_derived) Tag("order-by-grouped-join-over-derived");
      std::vector<int> positions(items.size());
      for (size_t i = 0; i < items.size(); ++i) positions[i] = static_cast<int>(i);
      std::shuffle(positions.begin(), positions.end(), random_);
      const int n = 1 + Below(static_cast<int>(items.size()));
      for (int i = 0; i < n; ++i) {
        const int p = positions[static_cast<size_t>(i)];
        bool shared = false;
        for (size_t j = 0; j < items.size(); ++j)
          if (static_cast<int>(j) != p && !items[j].plain_name.empty() &&
              items[j].plain_name == items[static_cast<size_t>(p)].plain_name)
            shared = true;
        shared = shared || NameElsewhere(items[static_cast<size_t>(p)], scope);
        if (shared && known_.Excludes(KnownShape::kOrderByPositionOfSharedName)) continue;
        if (shared) Tag("order-by-shared-name");
        order_e.push_back(std::to_string(p + 1) + (OneIn(2) ? " DESC" : ""));
        keys.push_back(p);
      }
      bool computed_item = false;
      for (size_t i = 0; i < items.size(); ++i) {
        computed_item = computed_item || items[i].computed;
        for (size_t j = 0; j < i; ++j) {  // a repeated column is an expression here
          const std::string a = items[i].sql.eng.substr(0, items[i].sql.eng.find(" AS "));
          const std::string b = items[j].sql.eng.substr(0, items[j].sql.eng.find(" AS "));
          computed_item = computed_item || a == b;
        }
      }
      if (!distinct && !grouped &&
          !(known_.Excludes(KnownShape::kOrderByUnselectedColumn) && (from.explicit_join || computed_item)) &&
          OneIn(5)) {
        // A column the select list may not show: the order is not checked.
        Column c;
        if (PickColumn(scope, false, c, false)) {
          Tag("order-by-unselected");
          order_e.push_back(c.ref.eng + (OneIn(2) ? " DESC" : ""));
          keys.clear();
        }
      }
    }
    bool top = !order_e.empty() && OneIn(3);
    if (top && scope.sources.size() > 1) {
      bool shared = false;
      for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (!items[i].plain_name.empty() && items[i].plain_name == items[j].plain_name) shared = true;
      if (shared && known_.Excludes(KnownShape::kTopOverJoinWithSharedNames)) top = false;
      if (shared && top) Tag("top-over-join-with-shared-names");
    }
    const std::string top_n = std::to_string(Below(5));
    std::vector<std::string> ie, il;
    for (const Item& i : items) {
      ie.push_back(i.sql.eng);
      il.push_back(i.sql.lite);
    }
    const std::string head_e = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + JoinList(ie) + " FROM " + from.sql.eng;
    const std::string top_e = top ? IntLiteral(top_n).eng : "";
    st.sql.eng = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + (top ? "TOP " + top_e + " " : "") +
                 JoinList(ie) + " FROM " + from.sql.eng + (has_where ? " WHERE " + where.eng : "") + group_e +
                 having_e;
    st.sql.lite = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + JoinList(il) + " FROM " + from.sql.lite +
                  (has_where ? " WHERE " + where.lite : "") + group_l + having_l;
    if (!order_e.empty()) {
      std::vector<std::string> order_l = order_e;
      st.sql.eng += " ORDER BY " + JoinList(order_e);
      st.sql.lite += " ORDER BY " + JoinList(order_l);
      st.order_keys = keys;
    }
    if (top) {
      Tag("top");
      st.sql.lite += " LIMIT " + top_n;
      st.limited = true;
    }
    if (!grouped && !distinct && !top && AllFilterable(scope)) {
      // Additive in its rows: the partitioning oracle applies.
      Scope p;
      for (const Source& s : scope.sources)
        if (Filterable(s)) p.sources.push_back(s);
      if (!p.sources.empty()) {
        p.from_items = scope.from_items;
        p.in_where = true;
        std::vector<std::string> saved = tags_;
        st.head = head_e;
        st.where = has_where ? where.eng : "";
        st.predicate = Predicate(p, 2).eng;
        tags_ = saved;
      }
    }
    return st;
  }

  // The blocks of a set operation over one column list; `set_columns_`
  // receives the columns of the result (named after the first block).
  RandomStatement SetOperationBody() {
    RandomStatement st;
    const int width = 1 + Below(2);
    std::vector<bool> kinds;
    for (int i = 0; i < width; ++i) kinds.push_back(OneIn(3));
    const int blocks = 2 + (OneIn(4) ? 1 : 0);
    std::vector<std::string> ops;
    static const char* const kOps[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
    bool first_renames = false;
    set_columns_.clear();
    set_name_orderable_.clear();
    for (int b = 0; b < blocks; ++b) {
      Scope scope;
      FromClause from = From(scope, 0);
      if (known_.Excludes(KnownShape::kSetOperationOverJoin)) {
        while (from.has_join) {
          scope = Scope{};
          from = From(scope, 0);
        }
      }
      if (from.has_join) Tag("set-operation-over-join");
      std::vector<Item> items;
      std::string group_e, group_l;
      Column g;
      if (OneIn(5) && PickColumn(scope, kinds[0], g, false)) {
        // A grouped block that shows its group column in every place of its
        // kind: a repeated column under its own name in a later block.
        Tag("set-block-grouped");
        std::vector<std::string> ge{g.ref.eng}, gl{g.ref.lite};
        const std::string own = g.ref.eng.substr(g.ref.eng.find('.') + 1);
        for (int i = 0; i < width; ++i) {
          const bool text = kinds[static_cast<size_t>(i)];
          Column h;
          if (i == 0 || text == kinds[0]) {
            if (i > 0) Tag("set-block-grouped-repeat");
            items.push_back({g.ref, text, false, own});
          } else if (!text) {
            items.push_back({{"COUNT(*)", "COUNT(*)"}, false, true, ""});
          } else if (PickColumn(scope, true, h, false)) {
            items.push_back({h.ref, true, false, h.ref.eng.substr(h.ref.eng.find('.') + 1)});
            if (h.ref.eng != g.ref.eng) {
              ge.push_back(h.ref.eng);
              gl.push_back(h.ref.lite);
            }
          } else {
            items.push_back({{"'c'", "'c'"}, true, false, ""});
          }
        }
        group_e = " GROUP BY " + JoinList(ge);
        group_l = " GROUP BY " + JoinList(gl);
      } else {
        // The first block's items give the columns their types.
        const bool saved = no_extract_;
        const bool saved_heading = heading_set_block_;
        no_extract_ = b == 0 && known_.Excludes(KnownShape::kExtractHeadingSetOperation);
        heading_set_block_ = b == 0;
        for (int i = 0; i < width; ++i)
          items.push_back(
              SelectItem(scope, kinds[static_cast<size_t>(i)], b == 0 ? NullPlace::kTypedValue : NullPlace::kValue));
        no_extract_ = saved;
        heading_set_block_ = saved_heading;
      }
      AvoidRepeatedColumns(items, scope);
      std::vector<std::string> ie, il;
      for (int i = 0; i < width; ++i) {
        const Item& item = items[static_cast<size_t>(i)];
        if (b > 0 && !group_e.empty() && i > 0 && item.sql.eng == items[0].sql.eng) {
          // x.a, x.a AS a: the column again under its own name.
          ie.push_back(item.sql.eng + " AS " + item.plain_name);
          il.push_back(item.sql.lite + " AS " + item.plain_name);
          continue;
        }
        std::string name = "k" + std::to_string(i);
        if (b == 0) {
          if (!item.plain_name.empty() && !OneIn(3)) {
            name = item.plain_name;
            // Two plain items of the same name would be renamed differently.
            for (const RandomColumn& c : set_columns_)
              if (c.name == name) name = "k" + std::to_string(i);
            // A column shown again is named name_1 by the engine's rule.
            if (Shows(ie, item.sql.eng)) name = "k" + std::to_string(i);
          }
          if (name != item.plain_name) first_renames = true;
          set_columns_.push_back({name, kinds[static_cast<size_t>(i)]});
        }
        const bool alias = b == 0 ? name != item.plain_name : OneIn(3);
        // SQLite finds an ORDER BY name over a set operation among the
        // blocks' aliases, or as a column the block's FROM resolves, which a
        // join may leave ambiguous: the first block's unaliased column is
        // ordered by name only over a single FROM item.
        if (b == 0) set_name_orderable_.push_back(alias || !from.has_join);
        ie.push_back(item.sql.eng + (alias ? " AS " + name : ""));
        il.push_back(item.sql.lite + (alias ? " AS " + name : ""));
      }
      Dual where;
      const bool has_where = OneIn(2) && Where(scope, where);
      const std::string be =
          "SELECT " + JoinList(ie) + " FROM " + from.sql.eng + (has_where ? " WHERE " + where.eng : "") + group_e;
      const std::string bl =
          "SELECT " + JoinList(il) + " FROM " + from.sql.lite + (has_where ? " WHERE " + where.lite : "") + group_l;
      if (b == 0) {
        st.sql = {be, bl};
        continue;
      }
      // INTERSECT binds tighter than UNION and EXCEPT here, while SQLite
      // takes them in order: it comes only as the first operation.
      const std::string op = kOps[b == 1 ? Below(4) : Below(3)];
      Tag("set-" + op.substr(0, op.find(' ')) + (op.find("ALL") != std::string::npos ? "-ALL" : ""));
      st.sql.eng += " " + op + " " + be;
      st.sql.lite += " " + op + " " + bl;
    }
    set_first_renames_ = first_renames;
    return st;
  }

  RandomStatement SetOperation() {
    Tag("set-operation");
    RandomStatement st = SetOperationBody();
    if (OneIn(2) && !(known_.Excludes(KnownShape::kOrderByOverRenamedSetOperation) && set_first_renames_)) {
      Tag("order-by");
      if (set_first_renames_) Tag("order-by-renamed-set-operation");
      std::vector<std::string> order;
      std::vector<int> keys;
      for (size_t i = 0; i < set_columns_.size(); ++i) {
        if (i > 0 && OneIn(2)) break;
        const bool by_name = OneIn(3) && set_name_orderable_[i];
        order.push_back((by_name ? set_columns_[i].name : std::to_string(i + 1)) + (OneIn(2) ? " DESC" : ""));
        keys.push_back(static_cast<int>(i));
      }
      st.sql.eng += " ORDER BY " + JoinList(order);
      st.sql.lite += " ORDER BY " + JoinList(order);
      st.order_keys = keys;
    }
    return st;
  }

  // The target table of a change and a condition over its rows, written by
  // the table's own name (the target has no alias).
  RandomStatement Change(bool update) {
    RandomStatement st;
    const RandomTable& t = tables_[static_cast<size_t>(Below(static_cast<int>(tables_.size())))];
    Scope scope;
    scope.sources.push_back({t.name, t.columns, t.name, false});
    scope.in_where = true;
    // A correlated reference by the table's name would mean an inner item
    // over the same table (the README's rule): a subquery that reads the
    // target is not correlated (ReadsUnaliasedTarget).
    Dual where;
    const bool has_where = !OneIn(6);
    if (has_where) where = Predicate(scope, 2);
    if (update) {
      Tag("update");
      std::vector<std::string> se, sl;
      const int n = 1 + Below(2);
      std::vector<std::string> done;
      Scope set_scope = scope;
      set_scope.in_where = false;
      for (int i = 0; i < n; ++i) {
        const RandomColumn& c = t.columns[static_cast<size_t>(Below(static_cast<int>(t.columns.size())))];
        if (std::find(done.begin(), done.end(), c.name) != done.end()) continue;
        done.push_back(c.name);
        update_target_ = t.name;
        const Dual v = c.text ? TextExpr(set_scope, 1, NullPlace::kValue) : IntExpr(set_scope, 2, NullPlace::kValue);
        update_target_.clear();
        se.push_back(c.name + " = " + v.eng);
        sl.push_back(c.name + " = " + v.lite);
      }
      st.sql.eng = "UPDATE " + t.name + " SET " + JoinList(se) + (has_where ? " WHERE " + where.eng : "");
      st.sql.lite = "UPDATE " + t.name + " SET " + JoinList(sl) + (has_where ? " WHERE " + where.lite : "");
    } else {
      Tag("delete");
      st.sql.eng = "DELETE FROM " + t.name + (has_where ? " WHERE " + where.eng : "");
      st.sql.lite = "DELETE FROM " + t.name + (has_where ? " WHERE " + where.lite : "");
    }
    st.change = true;
    return st;
  }
  RandomStatement Update() { return Change(true); }
  RandomStatement Delete() { return Change(false); }

  std::mt19937 random_;
  KnownOpenShapes known_;
  DialectRules rules_;
  std::vector<RandomTable> tables_;
  std::vector<std::string> tags_;
  std::vector<RandomColumn> set_columns_;
  std::vector<bool> set_name_orderable_;  // per column of set_columns_: SQLite takes it in ORDER BY
  bool set_first_renames_ = false;
  std::string update_target_;  // the table an UPDATE's SET is being written for
  std::vector<RandomParam> params_;  // of the statement being written
  bool no_extract_ = false;  // the items being written give a set operation's columns their kinds
  bool heading_set_block_ = false;  // they are a set operation's first block's items
  int alias_counter_ = 0;
  static constexpr int kMaxSubqueryNesting = 4;
  int subquery_nesting_ = 0;  // subquery WHEREs being written around the current one
};

}  // namespace kst::test
