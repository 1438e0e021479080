#include "platform/db/Params.h"

#include <gtest/gtest.h>

#include "platform/db/DatabaseError.h"
#include "platform/rtl/Component.h"

namespace platform {
namespace {

std::vector<std::string> Names(const TParams& p) {
  std::vector<std::string> names;
  for (int i = 0; i < p.Count(); ++i) names.push_back(p[i].Name());
  return names;
}

TEST(ParseSQL, FindsTheScoreRowParameters) {
  TParams params;
  std::string text = params.ParseSQL("INSERT INTO t VALUES (:LogInName, :Pont, :Time)", true);
  EXPECT_EQ(text, "INSERT INTO t VALUES (?, ?, ?)");
  EXPECT_EQ(Names(params), (std::vector<std::string>{"LogInName", "Pont", "Time"}));
  for (int i = 0; i < params.Count(); ++i) {
    EXPECT_EQ(params[i].DataType(), ftUnknown);
    EXPECT_EQ(params[i].ParamType(), ptUnknown);
    EXPECT_FALSE(params[i].Bound());
  }
}

TEST(ParseSQL, LeavesQuotedTextAndDoubleColonsAlone) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE a = ':x' AND b = :y", "SELECT * FROM t WHERE a = ':x' AND b = ?", {"y"}},
      {"SELECT \"it's :no\" FROM t WHERE c=:c1;", "SELECT \"it's :no\" FROM t WHERE c=?;", {"c1"}},
      {"SELECT `:q` , ':' FROM t", "SELECT `:q` , ':' FROM t", {}},
      {"SELECT a::INTEGER FROM t", "SELECT a:INTEGER FROM t", {}},
      {"UPDATE t SET a=:a,b=:A\r\nWHERE c=:\"long name\"", "UPDATE t SET a=?,b=?\r\nWHERE c=?", {"a", "long name"}},
      {"SELECT :", "SELECT :", {}},
      {"VALUES (:LogInName, :Pont, :Time)", "VALUES (?, ?, ?)", {"LogInName", "Pont", "Time"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.text);
    EXPECT_EQ(Names(params), c.names);
  }
  TParams none;
  none.ParseSQL("SELECT :a", false);
  EXPECT_EQ(none.Count(), 0);
}

TEST(Params, AnUntypedParameterTakesTheTypeOfItsFirstValue) {
  TParams params;
  TParam& name = params.CreateParam(ftUnknown, "LogInName", ptUnknown);
  TParam& pont = params.CreateParam(ftUnknown, "Pont", ptUnknown);
  TParam& when = params.CreateParam(ftUnknown, "When", ptUnknown);
  TParam& ok = params.CreateParam(ftUnknown, "Ok", ptUnknown);
  TParam& ratio = params.CreateParam(ftUnknown, "Ratio", ptUnknown);
  name.SetValue(Variant::FromString("Anna"));
  pont.SetValue(Variant::FromInteger(14000));
  when.SetValue(Variant::FromDate(1.5));
  ok.SetValue(Variant::FromBoolean(true));
  ratio.SetValue(Variant::FromDouble(0.5));
  EXPECT_EQ(name.DataType(), ftString);
  EXPECT_EQ(pont.DataType(), ftInteger);
  EXPECT_EQ(when.DataType(), ftDateTime);
  EXPECT_EQ(ok.DataType(), ftBoolean);
  EXPECT_EQ(ratio.DataType(), ftFloat);
  EXPECT_EQ(pont.ParamType(), ptInput);
  EXPECT_TRUE(pont.Bound());
  pont.SetValue(Variant::FromString("12"));  // typed now: the type stays
  EXPECT_EQ(pont.DataType(), ftInteger);
  EXPECT_EQ(pont.AsInteger(), 12);
  name.SetAsInteger(3);  // a typed setter always types
  EXPECT_EQ(name.DataType(), ftInteger);
  pont.Clear();
  EXPECT_TRUE(pont.IsNull());
  EXPECT_EQ(pont.AsString(), "");
}

TEST(Params, ByNameLookupAndValueCopies) {
  TComponent owner;
  owner.SetComponentName("qBrumvest");
  TParams params(&owner);
  params.CreateParam(ftUnknown, "Pont", ptUnknown);
  EXPECT_EQ(&params.ParamByName("PONT"), &params[0]);
  EXPECT_EQ(params.FindParam("Time"), nullptr);
  try {
    params.ParamByName("Time");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "qBrumvest: Parameter 'Time' not found");
  }
  TParams other;
  other.CreateParam(ftUnknown, "pont", ptUnknown).SetAsInteger(5);
  other.CreateParam(ftUnknown, "extra", ptUnknown).SetAsInteger(6);
  params.AssignValues(other);
  EXPECT_EQ(params.Count(), 1);
  EXPECT_EQ(params[0].Name(), "Pont");
  EXPECT_EQ(params[0].AsInteger(), 5);
  EXPECT_EQ(params[0].DataType(), ftInteger);
  TParams copy;
  copy.Assign(other);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[1].AsInteger(), 6);
}

}  // namespace
}  // namespace platform
