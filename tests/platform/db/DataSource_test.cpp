/*
 * Tests how a data source ties a dataset to its listeners: a detail dataset follows the master's
 * current record through a master data link, cycles of links are refused, and the source mirrors
 * its dataset's state and forgets it when either one goes. DetailSet records each master
 * notification in seen, so tests check the order of events by comparing that vector.
 */
#include "platform/db/DataSource.h"

#include <gtest/gtest.h>

#include "platform/db/DatabaseError.h"
#include "tests/support/MemDataSet.h"

namespace platform {
namespace {

using kst::test::MemDataSet;

// A dataset that follows a master through a master data link, as a table
// with MasterSource and MasterFields does.
class DetailSet : public MemDataSet {
 public:
  DetailSet() : link_(this) {
    AddColumn("ID", ftInteger);
    // Fields()[0] is the first master field named by SetMasterFields, so with "id" the change
    // callback logs the master's ID; the disable callback logs -1 as a marker.
    link_.OnMasterChange = [this] { seen.push_back(link_.Fields()[0]->AsInteger()); };
    link_.OnMasterDisable = [this] { seen.push_back(-1); };
  }
  ~DetailSet() override {
    // Destroying runs while link_ still exists, since members are destroyed only after this body
    // ends.
    Destroying();
    Close();
  }
  void SetMasterSource(TDataSource* source) {
    // A null source only unlinks; any other source is refused if following it would lead back to
    // this dataset.
    if (source != nullptr && IsLinkedTo(source)) DatabaseError(dbtext::kCircularDataLink, this);
    link_.SetDataSource(source);
  }
  void SetMasterFields(const std::string& names) { link_.SetFieldNames(names); }
  // Exposing the master's source lets the circularity checks walk from this dataset to its master.
  TDataSource* GetDataSource() const override { return link_.DataSource(); }

  std::vector<int32_t> seen;

 private:
  TMasterDataLink link_;
};

TEST(MasterDataLink, DetailFollowsTheMastersScroll) {
  MemDataSet master;
  master.AddColumn("ID", ftInteger);
  for (int32_t i = 10; i <= 13; ++i) master.AddIntRow({i});
  TDataSource source;
  source.SetDataSet(&master);
  DetailSet detail;
  detail.SetMasterSource(&source);
  detail.SetMasterFields("id");
  detail.Open();
  master.Open();
  // Opening the master sends one change for its first record, ID 10, though the detail opened
  // first.
  EXPECT_EQ(detail.seen, (std::vector<int32_t>{10}));
  master.Next();
  master.Next();
  master.Last();
  master.Prior();
  // Each move logs the new master ID: 11, then 12, then Last gives 13 and Prior 12.
  EXPECT_EQ(detail.seen, (std::vector<int32_t>{10, 11, 12, 13, 12}));
  master.Edit();
  master.FieldByName("ID").SetAsInteger(99);  // a master field changed
  EXPECT_EQ(detail.seen.back(), 99);
  master.Cancel();
  master.Close();
  // Closing the master disables the link, logged as -1.
  EXPECT_EQ(detail.seen.back(), -1);
}

TEST(MasterDataLink, UnknownMasterFieldRaises) {
  MemDataSet master;
  master.AddColumn("ID", ftInteger);
  TDataSource source;
  source.SetDataSet(&master);
  DetailSet detail;
  detail.SetMasterFields("Nope");
  detail.SetMasterSource(&source);
  detail.Open();
  // "Nope" is resolved against the master's columns only when the master opens, so neither
  // SetMasterFields nor SetMasterSource raised.
  EXPECT_THROW(master.Open(), EDatabaseError);
}

TEST(DataSource, CircularLinksAreRefused) {
  DetailSet a, b;
  a.SetComponentName("tA");
  TDataSource source_a, source_b;
  source_a.SetComponentName("dsA");
  source_a.SetDataSet(&a);
  b.SetMasterSource(&source_a);  // b follows a
  source_b.SetDataSet(&b);
  try {
    a.SetMasterSource(&source_b);  // a would follow b, which follows a
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message is prefixed with the component name of the dataset whose setter refused the
    // link.
    EXPECT_STREQ(e.what(), "tA: Circular datalinks are not allowed");
  }
  try {
    source_a.SetDataSet(&b);  // b would follow its own data source
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "dsA: Circular datalinks are not allowed");
  }
  // A dataset following its own data source is also a cycle.
  EXPECT_THROW(a.SetMasterSource(&source_a), EDatabaseError);
  // The refused assignment left source_a bound to a.
  EXPECT_EQ(source_a.DataSet(), &a);
}

TEST(DataSource, StateFollowsTheDataSetAndUnbindsWhenEitherGoes) {
  auto* ds = new MemDataSet;
  ds->AddColumn("ID", ftInteger);
  ds->AddIntRow({1});
  TDataSource source;
  std::vector<TDataSetState> states;
  source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
  source.SetDataSet(ds);
  ds->Open();
  source.Edit();  // AutoEdit
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  source.SetEnabled(false);
  EXPECT_EQ(source.State(), dsInactive);
  source.SetEnabled(true);
  delete ds;
  EXPECT_EQ(source.DataSet(), nullptr);
  // Trace: binding the closed dataset logs nothing; Open gives dsBrowse, AutoEdit dsEdit, Cancel
  // dsBrowse, disabling dsInactive, re-enabling dsBrowse and deleting the dataset dsInactive.
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse, dsInactive, dsBrowse, dsInactive}));
  auto* src = new TDataSource;
  MemDataSet other;
  src->SetDataSet(&other);
  delete src;  // the dataset forgets a data source that is freed
  other.AddColumn("ID", ftInteger);
  // Opening passes here only if other no longer refers to the freed source.
  other.Open();
}

}  // namespace
}  // namespace platform
