// An engine memory stream that takes at most `room` more bytes and reads at
// most `readable` more: the short transfers of a full disk or a truncated
// source. Both are unlimited until a test sets them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/streams/MemoryStream.h"

namespace kst::test {

class LimitedStream : public TKSTMemoryStream {
 public:
  int64_t room = INT64_MAX;
  int64_t readable = INT64_MAX;
  int32_t Write(const void* buffer, int32_t count) override {
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, room)));
    room -= n;
    return TKSTMemoryStream::Write(buffer, n);
  }
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n =
        static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, readable)));
    const int32_t done = TKSTMemoryStream::Read(buffer, n);
    readable -= done;
    return done;
  }
};

}  // namespace kst::test
