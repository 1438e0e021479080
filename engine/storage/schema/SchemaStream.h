// Field-by-field transfers of the schema definitions' stored form.
//
// Field, index and constraint definitions go into every table's metadata
// file, so their form is part of the database file format. Every item is
// written and read little endian through the exact stream helpers, each with
// its own native code for a short write or read; these wrap the three
// integer widths and the name forms the definitions use.
//
// Names are short texts of at most 255 cp1250 characters, stored in one of
// three ways:
//   short text      length byte L | L characters
//   byte-counted    byte L + 1    | length byte L | L characters
//   int32-counted   int32 L + 1   | length byte L | L characters
// (the counted forms store the length twice; readers insist that the two
// agree).
//
// A stored form comes from a file that may be damaged: no count or length
// read back is trusted with an allocation beyond what the stream still holds
// (FittingCount), and a count or length that no writer produces is refused
// (kErrStoredCountInvalid, kErrStoredNameSizeInvalid,
// kErrStoredNameLengthMismatch). A count larger than the stream can hold is
// not refused by itself: its items are read one by one, and the first one
// the stream ends in raises its own read code, as for any cut form.
//
// Each transfer takes the error of its item (SchemaErrors.h), raised on a
// short write or read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/EngineErrors.h"
#include "platform/rtl/Stream.h"

namespace kst::schema_stream {

constexpr size_t kMaxNameLength = 255;

void WriteByte(platform::TStream& stream, uint8_t value, const TKSTError& error);
void WriteInt32(platform::TStream& stream, int32_t value, const TKSTError& error);
void WriteInt64(platform::TStream& stream, int64_t value, const TKSTError& error);
uint8_t ReadByte(platform::TStream& stream, const TKSTError& error);
int32_t ReadInt32(platform::TStream& stream, const TKSTError& error);
int64_t ReadInt64(platform::TStream& stream, const TKSTError& error);

// Bytes between the position and the end of the stream (0 when past it).
int64_t BytesLeft(platform::TStream& stream);

// Raises kErrStoredCountInvalid for a negative count.
void CheckCountNotNegative(platform::TStream& stream, int32_t count);
// How many of `count` (>= 0) items of at least `min_item_bytes` each, plus
// `bytes_after` further bytes, what is left of the stream can hold: the most
// a reader may allocate before it has read them.
int32_t FittingCount(platform::TStream& stream, int32_t count, int64_t min_item_bytes,
                     int64_t bytes_after);

// Short text. The caller guarantees text.size() <= 255.
void WriteShortText(platform::TStream& stream, std::string_view text, const TKSTError& length_error,
                    const TKSTError& chars_error);
std::string ReadShortText(platform::TStream& stream, const TKSTError& length_error,
                          const TKSTError& chars_error);

// Counted forms; `count_width` is 1 (byte) or 4 (int32). For the byte form
// the caller guarantees text.size() <= 254, for the int32 form <= 255.
void WriteCountedText(platform::TStream& stream, std::string_view text, int count_width,
                      const TKSTError& count_error, const TKSTError& bytes_error);
std::string ReadCountedText(platform::TStream& stream, int count_width,
                            const TKSTError& count_error, const TKSTError& bytes_error);

}  // namespace kst::schema_stream
