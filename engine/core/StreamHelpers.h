// Exact stream transfers for the engine's stored forms.
//
// Values, bit arrays, schema definitions and the memory and temporary pages
// read and write through these. A short transfer raises the caller's own
// error, so every stored form reports its own failure; that error's text is
// the transfer's message (kStreamWriteFailedText, kStreamReadFailedText or
// kStreamSeekFailedText in CoreErrors.h), formatted with the position, the
// stream size, the bytes asked for and the bytes moved.
// They take any platform stream.
#pragma once

#include <cstdint>

#include "engine/core/EngineErrors.h"
#include "platform/rtl/Stream.h"

namespace kst {

// Writes `count` bytes; fewer raises `error` (text kStreamWriteFailedText).
int32_t StreamWriteExact(const void* buffer, int32_t count, platform::TStream& stream,
                         const TKSTError& error);

// Reads `count` bytes; fewer raises `error` (text kStreamReadFailedText).
int32_t StreamReadExact(void* buffer, int32_t count, platform::TStream& stream,
                        const TKSTError& error);

// Raises `error` (text kStreamReadFailedText) when fewer than `count` bytes
// are left after the position, as the read of them would: a reader calls it
// before reserving memory for a size that came from the stream.
void StreamCheckReadable(platform::TStream& stream, int64_t count, const TKSTError& error);

// Positions the stream; a position that does not take raises `error` (text
// kStreamSeekFailedText).
void StreamSeekExact(platform::TStream& stream, const TKSTError& error, int64_t new_position);

}  // namespace kst
