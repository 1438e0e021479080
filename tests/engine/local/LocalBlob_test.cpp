// BLOB fields through the local cursor on each engine: the three modes,
// readers and writers of one field, closing with and without a change,
// cancelled inserts, streams owned by the dataset layer, and copies between
// fields that pack their blocks differently.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/local/LocalErrors.h"
#include "engine/storage/disk/DiskTableData.h"
#include "tests/engine/local/LocalFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace test;

std::string ReadAll(TKSTStream& s) {
  std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
  s.SetPosition(0);
  if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}
void WriteAll(TKSTStream& s, const std::string& bytes) {
  s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}
// Bytes that compress somewhat, of a given length.
std::string Picture(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 134775813u + 1;
    s[i] = static_cast<char>((i % 7 == 0) ? (x >> 24) : 'a' + (i % 13));
  }
  return s;
}

// Stands for the dataset layer's stream over an engine BLOB stream: it
// registers as the owner; when freed it unregisters and has the cursor close
// the field, as the dataset does; told that the cursor closed the stream, it
// counts that and never touches the stream again.
class OwnerStream : public TKSTStream, private TKSTBlobStreamOwner {
 public:
  OwnerStream(TKSTLocalCursor& cursor, TKSTStream* stream, int32_t field, int* closed)
      : cursor_(cursor), stream_(stream), field_(field), closed_(closed) {
    cursor_.SetBlobOwner(stream_, this);
  }
  ~OwnerStream() override {
    if (stream_ == nullptr) return;
    cursor_.SetBlobOwner(stream_, nullptr);
    cursor_.CloseBlob(field_);
    ++*closed_;
  }
  void SetSize(int64_t n) override { stream_->SetSize(n); }
  int32_t Read(void* b, int32_t n) override { return stream_->Read(b, n); }
  int32_t Write(const void* b, int32_t n) override { return stream_->Write(b, n); }
  int64_t Seek(int64_t o, uint16_t origin) override { return stream_->Seek(o, origin); }
  bool Detached() const { return stream_ == nullptr; }

 private:
  void EngineStreamClosed() noexcept override {
    stream_ = nullptr;
    ++*closed_;
  }

  TKSTLocalCursor& cursor_;
  TKSTStream* stream_;
  int32_t field_;
  int* closed_;
};

class BlobTest : public testing::TestWithParam<Engine> {
 protected:
  BlobTest() : data(GetParam()), conn(data.db()) {
    CreatePeople(conn);
    c = &conn.Open("PEOPLE");
    pic = c->No("PIC");
  }
  bool Temp() const { return GetParam() == Engine::Temp; }
  // Inserts a record whose picture is written in mode 0.
  void InsertWithPicture(int32_t id, const std::string& bytes) {
    c->InitRecord(c->CurrentRecord, true);
    c->SetInt("ID", id);
    c->SetStr("NAME", "p" + std::to_string(id));
    TKSTStream* s = c->OpenBlob(true, false, pic, 0, false);
    ASSERT_NE(s, nullptr);
    WriteAll(*s, bytes);
    c->PostRecord(true);
    ASSERT_EQ(c->ResultCode, rcOK);
  }
  std::string PictureOf(int32_t id) {
    EXPECT_TRUE(c->Find(id));
    TKSTStream* s = c->OpenBlob(false, false, pic, 1, true);
    EXPECT_NE(s, nullptr);
    const std::string bytes = s ? ReadAll(*s) : "";
    c->CloseBlob(pic);
    return bytes;
  }

  TestDatabase data;
  Conn conn;
  Cur* c = nullptr;
  int32_t pic = 0;
};

TEST_P(BlobTest, TheThreeModes) {
  InsertWithPicture(1, "hello");
  EXPECT_EQ(PictureOf(1), "hello");
  // Read only: no writes, no size changes.
  ASSERT_TRUE(c->Find(1));
  TKSTStream* r = c->OpenBlob(false, false, pic, 1, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(CodeOf([&] { WriteAll(*r, "x"); }), kErrBlobStreamWriteReadOnly.code);
  EXPECT_EQ(CodeOf([&] { r->SetSize(1); }), kErrBlobStreamSizeReadOnly.code);
  c->CloseBlob(pic);
  EXPECT_TRUE(c->OpenBlobs.empty());
  if (Temp()) return;  // no edits
  // Read and write: the stored bytes, extended.
  ASSERT_EQ(c->Edit(), rcOK);
  TKSTStream* rw = c->OpenBlob(false, true, pic, 2, false);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(ReadAll(*rw), "hello");
  rw->Seek(0, 2);
  WriteAll(*rw, " world");
  ASSERT_EQ(c->Post(), rcOK);
  EXPECT_EQ(PictureOf(1), "hello world");
  // Write: starts empty.
  ASSERT_EQ(c->Edit(), rcOK);
  TKSTStream* w = c->OpenBlob(false, true, pic, 0, false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetSize(), 0);
  WriteAll(*w, "new");
  ASSERT_EQ(c->Post(), rcOK);
  EXPECT_EQ(PictureOf(1), "new");
}

TEST_P(BlobTest, TwoReadersOfAFieldAndOneWriter) {
  const std::string bytes = Picture(300000, 1);
  InsertWithPicture(1, bytes);
  ASSERT_TRUE(c->Find(1));
  TKSTStream* r1 = c->OpenBlob(false, false, pic, 1, true);
  TKSTStream* r2 = c->OpenBlob(false, false, pic, 1, true);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(ReadAll(*r1), bytes);
  c->CloseBlobStream(r1);
  EXPECT_EQ(ReadAll(*r2), bytes);
  c->CloseBlobStream(r2);
  if (Temp()) return;
  ASSERT_EQ(c->Edit(), rcOK);
  TKSTStream* w = c->OpenBlob(false, true, pic, 0, false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(CodeOf([&] { c->OpenBlob(false, true, pic, 2, false); }), kErrBlobAlreadyOpened.code);
  EXPECT_EQ(CodeOf([&] { c->OpenBlob(false, true, pic, 0, false); }), kErrBlobAlreadyOpened.code);
  // Reading beside the writer is allowed.
  TKSTStream* r3 = c->OpenBlob(false, true, pic, 1, false);
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(ReadAll(*r3), bytes);
  c->CancelRecord(false);
  EXPECT_TRUE(c->OpenBlobs.empty() || c->OpenBlobs.size() == 1);  // the reader may stay open
  c->CloseBlobs(false);
  EXPECT_TRUE(c->OpenBlobs.empty());
  EXPECT_EQ(PictureOf(1), bytes);
}

TEST_P(BlobTest, ClosingWithAndWithoutAChange) {
  if (Temp()) GTEST_SKIP() << "temporary tables are append-only";
  InsertWithPicture(1, "stored");
  ASSERT_TRUE(c->Find(1));
  ASSERT_EQ(c->Edit(), rcOK);
  // Opened for writing and closed without a change: the value stays.
  c->OpenBlob(false, true, pic, 2, false);
  c->CloseBlob(pic);
  ASSERT_EQ(c->Post(), rcOK);
  EXPECT_EQ(PictureOf(1), "stored");
  // A change closed into the record, then read and closed unchanged: the
  // change not yet posted survives the reader.
  ASSERT_TRUE(c->Find(1));
  ASSERT_EQ(c->Edit(), rcOK);
  TKSTStream* w = c->OpenBlob(false, true, pic, 0, false);
  WriteAll(*w, "changed");
  c->CloseBlob(pic);
  TKSTStream* r = c->OpenBlob(false, true, pic, 1, false);
  EXPECT_EQ(ReadAll(*r), "changed");
  c->CloseBlob(pic);
  ASSERT_EQ(c->Post(), rcOK);
  EXPECT_EQ(PictureOf(1), "changed");
  // Emptied: the field becomes null.
  ASSERT_TRUE(c->Find(1));
  ASSERT_EQ(c->Edit(), rcOK);
  TKSTStream* e = c->OpenBlob(false, true, pic, 2, false);
  e->SetSize(0);
  ASSERT_EQ(c->Post(), rcOK);
  ASSERT_TRUE(c->Find(1));
  EXPECT_TRUE(c->IsNull("PIC"));
}

TEST_P(BlobTest, ACancelledInsertFreesItsBlobs) {
  InsertWithPicture(1, "kept");
  c->InitRecord(c->CurrentRecord, true);
  c->SetInt("ID", 2);
  TKSTStream* w = c->OpenBlob(true, false, pic, 0, false);
  WriteAll(*w, Picture(50000, 2));
  c->CloseBlob(pic);
  // A second stream still open when the insert is cancelled.
  w = c->OpenBlob(true, false, pic, 2, false);
  WriteAll(*w, "more");
  c->CancelRecord(true);
  EXPECT_TRUE(c->OpenBlobs.empty());
  if (auto* memory = dynamic_cast<TKSTMemoryTableData*>(c->TableData)) {
    EXPECT_EQ(memory->PendingBlobCount(), 0u);
  }
  if (auto* disk = dynamic_cast<TKSTDiskTableData*>(c->TableData)) {
    EXPECT_EQ(disk->BlobManager()->CacheCount(), 0u);
  }
  EXPECT_EQ(c->GetRecordCount(), 1);
  EXPECT_EQ(PictureOf(1), "kept");
}

TEST_P(BlobTest, OwnedStreamsCloseOnlyThemselves) {
  const std::string bytes = Picture(20000, 3);
  InsertWithPicture(1, bytes);
  ASSERT_TRUE(c->Find(1));
  int closed = 0;
  auto o1 = std::make_unique<OwnerStream>(*c, c->OpenBlob(false, false, pic, 1, true), pic, &closed);
  auto o2 = std::make_unique<OwnerStream>(*c, c->OpenBlob(false, false, pic, 1, true), pic, &closed);
  // The first reader's owner goes: the second reader's stream stays open.
  o1.reset();
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(c->OpenBlobs.size(), 1u);
  EXPECT_EQ(ReadAll(*o2), bytes);
  // An entry without an owner beside an owned one: CloseBlobs tells the
  // owner, which its caller still holds, and closes both.
  ASSERT_NE(c->OpenBlob(false, false, pic, 1, true), nullptr);
  c->CloseBlobs(false);
  EXPECT_EQ(closed, 2);
  EXPECT_TRUE(o2->Detached());
  EXPECT_TRUE(c->OpenBlobs.empty());
  o2.reset();
  EXPECT_EQ(closed, 2);
  // Only writable streams: the reader stays.
  if (Temp()) return;
  ASSERT_EQ(c->Edit(), rcOK);
  auto reader = std::make_unique<OwnerStream>(*c, c->OpenBlob(false, true, pic, 1, false), pic, &closed);
  auto writer = std::make_unique<OwnerStream>(*c, c->OpenBlob(false, true, pic, 0, false), pic, &closed);
  WriteAll(*writer, "by owner");
  c->CloseBlobs(true);
  EXPECT_EQ(closed, 3);
  EXPECT_TRUE(writer->Detached());
  EXPECT_FALSE(reader->Detached());
  EXPECT_EQ(c->OpenBlobs.size(), 1u);
  ASSERT_EQ(c->Post(), rcOK);
  c->CloseBlobs(false);
  EXPECT_EQ(closed, 4);
  writer.reset();
  reader.reset();
  EXPECT_EQ(closed, 4);
  EXPECT_EQ(PictureOf(1), "by owner");
}

TEST_P(BlobTest, CopiesBetweenFieldsOfDifferentPackingReadBackEqual) {
  TKSTFieldDefs fields;
  auto add = [&](const char* name, uint8_t alg, uint8_t mode, int32_t block) {
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName(name);
    f->SetDataType(fkBlob, 0);
    f->BlobCompressionAlgorithm = alg;
    f->BlobCompressionMode = mode;
    f->BlobBlockSize = block;
  };
  TKSTFieldDef* id = fields.AddFieldDef();
  id->SetName("ID");
  id->SetDataType(fkInteger, 0);
  add("ZIP", 1, 6, 65536);
  add("PLAIN", 0, 0, 102400);
  add("BZ", 2, 9, 32768);
  add("ZIP2", 1, 6, 65536);
  Cur& t = conn.NewCursor("PACKED");
  t.CreateTable(fields, {}, {});
  t.Open();
  const std::string bytes = Picture(200000, 4);
  t.InitRecord(t.CurrentRecord, true);
  t.SetInt("ID", 1);
  WriteAll(*t.OpenBlob(true, false, t.No("ZIP"), 0, false), bytes);
  t.CloseBlobs(false);
  // Into other packings through the streams, into the same one raw, and
  // across cursors of two tables.
  t.CopyFieldValue(t.No("ZIP"), true, t, t.No("PLAIN"));
  t.CopyFieldValue(t.No("ZIP"), true, t, t.No("BZ"));
  t.CopyFieldValue(t.No("ZIP"), true, t, t.No("ZIP2"));
  c->InitRecord(c->CurrentRecord, true);
  c->SetInt("ID", 9);
  t.CopyFieldValue(t.No("ZIP"), true, *c, pic);
  t.PostRecord(true);
  ASSERT_EQ(t.ResultCode, rcOK);
  c->PostRecord(true);
  ASSERT_EQ(c->ResultCode, rcOK);
  ASSERT_TRUE(t.Goto(1));
  for (const char* name : {"ZIP", "PLAIN", "BZ", "ZIP2"}) {
    TKSTStream* s = t.OpenBlob(false, false, t.No(name), 1, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(ReadAll(*s) == bytes) << name;
    t.CloseBlobs(false);
  }
  EXPECT_TRUE(PictureOf(9) == bytes);
  // A memo's text is its bytes.
  EXPECT_EQ(t.ReadMemoText(t.CurrentRecord, t.No("PLAIN")).size(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Engines, BlobTest, testing::Values(Engine::Memory, Engine::Temp, Engine::Disk),
                         [](const testing::TestParamInfo<Engine>& info) { return EngineName(info.param); });

}  // namespace
}  // namespace kst
