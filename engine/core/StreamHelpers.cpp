#include "engine/core/StreamHelpers.h"

#include "engine/core/EngineErrors.h"

namespace kst {

int32_t StreamWriteExact(const void* buffer, int32_t count, platform::TStream& stream,
                         int32_t error_code) {
  const int64_t position = stream.GetPosition();
  const int32_t written = count > 0 ? stream.Write(buffer, count) : 0;
  if (written < count)
    throw EKSTException(error_code,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
                        "Bytes Write = %d",
                        {position, stream.GetSize(), count, written});
  return written;
}

int32_t StreamReadExact(void* buffer, int32_t count, platform::TStream& stream,
                        int32_t error_code) {
  const int64_t position = stream.GetPosition();
  const int32_t read = count > 0 ? stream.Read(buffer, count) : 0;
  if (read < count)
    throw EKSTException(error_code,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                        "Bytes Read = %d",
                        {position, stream.GetSize(), count, read});
  return read;
}

void StreamSeekExact(platform::TStream& stream, int32_t error_code, int64_t new_position) {
  const int64_t position = stream.GetPosition();
  stream.SetPosition(new_position);
  if (stream.GetPosition() != new_position)
    throw EKSTException(error_code, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {new_position, position, stream.GetSize()});
}

}  // namespace kst
