/*
 * Builds TStream's helpers on its virtual primitives. GetSize seeks to the end and back.
 * ReadBuffer and WriteBuffer turn short transfers into exceptions. CopyFrom moves data in chunks
 * of at most 61440 bytes through one reused buffer.
 */
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/Exception.h"

namespace platform {

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  constexpr int32_t kChunk = 61440;
  // Count 0 rewinds the source, so the whole stream is copied whatever its position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count < 0) return 0;  // nothing to copy; would otherwise size the buffer from a negative
  int64_t total = count;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kChunk)) + 1);
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kChunk));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return total;
}

}  // namespace platform
