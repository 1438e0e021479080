/*
 * Exercises the block-wise copy and progress reporting shared by the engine streams, using
 * TKSTMemoryStream and the test-only LimitedStream. SaveToStream writes the whole content from
 * offset zero at the destination's current position. LoadFromStream and LoadFromStreamRange
 * replace the receiver's content. Both directions leave the stream positions where they were.
 * Progress goes to the OnProgress handler as 0, then one call per block, then 100. Failures
 * surface as EKSTException with a native code and a formatted message.
 */
#include "engine/streams/EngineStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/streams/MemoryStream.h"
#include "engine/streams/StreamErrors.h"
#include "tests/support/LimitedStream.h"

namespace kst {
namespace {

// The i >> 9 term shifts the pattern every 512 bytes, so blocks copied from different offsets do
// not match by accident; for example, byte 0 is seed and byte 512 is seed + 1, although 13 * 512
// is a multiple of 256.
std::vector<uint8_t> StreamPattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
  return v;
}

using test::LimitedStream;

// The handler captures this, so the Recorder must outlive every ReportProgress call on the stream
// it is attached to.
struct Recorder {
  std::vector<double> calls;
  TKSTStreamProgressEvent Handler(TKSTStream* expected_sender) {
    return [this, expected_sender](TKSTStream& sender, double percent) {
      EXPECT_EQ(&sender, expected_sender);
      calls.push_back(percent);
    };
  }
};

// Holds for any copy: the first report is 0, the last is 100, and the values in between never go
// down.
void ExpectProgressRun(const std::vector<double>& calls, size_t expected_count) {
  ASSERT_EQ(calls.size(), expected_count);
  EXPECT_EQ(calls.front(), 0.0);
  EXPECT_EQ(calls.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
}

// Copies the stream's entire content regardless of the current position.
std::vector<uint8_t> Contents(TKSTMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

TEST(EngineStream, Defaults) {
  TKSTMemoryStream s;
  EXPECT_EQ(s.BlockSize(), 102400);
  EXPECT_FALSE(s.Modified());
  EXPECT_FALSE(s.OnProgress());
  s.ReportProgress(50);  // no handler: nothing happens
  s.Lock();
  s.Lock();  // re-entrant for the owner
  s.Unlock();
  s.Unlock();
}

// 250000 bytes at the default 102400-byte block size go out as 102400 + 102400 + 45200.
TEST(EngineStream, SaveToStreamAppendsAtTheDestinationPosition) {
  const auto data = StreamPattern(250000);  // two whole blocks and a partial one
  TKSTMemoryStream source;
  source.Write(data.data(), static_cast<int32_t>(data.size()));
  source.SetPosition(1234);
  TKSTMemoryStream dest;
  const auto head = StreamPattern(30, 99);
  dest.Write(head.data(), 30);
  dest.SetPosition(10);

  Recorder progress;
  source.SetOnProgress(progress.Handler(&source));
  source.SaveToStream(dest);

  EXPECT_EQ(source.GetPosition(), 1234);
  // The copy starts at destination position 10, so bytes 10 to 29 of head are overwritten and only
  // the first 10 survive.
  EXPECT_EQ(dest.GetPosition(), 10);
  ASSERT_EQ(dest.GetSize(), 10 + 250000);
  EXPECT_EQ(std::memcmp(dest.Memory(), head.data(), 10), 0);
  EXPECT_EQ(std::memcmp(dest.Memory() + 10, data.data(), data.size()), 0);
  ExpectProgressRun(progress.calls, 5);  // 0, three blocks, 100
  // The first block report is 102400 * 100 / 250000 = 40.96 percent.
  EXPECT_DOUBLE_EQ(progress.calls[1], 102400.0 * 100 / 250000);
}

TEST(EngineStream, LoadFromStreamReplacesTheContents) {
  const auto data = StreamPattern(5000);
  TKSTMemoryStream source;
  source.Write(data.data(), 5000);
  source.SetPosition(17);
  TKSTMemoryStream s;
  const auto old = StreamPattern(9000, 7);
  s.Write(old.data(), 9000);
  s.SetPosition(3);
  s.SetBlockSize(1024);

  Recorder progress;
  s.SetOnProgress(progress.Handler(&s));
  // The whole source is loaded from offset 0 even though its position is 17, and the old 9000
  // bytes are dropped rather than merged.
  s.LoadFromStream(source);
  EXPECT_EQ(Contents(s), data);
  EXPECT_EQ(s.GetPosition(), 3);
  EXPECT_EQ(source.GetPosition(), 17);
  // 5000 bytes at block size 1024 take five blocks (4 * 1024 + 904), plus the reports for 0 and
  // 100.
  ExpectProgressRun(progress.calls, 2 + 5);

  // A range of the source, with progress over the range itself.
  progress.calls.clear();
  // The arguments are the count and the source offset, as the expected bytes 1000 to 3099 show;
  // 2100 bytes copy as 1024 + 1024 + 52.
  s.LoadFromStreamRange(source, 2100, 1000);
  EXPECT_EQ(Contents(s), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 3100));
  ExpectProgressRun(progress.calls, 2 + 3);
  EXPECT_DOUBLE_EQ(progress.calls[1], 1024.0 * 100 / 2100);

  // An empty source leaves an empty stream and reports 0, then 100.
  progress.calls.clear();
  TKSTMemoryStream empty;
  s.LoadFromStream(empty);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(progress.calls, (std::vector<double>{0, 100}));
}

// Each case builds fresh 300-byte streams, so no limit or block size carries over from one case to
// the next.
TEST(EngineStream, CopyFailures) {
  struct Case {
    const char* name;
    int expected_code;
    std::string expected_text;
  };
  const auto data = StreamPattern(300);
  auto run = [&](const std::string& which) {
    LimitedStream source;
    source.Write(data.data(), 300);
    LimitedStream dest;
    if (which == "save block size 0") {
      source.SetBlockSize(0);
      source.SaveToStream(dest);
    } else if (which == "load block size 0") {
      dest.SetBlockSize(0);
      dest.LoadFromStream(source);
    } else if (which == "save short read") {
      // With only 200 bytes readable, the second 128-byte block receives 72 bytes at position 128.
      source.SetBlockSize(128);
      source.readable = 200;
      source.SaveToStream(dest);
    } else if (which == "save short write") {
      source.SetBlockSize(128);
      dest.room = 150;
      source.SaveToStream(dest);
    } else if (which == "load short read") {
      dest.SetBlockSize(128);
      // The third block, at position 256, finds only 300 - 256 = 44 bytes.
      dest.LoadFromStreamRange(source, 400, 0);  // 100 bytes more than there are
    } else if (which == "load short write") {
      dest.SetBlockSize(128);
      // With room for 150 bytes, the second block writes only 150 - 128 = 22 bytes.
      dest.room = 150;
      dest.LoadFromStream(source);
    }
  };
  const Case cases[] = {
      {"save block size 0", kErrSaveBlockSize.code, "Stream block size = 0 is not allowed - Native error: 10418"},
      {"load block size 0", kErrLoadBlockSize.code, "Stream block size = 0 is not allowed - Native error: 10419"},
      {"save short read", kErrSaveChunkRead.code,
       "Cannot read from stream. Position = 128, Stream size = 300, Block size = 128, Bytes Read "
       "= 72 - Native error: 10146"},
      {"save short write", kErrSaveChunkWrite.code,
       "Cannot write to stream. Position = 128, Stream size = 150, Block size = 128, Bytes Write "
       "= 22 - Native error: 10147"},
      {"load short read", kErrLoadChunkRead.code,
       "Cannot read from stream. Position = 256, Stream size = 300, Block size = 128, Bytes Read "
       "= 44 - Native error: 10148"},
      {"load short write", kErrLoadChunkWrite.code,
       "Cannot write to stream. Position = 128, Stream size = 150, Block size = 128, Bytes Write "
       "= 22 - Native error: 10149"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run(c.name);
      // This is reached only if the copy returned normally.
      ADD_FAILURE() << "no exception";
    } catch (const EKSTException& e) {
      EXPECT_EQ(e.NativeErrorCode(), c.expected_code);
      EXPECT_EQ(std::string(e.what()), c.expected_text);
    }
  }
}

}  // namespace
}  // namespace kst
