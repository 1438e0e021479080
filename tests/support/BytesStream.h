// A platform stream over a byte vector, for tests that hand bytes to code
// reading a platform::TStream.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/Stream.h"

namespace kst::test {

class BytesStream : public platform::TStream {
 public:
  BytesStream() = default;
  explicit BytesStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  // Shrinking pulls the position back to the new end; growing leaves it where it is, and the new
  // bytes are zero.
  void SetSize(int64_t size) override {
    bytes_.resize(static_cast<size_t>(size));
    pos_ = std::min<int64_t>(pos_, size);
  }
  int32_t Read(void* buffer, int32_t count) override {
    // Copies at most count bytes from the position. With 10 bytes and the position at 8, a count
    // of 5 reads 2; a position at or past the end reads 0.
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(bytes_.size()) - pos_, 0, count);
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    // A write past the end grows the vector, zero-filling any gap between the old end and the
    // position.
    if (pos_ + count > static_cast<int64_t>(bytes_.size())) bytes_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    // Any origin other than the beginning or the current position counts from the end. A result
    // below 0 is held at 0, but a position past the end is kept.
    const int64_t base = origin == platform::soFromBeginning ? 0
                         : origin == platform::soFromCurrent ? pos_
                                                             : static_cast<int64_t>(bytes_.size());
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

}  // namespace kst::test
