/*
 * Tests TDataSet's event order, editing, navigation, buffer windows, bookmarks and link
 * notifications through EventTable, an in-memory table of IDs 1..n. EventTable writes each
 * Before/After event and each data source state change into the log it shares with the Internal*
 * steps. Most tests build a fresh table, open it, clear the log after setup, and compare the log
 * or the cursor with a fixed expectation. RecordingLink attaches to the table's own TDataSource
 * and records each notification it receives. It can also read the rows in its buffer window.
 */
#include "platform/db/DataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/DatabaseError.h"
#include "tests/support/MemDataSet.h"

namespace platform {
namespace {

using kst::test::MemDataSet;
using Log = std::vector<std::string>;

// Only the four states the tests expect have names here. Any other state, such as a temporary one,
// logs as "Other", so an unexpected state still breaks a log comparison.
const char* StateName(TDataSetState s) {
  switch (s) {
    case dsInactive: return "Inactive";
    case dsBrowse: return "Browse";
    case dsEdit: return "Edit";
    case dsInsert: return "Insert";
    default: return "Other";
  }
}

// A table of integers "ID" 1..n whose events, Internal* steps and state
// changes (seen by a data source) go into one log.
class EventTable : public MemDataSet {
 public:
  // Rows hold IDs 1..rows, so EventTable(0) is empty but still has its column. Every handler
  // captures this, so a table must stay where it was built; each test constructs it in place.
  explicit EventTable(int rows) {
    AddColumn("ID", ftInteger);
    for (int i = 1; i <= rows; ++i) AddIntRow({i});
    // note returns a handler that appends a fixed name. The name is a string literal, so keeping
    // the pointer is valid after the constructor returns.
    auto note = [this](const char* name) { return [this, name](TDataSet&) { Log().push_back(name); }; };
    BeforeOpen = note("BeforeOpen");
    AfterOpen = note("AfterOpen");
    BeforeClose = note("BeforeClose");
    AfterClose = note("AfterClose");
    BeforeInsert = note("BeforeInsert");
    AfterInsert = note("AfterInsert");
    BeforeEdit = note("BeforeEdit");
    AfterEdit = note("AfterEdit");
    BeforePost = note("BeforePost");
    AfterPost = note("AfterPost");
    BeforeCancel = note("BeforeCancel");
    AfterCancel = note("AfterCancel");
    BeforeDelete = note("BeforeDelete");
    AfterDelete = note("AfterDelete");
    BeforeScroll = note("BeforeScroll");
    AfterScroll = note("AfterScroll");
    BeforeRefresh = note("BeforeRefresh");
    AfterRefresh = note("AfterRefresh");
    OnNewRecord = note("OnNewRecord");
    // The state is logged by the data source, not the dataset, so each entry marks when observers
    // learn of the change. For example, "state Browse" falls between "[InternalOpen]" and
    // "AfterOpen".
    source.OnStateChange = [this](TDataSource& s) { Log().push_back(std::string("state ") + StateName(s.State())); };
    source.SetDataSet(this);
  }
  // Reads through the current record buffer, so during Edit or Insert it returns the unposted
  // value, not the stored one.
  int32_t Id() { return FieldByName("ID").AsInteger(); }
  // Reads the stored rows directly, bypassing the record buffer, so it shows only what has been
  // posted. A null value reads as 0. The 4-byte copy relies on ID being column 0 and a 32-bit
  // integer.
  std::vector<int32_t> StoredIds() const {
    std::vector<int32_t> ids;
    for (const Row& r : Rows()) {
      int32_t v = 0;
      if (r.values[0]) std::memcpy(&v, r.values[0]->data(), 4);
      ids.push_back(v);
    }
    return ids;
  }

  // Owned by the table and attached in its constructor. Tests attach their links to it.
  TDataSource source;
};

// setup runs before the log is cleared, so only the events of action are compared with expected.
struct OrderCase {
  const char* name;
  std::function<void(EventTable&)> setup;
  std::function<void(EventTable&)> action;
  Log expected;
};

// Each case pins the exact interleaving. Insert and Append log BeforeScroll before InternalInsert
// and AfterScroll last. Deleting an inserted record only cancels it. At Eof, Next fires
// BeforeScroll but no AfterScroll.
TEST(DataSetEvents, OrderOfEachOperation) {
  auto none = [](EventTable&) {};
  auto open = [](EventTable& t) { t.Open(); };
  auto edit = [](EventTable& t) {
    t.Open();
    t.Edit();
  };
  const std::vector<OrderCase> cases = {
      {"Open", none, open, {"BeforeOpen", "[InternalOpen]", "state Browse", "AfterOpen", "AfterScroll"}},
      {"Close", open, [](EventTable& t) { t.Close(); },
       {"BeforeClose", "state Inactive", "[InternalClose]", "AfterClose"}},
      {"Edit", open, [](EventTable& t) { t.Edit(); }, {"BeforeEdit", "[InternalEdit]", "state Edit", "AfterEdit"}},
      {"Post", edit, [](EventTable& t) {
         t.FieldByName("ID").SetAsInteger(9);
         t.Post();
       },
       {"BeforePost", "[InternalPost]", "state Browse", "AfterPost"}},
      {"Cancel", edit, [](EventTable& t) { t.Cancel(); },
       {"BeforeCancel", "[InternalCancel]", "state Browse", "AfterCancel"}},
      {"Insert", open, [](EventTable& t) { t.Insert(); },
       {"BeforeInsert", "BeforeScroll", "[InternalInsert]", "state Insert", "OnNewRecord", "AfterInsert",
        "AfterScroll"}},
      {"Append", open, [](EventTable& t) { t.Append(); },
       {"BeforeInsert", "BeforeScroll", "[InternalInsert]", "state Insert", "OnNewRecord", "AfterInsert",
        "AfterScroll"}},
      {"Delete", open, [](EventTable& t) { t.Delete(); },
       {"BeforeDelete", "BeforeScroll", "[InternalDelete]", "AfterDelete", "AfterScroll"}},
      {"DeleteWhileEditing", edit, [](EventTable& t) { t.Delete(); },
       {"BeforeDelete", "BeforeScroll", "[InternalDelete]", "state Browse", "AfterDelete", "AfterScroll"}},
      {"DeleteWhileInserting", [](EventTable& t) { t.Open(); t.Insert(); }, [](EventTable& t) { t.Delete(); },
       {"BeforeCancel", "[InternalCancel]", "state Browse", "AfterCancel"}},
      {"Refresh", open, [](EventTable& t) { t.Refresh(); }, {"BeforeRefresh", "[InternalRefresh]", "AfterRefresh"}},
      {"Next", open, [](EventTable& t) { t.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"NextAtEof", [](EventTable& t) { t.Open(); t.Last(); t.Next(); }, [](EventTable& t) { t.Next(); },
       {"BeforeScroll"}},
      {"ScrollPostsAModifiedEdit", edit, [](EventTable& t) {
         // Setting a value marks the record modified, so the scroll posts it. The next case
         // scrolls an unmodified edit, which is cancelled instead.
         t.FieldByName("ID").SetAsInteger(9);
         t.Next();
       },
       {"BeforePost", "[InternalPost]", "state Browse", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"ScrollCancelsAnUnmodifiedEdit", edit, [](EventTable& t) { t.Next(); },
       {"BeforeCancel", "[InternalCancel]", "state Browse", "AfterCancel", "BeforeScroll", "AfterScroll"}},
      {"GotoBookmark", [](EventTable& t) { t.Open(); t.Last(); },
       [](EventTable& t) {
         // The bookmark is taken at record 3. First and the log clear come next, so only the jump
         // from record 1 back to record 3 is compared.
         TBookmark b = t.GetBookmark();
         t.First();
         t.Log().clear();
         t.GotoBookmark(b);
       },
       {"BeforeScroll", "AfterScroll"}},
      {"RecNo", open, [](EventTable& t) { t.SetRecNo(3); }, {"BeforeScroll", "AfterScroll"}},
      {"EditOfEmptyInserts", [](EventTable& t) { t.Open(); t.Delete(); t.Delete(); t.Delete(); },
       [](EventTable& t) { t.Edit(); },
       {"BeforeInsert", "BeforeScroll", "[InternalInsert]", "state Insert", "OnNewRecord", "AfterInsert",
        "AfterScroll"}},
  };
  // Each case gets a new three-row table, so no case sees another's changes.
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EventTable t(3);
    c.setup(t);
    t.Log().clear();
    c.action(t);
    EXPECT_EQ(t.Log(), c.expected);
  }
}

// With no record to make current, Open stops after AfterOpen and sends no AfterScroll.
TEST(DataSetEvents, OpenOfEmptyTableHasNoAfterScroll) {
  EventTable t(0);
  t.Open();
  EXPECT_EQ(t.Log(), (Log{"BeforeOpen", "[InternalOpen]", "state Browse", "AfterOpen"}));
}

// A refused InternalPost throws but leaves the record in Edit with its buffer intact, so Post can
// just be called again. The failure from FailPost covers one call here, since the second Post
// stores 42 in row 1.
TEST(DataSetEditing, FailingInternalPostKeepsTheEditState) {
  EventTable t(3);
  t.Open();
  t.Edit();
  t.FieldByName("ID").SetAsInteger(42);
  t.FailPost();
  EXPECT_THROW(t.Post(), EDatabaseError);
  EXPECT_EQ(t.State(), dsEdit);
  EXPECT_TRUE(t.Modified());
  EXPECT_EQ(t.Id(), 42);  // the edit is still in the buffer
  EXPECT_EQ(t.StoredIds(), (std::vector<int32_t>{1, 2, 3}));
  t.Post();  // a second try stores it
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.StoredIds(), (std::vector<int32_t>{42, 2, 3}));
}

// The handler sees the error text and chooses daRetry on its first call. The retried post
// succeeds, so the handler runs once. daAbort turns a delete error into EAbort and keeps both
// rows. With no edit-error handler, a failing Edit throws and the table stays in Browse.
TEST(DataSetEditing, ErrorEventActions) {
  EventTable t(2);
  t.Open();
  int calls = 0;
  t.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
    EXPECT_STREQ(e.what(), "post refused");
    action = ++calls == 1 ? daRetry : daFail;
  };
  t.Edit();
  t.FieldByName("ID").SetAsInteger(7);
  t.FailPost();
  t.Post();  // retried once, then succeeds
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t.State(), dsBrowse);
  t.OnDeleteError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = daAbort; };
  t.FailDelete();
  EXPECT_THROW(t.Delete(), EAbort);
  EXPECT_EQ(t.RecordCount(), 2);
  t.FailEdit();
  EXPECT_THROW(t.Edit(), EDatabaseError);
  EXPECT_EQ(t.State(), dsBrowse);
}

// Cancel reloads the record from storage, so record 2 shows ID 2 again. An inserted record has
// RecNo -1 and a null ID until posted. Cancelling Insert returns to record 2, cancelling Append
// returns to the last record (ID 3), and neither stores a row.
TEST(DataSetEditing, CancelRestoresTheStoredRecord) {
  EventTable t(3);
  t.Open();
  t.Next();
  t.Edit();
  t.FieldByName("ID").SetAsInteger(99);
  EXPECT_EQ(t.Id(), 99);
  t.Cancel();
  EXPECT_EQ(t.Id(), 2);
  EXPECT_FALSE(t.Modified());
  // A cancelled insert returns to the record it was inserted before.
  t.Insert();
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_TRUE(t.FieldByName("ID").IsNull());
  t.Cancel();
  EXPECT_EQ(t.Id(), 2);
  t.Append();
  t.Cancel();
  EXPECT_EQ(t.Id(), 3);
  EXPECT_EQ(t.StoredIds(), (std::vector<int32_t>{1, 2, 3}));
}

// Insert at record 2 stores 15 ahead of the old record 2 and becomes record 2 itself. Append
// stores 40 after the last row, making it record 5 of 5. Next from there sets Eof without moving.
TEST(DataSetEditing, InsertAndAppendStoreWhereTheyStand) {
  EventTable t(3);
  t.Open();
  t.Next();
  t.Insert();
  t.FieldByName("ID").SetAsInteger(15);
  t.Post();
  EXPECT_EQ(t.Id(), 15);
  EXPECT_EQ(t.RecNo(), 2);
  t.Append();
  t.FieldByName("ID").SetAsInteger(40);
  t.Post();
  EXPECT_EQ(t.RecNo(), 5);
  EXPECT_TRUE(t.FieldByName("ID").AsInteger() == 40);
  EXPECT_EQ(t.StoredIds(), (std::vector<int32_t>{1, 15, 2, 3, 40}));
  t.Next();
  EXPECT_TRUE(t.Eof());
}

// move runs after the loop's Open. recno is what RecNo must return, which is -1 for an empty
// table.
struct BofEofCase {
  int rows;
  std::function<void(EventTable&)> move;
  bool bof, eof;
  int32_t recno;
};

// MoveBy returns the distance actually moved. From record 1 of 5, MoveBy(10) moves 4 and sets Eof.
// From record 5, MoveBy(-10) returns -4 and sets Bof. Bof holds right after Open or First. Eof
// holds after Last or after a move past the end, as Next on one row shows.
TEST(DataSetNavigation, BofAndEofWithNoneOneAndManyRecords) {
  // The loop already opens each table, so this move does nothing.
  auto open = [](EventTable&) {};
  const std::vector<BofEofCase> cases = {
      {0, open, true, true, -1},
      {0, [](EventTable& t) { t.Next(); }, true, true, -1},
      {0, [](EventTable& t) { t.Last(); }, true, true, -1},
      {1, open, true, false, 1},
      {1, [](EventTable& t) { t.Next(); }, false, true, 1},
      {1, [](EventTable& t) { t.Next(); t.Prior(); }, true, false, 1},
      {1, [](EventTable& t) { t.Last(); }, false, true, 1},
      {5, open, true, false, 1},
      {5, [](EventTable& t) { EXPECT_EQ(t.MoveBy(10), 4); }, false, true, 5},
      {5, [](EventTable& t) { t.Last(); }, false, true, 5},
      {5, [](EventTable& t) { t.Last(); t.Prior(); }, false, false, 4},
      {5, [](EventTable& t) { t.Last(); EXPECT_EQ(t.MoveBy(-10), -4); }, true, false, 1},
      {5, [](EventTable& t) { t.Next(); t.First(); }, true, false, 1},
      {5, [](EventTable& t) { t.SetRecNo(3); }, false, false, 3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EventTable t(cases[i].rows);
    t.Open();
    cases[i].move(t);
    EXPECT_EQ(t.Bof(), cases[i].bof);
    EXPECT_EQ(t.Eof(), cases[i].eof);
    EXPECT_EQ(t.RecNo(), cases[i].recno);
    EXPECT_EQ(t.IsEmpty(), cases[i].rows == 0);
    EXPECT_EQ(t.RecordCount(), cases[i].rows);
  }
}

// Deleting the last record makes the previous one current, and deleting the first makes the next
// one current. Removing the only row leaves Bof and Eof both set and the field null. One more
// Delete then throws with the empty-dataset message.
TEST(DataSetNavigation, DeleteOfTheLastRecord) {
  EventTable t(3);
  t.Open();
  t.Last();
  t.Delete();
  EXPECT_EQ(t.Id(), 2);  // the record before it becomes current
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_FALSE(t.Eof());
  t.First();
  t.Delete();
  EXPECT_EQ(t.Id(), 2);  // the record after it becomes current
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.FieldByName("ID").IsNull());
  try {
    t.Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
}

// A data link that records what it is told and can read its window.
class RecordingLink : public TDataLink {
 public:
  // Notifications are appended in the order they arrive. Tests clear this before the step they
  // check.
  Log log;
  // Visits each buffer slot by setting the active record and reading ID, then restores the saved
  // slot, so reading the window never moves the link. For example, window 2,3,4 with active slot 2
  // yields {2,3,4} and leaves the active slot at 2.
  std::vector<int32_t> Window() {
    std::vector<int32_t> ids;
    int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      ids.push_back(DataSet()->FieldByName("ID").AsInteger());
    }
    SetActiveRecord(saved);
    return ids;
  }

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int distance) override { log.push_back("scrolled " + std::to_string(distance)); }
  // A null field means the whole record changed rather than one field.
  void RecordChanged(TField* field) override { log.push_back(field ? "field " + field->FieldName() : "record"); }
  void CheckBrowseMode() override { log.push_back("check"); }
  void UpdateData() override { log.push_back("update"); }
};

// With 3 buffers over 10 rows, the window slides only when the current record leaves it. Moves
// within 1,2,3 just change ActiveRecord. Next from the window's end logs a browse check, then
// scrolls by one to 2,3,4. MoveBy(5) lands on 9 at the bottom of 7,8,9, and Prior from the
// window's top scrolls by -1. Last puts record 10 in the final slot.
TEST(DataSetWindow, LinkSeesItsBufferWindowFollowTheActiveRecord) {
  EventTable t(10);
  RecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&t.source);
  t.Open();
  EXPECT_EQ(t.BufferCount(), 3);
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(link.ActiveRecord(), 0);
  t.MoveBy(2);
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(link.ActiveRecord(), 2);
  link.log.clear();
  t.Next();  // leaves the window at its end: it scrolls by one
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.log, (Log{"check", "scrolled 1"}));
  t.MoveBy(5);
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{7, 8, 9}));
  t.MoveBy(-2);
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{7, 8, 9}));
  EXPECT_EQ(link.ActiveRecord(), 0);
  link.log.clear();
  t.Prior();
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{6, 7, 8}));
  EXPECT_EQ(link.log, (Log{"check", "scrolled -1"}));
  EXPECT_EQ(t.Id(), 6);
  t.Last();
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{8, 9, 10}));
  EXPECT_EQ(link.ActiveRecord(), 2);
}

// GotoBookmark centres its record in the window, so record 5 lands in slot 1 of 4,5,6. Here
// bookmarks are 4 bytes and compare by position, and an empty one orders after any real one.
// Deleting a record invalidates its bookmark, and GotoBookmark then throws "Record not found".
TEST(DataSetWindow, BookmarksReturnToTheirRecordCentred) {
  EventTable t(10);
  RecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&t.source);
  t.Open();
  t.SetRecNo(5);
  TBookmark five = t.GetBookmark();
  EXPECT_EQ(five.size(), 4u);
  t.Last();
  TBookmark ten = t.GetBookmark();
  t.GotoBookmark(five);
  EXPECT_EQ(t.Id(), 5);
  EXPECT_EQ(link.Window(), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(link.ActiveRecord(), 1);
  EXPECT_EQ(t.CompareBookmarks(five, ten), -1);
  EXPECT_EQ(t.CompareBookmarks(ten, five), 1);
  EXPECT_EQ(t.CompareBookmarks(five, TBookmark{}), -1);
  EXPECT_EQ(t.CompareBookmarks(TBookmark{}, TBookmark{}), 0);
  EXPECT_TRUE(t.BookmarkValid(five));
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(five));
  try {
    t.GotoBookmark(five);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found");
  }
  t.Insert();
  EXPECT_TRUE(t.GetBookmark().empty());  // an inserted record has none yet
  t.Cancel();
}

// Shrinking from 5 to 2 buffers at record 5 keeps record 5 current and inside the window. Once the
// link detaches, the table falls back to a single buffer and still sits on record 5.
TEST(DataSetWindow, ShrinkingTheBufferCountKeepsTheActiveRecord) {
  EventTable t(10);
  RecordingLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&t.source);
  t.Open();
  t.MoveBy(4);
  link.SetBufferCount(2);
  EXPECT_EQ(t.Id(), 5);
  EXPECT_EQ(t.BufferCount(), 2);
  std::vector<int32_t> w = link.Window();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[static_cast<size_t>(link.ActiveRecord())], 5);
  link.SetDataSource(nullptr);
  EXPECT_EQ(t.BufferCount(), 1);
  EXPECT_EQ(t.Id(), 5);
}

// Records what destination the fields hand to GetFieldData.
class NilProbe : public EventTable {
 public:
  // One row is enough, since only the destination pointers are checked.
  NilProbe() : EventTable(1) {}
  using EventTable::GetFieldData;
  // Records the pointer, then defers to the table's own read, so returned values are unchanged.
  bool GetFieldData(TField& field, void* buffer) override {
    destinations.push_back(buffer);
    return EventTable::GetFieldData(field, buffer);
  }
  std::vector<void*> destinations;
};

// IsNull calls GetFieldData with a null buffer, asking only whether a value exists. Reading the
// value passes a real buffer. Each access makes exactly one call.
TEST(DataSetFields, IsNullAsksThroughANilDestination) {
  NilProbe t;
  t.Open();
  t.destinations.clear();
  EXPECT_FALSE(t.FieldByName("ID").IsNull());
  ASSERT_EQ(t.destinations.size(), 1u);
  EXPECT_EQ(t.destinations[0], nullptr);
  t.destinations.clear();
  EXPECT_EQ(t.Id(), 1);
  ASSERT_EQ(t.destinations.size(), 1u);
  EXPECT_NE(t.destinations[0], nullptr);
}

// DisableControls calls nest, and links hear nothing until the count returns to zero. Then one
// "changed" covers both scrolls and the post. If the state then differs from when disabling began,
// "editing" is sent before "changed".
TEST(DataSetLinks, NestedDisableControlsSendOneChangeOnTheLastEnable) {
  EventTable t(10);
  RecordingLink link;
  link.SetDataSource(&t.source);
  t.Open();
  link.log.clear();
  t.DisableControls();
  t.DisableControls();
  t.Next();
  t.Next();
  t.Edit();
  t.FieldByName("ID").SetAsInteger(30);
  t.Post();
  t.EnableControls();
  EXPECT_TRUE(link.log.empty());
  EXPECT_TRUE(t.ControlsDisabled());
  t.EnableControls();
  EXPECT_FALSE(t.ControlsDisabled());
  EXPECT_EQ(link.log, (Log{"changed"}));
  // A state left different from the first Disable is announced first.
  link.log.clear();
  t.DisableControls();
  t.Edit();
  t.EnableControls();
  EXPECT_EQ(link.log, (Log{"editing", "changed"}));
  t.Cancel();
}

// Only widens access to SetTempState and RestoreState.
class TempStateTable : public EventTable {
 public:
  TempStateTable() : EventTable(2) {}
  using EventTable::RestoreState;
  using EventTable::SetTempState;
};

// SetTempState returns the previous state for RestoreState. The round trip notifies no link, fires
// no table event, and leaves controls enabled.
TEST(DataSetLinks, TemporaryStateSendsNothing) {
  TempStateTable t;
  RecordingLink link;
  link.SetDataSource(&t.source);
  t.Open();
  link.log.clear();
  t.Log().clear();
  TDataSetState saved = t.SetTempState(dsFilter);
  EXPECT_EQ(t.State(), dsFilter);
  t.RestoreState(saved);
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_FALSE(t.ControlsDisabled());
  EXPECT_TRUE(link.log.empty());
  EXPECT_TRUE(t.Log().empty());
}

// Open announces "active". An edit and post gives the sequence shown: a check before Edit and
// again before Post, and UpdateData after the field and record changes. Close sends "inactive".
// Once the source is disabled, reopening the table adds nothing to the link's log.
TEST(DataSetLinks, LinkNotifications) {
  EventTable t(3);
  RecordingLink link;
  link.SetDataSource(&t.source);
  t.Open();
  EXPECT_EQ(link.log, (Log{"active"}));
  link.log.clear();
  t.Edit();
  t.FieldByName("ID").SetAsInteger(5);
  t.Post();
  EXPECT_EQ(link.log,
            (Log{"check", "editing", "record", "field ID", "update", "check", "not editing", "changed"}));
  link.log.clear();
  t.Close();
  EXPECT_EQ(link.log, (Log{"inactive"}));
  t.source.SetEnabled(false);
  t.Open();
  EXPECT_EQ(link.log, (Log{"inactive"}));
}

}  // namespace
}  // namespace platform
