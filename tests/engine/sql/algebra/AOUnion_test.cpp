#include "engine/sql/algebra/AOUnion.h"

#include <map>

#include "engine/sql/algebra/AOTableExpr.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "tests/engine/sql/algebra/AlgebraFixture.h"

namespace kst::test {
namespace {


class SetOperations : public AlgebraTest {
 protected:
  void SetUp() override {
    // Repeats on both sides, in and out of order, with nulls.
    AddTable("t1", {"a", "b"},
             {{I(1), I(1)}, {I(2), N}, {I(1), I(1)}, {I(3), I(3)}, {I(2), N}, {I(1), I(1)}, {N, N}, {I(5), I(5)},
              {I(2), N}});
    AddTable("t2", {"a", "b"},
             {{I(1), I(1)}, {I(2), N}, {I(2), N}, {I(2), N}, {I(2), N}, {N, N}, {I(4), I(4)}, {I(1), I(2)}});
    AddTable("empty", {"a", "b"}, {}, {fkInteger, fkInteger});
  }
  Multiset Run(uint8_t kind, bool all, const std::string& left = "t1", const std::string& right = "t2") {
    TKSTAOUnion u(Table(left), Table(right), kind, nullptr, nullptr, false, !all, nullptr);
    u.Execute(true, nullptr, nullptr);
    Multiset rows = Rows(u);
    return rows;
  }
  // The ALL forms by counting: m + n, min(m, n) and max(m - n, 0) copies.
  Multiset Reference(uint8_t kind, const std::string& left = "t1", const std::string& right = "t2") {
    std::map<std::string, int> m, n;
    for (const std::string& r : SqliteRows("SELECT a, b FROM " + left)) ++m[r];
    for (const std::string& r : SqliteRows("SELECT a, b FROM " + right)) ++n[r];
    Multiset out;
    std::map<std::string, int> keys = m;
    for (const auto& [r, c] : n) keys[r] += 0;
    for (const auto& [r, unused] : keys) {
      const int copies = kind == skUnion ? m[r] + n[r] : kind == skIntersect ? std::min(m[r], n[r])
                                                                              : std::max(m[r] - n[r], 0);
      for (int i = 0; i < copies; ++i) out.push_back(r);
    }
    return Sorted(out);
  }
};

TEST_F(SetOperations, FormsWithoutAllGiveDistinctRowsAsSqliteDoes) {
  EXPECT_EQ(Run(skUnion, false), SqliteRows("SELECT a, b FROM t1 UNION SELECT a, b FROM t2"));
  EXPECT_EQ(Run(skIntersect, false), SqliteRows("SELECT a, b FROM t1 INTERSECT SELECT a, b FROM t2"));
  EXPECT_EQ(Run(skExcept, false), SqliteRows("SELECT a, b FROM t1 EXCEPT SELECT a, b FROM t2"));
  EXPECT_EQ(Run(skExcept, false, "t2", "t1"), SqliteRows("SELECT a, b FROM t2 EXCEPT SELECT a, b FROM t1"));
  EXPECT_EQ(factory.TemporaryCount(), 0);
}

TEST_F(SetOperations, AllFormsKeepTheStandardNumberOfCopies) {
  EXPECT_EQ(Run(skUnion, true), Reference(skUnion));
  EXPECT_EQ(Run(skUnion, true), SqliteRows("SELECT a, b FROM t1 UNION ALL SELECT a, b FROM t2"));
  EXPECT_EQ(Run(skIntersect, true), Reference(skIntersect));
  EXPECT_EQ(Run(skExcept, true), Reference(skExcept));
  EXPECT_EQ(Run(skIntersect, true, "t2", "t1"), Reference(skIntersect, "t2", "t1"));
  EXPECT_EQ(Run(skExcept, true, "t2", "t1"), Reference(skExcept, "t2", "t1"));
}

TEST_F(SetOperations, AnEmptyRightInput) {
  EXPECT_TRUE(Run(skIntersect, false, "t1", "empty").empty());
  EXPECT_EQ(Run(skExcept, true, "t1", "empty"), SqliteRows("SELECT a, b FROM t1"));
  EXPECT_EQ(Run(skExcept, false, "t1", "empty"), SqliteRows("SELECT DISTINCT a, b FROM t1"));
  EXPECT_EQ(Run(skUnion, false, "empty", "t2"), SqliteRows("SELECT DISTINCT a, b FROM t2"));
}

// Extra columns of either side are left out; no pair at all raises 10339. A
// BLOB pair is carried by UNION ALL and refused by the forms that compare.
TEST_F(AlgebraTest, UnionPairsColumnsByPositionNameOrList) {
  AddTable("p", {"a", "b"}, {{Cell{int64_t{1}}, Cell{int64_t{2}}}});
  AddTable("q", {"b"}, {{Cell{int64_t{7}}}});
  TKSTAOUnion by_position(Table("p"), Table("q"), skUnion, nullptr, nullptr, false, false, nullptr);
  by_position.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(by_position), (Multiset{"1", "7"}));
  TKSTAOUnion by_name(Table("p"), Table("q"), skUnion, nullptr, nullptr, true, false, nullptr);
  by_name.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(by_name), (Multiset{"2", "7"}));

  auto code = [&](auto make) {
    try {
      make();
    } catch (const EKSTException& e) {
      return e.NativeErrorCode();
    }
    return 0;
  };
  TKSTFields none;
  EXPECT_EQ(code([&] { TKSTAOUnion u(Table("p"), Table("q"), skUnion, nullptr, nullptr, true, true, &none); }),
            10337);
  AddTable("r", {"c"}, {{Cell{int64_t{3}}}});
  EXPECT_EQ(code([&] { TKSTAOUnion u(Table("p"), Table("r"), skUnion, nullptr, nullptr, true, true, nullptr); }),
            10339);
  factory.Add("blobs", {Field("pic", fkBlob)});
  for (const uint8_t kind : {skUnion, skIntersect, skExcept})
    for (const bool distinct : {true, false}) {
      if (kind == skUnion && !distinct) continue;
      EXPECT_EQ(code([&] {
                  TKSTAOUnion u(Table("blobs"), Table("blobs"), kind, nullptr, nullptr, false, distinct, nullptr);
                }),
                30857);
    }
  EXPECT_EQ(
      code([&] { TKSTAOUnion u(Table("blobs"), Table("blobs"), skUnion, nullptr, nullptr, false, false, nullptr); }),
      0);
  EXPECT_EQ(code([&] { TKSTAOUnion u(Table("p"), Table("q"), 7, nullptr, nullptr, false, true, nullptr); }), 10336);
}

}  // namespace
}  // namespace kst::test

namespace kst::test {
namespace {

// The inputs' select lists decide the pairs and the names, not the order of
// their tables' fields.
TEST_F(AlgebraTest, UnionPairsTheInputsSelectListsInTheirOrder) {
  AddTable("p", {"a", "b"}, {{Cell{int64_t{1}}, Cell{int64_t{2}}}, {Cell{int64_t{3}}, Cell{int64_t{4}}}});
  AddTable("q", {"x", "y"}, {{Cell{int64_t{2}}, Cell{int64_t{1}}}, {Cell{int64_t{5}}, Cell{int64_t{6}}}});
  auto select = [&](const std::string& table, std::vector<std::pair<std::string, std::string>> refs,
                    std::vector<std::string> aliases) {
    auto layer = std::make_unique<TKSTAOTableExpr>(Table(table));
    TKSTSelectList items = Items(refs);
    for (size_t i = 0; i < aliases.size(); ++i) items[i].Alias = aliases[i];
    layer->SetSelectList(items, static_cast<int32_t>(items.size()) - 1, false);
    return layer;
  };
  for (bool all : {false, true}) {
    TKSTAOUnion u(select("p", {{"", "b"}, {"", "a"}}, {"first", "second"}), select("q", {{"", "x"}, {"", "y"}}, {}),
                  skUnion, nullptr, nullptr, false, !all, nullptr);
    u.Execute(true, nullptr, nullptr);
    EXPECT_EQ(Rows(u),
              SqliteRows(std::string("SELECT b, a FROM p UNION ") + (all ? "ALL " : "") + "SELECT x, y FROM q"));
    EXPECT_EQ(u.Column(0).Name, "first");
  }
  TKSTAOUnion by_name(select("p", {{"", "b"}, {"", "a"}}, {"y", "x"}), select("q", {{"", "x"}, {"", "y"}}, {}),
                      skExcept, nullptr, nullptr, true, true, nullptr);
  by_name.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(by_name), SqliteRows("SELECT b, a FROM p EXCEPT SELECT y, x FROM q"));
}

}  // namespace
}  // namespace kst::test
