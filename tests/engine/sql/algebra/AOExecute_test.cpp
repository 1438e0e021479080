#include <cstdio>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "engine/sql/algebra/AOJoin.h"
#include "engine/sql/algebra/AOSQLTopRowCount.h"
#include "engine/sql/algebra/AOTableExpr.h"
#include "engine/sql/algebra/AlgebraErrors.h"
#include "engine/sql/algebra/SlowRowTrace.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/Clock.h"
#include "tests/engine/sql/algebra/AlgebraFixture.h"

namespace kst::test {
namespace {


class Execution : public AlgebraTest {
 protected:
  void SetUp() override {
    AddTable("t", {"id", "a", "b"},
             {{I(1), I(2), N}, {I(2), I(1), I(1)}, {I(3), I(2), N}, {I(4), N, N}, {I(5), I(1), I(1)},
              {I(6), N, N}, {I(7), I(2), I(3)}, {I(8), I(2), N}});
  }
  // SELECT [DISTINCT] <items> FROM t through the expression layer.
  std::unique_ptr<TKSTAO> Select(const std::vector<std::pair<std::string, std::string>>& refs, bool distinct) {
    auto layer = std::make_unique<TKSTAOTableExpr>(Table("t"));
    TKSTSelectList items = Items(refs);
    layer->SetSelectList(items, static_cast<int32_t>(items.size()) - 1, distinct);
    return layer;
  }
};

TEST_F(Execution, DistinctDropsRepeatsInAndOutOfOrderAndTreatsNullsAsEqual) {
  auto op = Select({{"", "a"}, {"", "b"}}, true);
  op->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*op), SqliteRows("SELECT DISTINCT a, b FROM t"));
  // The first of equal rows stays: (2, NULL) comes from id 1.
  EXPECT_EQ(Rows(*op, true).front(), "2|NULL");
}

TEST_F(Execution, DistinctOverABlobColumnRaisesAClearErrorAndLeavesNoTable) {
  factory.Add("pics", {Field("id", fkInteger), Field("pic", fkBlob)});
  auto layer = std::make_unique<TKSTAOTableExpr>(Table("pics"));
  TKSTSelectList items = Items({{"", "pic"}});
  layer->SetSelectList(items, 0, true);
  try {
    layer->Execute(true, nullptr, nullptr);
    FAIL() << "no error";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), kErrAODistinctBlob.code);
  }
  layer.reset();
  EXPECT_EQ(factory.TemporaryCount(), 0);
}

TEST_F(Execution, DistinctOverAMemoColumnComparesItsText) {
  auto data = factory.Add("notes", {Field("n", fkMemo)});
  for (const char* text : {"x", "y", "x", "y", "z"}) {
    std::vector<TKSTVariant> row;
    row.emplace_back(vkString);
    row.back().SetAsString(text);
    data->rows.push_back(std::move(row));
  }
  auto layer = std::make_unique<TKSTAOTableExpr>(Table("notes"));
  TKSTSelectList items = Items({{"", "n"}});
  layer->SetSelectList(items, 0, true);
  layer->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*layer).size(), 3u);
}

TEST_F(Execution, TopWithAFirstRowTakesTheRowsFromThere) {
  auto top = std::make_unique<TKSTAOSQLTopRowCount>(Select({{"", "id"}}, false));
  top->SetTop(2, 3);
  top->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*top, true), (Multiset{"2", "3", "4"}));
}

// The first row and the count refer to the rows that meet the join's
// residual condition.
TEST_F(Execution, TopOverAJoinCountsOnlyRowsThatMeetItsCondition) {
  AddTable("u", {"uid", "a"}, {{I(10), I(1)}, {I(11), I(2)}});
  TKSTFields l, r;
  l.emplace_back("t", "a");
  r.emplace_back("u", "a");
  auto join = std::make_unique<TKSTAOJoin>(Table("t"), Table("u"), jtInner, false, &l, &r, nullptr);
  join->AddCondition(Condition("t.id > 2").release());
  TKSTSelectList items = Items({{"t", "id"}, {"u", "uid"}});
  join->SetSelectList(items, 1, false);
  auto top = std::make_unique<TKSTAOSQLTopRowCount>(std::move(join));
  top->SetTop(2, 2);
  top->Execute(true, nullptr, nullptr);
  const Multiset all = SqliteRows("SELECT t.id, u.uid FROM t JOIN u ON t.a = u.a WHERE t.id > 2");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(Rows(*top).size(), 2u);
}

TEST_F(Execution, ResultTablesAreGoneAfterTheStatementAndAfterAFailedFill) {
  {
    auto op = Select({{"", "a"}}, true);
    op->Execute(true, nullptr, nullptr);
    EXPECT_EQ(factory.TemporaryCount(), 1);
    EXPECT_EQ(factory.last_spec.DatabaseName, "TEMP");
    EXPECT_EQ(factory.last_spec.TableName.rfind("TEMPORARY_TABLE_{", 0), 0u);
  }
  EXPECT_EQ(factory.TemporaryCount(), 0);
  factory.fail_post_after = 3;
  {
    auto op = Select({{"", "id"}}, false);
    EXPECT_THROW(op->Execute(true, nullptr, nullptr), EKSTException);
    EXPECT_EQ(factory.TemporaryCount(), 1);
  }
  EXPECT_EQ(factory.TemporaryCount(), 0);
  // Two materializations never share a name.
  factory.fail_post_after = -1;
  auto x = Select({{"", "id"}}, false);
  auto y = Select({{"", "id"}}, false);
  x->Execute(true, nullptr, nullptr);
  y->Execute(true, nullptr, nullptr);
  EXPECT_NE(x->ResultTable->TableName(), y->ResultTable->TableName());
}

// A result holds values: every autoinc kind becomes its plain integer kind,
// so the null of a missing outer side is not numbered.
TEST_F(AlgebraTest, EveryAutoincKindBecomesAPlainIntegerInResultTables) {
  for (uint8_t kind = fkAutoInc; kind <= fkAutoIncCardinal; ++kind) {
    SCOPED_TRACE(static_cast<int>(kind));
    factory.tables.clear();
    auto l = factory.Add("l", {Field("k", fkInteger)});
    auto r = factory.Add("r", {Field("rid", kind), Field("k", fkInteger)});
    std::vector<TKSTVariant> row;
    row.emplace_back(vkInteger);
    row.back().SetAsInteger(1);
    l->rows.push_back(std::move(row));
    for (bool with_list : {false, true}) {
      TKSTFields lk, rk;
      lk.emplace_back("l", "k");
      rk.emplace_back("r", "k");
      auto join = std::make_unique<TKSTAOJoin>(Table("l"), Table("r"), jtLeftOuter, false, &lk, &rk, nullptr);
      TKSTSelectList items = Items({{"l", "k"}, {"r", "rid"}});
      if (with_list)
        join->SetSelectList(items, 1, false);
      else
        join->MarkUsed(1);
      join->Execute(true, nullptr, nullptr);
      for (const TKSTOperatorFieldDef& f : factory.last_spec.Fields) EXPECT_FALSE(IsAutoincFieldKind(f.DataType));
      // Without a list the join key is a used column too.
      EXPECT_EQ(Rows(*join), (Multiset{with_list ? "1|NULL" : "1|NULL|NULL"}));
    }
  }
}

uint32_t g_traced_rows = 0;
void CountTrace(int64_t, uint32_t) { ++g_traced_rows; }

TEST_F(Execution, SlowRowsAreTracedToTheInstalledSinkAndNeverToTheStandardStreams) {
  uint32_t now = 0;
  platform::ClockHooks previous = platform::SetClockHooks({nullptr, [&] { return now += 7; }});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto op = Select({{"", "id"}}, false);
  op->Execute(true, nullptr, nullptr);
  InstallSlowRowTrace(CountTrace);
  auto traced = Select({{"", "id"}}, false);
  traced->Execute(true, nullptr, nullptr);
  InstallSlowRowTrace(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  platform::SetClockHooks(previous);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_traced_rows, 8u);
}

TEST_F(Execution, ReadLocksAreTakenAroundExecuteAndGivenBackByTheTree) {
  auto table = factory.Open("t");
  MemTable* raw = table.get();
  {
    auto op = std::make_unique<TKSTAOTableExpr>(std::make_unique<TKSTAOTable>("t", "", std::move(table)));
    EXPECT_TRUE(op->OpenTables());
    EXPECT_TRUE(op->LockTables());
    EXPECT_EQ(raw->locks_held, 1);
    EXPECT_TRUE(op->UnlockTables());
    EXPECT_EQ(raw->locks_held, 0);
    EXPECT_TRUE(op->LockTables());
  }
  // Freed with its lock held, the table operator gave it back.
}

// A table that raises as it is given up (no memory for the close, the
// platform refusing a file call) does not end the process: an operator
// freed with its table locked, or with its temporary result table, gives
// up every table whatever each one's close raised.
TEST_F(Execution, AnOperatorFreedWhileItsTablesRaiseOnClosingDoesNotEndTheProcess) {
  const std::vector<std::pair<const char*, std::function<void()>>> failures = {
      {"no memory", [] { throw std::bad_alloc(); }},
      {"the platform", [] { throw platform::Exception("refused by the platform"); }},
      {"the engine", [] { throw EKSTException(99996, "refused by the engine"); }},
  };
  for (const auto& [what, failure] : failures) {
    SCOPED_TRACE(what);
    auto table = factory.Open("t");
    MemTable* raw = table.get();
    int given_up = 0;
    raw->on_give_up = [&, fail = failure] {
      ++given_up;
      fail();
    };
    {
      auto op = std::make_unique<TKSTAOTableExpr>(std::make_unique<TKSTAOTable>("t", "", std::move(table)));
      EXPECT_TRUE(op->OpenTables());
      EXPECT_TRUE(op->LockTables());
    }
    EXPECT_EQ(given_up, 2);  // its lock, then its table
    const size_t tables = factory.tables.size();
    auto op = Select({{"", "id"}}, false);
    op->Execute(true, nullptr, nullptr);
    auto* result = dynamic_cast<MemTable*>(op->ResultTable.get());
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->Temporary());
    result->on_give_up = failure;
    op.reset();
    EXPECT_EQ(factory.tables.size(), tables);
  }
}

TEST_F(Execution, ColumnAccessOutsideTheColumnsRaisesItsCode) {
  auto op = Select({{"", "id"}}, false);
  TKSTVariant v;
  auto code = [&](auto f) {
    try {
      f();
    } catch (const EKSTException& e) {
      return e.NativeErrorCode();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { op->GetFieldValue(v, 99, true); }), 10307);
  EXPECT_EQ(code([&] { op->GetFieldDataType(-1); }), 10376);
  EXPECT_EQ(code([&] { op->GetFieldSize(99); }), 10377);
  EXPECT_EQ(code([&] { op->GetFieldPrecision(99); }), 10378);
  EXPECT_EQ(code([&] { op->GetSourceFieldName(99, false); }), 10306);
  EXPECT_EQ(code([&] { op->GetVisibleDisplayName(1); }), 20243);
  TKSTSelectList missing = Items({{"", "nope"}});
  auto other = std::make_unique<TKSTAOTableExpr>(Table("t"));
  EXPECT_EQ(code([&] { other->SetSelectList(missing, 0, false); }), 10305);
  TKSTSelectList wrong = Items({{"x", "id"}});
  auto table = Table("t", "tt");
  EXPECT_EQ(code([&] { table->SetSelectList(wrong, 0, false); }), 30327);
}

}  // namespace
}  // namespace kst::test

namespace kst::test {
namespace {

class Ordering : public AlgebraTest {
 protected:
  void SetUp() override {
    AddTable("t", {"id", "a", "s"},
             {{I(1), I(2), Cell{std::string("b")}}, {I(2), I(1), Cell{std::string("B")}},
              {I(3), I(2), N}, {I(4), N, Cell{std::string("a")}}, {I(5), I(1), Cell{std::string("c")}},
              {I(6), I(3), Cell{std::string("A")}}});
  }
  std::unique_ptr<TKSTAOTableExpr> Layer(TKSTSelectList items, bool distinct = false) {
    auto layer = std::make_unique<TKSTAOTableExpr>(Table("t"));
    layer->SetSelectList(items, static_cast<int32_t>(items.size()) - 1, distinct);
    return layer;
  }
};

TEST_F(Ordering, OrderByIndexesTheResultWithDirectionsAndDisplayNames) {
  TKSTSelectList items = Items({{"", "id"}, {"", "a"}});
  items[0].Alias = "x";
  auto layer = Layer(std::move(items));
  layer->SetOrderBy("a;x", "a", "");
  layer->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*layer, true), SqliteRows("SELECT id AS x, a FROM t ORDER BY a DESC, x", true));
}

TEST_F(Ordering, OrderByWithDistinctIsAppliedAfterTheFill) {
  auto layer = Layer(Items({{"", "a"}}), true);
  layer->SetOrderBy("a", "a", "");
  layer->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*layer, true), SqliteRows("SELECT DISTINCT a FROM t ORDER BY a DESC", true));
}

TEST_F(Ordering, ATableHandsItsOrderToTheLayerAboveWhenNoIndexServesIt) {
  auto table = Table("t");
  table->SetOrderBy("id", "id", "");
  auto layer = std::make_unique<TKSTAOTableExpr>(std::move(table));
  TKSTSelectList items = Items({{"", "a"}});
  layer->SetSelectList(items, 0, false);
  layer->Execute(true, nullptr, nullptr);
  // The layer's copy is ordered by a column of its own passing id through.
  EXPECT_EQ(Rows(*layer, true), SqliteRows("SELECT a FROM t ORDER BY id DESC", true));
}

// The table shows `a` as `x`: the layer orders by its x, descending still.
TEST_F(Ordering, AHandedOverOrderFollowsTheShownNameWithItsDirection) {
  auto table = Table("t");
  TKSTSelectList items = Items({{"", "a"}, {"", "id"}});
  items[0].Alias = "x";
  table->SetSelectList(items, 1, false);
  table->SetOrderBy("a;id", "a", "");
  TKSTAOTableExpr layer(std::move(table));
  TKSTSelectList all = Items({{"", "x"}, {"", "id"}});
  layer.SetSelectList(all, 1, false);
  layer.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(layer, true), SqliteRows("SELECT a AS x, id FROM t ORDER BY a DESC, id", true));
}

TEST_F(Ordering, TopWithOrderByAtOneOperatorLeavesTheLimitToTheTopAbove) {
  auto layer = Layer(Items({{"", "id"}}));
  layer->SetOrderBy("id", "id", "");
  layer->SetTop(1, 2);
  EXPECT_EQ(layer->RowLimit, -1);
  auto top = std::make_unique<TKSTAOSQLTopRowCount>(std::move(layer));
  top->SetTop(1, 2);
  top->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*top, true), (Multiset{"6", "5"}));
}

TEST_F(Ordering, ExpressionColumnsAreComputedInTheLayer) {
  TKSTSelectList items = Items({{"", "id"}});
  items.emplace_back("", "", true, "a1");
  items.back().Expression = Value("a * 10 + id");
  auto layer = Layer(std::move(items));
  layer->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*layer), SqliteRows("SELECT id, a * 10 + id FROM t"));
  EXPECT_EQ(layer->GetVisibleDisplayName(1), "a1");
}

}  // namespace
}  // namespace kst::test

namespace kst::test {
namespace {

TEST_F(AlgebraTest, AnEmptyInputGivesAnEmptyResultWithTheSelectedFields) {
  AddTable("e", {"id", "name"}, {}, {fkInteger, fkString});
  auto layer = std::make_unique<TKSTAOTableExpr>(Table("e"));
  TKSTSelectList items = Items({{"", "name"}, {"", "id"}});
  items[0].Alias = "who";
  layer->SetSelectList(items, 1, false);
  layer->Execute(true, nullptr, nullptr);
  EXPECT_TRUE(Rows(*layer).empty());
  ASSERT_EQ(factory.last_spec.Fields.size(), 2u);
  EXPECT_EQ(factory.last_spec.Fields[0].Name, "id");
  EXPECT_EQ(factory.last_spec.Fields[1].DataType, fkString);
  EXPECT_EQ(layer->GetVisibleDisplayName(0), "who");
  auto* table = static_cast<MemTable*>(layer->ResultTable.get());
  EXPECT_EQ(table->projection, (std::vector<std::string>{"name", "id"}));
  EXPECT_EQ(table->projection_display, (std::vector<std::string>{"who", "id"}));
}

TEST_F(AlgebraTest, TheSameColumnNamedTwiceIsShownTwice) {
  AddTable("t", {"id", "a"}, {{Cell{int64_t{1}}, Cell{int64_t{2}}}});
  auto layer = std::make_unique<TKSTAOTableExpr>(Table("t"));
  TKSTSelectList items = Items({{"", "a"}, {"", "id"}});
  // The parser keeps a repeated plain column as an expression of its own.
  items.emplace_back("", "", true, "a_1");
  items.back().DuplicateName = true;
  items.back().Expression = Value("a");
  layer->SetSelectList(items, 2, false);
  layer->Execute(true, nullptr, nullptr);
  EXPECT_EQ(layer->VisibleCount(), 3);
  EXPECT_EQ(Rows(*layer), (Multiset{"2|1|2"}));
}

}  // namespace
}  // namespace kst::test
