/*
 * Serialises the schema definitions' items as little-endian bytes. The integer writers and readers
 * encode into a fixed local buffer through the platform byte-order helpers, then move it with the
 * exact stream helpers, so a short transfer raises the item's own error. Readers of counts bound
 * what they may allocate with BytesLeft, CheckCountNotNegative and FittingCount before they read
 * the items. The two name forms differ only in the count that comes first; the counted form
 * repeats the length inside its bytes, and its reader refuses a stored form whose two lengths
 * disagree.
 */
#include "engine/storage/schema/SchemaStream.h"

#include <algorithm>

#include "engine/core/EngineErrors.h"
#include "engine/core/StreamHelpers.h"
#include "engine/storage/schema/SchemaErrors.h"
#include "platform/sys/ByteOrder.h"

namespace kst::schema_stream {

void WriteByte(platform::TStream& stream, uint8_t value, const TKSTError& error) {
  StreamWriteExact(&value, 1, stream, error);
}

void WriteInt32(platform::TStream& stream, int32_t value, const TKSTError& error) {
  uint8_t bytes[4];
  platform::EncodeInt32(bytes, value);
  StreamWriteExact(bytes, 4, stream, error);
}

void WriteInt64(platform::TStream& stream, int64_t value, const TKSTError& error) {
  uint8_t bytes[8];
  platform::EncodeInt64(bytes, value);
  StreamWriteExact(bytes, 8, stream, error);
}

uint8_t ReadByte(platform::TStream& stream, const TKSTError& error) {
  uint8_t value = 0;
  StreamReadExact(&value, 1, stream, error);
  return value;
}

int32_t ReadInt32(platform::TStream& stream, const TKSTError& error) {
  uint8_t bytes[4];
  StreamReadExact(bytes, 4, stream, error);
  return platform::DecodeInt32(bytes);
}

int64_t ReadInt64(platform::TStream& stream, const TKSTError& error) {
  uint8_t bytes[8];
  StreamReadExact(bytes, 8, stream, error);
  return platform::DecodeInt64(bytes);
}

int64_t BytesLeft(platform::TStream& stream) {
  // A position past the size would give a negative difference; the clamp makes it 0, so
  // FittingCount never sees negative room.
  return std::max<int64_t>(0, stream.GetSize() - stream.GetPosition());
}

void CheckCountNotNegative(platform::TStream& stream, int32_t count) {
  if (count < 0) throw EKSTException(kErrStoredCountInvalid, {count, BytesLeft(stream)});
}

int32_t FittingCount(platform::TStream& stream, int32_t count, int64_t min_item_bytes,
                     int64_t bytes_after) {
  // Example: 100 bytes left, bytes_after 4, min_item_bytes 8 gives room (100 - 4) / 8 = 12, so a
  // stored count of 1000 yields 12 and a count of 5 stays 5; min_item_bytes must be positive.
  const int64_t room = std::max<int64_t>(0, BytesLeft(stream) - bytes_after) / min_item_bytes;
  return static_cast<int32_t>(std::min<int64_t>(count, room));
}

void WriteShortText(platform::TStream& stream, std::string_view text,
                    const TKSTError& length_error, const TKSTError& chars_error) {
  // The cast keeps only the low byte of the size, which is why the caller must keep text.size() <=
  // 255.
  WriteByte(stream, static_cast<uint8_t>(text.size()), length_error);
  StreamWriteExact(text.data(), static_cast<int32_t>(text.size()), stream, chars_error);
}

std::string ReadShortText(platform::TStream& stream, const TKSTError& length_error,
                          const TKSTError& chars_error) {
  const uint8_t length = ReadByte(stream, length_error);
  // A stored length of 0 gives an empty string, and the read that follows asks for 0 bytes.
  std::string text(length, '\0');
  StreamReadExact(text.data(), length, stream, chars_error);
  return text;
}

void WriteCountedText(platform::TStream& stream, std::string_view text, int count_width,
                      const TKSTError& count_error, const TKSTError& bytes_error) {
  // The count covers the length byte as well as the characters: "abc" gives count 4 and the bytes
  // 3, 'a', 'b', 'c'; with count_width 1 the byte cast is why the caller keeps the byte form to
  // 254 characters.
  const int32_t count = static_cast<int32_t>(text.size()) + 1;
  if (count_width == 1)
    WriteByte(stream, static_cast<uint8_t>(count), count_error);
  else
    WriteInt32(stream, count, count_error);
  // 256 bytes hold the length byte plus at most 255 characters; a longer text would not fit, hence
  // the caller's bound.
  uint8_t bytes[kMaxNameLength + 1];
  bytes[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes + 1);
  StreamWriteExact(bytes, count, stream, bytes_error);
}

std::string ReadCountedText(platform::TStream& stream, int count_width,
                            const TKSTError& count_error, const TKSTError& bytes_error) {
  const int32_t count =
      count_width == 1 ? ReadByte(stream, count_error) : ReadInt32(stream, count_error);
  // The count covers the length byte and at most 255 characters.
  if (count < 1 || count > static_cast<int32_t>(kMaxNameLength) + 1)
    throw EKSTException(kErrStoredNameSizeInvalid, {count});
  // The range check above keeps count at most 256, so the read always fits this buffer.
  uint8_t bytes[kMaxNameLength + 1];
  StreamReadExact(bytes, count, stream, bytes_error);
  // Example: a count of 4 requires a length byte of 3; any other value raises
  // kErrStoredNameLengthMismatch with both numbers.
  if (bytes[0] != count - 1)
    throw EKSTException(kErrStoredNameLengthMismatch, {bytes[0], count});
  return std::string(reinterpret_cast<const char*>(bytes + 1), static_cast<size_t>(count - 1));
}

}  // namespace kst::schema_stream
