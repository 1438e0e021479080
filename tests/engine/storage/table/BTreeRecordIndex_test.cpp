// The B-tree record index over real tables (memory tables): order of text,
// truncated, descending, case-insensitive and null keys, uniqueness with the
// constraint texts, reads in index order, record numbers, range scans and
// estimates, temporary indexes per session, rebuilding a stale index, and
// walks over a damaged leaf chain.
#include "engine/storage/table/BTreeRecordIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/btree/BTreeErrors.h"
#include "engine/storage/memory/MemoryDatabaseData.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/FakeKeyTable.h"

namespace kst {
namespace {

using test::CodeOf;
using test::IndexColumnSpec;
using test::MessageOf;

// The memory database, whose object ids can be made to fail.
class TestDatabase : public TKSTMemoryDatabaseData {
 public:
  static constexpr TKSTError kNoObjectID{99901, "No object id"};
  int32_t GetNextObjectID() override {
    if (fail_object_ids) throw EKSTException(kNoObjectID);
    return TKSTMemoryDatabaseData::GetNextObjectID();
  }
  bool fail_object_ids = false;
};

// A memory table (ID INTEGER, Name STRING(50)) and one cursor on it.
class IndexTableTest : public ::testing::Test {
 public:
  IndexTableTest() {
    db.ConnectSession(session);
    cursor.Session = &session;
    cursor.TableName = "Items";
  }

  // Creates the table with one index over `columns` (none: no index).
  void Create(const std::vector<IndexColumnSpec>& columns, bool unique = false,
              const TKSTConstraintDefs& constraints = TKSTConstraintDefs{}) {
    TKSTFieldDefs fields;
    Add(fields, "ID", fkInteger);
    Add(fields, "Name", fkString, 50);
    TKSTIndexDefs indexes;
    if (!columns.empty()) {
      TKSTIndexDef* i = indexes.AddIndexDef();
      i->SetName("Ix");
      i->IsUnique = unique ? 1 : 0;
      test::SetIndexColumns(*i, columns);
    }
    table = static_cast<TKSTMemoryTableData*>(db.GetTableData(cursor));
    table->CreateTable(cursor, fields, indexes, constraints);
    table->OpenTable(cursor);
    record = NewRecord();
    cursor.CurrentRecord = record.data();
    if (!columns.empty()) index_id = table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  }
  static void Add(TKSTFieldDefs& defs, const std::string& name, uint8_t kind, int32_t size = 0) {
    TKSTFieldDef* f = defs.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, size);
  }
  std::vector<uint8_t> NewRecord() const { return std::vector<uint8_t>(static_cast<size_t>(table->GetRecordSize() + 7), 0); }
  const TKSTFieldDef& Field(int i) const { return *table->FieldManager()->FieldDefs().GetFieldDef(i); }
  void Fill(std::vector<uint8_t>& r, int32_t id, std::optional<std::string> name) const {
    std::fill(r.begin(), r.end(), 0);
    SetBufferBit(false, 0, r.data());
    platform::EncodeInt32(r.data() + Field(0).MemoryOffset, id);
    SetBufferBit(!name.has_value(), 1, r.data());
    if (name) std::memcpy(r.data() + Field(1).MemoryOffset, name->data(), name->size());
  }
  void Insert(int32_t id, std::optional<std::string> name = std::nullopt) {
    Fill(record, id, std::move(name));
    ASSERT_TRUE(table->InsertRecord(cursor));
  }
  int32_t ID(const std::vector<uint8_t>& r) const { return platform::DecodeInt32(r.data() + Field(0).MemoryOffset); }
  // The IDs of the records SeekRange walks, from the edge of `start`'s range
  // to its end.
  std::vector<int32_t> IDsInRange(const TKSTScanSearchCondition& start, const TKSTScanSearchCondition* end,
                                  bool forward) {
    std::vector<int32_t> ids;
    auto position = TKSTIndex::AllocPosition();
    TKSTRecordID found;
    for (bool from_end = true; Index().SeekRange(0, from_end, position.get(), found, nullptr, end, start, forward);
         from_end = false) {
      std::vector<uint8_t> r = NewRecord();
      TKSTRecordRequest request;
      request.RecordID = found;
      request.RecordBuffer = r.data();
      table->RecordManager()->GetRecord(0, request);
      ids.push_back(ID(r));
    }
    return ids;
  }
  TKSTBTreeRecordIndex& Index(int32_t id = -1) {
    return static_cast<TKSTBTreeRecordIndex&>(*table->IndexManager()->GetIndex(id == -1 ? index_id : id));
  }

  // The IDs in the order of an index, read through GetRecord from BOF
  // (forward) or EOF (backward).
  std::vector<int32_t> Walk(bool forward, int32_t id = -1, TKSTSessionID s = 0) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> r = NewRecord();
    TKSTRecordRequest request;
    request.RecordBuffer = r.data();
    request.IndexID = id == -1 ? index_id : id;
    request.Mode = forward ? grmNext : grmPrior;
    (forward ? request.Bof : request.Eof) = true;
    TKSTIndexPositionCache cache;
    for (int guard = 0; guard < 100000; ++guard) {
      table->ReadRecord(s, request, &cache);
      if (request.Result != grRecordRead) break;
      ids.push_back(ID(r));
      request.Mode = forward ? grmNext : grmPrior;
    }
    return ids;
  }

  TestDatabase db;
  TKSTSessionState session;
  TKSTCursorState cursor;
  TKSTMemoryTableData* table = nullptr;
  std::vector<uint8_t> record;
  int32_t index_id = -1;
};

const std::string kPrefix = "ABCDEFGHIJKLMNOPQRST";  // exactly the 20 indexed characters

TEST_F(IndexTableTest, TruncatedTextKeysAreOrderedFoundAndUniqueByTheFullValue) {
  Create({{"Name"}}, /*unique=*/true);
  Insert(1, kPrefix + "-zeta");
  Insert(2, kPrefix + "-alpha");
  Insert(3, kPrefix + "-mid");
  Insert(4, "AAA");
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{4, 2, 3, 1}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{1, 3, 2, 4}));

  // Each record is found again by its own key and RecordID.
  for (int32_t id : {1, 2, 3}) {
    std::vector<uint8_t> r = NewRecord();
    Fill(r, id, kPrefix + (id == 1 ? "-zeta" : id == 2 ? "-alpha" : "-mid"));
    TKSTKeyPath path;
    EXPECT_TRUE(Index().FindKey(0, TKSTRecordID{id - 1, 0}, path, r.data())) << id;
  }
  // Uniqueness looks past the shared prefix.
  std::vector<uint8_t> r = NewRecord();
  Fill(r, 9, kPrefix + "-alpha");
  EXPECT_FALSE(Index().IsUnique(0, r.data()));
  Fill(r, 9, kPrefix + "-beta");
  EXPECT_TRUE(Index().IsUnique(0, r.data()));
  Fill(r, 9, kPrefix);  // the prefix alone is a value of its own
  EXPECT_TRUE(Index().IsUnique(0, r.data()));
}

TEST_F(IndexTableTest, UniqueAndPrimaryConstraintsRaiseTheirTextsThroughTheIndex) {
  TKSTConstraintDefs constraints;
  TKSTConstraintDefUnique* u = constraints.AddUnique();
  u->SetName("C_Unique$Name");
  u->SetConstraintTarget("Ix", 0);
  u->UniqueColumns.resize(1);
  u->UniqueColumns[0].SetFieldName("Name");
  Create({{"Name"}}, /*unique=*/true, constraints);
  Insert(1, "alma");
  Insert(2, "korte");
  TKSTBaseConstraintManager& cm = *table->ConstraintManager();

  std::vector<uint8_t> r = NewRecord();
  Fill(r, 3, "alma");
  EXPECT_EQ(MessageOf([&] { cm.CheckConstraints(0, r.data(), true, TKSTRecordID{}, true, nullptr); }, 30320),
            "Constraint unique 'C_Unique$Name' violated. Duplicate found. - Native error: 30320");
  Fill(r, 3, "barack");
  EXPECT_TRUE(cm.CheckConstraints(0, r.data(), true, TKSTRecordID{}, true, nullptr));

  // An update: the key unchanged is no duplicate of itself; changed onto
  // another record's key it is.
  std::vector<uint8_t> old_record = NewRecord();
  Fill(old_record, 1, "alma");
  Fill(r, 1, "alma");
  EXPECT_TRUE(Index().IsUniqueOnUpdate(0, old_record.data(), r.data()));
  EXPECT_TRUE(cm.CheckConstraints(0, r.data(), true, TKSTRecordID{0, 0}, false, old_record.data()));
  Fill(r, 1, "korte");
  EXPECT_FALSE(Index().IsUniqueOnUpdate(0, old_record.data(), r.data()));
  EXPECT_EQ(MessageOf([&] { cm.CheckConstraints(0, r.data(), true, TKSTRecordID{0, 0}, false, old_record.data()); },
                      30320),
            "Constraint unique 'C_Unique$Name' violated. Duplicate found. - Native error: 30320");
}

// A scan condition on the ID over a key record of the table.
struct Condition {
  Condition(IndexTableTest& t, uint8_t op, int32_t id) : key(t.NewRecord()) {
    t.Fill(key, id, std::nullopt);
    c.SearchOperator = op;
    c.KeyColumnCount = 1;
    c.SetBorrowedKeyBuffer(key.data(), static_cast<int32_t>(key.size()));
  }
  std::vector<uint8_t> key;
  TKSTScanSearchCondition c{true};
};

TEST_F(IndexTableTest, SeekRangeWalksTheRangeBothWays) {
  Create({{"ID"}});
  for (int32_t id : {20, 5, 25, 10, 15}) Insert(id);
  auto ids_of = [&](bool forward, const Condition& start, const Condition& end) {
    return IDsInRange(start.c, &end.c, forward);
  };
  const Condition from10(*this, sopGreaterOrEqual, 10), to20(*this, sopLessOrEqual, 20);
  EXPECT_EQ(ids_of(true, from10, to20), (std::vector<int32_t>{10, 15, 20}));
  EXPECT_EQ(ids_of(false, to20, from10), (std::vector<int32_t>{20, 15, 10}));
  const Condition above20(*this, sopGreater, 20), below10(*this, sopLess, 10);
  EXPECT_EQ(ids_of(true, above20, above20), (std::vector<int32_t>{25}));
  EXPECT_EQ(ids_of(false, below10, below10), (std::vector<int32_t>{5}));

  auto position = TKSTIndex::AllocPosition();
  position->Started = true;
  TKSTRecordID found;
  EXPECT_EQ(CodeOf([&] { Index().SeekRange(0, true, position.get(), found, nullptr, nullptr, from10.c, true); }),
            20078);
  EXPECT_EQ(CodeOf([&] { Index().SeekRange(0, true, nullptr, found, nullptr, nullptr, from10.c, true); }), 20077);
  // A scan that is to continue from a current record must be given one; the
  // range's edge is asked for with from_end. The position stays unstarted.
  auto fresh = TKSTIndex::AllocPosition();
  EXPECT_EQ(MessageOf([&] { Index().SeekRange(0, false, fresh.get(), found, nullptr, &to20.c, from10.c, true); },
                      kErrIndexSeekRangeNilRecord.code),
            "Pointer is nil - Native error: " + std::to_string(kErrIndexSeekRangeNilRecord.code));
  EXPECT_FALSE(fresh->Started);
  ASSERT_TRUE(Index().SeekRange(0, true, fresh.get(), found, nullptr, &to20.c, from10.c, true));
  EXPECT_EQ(found.PageNo + 1, 4);  // 10 was the fourth record inserted
}

// An equal search with no end condition finds every entry of its key: lone
// keys, runs of equal keys, runs that cross a leaf edge, and nothing for a
// missing key.
TEST_F(IndexTableTest, EqualSeekWithoutEndFindsExactlyTheKeysCopies) {
  Create({{"ID"}});
  auto copies = [](int32_t id) { return id % 4 == 0 ? 3 : (id % 7 == 0 ? 2 : 1); };
  for (int32_t id = 1; id <= 700; ++id)
    for (int32_t n = 0; n < copies(id); ++n) Insert(id * 2);  // odd keys are missing
  for (int32_t id = 1; id <= 700; ++id) {
    for (const int32_t key : {id * 2, id * 2 + 1}) {
      const Condition equal(*this, sopEqual, key);
      const std::vector<int32_t> ids = IDsInRange(equal.c, nullptr, true);
      const std::vector<int32_t> expected(key % 2 == 0 ? static_cast<size_t>(copies(id)) : 0u, key);
      ASSERT_EQ(ids, expected) << key;
    }
  }
}

TEST_F(IndexTableTest, SeekRangeSpansSeveralLeaves) {
  Create({{"ID"}});
  for (int32_t id = 1; id <= 2000; ++id) Insert(id);  // several leaves
  const Condition from100(*this, sopGreaterOrEqual, 100), to1900(*this, sopLessOrEqual, 1900);
  for (bool forward : {true, false}) {
    const Condition& start = forward ? from100 : to1900;
    const Condition& end = forward ? to1900 : from100;
    auto position = TKSTIndex::AllocPosition();
    TKSTRecordID found;
    std::vector<int32_t> ids;
    for (bool from_end = true; Index().SeekRange(0, from_end, position.get(), found, nullptr, &end.c, start.c,
                                                 forward);
         from_end = false)
      ids.push_back(found.PageNo + 1);
    ASSERT_EQ(ids.size(), 1801u) << forward;
    EXPECT_EQ(ids.front(), forward ? 100 : 1900);
    EXPECT_EQ(ids.back(), forward ? 1900 : 100);
  }
  // Continuing from a record far before the range, in another leaf.
  std::vector<uint8_t> current = NewRecord();
  Fill(current, 2, std::nullopt);
  const Condition from1500(*this, sopGreaterOrEqual, 1500);
  auto position = TKSTIndex::AllocPosition();
  TKSTRecordID found{1, 0};
  ASSERT_TRUE(Index().SeekRange(0, false, position.get(), found, current.data(), &to1900.c, from1500.c, true));
  EXPECT_EQ(found.PageNo + 1, 1500);
}

TEST_F(IndexTableTest, SeekRangeContinuesFromTheCurrentRecord) {
  Create({{"ID"}});
  for (int32_t id = 1; id <= 9; ++id) Insert(id);
  const Condition from3(*this, sopGreaterOrEqual, 3), to7(*this, sopLessOrEqual, 7);
  std::vector<uint8_t> current = NewRecord();
  auto next_after = [&](int32_t id) {
    Fill(current, id, std::nullopt);
    auto position = TKSTIndex::AllocPosition();
    TKSTRecordID found{id - 1, 0};
    if (!Index().SeekRange(0, false, position.get(), found, current.data(), &to7.c, from3.c, true)) return -1;
    return found.PageNo + 1;
  };
  EXPECT_EQ(next_after(5), 6);  // inside the range: the next one
  EXPECT_EQ(next_after(1), 3);  // before it: its first record
  EXPECT_EQ(next_after(7), -1);  // at its end
}

// An equality's range continued from a record: from one that holds the key
// the walk goes on from its own entry (equal keys in storage order), across
// leaves; from one with another key, from the range's edge.
TEST_F(IndexTableTest, SeekRangeOfAnEqualityContinuesFromTheCurrentRecord) {
  Create({{"ID"}});
  // Records 1..600; those whose number is a multiple of 3 hold the key 7,
  // the others their number (below 7) or their number + 1000.
  const auto key_of = [](int32_t n) { return n % 3 == 0 ? 7 : n < 7 ? n : n + 1000; };
  for (int32_t n = 1; n <= 600; ++n) Insert(key_of(n));
  const Condition equal7(*this, sopEqual, 7);
  std::vector<uint8_t> current = NewRecord();
  auto next_after = [&](int32_t record) {
    Fill(current, key_of(record), std::nullopt);
    auto position = TKSTIndex::AllocPosition();
    TKSTRecordID found{record - 1, 0};
    if (!Index().SeekRange(0, false, position.get(), found, current.data(), nullptr, equal7.c, true)) return -1;
    return found.PageNo + 1;
  };
  EXPECT_EQ(next_after(3), 6);
  EXPECT_EQ(next_after(297), 300);
  EXPECT_EQ(next_after(600), -1);  // the last of the range
  EXPECT_EQ(next_after(1), 3);     // a key below: the range's first
  EXPECT_EQ(next_after(599), -1);  // a key above: nothing after it
}

TEST_F(IndexTableTest, ApproxCountStaysWithinZeroAndTheRecordCount) {
  Create({{"ID"}});
  for (int32_t id = 1; id <= 2000; ++id) Insert(id);
  const Condition ge500(*this, sopGreaterOrEqual, 500), le1499(*this, sopLessOrEqual, 1499);
  const int64_t n = Index().ApproxCount(0, &ge500.c, &le1499.c, 2000);
  // An estimate from the positions of two seeks: near, not exact.
  EXPECT_NEAR(static_cast<double>(n), 1000.0, 250.0);
  EXPECT_EQ(Index().ApproxCount(0, &le1499.c, &ge500.c, 2000), n);  // bounds in either order
  // An empty range: the seeks cross and the estimate stays at 0.
  const Condition ge1500(*this, sopGreaterOrEqual, 1500), le500(*this, sopLessOrEqual, 500);
  EXPECT_EQ(Index().ApproxCount(0, &ge1500.c, &le500.c, 2000), 0);
  const Condition gt5000(*this, sopGreater, 5000);
  EXPECT_EQ(Index().ApproxCount(0, &gt5000.c, nullptr, 2000), 0);
  // A one-sided bound reaches to the end of the index.
  EXPECT_NEAR(static_cast<double>(Index().ApproxCount(0, &ge1500.c, nullptr, 2000)), 500.0, 200.0);
  EXPECT_LE(Index().ApproxCount(0, nullptr, nullptr, 2000), 2000);
  EXPECT_EQ(Index().ConditionDirection(ge500.c), -1);
  EXPECT_EQ(Index().ConditionDirection(le500.c), 1);
}

// An equality bounds its range on both sides: a key of one entry gives the
// two seeks one place (an estimate of 0, whether the second seek runs or not),
// a key of many entries across leaves about their number, a missing key 0.
TEST_F(IndexTableTest, ApproxCountOfAnEquality) {
  Create({{"ID"}});
  for (int32_t id = 1; id <= 1500; ++id) Insert(id % 3 == 0 ? 7777 : id);
  const Condition one(*this, sopEqual, 1000), many(*this, sopEqual, 7777), none(*this, sopEqual, 3);
  EXPECT_EQ(Index().ApproxCount(0, &one.c, &one.c, 1500), 0);
  EXPECT_NEAR(static_cast<double>(Index().ApproxCount(0, &many.c, &many.c, 1500)), 500.0, 150.0);
  EXPECT_EQ(Index().ApproxCount(0, &none.c, &none.c, 1500), 0);
}

// While a search holds the index's seeks, a seek it repeats answers from
// the last ones; a record written meanwhile must be seen all the same: a
// second copy of a key whose range was one entry, a key that was missing,
// a key whose entry moved when a smaller one went in before it, and
// records inside and at the edge of a range.
TEST_F(IndexTableTest, HeldSeeksAnswerAsFreshOnesAndForgetEveryChange) {
  Create({{"ID"}});
  for (int32_t id = 1; id <= 300; ++id) Insert(id * 2);
  Index().HoldSeeks();
  const Condition single(*this, sopEqual, 100), missing(*this, sopEqual, 101), later(*this, sopEqual, 400);
  for (const Condition* c : {&single, &missing, &later}) {
    const int64_t estimate = Index().ApproxCount(0, &c->c, &c->c, 300);
    const std::vector<int32_t> ids = IDsInRange(c->c, nullptr, true);
    EXPECT_EQ(IDsInRange(c->c, nullptr, true), ids);
    EXPECT_EQ(Index().ApproxCount(0, &c->c, &c->c, 300), estimate);
  }
  EXPECT_EQ(IDsInRange(single.c, nullptr, true), std::vector<int32_t>{100});
  Insert(100);
  EXPECT_EQ(IDsInRange(single.c, nullptr, true), (std::vector<int32_t>{100, 100}));
  EXPECT_EQ(IDsInRange(missing.c, nullptr, true), std::vector<int32_t>{});
  Insert(101);
  EXPECT_EQ(IDsInRange(missing.c, nullptr, true), std::vector<int32_t>{101});
  EXPECT_EQ(IDsInRange(later.c, nullptr, true), std::vector<int32_t>{400});
  Insert(399);
  EXPECT_EQ(IDsInRange(later.c, nullptr, true), std::vector<int32_t>{400});
  // Both bounds of a range are kept: its estimate and its walk agree, and
  // records written inside and beyond it are seen.
  const Condition from(*this, sopGreaterOrEqual, 200), to(*this, sopLessOrEqual, 206);
  const int64_t estimate = Index().ApproxCount(0, &from.c, &to.c, 300);
  EXPECT_EQ(Index().ApproxCount(0, &from.c, &to.c, 300), estimate);
  EXPECT_EQ(IDsInRange(from.c, &to.c, true), (std::vector<int32_t>{200, 202, 204, 206}));
  Insert(203);
  Insert(198);
  Insert(206);
  EXPECT_EQ(IDsInRange(from.c, &to.c, true), (std::vector<int32_t>{200, 202, 203, 204, 206, 206}));
  Index().ReleaseSeeks();
  EXPECT_EQ(IDsInRange(later.c, nullptr, true), std::vector<int32_t>{400});
}

TEST_F(IndexTableTest, RecordNumbersInIndexOrderBothWays) {
  Create({{"ID", /*descending=*/true}});
  constexpr int32_t kCount = 1500;  // several leaves
  for (int32_t i = 0; i < kCount; ++i) Insert((i * 7919) % kCount);  // a permutation
  std::vector<uint8_t> r = NewRecord();
  for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{700}, int64_t{kCount}}) {
    TKSTRecordID id;
    Index().GotoRecNo(0, id, n);
    TKSTRecordRequest request;
    request.RecordID = id;
    request.RecordBuffer = r.data();
    table->RecordManager()->GetRecord(0, request);
    EXPECT_EQ(ID(r), kCount - n) << n;  // descending: the n-th is kCount - n
    EXPECT_EQ(Index().GetRecNo(0, id, r.data()), n);
  }
  TKSTRecordID id;
  EXPECT_EQ(CodeOf([&] { Index().GotoRecNo(0, id, kCount + 1); }), 20075);
  EXPECT_EQ(CodeOf([&] { Index().GotoRecNo(0, id, 0); }), 30691);
  EXPECT_EQ(CodeOf([&] { Index().GotoRecNo(0, id, -5); }), 30691);
  Fill(r, kCount + 10, std::nullopt);
  EXPECT_EQ(Index().GetRecNo(0, TKSTRecordID{99999, 0}, r.data()), -1);
}

TEST_F(IndexTableTest, HungarianCollationDescendingAndCaseInsensitiveKeysSurviveReopening) {
  Create({{"Name"}});
  const std::vector<std::string> names = {"dió", "csak", "cukor", "Dió"};
  // cp1250 bytes of the names (ó = 0xF3).
  for (size_t i = 0; i < names.size(); ++i) {
    std::string ansi;
    for (size_t k = 0; k < names[i].size(); ++k) {
      if (static_cast<unsigned char>(names[i][k]) == 0xC3) {
        ansi += static_cast<char>(static_cast<unsigned char>(names[i][k + 1]) + 0x40);
        ++k;
      } else {
        ansi += names[i][k];
      }
    }
    Insert(static_cast<int32_t>(i) + 1, ansi);
  }
  const std::vector<int32_t> ascending = Walk(true);
  ASSERT_EQ(ascending.size(), 4u);
  // "cukor" < "csak" (cs is a letter of its own after c) < "dió"/"Dió".
  EXPECT_EQ(ascending[0], 3);
  EXPECT_EQ(ascending[1], 2);
  EXPECT_EQ(std::min(ascending[2], ascending[3]), 1);
  EXPECT_EQ(std::max(ascending[2], ascending[3]), 4);

  // Another index: descending and case-insensitive.
  TKSTIndexDef def;
  def.SetName("ByNameDescNoCase");
  test::SetIndexColumns(def, {{"Name", /*descending=*/true, /*case_insensitive=*/true}});
  table->AddIndex(def, cursor);
  const int32_t desc_id = table->IndexManager()->IndexDefs().GetItem(1)->ObjectID;
  std::vector<int32_t> descending = Walk(true, desc_id);
  ASSERT_EQ(descending.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(descending.begin() + 2, descending.end()), (std::vector<int32_t>{2, 3}));
  // Without case the two "dió"s are equal keys: storage order decides.
  EXPECT_EQ(std::vector<int32_t>(descending.begin(), descending.begin() + 2), (std::vector<int32_t>{1, 4}));

  // Closing the index objects and opening them again from their definitions
  // reads the same trees in the same order.
  table->IndexManager()->CloseIndex(index_id);
  table->IndexManager()->CloseIndex(desc_id);
  EXPECT_EQ(Walk(true), ascending);
  EXPECT_EQ(Walk(true, desc_id), descending);
}

TEST_F(IndexTableTest, NullsComeFirstInAscendingOrder) {
  Create({{"Name"}});
  Insert(1, "b");
  Insert(2);
  Insert(3, "a");
  Insert(4);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 4, 3, 1}));
}

TEST_F(IndexTableTest, GetRecordAtTheEndsAndStepFromAVanishedRecord) {
  Create({{"ID"}});
  for (int32_t id : {30, 10, 20}) Insert(id);
  std::vector<uint8_t> r = NewRecord();
  TKSTRecordRequest request;
  request.IndexID = index_id;
  request.RecordBuffer = r.data();
  request.Mode = grmCurrent;
  EXPECT_EQ(CodeOf([&] { Index().GetRecord(0, request, 0, nullptr); }), 20053);

  request.Mode = grmNext;
  request.Bof = true;
  Index().GetRecord(0, request, 0, nullptr);
  EXPECT_EQ(request.Result, grRecordRead);
  EXPECT_EQ(ID(r), 10);
  request.Eof = true;
  request.Mode = grmPrior;
  Index().GetRecord(0, request, 0, nullptr);
  EXPECT_EQ(ID(r), 30);
  request.Mode = grmNext;
  Index().GetRecord(0, request, 0, nullptr);
  EXPECT_EQ(request.Result, grEof);
  EXPECT_TRUE(request.Eof);
  EXPECT_FALSE(request.Bof);

  // A record that is gone: the step continues from its key.
  Fill(r, 15, std::nullopt);
  request = TKSTRecordRequest{};
  request.RecordBuffer = r.data();
  request.Mode = grmNext;
  Index().StepFromKey(0, request, 0, nullptr);
  EXPECT_EQ(ID(r), 20);
  Fill(r, 15, std::nullopt);
  request.Mode = grmPrior;
  Index().StepFromKey(0, request, 0, nullptr);
  EXPECT_EQ(ID(r), 10);
  Fill(r, 5, std::nullopt);
  Index().StepFromKey(0, request, 0, nullptr);
  EXPECT_EQ(request.Result, grBof);
}

TEST_F(IndexTableTest, StepFromAVanishedRecordAmongEqualKeysMissesNone) {
  Create({{"Name"}});
  Insert(1, "x");
  Insert(2, "x");
  Insert(3, "x");
  Insert(4, "y");
  Insert(0, "w");
  cursor.CurrentRecordID = TKSTRecordID{1, 0};  // record 2 goes
  ASSERT_TRUE(table->DeleteRecord(cursor));
  // A cursor that stood on record 2 steps on to its neighbours in index
  // order, which share its key.
  for (const auto& [mode, want] : {std::pair{grmNext, 3}, std::pair{grmPrior, 1}}) {
    std::vector<uint8_t> r = NewRecord();
    Fill(r, 2, "x");
    TKSTRecordRequest request;
    request.IndexID = index_id;
    request.RecordID = TKSTRecordID{1, 0};
    request.RecordBuffer = r.data();
    request.Mode = mode;
    table->ReadRecord(0, request, nullptr);
    ASSERT_EQ(request.Result, grRecordRead) << int(mode);
    EXPECT_EQ(ID(r), want) << int(mode);
  }
}

TEST_F(IndexTableTest, UpdatesAndDeletesKeepTheIndexInStep) {
  Create({{"ID"}});
  for (int32_t id : {1, 2, 3}) Insert(id);
  // Update record 2 (slot 1) to 9.
  std::vector<uint8_t> original = NewRecord();
  Fill(original, 2, std::nullopt);
  cursor.OriginalRecord = original.data();
  cursor.CurrentRecordID = TKSTRecordID{1, 0};
  Fill(record, 9, std::nullopt);
  ASSERT_TRUE(table->UpdateRecord(cursor));
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 3, 9}));
  cursor.CurrentRecordID = TKSTRecordID{0, 0};
  ASSERT_TRUE(table->DeleteRecord(cursor));
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{3, 9}));
  // An entry that is not there cannot be deleted.
  Fill(record, 77, std::nullopt);
  cursor.CurrentRecordID = TKSTRecordID{2, 0};
  EXPECT_EQ(MessageOf([&] { Index().DeleteEntry(&cursor); }, 20027),
            "Index error: cannot delete entry. Entry not found - Native error: 20027");
}

// Record deletes as runs of them take them out of the indexes: each key
// removal starts where the last one ended, also after its leaf merged into
// a neighbour. Three indexes over a few thousand records (the IDs
// ascending, the IDs descending, and names of which many records share
// one) lose, phase by phase, the first and the last entries of the order,
// every second record of storage order, long blocks of neighbours (whole
// leaves emptied, merged and freed) and records at random; after each
// phase every tree passes its integrity check and holds exactly the live
// records in its order, each found again from its own key.
TEST_F(IndexTableTest, DeleteRunsKeepEveryIndexInStepWithTheRecords) {
  Create({{"ID"}});
  TKSTIndexDef by_id_desc, by_name;
  by_id_desc.SetName("ByIDDesc");
  test::SetIndexColumns(by_id_desc, {{"ID", /*descending=*/true}});
  table->AddIndex(by_id_desc, cursor);
  by_name.SetName("ByName");
  test::SetIndexColumns(by_name, {{"Name"}});
  table->AddIndex(by_name, cursor);
  const int32_t desc_id = table->IndexManager()->IndexDefs().GetItem(1)->ObjectID;
  const int32_t name_id = table->IndexManager()->IndexDefs().GetItem(2)->ObjectID;

  constexpr int32_t kRecords = 3000;
  auto name_of = [](int32_t slot) { return "n" + std::to_string(slot % 7); };
  std::map<int32_t, int32_t> live;  // slot -> ID; IDs run against the slots
  for (int32_t slot = 0; slot < kRecords; ++slot) {
    live[slot] = kRecords - slot;
    Insert(kRecords - slot, name_of(slot));
  }
  auto erase = [&](int32_t slot) {
    Fill(record, live.at(slot), name_of(slot));
    cursor.CurrentRecordID = TKSTRecordID{slot, 0};
    ASSERT_TRUE(table->DeleteRecord(cursor)) << slot;
    live.erase(slot);
  };
  auto check = [&](const char* phase) {
    SCOPED_TRACE(phase);
    std::vector<int32_t> ids;  // ascending
    for (const auto& [slot, id] : live) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::vector<std::pair<std::string, int32_t>> names;  // by name, then storage order
    for (const auto& [slot, id] : live) names.emplace_back(name_of(slot), slot);
    std::sort(names.begin(), names.end());
    std::vector<int32_t> by_names;
    for (const auto& [name, slot] : names) by_names.push_back(live.at(slot));
    for (int32_t id : {index_id, desc_id, name_id}) ASSERT_NO_THROW(Index(id).CheckIntegrity(0)) << id;
    EXPECT_EQ(Walk(true), ids);
    std::vector<int32_t> descending(ids.rbegin(), ids.rend());
    EXPECT_EQ(Walk(true, desc_id), descending);
    EXPECT_EQ(Walk(false, desc_id), ids);
    EXPECT_EQ(Walk(true, name_id), by_names);
    for (const auto& [slot, id] : live) {
      std::vector<uint8_t> r = NewRecord();
      Fill(r, id, name_of(slot));
      for (int32_t index : {index_id, desc_id, name_id}) {
        TKSTKeyPath path;
        ASSERT_TRUE(Index(index).FindKey(0, TKSTRecordID{slot, 0}, path, r.data())) << slot << " " << index;
      }
    }
  };
  // The first and last entries of every order: the smallest and largest
  // IDs, which are the last and first slots.
  for (int n = 0; n < 5; ++n) {
    erase(live.begin()->first);
    erase(std::prev(live.end())->first);
  }
  check("ends");
  // Every second record in storage order, as a scan deleting as it goes.
  for (int32_t slot = 5; slot < kRecords - 5; slot += 2) erase(slot);
  check("every second");
  // Blocks of neighbours, forwards and backwards: leaves empty and merge.
  for (int32_t slot = 400; slot < 1400; ++slot)
    if (live.count(slot)) erase(slot);
  for (int32_t slot = 2600; slot >= 1800; --slot)
    if (live.count(slot)) erase(slot);
  check("blocks");
  // Records at random, down to a handful.
  std::mt19937 rng(11);
  while (live.size() > 10) {
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    erase(it->first);
  }
  check("random");
  while (!live.empty()) erase(live.begin()->first);
  check("empty");
}

TEST_F(IndexTableTest, IndexManagerRefusalsLeaveTheDefinitionsAsTheyWere) {
  Create({{"ID"}});
  for (int32_t id : {1, 2, 3}) Insert(id);
  TKSTBaseIndexManager& manager = *table->IndexManager();
  EXPECT_EQ(MessageOf([&] { manager.GetIndex(index_id + 1000); }, 20018), "Index not found - Native error: 20018");

  // A build that fails leaves no definition behind.
  TKSTIndexDef bad;
  bad.SetName("Bad");
  test::SetIndexColumns(bad, {{"ID"}, {"Missing"}});
  EXPECT_EQ(CodeOf([&] { table->AddIndex(bad, cursor); }), 20043);
  EXPECT_EQ(manager.IndexDefs().GetCount(), 1);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2, 3}));

  // A record another session already deleted: the indexes stay as they are.
  cursor.CurrentRecordID = TKSTRecordID{1, 0};
  ASSERT_TRUE(table->DeleteRecord(cursor));
  const int32_t stamp = manager.IndexDefs().GetItem(0)->ChangeStamp;
  Fill(record, 2, std::nullopt);
  cursor.CurrentRecordID = TKSTRecordID{1, 0};
  EXPECT_NO_THROW(manager.DeleteFromAllIndexes(&cursor));
  EXPECT_EQ(manager.IndexDefs().GetItem(0)->ChangeStamp, stamp);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 3}));
}

// Names that share their 20 stored characters, inserted, updated and
// deleted at random over many leaves: the walk in index order is always
// the order of the full names (then storage order), and every record is
// found again from its own key.
TEST_F(IndexTableTest, TruncatedKeysStayInFullOrderThroughSplitsAndMerges) {
  Create({{"Name"}});
  std::mt19937 rng(3);
  std::map<int32_t, std::string> live;  // slot -> name
  auto name_of = [&](uint32_t n) { return kPrefix + std::to_string(n % 97) + (n % 2 ? "" : "x"); };
  for (int32_t slot = 0; slot < 1500; ++slot) {
    live[slot] = name_of(rng());
    Insert(slot, live[slot]);
  }
  for (int step = 0; step < 1200; ++step) {
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    cursor.CurrentRecordID = TKSTRecordID{it->first, 0};
    if (step % 3 == 0) {
      ASSERT_TRUE(table->DeleteRecord(cursor)) << step;
      live.erase(it);
    } else {
      std::vector<uint8_t> original = NewRecord();
      Fill(original, it->first, it->second);
      cursor.OriginalRecord = original.data();
      it->second = name_of(rng());
      Fill(record, it->first, it->second);
      ASSERT_TRUE(table->UpdateRecord(cursor)) << step;
    }
  }
  std::vector<std::pair<std::string, int32_t>> sorted;
  for (const auto& [slot, name] : live) sorted.emplace_back(name, slot);
  std::sort(sorted.begin(), sorted.end());
  std::vector<int32_t> want;
  for (const auto& e : sorted) want.push_back(e.second);
  EXPECT_EQ(Walk(true), want);
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(Walk(false), want);
  for (const auto& [slot, name] : live) {
    std::vector<uint8_t> r = NewRecord();
    Fill(r, slot, name);
    TKSTKeyPath path;
    ASSERT_TRUE(Index().FindKey(0, TKSTRecordID{slot, 0}, path, r.data())) << slot;
  }
}

TEST_F(IndexTableTest, AnIndexThatGetsNoObjectIDLeavesNoDefinition) {
  Create({{"ID"}});
  Insert(1);
  TKSTIndexDef second;
  second.SetName("ByName");
  test::SetIndexColumns(second, {{"Name"}});
  db.fail_object_ids = true;
  EXPECT_EQ(CodeOf([&] { table->AddIndex(second, cursor); }), 99901);
  db.fail_object_ids = false;
  EXPECT_EQ(table->IndexManager()->IndexDefs().GetCount(), 1);
  Insert(2);  // every index of the table takes the record
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2}));
}

TEST_F(IndexTableTest, PartialKeyScanKeepsTheFirstOfEachRun) {
  Create({{"ID"}, {"Name"}});
  Insert(1, "a");
  Insert(1, "b");
  Insert(2, "a");
  TKSTRecordBitmap bitmap(table);
  bitmap.IndexMode = true;
  bitmap.SetSize(3);
  bitmap.IncludeAll();
  Index().PartialKeyScan(0, &bitmap, 1);
  EXPECT_TRUE(bitmap.IsSetAtPosition(0));
  EXPECT_FALSE(bitmap.IsSetAtPosition(1));
  EXPECT_TRUE(bitmap.IsSetAtPosition(2));
  EXPECT_EQ(Index().KeyRef().GetPartCount(), 2);  // restored
  EXPECT_EQ(CodeOf([&] { Index().PartialKeyScan(0, nullptr, 1); }), 20076);
}

TEST_F(IndexTableTest, TemporaryIndexesAreBuiltOncePerSessionAndRebuiltWhenStale) {
  Create({});
  for (int32_t id : {3, 1, 2}) Insert(id);
  bool created = false;
  const std::string name = table->FindOrCreateIndex(cursor, {"ID"}, {""}, {""}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
  EXPECT_EQ(table->FindOrCreateIndex(cursor, {"ID"}, {""}, {""}, created), name);
  EXPECT_FALSE(created);

  TKSTSessionState other;
  db.ConnectSession(other);
  other.SessionID = 7;
  TKSTCursorState other_cursor;
  other_cursor.Session = &other;
  EXPECT_NE(table->FindOrCreateIndex(other_cursor, {"ID"}, {""}, {""}, created), name);
  EXPECT_TRUE(created);

  const int32_t temp_id = table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  EXPECT_EQ(Walk(true, temp_id), (std::vector<int32_t>{1, 2, 3}));
  // A record written past the indexes (as another process would) leaves the
  // index stale; the rebuild takes it in.
  Fill(record, 0, std::nullopt);
  TKSTRecordID id;
  ASSERT_TRUE(table->RecordManager()->InsertRecord(0, record.data(), id));
  EXPECT_TRUE(table->IndexManager()->RebuildStaleTemporaryIndexes(&cursor));
  EXPECT_EQ(Walk(true, temp_id), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_FALSE(table->IndexManager()->RebuildStaleTemporaryIndexes(&cursor));
  // The rebuilt tree is found again after the index object is reopened.
  table->IndexManager()->CloseIndex(temp_id);
  EXPECT_EQ(Walk(true, temp_id), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(IndexTableTest, AStaleTemporaryIndexIsRebuiltAfterItsFieldWasRenamed) {
  Create({});
  for (int32_t id : {3, 1, 2}) Insert(id);
  bool created = false;
  table->FindOrCreateIndex(cursor, {"Name"}, {""}, {""}, created);
  const int32_t temp_id = table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  EXPECT_EQ(Walk(true, temp_id).size(), 3u);  // the index object is open
  table->RenameField("name", "FullName");
  Fill(record, 0, std::nullopt);
  TKSTRecordID id;
  ASSERT_TRUE(table->RecordManager()->InsertRecord(0, record.data(), id));
  EXPECT_TRUE(table->IndexManager()->RebuildStaleTemporaryIndexes(&cursor));
  EXPECT_EQ(Walk(true, temp_id).size(), 4u);
  EXPECT_EQ(table->IndexManager()->GetIndex(temp_id)->Definition().GetColumn(0).ColumnFieldName(), "FullName");
}

TEST_F(IndexTableTest, AStaleTemporaryIndexWhoseRebuildFailsNamesNoFreedTreeAndIsRebuiltNextTime) {
  Create({});
  for (int32_t id : {3, 1, 2}) Insert(id);
  bool created = false;
  table->FindOrCreateIndex(cursor, {"ID"}, {""}, {""}, created);
  TKSTBaseIndexManager& manager = *table->IndexManager();
  const int32_t temp_id = manager.IndexDefs().GetItem(0)->ObjectID;
  const int32_t old_root = manager.IndexDefs().GetItem(0)->RootPage;
  Fill(record, 0, std::nullopt);
  TKSTRecordID id;
  ASSERT_TRUE(table->RecordManager()->InsertRecord(0, record.data(), id));
  // The open index's own definition is set directly to a column the table
  // does not have: its rebuild drops the tree and then fails to set up the
  // key of the new one.
  TKSTIndexColumn& column = manager.GetIndex(temp_id)->Definition().GetColumn(0);
  column.SetColumnFieldName("Missing");
  EXPECT_THROW(manager.RebuildStaleTemporaryIndexes(&cursor), EKSTException);
  const TKSTIndexDef& listed = *manager.IndexDefs().FindByID(temp_id);
  EXPECT_NE(listed.RootPage, old_root);  // that tree is gone
  EXPECT_EQ(listed.RootPage, manager.GetIndex(temp_id)->Definition().RootPage);
  EXPECT_NE(listed.ChangeStamp, table->ChangeCounter());  // still stale
  // Reopened from the list, the index has no tree to read, and says so.
  manager.CloseIndex(temp_id);
  EXPECT_EQ(CodeOf([&] { Walk(true, temp_id); }), kErrIndexGetRecordNoTree.code);

  // The next try builds the tree afresh.
  manager.GetIndex(temp_id)->Definition().GetColumn(0).SetColumnFieldName("ID");
  EXPECT_TRUE(manager.RebuildStaleTemporaryIndexes(&cursor));
  EXPECT_EQ(Walk(true, temp_id), (std::vector<int32_t>{0, 1, 2, 3}));
  manager.CloseIndex(temp_id);
  EXPECT_EQ(Walk(true, temp_id), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(IndexTableTest, WalksOverALoopingLeafChainStop) {
  Create({{"ID"}});
  for (int32_t id = 0; id < 600; ++id) Insert(id);
  TKSTKeyPath first, last;
  ASSERT_TRUE(Index().GotoFirst(0, first));
  ASSERT_TRUE(Index().GotoLast(0, last));
  ASSERT_GT(first.Depth(), 1);
  // The last leaf's next link is pointed back at the first leaf.
  TKSTPageManager* pages = table->PageManager();
  TKSTPage* page = pages->GetPage(0, last.Last().PageNo, false, kAnyPageType);
  platform::EncodeInt32(page->Data() + 6, first.Last().PageNo);
  pages->PutPage(page);
  TKSTRecordID id;
  EXPECT_EQ(CodeOf([&] { Index().GotoRecNo(0, id, 100000); }), 20036);
  TKSTRecordBitmap bitmap(table);
  bitmap.IndexMode = true;
  bitmap.SetSize(600);
  EXPECT_EQ(CodeOf([&] { Index().PartialKeyScan(0, &bitmap, 1); }), 20036);
  // The same for the previous links, walked by GetRecNo.
  page = pages->GetPage(0, first.Last().PageNo, false, kAnyPageType);
  platform::EncodeInt32(page->Data() + 2, last.Last().PageNo);
  pages->PutPage(page);
  std::vector<uint8_t> r = NewRecord();
  Fill(r, 0, std::nullopt);
  EXPECT_EQ(CodeOf([&] { Index().GetRecNo(0, TKSTRecordID{0, 0}, r.data()); }), 20036);
}

TEST_F(IndexTableTest, OperationsWithoutATreeRaiseTheirOwnCodes) {
  Create({{"ID"}});
  TKSTBTreeRecordIndex& index = Index();
  index.Definition().RootPage = -1;
  std::vector<uint8_t> r = NewRecord();
  TKSTKeyPath path;
  TKSTRecordRequest request;
  request.Mode = grmNext;
  request.RecordBuffer = r.data();
  struct Case {
    std::function<void()> call;
    int code;
  };
  const std::vector<Case> cases = {
      {[&] { index.DropIndex(0); }, 20119},
      {[&] { index.EmptyIndex(0); }, 20120},
      {[&] { index.GotoFirst(0, path); }, 20121},
      {[&] { index.GotoLast(0, path); }, 20122},
      {[&] { index.GetRecord(0, request, 0, nullptr); }, 20123},
      {[&] { index.FindKey(0, TKSTRecordID{}, path, r.data()); }, 20124},
      {[&] { index.ApproxCount(0, nullptr, nullptr, 1); }, 20125},
      {[&] { index.IsUnique(0, r.data()); }, 20126},
      {[&] { index.InsertEntry(&cursor); }, 20127},
      {[&] { index.StepFromKey(0, request, 0, nullptr); }, 20293},
      {[&] { index.ComparePaths(nullptr, &path); }, 10384},
      {[&] { index.ComparePaths(&path, nullptr); }, 10385},
      {[&] { index.ReadEntryValue(0, TKSTKeyPath{}); }, 20068},
      {[&] { index.GotoNext(0, path); }, 20069},
      {[&] { index.GotoPrior(0, path); }, 30690},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(CodeOf(cases[i].call), cases[i].code) << i;
}

}  // namespace
}  // namespace kst
