// The expression holder: built search trees, evaluation entry points, tree
// predicates, and the expression layer installed into the layers below
// (scan conditions of a cursor, column defaults of a memory table).
#include "engine/expr/Expression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/expr/ExprErrors.h"
#include "engine/expr/NameList.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ExprTrees.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

// The fixture's cursor has an integer ID, a 10-character Name and a date Born, and holds two
// records: ID 1 "Ann" born 45000, and ID 2 with a null Name born 45001.
class ExpressionTest : public ::testing::Test {
 protected:
  ExpressionTest() : c({{"ID", fkInteger}, {"Name", fkString, 10}, {"Born", fkDate}}) {
    Add(1, "Ann", 45000);
    Add(2, nullptr, 45001);
  }
  void Add(int32_t id, const char* name, double born) {
    // The record buffer is reset before each record, so a Name that is skipped stays null instead
    // of keeping the previous record's text.
    c.InitRecord(c.CurrentRecord, false);
    TKSTVariant v{vkInteger};
    v.SetAsInteger(id);
    c.Set(0, v);
    // A null `name` leaves column 1 unset; the null-folding tests depend on record 2 having this
    // null Name.
    if (name != nullptr) {
      TKSTVariant s{vkString};
      s.SetAsString(name);
      c.Set(1, s);
    }
    TKSTVariant d{vkDate};
    d.SetAsTDate(born);
    c.Set(2, d);
    c.AddRecord();
  }
  // Records that the tree accepts, by ID.
  std::vector<int32_t> Matches(TKSTExpression& e) {
    std::vector<int32_t> ids;
    // GetBoolean raises on a null result, so every tree passed here must give a non-null truth
    // value for each record.
    for (int32_t i = 0; i < c.RecordCount(); ++i) {
      e.SetRecordBuffer(c.RecordBuffer(i), false);
      // The ID column starts at byte 1 of this cursor's record buffer, so the matching IDs are
      // read straight from the buffer.
      if (e.GetBoolean()) ids.push_back(platform::DecodeInt32(c.RecordBuffer(i) + 1));
    }
    return ids;
  }
  TestCursor c;
};

TEST_F(ExpressionTest, LocateComparesFieldsWithKeysFoldingNulls) {
  TKSTExpression e;
  // The field list is written in lower case with a space and still resolves; with two keys the
  // root is an AND, and because SqlNullSemantics is off, the null Name of record 2 equals the null
  // key.
  e.BuildLocate(&c, "id; name", platform::Variant::ArrayOf({platform::Variant::FromInteger(2), platform::Variant::Null()}),
                false, false);
  EXPECT_FALSE(e.SqlNullSemantics);
  EXPECT_EQ(e.Root->Operator, eoAnd);
  EXPECT_EQ(Matches(e), std::vector<int32_t>{2});  // a null field equals a null key
  // With one field the root is the comparison itself, and the fourth argument true lets "ANN"
  // match "Ann".
  e.BuildLocate(&c, "Name", platform::Variant::FromString("ANN"), true, false);
  EXPECT_EQ(e.Root->Operator, eoEqual);
  EXPECT_EQ(Matches(e), std::vector<int32_t>{1});
  // The fifth argument true makes the key a prefix: "A" finds "Ann", while record 2's null Name
  // does not match.
  e.BuildLocate(&c, "Name", platform::Variant::FromString("A"), false, true);
  EXPECT_EQ(Matches(e), std::vector<int32_t>{1});
}

TEST_F(ExpressionTest, LocateTakesANumberForADateFieldAsADateTime) {
  TKSTExpression e;
  // An integer key and, below, a double key are both compared as date-times: 45001 finds record 2
  // and 45000.0 finds record 1.
  e.BuildLocate(&c, "Born", platform::Variant::FromInteger(45001), false, false);
  EXPECT_EQ(Matches(e), std::vector<int32_t>{2});
  e.BuildLocate(&c, "Born", platform::Variant::FromDouble(45000.0), false, false);
  EXPECT_EQ(Matches(e), std::vector<int32_t>{1});
}

TEST_F(ExpressionTest, LocateCountsMustAgree) {
  TKSTExpression e;
  const platform::Variant two =
      platform::Variant::ArrayOf({platform::Variant::FromInteger(1), platform::Variant::FromInteger(2)});
  // The message gives both counts, 3 field names against 2 key values.
  EXPECT_EQ(MessageOf([&] { e.BuildLocate(&c, "ID;Name;Born", two, false, false); }, 30112),
            "Count of FieldNames (3) not equal counts of KeyValues (2) - Native error: 30112");
  // Here the counts agree, 2 and 2, but the unknown field "Nope" raises 30115.
  EXPECT_EQ(CodeOf([&] { e.BuildLocate(&c, "ID;Nope", two, false, false); }), 30115);
}

TEST_F(ExpressionTest, FieldCompareKeepsItsOwnCopyAndFoldsNulls) {
  TKSTExpression e;
  TKSTVariant v{vkInteger};
  v.SetAsInteger(1);
  // ID > 1 is built against the key value of 1 and therefore matches only record 2.
  e.BuildFieldCompare(&c, "ID", v, eoGreater);
  v.SetAsInteger(100);  // the tree holds a copy
  EXPECT_EQ(Matches(e), std::vector<int32_t>{2});
  // An unset string variant is a null key, and with nulls folded Name = NULL holds only for the
  // record whose Name is null.
  e.BuildFieldCompare(&c, "Name", TKSTVariant{vkString}, eoEqual);
  EXPECT_EQ(Matches(e), std::vector<int32_t>{2});  // f = NULL holds for a null field
  TKSTVariant ann{vkString};
  ann.SetAsString("B");
  e.BuildFieldCompare(&c, "Name", ann, eoLess);
  EXPECT_EQ(Matches(e), (std::vector<int32_t>{1, 2}));  // a null is below every value
}

TEST_F(ExpressionTest, NullResultsAndEntryPoints) {
  TKSTExpression none;
  // An expression without a tree returns a null pointer from GetValue, but GetBoolean raises 30110
  // instead of returning a value.
  EXPECT_EQ(none.GetValue(true), nullptr);
  EXPECT_EQ(MessageOf([&] { none.GetBoolean(); }, 30110), "Value is Null - Native error: 30110");
  EXPECT_EQ(none.GetDataType(), 0);
  EXPECT_EQ(none.GetDataSize(), 0);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_FALSE(none.HasFieldAtTop());
  // With no tree there is no field outside the list, so the check holds for any list.
  EXPECT_TRUE(none.UsesOnlyFields("A"));

  TKSTExpression e(Logic(eoAnd, Null(vkLogical), Bool(true)));
  // GetValue(true) keeps the null that comes from the AND of a null and true.
  EXPECT_TRUE(e.GetValue(true)->IsNull());
  const TKSTVariant* v = e.GetValue(false);
  // GetValue(false) gives a non-null false in its place, and GetBoolean likewise answers false
  // instead of raising.
  EXPECT_FALSE(v->IsNull());
  EXPECT_EQ(v->Kind(), vkLogical);
  EXPECT_FALSE(v->GetAsBoolean());
  EXPECT_FALSE(e.GetBoolean());
  EXPECT_FALSE(e.IsEmpty());
}

TEST_F(ExpressionTest, TreePredicates) {
  TKSTExpression lent(Logic(eoAnd, Int(1)));
  EXPECT_FALSE(lent.IsEmpty());
  // Once its only operand is released, the AND counts as empty even though the node itself
  // remains.
  lent.Root->ReleaseOperand(0);  // every operand lent to an index search
  EXPECT_TRUE(lent.IsEmpty());
  // An OR without operands counts as empty, while an addition without operands does not.
  EXPECT_TRUE(TKSTExpression(Logic(eoOr)).IsEmpty());
  EXPECT_FALSE(TKSTExpression(Arith(eoAdd)).IsEmpty());

  TKSTExpression field(Field(&c, "Name", "T"));
  EXPECT_TRUE(field.IsField());
  EXPECT_TRUE(field.HasFieldAtTop());
  std::string table, name;
  field.GetFieldName(table, name);
  EXPECT_EQ(table, "T");
  EXPECT_EQ(name, "Name");
  EXPECT_EQ(field.GetDataType(), fkString);
  // The data size is the column's in-memory size, taken from the cursor's physical definition of
  // column 1.
  EXPECT_EQ(field.GetDataSize(), c.PhysicalFieldDefs.GetFieldDef(1)->MemoryFieldSize);

  TKSTExpression cmp(Compare(eoEqual, Int(1), Field(&c, "ID")));
  EXPECT_FALSE(cmp.IsField());
  // A comparison counts as having a field at the top when the field is one of its operands, here
  // its right one.
  EXPECT_TRUE(cmp.HasFieldAtTop());
  EXPECT_EQ(MessageOf([&] { cmp.GetFieldName(table, name); }, 30198), "Node is not a field - Native error: 30198");
  // A field two levels down, under NOT and then the comparison, does not count.
  EXPECT_FALSE(TKSTExpression(Logic(eoNot, Compare(eoEqual, Int(1), Field(&c, "ID")))).HasFieldAtTop());
}

TEST_F(ExpressionTest, RecordBuffersReachNodesAddedAfterTheFirstRecord) {
  TKSTExpression e(Logic(eoAnd, Compare(eoEqual, Field(&c, "ID"), Int(1))));
  EXPECT_EQ(Matches(e), std::vector<int32_t>{1});
  // Reshaped between records: the new comparison's field reads each record
  // too, and its wide constant is made ANSI for the ANSI field.
  auto wide = Const(vkWideString, [](TKSTVariant& r) { r.SetAsWideString(u"Bob"); });
  TKSTExprNode* constant = wide.get();
  // The comparison is added after the first pass over the records; from here on it must read each
  // record as the AND's first operand does.
  e.Root->AddOperand(Compare(eoNotEqual, Field(&c, "Name"), std::move(wide), false));
  c.Select(1);  // the field was bound to record 2's buffer
  // Matches binds every record's buffer to the whole tree, so the new Name field reads both
  // records: Ann <> Bob holds for record 1, and ID = 1 still rejects record 2.
  EXPECT_EQ(Matches(e), std::vector<int32_t>{1});
  EXPECT_EQ(constant->Result.Kind(), vkString);
  // With the constant set to "Ann", Name <> 'Ann' is false for record 1, so no record matches.
  constant->Result.SetAsString("Ann");
  EXPECT_TRUE(Matches(e).empty());
  // Removing the added comparison restores the earlier result.
  e.Root->RemoveOperand(1);
  EXPECT_EQ(Matches(e), std::vector<int32_t>{1});
  // A new tree in place of the old one.
  e.Root = Compare(eoEqual, Field(&c, "ID"), Int(2));
  EXPECT_EQ(Matches(e), std::vector<int32_t>{2});
}

TEST(ExprOperators, OperatorTexts) {
  EXPECT_STREQ(OperatorText(eoNotEqual), "<>");
  // Operators that have no text, such as eoIn and eoSqrt, and a bare code of 19 all give
  // "unknown".
  EXPECT_STREQ(OperatorText(eoIn), "unknown");
  EXPECT_STREQ(OperatorText(eoConcat), "||");
  EXPECT_STREQ(OperatorText(eoCountStar), "COUNT(*)");
  EXPECT_STREQ(OperatorText(19), "unknown");
  EXPECT_STREQ(OperatorText(eoSqrt), "unknown");
}

TEST(ExprNameList, SplitNameList) {
  std::vector<std::string> list{"old"};
  SplitNameList(list, "a ; b;;c");
  // The old content is replaced, spaces are trimmed and names are upper-cased, and ";;" keeps an
  // empty entry between them.
  EXPECT_EQ(list, (std::vector<std::string>{"A", "B", "", "C"}));
  // A trailing ";" adds no empty last entry, and an empty text below gives an empty list.
  SplitNameList(list, "x;");
  EXPECT_EQ(list, (std::vector<std::string>{"X"}));
  SplitNameList(list, "");
  EXPECT_TRUE(list.empty());
}

TEST_F(ExpressionTest, ScanConditionIsBoundToTheCursorOnceInstalled) {
  InstallExpressionLayer();
  // The field node has no cursor and no table name when it is built; SetScanCondition binds it to
  // this cursor.
  TKSTExpression e(Compare(eoEqual, std::make_unique<TKSTExprNodeField>(nullptr, "", "ID"), Int(2)));
  c.Select(1);
  c.SetScanCondition(&e, nullptr, nullptr);
  EXPECT_EQ(c.ScanCondition, &e);
  EXPECT_TRUE(c.IsFilterActive());
  // Record index 1 is selected, whose ID is 2, so ID = 2 is true for it.
  EXPECT_TRUE(e.GetBoolean());  // bound to CurrentRecord
  c.SetScanCondition(nullptr, nullptr, nullptr);
  // Clearing the scan condition with null turns the filter off.
  EXPECT_FALSE(c.IsFilterActive());
}

// ---- column defaults of a memory table -------------------------------------

// Stands in for the grammar: "a+b" of two integers is an expression, any
// other text a plain value.
std::unique_ptr<TKSTExpression> CompileSum(const TKSTVariant& value) {
  const std::string text = value.GetAsString();
  const size_t plus = text.find('+');
  // Anything without a '+' or with a character other than a digit or '+' is a plain value: "17"
  // and "a+b" give null, while "40+2" gives the addition 40 + 2.
  if (plus == std::string::npos || text.find_first_not_of("0123456789+") != std::string::npos) return nullptr;
  return std::make_unique<TKSTExpression>(
      Arith(eoAdd, Int(std::stoi(text.substr(0, plus))), Int(std::stoi(text.substr(plus + 1)))));
}

// With `compiler` null the grammar's own compiler is in use.
void CheckMemoryTableDefaults(TKSTDefaultTextCompiler compiler) {
  InstallExpressionLayer();
  InstallDefaultTextCompiler(compiler);
  TKSTMemoryDatabaseData db;
  TKSTSessionState session;
  db.ConnectSession(session);
  TKSTCursorState cursor;
  cursor.Session = &session;
  cursor.TableName = "Defaults";
  TKSTFieldDefs fields;
  auto add = [&](const char* name, uint8_t kind, int32_t size, const char* default_text) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, size);
    if (default_text != nullptr) {
      f->DefaultValue.Clear(vkString);
      // A default is stored as a string variant only when a text is given; None keeps no default
      // at all.
      f->DefaultValue.SetAsString(default_text);
    }
  };
  // The four columns cover a computed default, a plain number, a text field whose default only
  // looks like a sum, and a column with no default.
  add("Sum", fkInteger, 0, "40+2");
  add("Plain", fkInteger, 0, "17");
  add("Note", fkString, 10, "a+b");
  add("None", fkInteger, 0, nullptr);
  TKSTTableData* table = db.GetTableData(cursor);
  table->CreateTable(cursor, fields, TKSTIndexDefs{}, TKSTConstraintDefs{});
  table->OpenTable(cursor);
  const TKSTFieldDefs& defs = table->FieldManager()->FieldDefs();
  // Only Sum gets a compiled default expression; Plain keeps its value.
  EXPECT_NE(defs.GetFieldDef(0)->DefaultExpression, nullptr);
  EXPECT_EQ(defs.GetFieldDef(1)->DefaultExpression, nullptr);
  std::vector<uint8_t> record(static_cast<size_t>(defs.GetRecordBufferSize()), 0);
  // The first byte is filled with set bits before defaults are applied; the later check on bit 3
  // shows that None, which has no default, still has its bit set.
  record[0] = 0xFF;
  table->FieldManager()->ApplyDefaults(&session, record.data());
  // The default "40+2" has been evaluated, so Sum holds 42 rather than the text.
  EXPECT_EQ(platform::DecodeInt32(record.data() + defs.GetFieldDef(0)->MemoryOffset), 42);
  EXPECT_EQ(platform::DecodeInt32(record.data() + defs.GetFieldDef(1)->MemoryOffset), 17);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + defs.GetFieldDef(2)->MemoryOffset),
               "a+b");  // no expression: a plain text
  EXPECT_TRUE(GetBufferBit(3, record.data()));
  table->CloseTable(cursor);
  // The grammar's own compiler is put back for the tests that follow; the expression layer stays
  // installed.
  InstallDefaultTextCompiler(nullptr);
}

TEST(ExpressionDefaults, MemoryTableDefaultsAreEvaluatedByTheInstalledLayer) {
  // CompileSum decides which defaults are expressions, so "40+2" becomes the addition and the
  // other two texts stay plain values.
  CheckMemoryTableDefaults(&CompileSum);
}

// The grammar decides: "40+2" is an expression (its value's text differs),
// "17" and the text "a+b" of a text field are plain values.
TEST(ExpressionDefaults, TheGrammarCompilesDefaultsThatAreExpressions) {
  // The same expectations must hold when the grammar's own compiler makes the decision.
  CheckMemoryTableDefaults(nullptr);
}

}  // namespace
}  // namespace kst
