/*
 * Checks TStringList. Each single edit fires OnChanging and then OnChange. BeginUpdate/EndUpdate
 * pairs nest, so a batch fires each event once, at the outermost EndUpdate. SetText is one batch
 * that accepts CRLF and LF endings, and Text writes CRLF after every line. Lookups ignore case,
 * while out-of-range indices raise EListError.
 */
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

TEST(StringList, EachChangeFiresChangingAndChange) {
  TStringList list;
  std::string log;
  list.OnChanging = [&] { log += "<"; };
  list.OnChange = [&] { log += ">"; };
  list.Add("a");
  list.Insert(0, "b");
  list.Put(1, "c");
  list.Delete(0);
  // Four edits give four pairs, each opening before it closes.
  EXPECT_EQ(log, "<><><><>");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "c");
}

TEST(StringList, NestedUpdatesFireOncePerBatch) {
  TStringList list;
  int changes = 0, changing = 0;
  list.OnChanging = [&] { ++changing; };
  list.OnChange = [&] { ++changes; };
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("INSERT INTO LogInNames (LogInName, Pont, Time)");
  list.EndUpdate();
  list.Add("VALUES (:LogInName, :Pont, :Time)");
  EXPECT_EQ(changes, 0);
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changing, 1);
  list.EndUpdate();  // unbalanced: ignored
  EXPECT_EQ(changes, 1);
  list.SetText("x\r\ny\nz");  // one batch
  EXPECT_EQ(changes, 2);
  // The mixed endings come back as CRLF throughout, with one after the last line too.
  EXPECT_EQ(list.Text(), "x\r\ny\r\nz\r\n");
}

TEST(StringList, IndexOfIgnoresCaseAndBoundsAreChecked) {
  TStringList list;
  list.Add("LogInNames");
  list.Add("Állatok");
  // Lower case finds the mixed-case entry at index 0.
  EXPECT_EQ(list.IndexOf("loginnames"), 0);
  EXPECT_EQ(list.IndexOf("nope"), -1);
  EXPECT_THROW(list[2], EListError);
  // Inserting at Count is allowed; one past it (3 here, with 2 items) raises.
  EXPECT_THROW(list.Insert(3, "x"), EListError);
  TStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.Text(), list.Text());
}

}  // namespace
}  // namespace platform
