/*
 * Moves exactly the asked number of bytes to or from a platform stream, checks that enough bytes
 * remain before a read, and seeks to an exact position. Each raises the caller's error, with the
 * position taken before the step, when the stream falls short.
 */
#include "engine/core/StreamHelpers.h"

namespace kst {

int32_t StreamWriteExact(const void* buffer, int32_t count, platform::TStream& stream,
                         const TKSTError& error) {
  const int64_t position = stream.GetPosition();
  // A zero or negative count touches nothing and cannot fall short.
  const int32_t written = count > 0 ? stream.Write(buffer, count) : 0;
  if (written < count) throw EKSTException(error, {position, stream.GetSize(), count, written});
  return written;
}

int32_t StreamReadExact(void* buffer, int32_t count, platform::TStream& stream,
                        const TKSTError& error) {
  const int64_t position = stream.GetPosition();
  const int32_t read = count > 0 ? stream.Read(buffer, count) : 0;
  if (read < count) throw EKSTException(error, {position, stream.GetSize(), count, read});
  return read;
}

void StreamCheckReadable(platform::TStream& stream, int64_t count, const TKSTError& error) {
  const int64_t position = stream.GetPosition();
  const int64_t size = stream.GetSize();
  const int64_t left = size - position;
  // Past the end, left is negative and is reported as 0.
  if (count > left) throw EKSTException(error, {position, size, count, left < 0 ? 0 : left});
}

void StreamSeekExact(platform::TStream& stream, const TKSTError& error, int64_t new_position) {
  const int64_t position = stream.GetPosition();
  stream.SetPosition(new_position);
  if (stream.GetPosition() != new_position)
    throw EKSTException(error, {new_position, position, stream.GetSize()});
}

}  // namespace kst
