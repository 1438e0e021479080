// Index search conditions from filter trees: which comparisons an index can
// answer and with which search operator and key, key columns added over
// multi-column indexes, the values that must not become keys, and nodes
// lent out of their trees and given back exactly once.
#include "engine/expr/IndexConditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/expr/Expression.h"
#include "engine/expr/ScanErrors.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

class IndexConditionsTest : public ::testing::Test {
 protected:
  IndexConditionsTest() : c({{"I", fkInteger}, {"J", fkInteger}, {"S", fkString, 10}, {"SI", fkSmallInt}}) {}

  // An index over ";"-free column lists; "DESC" and "NO_CASE" per column.
  TKSTIndexDef& Index(const std::vector<std::string>& columns, const std::vector<std::string>& directions = {},
                      const std::vector<std::string>& cases = {}) {
    TKSTIndexDef* d = defs.AddIndexDef();
    d->SetName("X" + std::to_string(defs.GetCount()));
    std::vector<std::string> dirs = directions, cs = cases;
    dirs.resize(columns.size());
    cs.resize(columns.size());
    d->SetColumns(columns, dirs, cs);
    d->ObjectID = 100 + defs.GetCount();
    return *d;
  }
  // The conditions a filter gives for the indexes (with extension).
  void Plan(const std::string& filter) {
    e.ParseFilter(&c, filter, false, false);
    conditions.AddExpression(&e);
    CreateIndexConditions(conditions, defs, 1);
  }
  // Index conditions only (the expression entry stays first).
  int32_t IndexConditionCount() { return conditions.Count() - 1; }
  TKSTScanSearchCondition& Cond(int32_t i) { return conditions[i + 1]; }
  int32_t KeyInt(int32_t i, int32_t field) {
    return platform::DecodeInt32(static_cast<uint8_t*>(Cond(i).KeyBuffer()) +
                                 c.PhysicalFieldDefs.GetFieldDef(field)->MemoryOffset);
  }
  bool KeyNull(int32_t i, int32_t field) { return GetBufferBit(field, static_cast<uint8_t*>(Cond(i).KeyBuffer())); }

  TestCursor c;
  TKSTIndexDefs defs;
  TKSTExpression e;
  TKSTScanSearchConditionArray conditions;
};

struct Case {
  const char* filter;
  std::vector<std::string> columns, directions, cases;
  int conditions;       // index conditions made
  uint8_t op;           // search operator of the first
  int key_columns;      // its key column count
  bool nulls;           // its range reaches the nulls its comparison rejects
};

TEST_F(IndexConditionsTest, ComparisonsBecomeConditionsWithTheirKeyOrderOperator) {
  const Case cases[] = {
      {"I = 5", {"I"}, {}, {}, 1, sopEqual, 1, false},
      {"I > 10", {"I"}, {"DESC"}, {}, 1, sopLess, 1, false},
      {"I > 10", {"I"}, {}, {}, 1, sopGreater, 1, false},
      {"I >= 10", {"I"}, {}, {}, 1, sopGreaterOrEqual, 1, false},
      // The key field on the right: 5 < I asks I > 5.
      {"5 < I", {"I"}, {}, {}, 1, sopGreater, 1, false},
      {"5 >= I", {"I"}, {}, {}, 1, sopLessOrEqual, 1, true},
      // Below a value the range holds the nulls, which I < 5 rejects.
      {"I < 5", {"I"}, {}, {}, 1, sopLess, 1, true},
      {"I <= 5", {"I"}, {"DESC"}, {}, 1, sopGreaterOrEqual, 1, true},
      {"I = 1 AND J = 2", {"I", "J"}, {}, {}, 1, sopEqual, 2, false},
      {"J = 2 AND I = 1", {"I", "J"}, {}, {}, 1, sopEqual, 2, false},
      {"I = 1 AND J > 2", {"I", "J"}, {}, {}, 1, sopEqual, 1, false},
      {"I > 1 AND J = 2", {"I", "J"}, {}, {}, 1, sopGreater, 1, false},
      {"I IS NULL", {"I"}, {}, {}, 1, sopEqual, 1, false},
      {"I IS NOT NULL", {"I"}, {}, {}, 1, sopGreater, 1, false},
      {"I IS NOT NULL", {"I"}, {"DESC"}, {}, 1, sopLess, 1, false},
      {"I IS NULL AND J IS NULL", {"I", "J"}, {}, {}, 1, sopEqual, 2, false},
      {"S = 'AB'", {"S"}, {}, {}, 1, sopEqual, 1, false},
      {"S = 'AB'", {"S"}, {}, {"NO_CASE"}, 0, 0, 0, false},
      {"UPPER(S) = 'AB'", {"S"}, {}, {"NO_CASE"}, 1, sopEqual, 1, false},
      {"UPPER(S) = 'AB'", {"S"}, {}, {}, 0, 0, 0, false},
      {"UPPER(S) = 'Ab'", {"S"}, {}, {"NO_CASE"}, 0, 0, 0, false},
      {"S LIKE 'AB%'", {"S"}, {}, {}, 0, 0, 0, false},
      {"I = 1 OR I = 2", {"I"}, {}, {}, 0, 0, 0, false},
      {"NOT (I = 1)", {"I"}, {}, {}, 0, 0, 0, false},
      {"I <> 1", {"I"}, {}, {}, 0, 0, 0, false},
      {"J = 1", {"I"}, {}, {}, 0, 0, 0, false},
      // Values that are not keys of the column's kind.
      {"I = 2.5", {"I"}, {}, {}, 0, 0, 0, false},
      {"I = 2.0", {"I"}, {}, {}, 1, sopEqual, 1, false},
      {"SI = 70000", {"SI"}, {}, {}, 0, 0, 0, false},
      {"I < '10'", {"I"}, {}, {}, 0, 0, 0, false},
      {"S = 10", {"S"}, {}, {}, 0, 0, 0, false},
      // A value as long as the column cannot be a key of it.
      {"S = '0123456789'", {"S"}, {}, {}, 0, 0, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.filter);
    defs.Clear();
    TKSTScanSearchConditionArray fresh;
    Index(k.columns, k.directions, k.cases);
    e.ParseFilter(&c, k.filter, false, false);
    fresh.AddExpression(&e);
    CreateIndexConditions(fresh, defs, 1);
    ASSERT_EQ(fresh.Count() - 1, k.conditions);
    if (k.conditions == 0) continue;
    const TKSTScanSearchCondition& got = fresh[1];
    EXPECT_EQ(got.SearchOperator, k.op);
    EXPECT_EQ(got.KeyColumnCount, k.key_columns);
    EXPECT_TRUE(got.FromExpression);
    EXPECT_EQ(got.IndexID, defs.GetItem(0)->ObjectID);
    EXPECT_EQ(got.NullsInRange, k.nulls);
    EXPECT_EQ(got.ConsumedNodes.size(), static_cast<size_t>(k.key_columns));
  }
}

TEST_F(IndexConditionsTest, KeyBuffersHoldTheValuesAndNulls) {
  Index({"I", "J"});
  Plan("I = 7 AND J IS NULL");
  ASSERT_EQ(IndexConditionCount(), 1);
  EXPECT_EQ(Cond(0).KeyColumnCount, 2);
  EXPECT_FALSE(KeyNull(0, 0));
  EXPECT_EQ(KeyInt(0, 0), 7);
  EXPECT_TRUE(KeyNull(0, 1));
  EXPECT_EQ(Cond(0).ConsumedNodes.size(), 2u);
  EXPECT_EQ(Cond(0).KeySize, c.RecordBufferSize);
}

TEST_F(IndexConditionsTest, EveryIndexGetsItsConditionAndOthersTemporaryIndexesNone) {
  Index({"I"});
  TKSTIndexDef& foreign = Index({"I"});
  foreign.IsTemporary = 255;
  foreign.OwnerSession = 9;
  TKSTIndexDef& own = Index({"I"}, {"DESC"});
  own.IsTemporary = 255;
  own.OwnerSession = 1;
  Plan("I > 3");
  ASSERT_EQ(IndexConditionCount(), 2);
  EXPECT_EQ(Cond(0).IndexID, defs.GetItem(0)->ObjectID);
  EXPECT_EQ(Cond(1).IndexID, own.ObjectID);
  EXPECT_EQ(Cond(1).SearchOperator, sopLess);
}

TEST_F(IndexConditionsTest, UpperFoldingMakesTheComparisonCaseInsensitiveOnlyWhenItSplits) {
  Index({"S"}, {}, {"NO_CASE"});
  Plan("UPPER(S) = 'Ab'");
  EXPECT_EQ(IndexConditionCount(), 0);
  EXPECT_FALSE(e.Root->CaseInsensitive);
  TKSTExpression upper;
  upper.ParseFilter(&c, "UPPER(S) = 'AB'", false, false);
  TKSTScanSearchConditionArray a;
  a.AddExpression(&upper);
  CreateIndexConditions(a, defs, 1);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_TRUE(upper.Root->CaseInsensitive);
}

TEST_F(IndexConditionsTest, ErrorsOfConditionsMadeWithoutKeyOrColumns) {
  TKSTIndexDef& empty = Index({"I"});
  empty.SetColumnCount(0);
  e.ParseFilter(&c, "I = 1", false, false);
  TKSTScanSearchConditionArray a;
  EXPECT_EQ(CodeOf([&] { e.Root->CreateSearchCondition(a, empty, &e); }), 20057);
  TKSTExpression n;
  n.ParseFilter(&c, "I IS NULL", false, false);
  EXPECT_EQ(CodeOf([&] { n.Root->CreateSearchCondition(a, empty, &n); }), 20255);
  TKSTExpression noKey;
  noKey.ParseFilter(&c, "1 = 1", false, false);
  EXPECT_EQ(CodeOf([&] { noKey.Root->CreateSearchCondition(a, *defs.GetItem(0), &noKey); }), 20055);
}

TEST_F(IndexConditionsTest, UsedNodesAreLentAndGivenBackOnceAlsoWhenTheScanRaises) {
  Index({"I", "J"});
  Index({"S"});
  Plan("I = 1 AND J = 2 AND S = 'x' AND SI > 4");
  ASSERT_EQ(IndexConditionCount(), 2);
  const int32_t before = e.Root->OperandCount();
  ASSERT_EQ(before, 4);
  try {
    TKSTDetachedNodes lent;
    // The same condition named twice lends its nodes once.
    DetachUsedNodes(conditions, 1, 1, lent);
    EXPECT_EQ(lent.Count(), 2);
    EXPECT_EQ(e.Root->OperandCount(), 2);
    throw std::runtime_error("scan failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(e.Root->OperandCount(), before);
  // Every conjunct is back exactly once.
  std::vector<TKSTExprNode*> seen;
  for (int32_t i = 0; i < e.Root->OperandCount(); ++i) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), e.Root->Operand(i)), 0);
    seen.push_back(e.Root->Operand(i));
  }
  // A root that is itself lent comes back as the root.
  TKSTExpression single;
  single.ParseFilter(&c, "S = 'x'", false, false);
  TKSTScanSearchConditionArray a;
  a.AddExpression(&single);
  CreateIndexConditions(a, defs, 1);
  TKSTExprNode* root = single.Root.get();
  {
    TKSTDetachedNodes lent;
    DetachUsedNodes(a, 1, -1, lent);
    EXPECT_TRUE(single.IsEmpty());
    RestoreUsedNodes(lent);
    EXPECT_EQ(single.Root.get(), root);
    RestoreUsedNodes(lent);
  }
  EXPECT_EQ(single.Root.get(), root);
}

}  // namespace
}  // namespace kst
