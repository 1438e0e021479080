// Field references: binding to a cursor or a relational operator, outer
// references, reading from record buffers (borrowed bytes, nulls, memos)
// and the errors of binding and evaluation.
#include "engine/expr/ExprNodeField.h"

#include <gtest/gtest.h>

#include "engine/core/BufferBits.h"
#include "engine/expr/ExprErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTrees.h"
#include "tests/support/FakeRelationalOperator.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

TKSTExprNodeField& AsField(const NodePtr& n) { return static_cast<TKSTExprNodeField&>(*n); }

class ExprFieldTest : public ::testing::Test {
 protected:
  ExprFieldTest() : c({{"ID", fkInteger}, {"Name", fkString, 20}, {"Memo", fkMemo}, {"WMemo", fkWideMemo}}) {
    TKSTVariant v{vkInteger};
    v.SetAsInteger(1);
    c.Set(0, v);
    TKSTVariant s{vkString};
    s.SetAsString("abc");
    c.Set(1, s);
    SetBufferBit(false, 2, c.CurrentRecord);
    SetBufferBit(false, 3, c.CurrentRecord);
    c.AddRecord();
    v.SetAsInteger(2);
    c.Set(0, v);
    c.SetNull(1);
    c.AddRecord();
  }
  TestCursor c;
};

TEST_F(ExprFieldTest, ReadsTheBufferItIsGivenAndLendsItsBytes) {
  auto f = Field(&c, "id");
  EXPECT_EQ(AsField(f).FieldNo, 0);
  EXPECT_EQ(AsField(f).ValueKind, vkInteger);
  f->SetRecordBuffer(c.RecordBuffer(0), false);
  EXPECT_EQ(f->GetValue().GetAsInteger(), 1);
  EXPECT_TRUE(f->GetValue().Borrowed());
  EXPECT_EQ(f->GetValue().Data(), c.RecordBuffer(0) + AsField(f).Offset);
  f->SetRecordBuffer(c.RecordBuffer(1), false);
  EXPECT_EQ(f->GetValue().GetAsInteger(), 2);
  EXPECT_EQ(f->GetDataType(), fkInteger);
  EXPECT_EQ(f->GetDataSize(), 4);
}

TEST_F(ExprFieldTest, TextIsLentUpToItsTerminator) {
  auto f = Field(&c, "Name");
  f->SetRecordBuffer(c.RecordBuffer(0), false);
  const TKSTVariant& v = f->GetValue();
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(v.GetStringLength(), 3);
  auto equal = Compare(eoEqual, Field(&c, "Name"), Text("abc"));
  equal->SetRecordBuffer(c.RecordBuffer(0), false);
  EXPECT_TRUE(equal->GetValue().GetAsBoolean());
  // A prefix compare uses the right-hand text's real length.
  auto prefix = Compare(eoEqual, Text("abcdef"), Field(&c, "Name"), true, false, true);
  prefix->SetRecordBuffer(c.RecordBuffer(0), false);
  EXPECT_TRUE(prefix->GetValue().GetAsBoolean());
}

TEST_F(ExprFieldTest, ANullKeepsItsFieldsKind) {
  auto f = Field(&c, "Name");
  f->SetRecordBuffer(c.RecordBuffer(1), false);
  const TKSTVariant& v = f->GetValue();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Kind(), vkString);
}

TEST_F(ExprFieldTest, MemoIsReadThroughTheCursorAndItsBlobsReleased) {
  c.SetMemo(c.RecordBuffer(0), 2, "long text");
  c.SetMemo(c.RecordBuffer(0), 3, "wide");
  auto m = Field(&c, "Memo");
  m->SetRecordBuffer(c.RecordBuffer(0), false);
  EXPECT_EQ(m->GetValue().GetAsString(), "long text");
  EXPECT_EQ(c.blob_releases, 1);
  auto w = Field(&c, "WMemo");
  w->SetRecordBuffer(c.RecordBuffer(0), false);
  const TKSTVariant& wide = w->GetValue();
  EXPECT_EQ(wide.GetAsWideString(), u"wide");
  EXPECT_TRUE(wide.IsWide());
  EXPECT_EQ(c.blob_releases, 2);
  c.fail_memo_read = true;
  EXPECT_THROW(m->GetValue(), std::runtime_error);
  EXPECT_EQ(c.blob_releases, 3);
  EXPECT_EQ(c.memo_reads, 3);
}

TEST_F(ExprFieldTest, FoundThroughVisibleAndResolvedNames) {
  c.SetProjection({"Name", "ID"}, {"Shown", ""});
  auto f = Field(&c, "Shown");
  EXPECT_EQ(AsField(f).FieldNo, 1);
  TKSTExprNodeField g(nullptr, "", "Other");
  g.ResolvedName = "ID";
  g.BindToCursor(&c, nullptr, nullptr);
  EXPECT_EQ(g.FieldNo, 0);
}

TEST_F(ExprFieldTest, BindingErrors) {
  EXPECT_EQ(MessageOf([&] { Field(&c, "Nope"); }, 30115), "Field 'Nope' not found - Native error: 30115");
  TKSTExprNodeField f(nullptr, "T", "ID");
  EXPECT_EQ(MessageOf([&] { f.BindToCursor(nullptr, nullptr, nullptr); }, 30202),
            "Value is Null - Native error: 30202");
  EXPECT_EQ(MessageOf([&] { f.GetValue(); }, 30196), "Dataset and AO not assigned - Native error: 30196");
  FakeRelationalOperator op({{"T", "A", fkInteger, 4}});
  EXPECT_EQ(MessageOf([&] { f.BindToOperators(&op, nullptr, nullptr); }, 30197),
            "Field 'T.ID' not found - Native error: 30197");
  TKSTExprNodeField bare(nullptr, "", "x");
  EXPECT_EQ(MessageOf([&] { bare.BindToOperators(&op, nullptr, nullptr); }, 30197),
            "Field '.x' not found - Native error: 30197");
  TKSTExprNodeField untyped(nullptr, "", "x");
  EXPECT_EQ(MessageOf([&] { untyped.GetDataType(); }, 30284),
            "Cannot determine expression type - Native error: 30284");
}

TEST(ExprFieldOperator, BindsToAnOperatorColumnAndReadsItsRow) {
  FakeRelationalOperator op({{"T", "A", fkInteger, 4, 0}, {"T", "B", fkCurrency, 8, 2}});
  op.row[1].Clear(vkCurrency);
  op.row[1].SetAsCurrency(2.5);
  TKSTExprNodeField f(nullptr, "t", "b");
  ASSERT_TRUE(f.ResolveFields(&op, nullptr, false, nullptr));
  EXPECT_FALSE(f.OuterReference);
  f.BindToOperators(&op, nullptr, nullptr);
  EXPECT_EQ(f.FieldNo, 1);
  EXPECT_EQ(f.ResolvedName, "B");
  EXPECT_EQ(f.FieldKind, fkCurrency);
  EXPECT_EQ(f.ValueKind, vkCurrency);
  EXPECT_EQ(f.Size, 8);
  EXPECT_EQ(f.Precision, 2);
  EXPECT_TRUE(op.used[1]);  // bound with lookup flag 0: marked used, hidden columns seen
  EXPECT_FALSE(op.last_flags.SkipHidden);
  EXPECT_TRUE(op.last_flags.KeepUnused);
  EXPECT_DOUBLE_EQ(f.GetValue().GetAsCurrency(), 2.5);
  EXPECT_EQ(f.GetDataType(), fkCurrency);
}

// A record buffer is read only at a cursor's field: a node bound to an
// operator reads the operator's row, and a node bound to nothing refuses
// rather than read a null bit at field number -1.
TEST(ExprFieldOperator, ARecordBufferIsReadOnlyForACursorsField) {
  uint8_t record[16] = {0};
  FakeRelationalOperator op({{"T", "A", fkInteger, 4}});
  op.row[0].Clear(vkInteger);
  op.row[0].SetAsInteger(5);
  TKSTExprNodeField f(nullptr, "", "A");
  f.BindToOperators(&op, nullptr, nullptr);
  f.SetRecordBuffer(record, false);
  EXPECT_EQ(f.GetValue().GetAsInteger(), 5);
  TKSTExprNodeField unbound(nullptr, "", "A");
  unbound.SetRecordBuffer(record, false);
  EXPECT_EQ(MessageOf([&] { unbound.GetValue(); }, 30196), "Dataset and AO not assigned - Native error: 30196");
}

TEST(ExprFieldOperator, AmbiguousNamesAreNotResolved) {
  FakeRelationalOperator op({{"T", "A", fkInteger}, {"U", "A", fkInteger}});
  TKSTExprNodeField f(nullptr, "", "A");
  EXPECT_FALSE(f.ResolveFields(&op, nullptr, false, nullptr));
  TKSTExprNodeField g(nullptr, "U", "A");
  EXPECT_TRUE(g.ResolveFields(&op, nullptr, false, nullptr));
}

TEST(ExprFieldOperator, OuterReferenceThroughTheOtherOperator) {
  FakeRelationalOperator inner({{"T", "A", fkInteger}});
  FakeRelationalOperator outer({{"O", "Z", fkInteger}});
  outer.row[0].Clear(vkInteger);
  outer.row[0].SetAsInteger(9);
  TKSTExprNodeField f(nullptr, "O", "Z");
  ASSERT_TRUE(f.ResolveFields(&inner, &outer, true, nullptr));
  EXPECT_TRUE(f.OuterReference);
  EXPECT_TRUE(f.LookupFlag);
  f.BindToOperators(&inner, &outer, nullptr);
  EXPECT_EQ(f.RelationalOperator(), &outer);
  EXPECT_TRUE(outer.last_flags.SkipHidden);  // lookup flag 1: hidden columns skipped, nothing marked
  EXPECT_FALSE(outer.used[0]);
  EXPECT_EQ(f.GetValue().GetAsInteger(), 9);
}

// A table scan of a subquery binds its condition to the scanned cursor; an
// outer reference that no outer cursor holds reads the row of the operator
// it was resolved in (an expression layer computing a select list), also
// from a column that operator keeps hidden.
TEST(ExprFieldOperator, AScanConditionReadsAnOuterReferenceFromTheOuterOperatorsRow) {
  TestCursor inner({{"A", fkInteger}});
  FakeRelationalOperator scanned({{"T", "A", fkInteger}});
  FakeRelationalOperator outer({{"O", "Y", fkInteger}, {"O", "Z", fkInteger, 0, 0, true}});
  outer.row[1].Clear(vkInteger);
  outer.row[1].SetAsInteger(9);
  TKSTExprNodeField f(nullptr, "O", "Z");
  ASSERT_TRUE(f.ResolveFields(&scanned, &outer, true, nullptr));
  f.BindToCursor(&inner, &scanned, nullptr);
  EXPECT_EQ(f.RelationalOperator(), &outer);
  EXPECT_FALSE(outer.last_flags.SkipHidden);
  EXPECT_EQ(f.GetValue().GetAsInteger(), 9);
  // Resolved anew without the outer operator, it has no row to read.
  ASSERT_FALSE(f.ResolveFields(&scanned, nullptr, true, nullptr));
}

TEST(ExprFieldOuterCursor, OuterReferenceKeepsItsBuffer) {
  TestCursor inner({{"A", fkInteger}});
  TestCursor outer({{"Z", fkInteger}});
  TKSTVariant v{vkInteger};
  v.SetAsInteger(7);
  outer.Set(0, v);
  FakeRelationalOperator op({{"T", "A", fkInteger}});
  TKSTExprNodeField f(nullptr, "", "Z");
  ASSERT_TRUE(f.ResolveFields(&op, nullptr, false, &outer));
  EXPECT_TRUE(f.OuterReference);
  f.BindToCursor(&inner, nullptr, &outer);
  EXPECT_EQ(f.Cursor(), &outer);
  EXPECT_EQ(f.RecordBuffer(), outer.CurrentRecord);
  f.SetRecordBuffer(inner.CurrentRecord, false);  // the table's per-record call
  EXPECT_EQ(f.RecordBuffer(), outer.CurrentRecord);
  EXPECT_EQ(f.GetValue().GetAsInteger(), 7);
  f.SetRecordBuffer(nullptr, true);
  EXPECT_EQ(f.RecordBuffer(), nullptr);
}

// An outer reference bound to an outer cursor and then, without one, to an
// operator reads the operator's row, not the cursor's old buffer at the
// column's number.
TEST(ExprFieldOuterCursor, AnOuterReferenceReboundToAnOperatorReadsItsRow) {
  TestCursor inner({{"A", fkInteger}});
  TestCursor outer({{"X", fkInteger}, {"Z", fkInteger}});
  TKSTVariant v{vkInteger};
  v.SetAsInteger(1);
  outer.Set(0, v);
  v.SetAsInteger(7);
  outer.Set(1, v);
  FakeRelationalOperator none({{"T", "A", fkInteger}});
  FakeRelationalOperator op({{"O", "Z", fkInteger, 4}});
  op.row[0].Clear(vkInteger);
  op.row[0].SetAsInteger(9);
  TKSTExprNodeField f(nullptr, "", "Z");
  ASSERT_TRUE(f.ResolveFields(&none, nullptr, false, &outer));
  f.BindToCursor(&inner, nullptr, &outer);
  EXPECT_EQ(f.GetValue().GetAsInteger(), 7);
  f.BindToCursor(&inner, &op, nullptr);
  EXPECT_EQ(f.RelationalOperator(), &op);
  EXPECT_EQ(f.Cursor(), nullptr);
  EXPECT_EQ(f.RecordBuffer(), nullptr);
  EXPECT_EQ(f.GetValue().GetAsInteger(), 9);
}

// A field that only the outer cursor has is read from the outer record: the
// records the table hands over per row are laid out for the inner cursor,
// and the outer field's offset may lie past their end.
TEST(ExprFieldOuterCursor, AFieldFoundInTheOuterCursorKeepsTheOuterBuffer) {
  TestCursor inner({{"A", fkInteger}});
  TestCursor outer({{"X", fkInteger}, {"Y", fkInteger}, {"Z", fkString, 40}});
  TKSTVariant s{vkString};
  s.SetAsString("outer");
  outer.Set(2, s);
  TKSTExprNodeField f(nullptr, "", "Z");
  f.BindToCursor(&inner, nullptr, &outer);
  EXPECT_EQ(f.Cursor(), &outer);
  f.SetRecordBuffer(inner.CurrentRecord, false);  // the table's per-record call
  EXPECT_EQ(f.RecordBuffer(), outer.CurrentRecord);
  EXPECT_EQ(f.GetValue().GetAsString(), "outer");
}

TEST(ExprFieldOuterCursor, AnOuterReferenceBindsThroughTheOuterCursorFromOperators) {
  TestCursor outer({{"Z", fkInteger}});
  FakeRelationalOperator op({{"T", "A", fkInteger}});
  TKSTExprNodeField f(nullptr, "", "Z");
  ASSERT_TRUE(f.ResolveFields(&op, nullptr, false, &outer));
  f.BindToOperators(&op, nullptr, &outer);
  EXPECT_EQ(f.Cursor(), &outer);
  EXPECT_EQ(f.FieldNo, 0);
}

// A subquery inside a correlated subquery: a name neither its own level
// nor the level around it holds is found further out, level by level, and
// read from the row of the level that holds it; the nearest level wins.
TEST(ExprFieldEnclosingLevels, ANameReachesEveryEnclosingLevelNearestFirst) {
  FakeRelationalOperator inner({{"Y", "K", fkInteger}});
  FakeRelationalOperator middle({{"X", "K", fkInteger}, {"X", "V", fkInteger}});
  FakeRelationalOperator outer({{"O", "K", fkInteger}, {"O", "V", fkInteger}, {"O", "W", fkInteger}});
  FakeRelationalOperator outermost({{"P", "K", fkInteger}});
  middle.enclosing_op = &outer;
  outer.enclosing_op = &outermost;
  for (FakeRelationalOperator* op : {&middle, &outer, &outermost})
    for (TKSTVariant& v : op->row) {
      v.Clear(vkInteger);
      v.SetAsInteger(op == &middle ? 1 : op == &outer ? 2 : 3);
    }
  struct Case {
    const char* table;
    const char* field;
    FakeRelationalOperator* holder;
  };
  for (const Case& c : {Case{"O", "K", &outer}, Case{"", "W", &outer}, Case{"P", "K", &outermost},
                        Case{"", "V", &middle}, Case{"X", "K", &middle}}) {
    SCOPED_TRACE(std::string(c.table) + "." + c.field);
    TKSTExprNodeField f(nullptr, c.table, c.field);
    ASSERT_TRUE(f.ResolveFields(&inner, &middle, true, nullptr));
    EXPECT_TRUE(f.OuterReference);
    f.BindToOperators(&inner, &middle, nullptr);
    EXPECT_EQ(f.RelationalOperator(), c.holder);
    const int32_t expected = c.holder == &middle ? 1 : c.holder == &outer ? 2 : 3;
    EXPECT_EQ(f.GetValue().GetAsInteger(), expected);
  }
  // The inner level's own name stays inner; a name no level holds is not
  // resolved, and without the levels around, an outer one is not found.
  TKSTExprNodeField own(nullptr, "", "K");
  ASSERT_TRUE(own.ResolveFields(&inner, &middle, true, nullptr));
  EXPECT_FALSE(own.OuterReference);
  TKSTExprNodeField none(nullptr, "Q", "K");
  EXPECT_FALSE(none.ResolveFields(&inner, &middle, true, nullptr));
  middle.enclosing_op = nullptr;
  TKSTExprNodeField cut(nullptr, "O", "K");
  EXPECT_FALSE(cut.ResolveFields(&inner, &middle, true, nullptr));
}

TEST(ExprFieldAliases, ResolveAliasesAndUsesOnlyFields) {
  TKSTExprNodeField f(nullptr, "", "Total");
  TKSTSelectList items;
  items.emplace_back("", "", true, "Total");
  items.emplace_back("S", "Amount", false, "Total");
  items.emplace_back("S", "Qty", false, "Amount");
  f.ResolveAliases(items, 0);
  EXPECT_EQ(f.FieldName, "Total");  // an expression item is never taken
  f.ResolveAliases(items, 2);
  // The second item names S.Amount Total; the third shows another column
  // under the name Amount, which does not make Total that column.
  EXPECT_EQ(f.FieldName, "Amount");
  EXPECT_EQ(f.TableName, "S");
  // A qualified name is a column of its FROM item, never an alias.
  TKSTExprNodeField qualified(nullptr, "S", "Amount");
  qualified.ResolveAliases(items, 2);
  EXPECT_EQ(qualified.FieldName, "Amount");
  TKSTExprNodeField by_qualifier(nullptr, "S", "Total");
  by_qualifier.ResolveAliases(items, 2);
  EXPECT_EQ(by_qualifier.FieldName, "Total");
  EXPECT_TRUE(f.UsesOnlyFields({"X", "amount"}));
  EXPECT_FALSE(f.UsesOnlyFields({"X"}));
  EXPECT_TRUE(Arith(eoAdd, Int(1))->UsesOnlyFields({}));
}

}  // namespace
}  // namespace kst
