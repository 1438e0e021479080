#include "engine/streams/TemporaryStream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/StreamHelpers.h"
#include "engine/streams/StreamErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

constexpr int32_t kLimit = 1048576;

std::vector<uint8_t> SpilledPattern(size_t n, uint32_t seed = 12345) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 134775813u + 1;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

void WriteInPieces(TKSTStream& s, const std::vector<uint8_t>& data, size_t piece) {
  for (size_t done = 0; done < data.size(); done += piece) {
    const int32_t n = static_cast<int32_t>(std::min(piece, data.size() - done));
    ASSERT_EQ(s.Write(data.data() + done, n), n);
  }
}

std::vector<uint8_t> ReadAll(TKSTStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  StreamReadExact(out.data(), static_cast<int32_t>(out.size()), s, test::kTestRead);
  return out;
}

TEST(TemporaryStream, ExactlyTheLimitStaysInMemory) {
  test::PrivateTempDir tmp;
  const auto data = SpilledPattern(kLimit);
  TKSTTemporaryStream one_write;
  ASSERT_EQ(one_write.Write(data.data(), kLimit), kLimit);
  TKSTTemporaryStream pieces;
  WriteInPieces(pieces, data, 4093);
  for (TKSTTemporaryStream* s : {&one_write, &pieces}) {
    EXPECT_TRUE(s->InMemory());
    EXPECT_EQ(s->TempFileName(), "");
    EXPECT_EQ(s->GetSize(), kLimit);
    EXPECT_EQ(ReadAll(*s), data);
  }
  EXPECT_TRUE(tmp.Entries().empty());
}

// In memory the block is handed over and the stream left empty; in a file
// nothing is handed over and the stream keeps its data.
TEST(TemporaryStream, ReleaseMemoryBlockOnlyWhileInMemory) {
  test::PrivateTempDir tmp;
  const auto data = SpilledPattern(kLimit + 1);
  TKSTTemporaryStream in_memory;
  ASSERT_EQ(in_memory.Write(data.data(), kLimit), kLimit);
  KSTBlock block;
  block.ref() = in_memory.ReleaseMemoryBlock();
  ASSERT_EQ(block.size(), kLimit);
  EXPECT_EQ(std::memcmp(block.data(), data.data(), kLimit), 0);
  EXPECT_EQ(in_memory.GetSize(), 0);
  EXPECT_TRUE(in_memory.InMemory());

  TKSTTemporaryStream in_file;
  ASSERT_EQ(in_file.Write(data.data(), kLimit + 1), kLimit + 1);
  ASSERT_FALSE(in_file.InMemory());
  EXPECT_EQ(in_file.ReleaseMemoryBlock(), nullptr);
  EXPECT_EQ(ReadAll(in_file), data);
}

// One byte more moves the data into a temporary file; contents and position
// survive the move, and no name of ours is ever left in the folder.
TEST(TemporaryStream, OneMoreByteMovesToAFile) {
  struct Case {
    const char* name;
    int64_t position;  // where the spilling write goes
    size_t count;
  };
  const Case cases[] = {
      {"append one byte", kLimit, 1},
      {"overwrite inside", 1000, 1},  // the size, not the position, decides
      {"large write at the end", kLimit, 300000},
  };
  const auto data = SpilledPattern(kLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateTempDir tmp;
    {
      TKSTTemporaryStream s;
      WriteInPieces(s, data, 65536);
      s.SetPosition(c.position);
      ASSERT_TRUE(s.InMemory());
      const auto extra = SpilledPattern(c.count, 77);
      ASSERT_EQ(s.Write(extra.data(), static_cast<int32_t>(c.count)),
                static_cast<int32_t>(c.count));
      EXPECT_FALSE(s.InMemory());
      EXPECT_EQ(s.GetPosition(), c.position + static_cast<int64_t>(c.count));
      EXPECT_EQ(s.TempFileName().rfind(tmp.path() + "/KST", 0), 0u) << s.TempFileName();
      EXPECT_TRUE(tmp.Entries().empty()) << "the file must be unlinked at once";

      std::vector<uint8_t> expected = data;
      expected.resize(std::max<size_t>(kLimit, c.position + c.count));
      std::memcpy(expected.data() + c.position, extra.data(), c.count);
      EXPECT_EQ(ReadAll(s), expected);

      // From now on everything goes to the file, also shrinking.
      s.SetPosition(kLimit - 10);
      s.SetSize(100);
      EXPECT_EQ(s.GetSize(), 100);
      EXPECT_EQ(s.GetPosition(), 100);
      EXPECT_FALSE(s.InMemory());
    }
    EXPECT_TRUE(tmp.Entries().empty());
  }
}

// A process killed while its stream lives on a file leaves nothing behind.
TEST(TemporaryStream, KilledProcessLeavesNoFile) {
  test::PrivateTempDir tmp;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* s = new TKSTTemporaryStream();  // never freed: the process dies with it open
    const auto data = SpilledPattern(kLimit + 1);
    s->Write(data.data(), kLimit + 1);
    raise(s->InMemory() ? SIGABRT : SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL) << "the child's stream did not move to a file";
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(TemporaryStream, MemoryOnlyNeverMoves) {
  test::PrivateTempDir tmp;
  const auto data = SpilledPattern(5 * kLimit);
  TKSTTemporaryStream s(true);
  EXPECT_TRUE(s.MemoryOnly());
  WriteInPieces(s, data, 1 << 20);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(ReadAll(s), data);
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(TemporaryStream, SetSizeDoesNotMove) {
  test::PrivateTempDir tmp;
  TKSTTemporaryStream s;
  s.SetSize(3 * kLimit);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.GetSize(), 3 * kLimit);
  // A write that the memory stream would refuse does not move it either.
  s.SetPosition(-1);
  const uint8_t b = 1;
  EXPECT_EQ(s.Write(&b, 1), 0);
  EXPECT_TRUE(s.InMemory());
  s.SetPosition(0);
  EXPECT_EQ(s.Write(&b, 1), 1);
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.GetSize(), 3 * kLimit);
}

TEST(TemporaryStream, AFailedMoveKeepsTheDataInMemory) {
  test::PrivateTempDir tmp;
  const auto data = SpilledPattern(kLimit);
  TKSTTemporaryStream s;
  WriteInPieces(s, data, 100000);
  setenv("TMPDIR", (tmp.path() + "/missing").c_str(), 1);
  const uint8_t b = 9;
  try {
    s.Write(&b, 1);
    FAIL() << "the move should have failed";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), kErrCreateFile.code);
    EXPECT_NE(std::string(e.what()).find("Cannot create file. FileName = "), std::string::npos);
  }
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.GetPosition(), kLimit);
  EXPECT_EQ(ReadAll(s), data);
  // Once the folder is usable again, the next write moves the data.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  s.SetPosition(kLimit);
  EXPECT_EQ(s.Write(&b, 1), 1);
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.GetSize(), kLimit + 1);
}

// $TMPDIR names the folder in the file system's form: one whose name holds
// Hungarian letters takes the moved stream under its ANSI name; one the code
// page cannot hold refuses the move (the data stays in memory) and the
// message shows what the code page can of it.
TEST(TemporaryStream, TheMoveGoesToAFolderOfHungarianLettersOrIsRefusedForOneOfForeignLetters) {
  test::PrivateTempDir tmp;
  const std::string hungarian = tmp.path() + "/\xC1tmeneti \xF5\xFB";  // "Átmeneti őű"
  std::filesystem::create_directories(tmp.path() + "/Átmeneti őű");
  std::filesystem::create_directories(tmp.path() + "/一時 ő");
  const auto data = SpilledPattern(kLimit + 1);
  {
    setenv("TMPDIR", (tmp.path() + "/Átmeneti őű").c_str(), 1);
    TKSTTemporaryStream s;
    WriteInPieces(s, data, 100000);
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.TempFileName().rfind(hungarian + "/KST", 0), 0u) << s.TempFileName();
    EXPECT_EQ(ReadAll(s), data);
  }
  setenv("TMPDIR", (tmp.path() + "/一時 ő").c_str(), 1);
  TKSTTemporaryStream s;
  const std::vector<uint8_t> head(data.begin(), data.begin() + kLimit);
  WriteInPieces(s, head, 100000);
  try {
    s.Write(data.data() + kLimit, 1);
    FAIL() << "the move should have been refused";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), kErrCreateFile.code);
    EXPECT_NE(std::string(e.what()).find("FileName = " + tmp.path() + "/?? \xF5/KSTXXXXXX"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(ReadAll(s), head);
  setenv("TMPDIR", tmp.path().c_str(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() + "/Átmeneti őű"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() + "/一時 ő"));
}

TEST(TemporaryStream, WholeStreamCopiesAcrossTheMove) {
  test::PrivateTempDir tmp;
  const auto data = SpilledPattern(2 * kLimit + 12345);
  TKSTMemoryStream source;
  WriteInPieces(source, data, 1 << 20);
  TKSTTemporaryStream s;
  std::vector<double> progress;
  s.SetOnProgress([&](TKSTStream&, double p) { progress.push_back(p); });
  s.LoadFromStream(source);  // moves to the file on the way
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 100.0);
  TKSTMemoryStream back;
  s.SaveToStream(back);
  ASSERT_EQ(back.GetSize(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(std::memcmp(back.Memory(), data.data(), data.size()), 0);
}

}  // namespace
}  // namespace kst
