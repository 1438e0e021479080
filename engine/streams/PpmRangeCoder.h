// The carry-less range coder of PPMd variant G (after D. Subbotin).
//
// `low` and `range` are 32-bit registers that wrap. After each symbol the
// coder shifts out the top byte of `low` while the top byte of low and
// low + range agree, or while range has fallen below 2^15 (then range is first
// cut to what is left up to the next 2^15 boundary, which is how the coder
// avoids carries). The encoder ends with the four bytes of `low`; the decoder
// starts by reading four bytes, so it reads exactly what the encoder wrote.
#pragma once

#include <cstdint>
#include <vector>

namespace kst {

// A symbol's share of the coding interval: [low_count, high_count) of scale.
struct TKSTPpmSubRange {
  uint32_t low_count = 0;
  uint32_t high_count = 0;
  uint32_t scale = 0;
};

inline constexpr uint32_t kPpmTop = 1u << 24;
inline constexpr uint32_t kPpmBottom = 1u << 15;

class TKSTPpmRangeEncoder {
 public:
  // Appends to `out` from its current end.
  explicit TKSTPpmRangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  void Encode(const TKSTPpmSubRange& r) {
    if (!Valid(r) || r.scale == 0) return;
    range_ /= r.scale;
    Narrow(r);
  }
  // Binary contexts code against a power-of-two scale.
  void EncodeShift(const TKSTPpmSubRange& r, int shift) {
    if (!Valid(r)) return;
    range_ >>= shift;
    Narrow(r);
  }
  // An empty interval would never normalise: the loop would emit bytes for
  // ever. It comes from a count past the scale, or a scale larger than the
  // range; the model never asks for either, and if it did the call fails
  // instead.
  bool Failed() const { return failed_; }
  void Normalize() {
    if (failed_) return;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmTop) {
        if (range_ >= kPpmBottom) break;
        range_ = (0u - low_) & (kPpmBottom - 1);
      }
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  bool Valid(const TKSTPpmSubRange& r) {
    if (r.high_count <= r.low_count || r.high_count > r.scale) failed_ = true;
    return !failed_;
  }
  void Narrow(const TKSTPpmSubRange& r) {
    if (range_ == 0) {
      failed_ = true;
      return;
    }
    low_ += r.low_count * range_;
    range_ *= r.high_count - r.low_count;
  }

  std::vector<uint8_t>& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  bool failed_ = false;
};

class TKSTPpmRangeDecoder {
 public:
  // Reads at most `size` bytes; a read past them yields 0 and is remembered.
  TKSTPpmRangeDecoder(const uint8_t* in, int32_t size) : p_(in), end_(in + size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  }

  // The input ended before the coded data did, or the data is damaged.
  bool Failed() const { return overrun_ || corrupt_; }

  uint32_t CurrentCount(uint32_t scale) {
    // The encoder refuses a scale of 0 (see Encode); here it fails the
    // decoding rather than divide by it.
    if (scale == 0) {
      corrupt_ = true;
      return 0;
    }
    range_ /= scale;
    return range_ != 0 ? (code_ - low_) / range_ : 0;
  }
  uint32_t CurrentShiftCount(int shift) {
    range_ >>= shift;
    return range_ != 0 ? (code_ - low_) / range_ : 0;
  }
  // Damaged input can steer the decoder into an escape the model gives no
  // room (or a count past the scale); an empty interval would never
  // normalise, so it ends the decoding instead.
  void RemoveSubRange(const TKSTPpmSubRange& r) {
    if (r.high_count <= r.low_count || r.high_count > r.scale || range_ == 0) {
      corrupt_ = true;
      return;
    }
    low_ += range_ * r.low_count;
    range_ *= r.high_count - r.low_count;
  }
  void Normalize() {
    if (corrupt_) return;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmTop) {
        if (range_ >= kPpmBottom) break;
        range_ = (0u - low_) & (kPpmBottom - 1);
      }
      code_ = (code_ << 8) | NextByte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  uint32_t NextByte() {
    if (p_ < end_) return *p_++;
    overrun_ = true;
    return 0;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  bool overrun_ = false;
  bool corrupt_ = false;
};

}  // namespace kst
