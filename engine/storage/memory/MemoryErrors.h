// Native errors of the memory and temporary engines: the MEMORY and TEMP
// databases, their tables, their record stores, page stores and BLOBs. The page store's own codes are in
// engine/storage/pager/PagerErrors.h.
#pragma once

#include "engine/core/EngineErrors.h"

namespace kst {

// The TKSTMemoryRecordManager constructor raises this for a record size of 0 unless the table is
// in design mode.
inline constexpr TKSTError kErrMemoryRecordSizeZero{10011, "Invalid record size = 0"};
// CopyOut raises this when copying a slot into the request's buffer throws, whatever the
// underlying failure.
inline constexpr TKSTError kErrMemoryGetRecord{10019, "Error retrieving record"};
inline constexpr TKSTError kErrMemoryCreateNoFields{10025, "Error creating table - no fields were specified"};
inline constexpr TKSTError kErrMemoryConstraintType{30040, "Not implemented yet"};
// Many codes share this text; only the number tells where a nil pointer was met.
inline constexpr TKSTError kErrMemoryRecordCountNil{10009, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryInsertNilManager{10010, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryInsertNilRecord{10018, "Nil pointer occured"};
inline constexpr TKSTError kErrMemorySetRecNoNil{10074, "Nil pointer occured"};
inline constexpr TKSTError kErrMemoryGetRecNoNil{10033, "Nil pointer occured"};
// The four %d fields are filled in the order the text names: stream position, stream size, block
// size, bytes read.
inline constexpr TKSTError kErrMemoryBlobShortCopy{
    10117, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};
inline constexpr TKSTError kErrMemoryFreeBlobNil{10118, "Nil pointer occured"};
// A block size of 0 is refused outright rather than copied.
inline constexpr TKSTError kErrMemoryBlobBlockSizeZero{10420, "Stream block size = 0 is not allowed"};
inline constexpr TKSTError kErrMemoryReadBlobNil{10511, "Nil pointer occured"};

// Temporary engine: record store (TemporaryRecordManager.h).
inline constexpr TKSTError kErrTempRecordSizeZero{10124, "Invalid record size = 0"};
inline constexpr TKSTError kErrTempWriteBuffer{10125, "Error writing to stream"};
// The first %d is the count that was found and the second is the limit it exceeds.
inline constexpr TKSTError kErrTempBufferedCount{10126, "Invalid record count = %d. Limit is %d"};
inline constexpr TKSTError kErrTempGetRecord{10127, "Error retrieving record"};
// The first %d is the position asked for; the others are the stream's position and size at the
// time.
inline constexpr TKSTError kErrTempFlushSeek{10128, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TKSTError kErrTempReadSeek{10129, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TKSTError kErrTempReadRecord{
    10130, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};

// Temporary engine: tables (TemporaryDatabaseData.h).
inline constexpr TKSTError kErrTempCreateNoFields{10132, "Error creating table - no fields were specified"};
// These five temporary-engine codes carry the same texts as the memory codes 10009, 10010, 10018,
// 10074 and 10033.
inline constexpr TKSTError kErrTempRecordCountNil{10133, "Nil pointer occured"};
inline constexpr TKSTError kErrTempInsertNilManager{10134, "Nil pointer occured"};
inline constexpr TKSTError kErrTempInsertNilRecord{10135, "Nil pointer occured"};
inline constexpr TKSTError kErrTempSetRecNoNil{10136, "Nil pointer occured"};
inline constexpr TKSTError kErrTempGetRecNoNil{10137, "Nil pointer occured"};
inline constexpr TKSTError kErrTempOpenBlobNil{10140, "Nil pointer occured"};
inline constexpr TKSTError kErrTempOpenBlobSeek{10141, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TKSTError kErrTempOpenBlobRead{
    10142, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};
inline constexpr TKSTError kErrTempSetBlobNil{10144, "Nil pointer occured"};
// Same layout as the read messages, with the last field giving the bytes written.
inline constexpr TKSTError kErrTempSetBlobWrite{
    10145, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"};
inline constexpr TKSTError kErrTempSetBlobSeek{10422, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TKSTError kErrTempWriteBlobNil{10506, "Nil pointer occured"};
inline constexpr TKSTError kErrTempWriteBlobSeek{10507, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TKSTError kErrTempWriteBlobHeader{
    10508, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"};
inline constexpr TKSTError kErrTempReadBlobSeek{10509, "Cannot set stream position to %d. Position = %d, Size = %d"};
inline constexpr TKSTError kErrTempReadBlobHeader{
    10510, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};

// Temporary engine: page store (TemporaryPageManager.h).
inline constexpr TKSTError kErrTempPageReadNotAllocated{10396, "Page allocation not released"};
// The read and write variants share one text and differ only in their number.
inline constexpr TKSTError kErrTempPageWriteNotAllocated{10397, "Page allocation not released"};
inline constexpr TKSTError kErrTempPageNoFile{30482, "Invalid pointer"};
// A file page that could not be written whole (a full disk).
inline constexpr TKSTError kErrTempPageWrite{30692, "Cannot write temporary page %d"};

}  // namespace kst
