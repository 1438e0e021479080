#include "engine/core/StreamHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST(StreamHelpers, ExactTransfersPass) {
  StrictStream s;
  const uint8_t out[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(StreamWriteExact(out, 10, s, 30500), 10);
  EXPECT_EQ(StreamWriteExact(out, 0, s, 30500), 0);
  StreamSeekExact(s, 30501, 2);
  uint8_t in[10] = {};
  EXPECT_EQ(StreamReadExact(in, 8, s, 30502), 8);
  EXPECT_EQ(in[0], 3);
  EXPECT_EQ(in[7], 10);
  EXPECT_EQ(StreamReadExact(in, 0, s, 30502), 0);
  // A memory stream accepts a position beyond its end.
  StreamSeekExact(s, 30501, 500);
  EXPECT_EQ(s.GetPosition(), 500);
}

TEST(StreamHelpers, ShortTransfersRaiseTheCallersCode) {
  StrictStream s;
  std::vector<uint8_t> data(10, 0xEE);
  s.Write(data.data(), 10);
  s.SetPosition(3);
  uint8_t buf[20];
  EXPECT_EQ(MessageOf([&] { StreamReadExact(buf, 20, s, 30123); }, 30123),
            "Cannot read from stream. Position = 3, Stream size = 10, Block size = 20, "
            "Bytes Read = 7 - Native error: 30123");

  s.room = 4;
  s.SetPosition(8);
  EXPECT_EQ(MessageOf([&] { StreamWriteExact(data.data(), 6, s, 10777); }, 10777),
            "Cannot write to stream. Position = 8, Stream size = 12, Block size = 6, "
            "Bytes Write = 4 - Native error: 10777");

  s.SetPosition(5);
  EXPECT_EQ(MessageOf([&] { StreamSeekExact(s, 20001, -4); }, 20001),
            "Cannot set stream position to -4. Position = 5, Size = 12 - Native error: 20001");
}

}  // namespace
}  // namespace kst
