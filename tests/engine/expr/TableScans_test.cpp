// Table scans on memory and temporary tables: the combination of key
// conditions cell by cell against what the conditions mean, contradictions
// and equalities found before any record is read, key ranges, FindKey and
// Locate, and a randomized check that whatever index the scan chooses, the
// rows found are exactly those that pass the whole condition.
#include "engine/expr/TableScans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/expr/Expression.h"
#include "engine/expr/IndexConditions.h"
#include "engine/expr/ScanErrors.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "engine/storage/memory/TemporaryDatabaseData.h"
#include "platform/sys/ByteOrder.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;
using Outcome = TKSTTableScans::TKSTCombineOutcome;

// ---------------------------------------------------------------- the table

// Keys of one or two integer columns, compared over the first `columns`.
struct Key {
  int a, b;
  int columns;
};
int CompareKeys(int a1, int b1, int a2, int b2, int columns) {
  if (a1 != a2) return a1 < a2 ? -1 : 1;
  if (columns < 2 || b1 == b2) return 0;
  return b1 < b2 ? -1 : 1;
}
bool Holds(uint8_t op, int r) {
  switch (op) {
    case sopEqual: return r == 0;
    case sopLess: return r < 0;
    case sopGreater: return r > 0;
    case sopLessOrEqual: return r <= 0;
    default: return r >= 0;
  }
}

// Every cell of the combination table, for key column counts 1 and 2 and
// keys around each other, against the sets of two-column keys the
// conditions describe: what a cell keeps must describe exactly the keys that
// both conditions accept, and "empty" must mean that none does.
TEST(CombineConditionsTest, EveryCellKeepsExactlyTheKeysBothConditionsAccept) {
  const uint8_t ops[] = {sopEqual, sopLess, sopGreater, sopLessOrEqual, sopGreaterOrEqual};
  std::set<std::pair<int, int>> cells_seen;
  for (uint8_t oa : ops)
    for (uint8_t ob : ops)
      for (int ca = 1; ca <= 2; ++ca)
        for (int cb = 1; cb <= 2; ++cb)
          for (int ka = 0; ka < 9; ++ka)
            for (int kb = 0; kb < 9; ++kb) {
              const Key a{ka / 3, ka % 3, ca}, b{kb / 3, kb % 3, cb};
              TKSTScanSearchCondition A, B;
              A.SearchOperator = oa, A.KeyColumnCount = ca;
              B.SearchOperator = ob, B.KeyColumnCount = cb;
              if (!TKSTTableScans::CanCombineConditions(A, B)) continue;
              const int r = CompareKeys(a.a, a.b, b.a, b.b, std::min(ca, cb));
              const Outcome o = TKSTTableScans::CombineOutcome(oa, ob, r, ca, cb);
              cells_seen.insert({oa * 10 + ob, r});
              const Key* kept = nullptr;
              uint8_t kept_op = 0;
              const Key& fewer = cb < ca ? b : a;
              const Key& more = cb > ca ? b : a;
              switch (o) {
                case Outcome::KeepA: kept = &a, kept_op = oa; break;
                case Outcome::KeepB: kept = &b, kept_op = ob; break;
                case Outcome::KeepFewer: kept = &fewer, kept_op = &fewer == &a ? oa : ob; break;
                case Outcome::KeepMore: kept = &more, kept_op = &more == &a ? oa : ob; break;
                case Outcome::KeepMoreAsEqual: kept = &more, kept_op = sopEqual; break;
                default: break;
              }
              for (int x = -1; x <= 3; ++x)
                for (int y = -1; y <= 3; ++y) {
                  const bool both = Holds(oa, CompareKeys(x, y, a.a, a.b, ca)) &&
                                    Holds(ob, CompareKeys(x, y, b.a, b.b, cb));
                  SCOPED_TRACE(testing::Message() << int(oa) << " " << int(ob) << " r=" << r << " counts " << ca
                                                  << "," << cb << " keys " << ka << "," << kb << " at " << x
                                                  << "," << y);
                  if (o == Outcome::Empty) {
                    ASSERT_FALSE(both);
                  }
                  if (kept != nullptr) {
                    ASSERT_EQ(Holds(kept_op, CompareKeys(x, y, kept->a, kept->b, kept->columns)), both);
                  }
                }
            }
  EXPECT_EQ(cells_seen.size(), 75u);  // 25 operator pairs, each with r < 0, 0, > 0
}

// A memory table (K, I, J, S) whose cursor is a TestCursor with the same
// columns, so filter trees bind to it.
class ScanFixture {
 public:
  explicit ScanFixture(TKSTDatabaseData& db, const char* name) : c({{"K", fkInteger}, {"I", fkInteger}, {"J", fkInteger}, {"S", fkString, 10}}), db_(db) {
    InstallExpressionLayer();
    db_.ConnectSession(session);
    c.Session = &session;
    c.TableName = name;
  }
  ~ScanFixture() {
    if (table != nullptr) table->CloseTable(c);
  }

  void Create(const std::vector<std::vector<std::string>>& index_columns,
              const std::vector<std::vector<std::string>>& directions = {},
              const std::vector<std::vector<std::string>>& cases = {}) {
    TKSTIndexDefs indexes;
    for (size_t n = 0; n < index_columns.size(); ++n) {
      TKSTIndexDef* i = indexes.AddIndexDef();
      i->SetName("X" + std::to_string(n));
      std::vector<std::string> d = n < directions.size() ? directions[n] : std::vector<std::string>{};
      std::vector<std::string> cs = n < cases.size() ? cases[n] : std::vector<std::string>{};
      d.resize(index_columns[n].size());
      cs.resize(index_columns[n].size());
      i->SetColumns(index_columns[n], d, cs);
    }
    table = db_.GetTableData(c);
    table->CreateTable(c, c.PhysicalFieldDefs, indexes, TKSTConstraintDefs{});
    table->OpenTable(c);
    c.RecordBitmap = std::make_unique<TKSTRecordBitmap>(table);
  }
  int32_t IndexID(int n) { return table->IndexManager()->IndexDefs().GetItem(n)->ObjectID; }

  void Insert(int k, std::optional<int> i, std::optional<int> j, std::optional<std::string> s) {
    c.InitRecord(c.CurrentRecord, false);
    TKSTVariant v(vkInteger);
    v.SetAsInteger(k);
    c.Set(0, v);
    if (i) v.SetAsInteger(*i), c.Set(1, v);
    if (j) v.SetAsInteger(*j), c.Set(2, v);
    if (s) {
      TKSTVariant t(vkString);
      t.SetAsString(*s);
      c.Set(3, t);
    }
    ASSERT_TRUE(table->InsertRecord(c));
  }
  int K() { return platform::DecodeInt32(c.CurrentRecord + c.PhysicalFieldDefs.GetFieldDef(0)->MemoryOffset); }

  void Filter(const std::string& text, bool case_insensitive = false) {
    auto* e = new TKSTExpression;
    c.FilterExpression = TKSTExpressionPtr(e, TKSTExpressionDeleter{[](TKSTExpression* x) { delete x; }});
    e->ParseFilter(&c, text, case_insensitive, false);
    c.InvalidateRecordBitmap();
  }
  // The view's K values in its order.
  std::vector<int> View() {
    std::vector<int> ks;
    c.Bof = true;
    c.Eof = false;
    while (table->GetRecord(c, grmNext) == grRecordRead) ks.push_back(K());
    return ks;
  }
  // The same walked backward from the end.
  std::vector<int> BackwardView() {
    std::vector<int> ks;
    c.Bof = false;
    c.Eof = true;
    while (table->GetRecord(c, grmPrior) == grRecordRead) ks.push_back(K());
    return ks;
  }
  // The K values of the records (storage order) that the condition accepts
  // when evaluated on each.
  std::vector<int> Expected(const std::string& text, bool case_insensitive) {
    auto saved = std::move(c.FilterExpression);
    TKSTExpression e;
    e.ParseFilter(&c, text, case_insensitive, false);
    std::vector<int> ks;
    c.Bof = true;
    c.Eof = false;
    const int32_t index = c.IndexID;
    c.IndexID = -1;
    while (table->GetRecord(c, grmNext) == grRecordRead) {
      e.SetRecordBuffer(c.CurrentRecord, false);
      if (e.GetBoolean()) ks.push_back(K());
    }
    c.IndexID = index;
    c.FilterExpression = std::move(saved);
    return ks;
  }

  TestCursor c;
  TKSTSessionState session;
  TKSTTableData* table = nullptr;

 private:
  TKSTDatabaseData& db_;
};

class TableScansTest : public ::testing::Test {
 protected:
  TableScansTest() : f(db, "Items") {}
  TKSTMemoryDatabaseData db;
  ScanFixture f;
};

// The conditions a filter gives after reduction on the fixture's table.
std::vector<std::pair<uint8_t, int32_t>> Reduced(ScanFixture& f, const std::string& text, bool& empty) {
  TKSTExpression e;
  e.ParseFilter(&f.c, text, false, false);
  TKSTScanSearchConditionArray a;
  a.AddExpression(&e);
  CreateIndexConditions(a, f.table->IndexManager()->IndexDefs(), f.c.SessionID());
  empty = !TKSTTableScans::ReduceConditions(*f.table, a);
  std::vector<std::pair<uint8_t, int32_t>> out;
  for (int32_t i = 0; i < a.Count(); ++i)
    if (a[i].IndexID != -1) out.push_back({a[i].SearchOperator, a[i].KeyColumnCount});
  return out;
}

TEST_F(TableScansTest, ContradictionsEndTheSearchAndEqualBoundsBecomeAnEquality) {
  f.Create({{"I"}});
  for (int k = 0; k < 10; ++k) f.Insert(k, k, 0, "x");
  bool empty = false;
  Reduced(f, "I > 5 AND I < 3", empty);
  EXPECT_TRUE(empty);
  // Nothing is read: a callback that would see every candidate sees none.
  int seen = 0;
  f.c.OnFilterRecord = [&] { return ++seen > 0; };
  TKSTExpression locate;
  locate.ParseFilter(&f.c, "I > 5 AND I < 3", false, false);
  EXPECT_FALSE(f.table->FindWithCondition(f.c, &locate));
  EXPECT_EQ(seen, 0);
  f.c.OnFilterRecord = nullptr;

  const auto eq = Reduced(f, "I >= 5 AND I <= 5", empty);
  EXPECT_FALSE(empty);
  ASSERT_EQ(eq.size(), 1u);
  EXPECT_EQ(eq[0].first, sopEqual);
  const auto range = Reduced(f, "I > 2 AND I >= 1 AND I < 7 AND I <= 8", empty);
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0].first, sopGreater);
  EXPECT_EQ(range[1].first, sopLess);
  f.Filter("I >= 5 AND I <= 5");
  EXPECT_EQ(f.View(), std::vector<int>{5});

  // A new condition is weighed against every kept one of its index, not
  // only the first it merges with: an equality outside a kept range, on
  // either side and in either order, is empty.
  for (const char* text : {"I >= 5 AND I <= 10 AND I = 20", "I <= 10 AND I >= 5 AND I = 20",
                           "I >= 5 AND I <= 10 AND I = 2", "I > 5 AND I < 10 AND I = 10"}) {
    SCOPED_TRACE(text);
    Reduced(f, text, empty);
    EXPECT_TRUE(empty);
  }
  const auto inside = Reduced(f, "I >= 5 AND I <= 10 AND I = 7", empty);
  EXPECT_FALSE(empty);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].first, sopEqual);
}

TEST_F(TableScansTest, ARangeOnTheCurrentIndexWithAnExclusiveStart) {
  f.Create({{"I"}});
  for (int k = 0; k < 10; ++k) f.Insert(k, 9 - k, 0, "x");
  f.c.IndexID = f.IndexID(0);
  std::vector<uint8_t> start(static_cast<size_t>(f.c.KeyBufferSize + 8), 0), end(start);
  TKSTVariant v(vkInteger);
  v.SetAsInteger(5);
  f.c.SetFieldValue(v, 1, start.data(), true);
  v.SetAsInteger(7);
  f.c.SetFieldValue(v, 1, end.data(), true);
  f.c.RangeStart = start.data();
  f.c.RangeEnd = end.data();
  f.c.RangeStartFieldCount = f.c.RangeEndFieldCount = 1;
  f.c.RangeStartExclusive = true;
  f.c.InvalidateRecordBitmap();
  EXPECT_EQ(f.View(), (std::vector<int>{3, 2}));  // I = 6, 7 in index order
  EXPECT_EQ(f.table->GetRecordCount(f.c), 2);
  f.c.RangeStartExclusive = false;
  f.c.InvalidateRecordBitmap();
  EXPECT_EQ(f.View(), (std::vector<int>{4, 3, 2}));
  f.c.RangeStart = f.c.RangeEnd = nullptr;
}

TEST_F(TableScansTest, AFilterOnAnUnindexedColumnScansTheTable) {
  f.Create({{"I"}});
  for (int k = 0; k < 20; ++k) f.Insert(k, k, k % 3, "x");
  f.Filter("J = 2");
  EXPECT_EQ(f.View(), (std::vector<int>{2, 5, 8, 11, 14, 17}));
  EXPECT_EQ(f.table->GetRecordCount(f.c), 6);
  // Backward from the end through the filled bitmap.
  f.c.Bof = false;
  f.c.Eof = true;
  ASSERT_EQ(f.table->GetRecord(f.c, grmPrior), grRecordRead);
  EXPECT_EQ(f.K(), 17);
}

TEST_F(TableScansTest, FindKeyNeedsAnIndexAndFindsByTheSearchOperator) {
  f.Create({{"I"}});
  for (int k = 0; k < 10; ++k) f.Insert(k, k * 10, 0, "x");
  std::vector<uint8_t> key(static_cast<size_t>(f.c.KeyBufferSize + 8), 0);
  TKSTVariant v(vkInteger);
  v.SetAsInteger(35);
  f.c.SetFieldValue(v, 1, key.data(), true);
  f.c.SearchKey = key.data();
  f.c.SearchKeyFieldCount = 1;
  EXPECT_EQ(CodeOf([&] { f.table->GotoKey(f.c, sopEqual); }), 20258);
  EXPECT_NE(MessageOf([&] { f.table->GotoKey(f.c, sopEqual); }, 20258)
                .find("No active index is set for Key search. Set Table.IndexName to the index on search fields."),
            std::string::npos);
  f.c.IndexID = f.IndexID(0);
  EXPECT_FALSE(f.table->GotoKey(f.c, sopEqual));
  ASSERT_TRUE(f.table->GotoKey(f.c, sopGreaterOrEqual));
  ASSERT_EQ(f.table->GetRecord(f.c, grmCurrent), grRecordRead);
  EXPECT_EQ(f.K(), 4);
  ASSERT_TRUE(f.table->GotoKey(f.c, sopLess));
  f.table->GetRecord(f.c, grmCurrent);
  EXPECT_EQ(f.K(), 0);  // the first of the view that is below the key
  f.c.SearchKey = nullptr;
}

TEST_F(TableScansTest, BitmapsOfPlainFilteredAndSortedViews) {
  f.Create({{"I"}});
  for (int k = 0; k < 12; ++k) f.Insert(k, k % 4, k % 3, "x");
  // Without filter or range every record is in the bitmap.
  f.table->FillRecordBitmap(f.c);
  EXPECT_TRUE(f.c.RecordBitmap->Active);
  EXPECT_EQ(f.c.RecordBitmap->GetCount(), 12);
  // The first move of a view driven by an index range walks the whole range
  // in storage order, and leaves the whole view in its bitmap: the count
  // then comes from it.
  f.Filter("I > 0 AND I < 2");
  EXPECT_FALSE(f.c.RecordBitmap->Active);
  f.c.Bof = true;
  ASSERT_EQ(f.table->GetRecord(f.c, grmNext), grRecordRead);
  EXPECT_TRUE(f.c.RecordBitmap->Active);
  EXPECT_EQ(f.c.RecordBitmap->GetCount(), 3);
  EXPECT_EQ(f.table->GetRecordCount(f.c), 3);
  // A view read by a full scan (J has no index) or by the lookup of one key
  // moves without its bitmap; the count fills it.
  for (const char* filter : {"J = 1", "I = 1"}) {
    SCOPED_TRACE(filter);
    f.Filter(filter);
    f.c.Bof = true;
    ASSERT_EQ(f.table->GetRecord(f.c, grmNext), grRecordRead);
    ASSERT_EQ(f.table->GetRecord(f.c, grmNext), grRecordRead);
    EXPECT_FALSE(f.c.RecordBitmap->Active);
    EXPECT_EQ(f.c.RecordBitmap->GetCount(), 0);
    EXPECT_EQ(f.table->GetRecordCount(f.c), 3 + (filter[0] == 'J' ? 1 : 0));
    EXPECT_TRUE(f.c.RecordBitmap->Active);
  }
  // A view sorted by a field list shows one record per sort key.
  f.c.FilterExpression.reset();
  f.c.IndexID = f.IndexID(0);
  f.c.SortFieldCount = 1;
  f.c.InvalidateRecordBitmap();
  EXPECT_EQ(f.View(), (std::vector<int>{0, 1, 2, 3}));
  f.c.SortFieldCount = 0;
}

TEST_F(TableScansTest, RangesSpanningManyIndexPages) {
  f.Create({{"I"}});
  for (int k = 0; k < 3000; ++k) f.Insert(k, (k * 7919) % 3000, k % 5, "x");
  f.Filter("I >= 1000 AND I < 2000 AND J = 3");
  EXPECT_EQ(f.table->GetRecordCount(f.c), 200);
  f.c.IndexID = f.IndexID(0);
  f.Filter("I > 2990");
  std::vector<int> view = f.View();
  ASSERT_EQ(view.size(), 9u);
  int first = 0;
  while ((first * 7919) % 3000 != 2991) ++first;
  EXPECT_EQ(view.front(), first);  // in index order
  f.c.IndexID = -1;
}

// The randomized check: random tables with nulls and repeated values,
// indexes ascending and descending, case-sensitive and not, and random
// conditions; the rows the scans find (through whatever index they choose,
// in any cursor order) are exactly the rows that pass the whole condition.
template <class Db>
void RandomizedScans(Db& db, uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  ScanFixture f(db, "Random");
  f.Create({{"I"}, {"J"}, {"S"}, {"I", "J"}, {"S"}}, {{}, {"DESC"}, {}, {"", "DESC"}},
           {{}, {}, {"NO_CASE"}, {}, {}});
  const char* texts[] = {"a", "A", "ab", "B", "b", "abc", "Z"};
  for (int k = 0; k < 80; ++k) {
    std::optional<int> i, j;
    std::optional<std::string> s;
    if (pick(6) != 0) i = pick(8);
    if (pick(5) != 0) j = pick(5) - 1;
    if (pick(4) != 0) s = texts[pick(7)];
    f.Insert(k, i, j, s);
  }
  const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
  const auto comparison = [&]() -> std::string {
    const int field = pick(3);
    const std::string name = field == 0 ? "I" : field == 1 ? "J" : "S";
    if (pick(10) == 0) return name + (pick(2) ? " IS NULL" : " IS NOT NULL");
    const std::string op = ops[pick(6)];
    if (field == 2) return "S " + op + " '" + texts[pick(7)] + "'";
    std::string value = std::to_string(pick(9) - 1);
    if (pick(12) == 0) value = "2.5";
    if (pick(2) == 0) return value + " " + op + " " + name;  // the key on the right
    return name + " " + op + " " + value;
  };
  for (int round = 0; round < 150; ++round) {
    std::string text = comparison();
    for (int n = pick(4); n > 0; --n) text += (pick(6) == 0 ? " OR " : " AND ") + comparison();
    const bool case_insensitive = pick(2) == 0;
    const int order = pick(4) - 1;  // -1 storage order, else index 0..2
    SCOPED_TRACE(text + (case_insensitive ? " [no case]" : "") + " order " + std::to_string(order));
    f.c.IndexID = order < 0 ? -1 : f.IndexID(order);
    std::vector<int> expected = f.Expected(text, case_insensitive);
    f.Filter(text, case_insensitive);
    // Moves search from the current record (or an end) without a filled
    // bitmap; the view they give, either way and turning anywhere, is the
    // one the filled bitmap gives.
    const std::vector<int> in_order = f.View();
    f.c.InvalidateRecordBitmap();
    std::vector<int> backward = f.BackwardView();
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, in_order);
    f.c.InvalidateRecordBitmap();
    ASSERT_EQ(f.table->GetRecordCount(f.c), static_cast<int64_t>(expected.size()));
    ASSERT_EQ(f.View(), in_order) << "the filled bitmap's view";
    const int size = static_cast<int>(in_order.size());
    int at = -1;  // -1 before the first, size after the last
    f.c.Bof = true;
    f.c.Eof = false;
    for (int move = 0; move < 12; ++move) {
      // Half of the moves search afresh from the current record.
      if (pick(2) == 0) f.c.InvalidateRecordBitmap();
      // A move from an end goes into the view (the cursor asks no other).
      const bool forward = at < 0 || (at < size && pick(3) != 0);
      const uint8_t result = f.table->GetRecord(f.c, forward ? grmNext : grmPrior);
      at = forward ? std::min(at + 1, size) : std::max(at - 1, -1);
      if (at < 0 || at == size) {
        ASSERT_EQ(result, forward ? grEof : grBof) << "move " << move;
      } else {
        ASSERT_EQ(result, grRecordRead) << "move " << move;
        ASSERT_EQ(f.K(), in_order[static_cast<size_t>(at)]) << "move " << move;
      }
    }
    std::vector<int> got = in_order;
    const int first_in_view = got.empty() ? -1 : got.front();
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, expected);
    // Locate with the same condition finds the first of the unfiltered view
    // in the cursor's order.
    f.c.FilterExpression.reset();
    f.c.InvalidateRecordBitmap();
    TKSTExpression locate;
    locate.ParseFilter(&f.c, text, case_insensitive, false);
    const bool found = f.table->FindWithCondition(f.c, &locate);
    ASSERT_EQ(found, !expected.empty());
    if (found) {
      EXPECT_EQ(f.K(), first_in_view);
    }
  }
}

// A move takes the driving conditions its previous move chose while the
// conditions, the direction and the table stay the same: moves after a new
// key of the same shape, after a change of the table, after a turn of
// direction and with the cursor on another index find the new view.
TEST_F(TableScansTest, MovesAfterANewKeyATableChangeOrATurnFindTheNewView) {
  f.Create({{"I"}, {"J"}});
  for (int k = 0; k < 30; ++k) f.Insert(k, k % 5, k % 3, "x");
  const auto moves = [&](const std::string& text) {
    f.Filter(text);
    std::vector<int> ks;
    f.c.Bof = true;
    f.c.Eof = false;
    // Every move searches afresh from the current record.
    for (;;) {
      f.c.InvalidateRecordBitmap();
      if (f.table->GetRecord(f.c, grmNext) != grRecordRead) break;
      ks.push_back(f.K());
    }
    return ks;
  };
  EXPECT_EQ(moves("I = 3"), (std::vector<int>{3, 8, 13, 18, 23, 28}));
  EXPECT_EQ(moves("I = 4"), (std::vector<int>{4, 9, 14, 19, 24, 29}));
  f.Insert(30, 4, 0, "x");
  EXPECT_EQ(moves("I = 4"), (std::vector<int>{4, 9, 14, 19, 24, 29, 30}));
  EXPECT_EQ(moves("I >= 3 AND I <= 3 AND J = 1"), (std::vector<int>{13, 28}));
  // Backward from the last of the same view.
  f.c.InvalidateRecordBitmap();
  ASSERT_EQ(f.table->GetRecord(f.c, grmPrior), grRecordRead);
  EXPECT_EQ(f.K(), 28);
  f.c.InvalidateRecordBitmap();
  ASSERT_EQ(f.table->GetRecord(f.c, grmPrior), grRecordRead);
  EXPECT_EQ(f.K(), 13);
  f.c.InvalidateRecordBitmap();
  EXPECT_EQ(f.table->GetRecord(f.c, grmPrior), grBof);
  // In the other index's order.
  f.c.IndexID = f.IndexID(1);
  EXPECT_EQ(moves("I = 3 AND J >= 1"), (std::vector<int>{13, 28, 8, 23}));
  f.c.IndexID = -1;
}

TEST_F(TableScansTest, RandomConditionsFindExactlyTheRowsThatPassTheWholeTree) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    TKSTMemoryDatabaseData fresh;
    RandomizedScans(fresh, seed);
  }
}

TEST(DiskTableScansTest, RandomConditionsFindExactlyTheRowsThatPassTheWholeTree) {
  test::TempDatabasePath path;
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path.str();
    maker.CreateDatabase();
  }
  TKSTDiskDatabaseData db;
  db.DatabaseName = path.str();
  RandomizedScans(db, 7);
}

// An equality on a non-unique index is a range of its equal keys, however
// late in the index the key stands: the lookup of a key near the end must
// not be weighed as a walk from the index's first entry and lose to a full
// scan of the table.
TEST(DiskTableScansTest, AnEqualityLateInTheIndexDrivesTheScan) {
  test::TempDatabasePath path;
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path.str();
    maker.CreateDatabase();
  }
  TKSTDiskDatabaseData db;
  db.DatabaseName = path.str();
  ScanFixture f(db, "Items");
  f.Create({{"I"}});
  constexpr int kRows = 1000;
  for (int k = 0; k < kRows; ++k) f.Insert(k, k, 0, "x");
  for (const int key : {5, 500, kRows - 10}) {
    SCOPED_TRACE(key);
    const std::string text = "I = " + std::to_string(key);
    TKSTExpression e;
    e.ParseFilter(&f.c, text, false, false);
    TKSTScanSearchConditionArray a;
    a.AddExpression(&e);
    CreateIndexConditions(a, f.table->IndexManager()->IndexDefs(), f.c.SessionID());
    ASSERT_TRUE(TKSTTableScans::ReduceConditions(*f.table, a));
    int32_t primary = -1, secondary = -1;
    TKSTTableScans::ChooseConditions(*f.table, f.c, a, true, true, primary, secondary);
    ASSERT_GE(primary, 0);
    EXPECT_EQ(a[primary].SearchOperator, sopEqual);
    EXPECT_EQ(secondary, -1);
    f.Filter(text);
    EXPECT_EQ(f.View(), std::vector<int>{key});
  }
}

TEST(TemporaryTableScansTest, RandomConditionsFindExactlyTheRowsThatPassTheWholeTree) {
  PrivateTempDir folder;
  TKSTTemporaryDatabaseData db;
  RandomizedScans(db, 99);
}

}  // namespace
}  // namespace kst
