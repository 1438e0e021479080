// The open-time repair question end to end on files with one damaged page of
// every kind, under each of the eight page ciphers and without one (cipher 0
// is Rijndael-128, so the file without a password is a case of its own).
// The file: table Pics
// (ID AUTOINC primary, Name indexed, Notes long enough that two records
// fill a record page, Picture a BLOB of its own page per record) with five
// records, and table Docs (ID, Doc a BLOB that may not be null) with two. A writer process editing a record is killed as its commit
// starts writing pages, which leaves the file marked as not closed
// correctly; then one page has its data area overwritten (its header,
// stored in the clear, is kept). The open answers the question no first:
// the file is opened as it stands and stays as it is, and reading it
// either gives records or raises an engine error. The next open asks again
// and is answered yes.
//
// The table below is what holds. A repair always finishes with a file that
// opens and holds every record it could read and post: a picture it cannot
// read becomes null and is logged, a lost record page is logged, a record
// that cannot be posted (its unreadable Doc copied as null into a column
// that may not be null) is logged with its table, number, readable values
// and the reason, a table that cannot be copied at all (its definitions are
// lost) is named as missing; whenever the log holds anything, the file as
// it was is kept beside the repaired one as "<file>.bak" and the log's last
// line names it. Indexes, directories and free-space maps are made anew, and
// so are a table's counter and lock files. Damage the engine cannot read
// past (the system directory, the sessions file, the table list) makes the
// open itself raise and leaves the file. A table repaired on its own
// (RepairTable) gets a new counter or lock file in place. With
// KST_REPAIR_TABLE=1 the test prints one line per damage and cipher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/cursor/Cursor.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/streams/PageCipher.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace platform;

constexpr int kRecords = 5;
constexpr int kPageSize = 4096;
constexpr size_t kFirstPageOffset = 380;

std::string PictureOf(int id) {
  std::string s(2500, '\0');
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u;
  for (char& c : s) {
    x = x * 134775813u + 1;
    c = static_cast<char>(x >> 24);
  }
  return s;
}
std::string PictureName(int id) { return "pic" + std::to_string(id); }
std::string NotesOf(int id) { return std::string(1700, static_cast<char>('a' + id)); }

enum class Result {
  kRepaired,     // the file is replaced by its repaired copy
  kRepairRaises,  // the repair raises (20238 from the open) and the file stays
  kOpenRaises,   // the open raises before it asks anything; the file stays
};
const char* ResultName(Result r) {
  switch (r) {
    case Result::kRepaired: return "repaired";
    case Result::kRepairRaises: return "repair raises";
    case Result::kOpenRaises: return "open raises";
  }
  return "?";
}

struct Outcome {
  Result result;
  std::set<int> intact;   // records read back whole (pictures that are not null included)
  int nulled = 0;         // of those, pictures copied as null
  int log_lines = 0;      // in the warning the open shows after the repair
  int open_code = 0;      // kOpenRaises: the error of the open
  bool garbage = false;   // a plain page read as garbage may add records that are not intact
  const char* log_start = "";  // how the log begins
  bool pics_lost = false;      // Pics is not in the repaired file
  int docs_kept = 2;           // Docs records in the repaired file
  int logged = 0;              // records logged as not posted
};

struct Damage {
  const char* kind;
  int32_t page;
  uint16_t page_type;
  bool reads_unrepaired;  // answered no, Pics reads whole; else an engine error is raised
  Outcome plain;
  Outcome encrypted;
};

const std::set<int> kAll{1, 2, 3, 4, 5};
// Stands for the page of Docs' second value, found when the file is made.
constexpr int32_t kDocsBlobPage = -2;
constexpr const char* kPicture3Nulled =
    "Error copying table \"Pics\". Record #3, field 'Picture' was copied with Null value due to error: ";

// Pages of the file as the engine lays it out (checked against the page
// headers, so that a change of layout is noticed rather than damaging
// another page). Records 1, 2 lie on page 14, 3, 4 on page 17, 5 on page
// 20; their pictures on 13, 15, 16, 18 and 19.
const Damage kDamages[] = {
    {"record page", 17, kPageTypeTableRecord, false,
     // Plain: the slots of a garbage page read as records; none of them is
     // one of records 3 and 4, and their BLOB references fail (logged).
     {Result::kRepaired, {1, 2, 5}, 0, 0, 0, true},
     {Result::kRepaired, {1, 2, 5}, 0, 1, 0, false,
      "Error repairing table \"Pics\". Record page 17 could not be read, the records on it are lost: "}},
    {"BLOB page", 16, kPageTypeTableBlob, false,
     {Result::kRepaired, kAll, 1, 1, 0, false, kPicture3Nulled},
     {Result::kRepaired, kAll, 1, 1, 0, false, kPicture3Nulled}},
    {"index ByID", 11, kPageTypeTableIndex, true, {Result::kRepaired, kAll}, {Result::kRepaired, kAll}},
    {"index ByName", 12, kPageTypeTableIndex, true, {Result::kRepaired, kAll}, {Result::kRepaired, kAll}},
    {"record-page directory", 9, kPageTypeTableIndex, false, {Result::kRepaired, kAll}, {Result::kRepaired, kAll}},
    {"BLOB-page directory", 10, kPageTypeTableIndex, true, {Result::kRepaired, kAll}, {Result::kRepaired, kAll}},
    {"PFS map", 0, kPageTypePFS, true, {Result::kRepaired, kAll}, {Result::kRepaired, kAll}},
    {"EAM map", 1, kPageTypeEAM, true, {Result::kRepaired, kAll}, {Result::kRepaired, kAll}},
    // Counters and lock bytes only: a repair makes them anew.
    {"table most-updated file", 8, kPageTypeTableMostUpdated, false,
     {Result::kRepaired, kAll},
     {Result::kRepaired, kAll}},
    {"table lock file", 5, kPageTypeTableLocks, false, {Result::kRepaired, kAll}, {Result::kRepaired, kAll}},
    {"table metadata file", 7, kPageTypeTableMetaData, false,
     {Result::kRepaired, {}, 0, 2, 0, false, "Problem occured while copying table 'Pics': ", true},
     {Result::kRepaired, {}, 0, 2, 0, false, "Problem occured while copying table 'Pics': ", true}},
    // Docs record 2's value cannot be read: copied as null, its record
    // cannot be posted.
    {"Docs BLOB page", kDocsBlobPage, kPageTypeTableBlob, true,
     {Result::kRepaired, kAll, 0, 4, 0, false, "Error copying table \"Docs\". Record #2, field 'Doc'", false, 1, 1},
     {Result::kRepaired, kAll, 0, 4, 0, false, "Error copying table \"Docs\". Record #2, field 'Doc'", false, 1,
      1}},
    {"system directory", 2, kPageTypeFileSystemDirectory, false,
     {Result::kOpenRaises, {}, 0, 0, 30385},
     {Result::kOpenRaises, {}, 0, 0, 30446}},
    {"sessions file", 3, kPageTypeActiveSessionList, false,
     {Result::kOpenRaises, {}, 0, 0, 20163},
     {Result::kOpenRaises, {}, 0, 0, 20163}},
    {"table list", 4, kPageTypeTableList, false,
     {Result::kOpenRaises, {}, 0, 0, 30385},
     {Result::kOpenRaises, {}, 0, 0, 30446}},
};

// Child: opens the file, edits record 5's name and is killed at the first
// page write of the commit, after the file was marked as a commit writing
// pages.
int KilledCommitChild() {
  if (test::ChildVar("KST_CHILD_OP") != "repair-killed-commit") return test::kNotMyChildOp;
  TKSTEngine engine;
  platform::TFaultyFileSystem faulty;
  platform::TScopedFileSystem install(faulty);
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Writer");
  db.SetDatabaseFileName(test::ChildVar("KST_CHILD_PATH"));
  db.Password = test::ChildVar("KST_CHILD_PASSWORD");
  db.SilentMode = true;
  db.Open();
  auto t = test::TableOn("Writer", "Pics");
  t->Open();
  t->Last();
  t->Edit();
  t->FieldByName("Name").SetAsString("edited");
  // The first write of the post marks the file; the second is a page.
  faulty.Add({.call = TFileCall::kWrite, .nth = 2, .action = TFileFault::kKill});
  t->Post();
  return 0;
}
KST_CHILD_MAIN(KilledCommitChild);

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Lines of a repair log: each text ends in "\r\n"; a record-failure text
// adds an empty line, which does not count.
int LogLines(const std::string& log) {
  int lines = 0;
  size_t start = 0;
  for (size_t at = log.find("\r\n"); at != std::string::npos; start = at + 2, at = log.find("\r\n", start))
    if (at > start) ++lines;
  return lines;
}

// Reads every record of Pics; false when the reading raised an engine
// error (anything else propagates and fails the test).
bool ReadsOrRaisesAnEngineError(TKSTTable& t) {
  try {
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      for (const char* field : {"ID", "Name", "Notes"}) (void)t.FieldByName(field).AsString();
      (void)t.FieldByName("Picture").AsString();
    }
    t.Close();
    return true;
  } catch (const EKSTException&) {
  } catch (const platform::EDatabaseError&) {
  }
  t.Close();
  return false;
}

// The parameter is the cipher: kPlain for a file without a password, else
// the cipher's ID.
constexpr int kPlain = -1;

class RepairDamageTest : public test::DatabaseTest, public ::testing::WithParamInterface<int> {
 protected:
  bool Plain() const { return GetParam() == kPlain; }
  int Cipher() const { return Plain() ? 0 : GetParam(); }
  std::string PasswordOf() const { return Plain() ? "" : "secret"; }

  // The undamaged file's bytes.
  std::string MakePristine() {
    auto db = Component("Maker", "pristine.kst", PasswordOf());
    db->CipherID = static_cast<uint8_t>(Cipher());
    db->CreateDatabase();
    db->Open();
    auto t = test::TableOn("Maker", "Pics");
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("Name", ftString, 20);
    t->FieldDefs().Add("Notes", ftString, 1800);
    t->FieldDefs().Add("Picture", ftGraphic);
    t->IndexDefs().Add("ByID", "ID", ixPrimary);
    t->IndexDefs().Add("ByName", "Name", 0);
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= kRecords; ++id) {
      t->Append();
      t->FieldByName("Name").SetAsString(PictureName(id));
      t->FieldByName("Notes").SetAsString(NotesOf(id));
      {
        auto out = t->CreateBlobStream(t->FieldByName("Picture"), bmWrite);
        const std::string p = PictureOf(id);
        out->WriteBuffer(p.data(), static_cast<int32_t>(p.size()));
      }
      t->Post();
    }
    t->Close();
    auto docs = test::TableOn("Maker", "Docs");
    docs->FieldDefs().Add("ID", ftInteger);
    docs->FieldDefs().Add("Doc", ftBlob, 0, true);
    docs->CreateTable();
    docs->Open();
    for (int id = 1; id <= 2; ++id) {
      docs->Append();
      docs->FieldByName("ID").SetAsInteger(id);
      {
        auto out = docs->CreateBlobStream(docs->FieldByName("Doc"), bmWrite);
        const std::string p = PictureOf(10 + id);
        out->WriteBuffer(p.data(), static_cast<int32_t>(p.size()));
      }
      docs->Post();
    }
    docs->Close();
    {
      auto peek = test::PeekTableOn("Maker", "Docs");
      peek->Open();
      peek->Last();
      const TKSTFieldDef* doc = peek->Cursor()->PhysicalFieldDefs.GetFieldDef(1);
      docs_blob_page_ = DecodeInt32(peek->ActiveBuffer() + doc->MemoryOffset);
      peek->Close();
    }
    db->Close();
    return test::ReadFile(Path("pristine.kst"));
  }

  // The pristine file after a writer was killed as its commit started.
  std::string KilledInCommit(const std::string& pristine) {
    WriteFile(Path("k.kst"), pristine);
    const int status = test::RunChild({{"KST_CHILD_OP", "repair-killed-commit"},
                                       {"KST_CHILD_PATH", Path("k.kst")},
                                       {"KST_CHILD_PASSWORD", PasswordOf()}});
    EXPECT_EQ(status, -1) << "the writer was not killed";
    std::string bytes = test::ReadFile(Path("k.kst"));
    EXPECT_GT(bytes.size(), 42u);
    if (bytes.size() > 42) {
      EXPECT_EQ(static_cast<uint8_t>(bytes[42]), kCommitStateWriting);
    }
    return bytes;
  }

  // Overwrites the data area of `page` of `base` with bytes that follow from
  // nothing in it, into d.kst.
  void Damaged(const std::string& base, const Damage& damage) {
    std::string bytes = base;
    const int32_t page = damage.page == kDocsBlobPage ? docs_blob_page_ : damage.page;
    ASSERT_GE(page, 0);
    const size_t at = kFirstPageOffset + static_cast<size_t>(page) * kPageSize;
    ASSERT_LE(at + kPageSize, bytes.size());
    EXPECT_EQ(DecodeFixed16(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 8), damage.page_type);
    uint32_t x = 12345;
    for (size_t i = kPageHeaderLength; i < kPageSize; ++i) {
      x = x * 134775813u + 1;
      bytes[at + i] = static_cast<char>(x >> 24);
    }
    WriteFile(Path("d.kst"), bytes);
  }

  int32_t docs_blob_page_ = -1;
};

TEST_P(RepairDamageTest, TheOpenTimeRepairKeepsEveryReadableRecordOrKeepsTheFile) {
  const std::string killed = KilledInCommit(MakePristine());
  for (const Damage& damage : kDamages) {
    const Outcome& expected = Plain() ? damage.plain : damage.encrypted;
    SCOPED_TRACE(std::string(damage.kind) + (Plain() ? ", no cipher" : ", cipher " + std::to_string(Cipher())));
    Damaged(killed, damage);
    const std::string damaged = test::ReadFile(Path("d.kst"));
    const ino_t before = InodeOf(Path("d.kst"));
    auto db = Component("D", "d.kst", PasswordOf());

    // Answered no: the file opens as it stands and is left as it is.
    windows_.Answers = {mrNo};
    windows_.Messages.clear();
    int code = test::CodeOf([&] { db->Open(); });
    if (expected.result == Result::kOpenRaises) {
      if (std::getenv("KST_REPAIR_TABLE") != nullptr)
        std::printf("repair | %-24s | %-9s | open raises %d, the file stays\n", damage.kind,
                    Plain() ? "none" : ("cipher " + std::to_string(Cipher())).c_str(), code);
      EXPECT_EQ(code, expected.open_code);
      EXPECT_TRUE(windows_.Messages.empty());
      EXPECT_TRUE(test::ReadFile(Path("d.kst")) == damaged);
      continue;
    }
    ASSERT_EQ(code, 0);
    ASSERT_EQ(windows_.Messages.size(), 1u);
    EXPECT_EQ(windows_.Messages[0], "Database file was not correctly closed last time. Do you want to repair it?");
    {
      auto t = test::TableOn("D", "Pics");
      EXPECT_EQ(ReadsOrRaisesAnEngineError(*t), damage.reads_unrepaired);
    }
    db->Close();
    EXPECT_TRUE(test::ReadFile(Path("d.kst")) == damaged) << "the file answered no was changed";

    // Asked again, answered yes.
    windows_.Answers = {mrYes};
    windows_.Messages.clear();
    code = test::CodeOf([&] { db->Open(); });
    ASSERT_FALSE(windows_.Messages.empty());
    EXPECT_EQ(windows_.Messages[0], "Database file was not correctly closed last time. Do you want to repair it?");
    if (expected.result == Result::kRepairRaises) {
      EXPECT_EQ(code, 20238);
      EXPECT_FALSE(db->Connected());
      EXPECT_EQ(InodeOf(Path("d.kst")), before) << "the file was replaced";
      EXPECT_TRUE(test::ReadFile(Path("d.kst")) == damaged);
      EXPECT_FALSE(std::filesystem::exists(Path("d.kst.tmp")));
      continue;
    }
    ASSERT_EQ(code, 0);
    EXPECT_NE(InodeOf(Path("d.kst")), before) << "the file was not replaced";
    std::string log = windows_.Messages.size() > 1 ? windows_.Messages[1] : "";
    EXPECT_EQ(windows_.Messages.size(), expected.log_lines > 0 || expected.garbage ? 2u : 1u) << log;
    // Whatever the log holds, the file as it was stays beside the repaired
    // one, and the log's last line names it.
    const std::string kept_line =
        "The database file as it was before the repair is kept as '" + Path("d.kst.bak") + "'\r\n";
    const bool backup = std::filesystem::exists(Path("d.kst.bak"));
    EXPECT_EQ(backup, !log.empty()) << log;
    if (backup) {
      EXPECT_TRUE(test::ReadFile(Path("d.kst.bak")) == damaged) << "the kept file is not the file as it was";
      EXPECT_TRUE(log.ends_with(kept_line)) << log;
      if (log.ends_with(kept_line)) log.resize(log.size() - kept_line.size());
      std::filesystem::remove(Path("d.kst.bak"));
    }
    int logged = 0;
    for (size_t at = log.find("was not imported"); at != std::string::npos; at = log.find("was not imported", at + 1))
      ++logged;
    EXPECT_EQ(logged, expected.logged) << log;
    if (expected.logged > 0) {
      // The record that could not be posted: its table, number, what could
      // be read of it, and why.
      const size_t why = log.find("Record #2 was not imported due to error: ");
      EXPECT_NE(why, std::string::npos) << log;
      EXPECT_NE(log.find("Field 'Doc' must have a value", why), std::string::npos) << log;
      EXPECT_NE(log.find("Record #2 of table \"Docs\" held: ID=2, Doc=(unreadable)\r\n"), std::string::npos) << log;
    }
    if (!expected.garbage) {
      EXPECT_EQ(LogLines(log), expected.log_lines) << log;
      EXPECT_TRUE(log.starts_with(expected.log_start)) << log;
    }
    int docs = 0;
    {
      auto d = test::TableOn("D", "Docs");
      d->Open();
      for (d->First(); !d->Eof(); d->Next())
        if (d->FieldByName("Doc").AsString() == PictureOf(10 + d->FieldByName("ID").AsInteger())) ++docs;
      d->Close();
    }
    EXPECT_EQ(docs, expected.docs_kept);
    std::vector<std::string> tables;
    db->GetTableNames(tables);
    EXPECT_EQ(std::find(tables.begin(), tables.end(), "Pics") == tables.end(), expected.pics_lost);
    auto print = [&](int kept, int nulled) {
      if (std::getenv("KST_REPAIR_TABLE") == nullptr) return;
      std::printf("repair | %-24s | %-9s | kept %d of 7 | nulled %d | logged %d | backup %s | %s%s\n", damage.kind,
                  Plain() ? "none" : ("cipher " + std::to_string(Cipher())).c_str(), kept, nulled, logged,
                  backup ? "yes" : "no", ResultName(expected.result), expected.pics_lost ? ", without Pics" : "");
    };
    if (expected.pics_lost) {
      print(docs, 0);
      db->Close();
      continue;
    }

    auto t = test::TableOn("D", "Pics");
    t->Open();
    std::set<int> intact;
    int nulled = 0;
    int records = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      ++records;
      const int id = t->FieldByName("ID").AsInteger();
      const bool no_picture = t->FieldByName("Picture").IsNull();
      if (id < 1 || id > kRecords || t->FieldByName("Name").AsString() != PictureName(id) ||
          t->FieldByName("Notes").AsString() != NotesOf(id) ||
          (!no_picture && t->FieldByName("Picture").AsString() != PictureOf(id)))
        continue;
      intact.insert(id);
      if (no_picture) ++nulled;
    }
    EXPECT_EQ(intact, expected.intact);
    EXPECT_EQ(nulled, expected.nulled);
    print(static_cast<int>(intact.size()) + docs, nulled);
    if (!expected.garbage) {
      EXPECT_EQ(records, static_cast<int>(expected.intact.size()));
    }
    // The copy goes on numbering where the file stood (past a garbage ID
    // too).
    t->Append();
    t->FieldByName("Name").SetAsString("new");
    t->Post();
    if (!expected.garbage) {
      EXPECT_EQ(t->FieldByName("ID").AsInteger(), kRecords + 1);
    }
    t->Close();
    db->Close();
    // Repaired: the next open asks nothing.
    windows_.Messages.clear();
    db->Open();
    EXPECT_TRUE(windows_.Messages.empty());
    db->Close();
  }
}

TEST_P(RepairDamageTest, RepairingTheTableAloneMakesAnUnreadableCounterOrLockFileAnew) {
  const std::string pristine = MakePristine();
  for (const Damage& damage : kDamages) {
    if (damage.page_type != kPageTypeTableMostUpdated && damage.page_type != kPageTypeTableLocks) continue;
    SCOPED_TRACE(std::string(damage.kind) + (Plain() ? ", no cipher" : ", cipher " + std::to_string(Cipher())));
    Damaged(pristine, damage);
    auto db = Component("D", "d.kst", PasswordOf());
    db->SilentMode = true;
    db->Open();
    auto t = test::TableOn("D", "Pics");
    EXPECT_NE(test::CodeOf([&] { t->Open(); }), 0);
    t->RepairTable();
    t->Open();
    EXPECT_EQ(t->RecordCount(), kRecords);
    t->Append();
    t->FieldByName("Name").SetAsString("new");
    t->Post();
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), kRecords + 1);
    t->Close();
    db->Close();
    // The table list names the new file from now on.
    db->Open();
    t->Open();
    EXPECT_EQ(t->RecordCount(), kRecords + 1);
    t->Close();
    db->Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, RepairDamageTest, ::testing::Range(kPlain, kCipherIDCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == kPlain ? std::string("Plain") : "Cipher" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kst
