// The operators over the engine's own tables: inputs in MEMORY or TEMP read
// through the local cursor, result tables made in TEMP, each query checked
// against SQLite on the same rows, and TEMP left without tables.
#include "engine/sql/algebra/CursorTable.h"

#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/expr/TableScans.h"
#include "engine/sql/algebra/AOGroupBy.h"
#include "engine/sql/algebra/AOJoin.h"
#include "engine/sql/algebra/AOTableExpr.h"
#include "engine/sql/algebra/AOUnion.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "engine/storage/memory/TemporaryDatabaseData.h"
#include "platform/rtl/Exception.h"
#include "tests/engine/sql/algebra/AlgebraFixture.h"
#include "tests/engine/sql/algebra/TestAggregates.h"

namespace kst::test {
namespace {

Cell S(const char* s) { return Cell{std::string(s)}; }

struct Session : TKSTSessionState {};

// Runs every test twice: with the input tables in the TEMP database (parameter true) or in the
// MEMORY one (false). Result tables are always made in TEMP.
class EngineTables : public AlgebraTest, public testing::WithParamInterface<bool> {
 protected:
  // The members temp, memory and session are declared before cursor_factory, so they already exist
  // when it is built from them. GetParam is available here, as it is in the constructor of any
  // TEST_P fixture.
  EngineTables() : cursor_factory(temp, InputDb(), session) {
    // A function-local static runs its initializer once per process, so the expression layer and
    // the table scans are installed once for all tests.
    static const bool installed = [] {
      InstallExpressionLayer();
      InstallTableScans();
      return true;
    }();
    (void)installed;
    temp.ConnectSession(session);
    memory.ConnectSession(session);
    // This replaces the memory factory that the AlgebraTest base installed, keeping it in
    // `previous`. The destructor puts it back before disconnecting the databases, so the base's
    // factory can later restore its own predecessor in reverse order.
    previous = InstallOperatorTableFactory(&cursor_factory);
  }
  ~EngineTables() override {
    InstallOperatorTableFactory(previous);
    memory.DisconnectSession(session);
    temp.DisconnectSession(session);
  }
  // Inputs in TEMP (true) or MEMORY (false).
  TKSTDatabaseData& InputDb() { return GetParam() ? static_cast<TKSTDatabaseData&>(temp) : memory; }

  // The table in the engine and in SQLite.
  void Create(const std::string& name, const std::vector<std::string>& columns, const std::vector<uint8_t>& kinds,
              const std::vector<Row>& rows) {
    AddTable(name, columns, rows, kinds);  // SQLite's copy (and the memory fixture's, unused)
    TKSTFieldDefs fields;
    for (size_t i = 0; i < columns.size(); ++i) {
      TKSTFieldDef* f = fields.AddFieldDef();
      f->SetName(columns[i]);
      // String fields here get size 20, not the 40 the memory fixture uses; the values written by
      // the tests are far shorter.
      f->SetDataType(kinds[i], kinds[i] == fkString ? 20 : 0);
    }
    auto table = cursor_factory.TableOf(InputDb(), name);
    // The table is created in the input database and opened; each row is then written as Append,
    // one SetField per cell, and Post.
    table->Cursor().CreateTable(fields, {}, {});
    table->Open();
    for (const Row& r : rows) {
      table->Append();
      for (size_t i = 0; i < r.size(); ++i) {
        TKSTVariant v(FieldKindToValueKind(kinds[i]));
        if (const int64_t* n = std::get_if<int64_t>(&r[i])) v.SetAsLargeint(*n);
        if (const std::string* s = std::get_if<std::string>(&r[i])) v.SetAsString(*s);
        table->SetField(static_cast<int32_t>(i), v);
      }
      table->Post();
    }
    // Input tables are remembered so that TempTables can leave them out when they live in TEMP.
    input_names.push_back(name);
  }
  // Each call gets a fresh table of the input database for the name. The alias lets conditions and
  // select items qualify fields as a.k or b.k.
  std::unique_ptr<TKSTAO> EngineTable(const std::string& name, const std::string& alias = "") {
    auto table = cursor_factory.TableOf(InputDb(), name);
    return std::make_unique<TKSTAOTable>(name, alias, std::move(table));
  }
  // Counts the tables in TEMP that are not inputs, that is, result tables the operators made and
  // have not yet dropped.
  int32_t TempTables() {
    std::vector<std::string> names;
    temp.GetTableNames(names);
    int32_t n = 0;
    for (const std::string& name : names)
      if (std::find(input_names.begin(), input_names.end(), name) == input_names.end()) ++n;
    return n;
  }

  void SetUp() override {
    // t1 has a null k in row 4 and a k of 4 that t2 lacks, so outer joins produce unmatched rows
    // on both sides. It also has a null v and a null s, and texts that differ only in letter case
    // ('cs', 'Cs').
    Create("t1", {"id", "k", "v", "s"}, {fkInteger, fkInteger, fkInteger, fkString},
           {{I(1), I(1), I(1), S("cs")}, {I(2), I(1), I(7), S("Cs")}, {I(3), I(2), I(2), S("\xE1")},
            {I(4), N, I(8), S("a")}, {I(5), I(4), I(1), N}, {I(6), I(2), N, S("cs")}});
    // t2 has a null k in row 12 and a k of 3 that t1 lacks, plus a null s, so every join kind on k
    // or on s differs from the others.
    Create("t2", {"id2", "k", "w", "s"}, {fkInteger, fkInteger, fkInteger, fkString},
           {{I(10), I(1), I(5), S("cs")}, {I(11), I(1), I(0), S("\xC1")}, {I(12), N, I(9), S("a")},
            {I(13), I(2), I(5), S("Cs")}, {I(14), I(3), I(5), N}});
  }

  TKSTTemporaryDatabaseData temp;
  TKSTMemoryDatabaseData memory;
  Session session;
  TKSTCursorTableFactory cursor_factory;
  TKSTOperatorTableFactory* previous = nullptr;
  std::vector<std::string> input_names;
};

// Sixteen cases: each of four join kinds, on the key k or s, with and without an extra condition
// on non-key columns.
TEST_P(EngineTables, JoinsOfEveryKindMatchSqlite) {
  const struct {
    uint8_t type;
    const char* sql;
  } kinds[] = {{jtInner, "JOIN"}, {jtLeftOuter, "LEFT JOIN"}, {jtRightOuter, "RIGHT JOIN"}, {jtFullOuter, "FULL JOIN"}};
  for (const char* key : {"k", "s"})
    for (bool residual : {false, true})
      for (const auto& kind : kinds) {
        SCOPED_TRACE(std::string(kind.sql) + " on " + key + (residual ? " with residual" : ""));
        TKSTFields l, r;
        // l and r name the equated fields of each side, qualified by the aliases given to
        // EngineTable.
        l.emplace_back("a", key);
        r.emplace_back("b", key);
        TKSTAOJoin join(EngineTable("t1", "a"), EngineTable("t2", "b"), kind.type, false, &l, &r,
                        residual ? Condition("a.v < b.w") : nullptr);
        TKSTSelectList items = Items({{"a", "id"}, {"b", "id2"}});
        join.SetSelectList(items, 1, false);
        join.Execute(true, nullptr, nullptr);
        EXPECT_EQ(Rows(join), SqliteRows(std::string("SELECT a.id, b.id2 FROM t1 a ") + kind.sql + " t2 b ON a." +
                                         key + " = b." + key + (residual ? " AND a.v < b.w" : "")));
      }
  // Each join is a local of its loop pass and is destroyed before the next one, so at this point
  // no result table may remain in TEMP.
  EXPECT_EQ(TempTables(), 0);
}

TEST_P(EngineTables, SetOperationsGroupingDistinctAndOrderMatchSqlite) {
  // Indexing word[kind] requires skUnion, skIntersect and skExcept to be 0, 1 and 2 in that order.
  for (uint8_t kind : {skUnion, skIntersect, skExcept}) {
    auto left = std::make_unique<TKSTAOTableExpr>(EngineTable("t1"));
    TKSTSelectList li = Items({{"", "k"}});
    left->SetSelectList(li, 0, false);
    auto right = std::make_unique<TKSTAOTableExpr>(EngineTable("t2"));
    TKSTSelectList ri = Items({{"", "k"}});
    right->SetSelectList(ri, 0, false);
    TKSTAOUnion u(std::move(left), std::move(right), kind, nullptr, nullptr, false, true, nullptr);
    u.Execute(true, nullptr, nullptr);
    const char* word[] = {"UNION", "INTERSECT", "EXCEPT"};
    // Without ALL, the set operations drop duplicates and treat nulls as equal. With t1.k =
    // {1,1,2,NULL,4,2} and t2.k = {1,1,NULL,2,3}: UNION gives NULL,1,2,3,4; INTERSECT gives
    // NULL,1,2; EXCEPT gives 4.
    EXPECT_EQ(Rows(u), SqliteRows(std::string("SELECT k FROM t1 ") + word[kind] + " SELECT k FROM t2"));
  }
  {
    Feed feed;
    TKSTFields groups;
    groups.emplace_back("", "k");
    TKSTSelectList items = Items({{"", "k"}});
    // Computed items get no field, only the display name given here ("n", then "sv"); their
    // expression is attached on the next line.
    items.emplace_back("", "", true, "n");
    items.back().Expression = std::make_unique<TKSTExpression>(std::make_unique<CountStar>(&feed));
    items.emplace_back("", "", true, "sv");
    items.back().Expression = std::make_unique<TKSTExpression>(std::make_unique<Sum>("v"));
    auto child = EngineTable("t1");
    // Rows with id > 1 give the groups k=1 (n 1, sv 7), k=2 (n 2, sv 2, since the null v of row 6
    // is skipped), k=NULL (1, 8) and k=4 (1, 1).
    child->AddCondition(Condition("id > 1").release());
    TKSTAOGroupBy g(std::move(child), &groups, items, 2);
    g.SetSelectList(items, 2, false);
    g.Execute(true, nullptr, nullptr);
    EXPECT_EQ(Rows(g), SqliteRows("SELECT k, COUNT(*), SUM(v) FROM t1 WHERE id > 1 GROUP BY k"));
  }
  {
    TKSTAOTableExpr layer(EngineTable("t1"));
    TKSTSelectList items = Items({{"", "k"}, {"", "s"}});
    // Distinct pairs of (k, s) are compared as a multiset, because the SQL has no ORDER BY.
    layer.SetSelectList(items, 1, true);
    layer.SetOrderBy("k;s", "k", "");
    layer.Execute(true, nullptr, nullptr);
    EXPECT_EQ(Rows(layer), SqliteRows("SELECT DISTINCT k, s FROM t1"));
  }
  {
    TKSTAOTableExpr layer(EngineTable("t2"));
    TKSTSelectList items = Items({{"", "id2"}, {"", "w"}});
    layer.SetSelectList(items, 1, false);
    // The result is compared in order with ORDER BY w DESC, id2, so the second list names the
    // descending fields. This gives 12|9, 10|5, 13|5, 14|5, 11|0, with ties on w kept in id2
    // order.
    layer.SetOrderBy("w;id2", "w", "");
    layer.Execute(true, nullptr, nullptr);
    EXPECT_EQ(Rows(layer, true), SqliteRows("SELECT id2, w FROM t2 ORDER BY w DESC, id2", true));
  }
  EXPECT_EQ(TempTables(), 0);
}

TEST_P(EngineTables, AFailedFillLeavesNoTableInTemp) {
  auto layer = std::make_unique<TKSTAOTableExpr>(EngineTable("t1"));
  TKSTSelectList items = Items({{"", "id"}});
  items.emplace_back("", "", true, "q");
  // The division by zero at id 3 makes the fill fail after rows 1 and 2.
  items.back().Expression = Value("10 / (id - 3)");
  layer->SetSelectList(items, 1, false);
  EXPECT_ANY_THROW(layer->Execute(true, nullptr, nullptr));
  // The half-filled result table stays in TEMP while the layer lives; it goes only when the layer
  // is destroyed.
  EXPECT_EQ(TempTables(), 1);
  layer.reset();
  EXPECT_EQ(TempTables(), 0);
}

// Names the two instances Memory and Temp after the input database.
INSTANTIATE_TEST_SUITE_P(InputsIn, EngineTables, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Temp" : "Memory"; });

// A local cursor whose close raises as a failing platform would (after it
// let its table go, as every close does).
class CloseRaisingCursor : public TKSTLocalCursor {
 public:
  explicit CloseRaisingCursor(std::function<void()> failure, int& closes)
      : failure_(std::move(failure)), closes_(closes) {
    // The cursor starts with its table marked open, so it needs closing.
    TableOpened = true;
  }
  // The flag is cleared and the close counted before the failure is raised, so the table counts as
  // let go even when the close raises.
  void CloseTable() override {
    TableOpened = false;
    ++closes_;
    failure_();
  }

 private:
  std::function<void()> failure_;
  int& closes_;
};

// A table whose close raises, whatever it raises (no memory, the
// platform, the engine), is given up without ending the process.
TEST(CursorTableClose, ATableWhoseCloseRaisesIsGivenUpWithoutEndingTheProcess) {
  // One failure of each exception family: the standard library's std::bad_alloc, the platform's
  // exception and the engine's exception.
  const std::vector<std::pair<const char*, std::function<void()>>> failures = {
      {"no memory", [] { throw std::bad_alloc(); }},
      {"the platform", [] { throw platform::Exception("refused by the platform"); }},
      {"the engine", [] { throw EKSTException(99995, "refused by the engine"); }},
  };
  for (const auto& [what, failure] : failures) {
    SCOPED_TRACE(what);
    int closes = 0;
    { TKSTCursorTable table(std::make_unique<CloseRaisingCursor>(failure, closes)); }
    // Exactly one close: a failed close is not tried again.
    EXPECT_EQ(closes, 1);
  }
}

}  // namespace
}  // namespace kst::test
