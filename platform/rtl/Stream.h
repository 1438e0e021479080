// `TStream`: the run-time library's abstract byte stream.
//
// Positions and sizes are 64-bit; Read and Write move at most `count` bytes
// and return how many they moved (never negative). Seek origins are
// soFromBeginning 0, soFromCurrent 1, soFromEnd 2.
#pragma once

#include <cstdint>

namespace platform {

enum TSeekOrigin : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // The default finds the size by seeking to the end and back.
  virtual int64_t GetSize();
  virtual void SetSize(int64_t new_size) = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;

  int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soFromBeginning); }

  // Read or write exactly `count` bytes, else EReadError / EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);

  // Copies `count` bytes from `source`'s position; count 0 copies the whole of
  // `source` from its start, a negative count copies nothing. Returns the
  // bytes copied; a short transfer raises.
  int64_t CopyFrom(TStream& source, int64_t count);
};

}  // namespace platform
