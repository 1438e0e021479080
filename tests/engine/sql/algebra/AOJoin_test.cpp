#include "engine/sql/algebra/AOJoin.h"

#include <functional>

#include "engine/sql/algebra/AlgebraErrors.h"
#include "platform/rtl/Collation.h"
#include "tests/engine/sql/algebra/AlgebraFixture.h"

namespace kst::test {
namespace {

enum class Kind { kInner, kLeft, kRight, kFull, kCross, kNatural, kUsing };
const char* KindName(Kind k) {
  static const char* names[] = {"INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "USING"};
  return names[static_cast<int>(k)];
}

struct DataCase {
  const char* name;
  std::vector<Row> left;   // id, k, v
  std::vector<Row> right;  // id2, k, w
};


std::vector<DataCase> DataCases() {
  return {
      {"empty right", {{I(1), I(1), I(1)}, {I(2), I(2), I(5)}}, {}},
      {"empty left", {}, {{I(10), I(1), I(3)}, {I(11), I(2), I(3)}}},
      {"null keys",
       {{I(1), N, I(1)}, {I(2), I(1), I(2)}, {I(3), N, I(3)}, {I(4), I(3), I(9)}},
       {{I(10), N, I(5)}, {I(11), I(1), I(5)}, {I(12), N, I(0)}, {I(13), I(2), I(5)}}},
      {"duplicate keys",
       {{I(1), I(1), I(1)}, {I(2), I(1), I(7)}, {I(3), I(2), I(2)}, {I(4), I(2), I(8)}, {I(5), I(4), I(1)}},
       {{I(10), I(1), I(5)}, {I(11), I(1), I(0)}, {I(12), I(1), I(9)}, {I(13), I(2), I(5)}, {I(14), I(3), I(5)}}},
  };
}

class JoinMatrix : public AlgebraTest {
 protected:
  std::unique_ptr<TKSTAO> Build(Kind kind, bool residual) {
    auto l = Table("t1", "a");
    auto r = Table("t2", "b");
    TKSTFields lk, rk;
    lk.emplace_back("a", "k");
    rk.emplace_back("b", "k");
    const bool keyed = kind != Kind::kCross && kind != Kind::kNatural;
    const bool in_on = residual && kind != Kind::kCross && kind != Kind::kNatural && kind != Kind::kUsing;
    uint8_t type = jtInner;
    if (kind == Kind::kLeft) type = jtLeftOuter;
    if (kind == Kind::kRight) type = jtRightOuter;
    if (kind == Kind::kFull) type = jtFullOuter;
    auto join = std::make_unique<TKSTAOJoin>(std::move(l), std::move(r), type, kind == Kind::kNatural,
                                             keyed ? &lk : nullptr, keyed ? &rk : nullptr,
                                             in_on ? Condition("a.v < b.w") : nullptr);
    if (residual && !in_on) join->AddCondition(Condition("a.v < b.w").release());
    TKSTSelectList items = Items({{"a", "id"}, {"b", "id2"}});
    join->SetSelectList(items, 1, false);
    join->Execute(true, nullptr, nullptr);
    return join;
  }

  std::string SqliteText(Kind kind, bool residual) {
    std::string from = "SELECT a.id, b.id2 FROM t1 a ";
    const std::string cond = residual ? " AND a.v < b.w" : "";
    const std::string where = residual ? " WHERE a.v < b.w" : "";
    switch (kind) {
      case Kind::kInner: return from + "JOIN t2 b ON a.k = b.k" + cond;
      case Kind::kLeft: return from + "LEFT JOIN t2 b ON a.k = b.k" + cond;
      case Kind::kRight: return from + "RIGHT JOIN t2 b ON a.k = b.k" + cond;
      case Kind::kFull: return from + "FULL JOIN t2 b ON a.k = b.k" + cond;
      case Kind::kCross: return from + "CROSS JOIN t2 b" + where;
      case Kind::kNatural: return from + "NATURAL JOIN t2 b" + where;
      case Kind::kUsing: return from + "JOIN t2 b USING (k)" + where;
    }
    return "";
  }

  // The rows by definition: every pair tested, then the unmatched rows of
  // the outer sides.
  static Multiset Reference(Kind kind, bool residual, const DataCase& d) {
    auto keys_equal = [&](const Row& a, const Row& b) {
      if (kind == Kind::kCross) return true;
      return !std::holds_alternative<std::monostate>(a[1]) && !std::holds_alternative<std::monostate>(b[1]) &&
             a[1] == b[1];
    };
    auto cond = [&](const Row& a, const Row& b) {
      if (!residual) return true;
      if (std::holds_alternative<std::monostate>(a[2]) || std::holds_alternative<std::monostate>(b[2])) return false;
      return std::get<int64_t>(a[2]) < std::get<int64_t>(b[2]);
    };
    Multiset out;
    std::vector<bool> right_matched(d.right.size(), false);
    for (const Row& a : d.left) {
      bool matched = false;
      for (size_t j = 0; j < d.right.size(); ++j)
        if (keys_equal(a, d.right[j]) && cond(a, d.right[j])) {
          matched = true;
          right_matched[j] = true;
          out.push_back(RowText({CellText(a[0]), CellText(d.right[j][0])}));
        }
      if (!matched && (kind == Kind::kLeft || kind == Kind::kFull)) out.push_back(RowText({CellText(a[0]), "NULL"}));
    }
    if (kind == Kind::kRight || kind == Kind::kFull)
      for (size_t j = 0; j < d.right.size(); ++j)
        if (!right_matched[j]) out.push_back(RowText({"NULL", CellText(d.right[j][0])}));
    return Sorted(out);
  }
};

// Every join kind over every shape of data, with and without a residual
// condition, against the nested-loop definition and against SQLite.
TEST_F(JoinMatrix, EveryKindOverEveryShapeMatchesTheReferenceAndSqlite) {
  for (const DataCase& d : DataCases()) {
    factory.tables.clear();
    Sql("DROP TABLE IF EXISTS t1");
    Sql("DROP TABLE IF EXISTS t2");
    AddTable("t1", {"id", "k", "v"}, d.left, {fkInteger, fkInteger, fkInteger});
    AddTable("t2", {"id2", "k", "w"}, d.right, {fkInteger, fkInteger, fkInteger});
    for (Kind kind : {Kind::kInner, Kind::kLeft, Kind::kRight, Kind::kFull, Kind::kCross, Kind::kNatural,
                      Kind::kUsing})
      for (bool residual : {false, true}) {
        SCOPED_TRACE(std::string(d.name) + " / " + KindName(kind) + (residual ? " / residual" : ""));
        auto join = Build(kind, residual);
        const Multiset got = Rows(*join);
        EXPECT_EQ(got, Reference(kind, residual, d));
        EXPECT_EQ(got, SqliteRows(SqliteText(kind, residual)));
        join.reset();
        EXPECT_EQ(factory.TemporaryCount(), 0);
      }
  }
}

// Both children are ordered on their keys, and the equal-key rows whose
// condition fails come out alone on both sides of a FULL join.
TEST_F(JoinMatrix, FullJoinWhoseConditionFailsForTheOnlyEqualPairGivesBothRowsAlone) {
  AddTable("t1", {"id", "k", "v"}, {{I(1), I(1), I(9)}});
  AddTable("t2", {"id2", "k", "w"}, {{I(10), I(1), I(0)}});
  auto join = Build(Kind::kFull, true);
  EXPECT_EQ(Rows(*join), (Multiset{"1|NULL", "NULL|10"}));
}

// Text keys order by the locale's collation, case-sensitive, as the
// temporary index orders them: the merge must compare the same way, or it
// steps past partners whose byte order differs from the collation's.
TEST_F(AlgebraTest, MergeJoinMatchesHungarianTextKeysInMixedCase) {
  const std::vector<std::string> left_keys = {"cs", "Cs", "CS", "c", "d", "dz", "Dzs", "\xE1", "a", "\xC1",
                                              "\xF6", "o", "\xF5", "u", "\xFC", "\xFB", "Z", "zs", "\xC9", "e"};
  const std::vector<std::string> right_keys = {"\xFB", "Cs", "c", "zs", "\xC1", "a", "\xF5", "dz", "e", "cs",
                                               "\xC9", "o", "q", "CS", "\xE1", "Dzs"};
  std::vector<Row> l, r;
  for (size_t i = 0; i < left_keys.size(); ++i) l.push_back({Cell{int64_t(i)}, Cell{left_keys[i]}});
  for (size_t i = 0; i < right_keys.size(); ++i) r.push_back({Cell{int64_t(100 + i)}, Cell{right_keys[i]}});
  AddTable("t1", {"id", "k"}, l);
  AddTable("t2", {"id2", "k"}, r);
  for (uint8_t type : {jtInner, jtFullOuter}) {
    TKSTFields lk, rk;
    lk.emplace_back("a", "k");
    rk.emplace_back("b", "k");
    auto join = std::make_unique<TKSTAOJoin>(Table("t1", "a"), Table("t2", "b"), type, false, &lk, &rk, nullptr);
    TKSTSelectList items = Items({{"a", "id"}, {"b", "id2"}});
    join->SetSelectList(items, 1, false);
    join->Execute(true, nullptr, nullptr);
    EXPECT_EQ(Rows(*join), SqliteRows(std::string("SELECT a.id, b.id2 FROM t1 a ") +
                                      (type == jtInner ? "JOIN" : "FULL JOIN") + " t2 b ON a.k = b.k"));
  }
}

// INTEGER keys against FLOAT and LARGEINT keys: each side is ordered in its
// own kind, the comparison converts both to their common kind.
TEST_F(AlgebraTest, MergeJoinMatchesMixedNumericKinds) {
  auto ints = factory.Add("ints", {Field("id", fkInteger), Field("k", fkInteger)});
  auto floats = factory.Add("floats", {Field("id2", fkInteger), Field("k", fkFloat)});
  auto larges = factory.Add("larges", {Field("id3", fkInteger), Field("k", fkLargeInt)});
  auto add = [](MemData& t, int64_t id, std::function<void(TKSTVariant&)> set) {
    std::vector<TKSTVariant> row;
    row.emplace_back(vkInteger);
    row.back().SetAsLargeint(id);
    row.emplace_back(FieldKindToValueKind(t.fields[1].DataType));
    if (set) set(row.back());
    t.rows.push_back(std::move(row));
  };
  for (int64_t k : {int64_t{3}, int64_t{-2}, int64_t{7}, int64_t{1}, int64_t{3}, int64_t{100000}})
    add(*ints, k * 10, [k](TKSTVariant& v) { v.SetAsInteger(static_cast<int32_t>(k)); });
  add(*ints, 999, nullptr);
  for (double k : {3.0, 2.5, -2.0, 7.0000001, 100000.0, 1.0})
    add(*floats, static_cast<int64_t>(k * 1000), [k](TKSTVariant& v) { v.SetAsDouble(k); });
  for (int64_t k : {int64_t{5000000000LL}, int64_t{3}, int64_t{1}, int64_t{-2}, int64_t{7}})
    add(*larges, k + 1, [k](TKSTVariant& v) { v.SetAsLargeint(k); });

  auto run = [&](const std::string& right, const std::string& right_id) {
    TKSTFields lk, rk;
    lk.emplace_back("a", "k");
    rk.emplace_back("b", "k");
    auto join = std::make_unique<TKSTAOJoin>(Table("ints", "a"), Table(right, "b"), jtInner, false, &lk, &rk,
                                             nullptr);
    TKSTSelectList items = Items({{"a", "id"}, {"b", right_id}});
    join->SetSelectList(items, 1, false);
    join->Execute(true, nullptr, nullptr);
    return Rows(*join);
  };
  EXPECT_EQ(run("floats", "id2"), Sorted({"-20|-2000", "10|1000", "30|3000", "30|3000", "1000000|100000000"}));
  EXPECT_EQ(run("larges", "id3"), Sorted({"-20|-1", "10|2", "30|4", "30|4", "70|8"}));
}

// Three join columns named ID from a chain of joins are ID, ID_1 and ID_12;
// SELECT * gives every column of both sides, left ones first.
TEST_F(AlgebraTest, StarOverJoinsGivesEveryColumnUnderUniqueNames) {
  AddTable("x", {"ID", "a"}, {{I(1), I(5)}});
  AddTable("y", {"ID", "b"}, {{I(1), I(6)}});
  AddTable("z", {"ID", "c"}, {{I(1), I(7)}});
  TKSTFields k1, k2, k3, k4;
  k1.emplace_back("x", "ID");
  k2.emplace_back("y", "ID");
  auto inner = std::make_unique<TKSTAOJoin>(Table("x"), Table("y"), jtInner, false, &k1, &k2, nullptr);
  k3.emplace_back("y", "ID");
  k4.emplace_back("z", "ID");
  auto outer = std::make_unique<TKSTAOJoin>(std::move(inner), Table("z"), jtInner, false, &k3, &k4, nullptr);
  TKSTSelectList items = Items({{"", "*"}});
  outer->SetSelectList(items, 0, false);
  std::vector<std::string> names;
  for (int32_t k = 0; k < outer->VisibleCount(); ++k) names.push_back(outer->Column(outer->GetOutputFieldNo(k)).Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "a", "ID_1", "b", "ID_12", "c"}));
  outer->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*outer), (Multiset{"1|5|1|6|1|7"}));

  // An unqualified name that both sides hold resolves to the first match.
  TKSTFields l, r;
  l.emplace_back("x", "ID");
  r.emplace_back("y", "ID");
  auto join = std::make_unique<TKSTAOJoin>(Table("x"), Table("y"), jtInner, false, &l, &r, nullptr);
  TKSTSelectList one = Items({{"", "ID"}});
  join->SetSelectList(one, 0, false);
  ASSERT_EQ(join->VisibleCount(), 1);
  EXPECT_EQ(join->GetOutputFieldNo(0), 0);
}

// Column names settled the way each column is compared with every column
// before it: the rules the join's names follow, spelt out.
std::vector<std::string> SettledNames(TKSTAO& op) {
  std::vector<std::string> names;
  std::vector<bool> hidden;
  for (int32_t i = 0; i < op.ColumnCount(); ++i) {
    names.push_back(op.GetSourceFieldName(i, false));
    hidden.push_back(op.Column(i).Hidden);
  }
  auto settle = [&](size_t i) {
    for (int32_t attempt = 0;; ++attempt) {
      bool clash = false;
      for (size_t j = 0; j < i && !clash; ++j) clash = platform::AnsiSameText(names[j], names[i]);
      if (!clash) return;
      names[i] += attempt == 0 ? "_1" : std::to_string(attempt + 1);
    }
  };
  for (size_t i = 1; i < names.size(); ++i)
    if (hidden[i]) settle(i);
  for (size_t i = 1; i < names.size(); ++i) settle(i);
  return names;
}

// A chain of joins over tables whose columns repeat a name in several cases,
// and hold names the renaming also makes: every join names its columns as
// the rules say, and the names tried grow with the square of the chain's
// length (each join settles its columns once), not with a higher power.
TEST_F(AlgebraTest, AJoinChainNamesItsColumnsInTimeLinearInThem) {
  auto chain = [&](int32_t n) {
    std::unique_ptr<TKSTAO> root = Table("t1", "a1");
    for (int32_t i = 2; i <= n; ++i) {
      TKSTFields l, r;
      l.emplace_back("a" + std::to_string(i - 1), "ID");
      r.emplace_back("a" + std::to_string(i), "ID");
      root = std::make_unique<TKSTAOJoin>(std::move(root), Table("t" + std::to_string(i), "a" + std::to_string(i)),
                                          jtInner, false, &l, &r, nullptr);
    }
    return root;
  };
  for (int32_t i = 1; i <= 80; ++i)
    AddTable("t" + std::to_string(i), {"ID", "id_1", "v", i % 3 == 0 ? "Id_12" : "V_1"}, {});
  std::unique_ptr<TKSTAO> twelve = chain(12);
  std::vector<std::string> names;
  for (int32_t i = 0; i < twelve->ColumnCount(); ++i) names.push_back(twelve->Column(i).Name);
  EXPECT_EQ(names, SettledNames(*twelve));

  uint64_t tried[3];
  int k = 0;
  for (int32_t n : {20, 40, 80}) {
    const uint64_t before = ColumnNamesTried();
    chain(n);
    tried[k++] = ColumnNamesTried() - before;
  }
  EXPECT_LT(tried[1], tried[0] * 9 / 2);
  EXPECT_LT(tried[2], tried[1] * 9 / 2);
}

TEST_F(AlgebraTest, JoinKeysThatCannotBePairedRaiseTheirCodes) {
  AddTable("x", {"id", "a"}, {});
  AddTable("y", {"id", "b"}, {});
  auto code = [&](const TKSTFields& l, const TKSTFields& r) {
    try {
      TKSTAOJoin j(Table("x"), Table("y"), jtInner, false, &l, &r, nullptr);
    } catch (const EKSTException& e) {
      return e.NativeErrorCode();
    }
    return 0;
  };
  TKSTFields one, two, missing, same;
  one.emplace_back("x", "id");
  two.emplace_back("y", "id");
  two.emplace_back("y", "b");
  missing.emplace_back("y", "nope");
  same.emplace_back("x", "a");
  EXPECT_EQ(code(one, two), 10330);
  EXPECT_EQ(code(missing, one), 10331);
  EXPECT_EQ(code(one, missing), 10332);
  EXPECT_EQ(code(one, same), 10334);
}

}  // namespace
}  // namespace kst::test

namespace kst::test {
namespace {

class JoinTrees : public AlgebraTest {
 protected:
  void SetUp() override {
    AddTable("p", {"id", "k", "m"},
             {{Cell{int64_t{1}}, Cell{int64_t{1}}, Cell{int64_t{1}}},
              {Cell{int64_t{2}}, Cell{int64_t{1}}, Cell{int64_t{2}}},
              {Cell{int64_t{3}}, Cell{int64_t{2}}, Cell{}},
              {Cell{int64_t{4}}, Cell{}, Cell{int64_t{1}}},
              {Cell{int64_t{5}}, Cell{int64_t{3}}, Cell{int64_t{3}}}});
    AddTable("q", {"qid", "k", "m"},
             {{Cell{int64_t{10}}, Cell{int64_t{1}}, Cell{int64_t{1}}},
              {Cell{int64_t{11}}, Cell{int64_t{1}}, Cell{int64_t{1}}},
              {Cell{int64_t{12}}, Cell{int64_t{2}}, Cell{}},
              {Cell{int64_t{13}}, Cell{int64_t{3}}, Cell{int64_t{4}}}});
    AddTable("r", {"rid", "m"},
             {{Cell{int64_t{20}}, Cell{int64_t{1}}}, {Cell{int64_t{21}}, Cell{int64_t{3}}},
              {Cell{int64_t{22}}, Cell{}}, {Cell{int64_t{23}}, Cell{int64_t{1}}}});
  }
  static TKSTFields Keys(std::vector<std::pair<std::string, std::string>> refs) {
    TKSTFields f;
    for (auto& [q, n] : refs) f.emplace_back(q, n);
    return f;
  }
};

// A join of a join: the inner join's result table is the outer one's
// input, read in key order and rewound by its bookmarks.
TEST_F(JoinTrees, AChainOfOuterJoinsMatchesSqlite) {
  for (uint8_t outer_type : {jtInner, jtLeftOuter, jtRightOuter, jtFullOuter}) {
    SCOPED_TRACE(static_cast<int>(outer_type));
    TKSTFields l1 = Keys({{"p", "k"}}), r1 = Keys({{"q", "k"}});
    auto inner = std::make_unique<TKSTAOJoin>(Table("p"), Table("q"), jtLeftOuter, false, &l1, &r1, nullptr);
    TKSTFields l2 = Keys({{"p", "m"}}), r2 = Keys({{"r", "m"}});
    TKSTAOJoin outer(std::move(inner), Table("r"), outer_type, false, &l2, &r2, nullptr);
    TKSTSelectList items = Items({{"p", "id"}, {"q", "qid"}, {"r", "rid"}});
    outer.SetSelectList(items, 2, false);
    outer.Execute(true, nullptr, nullptr);
    const char* kind[] = {"", "JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
    EXPECT_EQ(Rows(outer), SqliteRows(std::string("SELECT p.id, q.qid, r.rid FROM p LEFT JOIN q ON p.k = q.k ") +
                                      kind[outer_type] + " r ON p.m = r.m"));
  }
  EXPECT_EQ(factory.TemporaryCount(), 0);
}

TEST_F(JoinTrees, NaturalJoinPairsEveryCommonColumn) {
  TKSTAOJoin join(Table("p"), Table("q"), jtInner, true, nullptr, nullptr, nullptr);
  EXPECT_EQ(join.LeftKeys.size(), 2u);
  TKSTSelectList items = Items({{"p", "id"}, {"q", "qid"}});
  join.SetSelectList(items, 1, false);
  join.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(join), SqliteRows("SELECT p.id, q.qid FROM p NATURAL JOIN q"));
}

TEST_F(JoinTrees, TwoKeyPairsAndAResidualConditionOnAFullJoin) {
  TKSTFields l = Keys({{"p", "k"}, {"p", "m"}}), r = Keys({{"q", "k"}, {"q", "m"}});
  TKSTAOJoin join(Table("p"), Table("q"), jtFullOuter, false, &l, &r, Condition("q.qid > 10"));
  TKSTSelectList items = Items({{"p", "id"}, {"q", "qid"}});
  join.SetSelectList(items, 1, false);
  join.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(join), SqliteRows("SELECT p.id, q.qid FROM p FULL JOIN q ON p.k = q.k AND p.m = q.m AND q.qid > 10"));
}

TEST_F(JoinTrees, KeysThatCannotBeComparedRaise10328) {
  AddTable("texts", {"tid", "k"}, {{Cell{int64_t{1}}, Cell{std::string("not a date")}}});
  auto dates = factory.Add("dates", {Field("did", fkInteger), Field("k", fkDate)});
  std::vector<TKSTVariant> row;
  row.emplace_back(vkInteger);
  row.back().SetAsInteger(1);
  row.emplace_back(vkDate);
  row.back().SetAsTDate(40000);
  dates->rows.push_back(std::move(row));
  TKSTFields l = Keys({{"texts", "k"}}), r = Keys({{"dates", "k"}});
  TKSTAOJoin join(Table("texts"), Table("dates"), jtInner, false, &l, &r, nullptr);
  TKSTSelectList items = Items({{"texts", "tid"}});
  join.SetSelectList(items, 0, false);
  try {
    join.Execute(true, nullptr, nullptr);
    FAIL() << "no error";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 10328);
  }
}

}  // namespace
}  // namespace kst::test
