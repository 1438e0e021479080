#include "engine/core/BitsArray.h"

#include <bit>
#include <cstring>
#include <utility>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StreamHelpers.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

// The searches read the buffer a 64-bit word at a time: bit n is bit
// (n mod 64) of little-endian word (n div 64), the byte order above read
// wide. The buffer's length is whole bytes, not whole words: the last word
// is read as far as the buffer goes and the rest of it taken as clear.
constexpr int32_t kWordBits = 64;

int64_t WordCount(int32_t bits) { return (int64_t{bits} + kWordBits - 1) / kWordBits; }

// Word `w` of a bitmap of `bits` bits, its spare bits beyond the last valid
// one cleared (SetAllBits may have set them).
uint64_t ValidWord(const uint8_t* buffer, int32_t bits, int64_t w) {
  const int64_t first_byte = w * 8;
  const int64_t bytes = TKSTBitsArray::ByteCount(bits);
  uint64_t word = 0;
  if (first_byte + 8 <= bytes) {
    word = platform::DecodeFixed64(buffer + first_byte);
  } else {
    for (int64_t i = bytes - 1; i >= first_byte; --i) word = (word << 8) | buffer[i];
  }
  const int64_t valid = int64_t{bits} - w * kWordBits;
  if (valid < kWordBits) word &= (uint64_t{1} << valid) - 1;
  return word;
}

// Mask of the valid bits of the last byte of a bitmap of `bits` bits.
uint8_t LastByteMask(int32_t bits) {
  const int32_t used = bits % 8;
  return used == 0 ? uint8_t{0xFF} : static_cast<uint8_t>((1u << used) - 1);
}

}  // namespace

int32_t TKSTBitsArray::CountBits(const uint8_t* buffer, int32_t bits) {
  if (bits <= 0) return 0;
  int64_t total = 0;
  for (int64_t w = 0; w < WordCount(bits); ++w) total += std::popcount(ValidWord(buffer, bits, w));
  return static_cast<int32_t>(total);
}

int32_t TKSTBitsArray::CountSetBits() const { return CountBits(buffer_.data(), bit_count_); }

void TKSTBitsArray::Swap(TKSTBitsArray& other) noexcept {
  std::swap(buffer_.ref(), other.buffer_.ref());
  std::swap(bit_count_, other.bit_count_);
  std::swap(set_bit_count_, other.set_bit_count_);
}

void TKSTBitsArray::SetSize(int32_t bits) {
  if (bits < 0) throw platform::ERangeError("Range check error");
  if (bits == 0) {
    buffer_.Reset();
    bit_count_ = 0;
    set_bit_count_ = 0;
    return;
  }
  const int32_t old_bytes = ByteCount(bit_count_);
  const int32_t new_bytes = ByteCount(bits);
  if (buffer_.data() == nullptr) {
    buffer_ = KSTBlock(new_bytes, /*zeroed=*/true);
  } else {
    // The spare bits of the old last byte may be set (SetAllBits): they
    // become valid bits now and must read as clear.
    if (bits > bit_count_) buffer_.data()[old_bytes - 1] &= LastByteMask(bit_count_);
    if (new_bytes != old_bytes) MemoryManager().ReallocMemZeroed(buffer_.ref(), new_bytes);
  }
  if (bits < bit_count_) set_bit_count_ = CountBits(buffer_.data(), bits);
  bit_count_ = bits;
}

bool TKSTBitsArray::GetBit(int32_t n) const {
  if (n < 0 || n >= bit_count_)
    throw EKSTException(kErrGetBitOutOfRange, {n, bit_count_});
  return (buffer_.data()[n / 8] >> (n % 8)) & 1;
}

void TKSTBitsArray::SetBit(int32_t n, bool value) {
  if (n < 0 || n >= bit_count_)
    throw EKSTException(kErrSetBitOutOfRange, {n, bit_count_});
  uint8_t& byte = buffer_.data()[n / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
  if (((byte & mask) != 0) == value) return;
  byte ^= mask;
  set_bit_count_ += value ? 1 : -1;
}

void TKSTBitsArray::SetAllBits() {
  if (bit_count_ == 0) return;
  std::memset(buffer_.data(), 0xFF, static_cast<size_t>(ByteCount(bit_count_)));
  set_bit_count_ = bit_count_;
}

bool TKSTBitsArray::FindFirstBit(bool value, int32_t& position) const {
  const uint8_t* buffer = buffer_.data();
  for (int64_t w = 0; w < WordCount(bit_count_); ++w) {
    uint64_t word = ValidWord(buffer, bit_count_, w);
    if (!value) {
      // The clear bits, among the valid ones only.
      const int64_t valid = int64_t{bit_count_} - w * kWordBits;
      word = ~word & (valid < kWordBits ? (uint64_t{1} << valid) - 1 : ~uint64_t{0});
    }
    if (word != 0) {
      position = static_cast<int32_t>(w * kWordBits + std::countr_zero(word));
      return true;
    }
  }
  return false;
}

bool TKSTBitsArray::FindSetBit(bool from_end, bool forward, int32_t& position,
                               int32_t start) const {
  const int64_t bit = from_end ? (forward ? 0 : int64_t{bit_count_} - 1) : int64_t{start} + (forward ? 1 : -1);
  if (bit < 0 || bit >= bit_count_) return false;
  const uint8_t* buffer = buffer_.data();
  int64_t w = bit / kWordBits;
  const int shift = static_cast<int>(bit % kWordBits);
  if (forward) {
    // The bits of the first word below the start do not count.
    uint64_t word = ValidWord(buffer, bit_count_, w) & (~uint64_t{0} << shift);
    for (const int64_t words = WordCount(bit_count_);;) {
      if (word != 0) {
        position = static_cast<int32_t>(w * kWordBits + std::countr_zero(word));
        return true;
      }
      if (++w == words) return false;
      word = ValidWord(buffer, bit_count_, w);
    }
  }
  // Backward: the bits of the first word above the start do not count.
  uint64_t word = ValidWord(buffer, bit_count_, w) & (~uint64_t{0} >> (kWordBits - 1 - shift));
  for (;;) {
    if (word != 0) {
      position = static_cast<int32_t>(w * kWordBits + kWordBits - 1 - std::countl_zero(word));
      return true;
    }
    if (--w < 0) return false;
    word = ValidWord(buffer, bit_count_, w);
  }
}

int32_t TKSTBitsArray::GetSetBitPosition(int32_t n) const {
  if (n < 0 || n >= set_bit_count_)
    throw EKSTException(kErrSetBitPositionOutOfRange, {n, set_bit_count_});
  if (set_bit_count_ == bit_count_) return n;
  const uint8_t* buffer = buffer_.data();
  int32_t total = 0;
  for (int64_t w = 0; w < WordCount(bit_count_); ++w) {
    uint64_t word = ValidWord(buffer, bit_count_, w);
    const int count = std::popcount(word);
    if (total + count <= n) {
      total += count;
      continue;
    }
    // Drop the lower set bits of this word until the wanted one is lowest.
    for (; total < n; ++total) word &= word - 1;
    return static_cast<int32_t>(w * kWordBits + std::countr_zero(word));
  }
  // Unreachable while the set-bit count is exact (see the invariant).
  throw EKSTException(kErrSetBitPositionOutOfRange, {n, set_bit_count_});
}

int32_t TKSTBitsArray::GetSetBitOrdinal(int32_t bit) const {
  if (bit < 0 || bit >= bit_count_)
    throw EKSTException(kErrSetBitOrdinalOutOfRange, {bit, bit_count_});
  if (set_bit_count_ == bit_count_) return bit;
  return CountBits(buffer_.data(), bit + 1) - 1;
}

void TKSTBitsArray::SaveToStream(platform::TStream& stream) const {
  if (bit_count_ > 0 && buffer_.data() == nullptr)
    throw EKSTException(kErrBitsArraySaveNoBuffer);
  uint8_t field[4];
  platform::EncodeInt32(field, bit_count_);
  StreamWriteExact(field, 4, stream, kErrBitCountWrite);
  platform::EncodeInt32(field, set_bit_count_);
  StreamWriteExact(field, 4, stream, kErrSetBitCountWrite);
  if (bit_count_ > 0)
    StreamWriteExact(buffer_.data(), ByteCount(bit_count_), stream, kErrBitsWrite);
}

void TKSTBitsArray::LoadFromStream(platform::TStream& stream) {
  uint8_t field[4];
  StreamReadExact(field, 4, stream, kErrBitCountRead);
  const int32_t bits = platform::DecodeInt32(field);
  StreamReadExact(field, 4, stream, kErrSetBitCountRead);
  const int32_t set_bits = platform::DecodeInt32(field);
  // The counts come from outside: a damaged form must not size the buffer
  // or let the searches walk past it.
  if (bits < 0) throw EKSTException(kErrBitCountInvalid, {bits});
  if (set_bits < 0 || set_bits > bits)
    throw EKSTException(kErrSetBitCountInvalid, {set_bits, bits});
  KSTBlock buffer;
  if (bits > 0) {
    const int32_t bytes = ByteCount(bits);
    // Never reserve more than the stream can still deliver.
    StreamCheckReadable(stream, bytes, kErrBitsRead);
    buffer = KSTBlock(bytes);
    StreamReadExact(buffer.data(), bytes, stream, kErrBitsRead);
    if (CountBits(buffer.data(), bits) != set_bits)
      throw EKSTException(kErrSetBitCountMismatch, {set_bits, bits});
  }
  buffer_ = std::move(buffer);
  bit_count_ = bits;
  set_bit_count_ = set_bits;
}

}  // namespace kst
