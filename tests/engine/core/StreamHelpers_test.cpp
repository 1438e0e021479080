#include "engine/core/StreamHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/streams/MemoryStream.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/LimitedStream.h"

namespace kst {
namespace {

// A memory stream that takes at most `room` more bytes and refuses
// positions below 0, as a file does.
class StrictStream : public test::LimitedStream {
 public:
  int64_t Seek(int64_t offset, uint16_t origin) override {
    const int64_t before = TKSTMemoryStream::Seek(0, platform::soFromCurrent);
    const int64_t after = TKSTMemoryStream::Seek(offset, origin);
    return after < 0 ? TKSTMemoryStream::Seek(before, platform::soFromBeginning) : after;
  }
};

using test::MessageOf;

// Callers' own errors, each with its transfer's message.
constexpr TKSTError kWrite{30500, kStreamWriteFailedText};
constexpr TKSTError kSeek{30501, kStreamSeekFailedText};
constexpr TKSTError kRead{30502, kStreamReadFailedText};

TEST(StreamHelpers, ExactTransfersPass) {
  StrictStream s;
  const uint8_t out[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(StreamWriteExact(out, 10, s, kWrite), 10);
  EXPECT_EQ(StreamWriteExact(out, 0, s, kWrite), 0);
  StreamSeekExact(s, kSeek, 2);
  uint8_t in[10] = {};
  EXPECT_EQ(StreamReadExact(in, 8, s, kRead), 8);
  EXPECT_EQ(in[0], 3);
  EXPECT_EQ(in[7], 10);
  EXPECT_EQ(StreamReadExact(in, 0, s, kRead), 0);
  // A memory stream accepts a position beyond its end.
  StreamSeekExact(s, kSeek, 500);
  EXPECT_EQ(s.GetPosition(), 500);
}

TEST(StreamHelpers, ShortTransfersRaiseTheCallersCode) {
  StrictStream s;
  std::vector<uint8_t> data(10, 0xEE);
  s.Write(data.data(), 10);
  s.SetPosition(3);
  uint8_t buf[20];
  EXPECT_EQ(MessageOf([&] { StreamReadExact(buf, 20, s, {30123, kStreamReadFailedText}); }, 30123),
            "Cannot read from stream. Position = 3, Stream size = 10, Block size = 20, "
            "Bytes Read = 7 - Native error: 30123");

  s.room = 4;
  s.SetPosition(8);
  EXPECT_EQ(MessageOf([&] { StreamWriteExact(data.data(), 6, s, {10777, kStreamWriteFailedText}); }, 10777),
            "Cannot write to stream. Position = 8, Stream size = 12, Block size = 6, "
            "Bytes Write = 4 - Native error: 10777");

  s.SetPosition(5);
  EXPECT_EQ(MessageOf([&] { StreamSeekExact(s, {20001, kStreamSeekFailedText}, -4); }, 20001),
            "Cannot set stream position to -4. Position = 5, Size = 12 - Native error: 20001");
}

// A reader checks a size that came from the stream before reserving memory
// for it, and reports it as the read that would have come up short.
TEST(StreamHelpers, CheckReadableReportsTheShortRead) {
  StrictStream s;
  std::vector<uint8_t> data(10, 0xEE);
  s.Write(data.data(), 10);
  s.SetPosition(4);
  StreamCheckReadable(s, 6, kRead);
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_EQ(MessageOf([&] { StreamCheckReadable(s, int64_t{1} << 40, kRead); }, 30502),
            "Cannot read from stream. Position = 4, Stream size = 10, Block size = 1099511627776, "
            "Bytes Read = 6 - Native error: 30502");
  s.SetPosition(12);  // past the end: nothing is left
  EXPECT_EQ(MessageOf([&] { StreamCheckReadable(s, 1, kRead); }, 30502),
            "Cannot read from stream. Position = 12, Stream size = 10, Block size = 1, "
            "Bytes Read = 0 - Native error: 30502");
}

}  // namespace
}  // namespace kst
