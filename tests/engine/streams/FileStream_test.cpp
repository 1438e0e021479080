/*
 * Runs TKSTFileStream against real files inside a private temporary folder. The tests cover reads,
 * writes and seeks, including positions past the end, together with SetSize and how it moves the
 * position. They also cover temporary streams whose names leave the folder at once, and
 * MakeTemporaryFileName. Finally they cover numeric open modes and the engine error codes and
 * messages raised when opening or creating fails. CodeOf and MessageOf run a callable and return
 * the code or the text of the error it raises.
 */
#include "engine/streams/FileStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StreamHelpers.h"
#include "engine/streams/StreamErrors.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TempDir.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;

// The unnamed ofstream is destroyed at the end of the statement, so the file is flushed and closed
// before any stream opens it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileStream, CreateReadWriteSeekAndSize) {
  test::PrivateTempDir tmp;
  const std::string name = tmp.path() + "/data.bin";
  {
    TKSTFileStream s(name, TKSTFileStream::kCreateMode, false);
    EXPECT_EQ(s.BlockSize(), 102400);
    EXPECT_EQ(s.FileName(), name);
    EXPECT_FALSE(s.IsTemporary());
    StreamWriteExact("0123456789", 10, s, test::kTestWrite);
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.GetPosition(), 10);

    char buf[8] = {};
    // On a 10-byte file, 4 back from the end is position 6.
    EXPECT_EQ(s.Seek(-4, platform::soFromEnd), 6);
    EXPECT_EQ(s.Read(buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(s.Read(buf, 8), 0);  // at the end

    // Beyond the end: reading gives nothing, writing grows the file.
    EXPECT_EQ(s.Seek(5, platform::soFromCurrent), 15);
    EXPECT_EQ(s.Read(buf, 1), 0);
    // Writing at position 15 fills the gap, and the size becomes 16.
    EXPECT_EQ(s.Write("x", 1), 1);
    EXPECT_EQ(s.GetSize(), 16);

    // A failed seek keeps the position and says so.
    EXPECT_EQ(s.Seek(-100, platform::soFromCurrent), -1);
    // An unknown origin value fails the same way as a seek to a negative position.
    EXPECT_EQ(s.Seek(0, 7), -1);
    EXPECT_EQ(s.GetPosition(), 16);
    // StreamSeekExact raises whatever code it is given when Seek reports -1.
    EXPECT_EQ(CodeOf([&] { StreamSeekExact(s, {30999, kStreamSeekFailedText}, -1); }), 30999);
    // A negative read count and a zero write count both move nothing.
    EXPECT_EQ(s.Read(buf, -1), 0);
    EXPECT_EQ(s.Write(buf, 0), 0);

    // SetSize: the position follows a cut below it and stays otherwise.
    s.SetSize(12);
    EXPECT_EQ(s.GetPosition(), 12);
    s.SetPosition(3);
    s.SetSize(40);
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(s.GetSize(), 40);
    // A negative size raises EOSError and leaves the file at 40 bytes.
    EXPECT_THROW(s.SetSize(-1), platform::EOSError);
    EXPECT_EQ(s.GetSize(), 40);
  }
  EXPECT_EQ(std::filesystem::file_size(name), 40u);  // an ordinary file stays
}

TEST(FileStream, TemporaryFilesLeaveNothingBehind) {
  test::PrivateTempDir tmp;
  {
    const std::string name = tmp.path() + "/scratch.tmp";
    // The last argument marks the stream as temporary, which takes its name out of the folder
    // while the handle stays usable.
    TKSTFileStream named(name, TKSTFileStream::kCreateMode, true);
    auto fresh = TKSTFileStream::CreateTemporary();
    EXPECT_TRUE(fresh->IsTemporary());
    EXPECT_EQ(fresh->FileName().rfind(tmp.path() + "/KST", 0), 0u);
    // The loop below shows that both handles still read back what they write after their names are
    // gone.
    EXPECT_TRUE(tmp.Entries().empty());  // both are gone from the folder already
    for (TKSTFileStream* s : {&named, fresh.get()}) {
      StreamWriteExact("abc", 3, *s, test::kTestWrite);
      s->SetPosition(0);
      char buf[3];
      StreamReadExact(buf, 3, *s, test::kTestRead);
      EXPECT_EQ(std::string(buf, 3), "abc");
    }
  }
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(FileStream, MakeTemporaryFileName) {
  test::PrivateTempDir tmp;
  // Each call creates an empty file under a distinct name, and the test later removes or reuses
  // it.
  const std::string a = MakeTemporaryFileName();
  const std::string b = MakeTemporaryFileName();
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    EXPECT_EQ(name.rfind(tmp.path() + "/KST", 0), 0u) << name;
    EXPECT_EQ(std::filesystem::file_size(name), 0u);  // created, empty
  }
  {
    // A temporary stream made on such a name removes it at once.
    TKSTFileStream s(a, TKSTFileStream::kCreateMode, true);
    EXPECT_FALSE(std::filesystem::exists(a));
  }
  std::filesystem::remove(b);
  // Once TMPDIR names a folder that does not exist, no file can be created and the function
  // returns an empty name.
  setenv("TMPDIR", (tmp.path() + "/missing").c_str(), 1);
  EXPECT_EQ(MakeTemporaryFileName(), "");
}

TEST(FileStream, OpenModes) {
  test::PrivateTempDir tmp;
  const std::string name = tmp.path() + "/existing.bin";
  WriteFile(name, "hello");

  {  // 0: read only
    TKSTFileStream s(name, 0x0000, false);
    char buf[5];
    StreamReadExact(buf, 5, s, test::kTestRead);
    EXPECT_EQ(std::string(buf, 5), "hello");
    s.SetPosition(0);
    // A stream opened read-only writes 0 bytes instead of raising an error.
    EXPECT_EQ(s.Write("J", 1), 0);
  }
  {  // 2 with others allowed to read and write: two handles at once
    TKSTFileStream s(name, 0x0042, false);
    TKSTFileStream t(name, 0x0040, false);
    EXPECT_EQ(s.Write("J", 1), 1);
    char c = 0;
    // t opened the same file separately, and its read at position 0 sees the byte that s has just
    // written.
    EXPECT_EQ(t.Read(&c, 1), 1);
    EXPECT_EQ(c, 'J');
  }

  struct Case {
    const char* what;
    std::function<void()> open;
    int code;
  };
  std::string held_name = tmp.path() + "/held.bin";
  WriteFile(held_name, "x");
  TKSTFileStream held(held_name, 0x0012, false);  // no sharing
  const Case cases[] = {
      {"access 3", [&] { TKSTFileStream(name, 0x0003, false); }, kErrOpenFile.code},
      {"mode above 0x4F", [&] { TKSTFileStream(name, 0x0050, false); }, kErrOpenFile.code},
      {"missing file", [&] { TKSTFileStream(tmp.path() + "/none", 0x0002, false); }, kErrOpenFile.code},
      {"held exclusively", [&] { TKSTFileStream(held_name, 0x0040, false); }, kErrOpenFile.code},
      {"create in a missing folder",
       [&] { TKSTFileStream(tmp.path() + "/no/such", TKSTFileStream::kCreateMode, false); }, kErrCreateFile.code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is expected to raise an error, and CodeOf gives that error's code.
    EXPECT_EQ(CodeOf(c.open), c.code);
  }
  // The message repeats the file name and prints the mode in decimal.
  EXPECT_EQ(MessageOf([&] { TKSTFileStream(name, 0x0003, false); }, kErrOpenFile.code),
            "Cannot open file. FileName = " + name + ", Mode = 3 - Native error: 10105");
}

}  // namespace
}  // namespace kst
