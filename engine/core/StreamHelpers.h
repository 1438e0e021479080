// Exact stream transfers for the engine's stored forms.
//
// Values, bit arrays, schema definitions and the memory and temporary pages
// read and write through these. A short transfer raises EKSTException with
// the caller's own native code, so every stored form reports its own failure.
// They take any platform stream.
#pragma once

#include <cstdint>

#include "platform/rtl/Stream.h"

namespace kst {

// Writes `count` bytes; fewer raises `error_code` with "Cannot write to
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d".
int32_t StreamWriteExact(const void* buffer, int32_t count, platform::TStream& stream,
                         int32_t error_code);

// Reads `count` bytes; fewer raises `error_code` with "Cannot read from
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d".
int32_t StreamReadExact(void* buffer, int32_t count, platform::TStream& stream,
                        int32_t error_code);

// Positions the stream; a position that does not take raises `error_code`
// with "Cannot set stream position to %d. Position = %d, Size = %d".
void StreamSeekExact(platform::TStream& stream, int32_t error_code, int64_t new_position);

}  // namespace kst
