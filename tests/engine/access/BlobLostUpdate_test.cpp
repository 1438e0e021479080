// A BLOB or MEMO value replaced by another process is a change of the record
// like any other: a process that read the record before must be refused
// ("record was modified by other process", -4) when it edits it, even when
// the other process rewrote the value twice and its reference came back to
// the one the reader holds (the old value is freed after the commit, and
// the smallest free id or page is taken again). Every layout a value can
// have is played: small values sharing a page, a small value alone on its
// page, large values of the same and of other sizes, a small value made
// large and small again, MEMO columns, and BLOB and MEMO columns compressed
// with ZLIB or BZIP (data that stays large and data that compresses small).
// The writer is a real second process on the same multi-user file; each case
// shows that the reference the reader holds is the one stored again, so that
// the refusal cannot come from the reference alone.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/PlatformDefConverters.h"
#include "engine/access/Table.h"
#include "engine/cursor/Cursor.h"
#include "engine/local/EngineError.h"
#include "engine/storage/disk/BlobPages.h"
#include "platform/sys/Clock.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using namespace platform;

constexpr int32_t kChangedByOther = -4;

// `size` bytes made from `seed`: letters that do not compress much ('r'),
// or one letter repeated, which compresses to almost nothing ('z').
std::string Bytes(int size, int seed, char kind) {
  std::string s(static_cast<size_t>(size), 'a');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (char& c : s) {
    if (kind == 'z') {
      c = static_cast<char>('a' + seed % 26);
      continue;
    }
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

void WriteValue(TKSTTable& t, const std::string& field, const std::string& bytes) {
  auto stream = t.CreateBlobStream(t.FieldByName(field), bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::string ReadValue(TKSTTable& t, const std::string& field) {
  auto stream = t.CreateBlobStream(t.FieldByName(field), bmRead);
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

bool Find(TKSTTable& t, int id) { return t.Locate("ID", Variant::FromInteger(id), 0); }

// The other process: answers one line per command line
//   "write <file> <id> <size> <seed> <kind>": edits record <id> of table T of
//   the file <file> of the folder KST_CHILD_PATH, writes the value into Pic
//   and posts;
// "ok", "rc <result code>" or "error <native code>".
int BlobWriter() {
  if (test::ChildVar("KST_CHILD_OP") != "blob-writer") return test::kNotMyChildOp;
  platform::FakeClock clock;
  TKSTEngine engine;
  struct Open {
    std::unique_ptr<TKSTDatabase> db;
    std::unique_ptr<TKSTTable> table;
  };
  std::map<std::string, Open> files;
  std::string line;
  while (test::ReadParentLine(&line)) {
    std::istringstream in(line);
    std::string op, file;
    int id = 0, size = 0, seed = 0;
    char kind = 'r';
    in >> op >> file >> id >> size >> seed >> kind;
    std::string answer = "ok";
    try {
      Open& o = files[file];
      if (!o.table) {
        o.db = std::make_unique<TKSTDatabase>(nullptr);
        test::SetUpMultiUser(*o.db, "Writer" + file, test::ChildVar("KST_CHILD_PATH") + "/" + file);
        o.table = test::TableOn("Writer" + file, "T");
        o.table->Open();
      }
      TKSTTable& t = *o.table;
      t.Refresh();
      if (!Find(t, id)) {
        answer = "missing";
      } else {
        t.Edit();
        WriteValue(t, "Pic", Bytes(size, seed, kind));
        t.Post();
      }
    } catch (const EKSTEngineError& e) {
      answer = "rc " + std::to_string(e.ResultCode());
    } catch (const EKSTException& e) {
      answer = "error " + std::to_string(e.NativeErrorCode());
    }
    if (!test::AnswerParent(answer)) return 2;
  }
  for (auto& [name, o] : files)
    if (o.table->State() != dsBrowse) o.table->Cancel();
  return 0;
}
KST_CHILD_MAIN(BlobWriter);

// The reader holds record 1 after `first` was replaced by `held` (a value
// rewritten before, as the ids and pages of a file in use stand); the other
// process then writes `second` and `third`, one post each, and the last one
// lands where `held` stands.
struct Layout {
  const char* name;
  TFieldType type;
  uint8_t algorithm;  // 0 none, 1 zlib, 2 bzip2
  uint8_t mode;
  char kind;          // of the data, as Bytes
  int first, held;
  int second, third;
  bool neighbours;    // records 2 and 3 hold small values on the same page
};

const Layout kLayouts[] = {
    {"small values sharing a page", ftBlob, 0, 0, 'r', 300, 300, 300, 300, true},
    {"a small value alone on its page", ftBlob, 0, 0, 'r', 300, 300, 300, 300, false},
    {"small values too big to share a page", ftBlob, 0, 0, 'r', 2500, 2500, 2500, 2500, false},
    {"large values of one size", ftBlob, 0, 0, 'r', 60000, 60000, 60000, 60000, false},
    {"large values of other sizes", ftBlob, 0, 0, 'r', 20000, 60000, 50000, 70000, false},
    {"a small value made large and small again", ftBlob, 0, 0, 'r', 60000, 300, 60000, 300, false},
    {"a large memo", ftMemo, 0, 0, 'r', 60000, 60000, 60000, 60000, false},
    {"small memos sharing a page", ftMemo, 0, 0, 'r', 1000, 1000, 1000, 1000, true},
    {"a ZLIB blob", ftBlob, 1, 6, 'r', 20000, 60000, 60000, 60000, false},
    {"a BZIP memo", ftMemo, 2, 9, 'r', 20000, 60000, 60000, 60000, false},
    {"ZLIB memos compressed small, sharing a page", ftMemo, 1, 1, 'z', 60000, 60000, 60000, 60000, true},
};

class BlobLostUpdate : public ::testing::Test {
 protected:
  ~BlobLostUpdate() override {
    if (writer) {
      EXPECT_EQ(writer->Finish(), 0);
    }
  }

  // A file of its own for each case, so that the ids and pages a case takes
  // follow from its own values only; its database component is named after
  // the file.
  TKSTDatabase& File(const std::string& file, bool multi_user) {
    auto& db = files[file];
    if (!db) {
      db = std::make_unique<TKSTDatabase>(nullptr);
      test::SetUpMultiUser(*db, "Reader" + file, dir.path() + "/" + file);
      db->MultiUser = multi_user;
      db->CreateDatabase();
    }
    return *db;
  }

  // T(ID, Val, Pic) in `file` with records 1 (and 2, 3 as neighbours)
  // holding values.
  void CreateTable(const std::string& file, const Layout& layout, bool multi_user = true) {
    File(file, multi_user);
    auto t = test::TableOn("Reader" + file, "T");
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Val", ftInteger);
    t->FieldDefs().Add("Pic", layout.type);
    ConvertFieldDefsToAdvFieldDefs(t->FieldDefs(), t->AdvFieldDefs());
    TKSTAdvFieldDef* pic = t->AdvFieldDefs().Find("Pic");
    pic->BlobCompressionAlgorithm = layout.algorithm;
    pic->BlobCompressionMode = layout.mode;
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= (layout.neighbours ? 3 : 1); ++id) {
      t->Append();
      t->FieldByName("ID").SetAsInteger(id);
      t->FieldByName("Val").SetAsInteger(id);
      WriteValue(*t, "Pic", Bytes(id == 1 ? layout.first : 200, id, layout.kind));
      t->Post();
    }
    ASSERT_TRUE(Find(*t, 1));
    t->Edit();
    WriteValue(*t, "Pic", Bytes(layout.held, 60, layout.kind));
    t->Post();
    t->Close();
  }

  void StartWriter() {
    writer = std::make_unique<test::RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", "blob-writer"}, {"KST_CHILD_PATH", dir.path()}});
  }
  std::string Write(const std::string& file, int id, int size, int seed, char kind) {
    std::ostringstream line;
    line << "write " << file << ' ' << id << ' ' << size << ' ' << seed << ' ' << kind;
    EXPECT_TRUE(writer->WriteLine(line.str()));
    return writer->ReadLine();
  }

  // The reference the table's current record buffer holds for Pic.
  static std::string Reference(test::PeekTable& t) {
    const TKSTFieldDef* pic = t.Cursor()->PhysicalFieldDefs.GetFieldDef(2);
    const uint8_t* at = t.ActiveBuffer() + pic->MemoryOffset;
    return std::string(reinterpret_cast<const char*>(at), TKSTBlobRef::kEncodedLength);
  }

  // Edits record `id` of `t` (Val and Pic) and answers the result code of
  // the refusal, or 0 when the edit was posted.
  static int32_t EditAndPost(TKSTTable& t, int val, const std::string& pic) {
    try {
      t.Edit();
      t.FieldByName("Val").SetAsInteger(val);
      WriteValue(t, "Pic", pic);
      t.Post();
      return 0;
    } catch (const EKSTEngineError& e) {
      if (t.State() != dsBrowse) t.Cancel();
      return e.ResultCode();
    }
  }

  test::PrivateTempDir dir;
  TKSTEngine engine;
  std::map<std::string, std::unique_ptr<TKSTDatabase>> files;
  std::unique_ptr<test::RunningChild> writer;
};

TEST_F(BlobLostUpdate, AValueRewrittenByAnotherProcessRefusesTheReadersEditInEveryLayout) {
  int n = 0;
  for (const Layout& layout : kLayouts) CreateTable("L" + std::to_string(n++) + ".kst", layout);
  StartWriter();
  n = 0;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const std::string file = "L" + std::to_string(n++) + ".kst";
    const std::string database = "Reader" + file;
    auto reader = test::PeekTableOn(database, "T");
    reader->Open();
    ASSERT_TRUE(Find(*reader, 1));
    const std::string held = Reference(*reader);
    // The other process rewrites the value twice, one post each.
    ASSERT_EQ(Write(file, 1, layout.second, 101, layout.kind), "ok");
    ASSERT_EQ(Write(file, 1, layout.third, 102, layout.kind), "ok");
    const std::string written = Bytes(layout.third, 102, layout.kind);
    {
      // The value came back to the reference the reader holds: the record
      // reads byte for byte as it did.
      auto fresh = test::PeekTableOn(database, "T");
      fresh->Open();
      ASSERT_TRUE(Find(*fresh, 1));
      EXPECT_TRUE(Reference(*fresh) == held) << "the reference did not come back";
      EXPECT_TRUE(ReadValue(*fresh, "Pic") == written);
    }
    EXPECT_EQ(EditAndPost(*reader, 99, Bytes(777, 7, 'r')), kChangedByOther);
    // Nothing of the reader's edit reached the file, and once it has read
    // the record again its edit goes through.
    reader->Refresh();
    ASSERT_TRUE(Find(*reader, 1));
    EXPECT_EQ(reader->FieldByName("Val").AsInteger(), 1);
    EXPECT_TRUE(ReadValue(*reader, "Pic") == written) << "the other process's value is not in the file";
    EXPECT_EQ(EditAndPost(*reader, 99, Bytes(777, 7, 'r')), 0);
    auto after = test::TableOn(database, "T");
    after->Open();
    ASSERT_TRUE(Find(*after, 1));
    EXPECT_EQ(after->FieldByName("Val").AsInteger(), 99);
    EXPECT_TRUE(ReadValue(*after, "Pic") == Bytes(777, 7, 'r'));
  }
}

// The same within one process: two table components on a file open for
// this process alone, the writer's component rewriting the value twice.
TEST_F(BlobLostUpdate, AValueRewrittenThroughAnotherComponentOfTheProcessRefusesTheEditInEveryLayout) {
  int n = 0;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const std::string file = "S" + std::to_string(n++) + ".kst";
    const std::string database = "Reader" + file;
    CreateTable(file, layout, false);
    auto reader = test::PeekTableOn(database, "T");
    reader->Open();
    ASSERT_TRUE(Find(*reader, 1));
    const std::string held = Reference(*reader);
    auto other = test::PeekTableOn(database, "T");
    other->Open();
    for (const auto& [size, seed] : {std::pair{layout.second, 101}, {layout.third, 102}}) {
      ASSERT_TRUE(Find(*other, 1));
      other->Edit();
      WriteValue(*other, "Pic", Bytes(size, seed, layout.kind));
      other->Post();
    }
    ASSERT_TRUE(Find(*other, 1));
    EXPECT_TRUE(Reference(*other) == held) << "the reference did not come back";
    EXPECT_EQ(EditAndPost(*reader, 99, Bytes(777, 7, 'r')), kChangedByOther);
    reader->Refresh();
    ASSERT_TRUE(Find(*reader, 1));
    EXPECT_TRUE(ReadValue(*reader, "Pic") == Bytes(layout.third, 102, layout.kind));
    EXPECT_EQ(EditAndPost(*reader, 99, Bytes(777, 7, 'r')), 0);
  }
}

// Values of other records on the same shared page change under the reader
// without making its record look changed.
TEST_F(BlobLostUpdate, ANeighboursValueRewrittenOnTheSamePageLeavesTheReadersEditAlone) {
  CreateTable("N.kst", kLayouts[0]);
  StartWriter();
  auto reader = test::TableOn("ReaderN.kst", "T");
  reader->Open();
  ASSERT_TRUE(Find(*reader, 1));
  for (int seed : {201, 202, 203}) ASSERT_EQ(Write("N.kst", 2, 300, seed, 'r'), "ok");
  EXPECT_EQ(EditAndPost(*reader, 50, Bytes(400, 9, 'r')), 0);
  auto after = test::TableOn("ReaderN.kst", "T");
  after->Open();
  ASSERT_TRUE(Find(*after, 1));
  EXPECT_EQ(after->FieldByName("Val").AsInteger(), 50);
  EXPECT_TRUE(ReadValue(*after, "Pic") == Bytes(400, 9, 'r'));
  ASSERT_TRUE(Find(*after, 2));
  EXPECT_TRUE(ReadValue(*after, "Pic") == Bytes(300, 203, 'r'));
}

}  // namespace
}  // namespace kst
