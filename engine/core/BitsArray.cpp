#include "engine/core/BitsArray.h"

#include <bit>
#include <cstring>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StreamHelpers.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

// Set bits of every byte value: the searches add whole bytes through it.
struct BitCountTable {
  uint8_t count[256];
  constexpr BitCountTable() : count() {
    for (int i = 0; i < 256; ++i) count[i] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(i)));
  }
};
constexpr BitCountTable kBitsOf;

// Mask of the valid bits of the last byte of a bitmap of `bits` bits.
uint8_t LastByteMask(int32_t bits) {
  const int32_t used = bits % 8;
  return used == 0 ? uint8_t{0xFF} : static_cast<uint8_t>((1u << used) - 1);
}

}  // namespace

int32_t TKSTBitsArray::CountBits(const uint8_t* buffer, int32_t bits) {
  if (bits <= 0) return 0;
  const int32_t bytes = ByteCount(bits);
  int32_t total = 0;
  for (int32_t i = 0; i + 1 < bytes; ++i) total += kBitsOf.count[buffer[i]];
  return total + kBitsOf.count[buffer[bytes - 1] & LastByteMask(bits)];
}

int32_t TKSTBitsArray::CountSetBits() const { return CountBits(buffer_.data(), bit_count_); }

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
  // A byte that is all 0 (all 1) holds no bit of the other value.
  const uint8_t skip = value ? 0x00 : 0xFF;
  for (int32_t byte = 0; byte < ByteCount(bit_count_); ++byte) {
    if (buffer[byte] == skip) continue;
    for (int32_t bit = byte * 8; bit < bit_count_ && bit < byte * 8 + 8; ++bit) {
      if (((buffer[byte] >> (bit % 8)) & 1) == static_cast<int>(value)) {
        position = bit;
        return true;
      }
    }
  }
  return false;
}

bool TKSTBitsArray::FindSetBit(bool from_end, bool forward, int32_t& position,
                               int32_t start) const {
  const int32_t direction = forward ? 1 : -1;
  int64_t bit = from_end ? (forward ? 0 : int64_t{bit_count_} - 1) : int64_t{start} + direction;
  const uint8_t* buffer = buffer_.data();
  while (bit >= 0 && bit < bit_count_) {
    const int32_t b = static_cast<int32_t>(bit);
    if (buffer[b / 8] == 0) {
      // Skip the rest of an empty byte in the direction of the walk.
      bit = forward ? (int64_t{b / 8} + 1) * 8 : int64_t{b / 8} * 8 - 1;
      continue;
    }
    if ((buffer[b / 8] >> (b % 8)) & 1) {
      position = b;
      return true;
    }
    bit += direction;
  }
  return false;
}

int32_t TKSTBitsArray::GetSetBitPosition(int32_t n) const {
  if (n < 0 || n >= set_bit_count_)
    throw EKSTException(kErrSetBitPositionOutOfRange, {n, set_bit_count_});
  if (set_bit_count_ == bit_count_) return n;
  const uint8_t* buffer = buffer_.data();
  const int32_t bytes = ByteCount(bit_count_);
  int32_t total = 0;
  for (int32_t byte = 0; byte < bytes; ++byte) {
    const uint8_t value = byte + 1 == bytes ? buffer[byte] & LastByteMask(bit_count_) : buffer[byte];
    if (total + kBitsOf.count[value] <= n) {
      total += kBitsOf.count[value];
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if (((value >> bit) & 1) && total++ == n) return byte * 8 + bit;
    }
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
